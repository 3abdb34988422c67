#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "engine/actions/KXActionManager.h"
#include "engine/app/AppLaunchHarness.h"
#include "engine/app/KXSplashViewController.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXJsonSource.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

using app_test::LaunchHarness;
using kx::KXConfig;
using kx::KXConfigManager;
using kx::Ref;
using kx::Value;

namespace {

Ref<KXConfig> config(const char* uid) {
    auto c = std::make_shared<KXConfig>();
    c->uid_ = uid;
    return c;
}

double firstArg(const Ref<kx::Dictionary>& record) {
    auto args = record->objectForKey("args").array();
    return args && args->count() > 0 ? args->objectAtIndex(0).doubleValue() : -1;
}

bool crashMarkerExists() { return plat::FileManager::fileExistsAtPath(kx::KXLogger::crashMarkerPath()); }

TEST(KXAppDelegateLife, BackgroundAndForegroundLeaveTheirRecordsInTheLogFolder) {
    LaunchHarness h;
    h.launch();
    // Waiting for configuration work moves the clock on too, by as much as that work takes in
    // real time: the records are held to the clock, read where each state began.
    const double activeAt = h.clock->seconds();
    h.becomeActive();
    EXPECT_TRUE(crashMarkerExists());

    h.clock->advance(30);
    const double awake = h.clock->seconds() - activeAt;
    ASSERT_GE(awake, 30.0 - 1e-6);  // the clock's seconds are sums of fractions
    h.delegate->applicationWillResignActive(*h.app);
    h.delegate->applicationDidEnterBackground(*h.app);
    EXPECT_FALSE(crashMarkerExists());
    // Written to disk by the background step itself, without a flush.
    auto written = h.writtenRecords();
    auto has = [&](std::int64_t type) {
        for (auto& r : written)
            if (r->objectForKey("type").int64Value() == type) return r;
        return Ref<kx::Dictionary>();
    };
    ASSERT_TRUE(has(140));  // App sleep
    EXPECT_NEAR(firstArg(has(140)), awake, 0.5);
    EXPECT_TRUE(has(160));  // the provisional App quit
    EXPECT_EQ(h.count("App did enter background."), 1);

    const double resignedAt = h.clock->seconds();
    h.clock->advance(100);
    h.delegate->applicationWillEnterForeground(*h.app);
    written = h.writtenRecords();
    EXPECT_FALSE(has(160)) << "the provisional quit record is withdrawn on return";
    EXPECT_EQ(h.count("App will enter foreground."), 1);

    const double asleep = h.clock->seconds() - resignedAt;
    h.becomeActive();
    EXPECT_TRUE(crashMarkerExists());
    auto wakes = h.recordsOfType(150);  // App wake
    ASSERT_EQ(wakes.size(), 2u);
    EXPECT_DOUBLE_EQ(firstArg(wakes[0]), 0.0);
    EXPECT_NEAR(firstArg(wakes[1]), asleep, 0.5);
    EXPECT_GE(asleep, 100.0 - 1e-6);

    h.delegate->applicationDidReceiveMemoryWarning(*h.app);
    EXPECT_EQ(h.recordsOfType(180).size(), 1u);
}

// The demo's case: the master is the working configuration. A trip to the background and back
// must leave it in place, so the next display shows it.
TEST(KXAppDelegateLife, TheMasterStaysTheWorkingConfigurationAfterATripToTheBackground) {
    LaunchHarness h;
    h.setMaster(config("master"));
    h.launch();
    h.becomeActive();
    auto configs = KXConfigManager::sharedInstance();
    Ref<KXConfig> master = configs->masterConfig();
    ASSERT_TRUE(master);
    ASSERT_EQ(configs->workingConfig(), master);

    h.delegate->applicationWillResignActive(*h.app);
    h.delegate->applicationDidEnterBackground(*h.app);
    h.delegate->applicationWillEnterForeground(*h.app);
    h.becomeActive();
    EXPECT_EQ(configs->workingConfig(), master);
    configs->displayWorkingConfig(false);
    h.finishConfigWork();
    EXPECT_EQ(h.count("Attempt to show nil Config."), 0);
    EXPECT_EQ(configs->currentConfig(), master);
}

// Rewrites entries of the bundle's Info.plist (absent values remove the key).
void setInfo(LaunchHarness& h, const std::vector<std::pair<const char*, Value>>& entries) {
    std::string path = h.bundle + "/Info.plist";
    auto stored = plat::PropertyList::read(*plat::FileManager::contentsAtPath(path))->dictionary();
    auto info = kx::Dictionary::make();
    for (const Value& key : stored->allKeys()) info->setObjectForKey(stored->objectForKey(key), key);
    for (const auto& [key, value] : entries) {
        if (value.isAbsent()) {
            info->removeObjectForKey(Value(key));
        } else {
            info->setObjectForKey(value, Value(key));
        }
    }
    EXPECT_TRUE(plat::FileManager::writeData(*plat::PropertyList::write(Value(info)), path, true));
    plat::Bundle::setMainBundlePath(h.bundle);
}

// A first launch on a disk that takes no write (full, or read-only) still starts: the bundle's
// master, which could not be copied, is read where it is, and the line that says so names the
// file it could not write and why.
TEST(KXAppDelegateLife, AFirstLaunchOnADiskThatTakesNoWriteStartsOnTheBundledMaster) {
    for (int err : {ENOSPC, EROFS}) {
        SCOPED_TRACE(std::strerror(err));
        LaunchHarness h;
        h.setMaster(config("master"));
        plat::FileManager::failWritesUnder(h.home, err);
        h.launch();
        h.becomeActive();
        auto configs = KXConfigManager::sharedInstance();
        ASSERT_TRUE(configs->masterConfig()) << h.all();
        EXPECT_EQ(configs->masterConfig()->uid(), Value("master"));
        ASSERT_TRUE(configs->currentConfig());
        EXPECT_EQ(configs->currentConfig()->uid(), Value("master")) << "not the emergency configuration";
        EXPECT_EQ(h.count("No Config available. Showing emergency Config."), 0) << h.all();
        EXPECT_EQ(h.count(h.documents() + "/masterConfig.plist\": " + std::strerror(err)), 1) << h.all();
        EXPECT_EQ(h.count("The bundle's copy is read where it is."), 1);
        EXPECT_FALSE(plat::FileManager::fileExistsAtPath(h.documents() + "/masterConfig.plist"));
        plat::FileManager::clearWriteFailures();
    }
}

// When no master configuration can be had, the launch must still end: the emergency
// configuration and its screen replace the splash.
TEST(KXAppDelegateLife, WithoutAnyMasterTheEmergencyScreenReplacesTheSplash) {
    auto& server = kx_test::TestHTTPServer::shared();
    LaunchHarness probe;  // a folder for the served files
    std::string garbage = probe.root + "/garbage.plist";
    std::string action = probe.root + "/action.plist";
    EXPECT_TRUE(plat::FileManager::writeData(kx::Data::fromString("this is no property list"), garbage, true));
    auto notAConfig = kx::Dictionary::of({{"KXClass", "KXAction"}, {"uid", "a"}});
    EXPECT_TRUE(plat::FileManager::writeData(*plat::PropertyList::write(Value(notAConfig)), action, true));
    struct Case {
        const char* name;
        Value url;
        std::string why;  // what the emergency screen says after the URL; empty: no URL
    };
    const Case cases[] = {
        {"no file and no URL", Value(), ""},
        {"refused", Value("http://127.0.0.1:9/master.plist"), ": "},
        {"404", Value(server.url("/status?code=404")), ": status 404"},
        {"500", Value(server.url("/status?code=500")), ": status 500"},
        {"garbage", Value(server.url("/file?path=" + garbage)), ": what came is not a configuration"},
        {"a file of the wrong class", Value(server.url("/file?path=" + action)), ": what came is not a configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchHarness h;
        std::filesystem::remove(h.bundle + "/masterConfig.plist");
        setInfo(h, {{"KXMasterConfigurationUrl", c.url}});
        h.launch();
        ASSERT_TRUE(std::dynamic_pointer_cast<kx::KXSplashViewController>(h.delegate->window->rootViewController()));
        h.becomeActive();
        auto configs = KXConfigManager::sharedInstance();
        EXPECT_FALSE(configs->masterConfig());
        auto root = h.delegate->window->rootViewController();
        ASSERT_TRUE(root);
        EXPECT_FALSE(std::dynamic_pointer_cast<kx::KXSplashViewController>(root));
        ASSERT_TRUE(configs->currentConfig());
        EXPECT_EQ(configs->currentConfig()->uid(), Value(kx::kKXEmergencyConfigUid));
        EXPECT_EQ(h.count("No Config available. Showing emergency Config."), 1);
        // The emergency configuration has no screens: the line says so rather than naming an empty id.
        EXPECT_EQ(h.count("Error attempting to create controller with id"), 0);
        // A launch whose master URL failed says which URL and how, on the screen and in the log.
        const std::string said = c.url.isString()
                                     ? "The master configuration could not be downloaded from " + c.url.str() + c.why
                                     : "The master configuration could not be read from " + h.documents() +
                                           "/masterConfig.plist";
        EXPECT_EQ(h.count(said), 1) << h.all();
        bool shown = false;
        std::function<void(plat::View&)> look = [&](plat::View& v) {
            if (v.dumpText().starts_with(said)) shown = true;
            for (const auto& sub : v.subviews()) look(*sub);
        };
        look(*root->view());
        EXPECT_TRUE(shown) << "the emergency screen says it";
        EXPECT_EQ(h.count("Attempt to show nil Config."), 0);
        // A later activation shows the same emergency configuration, not a second one.
        h.delegate->applicationWillResignActive(*h.app);
        h.delegate->applicationDidEnterBackground(*h.app);
        h.delegate->applicationWillEnterForeground(*h.app);
        h.becomeActive();
        configs->displayWorkingConfig(false);
        h.finishConfigWork();
        EXPECT_EQ(h.count("No Config available. Showing emergency Config."), 1);
    }
}

// A master that comes only from its URL is fetched once on the first launch: the start-up
// download counts as its update, so the step machine that shows it does not ask again.
TEST(KXAppDelegateLife, AMasterFromItsUrlIsFetchedOncePerLaunch) {
    auto& server = kx_test::TestHTTPServer::shared();
    LaunchHarness h;
    std::filesystem::remove(h.bundle + "/masterConfig.plist");
    const std::string served = h.root + "/served-master.plist";
    LaunchHarness::writeConfigFile(config("served"), served);
    const std::string target = "/file?path=" + served;
    setInfo(h, {{"KXMasterConfigurationUrl", Value(server.url(target))}});
    server.resetCounts();
    h.launch();
    h.becomeActive();
    ASSERT_TRUE(h.finishConfigWork());
    auto configs = KXConfigManager::sharedInstance();
    ASSERT_TRUE(configs->currentConfig());
    EXPECT_EQ(configs->currentConfig()->uid(), Value("served"));
    EXPECT_EQ(server.requestsWith(target), 1) << server.rawGet("/_log");
}

// The master's server holds its answer until the test lets it go. The launch does not wait for
// it: the main loop goes on turning with the splash up, and the master is applied once it has
// come, as the stored copy's update is. An application that ends while the answer is held
// applies nothing of it.
TEST(KXAppDelegateLife, ALaunchGoesOnWhileTheMastersServerHoldsItsAnswer) {
    auto& server = kx_test::TestHTTPServer::shared();
    struct Case {
        const char* name;
        bool storedCopy;  // a copy of version 1 from an earlier launch, updated from the server
        bool endsMeanwhile;
    };
    const Case cases[] = {
        {"first launch: the master is downloaded", false, false},
        {"later launch: the stored master is updated", true, false},
        {"the application ends while the master is on its way", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchHarness h;
        std::filesystem::remove(h.bundle + "/masterConfig.plist");
        const std::string served = h.root + "/served-master.plist";
        auto master = config("served");
        master->version_ = 2;
        LaunchHarness::writeConfigFile(master, served);
        const std::string key = "launch-master-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
        setInfo(h, {{"KXMasterConfigurationUrl", Value(server.url("/file?path=" + served + "&hold=" + key))}});
        const std::string stored = h.documents() + "/masterConfig.plist";
        if (c.storedCopy) {
            // An earlier launch left version 1 (the bundle has no copy); the update is always
            // fetched, so the server is asked at once.
            h.launch();
            auto old = config("served");
            old->version_ = 1;
            LaunchHarness::writeConfigFile(old, stored);
            h.prefs()->setObjectForKey(Value(1), "kx_update_mode");
            EXPECT_TRUE(h.prefs()->synchronize());
        }
        h.launch();
        h.delegate->applicationDidBecomeActive(*h.app);
        auto held = [&] { return server.rawGet("/_held?key=" + key).find(" 200 ") != std::string::npos; };
        ASSERT_TRUE(kx_test::runMainLoopUntil(held, 60.0));
        // The main thread is free meanwhile: what is queued for it runs.
        bool turned = false;
        plat::performOnMainThread([&] { turned = true; }, false);
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return turned; }));
        auto configs = KXConfigManager::sharedInstance();
        EXPECT_TRUE(h.delegate->launching);
        EXPECT_TRUE(std::dynamic_pointer_cast<kx::KXSplashViewController>(h.delegate->window->rootViewController()));
        EXPECT_TRUE(configs->configOperationUnderWay()) << "the first switch is not over";
        EXPECT_FALSE(configs->currentConfig());

        if (c.endsMeanwhile) {
            EXPECT_EQ(plat::Thread::endAll(plat::Thread::kEndSeconds * 5), std::vector<std::string>{});
            server.rawGet("/_release?key=" + key);
            kx_test::drainMainLoop();
            EXPECT_FALSE(configs->configOperationUnderWay());
            EXPECT_FALSE(configs->masterConfig());
            EXPECT_FALSE(KXConfigManager::configInfosLoaded());
            EXPECT_FALSE(std::filesystem::exists(stored)) << "nothing of the answer is kept";
            EXPECT_TRUE(h.delegate->launching);
            continue;
        }
        server.rawGet("/_release?key=" + key);
        ASSERT_TRUE(h.finishConfigWork());
        EXPECT_FALSE(h.delegate->launching);
        ASSERT_TRUE(configs->currentConfig());
        EXPECT_EQ(configs->currentConfig()->uid(), Value("served"));
        EXPECT_EQ(configs->currentConfig()->version_, 2);
        EXPECT_FALSE(std::dynamic_pointer_cast<kx::KXSplashViewController>(h.delegate->window->rootViewController()));
        EXPECT_EQ(h.count("Data received, saving masterConfig."), 1);
        auto kept = plat::FileManager::contentsAtPath(stored);
        ASSERT_TRUE(kept);
        EXPECT_NE(std::string(kept->view()).find("<integer>2</integer>"), std::string::npos);
    }
}

