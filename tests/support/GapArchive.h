// The archive of the gap tests in every layout: two pieces a minute long at 20 Hz around 11:00
// of 2004-123 with 10 s missing between them (and a third that overlaps the second), each
// sample holding its own time, so that every line of a report can be worked out from the
// pieces' sample times. Shared by the cutter's gap tests and quarvel-avail's.
#pragma once

#include "base/mystd.h"
#include "tests/support/Quarvel.h"
#include "tools/common/MSeedWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gaparchive {

inline constexpr double kDelta = 0.05;
inline constexpr int kPiece = 1200;  // samples of each of the two archive pieces: a minute

// Two minutes of archive at 20 Hz around 11:00 of 2004-123 (2 May): piece A from 10:59:00,
// piece B from 11:00:10 plus `offMs`, so that 10 s of samples are missing between them. Each
// sample holds its own time in milliseconds after 10:00, so the straight line across a gap
// passes through the times of the places it fills.
struct Layout {
    const char* name;
    const char* format;
    char component;  // of the traces cut
};

inline double Value(double msAfterTen) { return msAfterTen; }

inline std::vector<std::int32_t> Piece(double firstMs) {
    std::vector<std::int32_t> v(kPiece);
    for (int i = 0; i < kPiece; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::llround(Value(firstMs + i * kDelta * 1000.0)));
    return v;
}

// Writes the two pieces in the layout's own files; the B piece begins `offMs` after 11:00:10.
// `overlap`: a third piece C, on B's grid 30 s after it, whose first 30 s fall on B's samples
// (not for mini-SEED, whose hourly files hold one piece each).
inline void WriteArchive(const fx::QuarvelRun& q, const std::string& format, int offMs, bool overlap = false) {
    const double aMs = 59 * 60 * 1000.0;
    const double bMs = 3600 * 1000.0 + 10000.0 + offMs;
    struct Part {
        int hour, minute, second, msec;
        double ms;
    };
    const Part parts[3] = {{10, 59, 0, 0, aMs}, {11, 0, 10, offMs, bMs}, {11, 0, 40, offMs, bMs + 30000.0}};
    for (const Part& p : std::span(parts, overlap ? 3 : 2)) {
        std::vector<std::int32_t> ints = Piece(p.ms);
        if (format == "1") {
            fx::SegySpec s;
            s.year = 2004;
            s.day = 123;
            s.hour = p.hour;
            s.minute = p.minute;
            s.second = p.second;
            s.msec = p.msec;
            s.deltaUs = 50000;  // too long for the interval's 16 bits: given as a rate
            s.rateInSampRate = true;
            s.samples = ints;
            fx::MakeDirs(q / "arch/R123.01");
            fx::WriteSegy(q / Format("arch/R123.01/04.123.%02d.%02d.%02d.9017.1", p.hour, p.minute, p.second), s);
        } else if (format == "2") {
            fx::SacSpec s;
            s.hour = p.hour;
            s.minute = p.minute;
            s.second = p.second;
            s.msec = p.msec;
            s.delta = static_cast<float>(kDelta);
            s.samples.assign(ints.begin(), ints.end());
            fx::MakeDirs(q / "arch");
            fx::WriteSac(q / Format("arch/2004.123.%02d.%02d.%02d.ABC.Z.sac", p.hour, p.minute, p.second), s);
        } else {
            const hptime_t start =
                ms_time2hptime(2004, 123, p.hour, p.minute, p.second, 0) + static_cast<hptime_t>(p.msec) * 1000;
            // mini-SEED: an hour's file in its day folder; SDS: one day file holding both.
            const std::string dir = format == "5" ? q / "arch/D040502/" : q / "arch/2004/XQ/ABC/BHZ.D/";
            const std::string name = format == "5" ? Format("502%c.BHZ", p.hour < 10 ? '0' + p.hour : 'A' + p.hour - 10)
                                                   : std::string("XQ.ABC..BHZ.D.2004.123");
            fx::MakeDirs(dir);
            ASSERT_TRUE(samplefiles::WriteSteim2(dir + name, {"XQ", "ABC", "", "BHZ"}, start, 1.0 / kDelta, ints,
                                                 format == "6"));
        }
    }
}

inline const Layout kLayouts[] = {{"SEG-Y", "1", '1'}, {"SAC", "2", 'Z'}, {"mini-SEED", "5", 'Z'}, {"SDS", "6", 'Z'}};

}  // namespace gaparchive
