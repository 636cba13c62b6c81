/*
 * Keeps a sample-free copy of the traces written to a group's folder and, when the run ends, turns
 * each group into its station and event documents. A writer asks PathFor for a name, which also
 * makes the folder, and calls Written once the file stands; Finish then writes into those same
 * folders from what was kept. The free functions below serve the writers with integer samples, a
 * text hash and the places of filled samples.
 */
#include "outputs/Grouping.h"

#include "base/Handles.h"
#include "base/Paths.h"

#include <algorithm>
#include <cmath>

namespace outputs {

void Groups::Keep(const std::string& group, const trace::Trace& t) {
    // The description alone: the samples are not copied.
    trace::Trace d;
    // Fields not copied here stay at their defaults in Finish, so one the documents come to need
    // must be added.
    d.id = t.id;
    d.begin = t.begin;
    d.interval = t.interval;
    d.quantity = t.quantity;
    d.station = t.station;
    d.event = t.event;
    d.marks = t.marks;
    d.distanceKm = t.distanceKm;
    d.azimuth = t.azimuth;
    d.backAzimuth = t.backAzimuth;
    d.gaps = t.gaps;
    d.history = t.history;
    groups_[group].push_back(std::move(d));
}

std::vector<const trace::Trace*> Groups::Pointers(const std::vector<trace::Trace>& ts) {
    std::vector<const trace::Trace*> out;
    for (const trace::Trace& t : ts)
        out.push_back(&t);
    return out;
}

bool FolderWriter::Finish(std::vector<std::string>& messages) {
    bool ok = true;
    for (const auto& [group, traces] : groups_.All()) {
        const std::string dir = o_.out + "/" + group;
        const std::vector<const trace::Trace*> ts = Groups::Pointers(traces);
        // When station.xml fails, event.xml is not tried and the folder gets one message; the loop
        // goes on to the other groups.
        if (!WriteFileAtomically(dir + "/station.xml", docs_.StationXml(ts)) ||
            !WriteFileAtomically(dir + "/event.xml", docs_.QuakeMl(ts))) {
            messages.push_back("the documents of " + dir + " can not be written");
            ok = false;
        }
    }
    return ok;
}

std::string FolderWriter::PathFor(const trace::Trace& t, const char* ext, std::string& why) {
    const std::string dir = o_.out + "/" + GroupOf(t, o_.per);
    if (!MakeDirs(dir)) {
        why = "the folder " + dir + " can not be made";
        return {};
    }
    // A station's folder can hold one channel for many events, so the origin's key in front keeps
    // their names apart.
    return dir + "/" + (o_.per == Per::Station ? OriginKey(t) + "." : std::string()) + SeedIdentity(t).Id() + ext;
}

namespace {

// Each sample, where it lies in the integers' range, converted and compared with itself: a
// sample that is no whole 32-bit number (or NaN) differs. Written without branches so that it
// runs as vector instructions, in AVX2 where the processor has it.
__attribute__((target_clones("avx2", "default"))) bool ToCounts(const float* __restrict in, std::size_t n,
                                                                std::int32_t* __restrict to) {
    constexpr float kLow = -2147483648.0F, kEnd = 2147483648.0F;
    int differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = in[i];
        // Casting a float outside the 32-bit range, or NaN, is undefined, so it becomes 0 first
        // and then differs from v. With 1.5, k is 1 and differs; 7.0 passes.
        const float c = v >= kLow && v < kEnd ? v : 0.0F;
        const auto k = static_cast<std::int32_t>(c);
        to[i] = k;
        differ |= static_cast<float>(k) != v ? 1 : 0;
    }
    return differ == 0;
}

}  // namespace

bool IntegerCounts(const trace::Trace& t, std::vector<std::int32_t>& out) {
    // Returns before `out` is touched, which then still holds an earlier trace's numbers: read it
    // only after true.
    if (t.Processed()) return false;
    out.resize(t.samples.size());
    return ToCounts(t.samples.data(), t.samples.size(), out.data());
}

std::uint64_t StableHash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

std::vector<std::pair<std::size_t, std::size_t>> FilledRanges(const trace::Trace& t) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (t.interval <= 0.0) return out;
    for (const trace::Gap& g : t.gaps) {
        if (g.filled == 0) continue;
        const double at = (g.begin - t.begin) / t.interval;
        if (!(at >= -0.5)) continue;
        const auto first = static_cast<std::size_t>(std::llround(at));
        if (first >= t.samples.size()) continue;
        // The end is cut to the trace: with 10 samples, first 8 and 5 filled, the range is [8,
        // 10).
        out.emplace_back(first, std::min(t.samples.size(), first + g.filled));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace outputs
