// Commands from outside, end to end over launches: from a URL of the application's scheme, a
// push (approved and refused) and a push that launched the application; the preferences they
// set; the configuration download from the loopback server; messages and notify events.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/actions/KXActionInvocation.h"
#include "engine/app/AppLaunchHarness.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXUserSettingsController.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXNavigationController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Window.h"
#include "support/OnWorker.h"
#include "support/TestHTTPServer.h"

namespace {

using app_test::LaunchHarness;
using kx::Dictionary;
using kx::Ref;
using kx::Value;

// Actions are recorded, not run.
class RecordingActionManager : public kx::KXActionManager {
public:
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation&) override {
        invoked.push_back(actionId.isString() ? actionId.str() : std::string());
    }
    std::vector<std::string> invoked;
};

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        kx::KXActionManager::setSharedInstance(actions);
        ASSERT_TRUE(server.isRunning());
    }
    void TearDown() override {
        kx::KXConfigManager::sharedInstance()->setCurrentConfig(nullptr);
        kx::KXActionManager::setSharedInstance(nullptr);
    }

    // The bundle's master raises the notify action; an inspector ships beside it.
    static void prepareBundle(LaunchHarness& h) {
        auto master = std::make_shared<kx::KXConfig>();
        master->uid_ = "master";
        auto notify = std::make_shared<kx::KXConfiguredAction>();
        notify->actionId_ = "onNotify";
        master->notifyWasReceivedAction_ = notify;
        h.setMaster(master);
        auto inspector = std::make_shared<kx::KXConfig>();
        inspector->uid_ = "inspector";
        app_test::LaunchHarness::writeConfigFile(inspector, h.bundle + "/inspector.plist");
    }

    // A configuration file the loopback server hands out; its URL.
    std::string servedConfig(LaunchHarness& h, const std::string& uid) {
        auto config = std::make_shared<kx::KXConfig>();
        config->uid_ = uid;
        std::string path = h.root + "/" + uid + ".plist";
        app_test::LaunchHarness::writeConfigFile(config, path);
        return server.url("/file?path=" + path);
    }

    static std::string escaped(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') {
                out += c;
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                out += hex;
            }
        }
        return out;
    }

    // Moves the clock on in small steps while workers run, until the condition holds (at most
    // `seconds` of real time).
    static bool settle(LaunchHarness& h, const std::function<bool()>& done, double seconds = 3.0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) break;
            h.clock->advance(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        h.finishConfigWork();
        return done();
    }

    // Settles on the condition that the work is through, then moves the clock on further in
    // one go, so that whatever it deferred on the main thread (a message shown a second later,
    // retries, animations) has run before checks that something did not happen.
    static bool settleThrough(LaunchHarness& h, const std::function<bool()>& done) {
        bool through = settle(h, done, 10.0);
        h.clock->advance(kLinger);
        h.finishConfigWork();
        return through;
    }
    static constexpr double kLinger = 10.0;

    // A command from a URL is through once the load after it has run and let it go.
    static bool commandDone(LaunchHarness& h) { return h.delegate->command.isNil() && !h.delegate->commandPending; }

    static std::string shownUid(const LaunchHarness&) {
        auto config = kx::KXConfigManager::sharedInstance()->currentConfig();
        return config && config->uid().isString() ? config->uid().str() : std::string();
    }

    static Ref<kx::KXUserSettingsController> settingsScreen(LaunchHarness& h) {
        auto nav = std::dynamic_pointer_cast<kx::KXNavigationController>(h.delegate->rootController);
        if (!nav || nav->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<kx::KXUserSettingsController>(nav->viewControllers().front());
    }

    // The console lines holding the text, for failure messages.
    static std::string linesWith(const LaunchHarness& h, std::string_view text) {
        std::string out;
        for (const std::string& line : h.lines) {
            if (line.find(text) != std::string::npos) out += line;
        }
        return out;
    }

    static Ref<plat::AlertView> topAlert(LaunchHarness& h) {
        auto alerts = h.app->visibleAlerts();
        return alerts.empty() ? nullptr : alerts.back();
    }

    kx_test::TestHTTPServer& server = kx_test::TestHTTPServer::shared();
    std::shared_ptr<RecordingActionManager> actions = std::make_shared<RecordingActionManager>();
};

