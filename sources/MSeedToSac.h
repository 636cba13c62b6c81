// Converts one mini-SEED file into SAC files (header version 6, host byte order): the earliest
// contiguous segment of the first channel into the file asked for, and each later segment of
// it (after a gap, an overlap or a change of sampling rate) into SegmentPath(out, 2), 3, ...,
// each named on standard error; other channels are named there and left out.
#pragma once

#include <string>

namespace mseed {

// The exit status of ms2sac: 0 written; 2 not mini-SEED, or a record that does not decode, or
// a file cut inside a record (nothing written); 3 more samples than a SAC trace can count; 1
// the output can not be written.
int ConvertToSac(const char* in, const std::string& out);

// Where segment k (2, 3, ...) of a conversion into `out` is written: `out` and ".k".
std::string SegmentPath(const std::string& out, int k);

}  // namespace mseed
