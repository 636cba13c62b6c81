// The velocity model: a .tvel text read into lines of depth and velocities, checked to reach
// the centre, merged where a finely sampled law is straight, and its layers told apart: an
// ocean at the top, the mantle, the outer core (the fluid directly above the inner core).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace traveltime {

struct ModelLine {
    double depth, vp, vs;
};

struct VelocityModel {
    std::vector<ModelLine> lines;
    double radius = 0;
    struct Layer {
        std::size_t line;  // from lines[line] to lines[line + 1], which lies deeper
        bool fluid;
    };
    std::vector<Layer> layers;
    std::size_t ocean = 0;                   // layers [0, ocean) are an ocean
    std::size_t coreBegin = 0, coreEnd = 0;  // the outer core's layers; layers.size() without one
    std::vector<std::string> notes;          // what a user should know of the model
};

// Reads .tvel text named `name` (`below`: the text of a model that continues it below its last
// depth); false with `error` naming the line, depth or layer that can not be used.
bool ReadVelocityModel(const std::string& text, const std::string& name, const char* below, VelocityModel& out,
                       std::string& error);

// A number as the messages print it.
std::string Number(double x);

}  // namespace traveltime
