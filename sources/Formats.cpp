// The archive formats by their menu numbers and names, and the source that reads each.
#include "sources/Formats.h"

#include "sources/MSeed.h"
#include "sources/Sds.h"
#include "sources/Segy.h"

#include <string>

int FormatNumber(std::string_view format) {
    static const char* const kNames[] = {"segy", "sac", "sac-kel", "sac-gse", "mseed", "sds"};
    for (int i = 0; i < 6; ++i)
        if (format == kNames[i] || format == std::to_string(i + 1)) return i + 1;
    return 0;
}

std::unique_ptr<CData> MakeSource(int format) {
    switch (format) {
        case 1:
            return std::make_unique<CSegy>();
        case 5:
            return std::make_unique<CMSeed>();
        case 6:
            return std::make_unique<CSds>();
        case 2:
        case 3:
        case 4: {
            auto sac = std::make_unique<CSac>();
            sac->nFormat = format;
            return sac;
        }
        default:
            return nullptr;
    }
}
