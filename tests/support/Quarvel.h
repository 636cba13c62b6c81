// Runs the real quarvel binary in a scratch working directory with answers on standard input.
#pragma once

#include "tests/support/Fixtures.h"

#include <string>
#include <vector>

namespace fx {

class QuarvelRun {
public:
    QuarvelRun() = default;
    const TempDir& dir() const { return dir_; }
    std::string operator/(const std::string& rel) const { return dir_ / rel; }
    // The answers are joined with line feeds.
    RunResult Run(const std::vector<std::string>& answers, const std::vector<std::string>& env = {}) const;
    RunResult RunRaw(const std::string& input, const std::vector<std::string>& env = {}) const;
    std::string Log() const { return ReadText(dir_ / "slice.log"); }

private:
    TempDir dir_;
};

}  // namespace fx
