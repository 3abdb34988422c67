#pragma once
// Runs the application delegate as the platform would, one "process" per launch, over a copy
// of the fixture bundle and a temporary home that outlives the launches: each launch starts
// from fresh class-wide state (logger, preferences read from disk, configuration manager)
// while the files in the home carry over. Time is a manual clock; console lines are captured.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppClasses/KXAppAppDelegate.h"
#include "AppClasses/KXAppApplication.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXSerialize.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/NSStringJSON.h"
#include "engine/screens/KXViewController.h"
#include "platform/device/Device.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"

namespace app_test {

class LaunchHarness {
public:
    LaunchHarness() {
        char pattern[] = "/tmp/kxlaunchtest.XXXXXX";
        root = ::mkdtemp(pattern);
        home = root + "/home";
        bundle = root + "/Launch.bundle";
        std::filesystem::copy(std::string(KX_FIXTURES_DIR) + "/app/Launch.bundle", bundle,
                              std::filesystem::copy_options::recursive);
        clock = plat::ManualClock::install();
        plat::ApplicationHome::setRoot(home);
        plat::Device::resetProfile();
        plat::Locale::setCurrent(plat::Locale("en_US"));
        plat::Locale::setPreferredLanguages({"en"});
        useBundle();
        kx::KXLogSetConsoleSink([this](std::string_view line) {
            std::lock_guard guard(linesLock_);
            lines.emplace_back(line);
        });
    }

    ~LaunchHarness() {
        endProcess();
        plat::Application::setSharedApplication(nullptr);
        kx::KXAppDelegate::setAppDelegate(nullptr);
        kx::KXLogSetConsoleSink(nullptr);
        kx::KXLogger::setHost(nullptr);
        kx::KXLogger::resetForTesting();
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Device::resetProfile();
        plat::Locale::resetCurrent();
        plat::Locale::resetPreferredLanguages();
        plat::Clock::install(nullptr);
        std::filesystem::remove_all(root);
    }

    LaunchHarness(const LaunchHarness&) = delete;
    LaunchHarness& operator=(const LaunchHarness&) = delete;

    // A new process: fresh logger, preferences read again, an empty configuration manager, a
    // new application object and delegate. Answers what the launch handler answered.
    bool launch(const kx::Ref<kx::Dictionary>& options = nullptr) {
        endProcess();
        useBundle();
        app = std::make_shared<kx::KXAppApplication>();
        plat::Application::setSharedApplication(app);
        delegate = std::make_shared<kx::KXAppAppDelegate>();
        app->setDelegate(delegate);
        bool answer = delegate->applicationDidFinishLaunchingWithOptions(*app, options);
        clock->runUntilIdle();
        return answer;
    }

    // The platform's own path: the application object launches (did-finish-launching, then
    // did-become-active) and keeps its state, so the delegate sees it active, and
    // app->enterBackground() / enterForeground() move it on.
    // The options are the launch options (a URL, a push, a local notification).
    void launchThroughApplication(const kx::Ref<kx::Dictionary>& options = nullptr) {
        endProcess();
        useBundle();
        app = std::make_shared<kx::KXAppApplication>();
        plat::Application::setSharedApplication(app);
        delegate = std::make_shared<kx::KXAppAppDelegate>();
        app->setDelegate(delegate);
        app->launch(options);
        clock->runUntilIdle();
        finishConfigWork();
    }

    void becomeActive() {
        delegate->applicationDidBecomeActive(*app);
        clock->runUntilIdle();
        finishConfigWork();
    }

