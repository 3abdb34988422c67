#pragma once
// The data source over the registry of the engine's applications on the device (kept by the
// configuration manager): one item per application, optionally only those of one publisher
// and one group, with or without the running application. An item is a copy of its registry
// entry with the icon as an image ("iconImage") in place of its bytes ("imgData"); the
// registry's own entries are never changed. Synchronous unless told otherwise.
#include <string>

#include "engine/data/KXLocalDataSource.h"

namespace kx {

class KXAppRegistrySource : public KXLocalDataSource {
    KX_DECLARE_CLASS(KXAppRegistrySource)

public:
    KXAppRegistrySource();

    std::string publisherId_;
    std::string groupId_;
    bool includeThisApp_ = true;

protected:
    std::string loadThreadName() const override { return "Load App Registry thread"; }
    ItemMaker makeItemMaker() override;
    bool contextRequiresReload(const Ref<Dictionary>& properties) override;
    void logPublish(const Value& result) override;
};

}  // namespace kx