TEST(KXAppDelegateLife, ALaunchAfterACrashRecordsTheUnexpectedTermination) {
    LaunchHarness h;
    h.launch();
    h.becomeActive();
    ASSERT_TRUE(crashMarkerExists());

    // The process dies without quitting.
    h.launch();
    EXPECT_EQ(h.recordsOfType(170).size(), 1u);
    EXPECT_FALSE(crashMarkerExists());

    // An orderly quit leaves nothing for the next launch to report.
    h.becomeActive();
    h.delegate->applicationWillTerminate(*h.app);
    EXPECT_FALSE(crashMarkerExists());
    EXPECT_EQ(h.writtenRecords().empty(), false);
    EXPECT_GE(h.recordsOfType(160).size(), 1u);
    h.launch();
    EXPECT_EQ(h.recordsOfType(170).size(), 1u);
}

// The log batch written at quit is the last: one that cannot be written is lost with the
// process, and the quit says how many records went with it; a quit that wrote its batch says
// nothing of the kind.
TEST(KXAppDelegateLife, AQuitSaysWhatLogRecordsItCouldNotWrite) {
    for (const bool folderInTheWay : {false, true}) {
        SCOPED_TRACE(folderInTheWay ? "the log folder is a file" : "the log folder takes the batch");
        LaunchHarness h;
        h.launch();
        h.becomeActive();
        if (folderInTheWay) {
            std::filesystem::remove_all(kx::KXLogger::logDirectory());
            std::ofstream(kx::KXLogger::logDirectory()) << "in the way";
        }
        kx::_KXLogVerbose(3, "a line for the last batch");
        h.delegate->applicationWillTerminate(*h.app);
        EXPECT_EQ(h.count("log records could not be written as the app terminates, and are lost"),
                  folderInTheWay ? 1 : 0)
            << h.all();
        if (folderInTheWay) std::filesystem::remove(kx::KXLogger::logDirectory());
    }
}

