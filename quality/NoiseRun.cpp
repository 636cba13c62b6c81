// The noise of a station's channels: segments on each run's grid, responses, the PPSD file.
#include "quality/NoiseRun.h"

#include "base/IsoTime.h"
#include "base/Version.h"
#include "base/mystd.h"
#include "metadata/Response.h"
#include "processing/Stamp.h"
#include "quality/ArchiveSamples.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

namespace noise {

namespace {

// Python's round() of a time in seconds to nanoseconds, as UTCDateTime adds seconds.
std::int64_t Ns(double seconds) { return std::llround(seconds * 1e9); }

// Half away from zero, as ObsPy's slicing finds a segment's first sample.
std::int64_t RoundAway(double x) { return static_cast<std::int64_t>(x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5)); }

}  // namespace

// Estimator keeps a reference to the Setup it is given, so result_.setup is filled first and the
// estimator is built on that member, not on the parameter. The Accumulator must therefore stay at
// one address as long as it is used.
Accumulator::Accumulator(std::string id, Setup setup, ResponseAt response, std::function<void(const std::string&)> say)
    : response_(std::move(response)), say_(std::move(say)) {
    result_.id = std::move(id);
    result_.setup = std::move(setup);
    estimator_ = std::make_unique<Estimator>(result_.setup);
}

// Index of segment k's first sample, counted from the run's start. The offset is worked out afresh
// from whole nanoseconds, so rounding does not add up from segment to segment. At 100 Hz with hour
// segments overlapping by half, StepNs is 1800e9 and k = 1 gives sample 180000.
std::int64_t Accumulator::FirstSample(std::int64_t k) const {
    const double seconds = static_cast<double>(k * result_.setup.StepNs()) / 1e9;
    return RoundAway(seconds * result_.setup.rate);
}

// PPSD.add's test, t1 + ppsd_length - delta <= endtime, in its nanoseconds.
bool Accumulator::Fits(std::int64_t k) const {
    const Setup& s = result_.setup;
    const double delta = 1.0 / s.rate;
    // Both sides are times after the run's start. At 100 Hz an hour segment needs 3600 - 0.01 =
    // 3599.99 s, which is just where sample 360000 lies, so k = 0 fits from exactly 360000 samples
    // on.
    const std::int64_t end = Ns(static_cast<double>(count_ - 1) * delta);
    return k * s.StepNs() + Ns(s.length) - Ns(delta) <= end;
}

// Time of the open run's last sample, from its start in microseconds and the grid of the nominal
// rate. It needs count_ of at least 1, which holds for an open run because Place opens one only
// for a piece with samples.
std::int64_t Accumulator::LastNs() const {
    return runStart_ * 1000 + Ns(static_cast<double>(count_ - 1) / result_.setup.rate);
}

void Accumulator::Add(std::int64_t startMicros, const float* samples, std::size_t n) {
    // Place comes first, since it may close the run and empty the buffer before these samples go
    // in. A skip of n means that the whole piece was empty or already covered.
    const std::size_t skip = Place(startMicros, n);
    if (skip >= n) return;
    buffer_.insert(buffer_.end(), samples + skip, samples + n);
    count_ += static_cast<std::int64_t>(n - skip);
    Process();
}

void Accumulator::Add(std::int64_t startMicros, std::vector<float>&& samples) {
    const std::size_t n = samples.size();
    const std::size_t skip = Place(startMicros, n);
    if (skip >= n) return;
    // The buffer can also be empty in the middle of a run, when Process has dropped all of it.
    // base_ then equals count_, so a piece taken whole still begins at index base_.
    if (buffer_.empty() && skip == 0) {
        buffer_ = std::move(samples);  // a run's first samples: taken, not copied
    } else {
        buffer_.insert(buffer_.end(), samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end());
    }
    // Raised before Process, because Fits and the slice test both read count_.
    count_ += static_cast<std::int64_t>(n - skip);
    Process();
}

