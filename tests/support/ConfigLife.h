#pragma once
// One application's life on a master configuration given as bytes, as the fuzz target of
// configurations runs each input and as the tests replay what it found: a bundle of its own whose
// masterConfig.plist holds the bytes, a fresh home, every network request sent to a loopback
// port nothing listens on, a manual clock. The first screen is shown, then every tab; each screen
// the configuration defines is pushed (as a pushController action would) and each action it
// defines is run, its alerts and sheets answered; then the application ends and nothing of it is
// left for the next life. Each stage gives up once the deadline has passed; whoever watches the
// deadline reports the input that passed it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ClosedPort.h"
#include "AppClasses/KXAppAppDelegate.h"
#include "AppClasses/KXAppApplication.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXSerialize.h"
#include "engine/data/KXManagedItem.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/screens/KXViewController.h"
#include "platform/device/Device.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/ProxySettings.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/WebEngine.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace kx_test {

class ConfigLife {
public:
    // Clock seconds an action may stay busy (its alerts answered) before it is abandoned.
    static constexpr int kActionSteps = 40;
    static constexpr double kStep = 0.25;

    // `root` holds the bundle and the homes; it outlives the life.
    ConfigLife(const std::string& root, std::string_view masterBytes, double deadlineSeconds)
        : home_(root + "/home"), deadline_(now() + deadlineSeconds) {
        namespace fs = std::filesystem;
        const std::string bundle = root + "/Config.bundle";
        fs::remove_all(home_);
        fs::create_directories(bundle + "/en.lproj");
        write(bundle + "/Info.plist", kInfoPlist);
        write(bundle + "/masterConfig.plist", masterBytes);

        // Every request goes to a port nothing listens on; reachability asks no name server.
        const int port = closedPort();
        plat::SystemProxySettings proxies;
        proxies.httpProxy = proxies.httpsProxy = proxies.socksProxy = "127.0.0.1";
        proxies.httpPort = proxies.httpsPort = proxies.socksPort = port;
        plat::ProxySettings::setSystemProxySettings(proxies);
        plat::Reachability::setOverride(plat::Reachability::Override::WiFi);
        // Pages are not what is tried here, and the web engine's processes would outlive the
        // life: web views stay blank.
        plat::WebEngine::refuse("configurations are lived through without a web engine");

        clock_ = plat::ManualClock::install();
        plat::ApplicationHome::setRoot(home_);
        plat::Device::resetProfile();
        plat::Locale::setCurrent(plat::Locale("en_US"));
        plat::Locale::setPreferredLanguages({"en"});
        plat::Bundle::setMainBundlePath(bundle);
        plat::Bundle::mainBundle()->setLocalization("en");
        kx::KXLogSetConsoleSink([this](std::string_view line) {
            std::lock_guard guard(linesLock_);
            lines_.emplace_back(line);
            if (echo) std::fprintf(stderr, "%.*s", static_cast<int>(line.size()), line.data());
        });
    }

