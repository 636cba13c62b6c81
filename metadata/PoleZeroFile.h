// SAC pole-zero files: a channel epoch's analog response as SAC's `transfer` reads it, input
// displacement in metres, zeros and poles in rad/s.
#pragma once

#include "metadata/Inventory.h"

#include <optional>
#include <string>

namespace metadata {

struct PoleZeros {
    std::vector<Complex> zeros;  // rad/s, with the zeros at the origin that make the input metres
    std::vector<Complex> poles;  // rad/s
    double a0 = 1.0;             // the analog stages' normalization, in rad/s
    double sensitivity = 1.0;    // the product of the stage gains (InstrumentSensitivity without any)
    double constant = 1.0;       // a0 × sensitivity
    std::string inputUnits;      // the response's own input unit (M, M/S or M/S**2)
};

// The pole-zero form of a response; empty with the reason when there is none (no analog
// stage, an unsupported stage, an input unit that is not ground motion, no gain).
std::optional<PoleZeros> PoleZerosOf(const Response& r, std::string& why);

// "SAC_PZs_NET_STA_CHA_LOC_START_END", the times as yyyy.ddd.hh.mm.ss.ffff (an open end as
// 2599.365.23.59.59.9999).
std::string PoleZeroFileName(const std::string& net, const std::string& sta, const Channel& ch);

// The file's text: comment lines naming the channel epoch, then ZEROS, POLES and CONSTANT.
std::string PoleZeroFileText(const std::string& net, const std::string& sta, const Channel& ch, const PoleZeros& pz);

}  // namespace metadata