    // Lets every configuration operation under way reach its end: their worker threads run in
    // real time, so this waits (boundedly) while moving the clock in small steps.
    bool finishConfigWork() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (kx::KXConfigManager::sharedInstance()->configOperationUnderWay()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            clock->advance(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        clock->runUntilIdle();
        return true;
    }

    // Rewrites the bundle's version, as an update of the application would.
    void setBundleVersion(const std::string& version) { setInfoValue("CFBundleVersion", kx::Value(version)); }

    // Rewrites one entry of the bundle's Info.plist.
    void setInfoValue(const char* key, const kx::Value& value) {
        std::string path = bundle + "/Info.plist";
        auto stored = plat::PropertyList::read(*plat::FileManager::contentsAtPath(path))->dictionary();
        auto info = kx::Dictionary::make();
        for (const kx::Value& k : stored->allKeys()) info->setObjectForKey(stored->objectForKey(k), k);
        info->setObjectForKey(value, key);
        EXPECT_TRUE(plat::FileManager::writeData(*plat::PropertyList::write(kx::Value(info)), path, true));
        useBundle();
    }

    // Writes a configuration file anywhere (a bundle, a served file): fixtures may lie outside
    // the home, where the engine's own saves never write.
    static void writeConfigFile(const kx::Ref<kx::KXConfig>& config, const std::string& path) {
        ASSERT_TRUE(plat::FileManager::writeData(*kx::KXSerialize::dataFromObject(kx::Value(config)), path, true))
            << path;
    }

    // Makes the configuration the bundle's master (and the installed one, when installed).
    void setMaster(const kx::Ref<kx::KXConfig>& master) {
        writeConfigFile(master, bundle + "/masterConfig.plist");
        std::string installed = documents() + "/masterConfig.plist";
        if (plat::FileManager::fileExistsAtPath(installed)) {
            EXPECT_TRUE(master->saveAs(kx::Value(installed)));
        }
    }

    std::shared_ptr<plat::UserDefaults> prefs() const { return plat::UserDefaults::standardUserDefaults(); }
    std::string documents() const { return home + "/Documents"; }

    // Every record written to the log folder so far, oldest file first.
    std::vector<kx::Ref<kx::Dictionary>> writtenRecords() const {
        std::vector<kx::Ref<kx::Dictionary>> out;
        std::string dir = kx::KXLogger::logDirectory();
        auto names = plat::FileManager::contentsOfDirectoryAtPath(dir);
        if (!names) return out;
        std::sort(names->begin(), names->end());
        for (const std::string& name : *names) {
            auto bytes = plat::FileManager::contentsAtPath(dir + "/" + name);
            if (!bytes) continue;
            auto batch = kx::NSStringJSON::JSONValue(std::string(bytes->view())).dictionary();
            if (!batch) continue;
            if (auto log = batch->objectForKey("log").array()) {
                for (const kx::Value& r : *log) {
                    if (auto d = r.dictionary()) out.push_back(d);
                }
            }
        }
        return out;
    }

    // The records of one analytics event (or log level) code, after writing what is pending.
    std::vector<kx::Ref<kx::Dictionary>> recordsOfType(std::int64_t type) {
        kx::KXLogger::flushLogNow();
        std::vector<kx::Ref<kx::Dictionary>> out;
        for (auto& r : writtenRecords()) {
            if (r->objectForKey("type").int64Value() == type) out.push_back(r);
        }
        return out;
    }

    void clearLines() {
        std::lock_guard guard(linesLock_);
        lines.clear();
    }

    // Console lines holding the text.
    int count(std::string_view text) const {
        std::lock_guard guard(linesLock_);
        int n = 0;
        for (const std::string& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
    // Every console line so far, for failure messages.
    std::string all() const {
        std::lock_guard guard(linesLock_);
        std::string out;
        for (const std::string& line : lines) out += line;
        return out;
    }
    // Index of the first line holding the text, or -1.
    long indexOf(std::string_view text) const {
        std::lock_guard guard(linesLock_);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
        }
        return -1;
    }

    std::string root, home, bundle;
    std::shared_ptr<plat::ManualClock> clock;
    std::shared_ptr<kx::KXAppApplication> app;
    std::shared_ptr<kx::KXAppAppDelegate> delegate;
    std::vector<std::string> lines;

private:
    mutable std::mutex linesLock_;

    void useBundle() {
        plat::Bundle::setMainBundlePath(bundle);
        plat::Bundle::mainBundle()->setLocalization("en");
    }

    // Waits until nothing holds the ended process's delegate: a worker it started (a placemark
    // lookup, a configuration step that took the installed delegate) holds it while it runs,
    // and its location manager, still attached to the shared location service, would hear the
    // next launch's moves and authorisations and log them a second time into its lines.
    void awaitRelease(const std::weak_ptr<kx::KXAppAppDelegate>& ended) {
        kx::KXAppDelegate::setAppDelegate(nullptr);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended.expired()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the delegate of the ended launch is still held after 60 s";
                return;
            }
            clock->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // What the end of a process takes with it.
    void endProcess() {
        // Work still under way (configuration steps, animations) ends with its own process.
        if (delegate) {
            finishConfigWork();
            clock->advance(5.0);
        }
        if (delegate) delegate->window = nullptr;
        std::weak_ptr<kx::KXAppAppDelegate> ended = delegate;
        delegate = nullptr;
        if (app) app->setDelegate(nullptr);
        awaitRelease(ended);
        kx::KXLogger::setHost(nullptr);
        kx::KXLogger::resetForTesting();
        plat::UserDefaults::resetStandardUserDefaults();
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        // Class-wide state of the manager (the registry's loaded flag, the last update
        // requests) starts afresh with each process.
        kx::KXConfigManager::resetForTesting();
        kx::KXViewController::resetReturnToMasterRetryCount();
    }
};

}  // namespace app_test
