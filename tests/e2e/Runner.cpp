// The e2e runner: the built quarvel, with the built converter first on PATH.
#include "tests/support/Quarvel.h"

#include <cstdlib>

namespace fx {

RunResult QuarvelRun::RunRaw(const std::string& input, const std::vector<std::string>& env) const {
    // The built converter goes first on PATH, unless the test sets PATH itself.
    std::vector<std::string> e;
    const char* path = std::getenv("PATH");
    e.push_back(std::string("PATH=") + QUARVEL_BIN_DIR + ":" + (path ? path : "/usr/bin:/bin"));
    e.insert(e.end(), env.begin(), env.end());
    return fx::Run({QUARVEL_BIN}, dir_.path(), input, e);
}

RunResult QuarvelRun::Run(const std::vector<std::string>& answers, const std::vector<std::string>& env) const {
    std::string in;
    for (const auto& a : answers)
        in += a + "\n";
    return RunRaw(in, env);
}

}  // namespace fx
