#pragma once
// The passes the device's pass library holds, optionally only those of some pass types and of
// one issuing organization. Its items are the library's pass objects, in the library's order.
// It takes part in no managed-item tracking.
#include <string>
#include <vector>

#include "engine/data/KXLocalDataSource.h"

namespace kx {

class KXPassLib : public KXLocalDataSource {
    KX_DECLARE_CLASS(KXPassLib)

public:
    KXPassLib();
    ~KXPassLib() override;

    Value passTypeIds_;  // an array of strings, empty by default
    std::string organizationName_;
    std::string passTypeId_;

protected:
    std::string loadThreadName() const override { return "KXPassLib load thread"; }
    ItemMaker makeItemMaker() override;
    bool contextRequiresReload(const Ref<Dictionary>& properties) override;
};

}  // namespace kx
