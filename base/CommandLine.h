// What every program's command line shares: --help, --version, and the usage errors.
#pragma once

#include <string>

namespace cli {

// Exit status of a bad command line: nothing was run.
inline constexpr int kUsageStatus = 2;
// Option codes for --help and --version in a program's option table.
inline constexpr int kHelp = 1000;
inline constexpr int kVersion = 1001;

// "program: why" and the usage on standard error; returns kUsageStatus. For a command line
// whose form is wrong (an unknown option, a missing value or argument).
int UsageError(const char* program, const std::string& why, const char* usage);
// "program: why" alone, one line on standard error; returns kUsageStatus. For a value that
// names nothing, an impossible number, or an option given without the one it belongs to:
// `why` names the option and the value.
int ValueError(const char* program, const std::string& why);

// The answer to a code getopt_long gave that is not the program's own (--help, --version, a
// missing value, an unknown option): the exit status to end with.
int Common(int code, char** argv, const char* program, const char* usage);

}  // namespace cli
