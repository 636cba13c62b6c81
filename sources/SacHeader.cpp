// The SAC header: its undefined image, a fresh trace's words, the interval as written, the
// byte-order test and the checks every reader makes.
#include "sources/SacHeader.h"
#include "base/Undefined.h"

#include "base/ByteOrder.h"
#include "base/mystd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool Between(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Blanks go in first because "-12345" is shorter than a field: each text then reads as the mark
// followed by padding.
SacHeader MakeNull() {
    SacHeader h{};
    for (float& f : h.f)
        f = sac::kUndef;
    for (std::int32_t& i : h.i)
        i = sac::kUndefInt;
    std::memset(h.k, ' ', sizeof h.k);
    // KSTNM, KEVNM and the 21 fields of 8 all start with "-12345".
    std::memcpy(h.k, kUndefinedText.data(), kUndefinedText.size());
    std::memcpy(h.k + 8, kUndefinedText.data(), kUndefinedText.size());
    for (std::size_t off = 24; off < sizeof h.k; off += 8)
        std::memcpy(h.k + off, kUndefinedText.data(), kUndefinedText.size());
    return h;
}

}  // namespace

const SacHeader sac_null = MakeNull();

// A plain cast would keep the float's error, about 2.2e-10 s for 0.01, which grows to nearly 2 ms
// after the 8,640,000 samples of a day at 100 Hz.
double WideDelta(float delta) {
    char buf[64];
    // One byte is held back because to_chars writes no terminating NUL and strtod needs one.
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, delta);
    if (r.ec != std::errc()) return static_cast<double>(delta);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

// DELTA and the reference time stay undefined. HeaderProblem passes that while NPTS is 0, so both
// must be set before samples are counted in.
SacHeader SacFreshHeader() {
    SacHeader h = sac_null;
    h.i[sac::NPTS] = 0;
    h.i[sac::NVHDR] = 6;
    h.i[sac::NORID] = 0;
    h.i[sac::NEVID] = 0;
    h.i[sac::IFTYPE] = 1;
    h.i[sac::IZTYPE] = 9;
    h.i[sac::LEVEN] = 1;
    h.i[sac::LPSPOL] = 0;
    h.i[sac::LCALDA] = 0;
    h.i[sac::LUNUSED] = 0;
    h.f[sac::B] = 0.0F;
    h.f[sac::E] = 0.0F;
    return h;
}

// The two ranges can not overlap: an IFTYPE of 1 in the other order reads as 16777216, outside 1
// to 5, and swaps back to 1.
sac::Order sac::OrderOf(const SacHeader& raw) {
    const std::int32_t t = raw.i[sac::IFTYPE];
    if (Between(t, 1, 5)) return Order::Host;
    const auto r = static_cast<std::int32_t>(byteorder::Swap32(static_cast<std::uint32_t>(t)));
    return Between(r, 1, 5) ? Order::Swapped : Order::Unknown;
}

void sac::SwapWords(SacHeader& h) {
    // The 70 floats and 40 integers are 110 consecutive 4-byte words; the texts stay.
    byteorder::SwapWords(reinterpret_cast<unsigned char*>(&h), 110, 4);
}

// Expects host order, so SwapWords comes first where OrderOf says Swapped. Spare bytes at the end
// are accepted: a file of 1032 bytes holds 100 samples, so NPTS 99 passes and 101 does not.
std::string sac::HeaderProblem(const SacHeader& h, std::int64_t fileSize) {
    const std::int32_t npts = h.i[sac::NPTS];
    if (npts < 0) return Format("NPTS %d is negative", npts);
    const std::int64_t holds = (fileSize - static_cast<std::int64_t>(sac::kHeaderBytes)) / 4;
    if (npts > holds) return Format("NPTS %d but the file holds %lld samples", npts, static_cast<long long>(holds));
    if (!std::isfinite(h.f[sac::B]) || !std::isfinite(h.f[sac::E])) return "B or E is not a number";
    // A header without samples needs no interval or reference time, so these words are checked
    // only when there is something to place in time.
    if (npts > 0) {
        const float d = h.f[sac::DELTA];
        if (!std::isfinite(d) || d <= 0.0F)
            return Format("DELTA %g is not a positive interval", static_cast<double>(d));
        if (!Between(h.i[sac::NZJDAY], 1, 366) || !Between(h.i[sac::NZHOUR], 0, 23) ||
            !Between(h.i[sac::NZMIN], 0, 59) || !Between(h.i[sac::NZSEC], 0, 60) ||
            !Between(h.i[sac::NZMSEC], 0, 999) || !Between(h.i[sac::NZYEAR], 0, 9999))
            return "the reference time words are out of range";
        if (std::fabs(h.f[sac::B]) > 1e9F || std::fabs(h.f[sac::E]) > 1e9F) return "B or E is out of range";
    }
    return {};
}

// Only the end is trimmed, so leading blanks stay. A blank field and an undefined one both come
// back empty.
std::string sac::TextOf(const SacHeader& h, TextField f) {
    std::string s(h.k + f.offset, f.width);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s == kUndefinedText ? std::string() : s;
}

// The word gets no terminating NUL: "ANMO" in 8 bytes is followed by four blanks, and a text of
// full width fills the word.
void sac::WriteTextWord(char* word, std::size_t width, std::string_view text) {
    // A text word is one line of printable characters.
    const std::string t = text.empty() ? std::string(kUndefinedText) : Blanked(text.substr(0, width));
    std::memset(word, ' ', width);
    std::memcpy(word, t.data(), std::min(t.size(), width));
}

void sac::SetTextOf(SacHeader& h, TextField f, std::string_view text) { WriteTextWord(h.k + f.offset, f.width, text); }

std::string sac::RawText(const SacHeader& h, TextField f) { return std::string(h.k + f.offset, f.width); }

// Any text in KUSER1 counts, even another program's that HistoryOf declines to read as steps.
bool sac::CarriesHistory(const SacHeader& h) {
    const std::int32_t idep = h.i[IDEP];
    return !TextOf(h, KUSER1).empty() || idep == IDISP || idep == IVEL || idep == IACC ||
           TextOf(h, KUSER0) == "rotated";
}