// Any page or application can open a URL of the scheme: the commands that change what is
// stored ask first; the ones that only show something do not.
TEST_F(Commands, CommandsFromAURLAskBeforeChangingWhatIsStored) {
    LaunchHarness h;
    prepareBundle(h);
    h.launchThroughApplication();
    ASSERT_EQ(shownUid(h), "master");
    // The engine's text for the question: the bundle's, else its own words.
    auto localized = [](const char* key) { return kx::localized(key); };
    // The URL's command waits for the alert, which names what it would do.
    auto asked = [&](const std::string& url, const char* approval) {
        EXPECT_TRUE(h.app->receiveOpenURL(url));
        settleThrough(h, [&] { return topAlert(h) != nullptr; });
        auto alert = topAlert(h);
        if (!alert) return false;
        EXPECT_EQ(alert->tag(), 1);
        EXPECT_EQ(alert->message().rfind(localized(approval), 0), 0u) << alert->message();
        return true;
    };

    // A refused master-URL change leaves the preference and the next launch as they were.
    ASSERT_TRUE(asked("kxlaunch://prf?mcu=http%3A%2F%2Fother.example%2Fm.plist", "strApproveModifyPrefs"));
    EXPECT_TRUE(h.prefs()->objectForKey("kx_master_configuration_url").isAbsent());
    ASSERT_TRUE(h.app->answerAlert("Cancel"));
    settleThrough(h, [&] { return commandDone(h); });
    EXPECT_TRUE(h.prefs()->objectForKey("kx_master_configuration_url").isAbsent());
    EXPECT_FALSE(h.delegate->forceUpdate);
    EXPECT_FALSE(h.delegate->isAppModal());

    // Preferences, in short forms, once approved.
    ASSERT_TRUE(asked("kxlaunch://prf?lcl=3&um=1&lac=0", "strApproveModifyPrefs"));
    EXPECT_TRUE(h.prefs()->objectForKey("kx_log_console_level").isAbsent());
    ASSERT_TRUE(h.app->answerAlert("OK"));
    settleThrough(h, [&] { return commandDone(h); });
    EXPECT_TRUE(h.app->visibleAlerts().empty());
    EXPECT_EQ(h.prefs()->objectForKey("kx_log_console_level"), Value(3));
    EXPECT_EQ(h.prefs()->objectForKey("kx_update_mode"), Value(1));
    EXPECT_EQ(h.prefs()->objectForKey("kx_log_analytics_to_console"), Value(false));
    EXPECT_EQ(h.delegate->statusValueForKey("last_command"), Value("preferences"));
    EXPECT_FALSE(h.delegate->isAppModal());
    // A message shows a second after the load without a question, its escapes replaced once; a
    // link is data, never read for macros.
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter2"), "secret");
    for (auto [query, shown] : {std::pair{"Hello%20there", "Hello there"}, std::pair{"code%20%2541", "code %41"},
                                std::pair{"$VAR(secret)", "$VAR(secret)"}}) {
        EXPECT_TRUE(h.app->receiveOpenURL(std::string("kxlaunch://msg?text=") + query));
        h.clock->runUntilIdle();
        h.clock->advance(0.9);
        EXPECT_TRUE(h.app->visibleAlerts().empty());
        h.clock->advance(0.2);
        ASSERT_TRUE(topAlert(h));
        EXPECT_EQ(topAlert(h)->message(), shown);
        EXPECT_EQ(topAlert(h)->tag(), 2);
        ASSERT_TRUE(h.app->answerAlert("OK"));
    }

    // An unknown command is only logged; the processing still finishes.
    EXPECT_FALSE(h.app->receiveOpenURL("kxlaunch://nosuch?x=1"));
    settleThrough(h, [&] { return commandDone(h); });
    EXPECT_EQ(h.count("Unknown command: nosuch"), 1);
    EXPECT_TRUE(h.app->visibleAlerts().empty());

    // A notify event runs the configuration's action.
    EXPECT_TRUE(h.app->receiveOpenURL("kxlaunch://nc?cfg=master&ctx=ctx1&text=Note"));
    settleThrough(h, [&] { return commandDone(h) && !actions->invoked.empty(); });
    EXPECT_TRUE(h.app->visibleAlerts().empty());
    EXPECT_EQ(h.count("Raise event: notifyWasReceived - config = 'master', context = 'ctx1'"), 1);
    EXPECT_EQ(actions->invoked, std::vector<std::string>{"onNotify"});
    // One for another configuration is dropped.
    EXPECT_TRUE(h.app->receiveOpenURL("kxlaunch://nc?cfg=other"));
    settleThrough(h, [&] { return commandDone(h); });
    EXPECT_EQ(actions->invoked.size(), 1u);

    // The inspector.
    EXPECT_TRUE(h.app->receiveOpenURL("kxlaunch://insp"));
    EXPECT_TRUE(settle(h, [&] { return shownUid(h) == "inspector"; }));
    EXPECT_TRUE(h.app->visibleAlerts().empty());

    // A download from the loopback server, displayed once approved.
    std::string url = servedConfig(h, "extra");
    ASSERT_TRUE(asked("kxlaunch://dl?url=" + escaped(url) + "&uid=extra&act=display",
                      "strApproveDownloadAndDisplayConfig"));
    EXPECT_FALSE(std::filesystem::exists(h.documents() + "/Definitions/extra.plist"));
    ASSERT_TRUE(h.app->answerAlert("OK"));
    EXPECT_TRUE(settle(h, [&] { return shownUid(h) == "extra"; }, 10.0)) << shownUid(h) << linesWith(h, "ownload");
    EXPECT_TRUE(std::filesystem::exists(h.documents() + "/Definitions/extra.plist"));
    EXPECT_EQ(h.count("Config data available: extra"), 1);

    // Install shows the working configuration again.
    ASSERT_TRUE(asked("kxlaunch://inst", "strApproveDownloadAndInstall"));
    ASSERT_TRUE(h.app->answerAlert("OK"));
    EXPECT_TRUE(settle(h, [&] { return shownUid(h) == "master"; }));

    // The settings screen replaces the root screen without a question (its own Done or
    // Cancel decides); Done applies and restarts.
    EXPECT_TRUE(h.app->receiveOpenURL("kxlaunch://set?cu=http%3A%2F%2Fexample.com%2Fc.plist%3Fv%3D1"));
    settleThrough(h, [&] { return settingsScreen(h) != nullptr; });
    EXPECT_TRUE(h.app->visibleAlerts().empty());
    auto settings = settingsScreen(h);
    ASSERT_TRUE(settings);
    EXPECT_EQ(h.delegate->window->rootViewController(), h.delegate->rootController);
    settings->done();
    settle(h, [&] { return shownUid(h) == "master" && !settingsScreen(h); });
    EXPECT_FALSE(settingsScreen(h));
    EXPECT_EQ(h.prefs()->objectForKey("kx_configuration_url"), Value("http://example.com/c.plist?v=1"));
    EXPECT_EQ(h.count("User specified update URLs have changed. Next config update will be forced."), 1);

    // The content reset: refused, nothing goes; approved, Documents and preferences go.
    std::string stale = h.documents() + "/stale.txt";
    EXPECT_TRUE(plat::FileManager::writeData(kx::Data::fromString("x"), stale, true));
    ASSERT_TRUE(asked("kxlaunch://rst", "strApproveResetApp"));
    ASSERT_TRUE(h.app->answerAlert("Cancel"));
    settleThrough(h, [&] { return commandDone(h); });
    EXPECT_TRUE(std::filesystem::exists(stale));
    EXPECT_TRUE(h.prefs()->objectForKey("kx_configuration_url").isPresent());
    ASSERT_TRUE(asked("kxlaunch://rst", "strApproveResetApp"));
    ASSERT_TRUE(h.app->answerAlert("OK"));
    settleThrough(h, [&] { return commandDone(h) && !std::filesystem::exists(stale); });
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(h.prefs()->objectForKey("kx_configuration_url").isAbsent());
    EXPECT_TRUE(h.delegate->command.isNil());
}

