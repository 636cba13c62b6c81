// quarvel-psd: the noise of a station's channels over a range of time as ObsPy's PPSD computes
// it, in the files PPSD.load_npz reads, a summary line a channel, and its picture.
#include "base/ArchiveFormat.h"
#include "base/CommandLine.h"
#include "base/IsoTime.h"
#include "base/Paths.h"
#include "base/Station.h"
#include "base/mystd.h"
#include "metadata/Inventory.h"
#include "pictures/Pictures.h"
#include "processing/Stamp.h"
#include "quality/NoiseRun.h"
#include "sources/Formats.h"
#include "sources/MSeed.h"
#include "sources/Sds.h"
#include "sources/Segy.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Given to the cli helpers and put before each line on standard error, so that all messages carry
// the same name.
const char* const kProgram = "quarvel-psd";
const char* const kUsage =
    "Usage: quarvel-psd --station NAME --stations FILE --format F --home DIR\n"
    "                   [--stream N | --channels SEL] --inventory FILE.xml\n"
    "                   --from TIME --to TIME --out DIR [--length SECONDS]\n"
    "                   [--overlap FRACTION] [--picture]\n"
    "The noise of each channel of the station's archive from TIME to TIME\n"
    "(yyyy-mm-ddThh:mm:ss[.ffffff], UTC) as probabilistic power spectral densities, computed\n"
    "as ObsPy's PPSD computes them: DIR/NET.STA.LOC.CHA.npz (PPSD.load_npz reads it) and a\n"
    "line a channel on standard output with the segments used and skipped and the percent\n"
    "of values above the NHNM and below the NLNM (MUSTANG's pct_above_nhnm, pct_below_nlnm).\n"
    "\n"
    "  --station NAME      station name, as in the station list\n"
    "  --stations FILE     station list (SDS takes the network code from it)\n"
    "  --format F          1 or segy, 2 or sac, 3 or sac-kel, 4 or sac-gse, 5 or mseed, 6 or sds\n"
    "  --home DIR          archive home directory\n"
    "  --stream N          SEG-Y stream (default 1)\n"
    "  --channels SEL      SDS: the channels LOC.BI or BI (e.g. 00.BH); other formats: the\n"
    "                      inventory's channels for the components, where several match\n"
    "  --inventory FILE    StationXML with the channels' responses\n"
    "  --from TIME, --to TIME\n"
    "                      the range, its end not included\n"
    "  --out DIR           folder of the files (made if missing)\n"
    "  --length SECONDS    of a segment (default 3600)\n"
    "  --overlap FRACTION  of a segment by the next, in [0, 1) (default 0.5)\n"
    "  --picture           DIR/NET.STA.LOC.CHA.png: the densities' probabilities against\n"
    "                      period, their mode, 10th and 90th percentiles, the noise models\n"
    "  --check             judge the values given and end (status 0 or 2)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every channel found was written, 1 when a channel was passed over\n"
    "or the archive holds nothing in the range, 2 for a bad command line.\n";

// The values as typed. An empty string means the option was not given; main parses the texts and
// supplies the defaults for length, overlap and stream.
struct Options {
    std::string station, stations, format, home, stream, channels, inventory, from, to, out, length, overlap;
    bool picture = false, check = false;
};

