#pragma once
// The data source over the system log: the console messages this process wrote since it
// started (from one second before the application's start), one item per message with every
// key of the message as text and an "icon" chosen by the engine's level prefix, optionally only
// those of one level ("info", "warning", "critical"). Synchronous unless told otherwise.
#include <string>

#include "engine/data/KXLocalDataSource.h"

namespace kx {

class KXSystemLogSource : public KXLocalDataSource {
    KX_DECLARE_CLASS(KXSystemLogSource)

public:
    KXSystemLogSource();

    std::string level_ = "any";
    Value afterDatetime_;  // accepted; the query does not use it

protected:
    std::string loadThreadName() const override { return "Load System Console thread"; }
    ItemMaker makeItemMaker() override;
    bool contextRequiresReload(const Ref<Dictionary>& properties) override;
    void logPublish(const Value& result) override;
};

}  // namespace kx
