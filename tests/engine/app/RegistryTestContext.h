#pragma once
// A temporary application home and a copy of the fixture bundle (tests/fixtures/configbundle)
// for tests of the configuration registry, with a log capture that also shows analytics and
// may be written from worker threads. A "launch" is a fresh configuration manager state and
// fresh class-wide state, then the start-up load, in the same home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogger.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "support/ConsoleLogCapture.h"
#include "support/MainLoopWait.h"

namespace registry_test {

namespace fs = std::filesystem;

// Log lines and analytics ("[A] ...") from any thread.
class LogCapture : public log_test::ConsoleLogCapture {
public:
    LogCapture() : ConsoleLogCapture(true) {}
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A configuration property list with the given uid (none when empty), version and root id.
inline std::string configPlist(const std::string& uid, int version, const std::string& root = "root",
                               const std::string& extra = "") {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>KXClass</key>\n\t<string>KXConfig</string>\n";
    if (!uid.empty()) out += "\t<key>uid</key>\n\t<string>" + uid + "</string>\n";
    out += "\t<key>version</key>\n\t<integer>" + std::to_string(version) + "</integer>\n";
    out += "\t<key>rootControllerDefinitionId</key>\n\t<string>" + root + "</string>\n";
    out += extra;
    out += "</dict>\n</plist>\n";
    return out;
}

// Moves a file's modification time by whole seconds from now.
inline void setModified(const std::string& path, int secondsFromNow) {
    auto now = fs::file_time_type::clock::now();
    fs::last_write_time(path, now + std::chrono::seconds(secondsFromNow));
}

class RegistryHome : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxregistrytest.XXXXXX";
        root_ = ::mkdtemp(pattern);
        previousBundle_ = plat::Bundle::mainBundle()->bundlePath();
        bundle_ = root_ + "/Registry.app";
        fs::copy(std::string(KX_FIXTURES_DIR) + "/configbundle", bundle_, fs::copy_options::recursive);
        plat::Bundle::setMainBundlePath(bundle_);
        setHome("App-1");
        delegate_ = std::make_shared<kx::KXAppDelegate>();
        kx::KXAppDelegate::setAppDelegate(delegate_);
        fresh();
    }
    void TearDown() override {
        kx_test::drainMainLoop(0.05);
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXConfigManager::resetForTesting();
        kx::KXAppDelegate::setAppDelegate(nullptr);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Bundle::setMainBundlePath(previousBundle_);
        fs::remove_all(root_);
    }

    // The home folder by name under the test's folder (a restored backup gets another name).
    void setHome(const std::string& name) {
        home_ = root_ + "/" + name;
        fs::create_directories(home_);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::ApplicationHome::setRoot(home_);
    }
    void renameHome(const std::string& name) {
        plat::UserDefaults::resetStandardUserDefaults();
        fs::rename(home_, root_ + "/" + name);
        setHome(name);
    }

    // Fresh process-wide state, as a new process would have it.
    void fresh() {
        kx_test::drainMainLoop(0.02);
        auto mgr = kx::KXConfigManager::sharedInstance();
        mgr->removeAllObjects();
        mgr->setFolderName(kx::Value("Definitions"));
        kx::KXConfigManager::resetForTesting();
        plat::UserDefaults::resetStandardUserDefaults();
    }
    kx::Ref<kx::KXConfigManager> launch() {
        fresh();
        log_.clear();
        auto mgr = kx::KXConfigManager::sharedInstance();
        // On the main thread the load asks servers on workers: it has ended once their answers
        // have been handed back.
        mgr->loadConfigInfos();
        EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return !mgr->startupLoadPending(); }));
        return mgr;
    }

    // Replaces entries of the bundle's Info.plist (absent values remove the key).
    void setInfo(std::initializer_list<std::pair<const char*, kx::Value>> entries) {
        std::string path = bundle_ + "/Info.plist";
        auto info = plat::PropertyList::read(kx::Data::fromString(readFile(path)), nullptr,
                                             plat::PropertyList::Mutability::MutableContainers)
                        ->dictionary();
        for (const auto& [key, value] : entries) {
            if (value.isAbsent()) {
                info->removeObjectForKey(kx::Value(key));
            } else {
                info->setObjectForKey(value, kx::Value(key));
            }
        }
        auto data = plat::PropertyList::write(kx::Value(info));
        writeFile(path, std::string(data->view()));
        plat::Bundle::setMainBundlePath(bundle_);
    }

    std::string documents(const std::string& name = "") const {
        return name.empty() ? home_ + "/Documents" : home_ + "/Documents/" + name;
    }
    static kx::Value pref(const char* key) { return plat::UserDefaults::standardUserDefaults()->objectForKey(key); }
    static void setPref(const char* key, const kx::Value& value) {
        plat::UserDefaults::standardUserDefaults()->setObjectForKey(value, key);
        EXPECT_TRUE(plat::UserDefaults::standardUserDefaults()->synchronize());
    }
    static kx::Value slotValue(const char* slot, const char* key) {
        return kx::KXConfigManager::sharedInstance()->getConfigData(slot)->objectForKey(key);
    }

    std::string root_;
    std::string home_;
    std::string bundle_;
    std::string previousBundle_;
    kx::Ref<kx::KXAppDelegate> delegate_;
    LogCapture log_;
};

}  // namespace registry_test