TEST(KXAppDelegateLife, AsksForAnalyticsOptInFromTheSecondLaunchOn) {
    LaunchHarness h;
    auto launchWithUpload = [&] {
        h.launch();
        h.delegate->reportLoggingEnabled = true;  // as when log upload is configured
        h.becomeActive();
    };
    launchWithUpload();
    EXPECT_TRUE(h.app->visibleAlerts().empty()) << "never on the first launch";
    EXPECT_FALSE(h.delegate->launching);

    launchWithUpload();
    auto alerts = h.app->visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->tag(), 3);
    EXPECT_EQ(alerts[0]->title(), "Allow \"Launch Fixture\" to send usage data?");
    EXPECT_EQ(alerts[0]->message(), "Usage data helps us improve the app.");
    EXPECT_TRUE(h.delegate->launching) << "nothing is shown before the answer";

    kx::KXLogger::flushLogNow();
    ASSERT_FALSE(plat::FileManager::contentsOfDirectoryAtPath(kx::KXLogger::logDirectory())->empty());
    ASSERT_TRUE(h.app->answerAlert("Don't Allow"));
    h.clock->runUntilIdle();
    EXPECT_TRUE(h.prefs()->boolForKey("kx_preference_optin_answered"));
    EXPECT_FALSE(h.prefs()->boolForKey("kx_preference_optin"));
    EXPECT_TRUE(h.delegate->optInAnswered);
    EXPECT_FALSE(h.delegate->optedIn);
    EXPECT_TRUE(plat::FileManager::contentsOfDirectoryAtPath(kx::KXLogger::logDirectory())->empty());
    EXPECT_FALSE(h.delegate->launching);

    launchWithUpload();
    EXPECT_TRUE(h.app->visibleAlerts().empty()) << "answered once, asked no more";
}

