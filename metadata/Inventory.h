// The station metadata of an FDSN StationXML document (1.0, 1.1, 1.2): networks, stations
// and channel epochs with their responses, as plain values.
#pragma once

#include "base/UserTime.h"
#include "metadata/Xml.h"

#include <complex>
#include <optional>
#include <string>
#include <vector>

namespace metadata {

using Complex = std::complex<double>;

// A pole-zero stage. LaplaceRadians: s = 2πif; LaplaceHertz: s = if, zeros and poles in Hz;
// DigitalZ: z = exp(2πif/fs) at the stage's input rate.
struct PolesZeros {
    enum class Type { LaplaceRadians, LaplaceHertz, DigitalZ };
    Type type = Type::LaplaceRadians;
    double normalizationFactor = 1.0;  // A0
    double normalizationFrequency = 0.0;
    std::vector<Complex> zeros;
    std::vector<Complex> poles;
};

// A Coefficients or FIR stage as Σ b_k z^-k / Σ a_k z^-k (an FIR's taps are written out whole,
// its symmetry expanded). Analog coefficient stages are polynomials in s.
struct Coefficients {
    enum class Type { AnalogRadians, AnalogHertz, Digital };
    Type type = Type::Digital;
    std::vector<double> numerator;
    std::vector<double> denominator;
};

struct Decimation {
    double inputSampleRate = 0.0;
    int factor = 1;
    int offset = 0;
    double delay = 0.0;
    double correction = 0.0;
};

struct Stage {
    enum class Kind { GainOnly, PolesZeros, Coefficients, Unsupported };
    int number = 0;
    Kind kind = Kind::GainOnly;
    std::string what;  // the element the stage was given as ("FIR", "ResponseList", ...)
    std::string inputUnits;
    std::string outputUnits;
    PolesZeros pz;
    Coefficients cf;
    std::optional<Decimation> decimation;
    std::optional<double> gain;  // StageGain
    double gainFrequency = 0.0;
};

struct Sensitivity {
    double value = 0.0;
    double frequency = 0.0;
    std::string inputUnits;
    std::string outputUnits;
};

struct Response {
    std::optional<Sensitivity> sensitivity;
    std::vector<Stage> stages;
    // True when a stage could not be read into one of the kinds above.
    bool HasUnsupported() const;
    // The product of the stage gains (empty when no stage states one).
    std::optional<double> StageGainProduct() const;
};

struct Channel {
    std::string code;
    std::string location;
    std::optional<CUserTime> start;  // empty: from the beginning
    std::optional<CUserTime> end;    // empty: open
    double latitude = 0.0;
    double longitude = 0.0;
    double elevation = 0.0;
    double depth = 0.0;
    std::optional<double> azimuth;  // degrees clockwise from north
    std::optional<double> dip;      // degrees down from the horizontal
    std::optional<double> sampleRate;
    std::string sensor;  // Sensor/Type or Description
    Response response;
    // True when the epoch holds the time.
    bool Covers(const CUserTime& t) const;
};

struct Station {
    std::string code;
    std::optional<CUserTime> start;
    std::optional<CUserTime> end;
    double latitude = 0.0;
    double longitude = 0.0;
    double elevation = 0.0;
    std::string site;
    std::vector<Channel> channels;
    bool Covers(const CUserTime& t) const;
};

struct Network {
    std::string code;
    std::string description;
    std::vector<Station> stations;
};

struct Inventory {
    std::vector<Network> networks;
};

// True when a channel records ground motion: its instrument code (the code's second
// character) is a seismometer's, an accelerometer's, a geophone's or a gravimeter's (H, L, N,
// P, G), or, for a code of another form, its response's input is M, M/S or M/S**2. Pressure,
// infrasound, temperature, wind, mass positions and the like are not.
bool IsSeismic(const Channel& c);

// False with the reason when a stage can not take part in a response: unsupported, a gain or
// normalization factor of 0, a division by 0. (Its numbers are finite: the reader takes no other.)
bool CheckStage(const Stage& s, std::string& why);

// True when the document's root element is an FDSNStationXML.
bool IsStationXml(const std::string& path);

// Reads a StationXML document into `out` (appending). A malformed part (a missing required
// element, an absurd value, a date that does not exist) is named in `messages` and passed
// over with what it holds; the rest is kept. False when nothing of the document can be used.
bool ReadStationXml(const std::string& path, Inventory& out, Messages& messages);

// SEED dip (degrees down from the horizontal) as SAC's CMPINC (degrees from up).
inline double CmpIncFromDip(double dip) { return dip + 90.0; }

}  // namespace metadata
