/*
 * Builds StationXML text by joining strings. StationXmlText collects the network codes, then the
 * stations of each network, and writes the matching channels inside each station, so the list it
 * is given need not be sorted. A channel without a response of its own gets the text of
 * SensorResponse, which computes the normalization factor from its poles. Strings are put in as
 * they stand, so a caller's values must already be fit for XML.
 */
#include "tools/common/StationXmlWriter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

namespace samplefiles {

namespace {

// Twelve significant digits without trailing zeros: 0.5 gives "0.5", not "0.500000".
std::string Num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12g", v);
    return buf;
}

}  // namespace

std::string SensorResponse() {
    using C = std::complex<double>;
    // Angular frequencies in rad/s, as the LAPLACE (RADIANS/SECOND) type below requires: w0 is
    // about 0.05236 and wc about 314.159.
    const double w0 = 2.0 * std::numbers::pi / 120.0, h = 0.707, wc = 2.0 * std::numbers::pi * 50.0;
    // The first two are a conjugate pair, about -0.0370 ± 0.0370i. The square root needs a damping
    // h below 1.
    const C poles[] = {C(-h * w0, w0 * std::sqrt(1 - h * h)), C(-h * w0, -w0 * std::sqrt(1 - h * h)), C(-wc, 0)};
    // A0 so that the pole-zero part is 1 at 1 Hz.
    const C s(0, 2.0 * std::numbers::pi);
    // The numerator s * s stands for the two zeros written below; another zero there needs another
    // factor here. With these poles a0 comes to about 314.22, nearly all of it from the 50 Hz
    // pole.
    C v = s * s;
    for (const C& p : poles)
        v /= (s - p);
    const double a0 = 1.0 / std::abs(v);
    std::string pz;
    // One counter runs through both loops, so the zeros are numbered 0 and 1 and the poles 2 to 4.
    int n = 0;
    for (int z = 0; z < 2; ++z)
        pz += "<Zero number=\"" + std::to_string(n++) + "\"><Real>0</Real><Imaginary>0</Imaginary></Zero>";
    for (const C& p : poles)
        pz += "<Pole number=\"" + std::to_string(n++) + "\"><Real>" + Num(p.real()) + "</Real><Imaginary>" +
              Num(p.imag()) + "</Imaginary></Pole>";
    // The overall sensitivity is the product of the two stage gains, 1500 * 419430 = 629145000.
    // Change one of the three and the others must follow.
    return "<Response>"
           "<InstrumentSensitivity><Value>629145000</Value><Frequency>1</Frequency>"
           "<InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>"
           "</InstrumentSensitivity>"
           "<Stage number=\"1\"><PolesZeros><InputUnits><Name>M/S</Name></InputUnits>"
           "<OutputUnits><Name>V</Name></OutputUnits>"
           "<PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>"
           "<NormalizationFactor>" +
           Num(a0) + "</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>" + pz +
           "</PolesZeros><StageGain><Value>1500</Value><Frequency>1</Frequency></StageGain></Stage>"
           "<Stage number=\"2\"><Coefficients><InputUnits><Name>V</Name></InputUnits>"
           "<OutputUnits><Name>COUNTS</Name></OutputUnits><CfTransferFunctionType>DIGITAL</CfTransferFunctionType>"
           "</Coefficients><Decimation><InputSampleRate>100</InputSampleRate><Factor>1</Factor><Offset>0</Offset>"
           "<Delay>0</Delay><Correction>0</Correction></Decimation>"
           "<StageGain><Value>419430</Value><Frequency>0</Frequency></StageGain></Stage>"
           "</Response>";
}

std::string StationXmlText(const std::vector<XmlChannel>& channels) {
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.1\">\n"
        " <Source>Quarvel</Source>\n <Created>2026-01-01T00:00:00</Created>\n";
    std::vector<std::string> nets;
    // A linear search instead of a set, because a set would sort the codes and lose the order of
    // the input.
    for (const XmlChannel& c : channels)
        if (std::find(nets.begin(), nets.end(), c.net) == nets.end()) nets.push_back(c.net);
    for (const std::string& net : nets) {
        t += " <Network code=\"" + net + "\">\n";
        std::vector<std::string> stas;
        for (const XmlChannel& c : channels)
            if (c.net == net && std::find(stas.begin(), stas.end(), c.sta) == stas.end()) stas.push_back(c.sta);
        for (const std::string& sta : stas) {
            const XmlChannel* first = nullptr;
            // Never null after this loop: sta was taken from a channel of this same network.
            for (const XmlChannel& c : channels)
                if (c.net == net && c.sta == sta && first == nullptr) first = &c;
            // The station's start is that of its first channel in the list, not the earliest:
            // channels from 2005 and then 2000 give 2005.
            t += "  <Station code=\"" + sta + "\" startDate=\"" + first->start + "\">\n   <Latitude>" + first->lat +
                 "</Latitude><Longitude>" + first->lon + "</Longitude><Elevation>" + first->elev +
                 "</Elevation>\n   <Site><Name>" + sta + " site</Name></Site>\n";
            for (const XmlChannel& c : channels) {
                if (c.net != net || c.sta != sta) continue;
                // An open channel gets no endDate attribute at all, rather than an empty one.
                t += "   <Channel code=\"" + c.code + "\" locationCode=\"" + c.loc + "\" startDate=\"" + c.start +
                     "\"" + (c.end.empty() ? "" : " endDate=\"" + c.end + "\"") + ">\n    <Latitude>" + c.lat +
                     "</Latitude><Longitude>" + c.lon + "</Longitude><Elevation>" + c.elev + "</Elevation><Depth>" +
                     c.depth + "</Depth>\n    <Azimuth>" + c.azimuth + "</Azimuth><Dip>" + c.dip +
                     "</Dip><SampleRate>" + c.rate + "</SampleRate>\n    " +
                     (c.response.empty() ? SensorResponse() : c.response) + "\n   </Channel>\n";
            }
            t += "  </Station>\n";
        }
        t += " </Network>\n";
    }
    t += "</FDSNStationXML>\n";
    return t;
}

}  // namespace samplefiles