// Becoming active again while the question is up asks nothing more and loads nothing: the
// answer loads the configuration, once.
TEST(KXAppDelegateLife, TheOptInQuestionIsAskedOnceWhileItIsUp) {
    LaunchHarness h;
    h.launch();
    h.launch();
    h.delegate->reportLoggingEnabled = true;
    h.becomeActive();
    ASSERT_EQ(h.app->visibleAlerts().size(), 1u);
    for (int again = 0; again < 2; ++again) {
        h.delegate->applicationWillResignActive(*h.app);
        h.delegate->applicationDidEnterBackground(*h.app);
        h.delegate->applicationWillEnterForeground(*h.app);
        h.becomeActive();
    }
    EXPECT_EQ(h.app->visibleAlerts().size(), 1u);
    EXPECT_EQ(h.count("configInfos loaded too early"), 0);
    EXPECT_TRUE(h.delegate->launching);
    ASSERT_TRUE(h.app->answerAlert("OK"));
    h.clock->runUntilIdle();
    ASSERT_TRUE(h.finishConfigWork());
    EXPECT_TRUE(h.app->visibleAlerts().empty());
    EXPECT_FALSE(h.delegate->launching);
    EXPECT_TRUE(KXConfigManager::sharedInstance()->currentConfig());
}

TEST(KXAppDelegateLife, OptingInIsRemembered) {
    LaunchHarness h;
    h.launch();
    h.launch();
    h.delegate->reportLoggingEnabled = true;
    h.becomeActive();
    ASSERT_TRUE(h.app->answerAlert("OK"));
    h.clock->runUntilIdle();
    EXPECT_TRUE(h.delegate->optedIn);
    EXPECT_TRUE(h.prefs()->boolForKey("kx_preference_optin"));
    EXPECT_FALSE(h.delegate->launching);
}

TEST(KXAppDelegateLife, AContentResetAskedForInTheBackgroundIsCarriedOutOnActivation) {
    LaunchHarness h;
    h.launch();
    h.becomeActive();
    ASSERT_FALSE(h.delegate->launching);

    std::string stale = h.documents() + "/stale.txt";
    EXPECT_TRUE(plat::FileManager::writeData(kx::Data::fromString("x"), stale, true));
    h.prefs()->setObjectForKey(Value("http://example.com/c"), "kx_configuration_url");
    h.prefs()->setObjectForKey(Value(true), "kx_preference_reset_content");
    EXPECT_TRUE(h.prefs()->synchronize());
    // Left over from an earlier command: must not turn the reset into a question.
    h.delegate->commandApprove = true;

    // Until the reset has run, the request stays stored: a kill in between must not lose it.
    h.delegate->applicationDidBecomeActive(*h.app);
    EXPECT_TRUE(plat::FileManager::fileExistsAtPath(stale)) << "the reset runs on a later turn";
    EXPECT_TRUE(h.prefs()->boolForKey("kx_preference_reset_content")) << "cleared before the reset ran";
    h.clock->runUntilIdle();
    h.finishConfigWork();
    EXPECT_TRUE(h.app->visibleAlerts().empty());
    EXPECT_FALSE(plat::FileManager::fileExistsAtPath(stale));
    EXPECT_TRUE(h.prefs()->objectForKey("kx_configuration_url").isAbsent());
    EXPECT_FALSE(h.prefs()->boolForKey("kx_preference_reset_content"));
    EXPECT_EQ(h.recordsOfType(130).size(), 1u);
    EXPECT_EQ(h.delegate->statusValueForKey("last_command"), Value("reset"));
    // The load that follows clears the command and the overlay.
    EXPECT_TRUE(h.delegate->command.isNil());
    EXPECT_FALSE(h.delegate->reloadNeeded);
    EXPECT_FALSE(h.delegate->isAppModal());
}

