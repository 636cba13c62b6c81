// The block copy of CEvent::WriteTraceData takes exactly the samples that the sample-by-sample
// rule takes, for random files, intervals and windows.
#include "driver/Event.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

// The rule, one sample at a time: sample i is at b + i*delta and t is the offset of the next.
// Into an output that holds samples (last: its last one), a sample more than one and a half
// intervals after its end is preceded by the places of the grid between them: up to two
// intervals the mean of the two, beyond that points on the straight line between them.
std::vector<float> Naive(const std::vector<float>& src, double delta, double d1, double L, bool had, double DELTA,
                         float last = 0.0F) {
    std::vector<float> out;
    const double tol = delta / 1000.0;
    for (std::size_t i = 0; i < src.size(); ++i) {
        const double t = static_cast<double>(i + 1) * delta;
        if (t < d1 - tol) continue;
        if (had && t <= d1 + 1.5 * DELTA + tol) continue;
        if (t > L + tol) break;
        const double gap = t - delta - d1;
        if (had && out.empty() && gap > 1.5 * DELTA + tol) {
            const long missing = std::lround(gap / DELTA) - 1;
            for (long k = 1; k <= missing; ++k)
                out.push_back(
                    gap <= 2.0 * DELTA + tol
                        ? static_cast<float>((static_cast<double>(last) + src[i]) / 2.0)
                        : static_cast<float>(last + (src[i] - last) * (static_cast<double>(k) * DELTA / gap)));
        }
        out.push_back(src[i]);
    }
    return out;
}

TEST(SliceRule, BlockCopyTakesWhatTheSampleRuleTakes) {
    fx::TempDir tmp;
    fx::WriteText(tmp / "st", "X ABC 1 2 3 r\n");
    std::mt19937 rng(7);
    const double deltas[] = {0.01, 0.025, 0.05, 1.0, 0.005};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const double delta = deltas[round % 5];
        const int n = std::uniform_int_distribution<int>(1, 20000)(rng);
        const int bms = std::uniform_int_distribution<int>(0, 999)(rng);
        fx::SacSpec spec;
        spec.hour = 10;
        spec.msec = bms;
        spec.delta = static_cast<float>(delta);
        spec.samples = fx::Signal(static_cast<std::size_t>(n), delta, 0, 1, static_cast<unsigned>(round));
        fx::WriteSac(tmp / "src.sac", spec);

        testing::internal::CaptureStdout();
        auto ev = std::make_unique<CEvent>("ABC", (tmp / "st").c_str());
        ev->source = std::make_unique<CSac>();
        CData& src = *ev->source;
        ASSERT_EQ(src.SetFileName((tmp / "src.sac").c_str(), 1), 1);
        // Windows on whole and odd times, before, inside and after the file.
        const double span = n * delta;
        const double startOff = std::uniform_real_distribution<double>(-0.2 * span, 1.1 * span)(rng);
        const double ws = round % 3 == 0 ? std::round(startOff) : std::round(startOff * 1000) / 1000;
        ev->windowBeg = src.utBegin + ws;
        ev->windowEnd =
            ev->windowBeg + std::uniform_int_distribution<int>(0, 3)(rng) * 60.0 +
            (round % 4 == 0 ? 0.0 : static_cast<double>(std::uniform_int_distribution<int>(1, 3)(rng)) * delta);
        ev->originTime = ev->windowBeg;
        remove((tmp / "out.sac").c_str());
        ASSERT_EQ(ev->outSac.SetFileName((tmp / "out.sac").c_str(), 3), 0);
        ev->outSac.SetHeadFromEvent(ev.get());
        const CUserTime b = src.utBegin;
        const double d1 = ev->outSac.utEnd - b;
        const double L = (ev->windowEnd - b) + WideDelta(static_cast<float>(delta));
        const std::vector<float> want =
            Naive(spec.samples, src.dDelta, d1, L, false, WideDelta(static_cast<float>(delta)));
        const int written = ev->WriteTraceData();
        ASSERT_EQ(written, static_cast<int>(want.size()));
        std::vector<float> all = want;
        if (written > 0) {
            // A second file on the same grid that overlaps the output's end or follows it.
            const int shift = std::uniform_int_distribution<int>(std::max(0, n - 60), n + 2)(rng);
            fx::SacSpec next = spec;
            next.b = static_cast<float>(shift * delta);
            next.samples = fx::Signal(static_cast<std::size_t>(n), delta, 0, 1, static_cast<unsigned>(round));
            for (std::size_t i = 0; i < next.samples.size(); ++i)
                next.samples[i] = i + static_cast<std::size_t>(shift) < spec.samples.size()
                                      ? spec.samples[i + static_cast<std::size_t>(shift)]
                                      : static_cast<float>(i);
            fx::WriteSac(tmp / "src2.sac", next);
            ASSERT_EQ(src.SetFileName((tmp / "src2.sac").c_str(), 1), 1);
            const CUserTime b2 = src.utBegin;
            const double L2 = (ev->windowEnd - b2) + WideDelta(static_cast<float>(delta));
            const std::vector<float> more = Naive(next.samples, src.dDelta, ev->outSac.utEnd - b2, L2, true,
                                                  WideDelta(static_cast<float>(delta)), all.back());
            ASSERT_EQ(ev->WriteTraceData(), static_cast<int>(more.size()));
            all.insert(all.end(), more.begin(), more.end());
        }
        testing::internal::GetCapturedStdout();
        ev->outSac.CloseFile();
        const fx::SacFile out = fx::ReadSac(tmp / "out.sac");
        ASSERT_EQ(out.samples.size(), all.size());
        // The points of a line are the same up to the rounding of the times they are found by.
        for (std::size_t i = 0; i < all.size(); ++i)
            ASSERT_NEAR(out.samples[i], all[i], 1e-5 * std::max(1.0F, std::fabs(all[i]))) << i;
    }
}

}  // namespace
