/*
 * Reads a SAC file as a header and samples, lets both be changed, and writes them back. In memory
 * the words are in host order; swapped remembers the file's order, so that Write restores it.
 * Samples come from data when it is filled and otherwise straight from the file, and Samples is
 * the one way to either. Write puts out the header as it stands with Size() samples, so after data
 * changes UpdateFromSamples or UpdateFromStats must run first to make NPTS, the extremes and E
 * agree with them.
 */
#include "sources/SacTrace.h"
#include "base/Undefined.h"

#include "base/Component.h"
#include "base/ByteOrder.h"
#include "base/Handles.h"
#include "base/mystd.h"
#include "sources/SacCodec.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

// Without samples, the open file is kept and data stays empty, so Samples reads from disk on
// demand.
std::optional<SacTrace> SacTrace::Read(const std::string& path, std::string& why, bool samples) {
    auto f = std::make_shared<FileHandle>();
    if (!f->Open(path.c_str(), O_RDONLY)) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    SacTrace t;
    t.path = path;
    t.mode = f->OpenedMode();
    unsigned char raw[sac::kHeaderBytes];
    if (f->ReadAt(raw, sizeof raw, 0) != static_cast<long long>(sizeof raw)) {
        why = "shorter than a SAC header";
        return std::nullopt;
    }
    std::memcpy(&t.head, raw, sizeof raw);
    // The byte order and the checks of every SAC reader; a trace to be processed also has
    // header version 6 and exactly the samples NPTS says.
    const sac::Order order = sac::OrderOf(t.head);
    t.swapped = order == sac::Order::Swapped;
    // The words are turned before NVHDR, NPTS or the other checks look at them; read in the wrong
    // order they would be meaningless.
    if (t.swapped) sac::SwapWords(t.head);
    if (order == sac::Order::Unknown || t.head.i[sac::NVHDR] != 6) {
        why = "not a SAC file of header version 6";
        return std::nullopt;
    }
    const std::int32_t npts = t.head.i[sac::NPTS];
    if (const std::string problem = sac::HeaderProblem(t.head, f->OpenedSize()); !problem.empty()) {
        why = "its header is unusable (" + problem + ")";
        return std::nullopt;
    }
    // HeaderProblem skips DELTA when NPTS is 0, so this test is what refuses an empty trace
    // without a usable interval.
    if (!(std::isfinite(t.head.f[sac::DELTA]) && t.head.f[sac::DELTA] > 0)) {
        why = "its header states no samples or no interval";
        return std::nullopt;
    }
    // Stricter than HeaderProblem, which lets a file be longer than its samples: with NPTS 100
    // only 1032 bytes will do.
    const std::int64_t expected = static_cast<std::int64_t>(sac::kHeaderBytes) + 4 * static_cast<std::int64_t>(npts);
    if (f->OpenedSize() != expected) {
        why = Format("its size %lld is not 632 + 4 x NPTS (%d)", static_cast<long long>(f->OpenedSize()), npts);
        return std::nullopt;
    }
    t.npts_ = static_cast<std::size_t>(npts);
    t.source_ = path;
    t.file_ = std::move(f);
    if (samples && !t.Load(why)) return std::nullopt;
    return t;
}

bool SacTrace::Load(std::string& why) {
    if (!data.empty() || npts_ == 0) return true;
    // Read into a separate vector, because Samples goes to the file only while data is empty. A
    // failed read also leaves data empty, as it was.
    std::vector<float> read(npts_);
    if (!Samples(0, read)) {
        why = "its samples can not be read (the file changed while it was read)";
        return false;
    }
    data = std::move(read);
    return true;
}

std::size_t SacTrace::Size() const { return data.empty() ? npts_ : data.size(); }