TEST(KXAppDelegateLife, AResetThatNeedsApprovalWaitsForTheAnswer) {
    LaunchHarness h;
    h.launch();
    h.becomeActive();
    std::string stale = h.documents() + "/stale.txt";
    EXPECT_TRUE(plat::FileManager::writeData(kx::Data::fromString("x"), stale, true));
    auto ask = [&] {
        h.delegate->command = Value("reset");
        h.delegate->reloadNeeded = true;
        h.delegate->commandApprove = true;
        h.delegate->commandApproveText = Value("Reset all content?");
        h.delegate->processCommand();
        auto alerts = h.app->visibleAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->tag(), 1);
        EXPECT_EQ(alerts[0]->message(), "Reset all content?");
    };

    ask();
    ASSERT_TRUE(h.app->answerAlert("Cancel"));
    h.finishConfigWork();
    EXPECT_TRUE(plat::FileManager::fileExistsAtPath(stale));
    EXPECT_TRUE(h.delegate->command.isNil());
    EXPECT_FALSE(h.delegate->reloadNeeded);

    ask();
    ASSERT_TRUE(h.app->answerAlert("OK"));
    h.clock->runUntilIdle();
    h.finishConfigWork();
    EXPECT_FALSE(plat::FileManager::fileExistsAtPath(stale));
    EXPECT_TRUE(h.app->visibleAlerts().empty());
    EXPECT_TRUE(h.delegate->command.isNil());
}

TEST(KXAppDelegateLife, TheFirstLoadRunsTheStartActionAndReadsTheUserRecordBeforeShowing) {
    LaunchHarness h;
    h.launch();
    auto master = config("master");
    master->appDidStartAction_ = std::make_shared<kx::KXConfiguredAction>();
    master->appDidStartAction_->actionId_ = "start";
    master->userDataSourceId_ = "user";
    h.setMaster(master);

    h.becomeActive();
    EXPECT_TRUE(h.delegate->startupActionInvoked);
    EXPECT_FALSE(h.delegate->launching);
    // The master defines no such source: logged, and the user stays unavailable.
    EXPECT_EQ(h.count("Unable to load userDataSourceId: user"), 1);
    EXPECT_FALSE(h.delegate->userAvailable);

    // Later activations neither run it again nor read the record again.
    h.becomeActive();
    EXPECT_EQ(h.count("Unable to load userDataSourceId: user"), 1);
}

// A launched application whose master reads the user record from a source on the test server
// that holds each answer until the test releases its key, and whose root screen says hello to
// the user. Tests shape the master (bind the root screen, add sources) before installing it.
struct HeldUserWorld {
    kx_test::TestHTTPServer& server = kx_test::TestHTTPServer::shared();
    const std::string run = "user-" + std::to_string(::getpid()) + "-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    LaunchHarness h;
    Ref<KXConfig> master = config("master");
    Ref<kx::KXControllerDefinition> root = std::make_shared<kx::KXControllerDefinition>();

    HeldUserWorld() {
        h.launch();
        master->userDataSourceId_ = "user";
        define("user", held(run + "-launch", R"({"name": "Ann"})"));
        root->uid_ = "root";
        root->className_ = "KXViewController";
        root->properties_->setObjectForKey(Value("Hello $USER(name)"), Value("titleTemplate"));
        master->addControllerDefinition(root);
        master->rootControllerDefinitionId_ = "root";
    }

    // The URL of a file of the JSON whose answer the server holds until `key` is released.
    Value held(const std::string& key, const std::string& json) const {
        std::ofstream(h.root + "/" + key + ".json") << json;
        return Value(server.url("/held?key=" + key + "&path=" + h.root + "/" + key + ".json"));
    }
    Ref<kx::KXDataSourceDefinition> define(const char* uid, const Value& url) {
        auto source = std::make_shared<kx::KXDataSourceDefinition>();
        source->uid_ = uid;
        source->className_ = "KXJsonSource";
        source->properties_->setObjectForKey(url.asConfigured(), Value("dataUrl"));
        master->addDataSourceDefinition(source);
        return source;
    }
    void install() { h.setMaster(master); }

    Ref<kx::KXViewController> screen() const {
        Ref<plat::ViewController> shown = h.delegate->rootController;
        if (auto nav = std::dynamic_pointer_cast<plat::NavigationController>(shown)) shown = nav->topViewController();
        return std::dynamic_pointer_cast<kx::KXViewController>(shown);
    }
    std::string title() const { return screen() ? screen()->title() : "(no screen)"; }
    // How many requests the server had whose target holds the text.
    int asked(const std::string& text) const { return server.requestsWith(text); }
    bool awaitHeld(const std::string& key) const {
        return kx_test::runMainLoopUntil(
            [&] { return server.rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos; });
    }
    void release(const std::string& key) const { server.rawGet("/_release?key=" + key); }
};