// A master download whose file cannot be written leaves the master id as it was, so that
// later launches still find their master.
TEST_F(Commands, AMasterDownloadThatCannotBeSavedKeepsTheMasterId) {
    LaunchHarness h;
    prepareBundle(h);
    h.launchThroughApplication();
    std::string url = servedConfig(h, "newmaster");
    // A folder where the file would go makes the write fail.
    std::filesystem::create_directories(h.documents() + "/newmaster.plist/x");
    Value before = h.prefs()->objectForKey("kx_master_config_id");

    // Whatever is synchronized while the file is written must not hold the new id yet: the
    // id is read at the moment the file is put in place.
    static std::string masterFile;
    static Value idWhenPlaced;
    masterFile = h.documents() + "/newmaster.plist";
    idWhenPlaced = Value("unset");
    plat::FileManager::setWriteObserver([](const std::string& path) {
        if (path == masterFile) idWhenPlaced = plat::UserDefaults::standardUserDefaults()->objectForKey("kx_master_config_id");
    });
    struct StopObserving {
        ~StopObserving() { plat::FileManager::setWriteObserver(nullptr); }
    } stopObserving;

    Ref<Dictionary> params = Dictionary::of({{"url", Value(url)}, {"uid", "newmaster"}, {"action", "master"}});
    h.delegate->commandParams = params;
    // The body of the download's own thread, run on a thread of the test's.
    kx_test::onWorker([&] { h.delegate->asyncConfigDownload(params); });
    EXPECT_TRUE(settle(h, [&] { return h.count("Failed to download config from") == 1; }, 10.0))
        << linesWith(h, "onfig");
    EXPECT_EQ(h.prefs()->objectForKey("kx_master_config_id"), before);
    EXPECT_EQ(h.count("Unable to save Config (newmaster)"), 1);

    // Once the file can be written, the id follows it.
    std::filesystem::remove_all(h.documents() + "/newmaster.plist");
    h.delegate->commandParams = params;
    kx_test::onWorker([&] { h.delegate->asyncConfigDownload(params); });
    EXPECT_TRUE(settle(h, [&] { return h.count("Config data available: newmaster") == 1; }, 10.0));
    EXPECT_EQ(h.prefs()->objectForKey("kx_master_config_id"), Value("newmaster"));
    EXPECT_TRUE(std::filesystem::exists(h.documents() + "/newmaster.plist"));
    EXPECT_EQ(idWhenPlaced, before);
}

