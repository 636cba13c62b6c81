// Converts one mini-SEED file into one SAC file (header version 6, host byte order): the
// earliest contiguous segment of the first channel is written; whatever else the file holds
// (other channels, later segments after a gap) is named on standard error.
#pragma once

#include <string>

namespace mseed {

// The exit status of ms2sac: 0 written; 2 not mini-SEED, or a record that does not decode, or
// a file cut inside a record (nothing written); 3 more samples than a SAC trace can count; 1
// the output can not be written.
int ConvertToSac(const char* in, const std::string& out);

}  // namespace mseed
