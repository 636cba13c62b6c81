// Writers of SAC and PASSCAL SEG-Y files and text files.
#include "tools/common/SampleFiles.h"

#include "base/Paths.h"

#include "base/ByteOrder.h"
#include "sources/Sac.h"
#include "sources/Segy.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace samplefiles {

namespace {

// Replaces whatever the file held; binary mode keeps the bytes free of newline translation.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

SacHeader MakeSacHeader(const SacSpec& s) {
    SacHeader h = SacFreshHeader();
    h.f[sac::DELTA] = s.delta;
    h.f[sac::B] = s.b;
    // E is the time of the last sample, so it counts intervals and not samples: 101 samples at
    // 0.01 s from b = 0 give E = 1.0. With no samples E equals B, and the test keeps size() - 1
    // from wrapping round.
    h.f[sac::E] = s.b + s.delta * static_cast<float>(s.samples.empty() ? 0 : s.samples.size() - 1);
    h.i[sac::NZYEAR] = s.year;
    h.i[sac::NZJDAY] = s.jday;
    h.i[sac::NZHOUR] = s.hour;
    h.i[sac::NZMIN] = s.minute;
    h.i[sac::NZSEC] = s.second;
    h.i[sac::NZMSEC] = s.msec;
    // An override of 0 counts too; only a negative value means the real count. E still follows the
    // samples, so the header can be made to disagree with its data.
    h.i[sac::NPTS] = s.nptsOverride >= 0 ? s.nptsOverride : static_cast<std::int32_t>(s.samples.size());
    h.i[sac::IFTYPE] = s.iftype;
    CSac::SetHeadChars(h.k + sac::KSTNM.offset, s.kstnm.c_str(), 8);
    CSac::SetHeadChars(h.k + sac::KCMPNM.offset, s.kcmpnm.c_str(), 8);
    CSac::SetHeadChars(h.k + sac::KNETWK.offset, s.knetwk.c_str(), 8);
    return h;
}

void WriteSac(const std::string& path, const SacSpec& s) { WriteSac(path, s, MakeSacHeader(s)); }

void WriteSac(const std::string& path, const SacSpec& s, const SacHeader& h) {
    std::vector<unsigned char> bytes(sizeof h + 4 * s.samples.size());
    std::memcpy(bytes.data(), &h, sizeof h);
    std::memcpy(bytes.data() + sizeof h, s.samples.data(), 4 * s.samples.size());
    // Equal flags mean the order asked for is not the host's: a little-endian host swaps for
    // bigEndian true, a big-endian one for false. Only the 110 numeric header words (70 floats, 40
    // integers) are reversed; the text fields after them are bytes and must stay as they are.
    if (s.bigEndian == byteorder::kHostIsLittle) {
        byteorder::SwapWords(bytes.data(), 110, 4);
        byteorder::SwapWords(bytes.data() + sizeof h, s.samples.size(), 4);
    }
    WriteBytes(path, bytes);
}

void WriteSegy(const std::string& path, const SegySpec& s) {
    const std::size_t width = s.dataForm == 1 ? 4 : 2;
    // The buffer starts as zeros, so each header field not put below reads as 0.
    std::vector<unsigned char> b(240 + width * s.samples.size(), 0);
    auto put16 = [&](std::size_t off, int v) {
        byteorder::Store<std::int16_t>(b.data() + off, static_cast<std::int16_t>(v));
    };
    auto put32 = [&](std::size_t off, std::int32_t v) { byteorder::Store<std::int32_t>(b.data() + off, v); };
    put16(28, s.traceId);
    const auto n = static_cast<std::int32_t>(s.samples.size());
    // The 16-bit count stops at 32767 and the 32-bit one at 228 carries the real number: 40000
    // samples give 32767 here and 40000 there.
    put16(114, s.sampleLengthOverride >= 0 ? s.sampleLengthOverride : (n >= 32767 ? 32767 : n));
    put16(116, s.rateInSampRate ? 1 : s.deltaUs);
    put16(120, s.gain);
    put16(156, s.year);
    put16(158, s.day);
    put16(160, s.hour);
    put16(162, s.minute);
    put16(164, s.second);
    put32(200, s.deltaUs);
    put16(204, s.dataForm);
    put16(206, s.msec);
    byteorder::Store<float>(b.data() + 220, s.scale);
    put16(224, s.inst);
    put32(228, s.numSampsOverride >= 0 ? s.numSampsOverride : n);
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        if (width == 4) {
            put32(240 + 4 * i, s.samples[i]);
        } else {
            // The cast in put16 does not clamp, so 16-bit samples must lie within -32768 to 32767.
            put16(240 + 2 * i, s.samples[i]);
        }
    }
    if (s.bigEndian == byteorder::kHostIsLittle) {
        // The same groups the reader reverses, then every sample.
        for (const segy::SwapGroup& g : segy::kSwapGroups)
            byteorder::SwapWords(b.data() + g.start, static_cast<std::size_t>(g.count),
                                 static_cast<std::size_t>(g.width));
        byteorder::SwapWords(b.data() + 240, s.samples.size(), width);
    }
    WriteBytes(path, b);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The leading :: picks the global function; without it this one would call itself without end.
void MakeDirs(const std::string& path) { ::MakeDirs(path); }

std::vector<float> Signal(std::size_t n, double delta, double startSec, double onsetSec, unsigned seed) {
    std::vector<float> v(n);
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same noise on each run.
    unsigned x = seed * 2654435761U + 12345U;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525U + 1013904223U;
        // The top 24 bits become a fraction from 0 up to but not including 1, then noise from -10
        // up to 10; x >> 8 of 8388608 gives 0.
        const double noise = (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 20.0;
        const double t = startSec + static_cast<double>(i) * delta - onsetSec;
        double wave = 0.0;
        // The sine is 0 at the onset, so the wave joins the noise without a step, then decays by a
        // factor e every 30 s.
        if (t >= 0) wave = 2000.0 * std::exp(-t / 30.0) * std::sin(2.0 * M_PI * 1.2 * t);
        v[i] = static_cast<float>(std::round(noise + wave));
    }
    return v;
}

}  // namespace samplefiles
