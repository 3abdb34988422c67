#pragma once
// A shown configuration for the duration of a test: a phone delegate in en_US (so decorated
// asset ids resolve) and a current configuration whose registries the managers fill.
#include <memory>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"

namespace config_test {

class ShownConfig {
public:
    explicit ShownConfig(const char* uid = "test") {
        auto delegate = std::make_shared<kx::KXAppDelegate>();
        delegate->currentPlatform = "m";
        delegate->currentSystem = "i";
        delegate->currentSystemMajor = 8;
        delegate->currentLanguage = "en";
        delegate->currentCountry = "US";
        delegate->currentLocaleModifier = "~Len_US";
        kx::KXAppDelegate::setAppDelegate(delegate);
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(kx::Value(uid));
    }
    ~ShownConfig() {
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXAppDelegate::setAppDelegate(nullptr);
    }
    ShownConfig(const ShownConfig&) = delete;
    ShownConfig& operator=(const ShownConfig&) = delete;
};

}  // namespace config_test