// Neither the launch nor a later refresh waits for the user record's server: a screen that drew
// the record while it was on its way draws it again once the record is applied (not when the
// source's load ends, before that), and the server is asked once for each.
TEST(KXAppDelegateLife, AScreenThatDrewTheUserRecordWhileItWasOnItsWayDrawsItWhenApplied) {
    HeldUserWorld w;
    w.install();
    auto& h = w.h;
    // A refresh on a thread of its own (an action's) waits there for the record, the screen
    // showing the record it replaces meanwhile.
    std::thread refreshing;
    struct Joined {
        std::thread& t;
        ~Joined() {
            if (t.joinable()) t.join();
        }
    } joined{refreshing};
    // The source the launch loaded stays the master's: a refresh reads it again unless it is
    // marked to load again.
    auto heldRefresh = [&](const std::string& key, const char* json) {
        auto store = kx::KXDataStore::sharedInstance();
        auto definition = store->getDefinition(Value("user"));
        ASSERT_TRUE(definition);
        definition->properties_->setObjectForKey(w.held(key, json), Value("dataUrl"));
        definition->recreateOnReload_ = true;
        store->markReloadForSourceWithShareKey(Value("user"), Value(kx::kDefaultShareKey));
    };
    struct Road {
        const char* name;
        std::string key;
        std::function<void()> start;
        const char* meanwhile;
        const char* applied;
    } roads[] = {
        {"the launch", w.run + "-launch", [&] { h.becomeActive(); }, "Hello ", "Hello Ann"},
        {"a later refresh", w.run + "-refresh",
         [&] {
             // The launched application's own definition, read from the bundle.
             heldRefresh(w.run + "-refresh", R"({"name": "Bo"})");
             kx::KXActionManager::sharedInstance()->perform("refreshUserData");
             // The screen draws the record again while it is on its way.
             w.screen()->redrawTextsFromSources();
         },
         "Hello ", "Hello Bo"},
        {"a refresh on an action's thread", w.run + "-worker",
         [&] {
             heldRefresh(w.run + "-worker", R"({"name": "Cy"})");
             refreshing = std::thread([] { kx::KXActionManager::sharedInstance()->perform("refreshUserData"); });
         },
         "Hello Bo", "Hello Cy"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        road.start();
        ASSERT_TRUE(w.awaitHeld(road.key));
        ASSERT_TRUE(w.screen());
        EXPECT_EQ(w.title(), road.meanwhile);
        EXPECT_EQ(h.delegate->userAvailable, std::string(road.meanwhile) != "Hello ");

        w.release(road.key);
        EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return w.title() == road.applied; }, 20)) << w.title();
        EXPECT_TRUE(h.delegate->userAvailable);
        EXPECT_EQ(w.asked("key=" + road.key + "&"), 1);
    }
}

// A source whose URL (or context) reads the user record while the record is on its way is set
// up once the record is applied: made with the empty value, it would ask its server for the
// wrong thing and keep the answer as if right. A record that never comes leaves the value empty,
// said in a line, and the source still loads, once.
TEST(KXAppDelegateLife, ASourceThatReadsTheUserRecordWhileItIsOnItsWayAsksWithTheRecord) {
    struct Road {
        const char* name;
        // Makes the source on the main thread; its definition holds the URL unless the road gives it.
        std::function<Value(kx::KXDataStore&, const Value& id, const std::string& url)> make;
        bool inContext = false;
    };
    const Road roads[] = {
        {"asked for by a screen", [](kx::KXDataStore& store, const Value& id, const std::string&) {
             return store.getSourceWithShareKey(id, {});
         }},
        {"asked for synchronously", [](kx::KXDataStore& store, const Value& id, const std::string&) {
             return store.getSynchronousSourceWithShareKey(id, {});
         }},
        {"the URL given in a screen's context", [](kx::KXDataStore& store, const Value& id, const std::string& url) {
             return store.getSourceWithShareKeyAndContextForItemAndKey(
                 id, {}, Value(kx::Dictionary::of({{"dataUrl", Value::configured(url)}})), {}, {});
         }, true},
        {"made by code and loaded in place", [](kx::KXDataStore&, const Value&, const std::string& url) {
             auto source = std::make_shared<kx::KXJsonSource>();
             source->setValueForKeyPath(Value::configured(url), "dataUrl");
             source->setProcessAsynchronous(false);
             source->initializeDataSourceWithProperties(Value(kx::Dictionary::of({{"rootType", "array"}})));
             return Value(source);
         }},
    };
    struct Outcome {
        const char* name;
        const char* record;  // the user record's answer; none: its server fails
        const char* asked;   // what the source asks its server with
    };
    const Outcome outcomes[] = {
        {"the record comes", R"({"name": "Ann"})", "name=Ann\""},
        {"the record never comes", nullptr, "name=\""},
    };
    int n = 0;
    int saidAbsent = 0;
    for (const Outcome& outcome : outcomes) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(outcome.name) + ", " + road.name);
            HeldUserWorld w;
            const std::string key = w.run + "-" + std::to_string(n);
            const std::string items = "items-" + key + ".json";
            w.master->dataSourceDefinitions_->removeAllObjects();
            w.define("user", outcome.record ? w.held(key, outcome.record)
                                            : Value(w.server.url("/file?path=/nonexistent/" + key + "&hold=" + key)));
            std::ofstream(w.h.root + "/" + items) << R"([{"id": "x1"}])";
            const std::string url = w.server.url("/file?path=" + w.h.root + "/" + items) + "&name=$USER(name)";
            // Each its own id: a value that did not resolve is said once for each place it is read in.
            const std::string id = "items" + std::to_string(n);
            auto definition = w.define(id.c_str(), Value(url));
            definition->properties_->setObjectForKey(Value("array"), Value("rootType"));
            if (road.inContext) definition->properties_->removeObjectForKey(Value("dataUrl"));
            w.install();
            ++n;
            w.h.becomeActive();
            ASSERT_TRUE(w.awaitHeld(key));
            auto store = kx::KXDataStore::sharedInstance();
            auto source = road.make(*store, Value(id), url).as<kx::KXJsonSource>();
            ASSERT_TRUE(source);
            EXPECT_TRUE(source->isLoading());

            w.release(key);
            ASSERT_TRUE(kx_test::runMainLoopUntil(
                [&] { return !source->isLoading() && source->lastUpdate().isPresent(); }, 20));
            kx_test::drainMainLoop(0.05);
            EXPECT_EQ(w.asked(items + "&" + outcome.asked), 1) << w.server.rawGet("/_log");
            EXPECT_EQ(w.asked(items + "&"), 1);
            if (!outcome.record) saidAbsent += w.h.count("Macro did not resolve: $USER(name)");
        }
    }
    // The absent value was said (once for each place it was read in, not once a road).
    EXPECT_GE(saidAbsent, 1);
}