// Decides how a piece joins the open run and returns how many of its leading samples to drop.
// Within half an interval of the expected time it continues the run; earlier, its overlapping
// samples are dropped; later, the run is closed and a new one begins. At 100 Hz half an interval
// is 5000 µs, so a piece 4000 µs off is joined as it stands and one 20000 µs early loses 2
// samples.
std::size_t Accumulator::Place(std::int64_t startMicros, std::size_t n) {
    if (n == 0) return 0;
    const double rate = result_.setup.rate;
    std::size_t skip = 0;
    if (open_) {
        // Measured from the run's start and its sample count, not from the piece before, so small
        // timing errors of pieces are not carried forward.
        const double expected = static_cast<double>(runStart_) + static_cast<double>(count_) * 1e6 / rate;
        const double off = static_cast<double>(startMicros) - expected;
        const double half = 0.5e6 / rate;
        if (off < -half) {
            // Samples on samples already given: ObsPy lists the overlap among the gaps, from
            // the earlier of the two ends to the later run's first sample.
            const std::int64_t pieceLast = startMicros * 1000 + Ns(static_cast<double>(n - 1) / rate);
            result_.gaps.push_back({std::min(LastNs(), pieceLast), startMicros * 1000});
            skip = static_cast<std::size_t>(std::llround(-off * rate / 1e6));
            if (skip >= n) return n;
        } else if (off > half) {
            // The gap is noted while runStart_ and count_ still describe the old run. Close leaves
            // open_ false, so the block below starts the new run with this piece.
            result_.gaps.push_back({LastNs(), startMicros * 1000});
            Close(true);
        }
    }
    // The segment grid is anchored here: segment 0 of each run begins at the run's own first
    // sample, so grids on either side of a gap need not line up.
    if (!open_) {
        open_ = true;
        runStart_ = startMicros;
        count_ = 0;
        base_ = 0;
        next_ = 0;
        buffer_.clear();
    }
    return skip;
}

// Works through the segments that the samples so far complete, then trims the buffer, which holds
// the run's samples from base_ up to count_. next_ is the first segment not yet handled, and it
// carries over to the next call.
void Accumulator::Process() {
    const Setup& s = result_.setup;
    while (Fits(next_)) {
        const std::int64_t first = FirstSample(next_);
        if (first + s.len > count_) break;  // the slice would be short: wait for more samples
        // The segment's time is its exact place on the grid of steps, not the time of the rounded
        // sample its slice begins at.
        const std::int64_t t = runStart_ * 1000 + next_ * s.StepNs();
        std::string why;
        if (const std::vector<double>* factor = response_(result_.id, t, s, why)) {
            // first - base_ can not be negative, because trimming stops at the first sample of
            // segment next_.
            estimator_->Binned(buffer_.data() + (first - base_), *factor, binned_);
            result_.times.push_back(t);
            result_.psds.push_back(binned_);
        } else {
            ++result_.unanswered;
            if (why != unansweredWhy_) say_(result_.id + ": " + why + "; segments without a response are passed over");
            unansweredWhy_ = why;
        }
        // Moves on without a response as well, so such a segment is counted once and not tried
        // again.
        ++next_;
    }
    // Only the samples from the next segment's first on are needed again.
    const std::int64_t keep = std::min(FirstSample(next_), count_);
    // Trimming waits until more than half of the buffer is done with, so each erase moves fewer
    // samples than it drops. The minimum with count_ matters when the next segment begins beyond
    // the samples held.
    if (keep - base_ > static_cast<std::int64_t>(buffer_.size() / 2)) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + (keep - base_));
        base_ = keep;
    }
}

void Accumulator::Close(bool gapFollows) {
    if (!open_) return;
    result_.data.push_back({runStart_ * 1000, LastNs()});
    // Segments that begin inside the run but were not completed count as skipped only when a gap
    // cut them off, not at the end of the data. With hour segments every half hour, a run of 2.25
    // h completes k = 0 to 2, and k = 3 and 4, starting at 1.5 h and 2 h, are skipped.
    if (gapFollows)
        for (std::int64_t k = next_; FirstSample(k) < count_; ++k)
            ++result_.skipped;
    open_ = false;
    buffer_.clear();
    // clear keeps the capacity, and ComputeStation holds the accumulators of all channels until
    // its end.
    buffer_.shrink_to_fit();
}

// Must run before the result is taken, since the last run enters result_.data only here. Calling
// it again does nothing.
void Accumulator::Finish() { Close(false); }

ResponseBook::ResponseBook(const metadata::Inventory& inv, std::string network, std::string station,
                           std::string selection)
    : inv_(inv), network_(std::move(network)), station_(std::move(station)), selection_(std::move(selection)) {}

