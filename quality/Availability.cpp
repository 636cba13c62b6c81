// What an archive holds over a range of time, per component.
#include "quality/Availability.h"
#include "base/ArchiveFormat.h"
#include "quality/ArchiveSamples.h"

#include "base/IsoTime.h"
#include "base/mystd.h"
#include "sources/Sds.h"
#include "sources/SdsDay.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

#include <sys/stat.h>

namespace avail {

namespace {

// A hair of an interval: times computed in floating point land this close to a sample.
constexpr double kHair = 1e-6;

// Samples at first + i * period, i < count, in microseconds.
struct Samples {
    double first = 0.0;
    std::int64_t count = 0;
    double period = 0.0;
};

// The samples of s that lie in [from, to), or none.
std::optional<Samples> Clip(const Samples& s, double from, double to) {
    if (s.count <= 0) return std::nullopt;
    const double i0 = std::max(0.0, std::ceil((from - s.first) / s.period - kHair));
    const double i1 = std::min(static_cast<double>(s.count - 1), std::ceil((to - s.first) / s.period - kHair) - 1.0);
    if (i0 > i1) return std::nullopt;
    return Samples{s.first + i0 * s.period, static_cast<std::int64_t>(i1 - i0) + 1, s.period};
}

Entry Make(Entry::Kind kind, const Samples& s) {
    Entry e;
    e.kind = kind;
    e.begin = std::llround(s.first);
    e.end = std::llround(s.first + static_cast<double>(s.count - 1) * s.period);
    e.seconds =
        (kind == Entry::Kind::Span ? static_cast<double>(s.count - 1) : static_cast<double>(s.count)) * s.period / 1e6;
    return e;
}

// Rates that differ by less than a ten-thousandth are one rate (libmseed's tolerance).
bool SameRate(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::max(a, b); }

}  // namespace

Holding Summarize(char component, std::vector<Run> runs, std::int64_t from, std::int64_t to) {
    Holding h;
    h.component = component;
    std::erase_if(runs, [](const Run& r) { return r.count <= 0 || !(r.period > 0.0) || !std::isfinite(r.period); });
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.start != b.start ? a.start < b.start : a.count > b.count; });
    struct Span {
        double begin, end, period;
    };
    std::vector<Span> spans;
    std::vector<std::pair<Entry::Kind, Samples>> between;  // gaps and overlaps, as found
    for (const Run& r : runs) {
        const auto s = static_cast<double>(r.start);
        const double last = s + static_cast<double>(r.count - 1) * r.period;
        if (spans.empty()) {
            spans.push_back({s, last, r.period});
            continue;
        }
        Span& cur = spans.back();
        const double p = cur.period;
        if (s > cur.end + 1.5 * p) {
            const double missing = std::round((s - cur.end) / p) - 1.0;
            between.push_back({Entry::Kind::Gap, {cur.end + p, static_cast<std::int64_t>(missing), p}});
            spans.push_back({s, last, r.period});
        } else if (!SameRate(p, r.period)) {
            spans.push_back({s, last, r.period});
        } else if (s < cur.end + 0.5 * p) {
            const double on = std::min(static_cast<double>(r.count), std::round((cur.end - s) / p) + 1.0);
            between.push_back({Entry::Kind::Overlap, {s, static_cast<std::int64_t>(on), p}});
            cur.end = std::max(cur.end, last);
        } else {
            cur.end = std::max(cur.end, last);
        }
    }
    const auto lo = static_cast<double>(from);
    const auto hi = static_cast<double>(to);
    double covered = 0.0;
    for (const Span& s : spans) {
        const Samples all{s.begin, std::llround((s.end - s.begin) / s.period) + 1, s.period};
        if (const auto in = Clip(all, lo, hi)) {
            Entry e = Make(Entry::Kind::Span, *in);
            e.rate = 1e6 / s.period;
            // A span that ends inside the range ends at its own last sample (a later run joined
            // it within half an interval of the grid).
            if (std::fabs(in->first + static_cast<double>(in->count - 1) * s.period - s.end) < 0.5 * s.period) {
                e.end = std::llround(s.end);
                e.seconds = (s.end - in->first) / 1e6;
            }
            h.entries.push_back(e);
            covered += static_cast<double>(in->count) * in->period;
        }
    }
    for (const auto& [kind, samples] : between)
        if (const auto in = Clip(samples, lo, hi)) h.entries.push_back(Make(kind, *in));
    // The range's ends: the places of the grid before the first span and after the last.
    if (!spans.empty()) {
        const Span& first = spans.front();
        const double before = std::floor((first.begin - lo) / first.period + kHair);
        if (before > 0)
            if (const auto in = Clip(
                    {first.begin - before * first.period, static_cast<std::int64_t>(before), first.period}, lo, hi))
                h.entries.push_back(Make(Entry::Kind::Gap, *in));
        const Span& last = spans.back();
        const double after = std::ceil((hi - last.end) / last.period - kHair) - 1.0;
        if (after > 0)
            if (const auto in = Clip({last.end + last.period, static_cast<std::int64_t>(after), last.period}, lo, hi))
                h.entries.push_back(Make(Entry::Kind::Gap, *in));
    }
    // By time; at one time a span goes before what lies inside it.
    std::stable_sort(h.entries.begin(), h.entries.end(), [](const Entry& a, const Entry& b) {
        return a.begin != b.begin ? a.begin < b.begin : static_cast<int>(a.kind) < static_cast<int>(b.kind);
    });
    h.coverage = hi > lo ? std::min(100.0, 100.0 * covered / (hi - lo)) : 0.0;
    return h;
}

