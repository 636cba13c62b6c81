// What the gaps inside a window become.
#include "base/GapPolicy.h"

#include "base/mystd.h"

// Stop leaves the switch for the last return, which also answers a value outside the enumeration.
const char* GapPolicy::Name(Fill f) {
    switch (f) {
        case Fill::Zero:
            return "zero";
        case Fill::Interpolate:
            return "interpolate";
        case Fill::Stop:
            break;
    }
    return "stop";
}

// A refused value leaves the policy unchanged. `value` must not be null, since a string is built
// from it.
std::string GapPolicy::Set(const std::string& option, const char* value) {
    const std::string v = value;
    if (option == "gaps") {
        // The words are compared through Name, so what is accepted and what is printed can not
        // drift apart. They must match exactly, case included.
        for (const Fill f : {Fill::Stop, Fill::Zero, Fill::Interpolate})
            if (v == Name(f)) {
                fill = f;
                return {};
            }
        return "--gaps " + v + " names no gap policy: give stop, zero or interpolate";
    }
    double x = 0;
    const bool number = ParseReal(v, x);
    if (option == "max-gap") {
        if (!number || x < 0.0) return "--max-gap " + v + " is not a number of seconds (0 or more)";
        maxGap = x;
        return {};
    }
    if (option == "min-coverage") {
        // Both ends are allowed: 0 and 100 are taken, 100.5 is refused.
        if (!number || x < 0.0 || x > 100.0) return "--min-coverage " + v + " is not a percentage (0 to 100)";
        minCoverage = x;
        return {};
    }
    return "--" + option + " is no gap option";
}
