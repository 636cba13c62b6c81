#include "processing/Processor.h"

#include "base/Paths.h"

#include "base/Component.h"
#include "base/Handles.h"
#include "base/mystd.h"
#include "metadata/PoleZeroFile.h"
#include "metadata/Response.h"
#include "processing/Sensitivity.h"
#include "processing/SacPlan.h"
#include "base/Version.h"
#include "sources/SacCodec.h"
#include "sources/SacHistory.h"
#include "sources/SacTrace.h"
#include "traveltime/TravelTime.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace processing {

namespace {

using Options = ProcessOptions;

// Every .sac file under a folder, with its path relative to the folder, in name order.
void CollectTraces(const std::string& dir, const std::string& rel,
                   std::vector<std::pair<std::string, std::string>>& out) {
    DirHandle d(opendir(dir.c_str()));
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        const std::string r = rel.empty() ? name : rel + "/" + name;
        if (IsDirectory(path)) {
            CollectTraces(path, r, out);
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sac") == 0) {
            out.emplace_back(path, r);
        }
    }
}

// Removes the temporaries of traces a run that was killed while writing left in a folder (its
// caller holds the folder's lock, so no run is writing them).
void RemoveLeftTemporaries(const std::string& dir, const Say& say) {
    DirHandle d(opendir(dir.c_str()));
    if (!d) return;
    while (const dirent* e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name.find(".sac.part") == std::string::npos || !IsPendingName(name)) continue;
        const std::string path = dir + "/" + name;
        if (unlink(path.c_str()) == 0) say(Format("removed %s, left by an ended run", path.c_str()));
    }
}

class Processor {
public:
    Processor(const Options& o, const Say& say) : o_(o), say_(say), plan_(MakePlan(o.steps)) {
        context_.sensitivity = &sensitivity_;
        context_.say = say_;
    }

    bool LoadInventory() {
        if (o_.inventory.empty()) return true;
        metadata::Messages messages;
        const bool ok = metadata::ReadStationXml(o_.inventory, inventory_, messages);
        for (const std::string& m : messages)
            say_(m);
        return ok;
    }

    // With no traces: the pole-zero file of every seismic channel epoch of the inventory;
    // channels of other instruments are counted as such. Returns the failures.
    int WriteEveryPoleZeroFile() {
        int other = 0;
        for (const metadata::Network& n : inventory_.networks)
            for (const metadata::Station& st : n.stations)
                for (const metadata::Channel& ch : st.channels) {
                    if (!metadata::IsSeismic(ch)) {
                        ++other;
                        continue;
                    }
                    WritePoleZeros({&n, &st, &ch});
                }
        if (other > 0)
            say_(
                Format("%d channel epochs that record no ground motion (pressure, temperature, mass positions, "
                       "...) have no pole-zero file",
                       other));
        say_(Format("%zu pole-zero files in %s", written_.size(), o_.pzDir.c_str()));
        return failures_;
    }

    // What became of a trace.
    enum class Result { Processed, AlreadyDone, Refused, FromRotation };

    // One trace through the steps asked, in their order: Refused when it was left untouched
    // for a reason that is named. The traces a rotation wrote are passed over.
    Result Process(const std::string& path, const std::string& rel) {
        std::string why;
        // The samples stay in the file unless the response is to be removed.
        std::optional<SacTrace> trace = SacTrace::Read(path, why, false);
        if (!trace) return Fail(path, why);
        if (trace->head.i[sac::NPTS] <= 0) return Fail(path, "it holds no samples");
        const char comp = trace->Component();
        if (trace->Text(sac::KUSER0) == processing::kRotatedMark) {
            // Written by a rotation: its vertical (or Z, N, E) takes part in the next one as it is.
            if (o_.rotate && comp != 'R' && comp != 'T' && comp != 'L' && comp != 'Q') Collect(std::move(*trace));
            return Result::FromRotation;
        }
        // A trace processed in place through a symbolic link is written where the link leads:
        // the link stays.
        std::string to = o_.outDir.empty() ? path : o_.outDir + "/" + rel;
        if (o_.outDir.empty()) {
            std::error_code ec;
            if (std::filesystem::is_symlink(path, ec)) {
                const std::filesystem::path target = std::filesystem::canonical(path, ec);
                if (ec) return Fail(path, "it is a symbolic link that leads nowhere");
                to = target.string();
            }
        }
        const SacHeader before = trace->head;
        bool samplesChanged = false;
        // Stamp; detrend, taper, remove the response, filter, resample; rotation comes last.
        processing::ChannelRef ref;
        if (!o_.inventory.empty()) {
            ref = processing::FindChannel(inventory_, *trace, o_.selection, why);
            if (ref.channel == nullptr) return Fail(path, why);
            if (!processing::StampHeader(ref, *trace, why)) return Fail(path, why);
            if (!o_.pzDir.empty()) WritePoleZeros(ref);
        }
        context_.channel = &ref;
        trace::History history;
        if (!RunPlan(plan_, *trace, context_, samplesChanged, history, why)) return Fail(path, why);
        trace->path = to;
        const bool same = (to == path || o_.outDir.empty()) && !samplesChanged &&
                          std::memcmp(&before, &trace->head, sizeof(SacHeader)) == 0;
        if (!same) {  // a second run changes no byte
            if (!o_.outDir.empty() && !MakeDirs(DirName(to)))
                return Fail(path, "the folder of " + to + " can not be made");
            if (!trace->Write(to, why)) return Fail(path, to + " " + why);
            // The steps' parameters beyond what the header's words hold, beside the trace.
            if (samplesChanged && !sac::KeepHistory(to, history, why)) say_(Format("warning: %s", why.c_str()));
        }
        const Result result = same ? Result::AlreadyDone : Result::Processed;
        if (!o_.rotate) return result;
        // Held for the rotation by name only: a network's traces are not kept in memory.
        if (!trace->data.empty()) trace->SamplesNowIn(to);
        Collect(std::move(*trace));
        return result;
    }

