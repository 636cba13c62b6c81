// The event of one window as the traces' headers carry it: what one line of an event list
// gives, and the window's begin.
#pragma once

#include "base/UserTime.h"

#include <cstddef>

// The longest region a line carries, and the most phases.
inline constexpr std::size_t kMaxEventRegion = 127;
inline constexpr std::size_t kMaxEventPhases = 10;

struct Phase {
    char name[12];
    float time;  // seconds after the origin
};

struct EventRecord {
    float evla = 0;
    float evlo = 0;
    float evdp = 0;
    float extra1 = 0;
    float extra2 = 0;
    float az = 0;
    float baz = 0;
    float dist = 0;
    float gcarc = 0;
    char region[kMaxEventRegion + 1] = "";
    Phase phases[kMaxEventPhases] = {};
    int nPhases = 0;
    CUserTime originTime;
    CUserTime windowBeg;
};
