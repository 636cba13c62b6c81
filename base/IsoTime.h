// Times as FDSN documents and the programs' reports write them (ISO 8601, UTC).
#pragma once

#include "base/UserTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// YYYY-MM-DDTHH:MM:SS[.fraction][Z|+HH:MM|-HH:MM], a blank allowed for the T, or a date alone
// (midnight). An offset is taken off, so the result is UTC. Empty for anything else, and for
// a date that does not exist (31 February, hour 24).
std::optional<CUserTime> ParseIsoTime(std::string_view text);

// The time as YYYY-MM-DDTHH:MM:SS.ffffff (UTC, microseconds).
std::string FormatIsoTime(const CUserTime& t);
// Microseconds since 1970 as YYYY-MM-DDTHH:MM:SS.ffffff (UTC).
std::string FormatIsoMicros(std::int64_t micros);