    // Rotates every event whose three components were processed since the last call.
    void RotateAll() {
        for (auto& [key, group] : groups_) {
            // Whatever happens to the event, its files are closed before the next one.
            struct Release {
                std::vector<SacTrace>& traces;
                ~Release() {
                    for (SacTrace& t : traces)
                        t.ReleaseFile();
                }
            } release{group};
            std::array<const SacTrace*, 3> zne{};
            for (const SacTrace& t : group) {
                const int g = component::Slot(t.Component());
                if (g > 0) zne[static_cast<std::size_t>(g - 1)] = &t;
            }
            const std::string who = key.substr(key.find('|') + 1);
            if (zne[0] == nullptr || zne[1] == nullptr || zne[2] == nullptr) {
                static const char* const kSlots[] = {"Z", "N (or 1)", "E (or 2)"};
                std::string missing;
                for (std::size_t k = 0; k < 3; ++k)
                    if (zne[k] == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(kSlots[k]);
                say_(Format("%s: a component is missing (%s); the event is not rotated", who.c_str(), missing.c_str()));
                ++failures_;
                continue;
            }
            std::string why, note;
            double incidence = 0.0;
            if (*o_.rotate == processing::RotateMode::Lqt && !Incidence(*zne[0], incidence, why)) {
                say_(Format("%s: %s; the event is not rotated", who.c_str(), why.c_str()));
                ++failures_;
                continue;
            }
            const std::string& firstPath = zne[1]->path;
            auto pathOf = [&](char letter) { return component::WithComponent(firstPath, letter); };
            processing::RotatedOutputs written;
            if (!processing::RotateEvent(zne, *o_.rotate, incidence, pathOf, why, note, &written)) {
                say_(Format("%s: %s; the event is not rotated", who.c_str(), why.c_str()));
                ++failures_;
                continue;
            }
            if (!note.empty()) say_(Format("%s: %s", who.c_str(), note.c_str()));
            KeepRotated(written);
            ++rotated_;
        }
        groups_.clear();
    }

    int rotated() const { return rotated_; }

    // Each rotated output's history: that of the trace whose header it took, and the rotation.
    void KeepRotated(const processing::RotatedOutputs& written) {
        for (const auto& [out, base] : written) {
            std::string why;
            trace::History h =
                sac::RecordedHistory(base->path, sac::HistoryOf(base->head, why).value_or(trace::History{}));
            trace::Step r{std::string(trace::steps::kRotate), {}, QUARVEL_VERSION};
            if (*MethodOf(*o_.rotate) != '\0') r.Set("method", MethodOf(*o_.rotate));
            std::erase_if(h, [](const trace::Step& s) { return s.name == trace::steps::kRotate; });
            h.push_back(std::move(r));
            if (!sac::KeepHistory(out, h, why)) say_(Format("warning: %s", why.c_str()));
        }
    }

    int failures() const { return failures_; }

private:
    Result Fail(const std::string& path, const std::string& why) {
        say_(Format("%s: %s; left untouched", path.c_str(), why.c_str()));
        ++failures_;
        return Result::Refused;
    }

    void WritePoleZeros(const processing::ChannelRef& ref) {
        if (!written_.insert(ref.channel).second) return;
        const metadata::Channel& ch = *ref.channel;
        std::string why;
        const std::optional<metadata::PoleZeros> pz = metadata::PoleZerosOf(ch.response, why);
        if (!pz) {
            say_(Format("no pole-zero file for channel %s: %s", ref.Name().c_str(), why.c_str()));
            return;
        }
        sensitivity_.Check(ref, say_);
        if (!MakeDirs(o_.pzDir)) {
            say_(Format("the folder %s can not be made", o_.pzDir.c_str()));
            return;
        }
        const std::string path = o_.pzDir + "/" + metadata::PoleZeroFileName(ref.network->code, ref.station->code, ch);
        const std::string text = metadata::PoleZeroFileText(ref.network->code, ref.station->code, ch, *pz);
        if (ReadSmallFile(path, 1U << 20) == text) return;
        if (!WriteFileAtomically(path, text)) say_(Format("%s can not be written", path.c_str()));
    }

    // Traces of one event at one station, location and band: the folder, the name without its
    // component, and the header's codes.
    void Collect(SacTrace t) {
        t.ReleaseFile();
        const std::string base = component::WithoutComponent(t.path);
        const std::string k = t.Text(sac::KCMPNM);
        const std::string key = t.Text(sac::KNETWK) + "." + t.Text(sac::KHOLE) + "." +
                                (k.size() == 3 ? k.substr(0, 2) : std::string()) + "|" + base;
        groups_[key].push_back(std::move(t));
    }

    // The first P's incidence at the station: asin(p v0 / R) in ak135.
    bool Incidence(const SacTrace& t, double& incidence, std::string& why) {
        if (o_.incidence) {
            incidence = *o_.incidence;
            return true;
        }
        const float gcarc = t.head.f[sac::GCARC], evdp = t.head.f[sac::EVDP];
        if (gcarc == sac::kUndef || evdp == sac::kUndef) {
            why = "its header states no GCARC or EVDP for the P incidence (give --incidence)";
            return false;
        }
        if (!model_) {
            std::string error;
            model_ = traveltime::EarthModel::Load("ak135", error);
            if (!model_) {
                why = error;
                return false;
            }
            times_ = std::make_unique<traveltime::TravelTimes>(*model_);
        }
        std::optional<traveltime::Arrival> p;
        if (times_->SetDepth(std::max(0.0, static_cast<double>(evdp)))) p = times_->First("firstP", gcarc);
        if (!p) {
            why = Format("ak135 has no first P at %.2f degrees from %.1f km", static_cast<double>(gcarc),
                         static_cast<double>(evdp));
            return false;
        }
        const double s = p->rayParam * 180.0 / M_PI * model_->SurfaceVelocity(true) / model_->Radius();
        incidence = std::asin(std::min(1.0, s)) * 180.0 / M_PI;
        return true;
    }

    const Options& o_;
    const Say& say_;
    Plan plan_;
    SensitivityCheck sensitivity_;
    StepContext context_;
    metadata::Inventory inventory_;
    std::map<std::string, std::vector<SacTrace>> groups_;
    std::unique_ptr<traveltime::EarthModel> model_;
    std::unique_ptr<traveltime::TravelTimes> times_;
    std::set<const metadata::Channel*> written_;
    int failures_ = 0;
    int rotated_ = 0;
};

}  // namespace

