#pragma once
// One application's life in a world given as bytes, as the fuzz target of configurations runs
// each input and as the tests replay what it found: a bundle of its own whose masterConfig.plist
// holds the master's bytes, beside whatever other files the world has (a second configuration in
// Definitions/, sources, strings, settings, images), a fresh home, every network request sent to
// a loopback peer as the system's proxy (one that answers from the bodies the world gives, else a
// port nothing listens on; a loopback address is reached without a proxy), a manual clock. The first screen is shown, then every tab; each screen the configuration
// defines is pushed (as a pushController action would) and each action it defines is run, its
// alerts and sheets answered with the buttons the world's answers choose; then a person's input
// drawn from the world's bytes (taps on what shows, typing, back, a tab, a turn of the device,
// background and back, a link of the application's scheme, a region crossed) and the end. A world may ask for a second launch on
// the same home, which lives through the first screen, the tabs and the person's input again.
// Each stage gives up once the deadline has passed; whoever watches the deadline reports the
// input that passed it. What the life saw go wrong without a crash is kept in findings(): an
// action still running with nothing on screen waiting for the person, whoever started it (the
// harness, a screen's appearance or timer, the person, the second launch: every stage is
// looked at), threads of the application still alive after it terminated. What the life
// reached (a script run to its end, a file of the bundle read, ...) is told by reach().
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ClosedPort.h"
#include "LoopbackServer.h"
#include "AppClasses/KXAppAppDelegate.h"
#include "AppClasses/KXAppApplication.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXScriptRuns.h"
#include "engine/config/KXSerialize.h"
#include "engine/data/KXManagedItem.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/http/KXStorageRequest.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/resources/KXResourceManagerInternal.h"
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
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/CredentialStorage.h"
#include "platform/net/ProxySettings.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Label.h"
#include "platform/ui/LocationService.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Region.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/WebEngine.h"
#include "platform/ui/Window.h"

namespace kx_test {

// What one life is given.
struct ConfigWorld {
    std::string master;  // the bytes of masterConfig.plist
    // Further files of the bundle, by their path in it ("Definitions/second.plist",
    // "Localizable.strings", "Info.plist" in place of the life's own, ...). A path that would
    // leave the bundle is skipped.
    std::vector<std::pair<std::string, std::string>> files;
    // The bytes a person's input is drawn from, two a step; none: no input.
    std::string person;
    // A second launch on the same home once the first life has ended.
    bool again = false;
    // What the loopback peer answers with, and the salt of its choices; no bodies: every
    // request goes to a port nothing listens on.
    std::vector<std::string> responses;
    std::uint64_t salt = 0;
    // The person's answers to the alerts and sheets that come up, one byte each in the order
    // they come (the button's index, modulo their number); once they run out, an alert is
    // answered with its last button (most often the one that goes on) and a sheet with its first.
    std::string answers;
};

// What one life reached, as the fuzzer's replay counts it over many.
struct LifeReach {
    bool ownFirstScreen = false;  // the first launch showed a screen of its own, not the emergency one
    bool scriptRan = false;       // a stored script's main() returned
    bool bundleFileRead = false;  // a file of the bundle that a configuration of the world names was opened
    bool served = false;          // the loopback peer answered a request
    bool tapRanAction = false;    // a tap of the person's input started an action
    bool switchedConfig = false;  // a configuration of another id was shown after the first
    bool launchedAgain = false;   // the second launch showed a screen of its own
};

class ConfigLife {
public:
    // Clock seconds an action may stay busy (its alerts answered) before it is looked at: one
    // that waits for the person then is abandoned, one that does not is given as long again
    // and more, and real seconds too (its request or worker may be slow on a busy machine),
    // before it is a finding.
    static constexpr int kActionSteps = 40;
    static constexpr int kActionGraceSteps = 400;
    static constexpr double kActionGraceSeconds = 5.0;
    static constexpr double kStep = 0.25;
    // Steps of a person's input at most.
    static constexpr std::size_t kPersonSteps = 24;

    // `root` holds the bundle and the homes; it outlives the life.
    ConfigLife(const std::string& root, std::string_view masterBytes, double deadlineSeconds)
        : ConfigLife(root, ConfigWorld{std::string(masterBytes), {}, {}, false, {}, 0, {}}, deadlineSeconds) {}

