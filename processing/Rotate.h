// Rotation of the three components of one event at one station: to Z, N, E from any three
// sensor orientations, and on to the great-circle frame (R, T, Z) or the ray frame (L, Q, T).
// Every output is a row of coefficients over the three recorded components, so a rotation is
// one pass over the samples.
#pragma once

#include "sources/SacTrace.h"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace processing {

// One output component: its letter, orientation (CMPAZ degrees clockwise from north, CMPINC
// degrees from up) and coefficients over the three recorded components.
struct Row {
    char letter = 0;
    double cmpaz = 0.0;
    double cmpinc = 0.0;
    std::array<double, 3> a{};
};
using Rows = std::array<Row, 3>;

// One sensor's orientation as SAC states it.
struct Orientation {
    double cmpaz = 0.0;
    double cmpinc = 0.0;
};

// Z (up), N, E from three sensors of any orientation: the inverse of the 3 x 3 matrix of their
// directions. Empty with the reason when the directions are nearly coplanar (the determinant of
// their unit vectors below 0.05, about 3 degrees from a plane).
std::optional<Rows> ZneRows(const std::array<Orientation, 3>& sensors, std::string& why);
// R (away from the source, azimuth BAZ + 180), T (90 degrees clockwise from R) and Z, as SAC's
// rotation to the great-circle path.
Rows RtzRows(const Rows& zne, double baz);
// L along the incoming P ray (incidence degrees from the vertical, arriving from the back
// azimuth: up and away from the source), Q normal to it in the ray's plane, T as in RtzRows.
Rows LqtRows(const Rows& zne, double baz, double incidence);

// A row applied to three recorded components.
std::vector<float> Apply(const Row& row, const std::array<std::span<const float>, 3>& in);

enum class RotateMode { Zne, Rtz, Lqt };

// KUSER0 of a trace a rotation wrote: its orientation is the rotation's, not a sensor's, so
// stamping and response removal leave it alone.
inline constexpr const char* kRotatedMark = "rotated";
// A recorded component that a rotation's output of the same name replaces is kept under its
// name and this ending (not a .sac: no later run takes it for a trace).
inline constexpr const char* kRecordedSuffix = ".recorded";

// Rotates the three traces of one event at one station, location and band (Z, N or 1, E or 2)
// over their common span, block by block. Each output that is not one of the inputs unchanged
// is written to pathOf(letter) with the header of the trace it replaces (R, L, Q from the first
// horizontal, T and E from the second, Z from the vertical) and its own CMPAZ, CMPINC, KCMPNM
// (band + letter), begin and extremes; a file that already holds the same bytes is not
// written again. False with the reason when they can not be rotated; `note` says when the
// span was cut to the common one.
// `written`, when given, receives each output written with the trace whose header it took.
using RotatedOutputs = std::vector<std::pair<std::string, const SacTrace*>>;
bool RotateEvent(const std::array<const SacTrace*, 3>& traces, RotateMode mode, double incidence,
                 const std::function<std::string(char letter)>& pathOf, std::string& why, std::string& note,
                 RotatedOutputs* written = nullptr);
// The rotation's method as SEIS-PROV names it ("NE->RT", "ZNE->LQT"); empty for ZNE.
const char* MethodOf(RotateMode mode);

}  // namespace processing
