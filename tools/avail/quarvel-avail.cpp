// quarvel-avail: what a station's archive holds over a range of time, per component: its spans
// of samples, its gaps and overlaps, and the part of the range covered; and a picture of it.
#include "base/CommandLine.h"
#include "base/ArchiveFormat.h"
#include "base/IsoTime.h"
#include "base/Station.h"
#include "base/mystd.h"
#include "pictures/Pictures.h"
#include "quality/Availability.h"
#include "sources/Formats.h"
#include "sources/MSeed.h"
#include "sources/Sds.h"
#include "sources/Segy.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns the command line into a report on standard output and, if asked, a picture. ParseOptions
// gathers raw text, main checks and converts it, sets up one data source for the format, and has
// avail::ReadRuns list the sample runs of each component. avail::Summarize turns those runs into
// entries, which are printed at once and also kept as bars for the drawing at the end. Bad values
// return before the archive is read, so a refused command line prints no partial report.
const char* const kProgram = "quarvel-avail";
const char* const kUsage =
    "Usage: quarvel-avail --station NAME --stations FILE --format F --home DIR\n"
    "                     [--stream N | --channels SEL] --from TIME --to TIME\n"
    "                     [--picture FILE.png]\n"
    "Lists what the station's archive holds from TIME to TIME (yyyy-mm-ddThh:mm:ss[.ffffff],\n"
    "UTC), per component, sorted by time:\n"
    "  span C BEGIN END SECONDS   a run of samples, first and last\n"
    "  gap C BEGIN SECONDS        samples missing, from the first of them\n"
    "  overlap C BEGIN SECONDS    samples of a later run that fall on samples already there\n"
    "  coverage C PERCENT         the part of the range the samples cover\n"
    "It reads file headers, and the record headers of mini-SEED and SDS files; no sample is\n"
    "decoded.\n"
    "\n"
    "  --station NAME     station name, as in the station list\n"
    "  --stations FILE    station list (SDS takes the network code from it)\n"
    "  --format F         1 or segy, 2 or sac, 3 or sac-kel, 4 or sac-gse, 5 or mseed, 6 or sds\n"
    "  --home DIR         archive home directory\n"
    "  --stream N         SEG-Y stream (default 1)\n"
    "  --channels SEL     SDS channels: LOC.BI or BI (e.g. 00.BH)\n"
    "  --from TIME, --to TIME\n"
    "                     the range, its end not included\n"
    "  --picture FILE.png one bar per component across the range, drawn with GMT\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when the archive holds files in the range, 1 when it holds none,\n"
    "2 for a bad command line.\n";

// Values stay as typed until main converts them. An empty string means the option was not given,
// which is how main knows whether to apply the default stream or to refuse an option that does not
// fit the format.
struct Options {
    std::string station, stations, format, home, stream, channels, from, to, picture;
};

