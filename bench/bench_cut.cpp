// Benchmarks on generated archives: cutting events out of hourly SAC and SEG-Y files, and the
// archive search of a large flat directory.
#include "driver/Event.h"
#include "sources/Segy.h"
#include "tests/support/Fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// The number of hourly files per component. The event list has one event for each seam between
// them, so kHours - 1 = 5 events a pass; the item count in CutAll relies on the same figure.
constexpr int kHours = 6;

// Six hours of three components at 100 Hz, written once per process.
const fx::TempDir& Archive() {
    static fx::TempDir dir;
    static bool made = false;
    if (!made) {
        fx::MakeDirs(dir / "sac");
        fx::MakeDirs(dir / "segy/R123.01");
        for (int h = 0; h < kHours; ++h) {
            for (char c : std::string("ZNE")) {
                fx::SacSpec s;
                s.hour = h;
                // 360000 samples of 0.01 s fill exactly one hour, so each file ends where the next
                // begins.
                s.samples = fx::Signal(360000, 0.01, h * 3600.0, 1e9, static_cast<unsigned>(h * 3 + c));
                char name[64];
                std::snprintf(name, sizeof name, "2004.123.%02d.00.00.ABC.%c.sac", h, c);
                fx::WriteSac(dir / ("sac/" + std::string(name)), s);
                fx::SegySpec g;
                g.day = 123;
                g.hour = h;
                // Both archives get the same samples, so the two formats are timed on equal data.
                g.samples.assign(s.samples.begin(), s.samples.end());
                std::snprintf(name, sizeof name, "04.123.%02d.00.00.9017.%c", h, c);
                fx::WriteSegy(dir / ("segy/R123.01/" + std::string(name)), g);
            }
        }
        // Events of 30 minutes, each across an hour seam.
        std::string events;
        // With h = 1 the window runs from 00:45 to 01:15. The last, h = 5, ends at 05:15, inside
        // the six hours written.
        for (int h = 1; h < kHours; ++h) {
            char line[200];
            std::snprintf(line, sizeof line, "2004 123 %d 45 0 30 0 0 2004 123 %d 40 0 0 0 0 0 0 0 0 \"r\"\n", h - 1,
                          h - 1);
            events += line;
        }
        fx::WriteText(dir / "events.lst", events);
        made = true;
    }
    return dir;
}

// Format 1 cuts from the SEG-Y folder, any other value from the SAC one. Each pass cuts the whole
// event list into a new temporary folder, so no output of an earlier pass is in the way.
void CutAll(benchmark::State& state, int format) {
    const fx::TempDir& arch = Archive();
    std::FILE* saved = stdout;
    for (auto _ : state) {
        fx::TempDir out;
        // What the cut prints goes to /dev/null and stays out of the benchmark's report. The inner
        // block destroys ev before this stream is closed, and stdout is put back before the next
        // pass.
        stdout = std::fopen("/dev/null", "w");
        {
            CEvent ev("ABC", (arch / "none.stn").c_str());
            if (format == 1) {
                ev.source = std::make_unique<CSegy>();
                CopyText(ev.source->szHomeDir, arch / "segy/");
            } else {
                ev.source = std::make_unique<CSac>();
                CopyText(ev.source->szHomeDir, arch / "sac/");
            }
            CopyText(ev.outSac.szHomeDir, out.path() + "/");
            CopyText(ev.distRoot, out.path() + "/");
            CopyText(ev.eventListName, arch / "events.lst");
            while (ev.GetNextEvent())
                ev.SliceSrcToSac();
        }
        std::fclose(stdout);
        stdout = saved;
    }
    // One item is one sample: 30 minutes at 100 Hz are 180000, times 3 components and 5 events, or
    // 2,700,000 a pass.
    state.SetItemsProcessed(state.iterations() * (kHours - 1) * 3 * 180000);
}

void BM_CutSac(benchmark::State& state) { CutAll(state, 2); }
void BM_CutSegy(benchmark::State& state) { CutAll(state, 1); }

// A flat directory of a year of hourly files of three components, searched per event.
void BM_SearchFlatDirectory(benchmark::State& state) {
    static fx::TempDir dir;
    static bool made = false;
    if (!made) {
        // 365 * 24 * 3 = 26,280 names in one folder, made once and outside the timed loop.
        for (int d = 1; d <= 365; ++d)
            for (int h = 0; h < 24; ++h)
                for (char c : std::string("ZNE")) {
                    char name[64];
                    std::snprintf(name, sizeof name, "2004.%03d.%02d.00.00.ABC.%c.sac", d, h, c);
                    fx::WriteText(dir / name, "");
                }
        made = true;
    }
    CSac s;
    CopyText(s.szHomeDir, dir.path() + "/");
    int day = 1;
    for (auto _ : state) {
        CUserTime from;
        from.SetTime(2004, 0, day, 10, 0, 0, 0);
        CUserTime to = from + 3 * 3600.0;
        benchmark::DoNotOptimize(s.GetAllDirFileNamesIn(from, to));
        // Each pass asks for another day's window, 10:00 to 13:00; after day 365, the last with
        // files, it starts again at 1.
        day = day % 365 + 1;
    }
}

}  // namespace

BENCHMARK(BM_CutSac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutSegy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFlatDirectory)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
