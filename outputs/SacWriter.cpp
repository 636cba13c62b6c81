// SAC: one file a trace, through the one SAC encoder, with the station and event documents
// beside each group's traces.
#include "outputs/Grouping.h"
#include "outputs/Writer.h"

#include "base/Handles.h"
#include "base/Paths.h"
#include "sources/SacCodec.h"

namespace outputs {

namespace {

class SacWriter final : public Writer {
public:
    SacWriter(const ExportOptions& o, Documents& docs) : o_(o), docs_(docs) {}

    bool Add(const trace::Trace& t, std::string& why) override {
        const std::string group = GroupOf(t, o_.per);
        const std::string dir = o_.out + "/" + group;
        const std::string name =
            (o_.per == Per::Station ? OriginKey(t) + "." : std::string()) + SeedIdentity(t).Id() + ".sac";
        if (!MakeDirs(dir)) {
            why = "the folder " + dir + " can not be made";
            return false;
        }
        if (!sac::WriteTrace(t, dir + "/" + name, why)) return false;
        groups_.Keep(group, t);
        return true;
    }

    bool Finish(std::vector<std::string>& messages) override {
        bool ok = true;
        for (const auto& [group, traces] : groups_.All())
            ok = WriteDocuments(o_.out + "/" + group, traces, docs_, messages) && ok;
        return ok;
    }

private:
    ExportOptions o_;
    Documents& docs_;
    Groups groups_;
};

}  // namespace

std::unique_ptr<Writer> MakeSacWriter(const ExportOptions& o, Documents& docs) {
    return std::make_unique<SacWriter>(o, docs);
}

}  // namespace outputs