int ProcessTraces(const ProcessOptions& o, const Say& say) {
    Processor p(o, say);
    if (!p.LoadInventory()) return -1;
    if (o.inputs.empty()) return p.WriteEveryPoleZeroFile();
    std::vector<std::pair<std::string, std::string>> traces;
    for (const std::string& in : o.inputs) {
        if (IsDirectory(in)) {
            CollectTraces(in, "", traces);
        } else {
            const auto slash = in.find_last_of('/');
            traces.emplace_back(in, slash == std::string::npos ? in : in.substr(slash + 1));
        }
    }
    // Folder by folder (the components of an event lie in one): each folder that is written is
    // locked while its traces are processed and its events rotated, so that two runs on one
    // station's traces never mix their steps; what an ended run left there is removed first.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> folders;
    std::map<std::string, std::size_t> folderIndex;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const std::string to = o.outDir.empty() ? traces[i].first : o.outDir + "/" + traces[i].second;
        const auto [it, added] = folderIndex.emplace(DirName(to), folders.size());
        if (added) folders.push_back({DirName(to), {}});
        folders[it->second].second.push_back(i);
    }
    int counts[4] = {0, 0, 0, 0};  // by Processor::Result
    for (const auto& [dir, members] : folders) {
        FolderLock lock;
        if (!o.outDir.empty()) MakeDirs(dir);
        if (!lock.TryTake(dir) && lock.Busy()) {
            say(Format("%s is being processed by another run; waiting for it", dir.c_str()));
            lock.Take(dir);
        }
        RemoveLeftTemporaries(dir, say);
        for (const std::size_t i : members)
            ++counts[static_cast<int>(p.Process(traces[i].first, traces[i].second))];
        if (o.rotate) p.RotateAll();
    }
    // What became of each trace, apart: a run with nothing to do says so.
    std::string said =
        Format("%zu traces: %d processed, %d already done, %d refused", traces.size(), counts[0], counts[1], counts[2]);
    if (counts[3] > 0) said += Format(", %d written by a rotation", counts[3]);
    if (o.rotate) said += Format("; %d events rotated", p.rotated());
    say(said);
    return p.failures();
}

}  // namespace processing
