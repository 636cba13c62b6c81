// The pictures quarvel-plot draws with GMT. Each returns the exit status: 0 when drawn, 1 when
// nothing could be drawn or GMT failed (one line on standard error names the picture).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pictures {

// The picture being drawn, and the program that draws it, for the messages of a failure.
void SetPicture(const std::string& out, const char* program = "quarvel-plot");

// Cut traces stacked top-down in the order given on one time axis (after the origin when every
// header has one), each filling its lane, its name and peak beside it, its phases as ticks.
int DrawTraces(const std::vector<std::string>& paths, const std::string& out);

// One event's traces at their distances (the files, or ROOT EVENT of a network run), of one
// component (Z N E by the sensors' slots, R T L Q by their letter; 0: all given).
int DrawSection(const std::vector<std::string>& args, char component, bool km, const std::string& out);

// A network run's ROOT/coverage.tsv: stations down, events across.
int DrawCoverage(const std::string& root, const std::string& out);

// A record section's phase ticks for a trace at `distance` among traces `spacing` apart: the
// spans (from, to) of the one above and the one below, inside the trace's own lane.
std::array<std::pair<double, double>, 2> SectionTicks(double distance, double spacing);
// A record section's title from an output name (yyyy.ddd.hh.mm.ss) and the trace's KEVNM
// (yyyydddhhmmssmmm, whose milliseconds it adds when it holds them).
std::string SectionTitle(const std::string& name, const std::string& kevnm);

// What an archive holds of one component, as quarvel-avail finds it: first and last sample
// of each span, and where each gap and overlap begins and ends (microseconds since 1970).
struct Bar {
    char component = '-';
    double coverage = 0;  // percent
    std::vector<std::pair<std::int64_t, std::int64_t>> spans, gaps, overlaps;
};
// One bar per component across [from, to), top-down in the order given: the spans, the gaps
// and the overlaps marked so that a short one shows on a long range.
int DrawAvailability(const std::string& title, const std::vector<Bar>& bars, std::int64_t from, std::int64_t to,
                     const std::string& out);

// A channel's probabilistic power spectral densities: per period bin (its x-edges, n + 1,
// and centres) and dB bin (edges, m + 1) the percent of segments there (n x m, by period bin),
// the mode and the 10th and 90th percentiles per period bin, and the noise models as lines of
// (period, dB).
struct NoisePicture {
    std::string title;
    std::vector<double> xedges, centres, dbEdges, share, mode, p10, p90;
    std::vector<std::pair<double, double>> nlnm, nhnm;
};
// On a logarithmic period axis: the percent as colour, the mode, the percentiles and the
// models as lines, a colour bar and a legend.
int DrawNoise(const NoisePicture& p, const std::string& out);

}  // namespace pictures
