// libmseed's own messages, safe from two threads at once. The library formats every message
// into one static buffer, which two threads decoding at once would share. Its calls to ms_log
// go through the dynamic linker, so this definition takes the library's place; it formats
// each message in its caller's own buffer and prints it as the library's default does ("Error: "
// before errors, errors and diagnostics to standard error, the rest to standard output). The
// programs never set libmseed's log prefixes or printers, which this leaves out.
#include <libmseed.h>

#include "sources/MSeedSamples.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<long> gMessages{0};
}

long MSeedMessagesSaid() { return gMessages.load(); }

extern "C" int ms_log(int level, ...) {
    gMessages.fetch_add(1);
    va_list args;
    va_start(args, level);
    const char* format = va_arg(args, const char*);
    char message[MAX_LOG_MSG_LENGTH];
    const int prefix = std::snprintf(message, sizeof message, "%s", level >= 2 ? "Error: " : "");
    const int length =
        std::vsnprintf(message + prefix, sizeof message - static_cast<std::size_t>(prefix), format, args);
    va_end(args);
    std::fputs(message, level >= 1 ? stderr : stdout);
    return length;
}