    ConfigLife(const std::string& root, ConfigWorld world, double deadlineSeconds)
        : world_(std::move(world)), home_(root + "/home"), deadline_(now() + deadlineSeconds) {
        namespace fs = std::filesystem;
        const std::string bundle = root + "/Config.bundle";
        std::error_code ignored;
        fs::remove_all(home_, ignored);
        fs::remove_all(bundle, ignored);
        fs::create_directories(bundle + "/en.lproj");
        write(bundle + "/Info.plist", kInfoPlist);
        for (const auto& [path, bytes] : world_.files) {
            if (!insideBundle(path)) continue;
            fs::create_directories(fs::path(bundle + "/" + path).parent_path(), ignored);
            write(bundle + "/" + path, bytes);
        }
        write(bundle + "/masterConfig.plist", world_.master);
        if (!world_.responses.empty()) server_ = std::make_unique<LoopbackServer>(world_.responses, world_.salt);
        bundle_ = bundle;
        collectNames();
        watchBundle();
        scriptsBefore_ = kx::KXScriptsRunToTheirEnd();
        storageDefaults();
        begin();
    }

    ~ConfigLife() {
        end();
        if (inotify_ >= 0) ::close(inotify_);
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
        server_.reset();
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
        enter("the person's input");
        person();
        enter("the end");
        end();
        if (!world_.again || pastDeadline()) return;
        enter("a second launch on the same home");
        begin();
        launch();
        reach_.launchedAgain = showsOwnScreen();
        enter("every tab of the second launch");
        showTabs();
        enter("the person's input to the second launch");
        person();
        enter("the second end");
        end();
    }

    void launch() {
        app_ = std::make_shared<kx::KXAppApplication>();
        plat::Application::setSharedApplication(app_);
        delegate_ = std::make_shared<kx::KXAppAppDelegate>();
        app_->setDelegate(delegate_);
        app_->launch(nullptr);
        settle(8);
        if (!launched_) reach_.ownFirstScreen = showsOwnScreen();
        launched_ = true;
        auto first = kx::KXConfigManager::sharedInstance()->currentConfig();
        firstConfigId_ = first && first->uid_ ? *first->uid_ : std::string();
        judge("the launch");
    }

    void showTabs() {
        auto tabs = delegate_ ? delegate_->tabBarController() : nullptr;
        if (!tabs) return;
        const std::size_t count = tabs->viewControllers().size();
        for (std::size_t i = 0; i < count && !pastDeadline(); ++i) {
            if (delegate_->tabBarController() != tabs) return;
            tabs->setSelectedIndex(i);
            settle(2);
            judge("a tab shown");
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

    // The person's input: each two bytes of the world's are one step, the first choosing
    // what is done, the second what to (which view, text, tab, orientation, link, region).
    void person() {
        const std::string& bytes = world_.person;
        for (std::size_t i = 0; i + 1 < bytes.size() && i / 2 < kPersonSteps && app_ && !pastDeadline(); i += 2) {
            act(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]));
            settle(2);
            judge("a step of the person's input");
        }
    }

    // The end of the process: the application terminates, whatever it started ends with it,
    // and nothing of it is left for the next life. Once a launch.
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
        released_ = released_ && ended.expired();
        // Its workers end with it; a process-wide one (the network thread) stays.
        std::vector<std::string> left = threadsStartedSince(threadsBefore_);
        while (!left.empty() && !pastDeadline()) {
            clock_->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            left = threadsStartedSince(threadsBefore_);
        }
        if (!left.empty()) {
            std::string names;
            for (const std::string& name : left) names += (names.empty() ? "" : ", ") + name;
            finding("threads alive after terminate: " + names);
        }
        kx::KXActionManager::setSharedInstance(nullptr);
        kx::KXLogger::setHost(nullptr);
        kx::KXLogger::resetForTesting();
        plat::UserDefaults::resetStandardUserDefaults();
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXConfigManager::resetForTesting();
        kx::KXViewController::resetReturnToMasterRetryCount();
        kx::KXManagedItem::reset();
        forgetWhatTheProcessLearnt();
        plat::Application::setSharedApplication(nullptr);
        app_ = nullptr;
        plat::Device::resetProfile();
        plat::Locale::resetCurrent();
        plat::Locale::resetPreferredLanguages();
        plat::Clock::install(nullptr);
        kx::KXLogSetConsoleSink(nullptr);
        plat::ProxySettings::setSystemProxySettings({});
        plat::Reachability::setOverride(std::nullopt);
    }

