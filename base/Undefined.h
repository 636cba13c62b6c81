// SAC's value for "undefined", which the station list, the event lists and the pole-zero files
// carry as well: named here once.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr float kUndefined = -12345.0F;
inline constexpr std::int32_t kUndefinedInt = -12345;
inline constexpr std::string_view kUndefinedText = "-12345";
