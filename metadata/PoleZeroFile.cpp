#include "metadata/PoleZeroFile.h"
#include "base/Undefined.h"

#include "base/mystd.h"
#include "base/IsoTime.h"
#include "metadata/Response.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace metadata {

namespace {

// The last field has four digits, in units of 0.1 ms, so 123 ms is written as 1230. A missing time
// becomes a far past or far future date, depending on which end of the epoch it stands for.
std::string SeedTime(const std::optional<CUserTime>& t, bool end) {
    if (!t) return end ? "2599.365.23.59.59.9999" : "1900.001.00.00.00.0000";
    int ms = 0;
    const CUserTime w = t->WholeSecond(ms);
    return Format("%04d.%03d.%02d.%02d.%02d.%04d", w.tmCal.tm_year, w.tmCal.tm_yday, w.tmCal.tm_hour, w.tmCal.tm_min,
                  w.tmCal.tm_sec, ms * 10);
}

// Written with ten digits after the point, as the file writes it, and read again: still a
// finite number (the largest doubles round up beyond the range).
bool ReadsBack(double v) {
    if (!std::isfinite(v)) return false;
    return std::isfinite(std::strtod(Format("%+.10e", v).c_str(), nullptr));
}

}  // namespace

std::optional<PoleZeros> PoleZerosOf(const Response& r, std::string& why) {
    PoleZeros out;
    bool analog = false;
    // What the file holds must read back as the numbers it was made from, each a finite
    // number (and A0, the sensitivity and the constant also not 0): the stage that takes one
    // beyond is named. The constant is followed as the product of A0 and the gains so far.
    auto complexReadsBack = [](Complex c) { return ReadsBack(c.real()) && ReadsBack(c.imag()); };
    auto beyond = [&](int stage, const char* what) {
        why = Format("stage %d makes its %s a number a pole-zero file can not hold", stage, what);
        return std::nullopt;
    };
    auto nonZeroReadsBack = [](double v) { return v != 0.0 && ReadsBack(v); };
    std::optional<double> gains;
    double constant = 1.0;
    for (const Stage& s : r.stages) {
        if (!CheckStage(s, why)) return std::nullopt;
        if (s.gain) {
            gains = gains.value_or(1.0) * *s.gain;
            constant *= *s.gain;
            if (!nonZeroReadsBack(*gains)) return beyond(s.number, "sensitivity");
            if (!nonZeroReadsBack(constant)) return beyond(s.number, "CONSTANT");
        }
        if (s.kind != Stage::Kind::PolesZeros || s.pz.type == PolesZeros::Type::DigitalZ) continue;
        if (!analog) out.inputUnits = s.inputUnits;
        analog = true;
        double a0 = s.pz.normalizationFactor;
        if (s.pz.type == PolesZeros::Type::LaplaceHertz) {
            // s = if with roots in Hz, as s' = 2πif with roots 2π times as large:
            // ∏(s − z)/∏(s − p) = (2π)^(np − nz) ∏(s' − z')/∏(s' − p').
            constexpr double k2Pi = 2.0 * std::numbers::pi;
            a0 *= std::pow(k2Pi, static_cast<double>(s.pz.poles.size()) - static_cast<double>(s.pz.zeros.size()));
            for (const Complex& z : s.pz.zeros)
                out.zeros.push_back(z * k2Pi);
            for (const Complex& p : s.pz.poles)
                out.poles.push_back(p * k2Pi);
        } else {
            out.zeros.insert(out.zeros.end(), s.pz.zeros.begin(), s.pz.zeros.end());
            out.poles.insert(out.poles.end(), s.pz.poles.begin(), s.pz.poles.end());
        }
        out.a0 *= a0;
        constant *= a0;
        if (!nonZeroReadsBack(out.a0)) return beyond(s.number, "A0");
        if (!nonZeroReadsBack(constant)) return beyond(s.number, "CONSTANT");
        if (!std::all_of(out.zeros.begin(), out.zeros.end(), complexReadsBack) ||
            !std::all_of(out.poles.begin(), out.poles.end(), complexReadsBack))
            return beyond(s.number, "zeros or poles");
    }
    if (!analog) {
        why = "its response has no analog pole-zero stage";
        return std::nullopt;
    }
    const int d = GroundMotionDerivatives(out.inputUnits);
    if (d < 0) {
        why = "its input unit \"" + out.inputUnits + "\" is not M, M/S or M/S**2";
        return std::nullopt;
    }
    out.zeros.insert(out.zeros.end(), static_cast<std::size_t>(d), Complex(0.0, 0.0));
    if (gains) {
        out.sensitivity = *gains;
    } else if (r.sensitivity) {
        out.sensitivity = r.sensitivity->value;
    } else {
        why = "its response states no gain";
        return std::nullopt;
    }
    if (out.sensitivity == 0.0 || out.a0 == 0.0) {
        why = "its gain is zero";
        return std::nullopt;
    }
    out.constant = out.a0 * out.sensitivity;
    if (!nonZeroReadsBack(out.constant)) {
        // Only a stated sensitivity can take it there: the stages' own product was followed.
        why = Format("its InstrumentSensitivity (%g) times its A0 (%g) is not a number a pole-zero file can hold",
                     out.sensitivity, out.a0);
        return std::nullopt;
    }
    return out;
}