    bool pastDeadline() const { return now() > deadline_; }
    // Whether every ended application was let go of before the deadline.
    bool released() const { return released_; }
    // Requests the loopback peer answered (0 without one).
    int served() const { return server_ ? server_->requestCount() : 0; }
    // What the life reached so far.
    LifeReach reach() {
        drainBundleReads();
        LifeReach out = reach_;
        out.scriptRan = kx::KXScriptsRunToTheirEnd() > scriptsBefore_;
        out.served = served() > 0;
        return out;
    }
    // What went wrong without a crash, one line each.
    std::vector<std::string> findings() const {
        std::lock_guard guard(linesLock_);
        return findings_;
    }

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
        noteConfigShown();
    }

    // A configuration of another id than the launch's first is current.
    void noteConfigShown() {
        if (!launched_ || reach_.switchedConfig) return;
        auto current = kx::KXConfigManager::sharedInstance()->currentConfig();
        if (current && current->uid_ && *current->uid_ != firstConfigId_) reach_.switchedConfig = true;
    }

    // The first screen is the configuration's own: a window with a screen, and no emergency
    // screen (what shows when a screen cannot be made) among what shows.
    bool showsOwnScreen() const {
        if (!app_) return false;
        auto window = screenWindow();
        if (!window || !window->rootViewController()) return false;
        auto current = kx::KXConfigManager::sharedInstance()->currentConfig();
        if (!current || (current->uid_ && *current->uid_ == kx::kKXEmergencyConfigUid)) return false;
        return !showsEmergencyLabel(window, 0);
    }

    static bool showsEmergencyLabel(const kx::Ref<plat::View>& view, int depth) {
        if (!view || depth > 48 || view->isHidden() || view->alpha() < 0.01) return false;
        auto label = std::dynamic_pointer_cast<plat::Label>(view);
        if (label && label->text().starts_with("Error attempting to create controller")) return true;
        for (const auto& sub : view->subviews())
            if (showsEmergencyLabel(sub, depth + 1)) return true;
        return false;
    }

    // Files every launch opens whatever its configurations say (the master, the application's
    // Info.plist, the inspector, every configuration in Definitions/, the settings, the launch
    // image, the strings, the script bridge): their opening tells nothing of what a
    // configuration asked for, even one that names them.
    static bool openedByEveryLaunch(const std::string& path) {
        const std::string name = std::filesystem::path(path).filename().string();
        return path == "masterConfig.plist" || path == "Info.plist" || path == "inspector.plist" ||
               path.starts_with("Definitions/") || path.starts_with("Settings.bundle/") ||
               name.starts_with("LaunchImage") || name == "Localizable.strings" || name == "KXBridge.js";
    }

    // The string values of the world's configurations (the master and those in Definitions/),
    // read as the engine reads them: text elsewhere in their bytes names nothing.
    void collectNames() {
        auto strings = [this](const std::string& bytes) {
            auto value = plat::PropertyList::read(kx::Data(bytes.data(), bytes.size()));
            if (value) collectStrings(*value, 0);
        };
        strings(world_.master);
        for (const auto& [path, bytes] : world_.files) {
            if (path.starts_with("Definitions/")) strings(bytes);
        }
    }

    void collectStrings(const kx::Value& value, int depth) {
        if (depth > 64 || configStrings_.size() > 100000) return;
        if (value.isString()) {
            configStrings_.insert(value.str());
        } else if (auto dictionary = value.dictionary()) {
            for (const auto& [key, element] : *dictionary) collectStrings(element, depth + 1);
        } else if (auto array = value.array()) {
            for (const kx::Value& element : *array) collectStrings(element, depth + 1);
        }
    }

    // Whether a configuration of the world names the file at `path` of the bundle as the engine
    // finds a bundle file: a URL of the bundle's form ("file://#/path", in a URL or a template),
    // the path as a whole value, or, for a PNG of Images/, the id of that standard image (its
    // name without ".png", and without the scale a "@2x" or "@3x" variant is chosen by). A URL
    // of another place that ends in the same name ("http://host/file?path=./second.plist")
    // names no file of the bundle.
    bool namedByConfiguration(const std::string& path) const {
        static constexpr std::string_view kBundleForm = "file://#/";
        std::string imageId, unscaledId;
        if (path.starts_with("Images/") && path.ends_with(".png")) {
            const std::string name = path.substr(7);
            for (std::size_t at = 0; at < name.size();) {
                if (name.compare(at, 4, ".png") == 0) at += 4;
                else imageId.push_back(name[at++]);
            }
            if (imageId.ends_with("@2x") || imageId.ends_with("@3x")) unscaledId = imageId.substr(0, imageId.size() - 3);
        }
        for (const std::string& text : configStrings_) {
            if (text == path || text == "./" + path || (!imageId.empty() && text == imageId) ||
                (!unscaledId.empty() && text == unscaledId))
                return true;
            for (std::size_t at = text.find(kBundleForm); at != std::string::npos;
                 at = text.find(kBundleForm, at + 1)) {
                std::size_t from = at + kBundleForm.size();
                while (text.compare(from, 2, "./") == 0 || text.compare(from, 1, "/") == 0)
                    from += text[from] == '/' ? 1 : 2;
                const std::size_t end = text.find_first_of("?#\"' <>)", from);
                if (text.compare(from, end == std::string::npos ? std::string::npos : end - from, path) == 0) return true;
            }
        }
        return false;
    }

    // Opened files of the bundle are told by the kernel: whatever part of the engine reads
    // them, and however the configuration set its console.
    void watchBundle() {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) return;
        auto watch = [&](const std::string& dir, const std::string& relative) {
            const int wd = ::inotify_add_watch(inotify_, dir.c_str(), IN_OPEN);
            if (wd >= 0) watched_[wd] = relative;
        };
        watch(bundle_, "");
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(bundle_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && watched_.size() < 256)
                watch(it->path().string(), std::filesystem::relative(it->path(), bundle_).string() + "/");
        }
    }

    void drainBundleReads() {
        if (inotify_ < 0) return;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (!(event->mask & IN_OPEN) || (event->mask & IN_ISDIR) || event->len == 0) continue;
                auto dir = watched_.find(event->wd);
                if (dir == watched_.end()) continue;
                const std::string path = dir->second + event->name;
                // Only a file the configuration asked for: every launch reads some of the bundle's
                // own (the master, Info.plist, the inspector, Definitions/, the settings, the
                // launch image, the strings), and every script's engine the script bridge.
                if (!openedByEveryLaunch(path) && namedByConfiguration(path)) reach_.bundleFileRead = true;
            }
        }
    }

    // The button the person presses among `count`: the world's next answer, else `otherwise`.
    std::size_t nextAnswer(std::size_t count, std::size_t otherwise) {
        if (answered_ >= world_.answers.size()) return otherwise;
        return static_cast<unsigned char>(world_.answers[answered_++]) % count;
    }

    // Answers the top-most alert, then the top-most sheet, with the world's answers.
    void answer() {
        if (!app_) return;
        for (int n = 0; n < 4; ++n) {
            auto alerts = app_->visibleAlerts();
            if (!alerts.empty()) {
                const auto& alert = alerts.back();
                const auto count = static_cast<std::size_t>(std::max(0L, alert->numberOfButtons()));
                if (count > 0) {
                    alert->clickButtonAtIndex(static_cast<long>(nextAnswer(count, count - 1)));
                } else {
                    alert->dismissWithClickedButtonIndexAnimated(0, false);
                }
                clock_->runUntilIdle();
                continue;
            }
            auto sheets = plat::ActionSheet::visibleActionSheets();
            if (sheets.empty()) return;
            const auto& sheet = sheets.back();
            const auto count = static_cast<std::size_t>(std::max(0L, sheet->numberOfButtons()));
            if (count > 0) {
                sheet->clickButtonAtIndex(static_cast<long>(nextAnswer(count, 0)));
            } else {
                sheet->dismissWithClickedButtonIndexAnimated(0, false);
            }
            clock_->runUntilIdle();
        }
    }

    // What the engine keeps for the process's life rather than an application's, put back as a
    // new process has it, so that a life does not depend on the lives lived before it in the
    // same process: the stored scripts found past their bounds or not compiling (which would
    // not run again), what servers said of cached copies, the cache's measured size (a new
    // process measures the home's cache again before it trims it), the credentials kept for
    // the session, the storage service's keys and host, the banner's loading state.
    void forgetWhatTheProcessLearnt() {
        const StorageDefaults& defaults = storageDefaults();
        kx::KXForgetScriptVerdicts();
        kx::resourcemanager::forgetChangeAnswers();
        kx::KXResourceManager::sharedInstance()->resetCacheCounters();
        plat::CredentialStorage::resetSessionCredentials();
        kx::KXStorageRequest::setSharedAccessKey(defaults.accessKey);
        kx::KXStorageRequest::setSharedSecretAccessKey(defaults.secretKey);
        kx::KXStorageRequest::setS3Host("");  // read again from the next bundle's Info.plist
        kx::KXStorageRequest::setDefaultRequestScheme(defaults.scheme);
        kx::KXViewController::resetBannerState();
    }
    // The storage service's settings as the process starts with them: read as the first life
    // begins, before any configuration could set them.
    struct StorageDefaults {
        std::string accessKey = kx::KXStorageRequest::sharedAccessKey();
        std::string secretKey = kx::KXStorageRequest::sharedSecretAccessKey();
        std::string scheme = kx::KXStorageRequest::defaultRequestScheme();
    };
    static const StorageDefaults& storageDefaults() {
        static const StorageDefaults defaults;
        return defaults;
    }

    // The process's set-up for one launch on the life's bundle and home.
    void begin() {
        ended_ = false;
        // Every request goes to the loopback peer (or a port nothing listens on); reachability
        // asks no name server.
        const int port = server_ && server_->port() ? server_->port() : closedPort();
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
        plat::LocationService::shared().reset();
        plat::Bundle::setMainBundlePath(bundle_);
        plat::Bundle::mainBundle()->setLocalization("en");
        kx::KXLogSetConsoleSink([this](std::string_view line) {
            std::lock_guard guard(linesLock_);
            lines_.emplace_back(line);
            if (echo) std::fprintf(stderr, "%.*s", static_cast<int>(line.size()), line.data());
        });
        // The race detector's runtime starts a thread of its own with the process's first
        // thread: one started and joined here makes sure it is counted before the life.
        std::thread([] {}).join();
        threadsBefore_ = threadIds();
    }

    void finding(std::string what) {
        std::lock_guard guard(linesLock_);
        findings_.push_back(std::move(what));
    }

    // A relative path of plain names, so that a file of the world stays in the bundle.
    static bool insideBundle(const std::string& path) {
        if (path.empty() || path.size() > 200 || path.front() == '/') return false;
        for (const auto& part : std::filesystem::path(path)) {
            if (part == ".." || part == "." || part.empty()) return false;
        }
        return path != "masterConfig.plist";
    }

    static std::set<long> threadIds() {
        std::set<long> ids;
        if (DIR* dir = ::opendir("/proc/self/task")) {
            while (dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
            }
            ::closedir(dir);
        }
        return ids;
    }

    // The names of the threads alive now that were not before, the process's own aside.
    static std::vector<std::string> threadsStartedSince(const std::set<long>& before) {
        // Threads that live as long as the process, whichever life first needed them.
        static constexpr std::string_view kProcessWide[] = {"KXHTTPRequest n"};
        std::vector<std::string> names;
        for (long id : threadIds()) {
            if (before.count(id)) continue;
            std::ifstream in("/proc/self/task/" + std::to_string(id) + "/comm");
            std::string name;
            if (!std::getline(in, name)) continue;  // ended meanwhile
            bool processWide = false;
            for (std::string_view wide : kProcessWide) processWide |= name == wide;
            if (!processWide) names.push_back(name.empty() ? std::to_string(id) : name);
        }
        return names;
    }

    // Something on screen waits for the person: an alert, a sheet, a chooser or popover of the
    // action manager, a controller presented over the window's.
    bool personAwaited() const {
        auto manager = kx::KXActionManager::sharedInstance();
        if (manager->actionChooserVisible() || !manager->popover().isNil()) return true;
        if (!plat::ActionSheet::visibleActionSheets().empty()) return true;
        if (!app_) return false;
        if (!app_->visibleAlerts().empty()) return true;
        for (const auto& window : app_->windows()) {
            if (auto root = window->rootViewController(); root && root->presentedViewController()) return true;
        }
        return false;
    }

    // Whether an action runs (or its chooser shows).
    static bool busy() {
        auto manager = kx::KXActionManager::sharedInstance();
        return !manager->canRunAction() || manager->actionChooserVisible();
    }

    // Waits for the run under way to end, its alerts answered; one that waits on the person
    // past its steps (a form, a picker, the mail composer) is left to the person. One still
    // running with nothing waiting for the person is given more time, its alerts left up so
    // that they show, and is a finding when it still runs on with nothing shown (and is then
    // cancelled, so that the life goes on). Whether a run still waits for the person.
    bool awaitRun(const std::string& how) {
        for (int i = 0; i < kActionSteps && !pastDeadline(); ++i) {
            clock_->runUntilIdle();
            answer();
            if (!busy()) break;
            clock_->advance(kStep);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double graceEnd = now() + kActionGraceSeconds;
        for (int i = 0; (i < kActionGraceSteps || now() < graceEnd) && busy() && !personAwaited() && !pastDeadline();
             ++i) {
            if (i < kActionGraceSteps) clock_->advance(kStep);
            clock_->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        noteConfigShown();
        if (busy() && !personAwaited() && !pastDeadline()) {
            auto manager = kx::KXActionManager::sharedInstance();
            const kx::Value id = manager->invokedActionId();
            finding("an action still running with nothing waiting for the person: " +
                    (id.isString() ? id.str() : std::string("(no id)")) + " (" + how + ")");
            manager->cancelActionsForConfigurationChange();
            settle(1);
        }
        return busy();
    }

    // A run that someone else started (a screen's appearance or timer, a link, the person, the
    // launch) is judged as the harness's own are.
    void judge(const char* stage) {
        if (!app_ || !busy() || pastDeadline()) return;
        awaitRun(std::string("started during ") + stage);
    }

    // Runs the action to its end (awaitRun); one still waiting for the person is abandoned as
    // a change of configuration would abandon it, and what it presented goes, so that the next
    // one is shown as the first was. A run under way before it is judged first.
    void run(const kx::Ref<kx::KXAction>& action) {
        judge("the harness's previous step");
        auto manager = kx::KXActionManager::sharedInstance();
        if (!manager->canRunAction()) manager->cancelActionsForConfigurationChange();
        manager->invokeAction(action, kx::KXActionInvocation{});
        const bool waiting =
            awaitRun("invoked as " + (action->uid().isString() ? action->uid().str() : std::string("(no id)")));
        if (waiting) kx::KXActionManager::sharedInstance()->cancelActionsForConfigurationChange();
        settle(1);
        if (delegate_ && delegate_->window) {
            if (auto root = delegate_->window->rootViewController(); root && root->presentedViewController()) {
                root->dismissViewControllerAnimatedCompletion(false, {});
                settle(1);
            }
        }
    }

    // ---- the person

    static bool shownOnScreen(const plat::View& view) {
        return !view.isHidden() && view.alpha() >= 0.01 && view.isUserInteractionEnabled();
    }

    // The views a finger can reach, front-most last.
    static void reachable(const kx::Ref<plat::View>& view, std::vector<kx::Ref<plat::View>>& out, int depth) {
        if (!view || depth > 48 || out.size() > 512 || !shownOnScreen(*view)) return;
        out.push_back(view);
        for (const auto& sub : view->subviews()) reachable(sub, out, depth + 1);
    }

    kx::Ref<plat::Window> screenWindow() const {
        if (auto key = app_->keyWindow()) return key;
        auto windows = app_->windows();
        return windows.empty() ? nullptr : windows.back();
    }

    // Ids a link can name: the configurations', the screens' and the actions' of the engine.
    static std::vector<std::string> knownIds() {
        std::vector<std::string> ids;
        auto config = kx::KXConfigManager::sharedInstance();
        for (const auto& c : {config->masterConfig(), config->currentConfig()}) {
            if (c && c->uid_) ids.push_back(*c->uid_);
        }
        for (const auto& table : {kx::KXActionManager::sharedInstance()->activeActions(),
                                  kx::KXControllerManager::sharedInstance()->activeDefinitions()}) {
            if (!table) continue;
            for (const auto& [key, value] : *table) {
                if (key.isString()) ids.push_back(key.str());
                if (ids.size() > 64) break;
            }
        }
        if (ids.empty()) ids.push_back("x");
        return ids;
    }

    // A tap, and whether it started a run (at once or in the turn it posted).
    template <class Tap>
    void tap(Tap&& doIt) {
        auto manager = kx::KXActionManager::sharedInstance();
        const std::uint64_t before = manager->runToken();
        doIt();
        clock_->runUntilIdle();
        if (kx::KXActionManager::sharedInstance() == manager && manager->runToken() != before)
            reach_.tapRanAction = true;
    }

    void act(unsigned what, unsigned which) {
        auto window = screenWindow();
        switch (what % 10) {
            case 0:
            case 1: {  // a tap on something that shows
                std::vector<kx::Ref<plat::View>> views;
                if (window) reachable(window, views, 0);
                if (views.size() > 1) tap([&] { app_->tapView(*views[1 + which % (views.size() - 1)]); });
                return;
            }
            case 2: {  // typing into whatever takes it
                static const std::string texts[] = {"hello", "", "0", "-1", "99999999999999999999", "1e308",
                                                    "$VAR(x)", "<b>&amp;</b>\"'", "\n", "\xc3\xa9\xe2\x9c\x93",
                                                    std::string(3000, 'x'), "http://server.example/x.json"};
                plat::typeIntoFirstResponder(texts[which % std::size(texts)]);
                return;
            }
            case 3: {  // back
                auto nav = delegate_ ? std::dynamic_pointer_cast<plat::NavigationController>(
                                           delegate_->activeNavigationController())
                                     : nullptr;
                auto bar = nav ? nav->navigationBar() : nullptr;
                if (bar && bar->backButtonItem()) {
                    if (auto button = bar->backButtonItem()->view()) app_->tapView(*button);
                }
                return;
            }
            case 4: {  // a tab
                auto tabs = delegate_ ? delegate_->tabBarController() : nullptr;
                auto bar = tabs ? tabs->tabBar() : nullptr;
                if (bar && !bar->items().empty()) bar->tapItem(bar->items()[which % bar->items().size()]);
                return;
            }
            case 5:  // the device turns
                app_->setDeviceOrientation(1 + static_cast<int>(which % 6));
                return;
            case 6:  // home, then back
                app_->enterBackground();
                settle(1 + static_cast<int>(which % 8));
                app_->enterForeground();
                return;
            case 7: {  // a link of the application's scheme, from another application
                static const char* commands[] = {"action", "act",    "activate", "display",  "call",
                                                 "download", "dl",   "config",   "message",  "notify",
                                                 "settings", "reset", "restart", "master",   "inspector",
                                                 "install",  "preferences", "set", "cfg",    "ctx"};
                const std::vector<std::string> ids = knownIds();
                const std::string& id = ids[(which / 4) % ids.size()];
                app_->receiveOpenURL(std::string("configlife://") + commands[which % std::size(commands)] +
                                     "?uid=" + id + "&id=" + id + "&url=http://server.example/" + id +
                                     ".plist&text=Hello%20" + id + "&y=1");
                return;
            }
            case 8: {  // a region crossed, or the device somewhere else
                auto& world = plat::LocationService::shared();
                auto regions = world.monitoredRegions();
                if (!regions.empty()) {
                    const auto& region = regions[which % regions.size()];
                    if (which & 0x80) world.exitRegion(region->identifier());
                    else world.enterRegion(region->identifier());
                } else {
                    world.setDeviceLocation({(static_cast<double>(which) - 128.0) / 1.5, static_cast<double>(which) * 1.4 - 180.0});
                }
                return;
            }
            default: {  // a tap anywhere
                if (!window) return;
                const plat::Rect b = window->bounds();
                tap([&] {
                    app_->tap(plat::Point{b.size.width * (which & 15) / 16.0 + 4, b.size.height * (which >> 4) / 16.0 + 4});
                });
                return;
            }
        }
    }

    ConfigWorld world_;
    std::string home_;
    std::string bundle_;
    double deadline_;
    std::unique_ptr<LoopbackServer> server_;
    std::set<long> threadsBefore_;
    std::shared_ptr<plat::ManualClock> clock_;
    std::shared_ptr<kx::KXAppApplication> app_;
    std::shared_ptr<kx::KXAppAppDelegate> delegate_;
    bool ended_ = false;
    bool released_ = true;
    bool launched_ = false;
    std::size_t answered_ = 0;  // answers of the world's used so far
    std::string firstConfigId_;
    LifeReach reach_;
    std::uint64_t scriptsBefore_ = 0;
    int inotify_ = -1;
    std::map<int, std::string> watched_;
    std::set<std::string> configStrings_;
    mutable std::mutex linesLock_;
    std::vector<std::string> lines_;
    std::vector<std::string> findings_;
};

}  // namespace kx_test