// The user source is loaded for the master at launch, before the master is shown: a master screen
// bound to it gets that very source, whether its load is still on its way or has just ended, and
// the server is asked once. When another configuration comes on screen meanwhile, the screen
// waiting on the master's source is still told when it has loaded.
TEST(KXAppDelegateLife, AMasterScreenBoundToTheUserSourceGetsTheOneTheLaunchLoads) {
    struct Case {
        const char* name;
        bool endsBeforeShown;  // the record's answer has come before the master is shown
        bool otherShowsMeanwhile;
    };
    const Case cases[] = {
        {"still on its way", false, false},
        {"ended before the screen binds", true, false},
        {"another configuration shows while it loads", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldUserWorld w;
        const std::string key = w.run + "-launch";
        w.root->properties_->setObjectForKey(Value("user"), Value("dataSourceId"));
        w.install();
        auto& h = w.h;
        if (c.endsBeforeShown) w.release(key);
        h.becomeActive();
        auto screen = w.screen();
        ASSERT_TRUE(screen);
        auto store = kx::KXDataStore::sharedInstance();
        auto bound = store->sourceForSourceKeyAndShareKey(Value("user"), {}).as<kx::KXJsonSource>();
        ASSERT_TRUE(bound);
        if (!c.endsBeforeShown) {
            ASSERT_TRUE(w.awaitHeld(key));
            EXPECT_TRUE(screen->isActivityIndicatorShowing());
        }
        if (c.otherShowsMeanwhile) KXConfigManager::sharedInstance()->focusConfig(config("other"));
        w.release(key);
        // Told of its source's load: its indicator goes.
        EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return !screen->isActivityIndicatorShowing(); }, 20));
        EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return h.delegate->userAvailable; }, 20));
        kx_test::drainMainLoop(0.05);
        EXPECT_EQ(w.asked("key=" + key + "&"), 1);
        EXPECT_FALSE(bound->isLoading());
        if (c.otherShowsMeanwhile) {
            KXConfigManager::sharedInstance()->focusConfig(nullptr);
        } else {
            EXPECT_EQ(w.title(), "Hello Ann");
        }
    }
}

TEST(KXAppDelegateLife, ALocaleChangeDecidesTheLocaleAgain) {
    LaunchHarness h;
    h.launch();
    EXPECT_EQ(h.delegate->currentLocaleModifier, "~Len_US");
    plat::Locale::setCurrent(plat::Locale("en_GB"));
    plat::NotificationCenter::defaultCenter().post("NSCurrentLocaleDidChangeNotification");
    EXPECT_EQ(h.delegate->currentLocaleModifier, "~Len_GB");
}

TEST(KXAppDelegateLife, TheMastersLogSettingsApplyUnlessPreferencesSetThem) {
    LaunchHarness h;
    auto master = config("master");
    master->logConsoleLevel_ = 2;
    master->logReportLevel_ = 3;
    master->logMaxFiles_ = 17;
    h.setMaster(master);
    h.launch();
    h.prefs()->setObjectForKey(Value(3), "kx_log_console_level");
    h.becomeActive();
    EXPECT_EQ(h.delegate->logConsoleLevel, 3);
    EXPECT_EQ(h.delegate->logReportLevel, 3);
    EXPECT_EQ(kx::KXLogger::logMaxFiles(), 17);
    kx::KXLogger::setLogMaxFiles(200);
}

TEST(KXAppDelegateLife, TheShowActionsCompletionSettlesTheConfigurationOnce) {
    LaunchHarness h;
    h.launch();
    auto current = config("shown");
    current->configDidShowAction_ = std::make_shared<kx::KXConfiguredAction>();
    current->configDidShowAction_->actionId_ = "didShow";
    KXConfigManager::sharedInstance()->setCurrentConfig(current);

    h.delegate->actionDidComplete(Value("other"));
    h.clock->runUntilIdle();
    EXPECT_FALSE(h.delegate->configReady);
    h.delegate->actionDidFailToStart(Value("didShow"));
    h.clock->runUntilIdle();
    EXPECT_TRUE(h.delegate->configReady);
    h.delegate->actionDidComplete(Value("didShow"));
    h.clock->runUntilIdle();
    EXPECT_EQ(h.count("Config did settle"), 1);

    KXConfigManager::sharedInstance()->setCurrentConfig(nullptr);
}

TEST(KXAppDelegateServices, StatusValuesStoreAbsentAsEmptyText) {
    kx::KXAppDelegate d;
    d.setStatusValueForKey(Value(), "a");
    d.setStatusValueForKey(Value(""), "b");
    d.setStatusValueForKey(Value("NO"), "c");
    EXPECT_EQ(d.statusValueForKey("a"), Value(""));
    EXPECT_EQ(d.statusValueForKey("b"), Value(""));
    EXPECT_EQ(d.statusValueForKey("c"), Value("NO"));
    EXPECT_TRUE(d.statusValueForKey("never").isAbsent());
}

