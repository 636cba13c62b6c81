// The check of a channel epoch's stated sensitivity against its stages, once an epoch.
#pragma once

#include "processing/Stamp.h"

#include <functional>
#include <set>
#include <string>

namespace processing {

class SensitivityCheck {
public:
    // The stages' total sensitivity against the one the document states, at its frequency:
    // the magnitude of the stages' product there where it can be evaluated, else the product
    // of the stage gains. A warning through `say` when they are more than 5 % apart.
    void Check(const ChannelRef& ref, const std::function<void(const std::string&)>& say);

private:
    std::set<const metadata::Channel*> checked_;
};

}  // namespace processing
