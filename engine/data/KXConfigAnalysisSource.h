#pragma once
// The data source that lists the findings (KXAnalysisMessage) of the configuration manager's
// analysis of one configuration, by uid.
#include <string>

#include "engine/data/KXConfigInfoSource.h"

namespace kx {

class KXConfigAnalysisSource : public KXConfigInfoSource {
    KX_DECLARE_CLASS(KXConfigAnalysisSource)

public:
    Value configId_;

protected:
    std::string loadThreadName() const override { return "Analyze Config thread"; }
    ItemMaker makeItemMaker() override;
    bool contextRequiresReload(const Ref<Dictionary>& properties) override;
    void logPublish(const Value& result) override;
};

}  // namespace kx
