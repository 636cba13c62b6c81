// The network runner's summary: how each station ended, why, and coverage.tsv.
#include "base/Handles.h"
#include "base/Helper.h"
#include "base/mystd.h"
#include "base/Outcome.h"
#include "network/Runner.h"
#include "sources/Formats.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace network {

std::string KindText(const network::Outcome& r) {
    switch (r.kind) {
        case network::Outcome::Complete:
            return "complete";
        case network::Outcome::Fatal:
            return "failed (an answer ended the run)";
        case network::Outcome::Crashed:
            return "failed (crashed: " + r.detail + ")";
        case network::Outcome::Interrupted:
            return "failed (stopped by " + r.detail + ")";
        case network::Outcome::Elsewhere:
            return "running elsewhere";
        default:
            return "failed (not run)";
    }
}

// The message that ended a station's quarvel: its last line on the console.
std::string LastConsoleLine(const std::string& dir) {
    FileHandle f;
    if (!f.Open((dir + "/console.log").c_str(), O_RDONLY)) return {};
    const std::int64_t size = f.Size();
    std::string tail(static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(size, 0), 4096)), '\0');
    const long long got = f.ReadAt(tail.data(), tail.size(), size - static_cast<std::int64_t>(tail.size()));
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back())))
        tail.pop_back();
    std::string line = tail.substr(tail.find_last_of('\n') == std::string::npos ? 0 : tail.find_last_of('\n') + 1);
    // The console's prompts end without a line feed: the message follows the last of them.
    if (const auto colon = line.rfind(':');
        colon != std::string::npos && line.find("Error", colon) != std::string::npos)
        line = line.substr(line.find("Error", colon));
    return Stripped(line);
}

// Why a station did not complete, for the line under the table; empty when it did.
std::string Reason(const network::Outcome& r, const std::string& dir) {
    switch (r.kind) {
        case network::Outcome::Complete:
            return {};
        case network::Outcome::Fatal: {
            const std::string said = LastConsoleLine(dir);
            return said.empty() ? "quarvel ended at an answer it could not use (see " + dir + "/console.log)" : said;
        }
        case network::Outcome::Crashed:
            return "quarvel crashed (" + r.detail + "); its console is in " + dir + "/console.log";
        case network::Outcome::Interrupted:
            return "killed or interrupted (" + r.detail + "); --resume goes on from where it stopped";
        case network::Outcome::Elsewhere:
            return "another run holds this station's lock";
        default:
            return "not run";
    }
}

// What became of a window's trace: whole, filled (gaps filled inside it), short (it ends before
// its window does, or begins after it), dropped (under the minimum coverage) or none; and the
// share of its window the archive's samples cover, in percent (first to last sample, less the
// fills; a dropped trace's as the cutter counted it; 100 for a whole one).
std::pair<const char*, double> TraceState(const network::Outcome& r, const outcome::Window& w) {
    for (const outcome::Dropped& d : r.dropped)
        if (d.event == w.event && d.component == w.component) return {"dropped", d.percent};
    if (w.cut <= 0 && w.pieces == 0) return {"none", 0.0};
    const double share = w.asked > 0 ? std::clamp(100.0 * (w.cut - w.filled) / w.asked, 0.0, 100.0) : 100.0;
    // Whole to within a sample's worth of a second, as the chart takes it.
    if (w.asked > 0 && w.cut / w.asked < 0.999) return {"short", share};
    if (w.filled > 0) return {"filled", share};
    return {"whole", 100.0};
}