// Returns -1 when main should go on, or an exit status of 0 or more when the run ends here, as
// after --help or a usage error.
int ParseOptions(int argc, char** argv, Options& o) {
    // These codes double as indexes into values below, so both lists must keep the same order.
    // Counting starts at 1 because getopt_long returns 0 for a different purpose; slot 0 is an
    // unused null. For example, --format returns 3, and values[3] is &o.format.
    enum { kStation = 1, kStations, kFormat, kHome, kStream, kChannels, kFrom, kTo, kPicture };
    static const option kOptions[] = {
        {"station", required_argument, nullptr, kStation}, {"stations", required_argument, nullptr, kStations},
        {"format", required_argument, nullptr, kFormat},   {"home", required_argument, nullptr, kHome},
        {"stream", required_argument, nullptr, kStream},   {"channels", required_argument, nullptr, kChannels},
        {"from", required_argument, nullptr, kFrom},       {"to", required_argument, nullptr, kTo},
        {"picture", required_argument, nullptr, kPicture}, {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},  {nullptr, 0, nullptr, 0},
    };
    std::string* const values[] = {nullptr,   &o.station,  &o.stations, &o.format, &o.home,
                                   &o.stream, &o.channels, &o.from,     &o.to,     &o.picture};
    // Silences getopt_long's own messages. The leading ":" in the option string makes a missing
    // argument come back as ':' instead of '?'; both lie outside 1 to 9, so they reach cli::Common
    // with help and version.
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        if (c < kStation || c > kPicture) return cli::Common(c, argv, kProgram, kUsage);
        *values[c] = optarg;
    }
    if (optind < argc) return cli::UsageError(kProgram, std::string("unexpected argument ") + argv[optind], kUsage);
    // An empty value counts as missing, so --from "" is refused here too. Only the first missing
    // option in this order is reported.
    for (const auto& [value, name] :
         {std::pair{&o.station, "--station NAME"}, std::pair{&o.stations, "--stations FILE"},
          std::pair{&o.format, "--format F"}, std::pair{&o.home, "--home DIR"}, std::pair{&o.from, "--from TIME"},
          std::pair{&o.to, "--to TIME"}})
        if (value->empty()) return cli::UsageError(kProgram, std::string(name) + " is needed", kUsage);
    return -1;
}

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, and a plain char can be
    // negative for non-ASCII bytes, hence the cast to unsigned char.
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    // Every value is judged before any file is read.
    const int format = FormatNumber(o.format);
    if (format == 0)
        return cli::ValueError(
            kProgram,
            "--format " + o.format + " names no format: give 1 to 6, segy, sac, sac-kel, sac-gse, mseed or sds");
    const auto from = ParseIsoTime(o.from);
    const auto to = ParseIsoTime(o.to);
    if (!from) return cli::ValueError(kProgram, "--from " + o.from + " is no time (yyyy-mm-ddThh:mm:ss[.ffffff])");
    if (!to) return cli::ValueError(kProgram, "--to " + o.to + " is no time (yyyy-mm-ddThh:mm:ss[.ffffff])");
    // Equal times are refused as well: the end is not part of the range, so it would be empty.
    // Everything below can rely on lo < hi.
    if (!(*from < *to)) return cli::ValueError(kProgram, "--to " + o.to + " is not after --from " + o.from);
    if (!o.stream.empty() && format != formats::kSegy)
        return cli::ValueError(kProgram, "--stream goes with --format segy");
    if (!o.channels.empty() && format != formats::kSds)
        return cli::ValueError(kProgram, "--channels goes with --format sds");
    if (format == formats::kSds && o.channels.empty())
        return cli::ValueError(kProgram, "--format sds needs --channels LOC.BI");
    // The number is read as a real, so the floor test is what stops a value such as 2.5, whose
    // floor is 2. The limits 1 to 6 also make the later cast to int exact.
    double stream = 1;
    if (!o.stream.empty() &&
        !(ParseReal(o.stream, stream) && stream == std::floor(stream) && stream >= 1 && stream <= 6))
        return cli::ValueError(kProgram, "--stream " + o.stream + " is no stream (1 to 6)");
    // At least five characters means a name before the suffix: ".png" alone is refused, "a.PNG"
    // passes. The length test must come first, since size() - 4 would wrap around for shorter
    // text.
    if (!o.picture.empty() && (o.picture.size() < 5 || Lower(o.picture.substr(o.picture.size() - 4)) != ".png"))
        return cli::ValueError(kProgram, "--picture " + o.picture + " does not end in .png");
    struct stat st {};
    if (stat(o.home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return cli::ValueError(kProgram, "--home " + o.home + " is not a folder");
    CStation station;
    if (!station.SetStationfromFile(o.stations.c_str(), o.station.c_str()))
        return cli::ValueError(kProgram, "station " + o.station + " is not in " + o.stations);

    // What the sources say of files they can not use goes to standard error: standard output
    // is the report.
    SetMessageConsole(stderr);
    std::unique_ptr<CData> source = format == formats::kMSeed ? std::make_unique<CMSeed>(false) : MakeSource(format);
    // The cast gives null for other kinds of source, so this step is skipped for them. Stream 1
    // becomes "01".
    if (auto* segy = dynamic_cast<CSegy*>(source.get()))
        std::snprintf(segy->szStream, sizeof segy->szStream, "%02d", static_cast<int>(stream));
    // The network code comes from the station list, so the station must have been looked up by
    // now.
    if (auto* sds = dynamic_cast<CSds*>(source.get())) {
        sds->SetStation(station.szNet, station.szName);
        if (!sds->SetSelection(o.channels))
            return cli::ValueError(kProgram, "--channels " + o.channels + " is no channel selection (LOC.BI or BI)");
    }
    source->SetHomeDir(o.home.c_str(), 0);

    const std::int64_t lo = EpochMicros(*from);
    const std::int64_t hi = EpochMicros(*to);
    std::vector<pictures::Bar> bars;
    // The binding is a non-const reference so that runs can be moved into Summarize; component is
    // not moved, as the bar still needs it.
    for (auto& [component, runs] : avail::ReadRuns(*source, format, *from, *to)) {
        const avail::Holding h = avail::Summarize(component, std::move(runs), lo, hi);
        std::fputs(avail::Text(h).c_str(), stdout);
        pictures::Bar bar;
        bar.component = component;
        bar.coverage = h.coverage;
        for (const avail::Entry& e : h.entries) {
            // Spans carry their end, while gaps and overlaps carry a length in seconds: 2.5 s adds
            // 2500000 microseconds to begin. Rounding matters because the product can land just
            // below a whole number, and truncation would lose a microsecond.
            const auto end = e.kind == avail::Entry::Kind::Span
                                 ? e.end
                                 : e.begin + static_cast<std::int64_t>(std::llround(e.seconds * 1e6));
            (e.kind == avail::Entry::Kind::Span  ? bar.spans
             : e.kind == avail::Entry::Kind::Gap ? bar.gaps
                                                 : bar.overlaps)
                .emplace_back(e.begin, end);
        }
        bars.push_back(std::move(bar));
    }
    // Pushes the report out before the closing messages go to standard error, keeping the order
    // when both streams share one destination.
    std::fflush(stdout);
    if (bars.empty()) {
        std::fprintf(stderr, "%s: the archive %s holds no file of %s from %s to %s\n", kProgram, o.home.c_str(),
                     o.station.c_str(), o.from.c_str(), o.to.c_str());
        return 1;
    }
    // The report is already out by now, so a failed drawing changes the exit status to 1 but takes
    // nothing from the text.
    if (!o.picture.empty()) {
        pictures::SetPicture(o.picture, kProgram);
        // Nineteen characters is the length of yyyy-mm-ddThh:mm:ss, so the title leaves out
        // fractions of a second.
        const std::string title = "Archive of " + o.station + ", " + FormatIsoMicros(lo).substr(0, 19) + " to " +
                                  FormatIsoMicros(hi).substr(0, 19);
        if (pictures::DrawAvailability(title, bars, lo, hi, o.picture) != 0) return 1;
        std::fprintf(stderr, "%s: %zu component%s drawn to %s\n", kProgram, bars.size(), bars.size() == 1 ? "" : "s",
                     o.picture.c_str());
    }
    return 0;
}
