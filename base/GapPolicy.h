// What the gaps inside a window become: the cutter's --gaps, --max-gap and --min-coverage,
// which the network runner judges too before any station runs.
#pragma once

#include <limits>
#include <string>

// What the gaps inside a window become: the run's choice, from the command line.
struct GapPolicy {
    enum class Fill { Stop, Zero, Interpolate };
    Fill fill = Fill::Stop;
    // A gap longer than this (seconds) ends the trace as Stop does.
    double maxGap = std::numeric_limits<double>::infinity();
    // A trace whose archive samples cover less of its window than this (percent) is not kept.
    double minCoverage = 0;

    // Takes the value of --gaps, --max-gap or --min-coverage (the option's name without its
    // dashes); empty when it is taken, else why not, naming the option and the value.
    std::string Set(const std::string& option, const char* value);
    static const char* Name(Fill f);
};
