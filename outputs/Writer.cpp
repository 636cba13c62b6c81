/*
 * Picks the writer for a format's name and derives the names by which traces are grouped and
 * labelled. GroupOf relies on OriginKey for events and on SeedIdentity for stations. A new format
 * needs both an entry in Formats and a branch in MakeWriter.
 */
#include "outputs/Writer.h"

#include "base/Component.h"
#include "base/mystd.h"

#include <cctype>

namespace outputs {

const std::vector<std::string>& Formats() {
    static const std::vector<std::string> formats = {"sac", "mseed", "asdf", "seisbench"};
    return formats;
}

std::unique_ptr<Writer> MakeWriter(const ExportOptions& o, Documents& docs, std::string& why) {
    if (o.format == "sac") return MakeSacWriter(o, docs);
    if (o.format == "mseed") return MakeMSeedWriter(o, docs);
    if (o.format == "asdf") return MakeAsdfWriter(o, docs);
    if (o.format == "seisbench") return MakeSeisBenchWriter(o, docs);
    why = "there is no writer of " + o.format;
    return nullptr;
}

std::string OriginKey(const trace::Trace& t) {
    int ms = 0;
    // Without an origin the trace's begin stands in; the milliseconds are dropped, so times within
    // one second share a key.
    const CUserTime w = (t.event && t.event->origin ? *t.event->origin : t.begin).WholeSecond(ms);
    return Format("%04d.%03d.%02d.%02d.%02d", w.tmCal.tm_year, w.tmCal.tm_yday, w.tmCal.tm_hour, w.tmCal.tm_min,
                  w.tmCal.tm_sec);
}

std::string GroupOf(const trace::Trace& t, Per per) {
    if (per == Per::Event) return OriginKey(t);
    const trace::Identity id = SeedIdentity(t);
    return id.network + "." + id.station;
}

namespace {

// Exactly three capitals or digits: BHZ passes, "Vertical" and "bhz" do not.
bool IsSeedCode(const std::string& c) {
    if (c.size() != 3) return false;
    for (const char ch : c)
        if (!std::isupper(static_cast<unsigned char>(ch)) && !std::isdigit(static_cast<unsigned char>(ch)))
            return false;
    return true;
}

// SEED's band code of a broad-band sensor (corner period 10 s or more) at that rate.
char BandOf(double hz) {
    if (hz >= 1000) return 'F';
    if (hz >= 250) return 'C';
    if (hz >= 80) return 'H';
    if (hz >= 10) return 'B';
    // From here down the bounds are exclusive: exactly 1 Hz is 'L', not 'M'.
    if (hz > 1) return 'M';
    if (hz > 0.5) return 'L';
    if (hz > 0.05) return 'V';
    return 'U';
}

}  // namespace

trace::Identity SeedIdentity(const trace::Trace& t) {
    trace::Identity id = t.id;
    if (!IsSeedCode(id.channel)) {
        char c = component::OfTrace(t.id.channel, "");
        // X marks an unknown component, so the result always has three characters. A "Vertical"
        // trace that resolves to Z becomes HHZ at 100 Hz.
        if (c == 0) c = 'X';
        id.channel = std::string{BandOf(t.Rate()), 'H', c};
    }
    return id;
}

}  // namespace outputs
