#pragma once
// The data source that lists the configurations the configuration manager has registered, in
// the registry's order, optionally only those of one "type". The items are copies of the
// registry's records, taken when the load starts: a screen that edits an item never writes
// into the registry, and the registry may change while the list is made.
#include <string>

#include "engine/data/KXLocalDataSource.h"

namespace kx {

class KXConfigInfoSource : public KXLocalDataSource {
    KX_DECLARE_CLASS(KXConfigInfoSource)

public:
    std::string configType_;

    // A copy of the value whose containers are new and mutable, all the way down.
    static Value deepMutableCopy(const Value& value);

protected:
    std::string loadThreadName() const override { return "ConfigInfoSource load thread"; }
    ItemMaker makeItemMaker() override;
    bool contextRequiresReload(const Ref<Dictionary>& properties) override;
    void logPublish(const Value& result) override;
    void logEmptyContext() override;
    void logContextWithoutReload() override;
    void logContextApplied(const Ref<Dictionary>& properties) override;
};

}  // namespace kx
