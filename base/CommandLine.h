// What every program's command line shares: --help, --version, and the usage errors.
#pragma once

#include <string>

namespace cli {

// Exit status of a bad command line: nothing was run.
inline constexpr int kUsageStatus = 2;
// Option codes for --help and --version in a program's option table.
inline constexpr int kHelp = 1000;
inline constexpr int kVersion = 1001;

// "program: why" and the usage on standard error; returns kUsageStatus.
int UsageError(const char* program, const std::string& why, const char* usage);

// The answer to a code getopt_long gave that is not the program's own (--help, --version, a
// missing value, an unknown option): the exit status to end with.
int Common(int code, char** argv, const char* program, const char* usage);

}  // namespace cli
