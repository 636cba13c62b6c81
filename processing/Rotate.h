// Rotation of the three components of one event at one station: to Z, N, E from any three
// sensor orientations, and on to the great-circle frame (R, T, Z) or the ray frame (L, Q, T).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace processing {

// One recorded component: its samples and orientation as SAC states it (CMPAZ degrees
// clockwise from north, CMPINC degrees from up).
struct Component {
    std::span<const float> samples;
    double cmpaz = 0.0;
    double cmpinc = 0.0;
};

// One output component: its letter, orientation and samples.
struct Rotated {
    char letter = 0;
    double cmpaz = 0.0;
    double cmpinc = 0.0;
    std::vector<float> samples;
};

// Z (up), N, E from three components of any orientation by the inverse of the 3 x 3 matrix of
// their directions. Empty with the reason when the directions are nearly coplanar (the
// determinant of their unit vectors below 0.05, about 3 degrees from a plane). The inputs
// have one length.
std::optional<std::array<Rotated, 3>> ToZne(const std::array<Component, 3>& in, std::string& why);

// R (away from the source, azimuth BAZ + 180) and T (90 degrees clockwise from R) from N and E,
// as SAC's rotation to the great-circle path; Z as given.
std::array<Rotated, 3> ToRtz(const std::array<Rotated, 3>& zne, double baz);

// L along the incoming P ray (incidence `incidence` degrees from the vertical, arriving from
// the back azimuth), Q normal to it in the ray's plane, T as in ToRtz.
std::array<Rotated, 3> ToLqt(const std::array<Rotated, 3>& zne, double baz, double incidence);

}  // namespace processing

#include "processing/SacTrace.h"

namespace processing {

enum class RotateMode { Zne, Rtz, Lqt };

// KUSER0 of a trace a rotation wrote: its orientation is the rotation's, not a sensor's, so
// stamping and response removal leave it alone.
inline constexpr const char* kRotatedMark = "rotated";

// The three traces of one event at one station, location and band (Z, N or 1, E or 2) rotated
// over their common span; the outputs carry the first trace's header with their own CMPAZ,
// CMPINC, KCMPNM (band + letter), begin, samples and extremes (and the path of the trace
// they head from: the caller names them). `incidence` is used by LQT. Empty with the reason when they can not be
// rotated; `note` says when the span was cut to the common one.
std::optional<std::vector<SacTrace>> RotateTraces(const std::array<const SacTrace*, 3>& zne, RotateMode mode,
                                                  double incidence, std::string& why, std::string& note);

}  // namespace processing
