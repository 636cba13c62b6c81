// ms2sac: converts one mini-SEED file into SAC files (header version 6, host byte order).
// Usage: ms2sac <input mini-SEED> <output SAC>
// Every contiguous segment of the first channel is written, the earliest to the output SAC
// file and each later one (after a gap, an overlap or a change of rate) beside it as
// OUTPUT.2, OUTPUT.3, ...; other channels are named on standard error.
#include "base/CommandLine.h"
#include "sources/MSeedToSac.h"

#include <getopt.h>

int main(int argc, char** argv) {
    static const char* const kUsage = "usage: ms2sac <input mini-SEED file> <output SAC file>\n";
    static const option kOptions[] = {{"help", no_argument, nullptr, cli::kHelp},
                                      {"version", no_argument, nullptr, cli::kVersion},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;
    // Options are taken only before the files ('+'), so a file may begin with a dash after "--".
    if (const int c = getopt_long(argc, argv, "+:", kOptions, nullptr); c != -1)
        return cli::Common(c, argv, "ms2sac", kUsage);
    if (argc - optind != 2) return cli::UsageError("ms2sac", "give one input file and one output file", kUsage);
    return mseed::ConvertToSac(argv[optind], argv[optind + 1]);
}
