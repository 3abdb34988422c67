/*
 * Keeps tests that work on process-wide singletons apart from one another. SetUp points the
 * application home at a new temporary folder before it resets the standard defaults, then empties
 * the configuration manager and installs a delegate; TearDown detaches these again and deletes the
 * folder. Tests reach the manager and the preferences through store() and prefs(), which fetch the
 * shared object on every call, and change the shown configuration with show(), whose uid becomes
 * part of per-configuration keys.
 */
#pragma once
// A home of its own (preferences, keychain), the demo bundle, a fresh application delegate
// with an application id, and the configuration manager showing a configuration of the given
// uid. Console lines are captured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "support/ConsoleLogCapture.h"

namespace lifecycle_test {

using kx::Value;

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-store-XXXXXX").string();
        // mkdtemp fills in the X's in place, so home_ is taken from the pattern only afterwards.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        home_ = pattern;
        plat::ApplicationHome::setRoot(home_);
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        plat::UserDefaults::resetStandardUserDefaults();
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXActionManager::setSharedInstance(nullptr);
        delegate = std::make_shared<kx::KXAppDelegate>();
        delegate->appId = "app1";
        kx::KXAppDelegate::setAppDelegate(delegate);
        show("shop");
    }
    void TearDown() override {
        kx::KXConfigManager::sharedInstance()->focusConfig(nullptr);
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXAppDelegate::setAppDelegate(nullptr);
        kx::KXActionManager::setSharedInstance(nullptr);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Bundle::setMainBundlePath(".");
        plat::ApplicationHome::setRoot("");
        // The error code keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Shows a configuration of that uid; empty shows none.
    void show(const std::string& uid) {
        if (uid.empty()) {
            kx::KXConfigManager::sharedInstance()->focusConfig(nullptr);
            return;
        }
        // Each call makes a new configuration, even for a uid shown before. After show("") the
        // member still holds the last one, so ask the manager what is shown.
        config = std::make_shared<kx::KXConfig>();
        config->uid_ = uid;
        kx::KXConfigManager::sharedInstance()->focusConfig(config);
    }

    static kx::KXConfigManager& store() { return *kx::KXConfigManager::sharedInstance(); }
    static std::shared_ptr<plat::UserDefaults> prefs() { return plat::UserDefaults::standardUserDefaults(); }

    // Every file under the folder, concatenated (what a reader of the disk would find).
    static std::string filesUnder(const std::string& folder) {
        std::string out;
        std::error_code ec;
        // A folder that is missing or cannot be opened gives an empty string, not a failure.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            out += text.str();
        }
        return out;
    }

    std::string home_;
    kx::Ref<kx::KXConfig> config;
    kx::Ref<kx::KXAppDelegate> delegate;
    // Constructed with the fixture, before SetUp runs.
    log_test::ConsoleLogCapture log;
};

}  // namespace lifecycle_test
