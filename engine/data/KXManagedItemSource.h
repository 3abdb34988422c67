#pragma once
// The data source over the managed-item store: the stored records of one category, oldest
// first, each as an item with the "kxmi_" meta keys. Not shared: the category's records that
// the current configuration created. Shared: the category's shared records of every
// configuration.
#include <string>

#include "engine/data/KXLocalDataSource.h"

namespace kx {

class KXManagedItemSource : public KXLocalDataSource {
    KX_DECLARE_CLASS(KXManagedItemSource)

public:
    KXManagedItemSource();

    std::string category_;
    bool shared_ = false;

    void setDefaults();

protected:
    std::string loadThreadName() const override { return "KXManagedItemSource fetch thread"; }
    ItemMaker makeItemMaker() override;
    // Presence of "category" or "shared" reloads, even with the value the source has.
    bool contextRequiresReload(const Ref<Dictionary>& properties) override;
    void logInitialize(const Value& properties) override;
    void logReload() override;
    void logPublish(const Value& result) override;
};

}  // namespace kx
