// quarvel: cuts event windows out of one station's waveform archive into SAC traces.
#include "base/Version.h"
#include "base/CommandLine.h"
#include "base/Handles.h"
#include "base/Outcome.h"
#include "driver/Event.h"
#include "sources/Formats.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char* const kUsage =
    "Usage: quarvel [OPTION]...\n"
    "Cuts event windows out of one station's continuous archive into SAC traces.\n"
    "Each option answers one question of the dialogue; a question that no option\n"
    "answers is asked on the console.\n"
    "\n"
    "  --station NAME     station name (at most 9 characters)\n"
    "  --stations FILE    station list (default vexa.stn)\n"
    "  --format N         archive format: 1 or segy, 2 or sac, 3 or sac-kel,\n"
    "                     4 or sac-gse, 5 or mseed, 6 or sds\n"
    "  --stream N         SEG-Y stream (default 1)\n"
    "  --channels SEL     SDS channels: LOC.BI or BI (e.g. 00.BH)\n"
    "  --home DIR         archive home directory\n"
    "  --out DIR          directory of the cut traces\n"
    "  --events FILE      event list\n"
    "  --dist-root DIR    root of the distance files (DIR/DIST-files/)\n"
    "  --gaps POLICY      what a gap inside a window becomes: stop (the trace ends\n"
    "                     there; the default), zero or interpolate (it is filled)\n"
    "  --max-gap SECONDS  a longer gap ends the trace (default: no limit)\n"
    "  --min-coverage PERCENT\n"
    "                     a trace whose archive samples cover less of its window\n"
    "                     is not kept\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Exit status: 1 after a complete run, 0 when an answer ends the run,\n"
    "2 for a bad command line.\n";

// The format menu's answer for --format: a number 1 to 6 or a format's name, whole and in
// lower case; empty for anything else.
std::string FormatAnswer(const char* value) {
    const int format = FormatNumber(value);
    return format > 0 ? std::to_string(format) : std::string();
}

GapPolicy gPolicy;
enum { kGaps = 2000, kMaxGap, kMinCoverage };

// Takes the options; returns -1 to run, else the exit status.
int ParseOptions(int argc, char** argv) {
    static const option kOptions[] = {
        {"station", required_argument, nullptr, static_cast<int>(Question::Station)},
        {"stations", required_argument, nullptr, static_cast<int>(Question::StationList)},
        {"format", required_argument, nullptr, static_cast<int>(Question::Format)},
        {"stream", required_argument, nullptr, static_cast<int>(Question::Stream)},
        {"home", required_argument, nullptr, static_cast<int>(Question::Home)},
        {"out", required_argument, nullptr, static_cast<int>(Question::Out)},
        {"events", required_argument, nullptr, static_cast<int>(Question::Events)},
        {"dist-root", required_argument, nullptr, static_cast<int>(Question::DistRoot)},
        {"channels", required_argument, nullptr, static_cast<int>(Question::Channels)},
        {"gaps", required_argument, nullptr, kGaps},
        {"max-gap", required_argument, nullptr, kMaxGap},
        {"min-coverage", required_argument, nullptr, kMinCoverage},
        {"help", no_argument, nullptr, cli::kHelp},
        {"version", no_argument, nullptr, cli::kVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c = 0;
    // The leading ':' tells a missing value from an unknown option.
    int index = 0;
    while ((c = getopt_long(argc, argv, ":", kOptions, &index)) != -1) {
        if (c >= kGaps && c <= kMinCoverage) {
            if (const std::string why = gPolicy.Set(kOptions[index].name, optarg); !why.empty())
                return cli::ValueError("quarvel", why);
            continue;
        }
        if (c < static_cast<int>(Question::Station) || c > static_cast<int>(Question::Channels))
            return cli::Common(c, argv, "quarvel", kUsage);
        const auto q = static_cast<Question>(c);
        if (q == Question::Format && FormatAnswer(optarg).empty())
            return cli::ValueError("quarvel", std::string("--format ") + optarg +
                                                  " names no format: give 1 to 6, segy, sac, sac-kel, sac-gse, mseed "
                                                  "or sds");
        GiveAnswer(q, q == Question::Format ? FormatAnswer(optarg) : std::string(optarg));
    }
    if (optind < argc) return cli::UsageError("quarvel", std::string("unexpected argument ") + argv[optind], kUsage);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = ParseOptions(argc, argv); status >= 0) return status;
    const bool withOptions = argc > 1;
    // A file-size limit makes a write come up short instead of killing the run.
    std::signal(SIGXFSZ, SIG_IGN);

    std::fputs("Quarvel V" QUARVEL_VERSION " \n", stdout);
    std::fputs("\tCuts event windows from continuous station archives into SAC traces.\n", stdout);
    std::fputs("\n", stdout);

    // The outcome of an earlier run in this folder is not this run's.
    unlink(outcome::kFile);
    fpLog = std::fopen("slice.log", "w");
    if (fpLog == nullptr) std::fputs("Log file can not be created!\n", stdout);

    auto run = std::make_unique<CEvent>();
    run->gaps = gPolicy;
    while (run->GetNextEvent() != 0) {
        if (run->SliceSrcToSac() == -1) break;
    }
    run->WriteRecords();
    if (run->CloseDistFile()) chmod(run->distFileName, 0755);
    if (fpLog != nullptr) {
        // The log may be what failed (a full disk): it is said on the console.
        errno = 0;
        const bool ok = std::fflush(fpLog) == 0 && std::ferror(fpLog) == 0;
        const int error = errno != 0 ? errno : EIO;
        if (std::fclose(fpLog) != 0 || !ok) CEvent::ReportUnwritten("slice.log", ok ? errno : error);
        fpLog = nullptr;
    }
    run->CopyLogErrFiles();
    if (!WriteFileAtomically(outcome::kFile, outcome::Text(outcome::Run())))
        std::printf("The outcome file %s can not be written!\n", outcome::kFile);
    // Run from its command line, it says why a result is empty (the dialogue's console text
    // stays as it is).
    if (const outcome::Empty e = outcome::EmptyEvents(outcome::Run()); withOptions && e.noTrace > 0)
        std::fprintf(stderr, "quarvel: %s\n", outcome::EmptyText(e).c_str());
    // A run whose log or distance file is not whole is not complete: it says so and ends
    // with the status of a run that failed.
    if (!outcome::Run().unwritten.empty()) {
        std::fputs("Not finished: a file of the run could not be written whole (see above).\n", stdout);
        run.reset();
        return 0;
    }
    std::fputs("Finished! The log information is save in slice.log.\n", stdout);
    run.reset();
    return 1;
}
