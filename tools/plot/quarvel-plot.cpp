// quarvel-plot: draws cut traces with GMT: stacked on one time axis with the phase marks of
// their headers; as a record section of one event, each trace at its distance with the
// predicted first P and S across; or a network run's coverage, stations against events.
#include "base/CommandLine.h"
#include "base/Component.h"
#include "base/mystd.h"
#include "pictures/Pictures.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads the command line, settles and checks the picture's name and folder, then passes the
// operands to one of three drawing functions in pictures. The choice is made at the end: coverage
// first, then section, else stacked traces. Name and folder are checked before drawing, so a
// misspelt path is reported without any drawing work. The status of the chosen function is the
// exit status.
const char* const kUsage =
    "Usage: quarvel-plot [--out FILE.png] TRACE.sac...\n"
    "       quarvel-plot --section [--component C] [--km] [--out FILE.png] TRACE.sac... | ROOT EVENT\n"
    "       quarvel-plot --coverage ROOT [--out FILE.png]\n"
    "Draws the traces stacked on one time axis (seconds after the origin when the headers\n"
    "carry it, else after their reference time) with every phase mark of the headers,\n"
    "using GMT. The picture goes to FILE.png (default traces.png).\n"
    "  --section       one event's traces, each at its distance (GCARC, or DIST with --km),\n"
    "                  time after the origin, with the ak135 first P and S from EVDP across;\n"
    "                  ROOT EVENT takes a network run's traces of the event named as in the\n"
    "                  output names (yyyy.ddd.hh.mm.ss), component Z unless --component says\n"
    "                  (Z, N, E, 1 to 6, or R, T, L, Q of rotated traces)\n"
    "                  (default section.png)\n"
    "  --coverage ROOT a network run's ROOT/coverage.tsv: stations down, events across, each\n"
    "                  cell by the part of the window cut (default coverage.png)\n";

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    bool section = false;
    bool km = false;
    // Zero means that no component was asked for; the section drawing receives it as it is, and
    // the stacked drawing uses it to notice a misplaced --component.
    char component = 0;
    std::string coverageRoot;
    // Long options without a letter start at 256, above every character code, so they can not be
    // taken for the '?' or ':' that getopt_long returns on errors.
    enum { kOut = 'o', kSection = 256, kCoverage, kComponent, kKm };
    static const option kOptions[] = {{"out", required_argument, nullptr, kOut},
                                      {"section", no_argument, nullptr, kSection},
                                      {"coverage", required_argument, nullptr, kCoverage},
                                      {"component", required_argument, nullptr, kComponent},
                                      {"km", no_argument, nullptr, kKm},
                                      {"help", no_argument, nullptr, cli::kHelp},
                                      {"version", no_argument, nullptr, cli::kVersion},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        switch (c) {
            case kOut:
                out = optarg;
                break;
            case kSection:
                section = true;
                break;
            case kCoverage:
                coverageRoot = optarg;
                break;
            case kComponent:
                // As the cutter names its components, or a rotation's R, T, L, Q.
                if (std::strlen(optarg) == 1 && std::strchr("RTLQrtlq", optarg[0]) != nullptr) {
                    component = static_cast<char>(std::toupper(static_cast<unsigned char>(optarg[0])));
                    break;
                }
                // A result of 0 from FromArchive marks a character that is no component. The
                // length test before it keeps "ZN" from passing as Z.
                if (std::strlen(optarg) != 1 || component::FromArchive(optarg[0]) == 0)
                    return cli::ValueError("quarvel-plot", std::string("--component ") + optarg +
                                                               ": give Z, N, E (or 1 to 6), or R, T, L, Q");
                component =
                    static_cast<char>(std::toupper(static_cast<unsigned char>(component::FromArchive(optarg[0]))));
                break;
            case kKm:
                km = true;
                break;
            default:
                return cli::Common(c, argv, "quarvel-plot", kUsage);
        }
    }
    // The default name follows the same precedence as the drawing below: coverage before section
    // before traces.
    if (out.empty()) out = !coverageRoot.empty() ? "coverage.png" : section ? "section.png" : "traces.png";
    // The size test comes first because size() - 4 would wrap around for a shorter name. At least
    // one character must stand before the ending, so ".png" is refused and "a.png" passes; the
    // comparison minds case, so "a.PNG" is refused.
    if (out.size() < 5 || out.compare(out.size() - 4, 4, ".png") != 0)
        return cli::ValueError("quarvel-plot", "--out " + out + ": the picture's name must end in .png");
    pictures::SetPicture(out);
    // The picture goes into a folder that is there: none is made.
    {
        const auto slash = out.find_last_of('/');
        // Three cases: "a.png" gives ".", "/a.png" gives "/" where cutting at the slash would
        // leave an empty name, and "pics/a.png" gives "pics".
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
        struct stat st {};
        // stat follows symbolic links, so a link to a folder is accepted as one.
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return cli::ValueError("quarvel-plot", "--out " + out + ": the folder " + dir + " does not exist");
        if (access(dir.c_str(), W_OK) != 0)
            return cli::ValueError("quarvel-plot", "--out " + out + ": the folder " + dir + " can not be written");
    }
    if (!coverageRoot.empty()) {
        // The run's root is the option's own value, so an operand left over here is a mistake.
        if (section || optind < argc) return cli::UsageError("quarvel-plot", "--coverage takes only ROOT", kUsage);
        return pictures::DrawCoverage(coverageRoot, out);
    }
    if (optind >= argc) return cli::UsageError("quarvel-plot", "no trace given", kUsage);
    // Operands go on unsorted: they may be trace files or the pair ROOT EVENT, and telling them
    // apart is left to DrawSection.
    if (section) return pictures::DrawSection(std::vector<std::string>(argv + optind, argv + argc), component, km, out);
    // Reached only without --section, where neither option would have an effect, so they are
    // refused instead of being dropped silently.
    if (component != 0 || km) return cli::UsageError("quarvel-plot", "--component and --km go with --section", kUsage);

    return pictures::DrawTraces(std::vector<std::string>(argv + optind, argv + argc), out);
}