// The question a link puts up names what will happen: where a download comes from and each
// setting the command changes, with the value it will get; and once approved, exactly that
// happens.
TEST_F(Commands, ALinksQuestionNamesTheUrlAndEverySettingItChanges) {
    LaunchHarness h;
    prepareBundle(h);
    h.launchThroughApplication();
    const std::string served = servedConfig(h, "extra");
    struct Case {
        std::string link;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {"kxlaunch://dl?url=" + escaped(served) + "&mcu=" + escaped("http://other.example/m.plist") + "&lcl=0",
         {"From: " + served, "Master Configuration URL: http://other.example/m.plist", "Console logging level: 0"}},
        {"kxlaunch://dl?url=" + escaped(served) + "&act=master&uid=extra", {"From: " + served}},
        {"kxlaunch://prf?mcu=&lcl=9&um=2&cu=" + escaped("http://c.example/c?x=1"),
         {"Master Configuration URL: (removed)", "Console logging level: (removed)", "Configuration update mode: 2",
          "Configuration URL: http://c.example/c?x=1"}},
        {"kxlaunch://prf?lac=1&pu=" + escaped("http://p.example/"), {"Log analytics to console: yes", "Push Registration URL: http://p.example/"}},
        {"kxlaunch://prf", {"All of this application's settings will be removed."}},
        {"kxlaunch://dl", {"From: (no URL)", "All of this application's settings will be removed."}},
    };
    h.prefs()->setObjectForKey(Value(1), "kx_log_console_level");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_TRUE(h.app->receiveOpenURL(c.link));
        settleThrough(h, [&] { return topAlert(h) != nullptr; });
        auto alert = topAlert(h);
        ASSERT_TRUE(alert);
        for (const std::string& line : c.named) EXPECT_NE(alert->message().find(line), std::string::npos) << alert->message();
        ASSERT_TRUE(h.app->answerAlert("Cancel"));
        settleThrough(h, [&] { return commandDone(h); });
        EXPECT_TRUE(h.prefs()->objectForKey("kx_master_configuration_url").isAbsent());
        EXPECT_EQ(h.prefs()->objectForKey("kx_log_console_level"), Value(1));
    }

    // Approved, the settings are the ones the question named.
    EXPECT_TRUE(h.app->receiveOpenURL("kxlaunch://prf?mcu=" + escaped("http://other.example/m.plist") + "&lcl=2&um=7"));
    settleThrough(h, [&] { return topAlert(h) != nullptr; });
    ASSERT_TRUE(topAlert(h));
    const std::string question = topAlert(h)->message();
    ASSERT_TRUE(h.app->answerAlert("OK"));
    settleThrough(h, [&] { return commandDone(h); });
    EXPECT_EQ(h.prefs()->objectForKey("kx_master_configuration_url"), Value("http://other.example/m.plist"));
    EXPECT_EQ(h.prefs()->objectForKey("kx_log_console_level"), Value(2));
    EXPECT_TRUE(h.prefs()->objectForKey("kx_update_mode").isAbsent());
    for (const char* line : {"Master Configuration URL: http://other.example/m.plist", "Console logging level: 2",
                             "Configuration update mode: (removed)"}) {
        EXPECT_NE(question.find(line), std::string::npos) << question;
    }
}

