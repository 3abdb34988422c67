/*
 * Runs the configuration manager's step machine against a temporary home, a loopback server and a
 * manual clock, and checks both the steps it logs and the screen it leaves. A test starts an
 * operation (show, activate, download, call, restore), then turns the main run loop until the
 * recording delegate has been told that the configuration settled. Worker threads run in real time
 * while fades, retries and time limits follow the manual clock, so waits have to move both. The
 * manager, the preferences, the bundle path and the animation records are process-wide, so the
 * fixture resets them around each test. Step lists are read back from the captured log, which
 * tests clear between operations they want to tell apart.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogger.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/MainThreadHeldTime.h"
#include "support/TestHTTPServer.h"
#include "RegistryTestContext.h"

using kx::KXConfig;
using kx::KXConfigManager;
using kx::Ref;
using kx::Value;

namespace {

// Counts the settlings the step machine hands to the delegate.
class SettleCountingDelegate : public kx::KXAppDelegate {
public:
    // A running total: a test's second operation waits for 2, and loops over cases set it back to
    // 0 before each case.
    int settled = 0;
    std::vector<std::string> settledUids;  // the configuration on screen at each settling
    // Reads the current configuration at the moment of the call, so the recorded uid shows which
    // configuration was on screen then. An empty string is recorded when there is none, as after
    // an error with no master to fall back to.
    void configDidSettle() override {
        ++settled;
        auto current = KXConfigManager::sharedInstance()->currentConfig();
        settledUids.push_back(current ? current->uid().str() : "");
    }
};

// Records the actions the machine runs; `keepsRunning` keeps an invoked action running, and an
// action with an effect does that when invoked.
class RecordingActionManager : public kx::KXActionManager {
public:
    std::vector<std::string> invoked;
    // Nothing in this class clears the flag again once an invocation has set it; the test ends the
    // "action" itself with setActionRunning(false).
    bool keepsRunning = false;
    std::map<std::string, std::function<void()>> effects;
    // The base class is not called, so no real action runs. The order matters to the tests: the id
    // is recorded first, then the busy flag goes up, and the effect runs last, inside the call, so
    // a display it starts begins while the did-show action is still being invoked.
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation&) override {
        invoked.push_back(actionId.str());
        if (keepsRunning) setActionRunning(true);
        if (auto effect = effects.find(actionId.str()); effect != effects.end()) effect->second();
    }
    // The busy flag these tests set stands for an action started after the configuration was
    // shown, which showing it does not cancel.
    void cancelActionsForConfigurationChange() override {}
};

// The configuration has a uid and nothing else: no resources, so its display needs no resources
// step, and no root controller definition, so the machine supplies a plain screen of its own.
Ref<KXConfig> makeConfig(const char* uid) {
    auto config = std::make_shared<KXConfig>();
    config->uid_ = uid;
    return config;
}

// Carries only the id, which is what RecordingActionManager records and looks effects up by.
Ref<kx::KXConfiguredAction> configuredAction(const char* actionId) {
    auto action = std::make_shared<kx::KXConfiguredAction>();
    action->actionId_ = actionId;
    return action;
}

class ConfigStepMachine : public ::testing::Test {
protected:
    // The surroundings go in before the manager is touched: home, preferences, bundle and clock
    // first, then the window, the delegate and the action manager, and the manager's reset last.
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/kxstepstest.XXXXXX";
        home_ = ::mkdtemp(pattern);
        plat::ApplicationHome::setRoot(home_);
        // Comes after the home is moved, so that preferences an earlier test left in memory are
        // not carried into the new home.
        plat::UserDefaults::resetStandardUserDefaults();
        std::filesystem::create_directories(home_ + "/Documents/kxcache");
        std::filesystem::create_directories(home_ + "/App");
        // The texts the alert checks compare against. The format's %@ takes the error text:
        // errUnknown gives "Something went wrong. Try again later."
        std::ofstream(home_ + "/App/Localizable.strings")
            << "\"strError\" = \"Problem\";\n"
               "\"strOK\" = \"Understood\";\n"
               "\"fmtTryLater\" = \"%@ Try again later.\";\n"
               "\"errStartupConfigResources\" = \"The resources did not load.\";\n"
               "\"errUnknown\" = \"Something went wrong.\";\n";
        // The main bundle path is process-wide; TearDown puts this one back for the tests that
        // follow.
        previousBundle_ = plat::Bundle::mainBundle()->bundlePath();
        plat::Bundle::setMainBundlePath(home_ + "/App");

        clock_ = plat::ManualClock::install();
        // The records outlive a test, and tests here count them, so fades of an earlier test must
        // not be among them.
        plat::ViewAnimations::clearRecords();
        window_ = std::make_shared<plat::Window>();
        window_->makeKeyAndVisible();

        // No launch handler runs here to fill in the delegate, so its platform, system and locale
        // fields are set by hand to fixed values.
        delegate_ = std::make_shared<SettleCountingDelegate>();
        delegate_->currentPlatform = "m";
        delegate_->currentSystem = "i";
        delegate_->currentSystemMajor = 8;
        delegate_->currentLanguage = "en";
        delegate_->currentCountry = "US";
        delegate_->currentLocaleModifier = "~Len_US";
        delegate_->window = window_;
        kx::KXAppDelegate::setAppDelegate(delegate_);
        actions_ = std::make_shared<RecordingActionManager>();
        kx::KXActionManager::setSharedInstance(actions_);

        // The shared instance is the same object from test to test, so it has to be emptied before
        // use.
        manager_ = KXConfigManager::sharedInstance();
        resetManager();
    }

    // Takes things down in dependency order: work still pending runs while the delegate, window
    // and manual clock exist, and the home directory is deleted after everything else has been put
    // back.
    void TearDown() override {
        clock_->advance(10);  // pending completions and retries run before the clock goes
        resetManager();
        kx::KXActionManager::setSharedInstance(nullptr);
        kx::KXAppDelegate::setAppDelegate(nullptr);
        window_.reset();
        plat::Clock::install(nullptr);
        plat::Bundle::setMainBundlePath(previousBundle_);
        plat::UserDefaults::resetStandardUserDefaults();
        std::filesystem::remove_all(home_);
    }

    // Used around each test and also between the cases of a table. The return point of a call and
    // the parked operation are cleared by name as well, so a case starts without them whatever
    // removeAllObjects covers.
    void resetManager() {
        manager_->removeAllObjects();
        KXConfigManager::resetForTesting();
        manager_->setSavedConfig(nullptr);
        manager_->setSavedRoot(nullptr);
        manager_->setConfigOperationHold(nullptr);
    }

    // Turns the main run loop, and moves the clock past running fades, until `done` holds;
    // worker threads get real time (bounded).
    bool drive(const std::function<bool()>& done, double realSeconds = 20) {
        // The deadline is taken from the real clock, because the manual one stands still unless
        // this loop moves it and could not bound a wait for a worker.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        while (true) {
            // Turned before the condition is tested, so that results a worker has just handed to
            // the main thread count in this round.
            clock_->runUntilIdle();
            if (done()) return true;
            // Time moves only while a fade is pending, by 0.3 s, the length of one fade. Without
            // fades the manual clock stays put, so retries and time limits do not fire behind a
            // test's back.
            if (plat::ViewAnimations::pendingCount() > 0) {
                clock_->advance(0.3);
                continue;
            }
            // Checked after the condition, so work that finished in the last round still counts as
            // done.
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Runs until the delegate has settled `count` times in all.
    bool settles(int count = 1) {
        // Compares with at least, since the count is a total: after a first operation, settles(1)
        // would return at once and the second needs settles(2).
        return drive([&] { return delegate_->settled >= count; });
    }

    // The steps the machine logged, in order.
    std::vector<std::string> steps() const {
        // Cuts each step name out of the log between the marker and the next comma:
        // "configOperation: step = update, ..." yields "update".
        std::vector<std::string> out;
        const std::string marker = "configOperation: step = ";
        const std::string all = log_.all();
        for (std::size_t at = all.find(marker); at != std::string::npos; at = all.find(marker, at)) {
            // Moves past the marker before cutting, which also makes the next search start beyond
            // it; otherwise the same entry would be found again without end.
            at += marker.size();
            out.push_back(all.substr(at, all.find(',', at) - at));
        }
        return out;
    }

    // Looks at the window's direct subviews only. The tag is the one the machine gives its fade
    // overlay and spares when it clears the old screen out of the window.
    std::vector<Ref<plat::View>> overlays() const {
        std::vector<Ref<plat::View>> out;
        for (const auto& v : window_->subviews()) {
            if (v->tag() == -9999) out.push_back(v);
        }
        return out;
    }

    std::string home_;
    std::string previousBundle_;
    std::shared_ptr<plat::ManualClock> clock_;
    Ref<plat::Window> window_;
    std::shared_ptr<SettleCountingDelegate> delegate_;
    std::shared_ptr<RecordingActionManager> actions_;
    Ref<KXConfigManager> manager_;
    // Constructed with the fixture, before SetUp runs. It gathers lines until cleared, so steps()
    // covers every operation since the last clear().
    registry_test::LogCapture log_;
};

using Steps = std::vector<std::string>;

TEST_F(ConfigStepMachine, DisplayAppliesTheConfigurationAndPutsItsRootScreenInTheWindow) {
    auto config = makeConfig("shown");
    config->configDidShowAction_ = configuredAction("greet");
    // Two views differing in their tag: the display must remove the ordinary one and leave the one
    // tagged as an overlay.
    auto stray = std::make_shared<plat::View>(plat::Rect(0, 0, 10, 10));
    stray->setTag(5);
    window_->addSubview(stray);
    auto keptOverlay = std::make_shared<plat::View>(plat::Rect(0, 0, 10, 10));
    keptOverlay->setTag(-9999);
    window_->addSubview(keptOverlay);

    manager_->showConfigAnimated(config, false);
    ASSERT_TRUE(settles());

    // No resources step, as the configuration defines none, and no activate step, as it is only
    // shown.
    EXPECT_EQ(steps(), (Steps{"start", "update", "update_done", "display", "done", "end"}));
    EXPECT_EQ(manager_->currentConfig(), config);
    auto nav = std::dynamic_pointer_cast<kx::KXNavigationController>(delegate_->rootController);
    ASSERT_TRUE(nav) << "a screen that is not a tab bar is wrapped in a navigation container";
    EXPECT_EQ(window_->rootViewController(), delegate_->rootController);
    EXPECT_FALSE(stray->superview()) << "the old screen tree goes";
    EXPECT_EQ(keptOverlay->superview(), window_) << "views tagged -9999 stay";
    keptOverlay->removeFromSuperview();
    EXPECT_EQ(actions_->invoked, (std::vector<std::string>{"greet"}));
    EXPECT_EQ(delegate_->settled, 1);
    EXPECT_TRUE(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_working_config_id").isAbsent())
        << "displaying does not make a configuration the working one";
    EXPECT_EQ(log_.count("Set currentConfig: shown"), 1);
    EXPECT_EQ(log_.count("Raise event: configDidShow - config = 'shown'"), 1);
    EXPECT_EQ(log_.count("Config did show: shown"), 1);
}

TEST_F(ConfigStepMachine, ActivationStoresTheWorkingConfigurationId) {
    manager_->setMasterConfig(makeConfig("master"));
    manager_->setWorkingConfig(makeConfig("old"));
    // Something for the activation to drop: a root screen kept for the old working configuration
    // must not survive into the new one, as checked below.
    manager_->setWorkingRoot(std::make_shared<plat::ViewController>());
    // Activation is given only an id, so the configuration has to be saved and entered in the
    // registry beforehand for the id to lead to it.
    auto registered = makeConfig("registered");
    EXPECT_TRUE(registered->saveAs(Value()));
    manager_->addConfigInfo(manager_->getInfoForConfigAtPath(registered, Value()));

    manager_->activateConfigAnimated(Value("registered"), false);
    ASSERT_TRUE(settles());

    // The activate step falls between update_done and display; the working id is stored by an
    // operation of this kind and not by a plain display.
    EXPECT_EQ(steps(), (Steps{"start", "update", "update_done", "activate", "display", "done", "end"}));
    EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->stringForKey("kx_working_config_id"), Value("registered"));
    ASSERT_TRUE(manager_->workingConfig());
    EXPECT_EQ(manager_->workingConfig()->uid(), Value("registered"));
    EXPECT_EQ(manager_->currentConfig(), manager_->workingConfig());
    EXPECT_FALSE(manager_->workingRoot());
    EXPECT_EQ(log_.count("Activate Config: registered"), 1);
    // The old side reads [none] although "old" was the working configuration: the line names what
    // was on screen, and nothing had been shown yet.
    EXPECT_EQ(log_.count("[A] Switch config (activate): old - [none], new - registered"), 1);
    EXPECT_EQ(log_.count("[A] Config start: registered"), 1);
}

TEST_F(ConfigStepMachine, DownloadsGoThroughTheirSteps) {
    auto& server = kx_test::TestHTTPServer::shared();
    // The server reads this path and returns the file's content, so the good download succeeds
    // without any outside network.
    std::string served = home_ + "/served/fetched.plist";
    registry_test::writeFile(served, registry_test::configPlist("fetched", 3));
    std::string good = server.url("/file?path=" + served);
    std::string missing = server.url("/status?code=404");
    struct Case {
        const char* name;
        bool display;
        std::string url;
        Steps steps;
        const char* shownUid;  // null: nothing new shown
        std::size_t alerts;
    };
    // The failed case has a single start: the fall-back to the master is a display step of the
    // same operation and does not begin a new one.
    const Case cases[] = {
        {"download and display", true, good,
         {"start", "download", "download_succeed", "update", "update_done", "display", "done", "end"}, "fetched", 0},
        {"plain download", false, good, {"start", "download", "download_succeed", "done", "end"}, nullptr, 0},
        {"failed download falls back to the master", true, missing,
         {"start", "download", "download_fail", "error", "display", "done", "end"}, "master", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty manager. The stored file has to go too, or the first
        // case's fetched.plist would satisfy the existence check of the later ones; the master is
        // set again because the reset forgets it.
        resetManager();
        std::filesystem::remove_all(home_ + "/Documents/Definitions");
        manager_->setMasterConfig(makeConfig("master"));
        delegate_->settled = 0;
        log_.clear();
        if (c.display) {
            manager_->downloadConfigAndDisplayAsIdAnimated(Value(c.url), Value(), false);
        } else {
            // Asked for under the id "expected", while the file calls itself "fetched". The checks
            // below find it stored and registered under its own uid.
            manager_->downloadConfigAsId(Value(c.url), Value("expected"));
        }
        ASSERT_TRUE(settles());
        EXPECT_EQ(steps(), c.steps);
        if (c.shownUid) {
            ASSERT_TRUE(manager_->currentConfig());
            EXPECT_EQ(manager_->currentConfig()->uid(), Value(c.shownUid));
        } else {
            // A plain download leaves the screen alone: not even the master set above becomes
            // current.
            EXPECT_FALSE(manager_->currentConfig());
        }
        // True for the first two cases, which share the good address, and false for the 404, which
        // must leave neither a file nor a registry entry.
        bool fetched = c.url == good;
        EXPECT_EQ(std::filesystem::exists(home_ + "/Documents/Definitions/fetched.plist"), fetched);
        EXPECT_EQ(manager_->configInfos()->objectForKey("fetched").isPresent(), fetched);
        auto alerts = plat::Application::sharedApplication()->visibleAlerts();
        EXPECT_EQ(alerts.size(), c.alerts);
        // An alert left open would still be visible in the next case and be counted there.
        for (const auto& alert : alerts) alert->clickButtonAtIndex(0);
        clock_->runUntilIdle();
    }
}

TEST_F(ConfigStepMachine, AnOperationStartedOnAWorkerThreadRunsOnTheMainThread) {
    auto config = makeConfig("from worker");
    // The thread's name appears in the log line checked below. The lambda holds its own reference
    // to the configuration, as it runs on another thread.
    ASSERT_TRUE(plat::Thread::detach("Step test thread", [this, config] { manager_->showConfigAnimated(config, false); }));
    ASSERT_TRUE(settles());
    EXPECT_EQ(log_.count("Moving nextConfigStep: to main thread. Called from subthread: Step test thread"), 1);
    EXPECT_EQ(manager_->currentConfig(), config);
}

TEST_F(ConfigStepMachine, ARootTabBarGoesIntoTheWindowDirectly) {
    auto config = makeConfig("tabs");
    // The root is found by id, so the definition's uid and the configuration's
    // rootControllerDefinitionId_ must agree. The class name is what makes the screen a tab bar,
    // which goes in without the navigation container other roots get.
    auto definition = std::make_shared<kx::KXControllerDefinition>();
    definition->uid_ = "root";
    definition->className_ = "KXTabBarController";
    config->addControllerDefinition(definition);
    config->rootControllerDefinitionId_ = "root";

    manager_->showConfigAnimated(config, false);
    ASSERT_TRUE(settles());

    auto tabs = std::dynamic_pointer_cast<kx::KXTabBarController>(delegate_->rootController);
    ASSERT_TRUE(tabs);
    EXPECT_EQ(window_->rootViewController(), tabs);
}

TEST_F(ConfigStepMachine, FailedStartupResourcesFallBackToTheMasterAfterAnAlert) {
    auto& server = kx_test::TestHTTPServer::shared();
    auto master = makeConfig("master");
    manager_->setMasterConfig(master);
    auto config = makeConfig("needy");
    auto resource = std::make_shared<kx::KXResourceDefinition>();
    resource->uid_ = "logo";
    // Answers 404, so the load fails after the configuration itself has been accepted by the
    // update step.
    resource->dataUrl_ = kx::KXURL::initWithString(server.url("/status?code=404"));
    resource->loadPolicy_ = 2;
    resource->cachePolicy_ = 1;
    config->addResourceDefinition(resource);

    manager_->showConfigAnimated(config, false);
    ASSERT_TRUE(settles());

    // The display after error is the master's: "needy" stops at resources_fail and never becomes
    // current.
    EXPECT_EQ(steps(), (Steps{"start", "update", "update_done", "resources", "resources_fail", "error", "display",
                              "done", "end"}));
    EXPECT_EQ(manager_->currentConfig(), master);
    // While its resources load, the operation is parked in this slot; after the failure it must be
    // empty, or a later report could revive the operation.
    EXPECT_FALSE(manager_->configOperationHold());
    auto alerts = plat::Application::sharedApplication()->visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Problem");
    // errStartupConfigResources put into the fmtTryLater format, both from the strings written in
    // SetUp.
    EXPECT_EQ(alerts[0]->message(), "The resources did not load. Try again later.");
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "Understood");
    EXPECT_EQ(alerts[0]->numberOfButtons(), 1);
    alerts[0]->clickButtonAtIndex(0);
}

// Whether a startup resource changed on its server is a request that may take its whole
// time-out: it is asked once per resource and never while the main thread waits.
TEST_F(ConfigStepMachine, StartupResourcesAreCheckedWithTheirServerOnceOffTheMainThread) {
    auto& server = kx_test::TestHTTPServer::shared();
    auto config = makeConfig("checked");
    std::vector<std::string> copies;
    // One resource for each of two cache policies. The policy is part of the uid and of the
    // address, so the two have separate cache names and each is asked about on its own.
    for (int policy : {2, 4}) {
        auto resource = std::make_shared<kx::KXResourceDefinition>();
        resource->uid_ = "r" + std::to_string(policy);
        // The server holds the answer for two seconds, then drops the connection: unknown
        // means unchanged, so the copy stays good.
        resource->dataUrl_ = kx::KXURL::initWithString(server.url("/stall?delay=2&p=" + std::to_string(policy)));
        resource->loadPolicy_ = 2;
        resource->cachePolicy_ = policy;
        resource->expiry_ = 3600;
        // Places a copy exactly where the engine looks for it, from the policy and the address, so
        // dataUrl_ must be set first. With a copy present the question is whether it has changed,
        // and not how to fetch it.
        std::string copy = kx::KXResourceManager::sharedInstance()->cachePathForPolicyAndCacheName(
            policy, kx::KXResourceManager::cacheNameForUrl(resource->dataUrl_));
        std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
        std::ofstream(copy) << "copy";
        copies.push_back(copy);
        config->addResourceDefinition(resource);
    }
    manager_->showConfigAnimated(config, false);

    // A turn's time on a busy machine also holds its waits for a processor, which are not the
    // server's: only the time the turn held the main thread up is measured.
    kx_test::MainThreadHeldTime held;
    // The longest single turn of the main run loop. The loop below does what drive() does but by
    // hand, because each turn has to be measured separately.
    double longest = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (delegate_->settled < 1 && std::chrono::steady_clock::now() < deadline) {
        // The held time is a running total, so the turn's share is the difference: 3.0 s before
        // and 3.2 s after make a turn of 0.2 s.
        const double turn = held.seconds();
        clock_->runUntilIdle();
        longest = std::max(longest, held.seconds() - turn);
        if (plat::ViewAnimations::pendingCount() > 0) clock_->advance(0.3);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(delegate_->settled, 1);
    // Asked on a worker; and no turn of the main thread lasted as long as the server holds an
    // answer (a turn may take a while on a busy machine, but never the whole two seconds).
    EXPECT_EQ(log_.countOnMainThread("Checking if URL has changed since"), 0) << "the main thread asked a server";
    // The server keeps an answer for 2 s, so a turn that waited for even one would measure about 2
    // and fail; 1.5 leaves slower machines room below that.
    EXPECT_LT(longest, 1.5) << "the main thread waited for a server";
    EXPECT_EQ(log_.count("Checking if URL has changed since"), 2);  // one question per resource
    // No resources step: the copies still count as good, so nothing has to be loaded before the
    // display.
    EXPECT_EQ(steps(), (Steps{"start", "update", "update_done", "display", "done", "end"}));
    EXPECT_EQ(manager_->currentConfig(), config);
    // A check that got no answer must not cost the application the copy it already has.
    for (const std::string& copy : copies) EXPECT_TRUE(std::filesystem::exists(copy));
}

TEST_F(ConfigStepMachine, AnErrorWithNothingToFallBackToEndsAfterTheAlert) {
    // Built by hand, as the manager's own methods start only with steps it knows. It holds no
    // configuration, and no master is set, so the error step has nothing to display.
    auto operation = kx::Dictionary::make();
    operation->setObjectForKey(Value("no such step"), Value("step"));
    operation->setObjectForKey(Value("display"), Value("type"));
    manager_->nextConfigStep(operation);
    ASSERT_TRUE(settles());

    // The unknown name is logged like any step and leads to error; with no fall-back, done follows
    // directly and the display step is missing.
    EXPECT_EQ(steps(), (Steps{"no such step", "error", "done", "end"}));
    EXPECT_FALSE(manager_->currentConfig());
    auto alerts = plat::Application::sharedApplication()->visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->message(), "Something went wrong. Try again later.");
    alerts[0]->clickButtonAtIndex(0);
    // Gives a delayed repeat of the error step time to show up; the count of four would then grow.
    clock_->advance(1);
    EXPECT_EQ(steps().size(), 4u) << "the error step does not come back";
}

TEST_F(ConfigStepMachine, FadeCoversTheWindowWhileTheConfigurationChanges) {
    auto config = makeConfig("faded");
    manager_->showConfigAnimated(config, true);
    // Runs what is due without moving the clock, so the fade has begun but cannot finish and the
    // state halfway can be examined.
    clock_->runUntilIdle();

    auto covering = overlays();
    ASSERT_EQ(covering.size(), 1u);
    // Holding a reference keeps the view alive after the machine removes it, so its address can
    // still be used to look up its animation records.
    Ref<plat::View> overlay = covering[0];
    EXPECT_EQ(overlay->frame(), window_->bounds());
    auto indicator = std::dynamic_pointer_cast<kx::KXActivityIndicatorView>(overlay->viewWithTag(1234));
    ASSERT_TRUE(indicator);
    EXPECT_TRUE(indicator->isShowing());
    EXPECT_EQ(steps(), (Steps{"start"})) << "the machine waits for the fade";

    ASSERT_TRUE(settles());
    auto alpha = plat::ViewAnimations::recordsFor(overlay.get(), "alpha");
    // Two records: the overlay fades in to 1 and covers the change, then fades out to 0 over the
    // new screen.
    ASSERT_EQ(alpha.size(), 2u);
    EXPECT_EQ(alpha[0].to, "1");
    EXPECT_DOUBLE_EQ(alpha[0].duration, 0.3);
    EXPECT_EQ(alpha[1].to, "0");
    EXPECT_TRUE(overlays().empty()) << "the overlay goes after the fade-in";
    EXPECT_EQ(steps(), (Steps{"start", "update", "update_done", "display", "done", "end"}));
    // The last subview is the topmost, so the new root screen ends up in front once the overlay is
    // gone.
    EXPECT_EQ(window_->subviews().back(), delegate_->rootController->view());
}

TEST_F(ConfigStepMachine, FadeOfAPlainDownloadOnlyDimsTheWindow) {
    auto& server = kx_test::TestHTTPServer::shared();
    auto operation = kx::Dictionary::make();
    operation->setObjectForKey(Value("download"), Value("type"));
    operation->setObjectForKey(Value("fade"), Value("animation"));
    operation->setObjectForKey(Value(server.url("/status?code=404")), Value("url"));
    manager_->nextConfigStep(operation);

    // Looked up without turning the run loop: started on the main thread, the operation puts its
    // overlay up before nextConfigStep returns.
    auto covering = overlays();
    ASSERT_EQ(covering.size(), 1u);
    auto alpha = plat::ViewAnimations::recordsFor(covering[0].get(), "alpha");
    ASSERT_EQ(alpha.size(), 1u);
    // Half opacity, against the full cover of a display: the screen underneath is not replaced and
    // stays visible.
    EXPECT_EQ(alpha[0].to, "0.5");

    ASSERT_TRUE(settles());
    EXPECT_EQ(steps(), (Steps{"start", "download", "download_fail", "error", "done", "end"}));
    EXPECT_TRUE(overlays().empty());
    // Alerts belong to the shared application and not to the fixture, so they are closed here and
    // do not stay visible for the next test.
    for (const auto& alert : plat::Application::sharedApplication()->visibleAlerts()) alert->clickButtonAtIndex(0);
}

TEST_F(ConfigStepMachine, AnUnknownAnimationRunsUnanimated) {
    auto operation = kx::Dictionary::make();
    operation->setObjectForKey(Value("display"), Value("type"));
    // A name the machine does not know; the configuration must still be shown, and no overlay put
    // up.
    operation->setObjectForKey(Value("slide"), Value("animation"));
    operation->setObjectForKey(Value(makeConfig("slid")), Value("config"));
    manager_->nextConfigStep(operation);
    ASSERT_TRUE(settles());
    EXPECT_EQ(manager_->currentConfig()->uid(), Value("slid"));
    EXPECT_TRUE(overlays().empty());
}

TEST_F(ConfigStepMachine, ShowingTheCurrentConfigurationAgainSkipsItsDidShowActionButSettles) {
    auto config = makeConfig("again");
    config->configDidShowAction_ = configuredAction("greet");
    manager_->showConfigAnimated(config, false);
    ASSERT_TRUE(settles(1));
    auto firstRoot = delegate_->rootController;
    // Cleared so that the steps and events checked next are those of the second display alone.
    log_.clear();

    manager_->showConfigAnimated(config, false);
    ASSERT_TRUE(settles(2));
    EXPECT_EQ(steps(), (Steps{"start", "update", "update_done", "display", "done", "end"}));
    EXPECT_NE(delegate_->rootController, firstRoot) << "a fresh root screen is built";
    // Still the one invocation from the first display.
    EXPECT_EQ(actions_->invoked.size(), 1u);
    EXPECT_EQ(log_.count("Raise event: configDidShow"), 0);

    log_.clear();
    // Unlike showConfigAnimated, this stops when the configuration is already current: no step is
    // logged, and the settled total stays at 2.
    manager_->makeConfigCurrentAnimated(config, false);
    clock_->advance(1);
    EXPECT_TRUE(steps().empty());
    EXPECT_EQ(log_.count("Requested Config (again) is already current"), 1);
    EXPECT_EQ(delegate_->settled, 2);
}

TEST_F(ConfigStepMachine, DidShowActionWaitsForTheRunningActionThenGivesUp) {
    struct Case {
        const char* name;
        // Which pass of the loop below clears the busy flag before moving the clock.
        int freedAfterRetries;  // -1: never
        std::size_t invoked;
        int retryLogs;
    };
    // The first attempt also logs a line. Freed before the third retry: the first attempt and two
    // retries log, which makes 3, and the third retry runs the action. Never freed: the first
    // attempt and twenty retries make 21, and the next one gives up, 4.2 s after the first.
    const Case cases[] = {
        {"freed after three retries", 3, 1, 3},
        {"never freed", -1, 0, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetManager();
        actions_->invoked.clear();
        // Raised before the display and left up by it, because the recording manager ignores the
        // cancelling that a configuration change asks for.
        actions_->setActionRunning(true);
        delegate_->settled = 0;
        log_.clear();
        auto config = makeConfig(c.name);
        config->configDidShowAction_ = configuredAction("greet");
        manager_->showConfigAnimated(config, false);
        // Waits for the end step and not for the settling, which is held back while an action is
        // running.
        ASSERT_TRUE(drive([&] { return !steps().empty() && steps().back() == "end"; }));
        clock_->runUntilIdle();

        // Each pass moves the clock by one retry interval. The bound is 21 because the last of
        // those passes is the one on which the machine gives up and settles anyway.
        for (int retry = 1; retry <= 21 && delegate_->settled == 0; ++retry) {
            EXPECT_EQ(delegate_->settled, 0);
            if (retry == c.freedAfterRetries) actions_->setActionRunning(false);
            clock_->advance(0.2);
        }
        clock_->runUntilIdle();
        EXPECT_EQ(delegate_->settled, 1);
        EXPECT_EQ(actions_->invoked.size(), c.invoked);
        EXPECT_EQ(log_.count("Not safe to run configDidShow action. Will retry in 0.2s"), c.retryLogs);
        // Giving up is logged only when the action never got its turn; the settling happens in
        // both cases.
        EXPECT_EQ(log_.count("Unable to run configDidShow action after multiple retries."), c.invoked ? 0 : 1);
        actions_->setActionRunning(false);
    }
}

TEST_F(ConfigStepMachine, AnActionThatKeepsRunningLeavesTheSettlingToIt) {
    actions_->keepsRunning = true;
    auto config = makeConfig("busy");
    config->configDidShowAction_ = configuredAction("greet");
    manager_->showConfigAnimated(config, false);
    ASSERT_TRUE(drive([&] { return actions_->invoked.size() == 1; }));
    // Longer than the 4.2 s a waiting did-show action is retried for, so a settling by that way
    // would have shown by now.
    clock_->advance(5);
    EXPECT_EQ(delegate_->settled, 0);
    actions_->setActionRunning(false);
}

TEST_F(ConfigStepMachine, CalledConfigurationReturnsToTheFirstSavedRoot) {
    auto master = makeConfig("home");
    auto called = makeConfig("called");
    manager_->setMasterConfig(master);
    // Made the working configuration so that the id "called" leads to it without a saved file.
    manager_->setWorkingConfig(called);
    manager_->showConfigAnimated(master, false);
    ASSERT_TRUE(settles(1));
    auto homeRoot = delegate_->rootController;

    manager_->callConfigAnimated(Value("called"), false);
    ASSERT_TRUE(settles(2));
    EXPECT_EQ(manager_->currentConfig(), called);
    // Calling stores the configuration and the root screen it leaves as the return point.
    EXPECT_EQ(manager_->savedConfig(), master);
    EXPECT_EQ(manager_->savedRoot(), homeRoot);
    EXPECT_EQ(log_.count("[A] Switch config (call): old - home, new - called"), 1);

    // Called again while already in it. Were the return point replaced, restoring would lead back
    // to "called" and not home.
    manager_->callConfigAnimated(Value("called"), false);
    ASSERT_TRUE(settles(3));
    EXPECT_EQ(manager_->savedRoot(), homeRoot) << "a second call keeps the first return point";

    manager_->restoreConfig(false);
    ASSERT_TRUE(settles(4));
    EXPECT_EQ(manager_->currentConfig(), master);
    EXPECT_EQ(delegate_->rootController, homeRoot) << "the saved root comes back, not wrapped again";
    EXPECT_EQ(window_->rootViewController(), homeRoot);
    // Being the window's root controller is not enough: the saved screen's view was taken out for
    // the call and has to be put back.
    EXPECT_EQ(homeRoot->view()->superview(), window_);
    EXPECT_FALSE(manager_->savedRoot());
}

// A reset of the application's data forgets every configuration, the return point of a call
// among them: kept, it brought the configuration and screens from before the reset back, and a
// later call kept that point instead of its own.
TEST_F(ConfigStepMachine, AResetForgetsTheReturnPointOfACall) {
    auto before = makeConfig("before");
    manager_->setMasterConfig(before);
    manager_->setWorkingConfig(makeConfig("called"));
    manager_->showConfigAnimated(before, false);
    ASSERT_TRUE(settles(1));
    manager_->callConfigAnimated(Value("called"), false);
    ASSERT_TRUE(settles(2));
    ASSERT_EQ(manager_->savedConfig(), before);

    // Called directly and not through resetManager(), which clears the saved configuration and
    // root itself and would hide whether removeAllObjects does.
    manager_->removeAllObjects();
    EXPECT_FALSE(manager_->savedConfig());
    EXPECT_FALSE(manager_->savedRoot());

    auto after = makeConfig("after");
    manager_->setMasterConfig(after);
    // The reset forgot the working configuration too, so the id "called" needs a new one to lead
    // to.
    manager_->setWorkingConfig(makeConfig("called"));
    manager_->showConfigAnimated(after, false);
    // The delegate's total is not touched by the manager's reset, so the count goes on from 2.
    ASSERT_TRUE(settles(3));
    auto afterRoot = delegate_->rootController;
    manager_->callConfigAnimated(Value("called"), false);
    ASSERT_TRUE(settles(4));
    // The second call sets its own return point, which it would not do if the one from before the
    // reset were still there.
    EXPECT_EQ(manager_->savedRoot(), afterRoot);
    manager_->restoreConfig(false);
    ASSERT_TRUE(settles(5));
    EXPECT_EQ(manager_->currentConfig(), after);
    EXPECT_EQ(window_->rootViewController(), afterRoot);
}

TEST_F(ConfigStepMachine, PreservedMasterRootSurvivesAVisitAndARepeatedShow) {
    auto master = makeConfig("home");
    master->preserveMasterState_ = true;
    auto other = makeConfig("other");
    manager_->setMasterConfig(master);
    manager_->showConfigAnimated(master, false);
    ASSERT_TRUE(settles(1));
    auto homeRoot = delegate_->rootController;

    manager_->showConfigAnimated(other, false);
    ASSERT_TRUE(settles(2));
    // The root screen is kept when the master is left, and it is the same object that comes back
    // below, with no new one built.
    EXPECT_EQ(manager_->masterRoot(), homeRoot);

    manager_->showConfigAnimated(master, false);
    ASSERT_TRUE(settles(3));
    EXPECT_EQ(delegate_->rootController, homeRoot);

    // Shown again while it is on screen: the kept root is the window's root already and must
    // still be in the window afterwards.
    manager_->showConfigAnimated(master, false);
    ASSERT_TRUE(settles(4));
    EXPECT_EQ(window_->rootViewController(), homeRoot);
    EXPECT_EQ(homeRoot->view()->superview(), window_);

    // A restart forgets the kept root and builds a fresh one.
    manager_->restartCurrentConfig(false);
    ASSERT_TRUE(settles(5));
    EXPECT_FALSE(manager_->masterRoot());
    EXPECT_NE(delegate_->rootController, homeRoot);
    EXPECT_EQ(window_->rootViewController(), delegate_->rootController);
}

TEST_F(ConfigStepMachine, AnOperationStartedDuringAnotherWaitsForItToEnd) {
    auto first = makeConfig("first");
    auto second = makeConfig("second");
    manager_->showConfigAnimated(first, true);
    // Asked for before the first has run a step beyond its fade. It has to queue, since both use
    // the same window and overlay.
    manager_->showConfigAnimated(second, true);
    ASSERT_TRUE(settles(2));

    Steps once{"start", "update", "update_done", "display", "done", "end"};
    // The first operation's whole list followed by the second's; steps that overlapped would put
    // the second start before the first end.
    Steps both = once;
    both.insert(both.end(), once.begin(), once.end());
    EXPECT_EQ(steps(), both);
    EXPECT_EQ(manager_->currentConfig(), second);
    EXPECT_EQ(log_.count("Set currentConfig: first"), 1);
    EXPECT_TRUE(overlays().empty());
    std::size_t overlaysMade = 0;
    // Each overlay fades in to 1 once, so this counts overlays: one per operation, none shared and
    // none left over.
    for (const auto& record : plat::ViewAnimations::records()) {
        if (record.key == "alpha" && record.to == "1") ++overlaysMade;
    }
    EXPECT_EQ(overlaysMade, 2u);
}

TEST_F(ConfigStepMachine, TheNextOperationWaitsUntilTheDidShowActionHasRun) {
    auto first = makeConfig("first");
    first->configDidShowAction_ = configuredAction("greet");
    auto second = makeConfig("second");
    // Keeps the first configuration's did-show action waiting, so that it is displayed but not yet
    // settled.
    actions_->setActionRunning(true);
    manager_->showConfigAnimated(first, false);
    manager_->showConfigAnimated(second, false);
    ASSERT_TRUE(drive([&] { return log_.count("Not safe to run configDidShow action") >= 1; }));
    // Time enough for the second operation's update thread, were it let through.
    EXPECT_FALSE(drive([&] { return log_.count("Set currentConfig: second") > 0; }, 0.5))
        << "the first configuration has not settled yet";
    // One retry while the flag is still up: the first stays unsettled. After the flag is cleared,
    // the next retry runs the action and lets the second operation through.
    clock_->advance(0.2);

    actions_->setActionRunning(false);
    clock_->advance(0.2);
    ASSERT_TRUE(settles(2));
    EXPECT_EQ(actions_->invoked, (std::vector<std::string>{"greet"}));
    // The uid taken at each settling shows that "first" was still on screen when it settled.
    EXPECT_EQ(delegate_->settledUids, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(manager_->currentConfig(), second);
}

// Configurations whose did-show actions show the next one round a ring: the display that would
// go back into the ring is refused, naming the cycle, whether the action shows the next one at
// once or on a later turn while it still runs. A configuration that shows itself again is no
// ring. A display the user starts afterwards runs as any other.
TEST_F(ConfigStepMachine, DidShowActionsThatShowEachOtherStopBeforeTheRingCloses) {
    struct Case {
        std::vector<std::string> ring;  // each one's did-show action shows the next, the last the first
        bool later;
        const char* refusal;  // null: nothing is refused
        int shownFirst;       // times the first of the ring is shown
    };
    const Case cases[] = {
        {{"a", "b"}, false, "Display of Config a refused: configDidShow actions show each other (a -> b -> a).", 1},
        {{"a", "b", "c"}, true,
         "Display of Config a refused: configDidShow actions show each other (a -> b -> c -> a).", 1},
        {{"a"}, false, nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ring.size());
        resetManager();
        log_.clear();
        actions_->invoked.clear();
        actions_->effects.clear();
        std::vector<Ref<KXConfig>> configs;
        for (const std::string& uid : c.ring) {
            configs.push_back(makeConfig(uid.c_str()));
            configs.back()->configDidShowAction_ = configuredAction(("after-" + uid).c_str());
        }
        for (std::size_t i = 0; i < configs.size(); ++i) {
            // The remainder closes the ring: with three, a shows b, b shows c and c shows a; with
            // one, a shows itself.
            Ref<KXConfig> next = configs[(i + 1) % configs.size()];
            // The effect runs long after this pass of the loop, so it takes copies of the next
            // configuration and of the flag and no references to loop variables.
            actions_->effects["after-" + c.ring[i]] = [this, next, later = c.later] {
                if (!later) return manager_->showConfigAnimated(next, false);
                // The later kind stays busy past its own invocation and shows the next
                // configuration on another turn. The display is asked for before the flag drops,
                // so it still counts as coming from the running action.
                actions_->setActionRunning(true);
                plat::RunLoop::main()->perform([this, next] {
                    manager_->showConfigAnimated(next, false);
                    actions_->setActionRunning(false);
                });
            };
        }

        const std::string first = "Set currentConfig: " + c.ring[0];
        manager_->showConfigAnimated(configs[0], false);
        if (c.refusal) {
            ASSERT_TRUE(drive([&] { return log_.count(c.refusal) > 0; }, 5));
        } else {
            // With a single configuration the second display is of the current one, which skips
            // the did-show action, so it stops at two without any refusal.
            ASSERT_TRUE(drive([&] { return log_.count(first) == 2; }, 5));
        }
        // The condition never holds, so this simply lets 0.3 real seconds pass.
        drive([] { return false; }, 0.3);  // time for a further display, were one let through
        EXPECT_EQ(log_.count("refused: configDidShow actions"), c.refusal ? 1 : 0);
        EXPECT_EQ(log_.count(first), c.shownFirst);
        for (std::size_t i = 1; i < c.ring.size(); ++i) {
            EXPECT_EQ(log_.count("Set currentConfig: " + c.ring[i]), 1) << c.ring[i];
        }
        // The last of the ring stays on screen, since the display refused is the one that would
        // lead back to the first.
        EXPECT_EQ(manager_->currentConfig(), configs.back());
        EXPECT_EQ(actions_->invoked.size(), c.ring.size());
        if (!c.refusal) continue;

        // The user's display of the first one is no part of a ring: it runs, and so does the
        // ring once more.
        manager_->showConfigAnimated(configs[0], false);
        // The log was not cleared, so totals are compared: the second round adds one refusal and
        // one more display of the first.
        ASSERT_TRUE(drive([&] { return log_.count(c.refusal) == 2; }, 5));
        EXPECT_EQ(log_.count(first), 2);
        EXPECT_EQ(manager_->currentConfig(), configs.back());
    }
}

// One configuration that is both the master and the working one keeps its root screen in
// both places when both kinds of state are preserved.
TEST_F(ConfigStepMachine, AConfigurationThatIsMasterAndWorkingKeepsBothRoots) {
    auto both = makeConfig("both");
    both->preserveMasterState_ = true;
    both->preserveWorkingState_ = true;
    manager_->setMasterConfig(both);
    manager_->setWorkingConfig(both);
    manager_->showConfigAnimated(both, false);
    ASSERT_TRUE(settles(1));
    auto root = delegate_->rootController;
    ASSERT_TRUE(root);
    // Leaving the configuration is what stores its root; the visit elsewhere must fill both places
    // with the same screen.
    manager_->showConfigAnimated(makeConfig("elsewhere"), false);
    ASSERT_TRUE(settles(2));
    EXPECT_EQ(manager_->masterRoot(), root);
    EXPECT_EQ(manager_->workingRoot(), root);
}

// An operation that makes no progress for the time limit is given up: the switch waiting
// behind it runs, the parked slot is freed, and what the given-up operation reports later
// changes nothing.
TEST_F(ConfigStepMachine, AnOperationThatNeverEndsIsGivenUpAndTheNextOneRuns) {
    auto& server = kx_test::TestHTTPServer::shared();
    auto stuck = makeConfig("stuck");
    auto resource = std::make_shared<kx::KXResourceDefinition>();
    resource->uid_ = "slow";
    // The server holds the answer for a few real seconds, while the manual clock runs past the
    // limit; the request's own time-out is far beyond it.
    resource->dataUrl_ = kx::KXURL::initWithString(server.url("/stall?delay=10&op=stuck"));
    resource->dataUrl_->timeout = 100000;
    resource->loadPolicy_ = 2;
    resource->cachePolicy_ = 1;
    stuck->addResourceDefinition(resource);
    manager_->showConfigAnimated(stuck, false);
    // A filled slot means the operation has reached its resources step and is parked there until
    // the download reports.
    ASSERT_TRUE(drive([&] { return manager_->configOperationHold() != nullptr; }));

    auto next = makeConfig("next");
    manager_->showConfigAnimated(next, false);
    clock_->runUntilIdle();
    EXPECT_EQ(log_.count("waits for the one in progress to end"), 1);
    EXPECT_FALSE(manager_->currentConfig());

    // Moves the manual clock just past the limit in one go, while hardly any real time passes and
    // the server is still holding its answer.
    clock_->advance(KXConfigManager::kConfigOperationTimeLimit + 1);
    ASSERT_TRUE(settles(1));
    EXPECT_EQ(log_.count("(type = display, step = resources) made no progress for 120 s: given up."), 1);
    EXPECT_EQ(manager_->currentConfig(), next);
    // The slot must be freed with the operation, or the late report below would find it and carry
    // on with "stuck".
    EXPECT_FALSE(manager_->configOperationHold());
    // The stalled download ends at last; its report finds nothing waiting.
    ASSERT_TRUE(drive([&] { return log_.count("Startup resources loaded, but no Config operation waits") > 0; }, 60));
    EXPECT_EQ(manager_->currentConfig(), next);
    EXPECT_EQ(log_.count("Set currentConfig: stuck"), 0);
}

// An operation forgotten by removeAllObjects while its worker runs does not come back to the
// screen: its next step is dropped, and the next operation runs on its own.
TEST_F(ConfigStepMachine, AnOperationForgottenMidwayIsDroppedWhenItComesBack) {
    manager_->showConfigAnimated(makeConfig("forgotten"), false);
    // Comes before the run loop turns again, so the operation has started but its update step is
    // still to come; that step finds its operation gone and is dropped.
    manager_->removeAllObjects();
    clock_->runUntilIdle();
    EXPECT_EQ(log_.count("was given up; its step update is dropped."), 1);
    EXPECT_FALSE(manager_->currentConfig());

    // The forgotten operation must not still count as the one in progress, or this display would
    // wait behind it.
    auto fresh = makeConfig("fresh");
    manager_->showConfigAnimated(fresh, false);
    ASSERT_TRUE(settles(1));
    EXPECT_EQ(manager_->currentConfig(), fresh);
    EXPECT_EQ(log_.count("Set currentConfig: forgotten"), 0);
}

}  // namespace
