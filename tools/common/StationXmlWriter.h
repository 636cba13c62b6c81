// StationXML documents for sample networks and tests: channel epochs with a velocity
// sensor's poles and zeros and a digitizer's gain.
#pragma once

#include <string>
#include <vector>

namespace samplefiles {

struct XmlChannel {
    std::string net = "QV";
    std::string sta = "QRV1";
    std::string loc = "00";
    std::string code = "BHZ";
    std::string start = "2000-01-01T00:00:00";
    std::string end;  // empty: open
    std::string lat = "45.0", lon = "10.0", elev = "100.0", depth = "0.0";
    std::string azimuth = "0.0", dip = "-90.0", rate = "100.0";
    std::string response;  // the <Response> element; empty: SensorResponse()
};

// A velocity sensor (two zeros at the origin, two poles at 1/120 Hz damped 0.707 and one at
// 50 Hz, A0 normalizing at 1 Hz), gain 1500 V/(m/s), and a digitizer of 419430 counts/V.
std::string SensorResponse();

// The whole document, schemaVersion 1.1, networks and stations grouped in the order first
// met; a station stands where its first channel does.
std::string StationXmlText(const std::vector<XmlChannel>& channels);

}  // namespace samplefiles