// A bundle, or one of its languages, may leave a question's text empty or out: the link still
// waits for the user, with a built-in question and buttons.
TEST_F(Commands, AnEmptyOrMissingTranslationOfAQuestionStillAsks) {
    for (const char* strings : {"\"strOK\" = \"\";\n\"strCancel\" = \"\";\n\"strApproveResetApp\" = \"\";\n"
                                "\"strApproveModifyPrefs\" = \"\";\n\"strApproveDownload\" = \"\";\n"
                                "\"strApproveDownloadAndDisplayConfig\" = \"\";\n\"strApproveOpenInspector\" = \"\";\n",
                                "\"strSomethingElse\" = \"Else\";\n"}) {
        SCOPED_TRACE(strings);
        LaunchHarness h;
        prepareBundle(h);
        std::ofstream(h.bundle + "/en.lproj/Localizable.strings", std::ios::trunc) << strings;
        h.launchThroughApplication();
        ASSERT_EQ(shownUid(h), "master");
        const std::string stale = h.documents() + "/stale.txt";
        EXPECT_TRUE(plat::FileManager::writeData(kx::Data::fromString("x"), stale, true));
        const std::string served = servedConfig(h, "extra");
        for (const std::string& link : {"kxlaunch://prf?mcu=" + escaped("http://other.example/m.plist"), std::string("kxlaunch://rst"),
                                        "kxlaunch://dl?url=" + escaped(served) + "&uid=extra&act=display",
                                        "kxlaunch://dl?url=" + escaped(served) + "&uid=extra"}) {
            SCOPED_TRACE(link);
            EXPECT_TRUE(h.app->receiveOpenURL(link));
            settleThrough(h, [&] { return topAlert(h) != nullptr; });
            auto alert = topAlert(h);
            ASSERT_TRUE(alert);
            EXPECT_FALSE(alert->message().empty());
            EXPECT_EQ(alert->message().find("strApprove"), std::string::npos) << "the question shows its key";
            EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
            EXPECT_EQ(alert->buttonTitleAtIndex(1), "OK");
            EXPECT_TRUE(h.prefs()->objectForKey("kx_master_configuration_url").isAbsent());
            EXPECT_TRUE(std::filesystem::exists(stale));
            ASSERT_TRUE(h.app->answerAlert("Cancel"));
            settleThrough(h, [&] { return commandDone(h); });
            EXPECT_TRUE(h.prefs()->objectForKey("kx_master_configuration_url").isAbsent());
            EXPECT_TRUE(std::filesystem::exists(stale));
            EXPECT_FALSE(std::filesystem::exists(h.documents() + "/Definitions/extra.plist"));
            EXPECT_EQ(shownUid(h), "master");
        }
    }
}

