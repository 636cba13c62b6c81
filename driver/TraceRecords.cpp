// The record of every trace cut into an output folder.
#include "driver/TraceRecords.h"

#include "base/mystd.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

void TraceRecords::Load() {
    if (loaded_) return;
    loaded_ = true;
    // In the order of the file: a window line begins a version of its trace's record, the gap
    // and overlap lines after it belong to the last version of theirs.
    std::istringstream in(ReadSmallFile(path_, std::size_t{1} << 28));
    for (std::string line; std::getline(in, line);) {
        if (in.eof()) break;  // a last line a killed run cut short
        outcome::Record one;
        outcome::ParseTraceLines(line + "\n", one);
        for (const outcome::Window& w : one.windows)
            versions_[{w.event, w.component}].push_back(Version{w, {}, {}});
        for (const outcome::Gap& g : one.gaps)
            if (auto it = versions_.find({g.event, g.component}); it != versions_.end())
                it->second.back().gaps.push_back(g);
        for (const outcome::Overlap& o : one.overlaps)
            if (auto it = versions_.find({o.event, o.component}); it != versions_.end())
                it->second.back().overlaps.push_back(o);
    }
}

const TraceRecords::Version* TraceRecords::Find(const std::string& event, char component, double cut) {
    Load();
    const auto it = versions_.find({event, component});
    if (it == versions_.end()) return nullptr;
    const std::string length = Format("%.3f", cut);
    for (auto v = it->second.rbegin(); v != it->second.rend(); ++v)
        if (Format("%.3f", v->window.cut) == length) return &*v;
    return nullptr;
}

void TraceRecords::Keep(Version v) {
    Load();
    const std::string text = outcome::TraceText(v.window, v.gaps, v.overlaps);
    versions_[{v.window.event, v.window.component}].push_back(std::move(v));
    // Appended at once, in one write, so that a run killed later leaves the record of every
    // trace it finished.
    if (!appending_.IsOpen() && !appending_.Open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND)) {
        failed_ = true;
        return;
    }
    if (::write(appending_.Fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) failed_ = true;
}

bool TraceRecords::WriteAll() {
    appending_.Close();
    if (!loaded_ || versions_.empty()) return true;
    std::string text;
    for (const auto& [key, versions] : versions_)
        for (std::size_t v = versions.size() > 2 ? versions.size() - 2 : 0; v < versions.size(); ++v)
            text += outcome::TraceText(versions[v].window, versions[v].gaps, versions[v].overlaps);
    return WriteFileAtomically(path_, text) && !failed_;
}
