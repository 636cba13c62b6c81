// Plain mini-SEED 2 record headers, read from the bytes.
#include "sources/MSeedHeader.h"

#include "base/ByteOrder.h"

#include <libmseed.h>

#include <cctype>
#include <cstring>

namespace {

// The range also tells the byte orders apart: 2010 is 0x07DA, which reads as 55815 with its bytes
// swapped.
bool ValidYearDay(int year, int day) { return year >= 1900 && year <= 2100 && day >= 1 && day <= 366; }

// A code field: letters and digits, then only spaces; copied without the spaces.
bool Code(const unsigned char* field, int width, char* out) {
    // `out` needs width + 1 bytes. A field of spaces gives an empty code, while "AB C" fails
    // because a letter follows a space.
    int n = 0;
    bool ended = false;
    for (int i = 0; i < width; ++i) {
        const unsigned char c = field[i];
        if (c == ' ') {
            ended = true;
        } else if (!ended && std::isalnum(c) != 0) {
            out[n++] = static_cast<char>(c);
        } else {
            return false;
        }
    }
    out[n] = '\0';
    return true;
}

}  // namespace

// After false, `h` may be partly filled, since the codes are copied before the blockettes are
// checked.
bool ReadQuickHeader(const char* bytes, std::int64_t room, QuickHeader& h) {
    using byteorder::LoadI16;
    using byteorder::LoadI32;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    // The fixed words read below end before byte 48, so this one test covers them; blockettes get
    // their own bounds check.
    if (room < 64) return false;
    // Sequence number, data quality indicator and the reserved byte.
    for (int i = 0; i < 6; ++i)
        if (std::isdigit(p[i]) == 0 && p[i] != ' ' && p[i] != '\0') return false;
    // strchr also finds the terminating null of "DRQM", so a zero byte needs its own test.
    if (std::strchr("DRQM", p[6]) == nullptr || p[6] == '\0' || (p[7] != ' ' && p[7] != '\0')) return false;
    // The header's byte order: the one in which the start's year and day make sense.
    bool swapped = false;
    int year = static_cast<std::uint16_t>(LoadI16(p + 20, false));
    int day = static_cast<std::uint16_t>(LoadI16(p + 22, false));
    if (!ValidYearDay(year, day)) {
        swapped = true;
        year = static_cast<std::uint16_t>(LoadI16(p + 20, true));
        day = static_cast<std::uint16_t>(LoadI16(p + 22, true));
        if (!ValidYearDay(year, day)) return false;
    }
    const int hour = p[24], minute = p[25], second = p[26];
    const int fract = static_cast<std::uint16_t>(LoadI16(p + 28, swapped));
    // Second 60 admits a leap second; `fract` counts 0.0001 s, hence 9999 at most.
    if (hour > 23 || minute > 59 || second > 60 || fract > 9999) return false;
    const int samples = static_cast<std::uint16_t>(LoadI16(p + 30, swapped));
    const int blockettes = p[39];
    const std::int32_t correction = LoadI32(p + 40, swapped);
    const int firstBlockette = static_cast<std::uint16_t>(LoadI16(p + 46, swapped));
    if (samples == 0 || blockettes == 0) return false;
    if (!Code(p + 8, 5, h.station) || !Code(p + 13, 2, h.location) || !Code(p + 15, 3, h.channel) ||
        !Code(p + 18, 2, h.network))
        return false;

    // The blockettes: 1000 gives the length and encoding, 1001 the microseconds, 100 the rate.
    int reclen = 0;
    int encoding = -1;
    int micros = 0;
    bool actualRate = false;
    float rate = 0.0F;
    for (int at = firstBlockette, k = 0; k < blockettes; ++k) {
        // Eight bytes cover the furthest read of a blockette here, the float at at + 4.
        if (at < 48 || at + 8 > room) return false;
        const int type = static_cast<std::uint16_t>(LoadI16(p + at, swapped));
        const int next = static_cast<std::uint16_t>(LoadI16(p + at + 2, swapped));
        if (type == 1000) {
            encoding = p[at + 4];
            const int exponent = p[at + 6];
            // The length is a power of two from 128 to 1048576 bytes; exponent 12 gives 4096.
            if (exponent < 7 || exponent > 20) return false;
            reclen = 1 << exponent;
        } else if (type == 1001) {
            // The byte is signed: 0xFF is -1 and moves the start back by a microsecond.
            micros = static_cast<std::int8_t>(p[at + 5]);
        } else if (type == 100) {
            actualRate = true;
            rate = byteorder::LoadF32(p + at + 4, swapped);
        }
        // The last blockette's `next` is not followed, so it may be 0.
        if (k + 1 == blockettes) break;
        // Offsets must rise, so a chain that points back at itself ends here.
        if (next <= at) return false;
        at = next;
    }
    // `reclen` is still 0 when the chain held no blockette 1000.
    if (reclen == 0 || reclen > room || firstBlockette + 8 > reclen) return false;
    switch (encoding) {
        case 1:
        case 3:
        case 4:
        case 5:
        case 10:
        case 11:
            break;
        default:
            return false;
    }
    BTime time{};
    time.year = static_cast<std::uint16_t>(year);
    time.day = static_cast<std::uint16_t>(day);
    time.hour = static_cast<std::uint8_t>(hour);
    time.min = static_cast<std::uint8_t>(minute);
    time.sec = static_cast<std::uint8_t>(second);
    time.fract = static_cast<std::uint16_t>(fract);
    // Sums microseconds: `fract` 1234 with `micros` -7 puts the start 123393 past the whole
    // second. The correction below is widened to 64 bits before the multiplication, which could
    // overflow 32.
    h.start = ms_btime2hptime(&time) + micros;
    // A correction the activity flags do not call applied is added, in 0.0001 s.
    if (correction != 0 && (p[36] & 0x02) == 0) h.start += static_cast<std::int64_t>(correction) * 100;
    h.reclen = reclen;
    h.count = samples;
    // A blockette 100 rate wins over the header's factor and multiplier. Those two stay signed
    // because a negative value divides: factor -10 with multiplier 1 is 0.1 samples per second.
    h.rate =
        actualRate ? static_cast<double>(rate) : ms_nomsamprate(LoadI16(p + 32, swapped), LoadI16(p + 34, swapped));
    h.encoding = encoding;
    return true;
}
