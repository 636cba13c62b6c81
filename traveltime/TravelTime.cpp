// The Earth model: its velocity model read and checked, then its slowness layers tabulated.
#include "traveltime/TravelTime.h"

#include "traveltime/SlownessLayers.h"
#include "traveltime/VelocityModel.h"

#include <fstream>
#include <sstream>

namespace traveltime {

// The built-in models' text (generated from traveltime/models at build time).
extern const char* const kAk135Text;
extern const char* const kIasp91Text;

// Defined here, where SlownessLayers.h makes ModelTables complete for unique_ptr to delete.
EarthModel::~EarthModel() = default;
double EarthModel::Radius() const { return tables_->radius; }
double EarthModel::SurfaceVelocity(bool p) const {
    return tables_->lines.empty() ? 0.0 : (p ? tables_->lines.front().vp : tables_->lines.front().vs);
}
double EarthModel::MaxSourceDepth() const { return tables_->core ? tables_->cmbDepth : tables_->radius; }

namespace {

// Returns null for a name that is not built in, which Load takes as a sign to look for a file. The
// match is exact, so AK135 is treated as a path.
const char* BuiltIn(const std::string& name) {
    if (name == "ak135") return kAk135Text;
    if (name == "iasp91") return kIasp91Text;
    return nullptr;
}

// Changes text only on success and error only on failure.
bool ReadText(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "the model " + path + " is neither ak135, iasp91 nor a readable .tvel file";
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        error = "the model file " + path + " can not be read";
        return false;
    }
    text = all.str();
    return true;
}

}  // namespace

// Tries the name as a built-in model, then as FILE+model, then as a plain path, so a file called
// ak135 needs a path such as ./ak135.
std::unique_ptr<EarthModel> EarthModel::Load(const std::string& nameOrPath, std::string& error) {
    if (const char* text = BuiltIn(nameOrPath)) return FromText(text, nameOrPath, error);
    // FILE+ak135: a regional model down to its last depth, the standard one below it.
    const auto plus = nameOrPath.rfind('+');
    // The split is at the last plus and counts only before a built-in name: a+b.tvel+ak135 reads
    // a+b.tvel, while a+b.tvel alone is opened whole.
    if (plus != std::string::npos && BuiltIn(nameOrPath.substr(plus + 1)) != nullptr) {
        std::string text;
        if (!ReadText(nameOrPath.substr(0, plus), text, error)) return nullptr;
        return FromText(text, nameOrPath.substr(0, plus), error, BuiltIn(nameOrPath.substr(plus + 1)));
    }
    std::ifstream in(nameOrPath);
    if (!in) {
        error = "the model " + nameOrPath + " is neither ak135, iasp91 nor a readable .tvel file";
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "the model file " + nameOrPath + " can not be read";
        return nullptr;
    }
    return FromText(text.str(), nameOrPath, error);
}

std::unique_ptr<EarthModel> EarthModel::FromText(const std::string& text, const std::string& name, std::string& error,
                                                 const char* below) {
    VelocityModel velocity;
    // BuildTables has no way to report an error, so a model that fails the reader must stop here.
    if (!ReadVelocityModel(text, name, below, velocity, error)) return nullptr;
    auto tables = std::make_unique<ModelTables>();
    BuildTables(velocity, *tables);
    // The constructor is private, so make_unique cannot call it.
    auto model = std::unique_ptr<EarthModel>(new EarthModel());
    model->name_ = name;
    model->notes_ = std::move(velocity.notes);
    model->tables_ = std::move(tables);
    return model;
}

}  // namespace traveltime
