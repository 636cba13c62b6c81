// What every program's command line shares: --help, --version, and the usage errors.
#include "base/CommandLine.h"

#include "base/Version.h"

#include <getopt.h>

#include <cstdio>

namespace cli {

int UsageError(const char* program, const std::string& why, const char* usage) {
    std::fprintf(stderr, "%s: %s\n%s", program, why.c_str(), usage);
    return kUsageStatus;
}

int ValueError(const char* program, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return kUsageStatus;
}

int Common(int code, char** argv, const char* program, const char* usage) {
    switch (code) {
        case kHelp:
            std::fputs(usage, stdout);
            return 0;
        case kVersion:
            std::printf("%s %s\n", program, QUARVEL_VERSION);
            return 0;
        // getopt_long gives ':' for a missing value only when the program's short option string
        // has its leading colon; without it the code is '?' and the default case answers. The
        // option that lacks its value was the last argument, so optind has passed it and
        // argv[optind - 1] is its text.
        case ':':
            return UsageError(program, std::string("option ") + argv[optind - 1] + " needs a value", usage);
        default:
            return UsageError(program, std::string("unknown option ") + argv[optind - 1], usage);
    }
}

}  // namespace cli
