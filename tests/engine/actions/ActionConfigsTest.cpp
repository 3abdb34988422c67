// The configuration types and application methods, and the usage-statistics opt-in: what the
// configuration manager is asked to do, the invalid cases, and a switch that ends the run it
// happened in.
#include <gtest/gtest.h>

#include <string>

#include "ActionsFixture.h"
#include "engine/config/KXConfig.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewAnimation.h"

namespace actions_test {
namespace {

class ActionConfigs : public ActionsTest {
protected:
    int run(const std::string& type, const Ref<kx::Dictionary>& properties = nullptr) {
        define("cfgAction", type, properties);
        invoke("cfgAction");
        waitIdle();
        return manager()->actionResult();
    }
    // A configuration the registry holds, so that configAvailable answers YES for it.
    static void registerConfig(const char* uid) {
        auto config = std::make_shared<kx::KXConfig>();
        config->uid_ = uid;
        config->saveAs(Value());
        auto configs = kx::KXConfigManager::sharedInstance();
        configs->addConfigInfo(configs->getInfoForConfigAtPath(config, Value()));
    }
    // Runs the configuration operations started meanwhile to their ends (fades, workers and
    // did-show actions included), and 20 s of clock at least.
    void settleOperations() { ASSERT_TRUE(finishConfigWork(20)) << log.all(); }
    static Ref<kx::Dictionary> uidAndUrl(const char* uid, const char* url) {
        auto d = dict({});
        if (uid) d->setObjectForKey(Value(uid), Value("uid"));
        if (url) d->setObjectForKey(Value(url), Value("url"));
        return d;
    }
};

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(run(c.type, c.properties), 2);
        EXPECT_EQ(manager()->errorReason(), Value(c.message));
    }
    EXPECT_EQ(log.count("Display Config"), 0);
}

TEST_F(ActionConfigs, AHeldUidIsShownElseTheUrlIsDownloadedElseNothingHappens) {
    registerConfig("held");
    // Held: the URL is ignored.
    EXPECT_EQ(run("displayConfig", uidAndUrl("held", "file:///nowhere/c.plist")), 0);
    EXPECT_EQ(log.count("Display Config: held"), 1) << log.all();
    EXPECT_EQ(log.count("Download and display Config"), 0);
    settleOperations();
    // Not held, no URL: nothing to switch to, and the run fails naming the uid (a typo shows).
    log.clear();
    EXPECT_EQ(run("callConfig", uidAndUrl("unheld", nullptr)), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to call the configuration unheld: no configuration has that uid"));
    EXPECT_EQ(log.count("Call Config"), 0);
    EXPECT_EQ(log.count("Download and call Config"), 0);
    // Not held, with a URL: downloaded first under the uid.
    EXPECT_EQ(run("activateConfig", uidAndUrl("unheld", "file:///nowhere/c.plist")), 0);
    EXPECT_EQ(log.count("Download and activate Config: file:///nowhere/c.plist"), 1) << log.all();
    settleOperations();
}

TEST_F(ActionConfigs, ASwitchToAnUnknownUidStillEndsItsOperation) {
    // By its older name, a switch to a uid nothing holds fails the run that asked.
    EXPECT_EQ(run("invokeAppMethod", dict({{Value("method"), Value("displayConfig:")}, {Value("parameter"), Value("ghost")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to display the configuration ghost: no configuration has that uid"));
    EXPECT_EQ(log.count("Deprecated: displayConfig via invokeAppMethod."), 1) << log.all();
    // Asked of the configuration manager all the same, the operation ends.
    log.clear();
    kx::KXConfigManager::sharedInstance()->displayConfigAnimated(Value("ghost"), true);
    settleOperations();
    EXPECT_EQ(log.count("configOperation: step = done"), 1) << log.all();
    EXPECT_EQ(log.count("configOperation: step = end"), 1) << log.all();
    // The next operation is not left waiting behind it.
    log.clear();
    EXPECT_EQ(run("restoreConfig"), 0);
    settleOperations();
    EXPECT_EQ(log.count("Restore saved Config"), 1);
    EXPECT_EQ(log.count("waits for the one in progress"), 0) << log.all();
}

TEST_F(ActionConfigs, DeprecatedNamesLogTheirNoticeAndDoTheSameWork) {
    struct Case {
        const char* method;
        const char* notice;
        const char* work;
    };
    const Case cases[] = {
        {"restoreConfig", "Deprecated: restoreConfig via invokeAppMethod.\n Use restoreConfig action instead.", "Restore saved Config"},
        {"restartCurrentConfig", "Deprecated: restartCurrentConfig via invokeAppMethod.", "Restart current Config"},
        {"displayWorkingConfig", "Deprecated: displayWorkingConfig via invokeAppMethod.", "Display working Config"},
        {"restoreConfigAction", nullptr, "Restore saved Config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        log.clear();
        EXPECT_EQ(run("invokeAppMethod", dict({{Value("method"), Value(c.method)}})), 0);
        if (c.notice) {
            EXPECT_EQ(log.count(c.notice), 1) << log.all();
        } else {
            EXPECT_EQ(log.count("Deprecated"), 0);
        }
        EXPECT_EQ(log.count(c.work), 1) << log.all();
        settleOperations();
    }
}

TEST_F(ActionConfigs, OptInIsAskedAndAnsweredOptOutKeepsTheAnsweredMark) {
    auto defaults = plat::UserDefaults::standardUserDefaults();
    for (const char* answer : {"OK", "Don't Allow"}) {
        SCOPED_TRACE(answer);
        define("ask", "invokeAppMethod", dict({{Value("method"), Value("promptForOptIn")}}));
        invoke("ask");
        runFor(1);
        EXPECT_TRUE(manager()->actionRunning()) << "the run waits for the answer";
        EXPECT_TRUE(manager()->actionChooserVisible());
        ASSERT_TRUE(topAlert());
        EXPECT_EQ(topAlert()->message(), "Allow anonymous usage statistics?");
        ASSERT_TRUE(app->answerAlert(answer));
        waitIdle();
        EXPECT_FALSE(manager()->actionChooserVisible());
        bool yes = std::string(answer) == "OK";
        EXPECT_EQ(delegate->optedIn.load(), yes);
        EXPECT_EQ(defaults->objectForKey("kx_preference_optin"), Value(yes));
        EXPECT_EQ(defaults->objectForKey("kx_preference_optin_answered"), Value(true));
    }

    defaults->setObjectForKey(Value(true), "kx_preference_optin");
    defaults->removeObjectForKey("kx_preference_optin_answered");
    delegate->optedIn = true;
    EXPECT_EQ(run("invokeAppMethod", dict({{Value("method"), Value("optOutNow")}})), 0);
    EXPECT_FALSE(delegate->optedIn.load());
    EXPECT_EQ(defaults->objectForKey("kx_preference_optin"), Value(false));
    EXPECT_TRUE(defaults->objectForKey("kx_preference_optin_answered").isAbsent());
}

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
    runFor(1);
    EXPECT_FALSE(manager()->actionRunning());
}

}  // namespace
}  // namespace actions_test