// Two links before an answer: each question carries out or drops its own command, in whichever
// order they are answered.
TEST_F(Commands, EachQuestionAnswersForItsOwnCommand) {
    LaunchHarness h;
    prepareBundle(h);
    h.launchThroughApplication();
    const std::string other = "http://other.example/m.plist";
    auto ask = [&](const std::string& link) {
        const std::size_t before = h.app->visibleAlerts().size();
        EXPECT_TRUE(h.app->receiveOpenURL(link));
        settleThrough(h, [&] { return h.app->visibleAlerts().size() > before; });
        return topAlert(h);
    };
    auto answer = [&](const Ref<plat::AlertView>& alert, const char* button) {
        ASSERT_TRUE(alert);
        ASSERT_TRUE(alert->clickButtonAtIndex(alert->indexOfButtonWithTitle(button)));
    };
    for (bool olderFirst : {true, false}) {
        SCOPED_TRACE(olderFirst ? "older answered first" : "newer answered first");
        h.prefs()->removeObjectForKey("kx_log_console_level");
        h.prefs()->removeObjectForKey("kx_master_configuration_url");
        auto older = ask("kxlaunch://prf?lcl=2");
        auto newer = ask("kxlaunch://prf?mcu=" + escaped(other));
        ASSERT_TRUE(older && newer);
        ASSERT_NE(older, newer);
        // The older question approved, the newer refused, in either order.
        if (olderFirst) {
            answer(older, "OK");
            settleThrough(h, [&] { return h.prefs()->objectForKey("kx_log_console_level").isPresent(); });
            answer(newer, "Cancel");
        } else {
            answer(newer, "Cancel");
            settleThrough(h, [&] { return !newer->isVisible(); });
            answer(older, "OK");
        }
        settleThrough(h, [&] { return commandDone(h) && h.app->visibleAlerts().empty(); });
        EXPECT_EQ(h.prefs()->objectForKey("kx_log_console_level"), Value(2));
        EXPECT_TRUE(h.prefs()->objectForKey("kx_master_configuration_url").isAbsent());
        EXPECT_FALSE(h.delegate->forceUpdate);
        EXPECT_TRUE(h.app->visibleAlerts().empty());
        EXPECT_FALSE(h.delegate->isAppModal());
    }
}