// Finds the channel for a piece that carries no id, by its component and time. An empty string
// tells the caller that there is none.
std::string ResponseBook::IdFor(char component, std::int64_t ns, std::string& why) const {
    processing::Selection sel;
    processing::Selection::Parse(selection_, sel);
    const processing::ChannelRef ref =
        processing::FindChannel(inv_, network_, station_, component, FromEpochMicros(ns / 1000), sel, why);
    return ref.channel == nullptr ? std::string() : ref.Name();
}

// Gives the factors that turn the density of counts into acceleration, as Estimator::Binned wants
// them, or null. The vector belongs to factors_; the caller only reads it.
const std::vector<double>* ResponseBook::At(const std::string& id, std::int64_t ns, const Setup& setup,
                                            std::string& why) {
    // Starting with one empty part and adding one at each dot keeps empty fields, so an id with a
    // blank location, such as "XX.ABC..BHZ", still splits into four.
    std::vector<std::string> code(1);
    for (const char ch : id)
        if (ch == '.') {
            code.emplace_back();
        } else {
            code.back() += ch;
        }
    if (code.size() != 4) {
        why = "no channel code";
        return nullptr;
    }
    // The epoch is chosen by the segment's start alone and serves for its whole length.
    const CUserTime t = FromEpochMicros(ns / 1000);
    const metadata::Channel* found = nullptr;
    for (const metadata::Network& n : inv_.networks) {
        if (n.code != code[0]) continue;
        for (const metadata::Station& s : n.stations) {
            if (s.code != code[1]) continue;
            // The search does not stop at a match: where several epochs cover the time, the last
            // one listed is used.
            for (const metadata::Channel& c : s.channels)
                if (c.location == code[2] && c.code == code[3] && c.Covers(t)) found = &c;
        }
    }
    if (found == nullptr) {
        why = "no channel epoch of the inventory covers " + FormatIsoMicros(ns / 1000);
        return nullptr;
    }
    // The factors depend on the frequency grid as well as the channel, hence nfft and rate in the
    // key. The channel is known by its address, so the inventory must not change while the book is
    // in use.
    const auto key = std::make_pair(found, std::make_pair(setup.nfft, setup.rate));
    if (const auto it = factors_.find(key); it != factors_.end()) return it->second.empty() ? nullptr : &it->second;
    std::vector<double>& factor = factors_[key];
    std::vector<std::string> warnings;
    std::string reason;
    auto response = metadata::FrequencyResponse::Make(found->response, reason, warnings);
    if (!response || response->InputDerivatives() < 0) {
        why = "its response can not be evaluated (" + (response ? "its input is not ground motion" : reason) + ")";
        return nullptr;
    }
    const int half = setup.nfft / 2;
    std::vector<metadata::Complex> h(static_cast<std::size_t>(half) + 1);
    response->OnGrid(setup.Df(), h);
    // evalresp's velocity response is the response times (iω) for each differentiation from
    // velocity to the input: |H_vel|² = |H|² ω^(2(d - 1)); the density to acceleration is
    // ω² / |H_vel|².
    const int d = response->InputDerivatives();
    factor.resize(static_cast<std::size_t>(half));
    for (int j = 1; j <= half; ++j) {
        const double w = 2.0 * std::numbers::pi * (static_cast<double>(j) * setup.Df());
        // For d = 1 this is |H|² and the factor ω² / |H|²; for d = 2 the ω² cancels and leaves 1 /
        // |H|²; for d = 0 the factor is ω⁴ / |H|². Frequency 0 is left out, so index j - 1 belongs
        // to frequency j, the order Binned reads.
        const double amp = std::norm(h[static_cast<std::size_t>(j)]) * std::pow(w, 2.0 * (d - 1));
        factor[static_cast<std::size_t>(j - 1)] = w * w / amp;
    }
    return &factor;
}