// An empty location leaves two underscores side by side, as in "BHZ__1900.001", so the number of
// fields stays the same.
std::string PoleZeroFileName(const std::string& net, const std::string& sta, const Channel& ch) {
    return "SAC_PZs_" + net + "_" + sta + "_" + ch.code + "_" + ch.location + "_" + SeedTime(ch.start, false) + "_" +
           SeedTime(ch.end, true);
}

std::string PoleZeroFileText(const std::string& net, const std::string& sta, const Channel& ch, const PoleZeros& pz) {
    auto opt = [](const std::optional<double>& v) { return v ? Format("%g", *v) : std::string(kUndefinedText); };
    std::string t = "* **********************************\n";
    t += Format("* NETWORK   (KNETWK): %s\n", net.c_str());
    t += Format("* STATION    (KSTNM): %s\n", sta.c_str());
    t += Format("* LOCATION   (KHOLE): %s\n", ch.location.empty() ? "" : ch.location.c_str());
    t += Format("* CHANNEL   (KCMPNM): %s\n", ch.code.c_str());
    t += Format("* START             : %s\n", ch.start ? FormatIsoTime(*ch.start).c_str() : "");
    t += Format("* END               : %s\n", ch.end ? FormatIsoTime(*ch.end).c_str() : "");
    // Comments are one line each: control characters of the document's texts become blanks.
    const std::string sensor = Blanked(ch.sensor);
    t += Format("* DESCRIPTION       : %s\n", sensor.c_str());
    t += Format("* LATITUDE          : %.6f\n", ch.latitude);
    t += Format("* LONGITUDE         : %.6f\n", ch.longitude);
    t += Format("* ELEVATION         : %.1f\n", ch.elevation);
    t += Format("* DEPTH             : %.1f\n", ch.depth);
    t += Format("* DIP               : %s\n",
                ch.dip ? Format("%g", CmpIncFromDip(*ch.dip)).c_str() : std::string(kUndefinedText).c_str());
    t += Format("* AZIMUTH           : %s\n", opt(ch.azimuth).c_str());
    t += Format("* SAMPLE RATE       : %s\n", opt(ch.sampleRate).c_str());
    t += "* INPUT UNIT        : M\n";
    t += "* OUTPUT UNIT       : COUNTS\n";
    t += Format("* INSTTYPE          : %s\n", sensor.c_str());
    const std::string units = Blanked(pz.inputUnits);
    t += Format("* INSTGAIN          : %.6e (%s)\n", pz.sensitivity, units.c_str());
    t += Format("* SENSITIVITY       : %.6e (%s)\n", pz.sensitivity, units.c_str());
    t += Format("* A0                : %.6e\n", pz.a0);
    t += "* **********************************\n";
    // Ten digits after the point: the file's response stays within 1e-9 of the stages'.
    t += Format("ZEROS\t%zu\n", pz.zeros.size());
    for (const Complex& z : pz.zeros)
        t += Format("\t%+.10e\t%+.10e\n", z.real(), z.imag());
    t += Format("POLES\t%zu\n", pz.poles.size());
    for (const Complex& p : pz.poles)
        t += Format("\t%+.10e\t%+.10e\n", p.real(), p.imag());
    t += Format("CONSTANT\t%+.10e\n", pz.constant);
    return t;
}

}  // namespace metadata
