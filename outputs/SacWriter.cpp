// SAC: one file a trace, through the one SAC encoder, with the station and event documents
// beside each group's traces.
#include "outputs/Grouping.h"
#include "outputs/Writer.h"

#include "sources/SacCodec.h"

namespace outputs {

namespace {

class SacWriter final : public FolderWriter {
public:
    using FolderWriter::FolderWriter;

    bool Add(trace::Trace&& t, std::string& why) override {
        const std::string path = PathFor(t, ".sac", why);
        if (path.empty() || !sac::WriteTrace(t, path, why)) return false;
        Written(t);
        return true;
    }
};

}  // namespace

std::unique_ptr<Writer> MakeSacWriter(const ExportOptions& o, Documents& docs) {
    return std::make_unique<SacWriter>(o, docs);
}

}  // namespace outputs
