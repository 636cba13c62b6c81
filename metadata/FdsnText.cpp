// The FDSN web services' text formats: station epochs (level=station) and event catalogues,
// beside StationXML and QuakeML.
#include "metadata/FdsnText.h"

#include "base/Handles.h"
#include "base/mystd.h"
#include "base/IsoTime.h"

#include <cmath>

namespace metadata {

namespace {

// Recognises and reads bar-separated text, turning station lines into epochs and event lines into
// catalogue events. The two recognisers judge a file by its opening lines; the two readers open it
// anew and go line by line, skipping blank and '#' lines, splitting at the bars and checking the
// fields before a record is appended. No state is kept between calls. A bad line costs only
// itself, so a reader returns false just when the file can not be opened.
constexpr std::size_t kMaxLine = 65535;

// Empty fields are kept, so that a position stands for the same column on each line: "A||B" gives
// "A", "" and "B", and a closing bar gives an empty last field. A line without bars comes back as
// one field.
std::vector<std::string> SplitBars(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto bar = line.find('|', start);
        out.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

std::optional<CUserTime> ParseTime(const std::string& text) { return ParseIsoTime(text); }

}  // namespace

bool IsFdsnStationText(const std::string& path) {
    StdioHandle f = OpenRegularFile(path);
    if (!f) return false;
    std::string line;
    bool tooLong = false;
    if (!ReadBoundedLine(f.get(), line, kMaxLine, tooLong)) return false;
    // Some services set the header's bars apart with blanks.
    std::string bare;
    for (const char ch : line)
        if (ch != ' ' && ch != '\t' && ch != '\r') bare += ch;
    // Once blanks and carriage returns are gone the match is exact, case and column order
    // included.
    return bare == "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime";
}

bool LooksLikeFdsnEventText(const std::string& path) {
    StdioHandle f = OpenRegularFile(path);
    if (!f) return true;  // the reader names what is wrong with it
    std::string line;
    bool tooLong = false;
    // The first line that holds anything: the header or an event, bars between the fields.
    while (ReadBoundedLine(f.get(), line, kMaxLine, tooLong))
        if (line.find_first_not_of(" \t\r") != std::string::npos) return tooLong || line.find('|') != std::string::npos;
    return true;  // empty: said as an empty catalogue
}

bool ReadFdsnStations(const std::string& path, std::vector<StationEpoch>& out, Messages& messages) {
    StdioHandle f = OpenRegularFile(path);
    if (!f) {
        messages.push_back(Format("%s %s", path.c_str(), OpenFailure().c_str()));
        return false;
    }
    std::string line;
    bool tooLong = false;
    int lineNo = 0;
    while (ReadBoundedLine(f.get(), line, kMaxLine, tooLong)) {
        ++lineNo;
        const std::string t = Stripped(line);
        if (t.empty() || t[0] == '#') continue;
        const std::vector<std::string> fields = SplitBars(t);
        StationEpoch e;
        // Tested before any field is indexed, as fields[7] is read below. A line that ends in its
        // seventh bar still has eight fields, the last one empty.
        bool ok = !tooLong && fields.size() >= 8;
        if (ok) {
            e.net = Stripped(fields[0]);
            e.sta = Stripped(fields[1]);
            e.site = Stripped(fields[5]);
            // Longitudes up to 360 either way let both the -180 to 180 and the 0 to 360
            // conventions through.
            ok = !e.net.empty() && !e.sta.empty() && ParseReal(fields[2], e.lat) && ParseReal(fields[3], e.lon) &&
                 ParseReal(fields[4], e.elev) && std::fabs(e.lat) <= 90 && std::fabs(e.lon) <= 360;
            e.start = ParseTime(fields[6]);
            // An empty end leaves the epoch open. An end that is present but does not parse
            // rejects the line, so that a bad date is not taken for an open epoch.
            if (!Stripped(fields[7]).empty()) {
                e.end = ParseTime(fields[7]);
                ok = ok && e.end.has_value();
            }
            ok = ok && e.start.has_value() && e.net.find(' ') == std::string::npos &&
                 e.sta.find(' ') == std::string::npos;
        }
        if (!ok) {
            messages.push_back(Format("line %d of %s is malformed and passed over", lineNo, path.c_str()));
            continue;
        }
        out.push_back(std::move(e));
    }
    return true;
}

// The events of an FDSN text catalogue, in its order; malformed lines are named and counted.
bool ReadFdsnEvents(const std::string& path, std::vector<CatalogEvent>& out, Messages& messages, int& malformed) {
    StdioHandle f = OpenRegularFile(path);
    if (!f) {
        messages.push_back(Format("%s %s", path.c_str(), OpenFailure().c_str()));
        return false;
    }
    std::string line;
    bool tooLong = false;
    int lineNo = 0;
    // Captures by reference, so the message carries the number of the current line. It does not
    // leave the loop: each call is followed by continue.
    auto bad = [&](const char* why) {
        messages.push_back(Format("line %d of %s is malformed (%s) and passed over", lineNo, path.c_str(), why));
        ++malformed;
    };
    while (ReadBoundedLine(f.get(), line, kMaxLine, tooLong)) {
        ++lineNo;
        if (tooLong) {
            bad("too long");
            continue;
        }
        const std::string t = Stripped(line);
        if (t.empty() || t[0] == '#') continue;
        const std::vector<std::string> fields = SplitBars(t);
        // Index 12, the region, is the highest one read; further fields are ignored.
        if (fields.size() < 13) {
            bad("fewer than 13 fields");
            continue;
        }
        CatalogEvent e;
        const std::optional<CUserTime> origin = ParseTime(fields[1]);
        if (!origin) {
            bad("time");
            continue;
        }
        e.origin = *origin;
        if (!ParseReal(fields[2], e.latitude) || !ParseReal(fields[3], e.longitude) || std::fabs(e.latitude) > 90 ||
            std::fabs(e.longitude) > 360) {
            bad("position");
            continue;
        }
        // Stored without conversion, unlike the QuakeML reader, which divides metres by 1000.
        if (!ParseReal(fields[4], e.depthKm)) {
            bad("depth");
            continue;
        }
        // An empty magnitude keeps the event with none set, which is not the same as a magnitude
        // of 0.
        if (!Stripped(fields[10]).empty()) {
            double mag = 0;
            if (!ParseReal(fields[10], mag)) {
                bad("magnitude");
                continue;
            }
            e.magnitude = mag;
        }
        e.region = Stripped(fields[12]);
        out.push_back(std::move(e));
    }
    // True even when no line was usable; `out` and `malformed` tell how much was read.
    return true;
}

}  // namespace metadata