    ~ConfigLife() {
        end();
        kx::KXLogSetConsoleSink(nullptr);
        plat::ProxySettings::setSystemProxySettings({});
        plat::Reachability::setOverride(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    ConfigLife(const ConfigLife&) = delete;
    ConfigLife& operator=(const ConfigLife&) = delete;

    // The whole life, stage by stage; `stage` hears each stage's name as it begins.
    void live(void (*stage)(const char*) = nullptr) {
        auto enter = [&](const char* name) {
            if (stage) stage(name);
        };
        enter("launch and the first screen");
        launch();
        enter("every tab");
        showTabs();
        enter("every screen pushed");
        pushScreens();
        enter("every action run");
        runActions();
        enter("the end");
        end();
    }

    void launch() {
        app_ = std::make_shared<kx::KXAppApplication>();
        plat::Application::setSharedApplication(app_);
        delegate_ = std::make_shared<kx::KXAppAppDelegate>();
        app_->setDelegate(delegate_);
        app_->launch(nullptr);
        settle(8);
    }

    void showTabs() {
        auto tabs = delegate_ ? delegate_->tabBarController() : nullptr;
        if (!tabs) return;
        const std::size_t count = tabs->viewControllers().size();
        for (std::size_t i = 0; i < count && !pastDeadline(); ++i) {
            if (delegate_->tabBarController() != tabs) return;
            tabs->setSelectedIndex(i);
            settle(2);
        }
    }

    void pushScreens() {
        auto definitions = kx::KXControllerManager::sharedInstance()->activeDefinitions();
        if (!definitions || !delegate_) return;
        for (const kx::Value& id : definitions->allKeys()) {
            if (pastDeadline()) return;
            auto push = kx::Dictionary::of({{"KXClass", kx::Value("KXAction")},
                                            {"type", kx::Value("pushController")},
                                            {"uid", kx::Value("configLifePush")},
                                            {"properties", kx::Value(kx::Dictionary::of({{"controllerId", id}}))}});
            if (auto action = kx::KXSerialize::objectFromPropertyList(kx::Value(push)).as<kx::KXAction>()) run(action);
            if (auto nav = std::dynamic_pointer_cast<plat::NavigationController>(delegate_->activeNavigationController())) {
                nav->popToRootViewControllerAnimated(false);
                settle(1);
            }
        }
    }

    void runActions() {
        auto actions = kx::KXActionManager::sharedInstance()->activeActions();
        if (!actions || !delegate_) return;
        std::vector<kx::Value> all;
        for (const auto& [id, action] : *actions) all.push_back(action);
        for (const kx::Value& value : all) {
            if (pastDeadline()) return;
            if (auto action = value.as<kx::KXAction>()) run(action);
        }
    }

    // The end of the process: the application terminates, whatever it started ends with it,
    // and nothing of it is left for the next life. Once only.
    void end() {
        if (ended_) return;
        ended_ = true;
        if (app_ && !app_->isTerminated()) app_->terminate();
        settle(2);
        clock_->advance(5.0);
        if (delegate_) delegate_->window = nullptr;
        std::weak_ptr<kx::KXAppAppDelegate> ended = delegate_;
        delegate_ = nullptr;
        if (app_) app_->setDelegate(nullptr);
        kx::KXAppDelegate::setAppDelegate(nullptr);
        // A worker it started holds it while it runs.
        while (!ended.expired() && !pastDeadline()) {
            clock_->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        released_ = ended.expired();
        kx::KXActionManager::setSharedInstance(nullptr);
        kx::KXLogger::setHost(nullptr);
        kx::KXLogger::resetForTesting();
        plat::UserDefaults::resetStandardUserDefaults();
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXConfigManager::resetForTesting();
        kx::KXViewController::resetReturnToMasterRetryCount();
        kx::KXManagedItem::reset();
        plat::Application::setSharedApplication(nullptr);
        app_ = nullptr;
        plat::Device::resetProfile();
        plat::Locale::resetCurrent();
        plat::Locale::resetPreferredLanguages();
        plat::Clock::install(nullptr);
    }

    bool pastDeadline() const { return now() > deadline_; }
    // Whether the ended application was let go of before the deadline.
    bool released() const { return released_; }

    // Logged lines holding the text.
    int count(std::string_view text) const {
        std::lock_guard guard(linesLock_);
        int n = 0;
        for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines() const {
        std::lock_guard guard(linesLock_);
        return lines_;
    }

    // Echoes every logged line to stderr.
    bool echo = false;

private:
    static constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.example.configlife</string>
	<key>CFBundleName</key>
	<string>Config Life</string>
	<key>CFBundleVersion</key>
	<string>1.0</string>
	<key>CFBundleShortVersionString</key>
	<string>1.0.0</string>
	<key>KXAppId</key>
	<string>configlife</string>
	<key>KXPublisherId</key>
	<string>example</string>
	<key>KXEnablePush</key>
	<string>YES</string>
	<key>KXLogConsoleLevel</key>
	<integer>3</integer>
</dict>
</plist>
)";

    static double now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    static void write(const std::string& path, std::string_view bytes) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    // Asked of the engine, not read from the log: a configuration may set a console level that
    // hides the operation's lines.
    static bool configBusy() { return kx::KXConfigManager::sharedInstance()->configOperationUnderWay(); }

    // Lets the clock run, answering whatever alert or sheet comes up, for `steps` steps and
    // until the configuration work under way has ended (its workers run in real time).
    void settle(int steps) {
        for (int i = 0; i < steps || configBusy(); ++i) {
            if (pastDeadline()) return;
            clock_->runUntilIdle();
            answer();
            clock_->advance(kStep);
            if (configBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        clock_->runUntilIdle();
    }

    // Chooses the last button of the top-most alert (most often the one that goes on, an
    // approval's OK, so that the action behind it runs too) or the first of a sheet.
    void answer() {
        if (!app_) return;
        for (int n = 0; n < 4; ++n) {
            auto alerts = app_->visibleAlerts();
            if (!alerts.empty()) {
                const auto& alert = alerts.back();
                if (alert->numberOfButtons() > 0) {
                    alert->clickButtonAtIndex(alert->numberOfButtons() - 1);
                } else {
                    alert->dismissWithClickedButtonIndexAnimated(0, false);
                }
                clock_->runUntilIdle();
                continue;
            }
            auto sheets = plat::ActionSheet::visibleActionSheets();
            if (sheets.empty()) return;
            const auto& sheet = sheets.back();
            if (sheet->numberOfButtons() > 0) {
                sheet->clickButtonAtIndex(0);
            } else {
                sheet->dismissWithClickedButtonIndexAnimated(0, false);
            }
            clock_->runUntilIdle();
        }
    }

    // Runs the action to its end; one that waits on the user past its steps (a form, a picker,
    // the mail composer) is abandoned as a change of configuration would abandon it, and what
    // it presented goes, so that the next one is shown as the first was.
    void run(const kx::Ref<kx::KXAction>& action) {
        auto manager = kx::KXActionManager::sharedInstance();
        if (!manager->canRunAction()) manager->cancelActionsForConfigurationChange();
        manager->invokeAction(action, kx::KXActionInvocation{});
        for (int i = 0; i < kActionSteps && !pastDeadline(); ++i) {
            clock_->runUntilIdle();
            answer();
            if (manager->canRunAction() && !manager->actionChooserVisible()) break;
            clock_->advance(kStep);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!manager->canRunAction() || manager->actionChooserVisible()) manager->cancelActionsForConfigurationChange();
        settle(1);
        if (delegate_ && delegate_->window) {
            if (auto root = delegate_->window->rootViewController(); root && root->presentedViewController()) {
                root->dismissViewControllerAnimatedCompletion(false, {});
                settle(1);
            }
        }
    }

    std::string home_;
    double deadline_;
    std::shared_ptr<plat::ManualClock> clock_;
    std::shared_ptr<kx::KXAppApplication> app_;
    std::shared_ptr<kx::KXAppAppDelegate> delegate_;
    bool ended_ = false;
    bool released_ = false;
    mutable std::mutex linesLock_;
    std::vector<std::string> lines_;
};

}  // namespace kx_test
