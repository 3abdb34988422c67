// The configuration types and application methods, and the usage-statistics opt-in: what the
// configuration manager is asked to do, the invalid cases, and a switch that ends the run it
// happened in.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ActionsFixture.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXSerialize.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewAnimation.h"

namespace actions_test {
namespace {

// Helpers for tests of actions that show, download or delete configurations. A test runs an
// action, reads its effects from the log, the manager and the user defaults, then carries the
// started operation to its end with settleOperations(), because a switch left halfway would reach
// into whatever the test does next.
class ActionConfigs : public ActionsTest {
protected:
    // Defines cfgAction anew on each call, so one test can run many types under one id. The result
    // is 0 for a success and 2 for a failure; the reason stays readable in
    // manager()->errorReason() until the next run.
    int run(const std::string& type, const Ref<kx::Dictionary>& properties = nullptr) {
        define("cfgAction", type, properties);
        invoke("cfgAction");
        waitIdle();
        return manager()->actionResult();
    }
    // A configuration the registry holds, so that configAvailable answers YES for it.
    static void registerConfig(const char* uid) {
        // The uid is set before the configuration is saved, and the info handed to the manager is
        // taken from the same object after saving, so the entry is made for a configuration that
        // already has its uid and has been stored.
        auto config = std::make_shared<kx::KXConfig>();
        config->uid_ = uid;
        EXPECT_TRUE(config->saveAs(Value()));
        auto configs = kx::KXConfigManager::sharedInstance();
        configs->addConfigInfo(configs->getInfoForConfigAtPath(config, Value()));
    }
    // Runs the configuration operations started meanwhile to their ends (fades, workers and
    // did-show actions included), and 20 s of clock at least.
    void settleOperations() { ASSERT_TRUE(finishConfigWork(20)) << log.all(); }
    // A null argument leaves its key out of the dictionary altogether: uidAndUrl("x", nullptr)
    // holds uid and no url. That is how a case lacks one parameter or both.
    static Ref<kx::Dictionary> uidAndUrl(const char* uid, const char* url) {
        auto d = dict({});
        if (uid) d->setObjectForKey(Value(uid), Value("uid"));
        if (url) d->setObjectForKey(Value(url), Value("url"));
        return d;
    }
};

// Display, call and activate can work from either parameter and have one shared message. Download
// cannot do without the url, nor delete without the uid, so each of those two is given just the
// parameter that does not help it.
TEST_F(ActionConfigs, MissingUidsAndUrlsAreRefused) {
    struct Case {
        const char* type;
        Ref<kx::Dictionary> properties;
        const char* message;
    };
    const Case cases[] = {
        {"displayConfig", uidAndUrl(nullptr, nullptr), "Must supply uid, url, or both in order to use display, call, or activate actions."},
        {"callConfig", uidAndUrl("", ""), "Must supply uid, url, or both in order to use display, call, or activate actions."},
        {"activateConfig", uidAndUrl(nullptr, nullptr), "Must supply uid, url, or both in order to use display, call, or activate actions."},
        {"downloadConfig", uidAndUrl("x", nullptr), "One or more missing action parameters"},
        {"deleteConfig", uidAndUrl(nullptr, "http://h/c.plist"), "One or more missing action parameters"},
    };
    // These refusals come from checking the parameters, so no operation is started and nothing
    // needs settling between the cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(run(c.type, c.properties), 2);
        EXPECT_EQ(manager()->errorReason(), Value(c.message));
    }
    // The log is not cleared inside the loop, so this zero covers all five runs.
    EXPECT_EQ(log.count("Display Config"), 0);
}

// Goes through the choice in its order: a held uid wins, then a url is tried, then the run fails.
// The uid "unheld" is never registered, and the download tried for it finds nothing, so it stays
// unheld to the end.
TEST_F(ActionConfigs, AHeldUidIsShownElseTheUrlIsDownloadedElseNothingHappens) {
    registerConfig("held");
    // Held: the URL is ignored.
    EXPECT_EQ(run("displayConfig", uidAndUrl("held", "file:///nowhere/c.plist")), 0);
    // The url leads nowhere, so had the action preferred it, the download line would be in the log
    // in place of this one.
    EXPECT_EQ(log.count("Display Config: held"), 1) << log.all();
    EXPECT_EQ(log.count("Download and display Config"), 0);
    // Carries the switch to its end before the log is cleared, or its remaining lines could land
    // among those of the next run.
    settleOperations();
    // Not held, no URL: nothing to switch to, and the run fails naming the uid (a typo shows).
    log.clear();
    EXPECT_EQ(run("callConfig", uidAndUrl("unheld", nullptr)), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to call the configuration unheld: no configuration has that uid"));
    // Neither the plain line nor the download line is logged, which shows that the uid is looked
    // up before any work is announced.
    EXPECT_EQ(log.count("Call Config"), 0);
    EXPECT_EQ(log.count("Download and call Config"), 0);
    // Not held, with a URL: downloaded first under the uid; nothing there, so nothing shown.
    EXPECT_EQ(run("activateConfig", uidAndUrl("unheld", "file:///nowhere/c.plist")), 2);
    // The download is logged with its url, not with the uid the configuration was asked for by.
    EXPECT_EQ(log.count("Download and activate Config: file:///nowhere/c.plist"), 1) << log.all();
    settleOperations();
}

// A run that downloads or switches a configuration is over when that work is: it succeeds once
// the configuration was downloaded or shown, and fails, saying why, when it was not. Those who
// wait for the run (a list, wait-for-action) wait for the work.
TEST_F(ActionConfigs, ADownloadOrASwitchEndsItsRunWithItsOutcome) {
    const std::string documents = home_ + "/Documents";
    std::filesystem::create_directories(documents);
    // This configuration is written to a file and not registered, so at the start the manager does
    // not hold the uid "fresh". The file missing.plist is never written, and junk.plist can be
    // read but holds no configuration.
    auto fresh = std::make_shared<kx::KXConfig>();
    fresh->uid_ = "fresh";
    ASSERT_TRUE(plat::FileManager::writeData(*kx::KXSerialize::dataFromObject(Value(fresh)), documents + "/fresh-src.plist", true));
    ASSERT_TRUE(plat::FileManager::writeData(kx::Data::fromString("not a configuration"), documents + "/junk.plist", true));
    const std::string good = "file://" + documents + "/fresh-src.plist";
    const std::string missing = "file://" + documents + "/missing.plist";
    const std::string junk = "file://" + documents + "/junk.plist";
    // Builds the properties for invokeAppMethod. The method names given here end in a colon
    // because they take one parameter.
    auto method = [](const char* name, const std::string& parameter) {
        return dict({{Value("method"), Value(name)}, {Value("parameter"), Value(parameter)}});
    };
    // The reason is a std::string because several are joined with a path while the table is built;
    // a plain pointer into such a joined text would dangle. It is compared whole, not as a prefix.
    struct Case {
        const char* label;
        const char* type;
        Ref<kx::Dictionary> properties;
        int result;
        std::string reason;  // empty: none
        const char* shown;   // the configuration on screen afterwards (null: not checked)
    };
    // The order matters at the end: "display: held" gives no url, so it succeeds only because an
    // earlier case has brought in "fresh". The uid "other" is never found, so the cases naming it
    // go to their url.
    const Case cases[] = {
        {"download: found", "downloadConfig", uidAndUrl(nullptr, good.c_str()), 0, "", nullptr},
        {"download: nothing there", "downloadConfig", uidAndUrl(nullptr, missing.c_str()), 2,
         "Unable to download the configuration from " + missing + ": The configuration could not be downloaded.", nullptr},
        {"download: no configuration", "downloadConfig", uidAndUrl(nullptr, junk.c_str()), 2,
         "Unable to download the configuration from " + junk + ": The configuration could not be downloaded.", nullptr},
        {"display: not held, nothing there", "displayConfig", uidAndUrl("other", missing.c_str()), 2,
         "Unable to display the configuration from " + missing + ": The configuration could not be downloaded.", nullptr},
        {"call: not held, nothing there", "callConfig", uidAndUrl("other", missing.c_str()), 2,
         "Unable to call the configuration from " + missing + ": The configuration could not be downloaded.", nullptr},
        {"activate: not held, nothing there", "activateConfig", uidAndUrl("other", missing.c_str()), 2,
         "Unable to activate the configuration from " + missing + ": The configuration could not be downloaded.", nullptr},
        {"the older downloadConfig:", "invokeAppMethod", method("downloadConfig:", missing), 2,
         "Unable to download the configuration from " + missing + ": The configuration could not be downloaded.", nullptr},
        {"the older downloadConfigAndDisplay:", "invokeAppMethod", method("downloadConfigAndDisplay:", missing), 2,
         "Unable to display the configuration from " + missing + ": The configuration could not be downloaded.", nullptr},
        {"activate master: there is none", "activateMasterConfig", nullptr, 2,
         "Unable to activate the master configuration: nothing was shown", nullptr},
        {"display master: there is none", "displayMasterConfig", nullptr, 2,
         "Unable to display the master configuration: there is none", nullptr},
        {"display: downloaded and shown", "displayConfig", uidAndUrl("fresh", good.c_str()), 0, "", "fresh"},
        {"display: held", "displayConfig", uidAndUrl("fresh", nullptr), 0, "", "fresh"},
    };
    auto defaults = plat::UserDefaults::standardUserDefaults();
    auto configs = kx::KXConfigManager::sharedInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Written for the configuration the run belongs to, before another is shown.
        std::optional<Value> owner = configs->currentConfigUid();
        // The key holds the uid of the configuration shown before the run. In the last case that
        // is "fresh", shown by the case before, so the key is kx_setting_fresh_done. With no
        // current configuration the uid part is left empty.
        const std::string done = "kx_setting_" + (owner ? owner->str() : std::string()) + "_done";
        // A value left by an earlier success would make a failing case look as if it had recorded
        // one.
        defaults->removeObjectForKey(done);
        define("cfgAction", c.type, c.properties);
        invoke("cfgAction", {.completeKey = Value("done"), .completeValue = Value("yes")});
        // The run lasts while its operation does.
        for (int i = 0; i < 20 && !configs->configOperationUnderWay() && manager()->actionRunning(); ++i) oneTurn();
        // The loop above stops when an operation starts, when the run ends, or after 20 turns. A
        // run can be refused without starting an operation, as when there is no master
        // configuration to display, so the check is made just when one is under way.
        if (configs->configOperationUnderWay()) {
            EXPECT_TRUE(manager()->actionRunning()) << "the run ended before its work";
        }
        waitIdle();
        EXPECT_EQ(manager()->actionResult(), c.result) << manager()->errorReason().description();
        // A success must leave no reason at all, which is an empty Value and not a text of no
        // length.
        EXPECT_EQ(manager()->errorReason(), c.reason.empty() ? Value() : Value(c.reason));
        EXPECT_EQ(defaults->objectForKey(done).isPresent(), c.result == 0)
            << "the completion setting records a success only";
        // The id is the same in every case and one completion is expected, so a run reported twice
        // fails here as does one not reported.
        EXPECT_EQ(completions("cfgAction"), 1) << log.all();
        log.clear();
        // An alert put up by a failed run would otherwise still be on screen in the next case.
        for (const auto& alert : app->visibleAlerts()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        settleOperations();
        if (c.shown) {
            // Looked at after settling, when the switch is complete. The ASSERT stops the test
            // before a null configuration is dereferenced on the next line.
            ASSERT_TRUE(configs->currentConfig());
            EXPECT_EQ(configs->currentConfig()->uid(), Value(c.shown));
        }
    }
}

// Asks for the same unknown uid in two ways: through an action, where the run can fail and give a
// reason, and directly from the manager, where no run exists and just the operation's own steps
// show what happened.
TEST_F(ActionConfigs, ASwitchToAnUnknownUidStillEndsItsOperation) {
    // By its older name, a switch to a uid nothing holds fails the run that asked.
    EXPECT_EQ(run("invokeAppMethod", dict({{Value("method"), Value("displayConfig:")}, {Value("parameter"), Value("ghost")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to display the configuration ghost: no configuration has that uid"));
    EXPECT_EQ(log.count("Deprecated: displayConfig via invokeAppMethod."), 1) << log.all();
    // Asked of the configuration manager all the same, the operation ends.
    log.clear();
    // This call goes past the action's check for a held uid, so an operation really starts with
    // nothing to show.
    kx::KXConfigManager::sharedInstance()->displayConfigAnimated(Value("ghost"), true);
    settleOperations();
    // Both closing steps must be logged, once each, although no configuration was found.
    EXPECT_EQ(log.count("configOperation: step = done"), 1) << log.all();
    EXPECT_EQ(log.count("configOperation: step = end"), 1) << log.all();
    // The next operation is not left waiting behind it.
    log.clear();
    // Restoring starts an operation of its own. Had the one for "ghost" stayed open, this one
    // would log that it waits for the one in progress.
    EXPECT_EQ(run("restoreConfig"), 0);
    settleOperations();
    EXPECT_EQ(log.count("Restore saved Config"), 1);
    EXPECT_EQ(log.count("waits for the one in progress"), 0) << log.all();
}

TEST_F(ActionConfigs, DeprecatedNamesLogTheirNoticeAndDoTheSameWork) {
    // A null notice marks a name that still works through invokeAppMethod without being
    // deprecated; the loop then checks that no notice is logged.
    struct Case {
        const char* method;
        const char* notice;
        const char* work;
    };
    const Case cases[] = {
        {"restoreConfig", "Deprecated: restoreConfig via invokeAppMethod.\n     Use restoreConfig action instead.", "Restore saved Config"},
        {"restartCurrentConfig", "Deprecated: restartCurrentConfig via invokeAppMethod.", "Restart current Config"},
        {"displayWorkingConfig", "Deprecated: displayWorkingConfig via invokeAppMethod.", "Display working Config"},
        {"restoreConfigAction", nullptr, "Restore saved Config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The first and last cases both log "Restore saved Config". Without clearing, the last
        // would count 2 where 1 is expected.
        log.clear();
        EXPECT_EQ(run("invokeAppMethod", dict({{Value("method"), Value(c.method)}})), 0);
        if (c.notice) {
            EXPECT_EQ(log.count(c.notice), 1) << log.all();
        } else {
            EXPECT_EQ(log.count("Deprecated"), 0);
        }
        EXPECT_EQ(log.count(c.work), 1) << log.all();
        // Ends this case's switch, so that the next one does not have to wait behind it.
        settleOperations();
    }
}

// Follows three values: the delegate's flag, the stored preference, and the mark that the question
// was answered. An answer of either kind sets the mark; opting out directly leaves it as it was.
TEST_F(ActionConfigs, OptInIsAskedAndAnsweredOptOutKeepsTheAnsweredMark) {
    auto defaults = plat::UserDefaults::standardUserDefaults();
    for (const char* answer : {"OK", "Don't Allow"}) {
        SCOPED_TRACE(answer);
        define("ask", "invokeAppMethod", dict({{Value("method"), Value("promptForOptIn")}}));
        invoke("ask");
        // A second of clock passes without an answer, so a run that ended by itself would be
        // caught by the next check.
        runFor(1);
        EXPECT_TRUE(manager()->actionRunning()) << "the run waits for the answer";
        EXPECT_TRUE(manager()->actionChooserVisible());
        ASSERT_TRUE(topAlert());
        EXPECT_EQ(topAlert()->message(), "Allow anonymous usage statistics?");
        ASSERT_TRUE(app->answerAlert(answer));
        waitIdle();
        EXPECT_FALSE(manager()->actionChooserVisible());
        // With "OK" the flag and the preference become true, with "Don't Allow" both become false.
        // The answered mark is true in both cases, since it records that a choice was made and not
        // which.
        bool yes = std::string(answer) == "OK";
        EXPECT_EQ(delegate->optedIn.load(), yes);
        EXPECT_EQ(defaults->objectForKey("kx_preference_optin"), Value(yes));
        EXPECT_EQ(defaults->objectForKey("kx_preference_optin_answered"), Value(true));
    }

    // Starts from a user who has opted in but has no answered mark. The delegate's flag is set by
    // hand as well, so that its change to false can be seen.
    defaults->setObjectForKey(Value(true), "kx_preference_optin");
    defaults->removeObjectForKey("kx_preference_optin_answered");
    delegate->optedIn = true;
    EXPECT_EQ(run("invokeAppMethod", dict({{Value("method"), Value("optOutNow")}})), 0);
    EXPECT_FALSE(delegate->optedIn.load());
    EXPECT_EQ(defaults->objectForKey("kx_preference_optin"), Value(false));
    // Absent before and absent after: optOutNow changes the preference without counting as an
    // answer to the question.
    EXPECT_TRUE(defaults->objectForKey("kx_preference_optin_answered").isAbsent());
}

// The first member switches the configuration and the second would ask a question. The switch must
// close the list, leave no run or chooser behind, and still report the list's completion once.
TEST_F(ActionConfigs, ASwitchInTheMiddleOfAListEndsTheList) {
    registerConfig("next");
    define("show", "displayConfig", uidAndUrl("next", nullptr));
    define("ask", "invokeAppMethod", dict({{Value("method"), Value("promptForOptIn")}}));
    define("both", "actionList", dict({{Value("actions"), Value(kx::Array::of({Value(configured("show")), Value(configured("ask"))}))}}));
    invoke("both");
    settleOperations();
    EXPECT_EQ(log.count("Set currentConfig: next"), 1) << log.all();
    EXPECT_FALSE(manager()->actionRunning());
    EXPECT_FALSE(manager()->listRunning());
    EXPECT_FALSE(manager()->actionChooserVisible());
    EXPECT_EQ(completions("both"), 1);
    // The old configuration's question, if it got as far as being asked, answers nothing now.
    for (const auto& alert : app->visibleAlerts()) alert->clickButtonAtIndex(0);
    // Gives a late answer time to take effect, so that a run brought back by it would be seen.
    runFor(1);
    EXPECT_FALSE(manager()->actionRunning());
}

}  // namespace
}  // namespace actions_test
