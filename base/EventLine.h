// The event list's line: what quarvel-events writes and the cutter reads back. The format is
// defined here, its writer beside its reader, nowhere else.
#pragma once

#include "base/EventRecord.h"
#include "base/UserTime.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The longest line the reader takes.
inline constexpr std::size_t kMaxEventLine = 1023;

// One line of an event list.
struct EventLine {
    CUserTime windowBegin;
    int minutes = 0;
    double magnitude = 0;  // -12345 when the catalogue gives none
    CUserTime origin;
    double lat = 0, lon = 0, depth = 0;
    double az = 0, baz = 0, km = 0, deg = 0;
    std::string region;                                  // a '"' becomes '\'', empty becomes "-"
    std::vector<std::pair<std::string, double>> phases;  // at most ten, name and seconds after the origin
};
// The line without its line feed; times are written to the millisecond. Control characters
// of the region become blanks: one event is one line.
std::string FormatEventLine(const EventLine& e);
// False, naming the first field, when a value is one the line can not carry (not finite, a
// number of a billion or more, a year outside 1 to 9999) or the line would be longer than the
// reader takes.
bool EventLineFits(const EventLine& e, std::string& why);

// Reads a line into the event record and the window's minutes: the count of fields converted
// (23 or more for an event), or -2 when the line converts but holds values no event can have
// (nothing is then changed). The times are left for CUserTime::SetTime.
int ReadEventLine(const char* line, EventRecord& rec, int& minutes);
// The window's begin and minutes of a line that begins as an event does; false for any other.
bool ReadEventWindow(const std::string& line, CUserTime& begin, int& minutes);