std::string Text(const Holding& h) {
    std::string text;
    const char c = h.component;
    for (const Entry& e : h.entries) {
        switch (e.kind) {
            case Entry::Kind::Span:
                text += Format("span %c %s %s %.6f %.10g\n", c, FormatIsoMicros(e.begin).c_str(),
                               FormatIsoMicros(e.end).c_str(), e.seconds, e.rate);
                break;
            case Entry::Kind::Gap:
                text += Format("gap %c %s %.6f\n", c, FormatIsoMicros(e.begin).c_str(), e.seconds);
                break;
            case Entry::Kind::Overlap:
                text += Format("overlap %c %s %.6f\n", c, FormatIsoMicros(e.begin).c_str(), e.seconds);
                break;
        }
    }
    // A holding with a gap never reads as whole: 99.996 % is printed 99.99.
    const bool gap =
        std::any_of(h.entries.begin(), h.entries.end(), [](const Entry& e) { return e.kind == Entry::Kind::Gap; });
    const double shown = gap ? std::min(h.coverage, 99.99) : h.coverage;
    text += Format("coverage %c %.2f\n", c, shown);
    return text;
}

std::map<char, std::vector<Run>> ReadRuns(CData& source, int format, const CUserTime& from, const CUserTime& to) {
    std::map<char, std::vector<Run>> runs;
    // Each mini-SEED file's records are read for their runs; SAC and SEG-Y files are one run each.
    archive::WalkFiles(source, format, from, to, [&](const std::string& path, char c) {
        if (format == formats::kMSeed || format == formats::kSds) {
            std::vector<sds::Run> found;
            std::vector<std::string> faults;
            sds::ReadRuns(path, format == formats::kSds, found, faults);
            for (const std::string& fault : faults)
                ShowErrWarn(fault);
            for (const sds::Run& r : found)
                runs[c].push_back({r.start, 1e6 / r.rate, r.count});
            return;
        }
        if (source.SetFileName(path.c_str(), 1) && source.dDelta > 0.0)
            runs[c].push_back({EpochMicros(source.utBegin), source.dDelta * 1e6, source.nPts});
        source.CloseFile();
    });
    return runs;
}

}  // namespace avail
