#include "traveltime/VelocityModel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace traveltime {

namespace {

constexpr double kEarthRadiusKm = 6371.0;

// Drops the lines that lie on the straight line between the lines kept around them (a model
// resampled finely from a coarser one gets its source's lines back): the velocity law is the
// same without them, and the work of every later step follows the number of lines. Within
// each stretch between discontinuities the line farthest from the chord of the stretch is
// kept and both halves are looked at again (Douglas and Peucker's line simplification), so
// that the lines kept are the bends of the law, however finely it was sampled around them.
void MergeCollinear(std::vector<ModelLine>& lines) {
    if (lines.size() < 3) return;
    // Within 2e-6 of the velocity: the rounding of a file written with six or more digits.
    const auto off = [&](std::size_t from, std::size_t to, std::size_t j) {
        const ModelLine& a = lines[from];
        const ModelLine& b = lines[to];
        const double f = (lines[j].depth - a.depth) / (b.depth - a.depth);
        return std::max(std::fabs(lines[j].vp - (a.vp + f * (b.vp - a.vp))) / std::max(1.0, lines[j].vp),
                        std::fabs(lines[j].vs - (a.vs + f * (b.vs - a.vs))) / std::max(1.0, lines[j].vs));
    };
    std::vector<char> keep(lines.size(), 0);
    keep.front() = keep.back() = 1;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i + 1].depth <= lines[i].depth || (lines[i].vs == 0) != (lines[i + 1].vs == 0))
            keep[i] = keep[i + 1] = 1;  // both lines of a discontinuity or of a change of state
    std::vector<std::pair<std::size_t, std::size_t>> todo;
    for (std::size_t from = 0, to = 1; to < lines.size(); ++to)
        if (keep[to]) {
            if (to > from + 1) todo.emplace_back(from, to);
            from = to;
        }
    while (!todo.empty()) {
        const auto [from, to] = todo.back();
        todo.pop_back();
        std::size_t worst = from;
        double most = 0;
        for (std::size_t j = from + 1; j < to; ++j)
            if (const double d = off(from, to, j); d > most) most = d, worst = j;
        if (most <= 2e-6) continue;
        keep[worst] = 1;
        if (worst > from + 1) todo.emplace_back(from, worst);
        if (to > worst + 1) todo.emplace_back(worst, to);
    }
    std::vector<ModelLine> kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (keep[i]) kept.push_back(lines[i]);
    lines = std::move(kept);
}

}  // namespace

std::string Number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

bool ReadVelocityModel(const std::string& text, const std::string& name, const char* below, VelocityModel& out,
                       std::string& error) {
    out = VelocityModel{};
    std::vector<ModelLine>& lines = out.lines;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    double radius = kEarthRadiusKm;
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo <= 2) {  // the P and S titles, which may state the planet's radius
            const auto at = line.find("radius");
            if (at != std::string::npos) {
                const double r = std::strtod(line.c_str() + at + 6, nullptr);
                if (r > 0 && r < 100000) radius = r;
            }
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        double v[3];
        const char* c = line.c_str();
        bool ok = true;
        for (double& x : v) {
            char* end = nullptr;
            errno = 0;
            x = std::strtod(c, &end);
            if (end == c || errno != 0 || !std::isfinite(x)) ok = false;
            c = end;
        }
        if (!ok || v[0] < 0 || v[1] <= 0 || v[2] < 0 || v[2] >= v[1] || v[1] > 100) {
            error =
                "line " + std::to_string(lineNo) + " of the model " + name + " is not depth, Vp, Vs with 0 <= Vs < Vp";
            return false;
        }
        if (!lines.empty() && v[0] < lines.back().depth) {
            error = "line " + std::to_string(lineNo) + " of the model " + name + " goes up";
            return false;
        }
        if (lines.size() > 100000) {
            error = "the model " + name + " has more than 100000 lines";
            return false;
        }
        lines.push_back({v[0], v[1], v[2]});
    }
    if (lines.size() < 2 || lines.front().depth != 0) {
        error = "the model " + name + " must run from depth 0 to the centre (" + Number(radius) + " km)";
        return false;
    }
    // A regional model over a standard one: the standard one's lines below the last depth,
    // beginning with its values there.
    if (below != nullptr) {
        VelocityModel standard;
        if (!ReadVelocityModel(below, "standard", nullptr, standard, error)) return false;
        const std::vector<ModelLine>& sl = standard.lines;
        const double last = lines.back().depth;
        for (std::size_t i = 0; i + 1 < sl.size(); ++i) {
            const ModelLine& a = sl[i];
            const ModelLine& b = sl[i + 1];
            if (b.depth <= last || b.depth <= a.depth) continue;
            if (a.depth <= last) {
                const double f = (last - a.depth) / (b.depth - a.depth);
                lines.push_back({last, a.vp + f * (b.vp - a.vp), a.vs + f * (b.vs - a.vs)});
            }
            lines.push_back(b);
        }
        radius = sl.back().depth;
    }
    if (std::fabs(lines.back().depth - radius) > 0.5) {
        error = "the model " + name + " ends at " + Number(lines.back().depth) + " km, above the centre (" +
                Number(radius) + " km): give the standard model below it (" + name +
                "+ak135) or the planet's radius in a title line (radius KM)";
        return false;
    }
    out.radius = lines.back().depth;
    MergeCollinear(lines);

    // The layers between lines, and which are fluid (no S): an ocean at the top; the outer
    // core, the fluid directly above the solid that reaches the centre; nothing else.
    std::vector<VelocityModel::Layer>& layers = out.layers;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i + 1].depth > lines[i].depth) layers.push_back({i, lines[i].vs == 0 && lines[i + 1].vs == 0});
    if (layers.empty()) {
        error = "the model " + name + " has no layers";
        return false;
    }
    std::size_t& ocean = out.ocean;
    while (ocean < layers.size() && layers[ocean].fluid)
        ++ocean;
    if (ocean == layers.size()) {
        error = "the model " + name + " has no solid layer";
        return false;
    }
    std::size_t& coreBegin = out.coreBegin;
    std::size_t& coreEnd = out.coreEnd;
    coreBegin = coreEnd = layers.size();
    if (layers.back().fluid) {
        error = "the model " + name + " has a fluid core without a solid inner core";
        return false;
    }
    for (std::size_t i = layers.size(); i-- > ocean;) {
        if (!layers[i].fluid) continue;
        coreEnd = i + 1;
        coreBegin = i;
        while (coreBegin > ocean && layers[coreBegin - 1].fluid)
            --coreBegin;
        break;
    }
    for (std::size_t i = ocean; i < coreBegin; ++i) {
        if (!layers[i].fluid) continue;
        std::size_t j = i;
        while (j < coreBegin && layers[j].fluid)
            ++j;
        error = "the model " + name + " has a fluid layer from " + Number(lines[layers[i].line].depth) + " to " +
                Number(lines[layers[j - 1].line + 1].depth) +
                " km inside its solid mantle; only an ocean at the top and an outer core are understood";
        return false;
    }
    if (ocean > 0)
        out.notes.push_back("the model " + name + " has an ocean " + Number(lines[layers[ocean].line].depth) +
                            " km deep at its top: S legs through it are absent, and S legs end at its floor");
    return true;
}

}  // namespace traveltime