TEST(KXAppDelegateServices, SupportedOrientationsFromTheConfigurationElseTheBundle) {
    LaunchHarness h;
    h.launch();
    auto& d = *h.delegate;
    // Info.plist lists portrait and landscape left.
    EXPECT_EQ(d.supportedInterfaceOrientationsForConfigOrApp(), 2u | 16u);
    auto current = config("c");
    current->orientationPortrait_ = false;
    KXConfigManager::sharedInstance()->setCurrentConfig(current);
    EXPECT_EQ(d.supportedInterfaceOrientationsForConfigOrApp(), 2u) << "no flag: portrait";
    current->orientationPortraitUpsideDown_ = true;
    current->orientationLandscapeRight_ = true;
    EXPECT_EQ(d.supportedInterfaceOrientationsForConfigOrApp(), 4u | 8u);
    EXPECT_EQ(d.applicationSupportedInterfaceOrientationsForWindow(*h.app, d.window.get()), 4u | 8u);
    KXConfigManager::sharedInstance()->setCurrentConfig(nullptr);
}

TEST(KXAppDelegateServices, FindsTheNavigationContainerANewScreenIsPushedOn) {
    kx::KXAppDelegate d;
    EXPECT_FALSE(d.activeNavigationController());

    auto screen = std::make_shared<plat::ViewController>();
    auto nav = kx::KXNavigationController::withRootViewController(screen);
    d.rootController = nav;
    EXPECT_EQ(d.navigationController(), nav);
    EXPECT_FALSE(d.tabBarController());
    EXPECT_EQ(d.activeNavigationController(), nav);

    auto tabs = std::make_shared<kx::KXTabBarController>();
    auto emptyNav = std::make_shared<kx::KXNavigationController>();
    auto plain = std::make_shared<plat::ViewController>();
    tabs->setViewControllers({nav, emptyNav, plain});
    d.rootController = tabs;
    EXPECT_FALSE(d.navigationController());
    EXPECT_EQ(d.tabBarController(), tabs);
    EXPECT_EQ(d.activeNavigationController(), nav);
    tabs->setSelectedIndex(1);
    EXPECT_EQ(d.activeNavigationController(), tabs->moreNavigationController());
    tabs->setSelectedIndex(2);
    EXPECT_EQ(d.activeNavigationController(), plain->navigationController());
}

TEST(KXAppDelegateOverlays, AppModalOverlayIsMadeOnceAndCleared) {
    LaunchHarness h;
    h.launch();
    auto& d = *h.delegate;
    auto root = d.rootController->view();
    EXPECT_FALSE(d.isAppModal());

    d.setAppModal(Value("Loading"));
    ASSERT_TRUE(d.isAppModal());
    auto wait = std::dynamic_pointer_cast<kx::KXActivityIndicatorView>(root->viewWithTag(12321));
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->message(), "Loading");
    EXPECT_TRUE(wait->isShowing());
    EXPECT_DOUBLE_EQ(root->viewWithTag(1234321)->alpha(), 0.4);

    d.setAppModal(Value("Still loading"));
    EXPECT_EQ(root->viewWithTag(1234321)->frame(), root->bounds()) << "the dimming covers the root view, no more";
    EXPECT_EQ(wait->message(), "Still loading");
    long dims = 0;
    for (auto& v : root->subviews()) dims += v->tag() == 1234321;
    EXPECT_EQ(dims, 1);

    d.clearAppModal();
    EXPECT_FALSE(d.isAppModal());
    EXPECT_FALSE(root->viewWithTag(12321));
}

// The root view starts below the status bar: an overlay given its frame inside it would leave
// a band of the bar undimmed and hang off the bottom, before and after a turn of the device.
TEST(KXAppDelegateOverlays, AppModalDimmingCoversTheRootViewsBounds) {
    LaunchHarness h;
    h.launch();
    auto& d = *h.delegate;
    auto root = d.rootController->view();
    root->setFrame(plat::Rect(0, 20, 320, 460));
    d.setAppModal(Value("Loading"));
    auto dim = root->viewWithTag(1234321);
    ASSERT_TRUE(dim);
    EXPECT_EQ(dim->frame(), plat::Rect(0, 0, 320, 460));
    root->setFrame(plat::Rect(0, 20, 480, 300));
    d.layoutAppModal();
    EXPECT_EQ(dim->frame(), plat::Rect(0, 0, 480, 300));
    d.clearAppModal();
}

TEST(KXAppDelegateOverlays, FadeAndUnfadeTakeTheSameTimeAndTheViewGoes) {
    LaunchHarness h;
    h.launch();
    auto& d = *h.delegate;
    auto root = d.rootController->view();
    plat::ViewAnimations::clearRecords();

    d.fadeAppWithDuration(0.25);
    auto fade = root->viewWithTag(64222);
    ASSERT_TRUE(fade);
    auto fadeIn = plat::ViewAnimations::recordsFor(fade.get(), "alpha");
    ASSERT_EQ(fadeIn.size(), 1u);
    EXPECT_EQ(fadeIn[0].animationId, "fadeApp");
    EXPECT_DOUBLE_EQ(fadeIn[0].duration, 0.25);
    EXPECT_EQ(fadeIn[0].to, "1");
    // Twice the screen's longer side, so that a rotation never uncovers a corner.
    EXPECT_DOUBLE_EQ(fade->frame().size.width, 2 * plat::Device::current().screenHeight());

    h.clock->advance(0.3);
    plat::ViewAnimations::clearRecords();
    d.unfadeApp();
    auto fadeOut = plat::ViewAnimations::recordsFor(fade.get(), "alpha");
    ASSERT_EQ(fadeOut.size(), 1u);
    EXPECT_EQ(fadeOut[0].animationId, "unfadeApp");
    EXPECT_DOUBLE_EQ(fadeOut[0].duration, 0.25);
    EXPECT_TRUE(root->viewWithTag(64222)) << "removed only when the animation stops";
    h.clock->advance(0.3);
    EXPECT_FALSE(root->viewWithTag(64222));
}

}  // namespace
