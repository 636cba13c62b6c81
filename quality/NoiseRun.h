// The noise of a station's channels over a range of time: samples fed in time order, cut into
// segments on each contiguous run's grid as ObsPy's PPSD.add cuts them (gaps skipped, their
// times kept), each segment's density against the channel's response, and what a channel
// came to as the arrays of ObsPy's PPSD file and a summary line.
#pragma once

#include "base/UserTime.h"
#include "metadata/Inventory.h"
#include "quality/Noise.h"
#include "quality/Npz.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CData;

namespace noise {

// What one channel at one rate came to. Times in nanoseconds since 1970.
struct ChannelNoise {
    std::string id;  // NET.STA.LOC.CHA
    Setup setup;
    std::vector<std::int64_t> times;  // each used segment's start
    std::vector<std::vector<float>> psds;
    std::vector<std::array<std::int64_t, 2>> data;  // each run's first and last sample
    std::vector<std::array<std::int64_t, 2>> gaps;  // the last sample before each gap and the first after
    std::int64_t skipped = 0;                       // segment places that reached into a gap
    std::int64_t unanswered = 0;                    // segments no response covers
};

// The factor that takes a segment's density in counts to acceleration, ω² / |velocity
// response|² at the setup's frequencies above 0, for the channel at a time (ns); null with
// the reason when no response covers it.
using ResponseAt =
    std::function<const std::vector<double>*(const std::string& id, std::int64_t ns, const Setup&, std::string& why)>;

class Accumulator {
public:
    // `say` takes the messages of a segment passed over.
    Accumulator(std::string id, Setup setup, ResponseAt response, std::function<void(const std::string&)> say);
    Accumulator(const Accumulator&) = delete;
    Accumulator& operator=(const Accumulator&) = delete;

    // Samples at start + i / rate (microseconds), later than those given before: a run goes on
    // where they follow within half an interval; samples that fall on samples already given
    // are passed over (their overlap kept among the gaps, as ObsPy lists it); a gap ends the run.
    void Add(std::int64_t startMicros, const float* samples, std::size_t n);
    void Add(std::int64_t startMicros, std::vector<float>&& samples);
    // The end of the range: the last run ends without a gap.
    void Finish();
    const ChannelNoise& Result() const { return result_; }

private:
    // Decides where samples from `startMicros` go (a gap closes the run, a new run opens):
    // how many of the n to pass over as already given (n: all of them).
    std::size_t Place(std::int64_t startMicros, std::size_t n);
    void Close(bool gapFollows);
    void Process();
    std::int64_t FirstSample(std::int64_t k) const;  // of segment place k on the run's grid
    bool Fits(std::int64_t k) const;
    std::int64_t LastNs() const;

    ChannelNoise result_;
    ResponseAt response_;
    std::function<void(const std::string&)> say_;
    std::unique_ptr<Estimator> estimator_;
    bool open_ = false;
    std::int64_t runStart_ = 0;  // microseconds
    std::int64_t count_ = 0;     // samples of the run so far
    std::int64_t base_ = 0;      // the run's index of buffer_[0]
    std::int64_t next_ = 0;      // the next segment place
    std::vector<float> buffer_;
    std::vector<float> binned_;
    std::string unansweredWhy_;
};

// Responses from an inventory for a station's channels: found by the whole code where the
// archive's records name it, else by the component (with an optional LOC.BI selection), each
// epoch's factor evaluated once a setup.
class ResponseBook {
public:
    ResponseBook(const metadata::Inventory& inv, std::string network, std::string station, std::string selection);
    // The channel code a component-only file's samples are of at a time, or empty with why.
    std::string IdFor(char component, std::int64_t ns, std::string& why) const;
    const std::vector<double>* At(const std::string& id, std::int64_t ns, const Setup& setup, std::string& why);

private:
    const metadata::Inventory& inv_;
    std::string network_, station_, selection_;
    std::map<std::pair<const metadata::Channel*, std::pair<int, double>>, std::vector<double>> factors_;
};

// The noise of every channel of a station's archive (format 1 to 6 as the source was made
// for) over [from, to): each file's samples in time order to its channel's accumulator, by
// code and rate (a component-only file's code found in the book), every run ended at the
// range's end. `say` takes what is passed over: a component no channel epoch matches, a rate
// too low for the segment, a segment without a response. Channels by code, then rate.
struct StationNoise {
    std::vector<ChannelNoise> channels;
    std::size_t files = 0;  // read
};
StationNoise ComputeStation(CData& source, int format, const CUserTime& from, const CUserTime& to, ResponseBook& book,
                            double length, double overlap, const std::function<void(const std::string&)>& say);

// The arrays of ObsPy's PPSD.save_npz for the channel: every key it stores, with the types
// np.savez gives them and PPSD.load_npz reads back.
std::vector<npz::Array> NpzArrays(const ChannelNoise& c);

// One line: the segments used and skipped, and MUSTANG's pct_above_nhnm and pct_below_nlnm
// over all periods and over each decade of period.
std::string SummaryLine(const ChannelNoise& c);

}  // namespace noise
