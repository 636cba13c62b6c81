// The archive formats by their menu numbers and names, and the source that reads each.
#include "sources/Formats.h"

#include "base/ArchiveFormat.h"

#include "sources/MSeed.h"
#include "sources/Sds.h"
#include "sources/Segy.h"

#include <string>

int FormatNumber(std::string_view format) {
    // By their numbers, from kSegy on.
    static const char* const kNames[] = {"segy", "sac", "sac-kel", "sac-gse", "mseed", "sds"};
    for (int i = 0; i < formats::kSds; ++i)
        if (format == kNames[i] || format == std::to_string(i + formats::kSegy)) return i + formats::kSegy;
    return 0;
}

std::unique_ptr<CData> MakeSource(int format) {
    switch (format) {
        case formats::kSegy:
            return std::make_unique<CSegy>();
        case formats::kMSeed:
            return std::make_unique<CMSeed>();
        case formats::kSds:
            return std::make_unique<CSds>();
        case formats::kSac:
        case formats::kSacKel:
        case formats::kSacGse: {
            auto sac = std::make_unique<CSac>();
            sac->nFormat = format;
            return sac;
        }
        default:
            return nullptr;
    }
}
