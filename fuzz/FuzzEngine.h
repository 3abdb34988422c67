#pragma once
// The engine state the macro targets resolve against: a home of the target's own, a current
// configuration and an application delegate, so that every macro kind has a source.
#include <filesystem>
#include <memory>
#include <string>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/UserDefaults.h"

namespace kxfuzz {

inline void prepareEngine(const char* homeName) {
    std::string home = (std::filesystem::temp_directory_path() / homeName).string();
    std::filesystem::create_directories(home);
    plat::ApplicationHome::setRoot(home);
    plat::UserDefaults::resetStandardUserDefaults();
    auto config = std::make_shared<kx::KXConfig>();
    config->uid_ = "cfg1";
    kx::KXConfigManager::sharedInstance()->focusConfig(config);
    auto delegate = std::make_shared<kx::KXAppDelegate>();
    delegate->appId = "app1";
    kx::KXAppDelegate::setAppDelegate(delegate);
}

}  // namespace kxfuzz