TEST_F(Commands, PushesAskFirstAndARefusalClearsTheCommand) {
    LaunchHarness h;
    prepareBundle(h);
    h.launchThroughApplication();
    // Long enough in front that a push is not one the user has just opened.
    h.clock->advance(3.0);
    std::string url = servedConfig(h, "pushed");

    struct Case {
        const char* name;
        Ref<Dictionary> payload;
        const char* approval;
        std::function<bool(LaunchHarness&)> done;
    };
    std::string stale = h.documents() + "/stale.txt";
    auto cases = std::vector<Case>{
        {"preferences", Dictionary::of({{"cmd", "prf"}, {"lrl", "2"}}), "strApproveModifyPrefs",
         [](LaunchHarness& h) { return h.prefs()->objectForKey("kx_log_report_level") == Value(2); }},
        {"inspector", Dictionary::of({{"cmd", "insp"}}), "strApproveOpenInspector",
         [](LaunchHarness& h) { return shownUid(h) == "inspector"; }},
        {"install", Dictionary::of({{"cmd", "inst"}}), "strApproveDownloadAndInstall",
         [](LaunchHarness& h) { return shownUid(h) == "master"; }},
        {"download", Dictionary::of({{"cmd", "dl"}, {"url", Value(url)}, {"uid", "pushed"}, {"act", "call"}}),
         "strApproveDownloadAndCallConfig", [](LaunchHarness& h) { return shownUid(h) == "pushed"; }},
        {"settings", Dictionary::of({{"cmd", "set"}}), "strApproveDisplaySettings",
         [](LaunchHarness& h) { return settingsScreen(h) != nullptr; }},
        {"reset", Dictionary::of({{"cmd", "rst"}}), "strApproveResetApp",
         [stale](LaunchHarness&) { return !std::filesystem::exists(stale); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(plat::FileManager::writeData(kx::Data::fromString("x"), stale, true));
        auto payload = c.payload->mutableCopy();
        payload->setObjectForKey(Value(Dictionary::of({{"alert", "From the office"}})), Value("aps"));
        for (bool approve : {false, true}) {
            if (c.done(h) && c.name != std::string("install")) ADD_FAILURE() << "done before it was asked";
            if (std::string(c.name) == "install") {
                h.app->receiveOpenURL("kxlaunch://insp");
                settle(h, [&] { return shownUid(h) == "inspector"; });
            }
            h.app->receiveRemoteNotification(Value(payload));
            settleThrough(h, [&] { return topAlert(h) != nullptr; });
            auto alert = topAlert(h);
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->tag(), 1);
            EXPECT_EQ(alert->message().rfind("From the office\n\n" + kx::localized(c.approval), 0), 0u)
                << alert->message();
            // (The inspector the install case starts from has no screen to cover.)
            if (std::string(c.name) != "install") {
                EXPECT_TRUE(h.delegate->isAppModal()) << c.name;
            }
            ASSERT_TRUE(h.app->answerAlert(approve ? "OK" : "Cancel"));
            bool done = settle(h, [&] { return c.done(h); }, approve ? 10.0 : 0.5);
            EXPECT_EQ(done, approve);
            EXPECT_FALSE(h.delegate->isAppModal());
            if (!approve) {
                EXPECT_TRUE(h.delegate->command.isNil());
                EXPECT_FALSE(h.delegate->reloadNeeded);
            }
        }
        if (auto screen = settingsScreen(h)) {
            screen->cancel();
            settle(h, [&] { return !settingsScreen(h) && shownUid(h) == "master"; });
        }
        h.clock->advance(3.0);
    }

    // A notify asks with its own text and only one button.
    h.app->receiveRemoteNotification(Value(Dictionary::of({{"cmd", "nc"}, {"text", "Look%20here"}, {"cfg", "master"}})));
    settleThrough(h, [&] { return topAlert(h) != nullptr; });
    ASSERT_TRUE(topAlert(h));
    EXPECT_EQ(topAlert(h)->tag(), 4);
    EXPECT_EQ(topAlert(h)->message(), "Look here");
    EXPECT_TRUE(actions->invoked.empty());
    ASSERT_TRUE(h.app->answerAlert("OK"));
    settle(h, [&] { return !actions->invoked.empty(); });
    EXPECT_EQ(actions->invoked, std::vector<std::string>{"onNotify"});

    // A message never asks.
    h.app->receiveRemoteNotification(Value(Dictionary::of({{"aps", Value(Dictionary::of({{"alert", "Hi"}}))},
                                                           {"text", "More"}, {"k", "n-7"}})));
    settle(h, [&] { return topAlert(h) != nullptr; });
    ASSERT_TRUE(topAlert(h));
    EXPECT_EQ(topAlert(h)->message(), "Hi\n\nMore");
    EXPECT_EQ(topAlert(h)->tag(), 2);
    EXPECT_EQ(h.delegate->statusValueForKey("last_notification_key"), Value("n-7"));
}

TEST_F(Commands, CommandsThatLaunchTheApplicationOutliveTheLaunch) {
    LaunchHarness h;
    prepareBundle(h);
    std::string url = servedConfig(h, "fresh");

    // Opened from a push: no question, the download is activated and stays the working one.
    h.launchThroughApplication(Dictionary::of(
        {{plat::kLaunchOptionsRemoteNotificationKey,
          Value(Dictionary::of({{"cmd", "dl"}, {"url", Value(url)}, {"uid", "fresh"}, {"act", "activate"},
                                {"lrl", "2"}}))}}));
    EXPECT_TRUE(settle(h, [&] { return shownUid(h) == "fresh"; }, 10.0)) << shownUid(h);
    EXPECT_TRUE(h.app->visibleAlerts().empty());
    EXPECT_EQ(h.prefs()->objectForKey("kx_log_report_level"), Value(2));

    EXPECT_TRUE(std::filesystem::exists(h.documents() + "/Definitions/fresh.plist"));

    // The next launch shows the activated configuration again, with the bundle's master
    // installed behind it.
    h.launchThroughApplication();
    settleThrough(h, [&] { return !h.delegate->launching && shownUid(h) == "fresh"; });
    EXPECT_EQ(h.delegate->logReportLevel, 2);
    EXPECT_EQ(shownUid(h), "fresh") << linesWith(h, "onfig");
    EXPECT_EQ(h.count("configInfos loaded too early"), 0);
    auto master = kx::KXConfigManager::sharedInstance()->masterConfig();
    ASSERT_TRUE(master);
    EXPECT_EQ(master->uid(), Value("master"));
    EXPECT_TRUE(std::filesystem::exists(h.documents() + "/masterConfig.plist"));

    // Opened by a URL for the settings screen: nothing shows over it while the launch waits
    // for it; closing it shows the working configuration.
    h.launchThroughApplication(Dictionary::of({{plat::kLaunchOptionsURLKey, "kxlaunch://set?lrl=1"}}));
    settleThrough(h, [&] { return settingsScreen(h) != nullptr; });
    auto settings = settingsScreen(h);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(h.delegate->launching);
    settings->viewWillAppear(false);
    EXPECT_EQ(settings->workingCopy->objectForKey("kx_log_report_level"), Value("1"));
    EXPECT_TRUE(shownUid(h).empty()) << shownUid(h);
    settings->cancel();
    EXPECT_TRUE(settle(h, [&] { return !shownUid(h).empty() && !settingsScreen(h); }));
    EXPECT_FALSE(h.delegate->launching);
    EXPECT_EQ(h.prefs()->objectForKey("kx_log_report_level"), Value(2));

    // A message push that opened the application is not repeated.
    h.launchThroughApplication(Dictionary::of(
        {{plat::kLaunchOptionsRemoteNotificationKey, Value(Dictionary::of({{"aps", Value(Dictionary::of({{"alert", "Hi"}}))}}))}}));
    settleThrough(h, [&] { return !h.delegate->launching && commandDone(h); });
    EXPECT_EQ(h.count("App was launched by user tapping View notification. Suppressing message command."), 1);
    EXPECT_TRUE(h.app->visibleAlerts().empty());
}

TEST_F(Commands, PreferencesAreCheckedOneByOne) {
    LaunchHarness h;
    prepareBundle(h);
    h.launchThroughApplication();
    auto& d = *h.delegate;
    struct Case {
        const char* key;
        Value given;
        Value stored;  // absent: removed
    } cases[] = {
        {"kx_log_analytics_to_console", Value(1), Value(true)},
        {"kx_log_analytics_to_console", Value("n"), Value(false)},
        {"kx_log_analytics_to_console", Value("maybe"), Value()},
        {"kx_log_console_level", Value("0"), Value(0)},
        {"kx_log_console_level", Value(-1), Value()},
        {"kx_log_report_level", Value(3), Value(3)},
        {"kx_log_report_level", Value("4"), Value()},
        {"kx_update_mode", Value("2"), Value(2)},
        {"kx_update_mode", Value(3), Value()},
        {"kx_push_registration_url", Value("http://p.example/r"), Value("http://p.example/r")},
        {"kx_push_registration_url", Value(""), Value()},
        {"kx_notification_url", Value("http://n.example/n"), Value("http://n.example/n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.given.description());
        d.processUserPreferences(Dictionary::of({{c.key, c.given}}));
        EXPECT_EQ(h.prefs()->objectForKey(c.key), c.stored);
    }
    EXPECT_FALSE(d.forceUpdate);

    h.prefs()->setObjectForKey(Value("w1"), "kx_working_config_id");
    d.processUserPreferences(Dictionary::of({{"kx_master_configuration_url", "http://m.example/m"}}));
    EXPECT_TRUE(d.forceUpdate);
    EXPECT_TRUE(h.prefs()->objectForKey("kx_working_config_id").isAbsent());

    d.processUserPreferences(nullptr);
    for (const char* key : {"kx_master_configuration_url", "kx_notification_url", "kx_log_report_level"}) {
        EXPECT_TRUE(h.prefs()->objectForKey(key).isAbsent()) << key;
    }
}

}  // namespace