// Returns host order either way: data was filled through this method and is already turned, so
// only the branch that reads the file swaps. A range past the end is refused whole, not shortened.
bool SacTrace::Samples(std::size_t first, std::span<float> out) const {
    if (first + out.size() > Size()) return false;
    if (!data.empty()) {
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(first), out.size(), out.begin());
        return true;
    }
    if (out.empty()) return true;
    if (file_ == nullptr) {
        if (source_.empty()) return false;
        auto f = std::make_shared<FileHandle>();
        // A file opened again must still have the length its header promised, or the offsets below
        // could point at other content.
        const auto size = static_cast<std::int64_t>(sac::kHeaderBytes + 4 * npts_);
        if (!f->Open(source_.c_str(), O_RDONLY) || f->OpenedSize() != size) return false;  // changed meanwhile
        file_ = std::move(f);
    }
    const std::size_t bytes = 4 * out.size();
    const auto at = static_cast<std::int64_t>(sac::kHeaderBytes + 4 * first);
    if (file_->ReadAt(out.data(), bytes, at) != static_cast<long long>(bytes)) return false;
    if (swapped) byteorder::SwapWords(reinterpret_cast<unsigned char*>(out.data()), out.size(), 4);
    return true;
}

bool SacTrace::Write(const std::string& to, std::string& why) const {
    PendingFile f(to);
    if (!f.Ok() || !f.SetMode(mode) || !sac::WriteHeader(f, head, swapped)) {
        why = Format("can not be written (%s)", std::strerror(errno));
        return false;
    }
    // Block by block through one small buffer, swapped there when the file wants it.
    std::vector<float> block(std::min(Size(), kSampleBlock));
    // The last block may be short: 10 samples through a buffer of 4 go out as 4, 4 and 2. An empty
    // trace has an empty buffer and never enters the loop.
    for (std::size_t first = 0; first < Size(); first += block.size()) {
        const std::span<float> b(block.data(), std::min(block.size(), Size() - first));
        if (!Samples(first, b)) {
            why = "can not be written: the samples of " + path + " can not be read";
            return false;
        }
        if (!sac::WriteSamples(f, first, b, swapped)) {
            why = Format("can not be written (%s)", std::strerror(errno));
            return false;
        }
    }
    // A target that already holds these bytes is left as it is.
    if (!f.MatchesTarget() && !f.Commit()) {
        why = Format("can not be written (%s)", std::strerror(errno));
        return false;
    }
    return true;
}

CUserTime SacTrace::Reference() const {
    CUserTime t;
    const std::int32_t* i = head.i;
    // The header holds no month, so the day of the year is passed as a day of January: 60 in a
    // leap year stands for February 29.
    t.SetTime(i[sac::NZYEAR], 1, i[sac::NZJDAY], i[sac::NZHOUR], i[sac::NZMIN], i[sac::NZSEC], i[sac::NZMSEC]);
    return t;
}

// An undefined B counts as no offset; added as a number, the undefined mark would shift the start.
CUserTime SacTrace::Begin() const {
    const float b = head.f[sac::B];
    return b == sac::kUndef ? Reference() : Reference() + static_cast<double>(b);
}

std::string SacTrace::Text(sac::TextField f) const { return sac::TextOf(head, f); }

void SacTrace::SetText(sac::TextField f, const std::string& text) { sac::SetTextOf(head, f, text); }

char SacTrace::Component() const { return component::OfTrace(Text(sac::KCMPNM), path); }

// Counts only what data holds. A trace read without its samples needs Load first, or its NPTS
// becomes 0.
void SacTrace::UpdateFromSamples() {
    if (data.empty()) {
        UpdateFromStats(0, 0.0F, 0.0F, 0.0);
        return;
    }
    // Summed in double, since a float total stops registering small samples once it grows large.
    double sum = 0;
    float lo = data[0], hi = data[0];
    for (const float v : data) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
    }
    UpdateFromStats(data.size(), lo, hi, sum);
}

// Takes figures gathered elsewhere, so the samples need not be in memory. With no samples, the
// extremes, mean and E keep their old values.
void SacTrace::UpdateFromStats(std::size_t npts, float lo, float hi, double sum) {
    head.i[sac::NPTS] = static_cast<std::int32_t>(npts);
    npts_ = npts;
    if (npts == 0) return;
    head.f[sac::DEPMIN] = lo;
    head.f[sac::DEPMAX] = hi;
    head.f[sac::DEPMEN] = static_cast<float>(sum / static_cast<double>(npts));
    const float b = head.f[sac::B] == sac::kUndef ? 0.0F : head.f[sac::B];
    // The last sample lies npts - 1 intervals after the first: 100 samples at 0.01 s from B = 0
    // end at 0.99, not 1.00.
    head.f[sac::E] = static_cast<float>(b + Delta() * static_cast<double>(npts - 1));
}
