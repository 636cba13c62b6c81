// The archive formats by their menu numbers and names, and the source that reads each.
#pragma once

#include "sources/Sac.h"

#include <memory>
#include <string_view>

// 1 segy, 2 sac, 3 sac-kel, 4 sac-gse, 5 mseed, 6 sds: the number of a format given by its
// number or its name (whole, in lower case), or 0.
int FormatNumber(std::string_view format);

// A new source of the format (1 to 6); null for any other number.
std::unique_ptr<CData> MakeSource(int format);
