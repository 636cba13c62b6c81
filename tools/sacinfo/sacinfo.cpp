// sacinfo: prints the main header words and the first samples of SAC files, read as quarvel
// reads them. A file quarvel would pass over is named, and the status is then 1.
#include "base/CommandLine.h"
#include "sources/SacTrace.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "Usage: sacinfo TRACE.sac...\n"
    "Prints each trace's main header words and first samples, read as quarvel reads SAC files;\n"
    "a file quarvel would pass over is named (status 1).\n"
    "  --help, --version\n";

}  // namespace

// Each trace is handled by itself: one that can not be read sets the status and the next is still
// printed.
int main(int argc, char** argv) {
    static const option kOptions[] = {{"help", no_argument, nullptr, cli::kHelp},
                                      {"version", no_argument, nullptr, cli::kVersion},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;
    // Its only options are --help and --version: any option given ends the program.
    if (const int c = getopt_long(argc, argv, ":", kOptions, nullptr); c != -1)
        return cli::Common(c, argv, "sacinfo", kUsage);
    // Checked after the options, so --help works without a trace.
    if (optind >= argc) return cli::UsageError("sacinfo", "no trace given", kUsage);
    int status = 0;
    for (int a = optind; a < argc; ++a) {
        std::string why;
        const std::optional<SacTrace> trace = SacTrace::Read(argv[a], why, false);
        if (!trace) {
            // Goes to standard output, so the note stands in its place among the other traces.
            std::printf("%s: not a readable SAC file (%s)\n", argv[a], why.c_str());
            status = 1;
            continue;
        }
        const SacHeader& h = trace->head;
        // SAC text fields have a fixed width, padded with blanks and with no terminating null, so
        // the string is built from offset and width. Printing h.k directly would run on into the
        // fields that follow.
        auto text = [&](sac::TextField t) { return std::string(h.k + t.offset, t.width); };
        std::printf("%s\n", argv[a]);
        std::printf("  KSTNM %s  KNETWK %s  KCMPNM %s  KEVNM %s\n", text(sac::KSTNM).c_str(), text(sac::KNETWK).c_str(),
                    text(sac::KCMPNM).c_str(), text(sac::KEVNM).c_str());
        // The date is a year and a day of the year. B and E are seconds from this reference time.
        // A word that was never set shows as SAC's -12345.
        std::printf("  reference %04d-%03d %02d:%02d:%02d.%03d  B %.3f  E %.3f  DELTA %g  NPTS %d\n", h.i[sac::NZYEAR],
                    h.i[sac::NZJDAY], h.i[sac::NZHOUR], h.i[sac::NZMIN], h.i[sac::NZSEC], h.i[sac::NZMSEC],
                    static_cast<double>(h.f[sac::B]), static_cast<double>(h.f[sac::E]),
                    static_cast<double>(h.f[sac::DELTA]), h.i[sac::NPTS]);
        // The text in brackets after A and T0 is that pick's own label.
        std::printf("  O %.3f  A %.3f (%s)  T0 %.3f (%s)  EVLA %.3f  EVLO %.3f  STLA %.3f  STLO %.3f  GCARC %.2f\n",
                    static_cast<double>(h.f[sac::O]), static_cast<double>(h.f[sac::A]), text(sac::KA).c_str(),
                    static_cast<double>(h.f[sac::T0]), text(sac::KT(0)).c_str(), static_cast<double>(h.f[sac::EVLA]),
                    static_cast<double>(h.f[sac::EVLO]), static_cast<double>(h.f[sac::STLA]),
                    static_cast<double>(h.f[sac::STLO]), static_cast<double>(h.f[sac::GCARC]));
        // At most five samples; a trace of three asks for three. The template argument gives both
        // sides of the comparison one type.
        std::vector<float> first(std::min<std::size_t>(5, trace->Size()));
        // If the samples can not be had, n is 0 and the line ends after its label; the status does
        // not change.
        const std::size_t n = trace->Samples(0, first) ? first.size() : 0;
        std::printf("  first samples:");
        for (std::size_t i = 0; i < n; ++i)
            std::printf(" %g", static_cast<double>(first[i]));
        std::printf("\n");
    }
    return status;
}