// One line per station, event and component: what the coverage chart draws.
void WriteCoverage(const RunOptions& o, const std::vector<StationLine>& table,
                   const std::vector<network::Outcome>& outcomes) {
    std::string text = "# station\tevent\tcomponent\tasked_s\tcut_s\tsegments\tresult\tfilled_s\ttrace\tcoverage_pct\n";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const network::Outcome& r = outcomes[i];
        const char* result = r.kind == network::Outcome::Complete ? "complete" : "failed";
        for (const outcome::Window& w : r.windows) {
            const auto [state, share] = TraceState(r, w);
            text += Format("%s\t%s\t%c\t%.3f\t%.3f\t%d\t%s\t%.3f\t%s\t%.1f\n", table[i].station.c_str(),
                           w.event.c_str(), w.component, w.asked, w.cut, w.pieces, result, w.filled, state, share);
        }
        if (r.windows.empty() && r.kind != network::Outcome::Complete)
            text += Format("%s\t-\t-\t0\t0\t0\tfailed\t0\tnone\t0.0\n", table[i].station.c_str());
    }
    const std::string path = o.root + "/coverage.tsv";
    if (!WriteFileAtomically(path, text))
        std::fprintf(stderr, "quarvel-network: %s can not be written\n", path.c_str());
}

int Summary(const RunOptions& o, const std::vector<StationLine>& table) {
    std::size_t width = 7;
    for (const StationLine& s : table)
        width = std::max(width, s.station.size());
    std::printf("\n%-*s  %-34s %7s %7s %9s\n", static_cast<int>(width), "station", "result", "traces", "errors",
                "warnings");
    int complete = 0;
    std::string notes;
    std::vector<network::Outcome> outcomes;
    for (const StationLine& s : table) {
        const std::string dir = o.root + "/" + s.station;
        network::Outcome r;
        if (network::StationLocked(dir)) {
            r.kind = network::Outcome::Elsewhere;
        } else {
            r = network::ReadOutcome(dir);
        }
        // A station whose traces could not be processed is not complete.
        const bool unprocessed = r.kind == network::Outcome::Complete && o.Processes() && !network::ProcessDone(dir);
        const std::string kind = unprocessed ? "failed (processing)" : KindText(r);
        std::printf("%-*s  %-34s %7d %7d %9d\n", static_cast<int>(width), s.station.c_str(), kind.c_str(), r.traces,
                    r.errors, r.warnings);
        if (r.kind == network::Outcome::Complete && !unprocessed) ++complete;
        if (unprocessed) notes += Format("%s: %s\n", s.station.c_str(), network::ProcessProblem(dir).c_str());
        if (const std::string why = Reason(r, dir); !why.empty())
            notes += Format("%s: %s\n", s.station.c_str(), why.c_str());
        outcome::Record record;
        record.windows = r.windows;
        record.dropped = r.dropped;
        if (const outcome::Empty e = outcome::EmptyEvents(record);
            r.kind == network::Outcome::Complete && e.noTrace > 0)
            notes += Format("%s: %s\n", s.station.c_str(), outcome::EmptyText(e).c_str());
        int filled = 0;
        double seconds = 0;
        for (const outcome::Window& w : r.windows)
            if (w.filled > 0) {
                ++filled;
                seconds += w.filled;
            }
        if (filled > 0 || !r.dropped.empty())
            notes += Format("%s: %d trace%s with gaps filled (%.3f s in all), %zu dropped under the minimum coverage\n",
                            s.station.c_str(), filled, filled == 1 ? "" : "s", seconds, r.dropped.size());
        if (!r.unusable.empty())
            notes += Format("%s: %zu archive file%s could not be used (listed in %s/%s)\n", s.station.c_str(),
                            r.unusable.size(), r.unusable.size() == 1 ? "" : "s", dir.c_str(), outcome::kFile);
        outcomes.push_back(std::move(r));
    }
    WriteCoverage(o, table, outcomes);
    std::fputs(notes.c_str(), stdout);
    std::printf(
        "%d of %zu stations complete; traces in %s/STATION/sac/, logs in %s/STATION/, coverage in "
        "%s/coverage.tsv\n",
        complete, table.size(), o.root.c_str(), o.root.c_str(), o.root.c_str());
    return complete == static_cast<int>(table.size()) ? 0 : 1;
}

}  // namespace network
