#pragma once
// A current configuration ("cfg1") with stored strings, a fresh application delegate, an
// application home of its own (preferences, keychain) and the demo bundle's Info.plist, so that
// every macro kind has something to read. Console lines are captured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "support/ConsoleLogCapture.h"

namespace macro_test {

class MacroFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-macros-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        home_ = pattern;
        plat::ApplicationHome::setRoot(home_);
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        plat::UserDefaults::resetStandardUserDefaults();
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXActionManager::setSharedInstance(nullptr);
        config = std::make_shared<kx::KXConfig>();
        config->uid_ = "cfg1";
        kx::KXConfigManager::sharedInstance()->focusConfig(config);
        delegate = std::make_shared<kx::KXAppDelegate>();
        delegate->appId = "app1";
        delegate->uniqueKXIdentifier = "KX-1234";
        delegate->currentPlatform = "m";
        kx::KXAppDelegate::setAppDelegate(delegate);
    }
    void TearDown() override {
        kx::KXConfigManager::sharedInstance()->focusConfig(nullptr);
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXAppDelegate::setAppDelegate(nullptr);
        kx::KXActionManager::setSharedInstance(nullptr);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Bundle::setMainBundlePath(".");
        plat::ApplicationHome::setRoot("");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Stored strings are kept rotated and scrambled; both steps undo themselves.
    void storeString(const std::string& id, std::string_view text) {
        config->ostrings_->setObjectForKey(
            kx::Value(kx::NSStringAdditions::rotateBy(kx::NSStringAdditions::scramble(text), 18)), kx::Value(id));
    }
    static kx::KXMacroManager& macros() { return *kx::KXMacroManager::sharedInstance(); }
    static std::string resolve(const std::string& text, const kx::Value& item = {}) {
        // The test's text is its configuration.
        return macros().resolveMacroWithItem(kx::Value::configured(text), item).str();
    }

    std::string home_;
    kx::Ref<kx::KXConfig> config;
    kx::Ref<kx::KXAppDelegate> delegate;
    log_test::ConsoleLogCapture log;
};

}  // namespace macro_test