namespace {

// Clips a piece to [lo, hi) (microseconds); false when nothing of it is left.
bool Clip(archive::Piece& p, std::int64_t lo, std::int64_t hi) {
    const double period = 1e6 / p.rate;
    const auto n = static_cast<double>(p.samples.size());
    // The 1e-6 of an interval lets a sample that rounding puts just before a limit count as on it.
    // With a period of 10000 µs, lo 25000 µs and hi 50000 µs after the start, first is 3 and end
    // is 5, so samples 3 and 4 stay.
    const double first = std::max(0.0, std::ceil(static_cast<double>(lo - p.start) / period - 1e-6));
    const double end = std::min(n, std::ceil(static_cast<double>(hi - p.start) / period - 1e-6));
    if (!(first < end)) return false;
    const auto i0 = static_cast<std::size_t>(first), i1 = static_cast<std::size_t>(end);
    // The tail goes first, while i1 still counts from the piece's original start.
    p.samples.erase(p.samples.begin() + static_cast<std::ptrdiff_t>(i1), p.samples.end());
    p.samples.erase(p.samples.begin(), p.samples.begin() + static_cast<std::ptrdiff_t>(i0));
    p.start += std::llround(first * period);
    return true;
}

}  // namespace

// Reads the archive a day at a time and feeds each day's pieces, sorted and clipped, to one
// accumulator per channel id and rate, so only a day's pieces wait in memory. The channels come
// back ordered by id, then rate.
StationNoise ComputeStation(CData& source, int format, const CUserTime& from, const CUserTime& to, ResponseBook& book,
                            double length, double overlap, const std::function<void(const std::string&)>& say) {
    struct Channel {
        std::string id;
        double rate = 0.0;
        // Held by pointer so that the accumulator, whose estimator refers to a Setup inside it,
        // does not move when the vector grows.
        std::unique_ptr<Accumulator> acc;
    };
    std::vector<Channel> channels;
    std::set<std::string> refused;  // components and channel rates named once
    StationNoise out;
    const std::int64_t lo = EpochMicros(from), hi = EpochMicros(to);
    const ResponseAt response = [&book](const std::string& id, std::int64_t ns, const Setup& s, std::string& why) {
        return book.At(id, ns, s, why);
    };
    // A day's pieces, in time order once the day's files are read.
    std::vector<archive::Piece> day;
    const auto feed = [&]() {
        // Accumulator::Add needs time order: a piece given late would be taken for an overlap and
        // its samples dropped.
        std::stable_sort(day.begin(), day.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        for (archive::Piece& p : day) {
            if (!Clip(p, lo, hi)) continue;
            std::string id = p.id;
            std::string why;
            if (id.empty()) {
                id = book.IdFor(p.component, p.start * 1000, why);
                if (id.empty()) {
                    if (refused.insert(std::string(1, p.component)).second)
                        say(Format("component %c: %s; its samples are passed over", p.component, why.c_str()));
                    continue;
                }
            }
            auto it = std::find_if(channels.begin(), channels.end(), [&](const Channel& c) {
                // Rates within one part in 10,000 share an accumulator, which goes on computing at
                // the rate of its first piece: 100 and 100.005 Hz are one channel, 100.02 Hz is
                // another.
                return c.id == id && std::fabs(c.rate - p.rate) <= 1e-4 * std::max(c.rate, p.rate);
            });
            if (it == channels.end()) {
                const auto setup = MakeSetup(p.rate, length, overlap, why);
                if (!setup) {
                    if (refused.insert(Format("%s %g", id.c_str(), p.rate)).second)
                        say(Format("%s at %g Hz: %s; it is passed over", id.c_str(), p.rate, why.c_str()));
                    continue;
                }
                channels.push_back({id, p.rate, std::make_unique<Accumulator>(id, *setup, response, say)});
                // push_back may move the vector's storage, so the iterator is taken anew.
                it = channels.end() - 1;
            }
            it->acc->Add(p.start, std::move(p.samples));
        }
        day.clear();
    };
    archive::WalkFiles(
        source, format, from, to,
        [&](const std::string& path, char component) {
            ++out.files;
            std::vector<std::string> faults;
            for (archive::Piece& p : archive::ReadPieces(source, format, path, component, faults))
                day.push_back(std::move(p));
            for (const std::string& f : faults)
                ShowErrWarn(f);
        },
        feed);
    // Takes any pieces still waiting after the walk; with none it does nothing.
    feed();
    std::sort(channels.begin(), channels.end(),
              [](const Channel& a, const Channel& b) { return a.id != b.id ? a.id < b.id : a.rate < b.rate; });
    for (Channel& c : channels) {
        c.acc->Finish();
        out.channels.push_back(c.acc->Result());
    }
    return out;
}

// Lays the result out under the names and array shapes of ObsPy's stored PPSD. Tables are
// flattened row by row, so each shape must match the number of values given.
std::vector<npz::Array> NpzArrays(const ChannelNoise& c) {
    const Setup& s = c.setup;
    std::vector<npz::Array> a;
    a.push_back(npz::Float64("_db_bin_edges", s.dbEdges));
    a.push_back(npz::Float64("_psd_periods", s.periods));
    std::vector<double> binning;
    for (const std::vector<double>& row : s.binning)
        binning.insert(binning.end(), row.begin(), row.end());
    a.push_back(npz::Float64("_period_binning", binning, {5, s.Bins()}));
    // A list np.savez turns into an array; an empty one is a float array of length 0.
    const auto pairs = [&](const char* name, const std::vector<std::array<std::int64_t, 2>>& list) {
        if (list.empty()) return npz::Float64(name, std::vector<double>{});
        std::vector<std::int64_t> flat;
        for (const auto& [x, y] : list)
            flat.insert(flat.end(), {x, y});
        return npz::Int64(name, flat, {list.size(), 2});
    };
    a.push_back(pairs("_times_data", c.data));
    a.push_back(pairs("_times_gaps", c.gaps));
    a.push_back(c.times.empty() ? npz::Float64("_times_processed", std::vector<double>{})
                                : npz::Int64("_times_processed", c.times, {c.times.size()}));
    if (c.psds.empty()) {
        a.push_back(npz::Float64("_binned_psds", std::vector<double>{}));
    } else {
        std::vector<float> flat;
        flat.reserve(c.psds.size() * s.Bins());
        for (const std::vector<float>& p : c.psds)
            flat.insert(flat.end(), p.begin(), p.end());
        // Each row has exactly Bins() values, because Binned sizes its output to the setup's bins.
        a.push_back(npz::Float32("_binned_psds", flat, {c.psds.size(), s.Bins()}));
    }
    a.push_back(npz::Text("id", c.id));
    a.push_back(npz::Float64("sampling_rate", s.rate));
    a.push_back(npz::Bool("skip_on_gaps", true));
    a.push_back(npz::Float64("ppsd_length", s.length));
    a.push_back(npz::Float64("overlap", s.overlap));
    a.push_back(npz::Text("special_handling", ""));  // None, as ObsPy stores it
    a.push_back(npz::Int64("_len", s.len));
    a.push_back(npz::Int64("_nlap", s.nlap));
    a.push_back(npz::Int64("_nfft", s.nfft));
    a.push_back(npz::Int64("ppsd_version", 3));
    // What computed it, in place of ObsPy's, numpy's and matplotlib's versions.
    a.push_back(npz::Text("obspy_version", std::string("quarvel ") + QUARVEL_VERSION));
    a.push_back(npz::Text("numpy_version", fftw_version));
    a.push_back(npz::Text("matplotlib_version", std::string("quarvel ") + QUARVEL_VERSION));
    return a;
}

std::string SummaryLine(const ChannelNoise& c) {
    std::string line = Format("%s %.10g Hz: %lld segment%s used, %lld skipped at gaps", c.id.c_str(), c.setup.rate,
                              static_cast<long long>(c.times.size()), c.times.size() == 1 ? "" : "s",
                              static_cast<long long>(c.skipped));
    if (c.unanswered > 0) line += Format(", %lld without a response", static_cast<long long>(c.unanswered));
    // The limits take in every bin centre; Shares itself leaves out those outside the models'
    // range.
    const auto all = Shares(c.setup, c.psds, 0.0, INFINITY);
    if (!all) return line + "; nothing to hold against the noise models\n";
    std::string above = Format("; pct_above_nhnm %.2f (", all->aboveNhnm);
    std::string below = Format("; pct_below_nlnm %.2f (", all->belowNlnm);
    bool first = true;
    for (int decade = -2; decade < 5; ++decade) {
        const double lo = std::pow(10.0, decade);
        // Each decade's percentages are of that decade's own values, so they do not add up to the
        // overall figure. Decades without values are left out of the line.
        const auto band = Shares(c.setup, c.psds, lo, std::pow(10.0, decade + 1));
        if (!band) continue;
        const std::string name = Format("%s%g-%g s ", first ? "" : ", ", lo, lo * 10.0);
        above += name + Format("%.2f", band->aboveNhnm);
        below += name + Format("%.2f", band->belowNlnm);
        first = false;
    }
    return line + above + ")" + below + ")\n";
}

}  // namespace noise