// Only collects the texts and checks that the needed ones are there; main judges what they say.
// Returns -1 to go on, otherwise the exit status to end with.
int ParseOptions(int argc, char** argv, Options& o) {
    // The order matters: kStation to kOverlap are used as indexes into `values` below. A new
    // option with a value needs its place in both lists, and the flags must stay after kOverlap.
    enum {
        kStation = 1,
        kStations,
        kFormat,
        kHome,
        kStream,
        kChannels,
        kInventory,
        kFrom,
        kTo,
        kOut,
        kLength,
        kOverlap,
        kPicture,
        kCheck
    };
    static const option kOptions[] = {
        {"station", required_argument, nullptr, kStation},
        {"stations", required_argument, nullptr, kStations},
        {"format", required_argument, nullptr, kFormat},
        {"home", required_argument, nullptr, kHome},
        {"stream", required_argument, nullptr, kStream},
        {"channels", required_argument, nullptr, kChannels},
        {"inventory", required_argument, nullptr, kInventory},
        {"from", required_argument, nullptr, kFrom},
        {"to", required_argument, nullptr, kTo},
        {"out", required_argument, nullptr, kOut},
        {"length", required_argument, nullptr, kLength},
        {"overlap", required_argument, nullptr, kOverlap},
        {"picture", no_argument, nullptr, kPicture},
        {"check", no_argument, nullptr, kCheck},
        {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Slot n is where option number n stores its text: kFrom is 8 and slot 8 is &o.from. Slot 0 is
    // a filler, since the options count from 1.
    std::string* const values[] = {nullptr,      &o.station, &o.stations, &o.format, &o.home,   &o.stream, &o.channels,
                                   &o.inventory, &o.from,    &o.to,       &o.out,    &o.length, &o.overlap};
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        // The two flags have no slot in `values`, so they are handled before the range test that
        // guards the index.
        if (c == kPicture) {
            o.picture = true;
        } else if (c == kCheck) {
            o.check = true;
        } else if (c >= kStation && c <= kOverlap) {
            *values[c] = optarg;
        } else {
            return cli::Common(c, argv, kProgram, kUsage);
        }
    }
    // The program takes no plain arguments, so a forgotten dashed name is reported here instead of
    // being passed over.
    if (optind < argc) return cli::UsageError(kProgram, std::string("unexpected argument ") + argv[optind], kUsage);
    // The pairs deduce to a string pointer and a const char*, whatever the length of the literal,
    // so they can share one list. The first empty one is named.
    for (const auto& [value, name] : {std::pair{&o.from, "--from TIME"}, std::pair{&o.to, "--to TIME"}})
        if (value->empty()) return cli::UsageError(kProgram, std::string(name) + " is needed", kUsage);
    // A check needs just the time range, so it leaves before the station, archive and output
    // options are demanded.
    if (o.check) return -1;
    for (const auto& [value, name] :
         {std::pair{&o.station, "--station NAME"}, std::pair{&o.stations, "--stations FILE"},
          std::pair{&o.format, "--format F"}, std::pair{&o.home, "--home DIR"},
          std::pair{&o.inventory, "--inventory FILE"}, std::pair{&o.out, "--out DIR"}})
        if (value->empty()) return cli::UsageError(kProgram, std::string(name) + " is needed", kUsage);
    return -1;
}

// Turns one channel's densities into what the picture needs: a grid of period columns and dB rows,
// the three curves drawn over it, and the two noise models.
pictures::NoisePicture DrawingOf(const noise::ChannelNoise& c, const std::string& range) {
    const noise::Setup& s = c.setup;
    const noise::Histogram h = noise::Stack(s, c.psds);
    pictures::NoisePicture p;
    p.title = Format("%s, %zu segments of %g s, %s", c.id.c_str(), c.psds.size(), s.length, range.c_str());
    // The first left edge followed by every right edge gives n + 1 edges for n columns, each
    // column ending where the next begins.
    p.xedges.push_back(s.binning[1].front());
    p.xedges.insert(p.xedges.end(), s.binning[3].begin(), s.binning[3].end());
    p.centres = s.binning[2];
    p.dbEdges = s.dbEdges;
    // One percentage for each histogram cell, in the order of h.counts: 25 of 200 segments give
    // 12.5. The divisor is held at 1 or more, so an empty stack does not divide by zero.
    p.share.resize(h.counts.size());
    for (std::size_t i = 0; i < h.counts.size(); ++i)
        p.share[i] =
            100.0 * static_cast<double>(h.counts[i]) / static_cast<double>(std::max<std::int64_t>(1, h.segments));
    p.mode = noise::Mode(s, h);
    p.p10 = noise::Percentile(s, h, 10);
    p.p90 = noise::Percentile(s, h, 90);
    // Steps of a hundredth of a decade from 0.1 s to 100000 s, 601 points. The repeated product
    // drifts a little, so the limit has a slack of 0.01 percent to keep the last point, and
    // std::min keeps the period given to the models from passing 1e5.
    for (double period = 0.1; period <= 1e5 * 1.0001; period *= std::pow(10.0, 0.01)) {
        p.nlnm.emplace_back(period, noise::Nlnm(std::min(period, 1e5)));
        p.nhnm.emplace_back(period, noise::Nhnm(std::min(period, 1e5)));
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
    // Every value is judged before any file is read.
    const auto from = ParseIsoTime(o.from);
    const auto to = ParseIsoTime(o.to);
    if (!from) return cli::ValueError(kProgram, "--from " + o.from + " is no time (yyyy-mm-ddThh:mm:ss[.ffffff])");
    if (!to) return cli::ValueError(kProgram, "--to " + o.to + " is no time (yyyy-mm-ddThh:mm:ss[.ffffff])");
    // Equal times are refused too: the end is not part of the range, so it would be empty.
    if (!(*from < *to)) return cli::ValueError(kProgram, "--to " + o.to + " is not after --from " + o.from);
    // These defaults stand when the option's text is empty.
    double length = 3600.0, overlap = 0.5;
    if (!o.length.empty() && !(ParseReal(o.length, length) && length > 0.0 && length <= 86400.0 * 7))
        return cli::ValueError(kProgram,
                               "--length " + o.length + " is no segment length (seconds, above 0, at most a week)");
    if (!o.overlap.empty() && !(ParseReal(o.overlap, overlap) && overlap >= 0.0 && overlap < 1.0))
        return cli::ValueError(kProgram, "--overlap " + o.overlap + " is no fraction in [0, 1)");
    // The step from one segment to the next in nanoseconds, which must reach 1000. The defaults
    // give 1800 s; a length of 1 s with an overlap of 0.9999995 gives 500 ns and is refused. The
    // longest step, a week, is about 6e14 and fits the integer.
    if (std::llround(length * (1.0 - overlap) * 1e9) < 1000)
        return cli::ValueError(kProgram, "--length " + o.length + " with --overlap " + o.overlap +
                                             " steps segments by less than a microsecond");
    // --check has judged the two times, the length and the overlap, and touches no file.
    if (o.check) return 0;
    const int format = FormatNumber(o.format);
    if (format == 0)
        return cli::ValueError(
            kProgram,
            "--format " + o.format + " names no format: give 1 to 6, segy, sac, sac-kel, sac-gse, mseed or sds");
    if (!o.stream.empty() && format != formats::kSegy)
        return cli::ValueError(kProgram, "--stream goes with --format segy");
    if (format == formats::kSds && o.channels.empty())
        return cli::ValueError(kProgram, "--format sds needs --channels LOC.BI");
    // Parsed only to judge the text early. The source and the response book further down are given
    // o.channels itself.
    processing::Selection selection;
    if (!o.channels.empty() && !processing::Selection::Parse(o.channels, selection))
        return cli::ValueError(kProgram, "--channels " + o.channels + " is no channel selection (LOC.BI or BI)");
    // Held as a double because ParseReal reads reals; the floor test lets only whole numbers
    // through, so the later cast loses nothing.
    double stream = 1;
    if (!o.stream.empty() &&
        !(ParseReal(o.stream, stream) && stream == std::floor(stream) && stream >= 1 && stream <= 6))
        return cli::ValueError(kProgram, "--stream " + o.stream + " is no stream (1 to 6)");
    struct stat st {};
    if (stat(o.home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return cli::ValueError(kProgram, "--home " + o.home + " is not a folder");
    CStation station;
    if (!station.SetStationfromFile(o.stations.c_str(), o.station.c_str()))
        return cli::ValueError(kProgram, "station " + o.station + " is not in " + o.stations);
    metadata::Inventory inventory;
    {
        metadata::Messages messages;
        // The reader's messages are printed before its result is looked at, so they appear whether
        // or not the inventory could be used.
        const bool read = metadata::ReadStationXml(o.inventory, inventory, messages);
        for (const std::string& m : messages)
            std::fprintf(stderr, "%s: %s\n", kProgram, m.c_str());
        if (!read) return cli::ValueError(kProgram, "--inventory " + o.inventory + " holds no usable StationXML");
    }
    // Comes after the checks above, so a wrong value among them leaves no new folder behind.
    if (!MakeDirs(o.out)) return cli::ValueError(kProgram, "--out " + o.out + " can not be made a folder");

    // What the sources say of files they can not use goes to standard error: standard output
    // is the report.
    SetMessageConsole(stderr);
    std::unique_ptr<CData> source = format == formats::kMSeed ? std::make_unique<CMSeed>(false) : MakeSource(format);
    // The cast gives null for other kinds of source, so this setting touches SEG-Y alone. The
    // stream is written with two digits: 1 becomes "01".
    if (auto* segy = dynamic_cast<CSegy*>(source.get()))
        std::snprintf(segy->szStream, sizeof segy->szStream, "%02d", static_cast<int>(stream));
    // An SDS source is told the network and station codes from the station list, along with the
    // channels wanted.
    if (auto* sds = dynamic_cast<CSds*>(source.get())) {
        sds->SetStation(station.szNet, station.szName);
        if (!sds->SetSelection(o.channels))
            return cli::ValueError(kProgram, "--channels " + o.channels + " is no channel selection (LOC.BI or BI)");
    }
    source->SetHomeDir(o.home.c_str(), 0);

    const std::int64_t lo = EpochMicros(*from);
    const std::int64_t hi = EpochMicros(*to);
    // With SDS the channels were already chosen at the source, so the book gets no selection. For
    // the other formats the text picks among the inventory's channels.
    noise::ResponseBook book(inventory, station.szNet, station.szName, format == formats::kSds ? "" : o.channels);
    bool passedOver = false;
    // Any message ComputeStation sends through the callback also marks the run as passed over. The
    // program then ends with 1 even if every file is written.
    noise::StationNoise noise =
        noise::ComputeStation(*source, format, *from, *to, book, length, overlap, [&](const std::string& text) {
            std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
            passedOver = true;
        });
    std::vector<noise::ChannelNoise>& channels = noise.channels;
    // The ending of the message tells two cases apart: files were found but gave nothing usable,
    // or there were none.
    if (channels.empty()) {
        std::fprintf(stderr, "%s: the archive %s holds no samples of %s from %s to %s%s\n", kProgram, o.home.c_str(),
                     o.station.c_str(), o.from.c_str(), o.to.c_str(), noise.files > 0 ? " that can be used" : "");
        return 1;
    }
    // Nineteen characters are yyyy-mm-ddThh:mm:ss, so the picture's title drops the fraction of a
    // second. The computation above used the exact times.
    const std::string range = FormatIsoMicros(lo).substr(0, 19) + " to " + FormatIsoMicros(hi).substr(0, 19);
    int status = 0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const noise::ChannelNoise& result = channels[i];
        // A channel recorded at a second rate gets a file of its own, named by the rate.
        const bool again = i > 0 && channels[i - 1].id == result.id;
        // The first rate of a channel keeps the plain name and a later one gets, for example,
        // ".100Hz" before the extension. Only the previous entry is compared, so entries with the
        // same id have to stand next to each other or they would share a file name.
        const std::string stem = o.out + "/" + result.id + (again ? Format(".%gHz", result.setup.rate) : std::string());
        std::string why;
        // A channel no response answered for has nothing to write.
        if (result.times.empty() && result.unanswered > 0) {
            // The channel still gets its line in the report, and `status` is left as it is.
            std::fputs(noise::SummaryLine(result).c_str(), stdout);
            continue;
        }
        // The file is written before the line is printed, so a channel whose file failed has no
        // line in the report. The loop goes on with the other channels.
        if (!npz::Write(stem + ".npz", noise::NpzArrays(result), why)) {
            std::fprintf(stderr, "%s: %s.npz: %s\n", kProgram, stem.c_str(), why.c_str());
            status = 1;
            continue;
        }
        std::fputs(noise::SummaryLine(result).c_str(), stdout);
        // Piped output is normally held in a buffer; flushing shows each channel as soon as its
        // file is written, before the picture is drawn.
        std::fflush(stdout);
        // A channel can have a file and no densities, and then there is nothing to draw. A picture
        // that fails sets the status but leaves the .npz file in place.
        if (o.picture && !result.psds.empty()) {
            pictures::SetPicture(stem + ".png", kProgram);
            if (pictures::DrawNoise(DrawingOf(result, range), stem + ".png") != 0) status = 1;
        }
    }
    return passedOver ? 1 : status;
}
