// The five-step run: step 0 inside the start, each later step on a turn of its own; one action
// at a time; approval; errors; the completion setting; one completion report for every run;
// and the dispatch frame's analytics record.
#include <gtest/gtest.h>

#include <string>

#include "ActionsFixture.h"
#include "engine/config/KXConfig.h"
#include "engine/foundation/KXLogger.h"

namespace actions_test {
namespace {

using ActionRun = ActionsTest;

// currentStep names the step that runs next. It is 1 after invoke because step 0 is done, and
// three turns take it to 2, 3 and 4. The fourth turn runs step 4, the only one that performs the
// action, and ends the run. A step that shared a turn with its neighbour would break the count in
// the loop.
TEST_F(ActionRun, StepZeroRunsInsideTheStartAndEachLaterStepOnATurnOfItsOwn) {
    define("plain", "none");
    invoke("plain");
    auto m = manager();
    EXPECT_TRUE(m->actionRunning());
    EXPECT_EQ(m->currentStep(), 1) << "step 0 ran inside the start";
    EXPECT_EQ(log.count("Preparing action: plain"), 1);
    for (int step = 2; step <= 4; ++step) {
        oneTurn();
        EXPECT_EQ(m->currentStep(), step);
        EXPECT_TRUE(m->actionRunning());
        EXPECT_EQ(log.count("Performing action: plain"), 0);
    }
    oneTurn();
    EXPECT_EQ(log.count("Performing action: plain"), 1);
    EXPECT_EQ(log.count("Null action invoked"), 1);
    EXPECT_FALSE(m->actionRunning());
    EXPECT_EQ(m->actionResult(), 0);
    EXPECT_EQ(completions("plain"), 1) << "reported once, at the end";
    // One more turn after the end shows that nothing left in the queue reports the run a second
    // time.
    turn();
    EXPECT_EQ(completions("plain"), 1);
}

TEST_F(ActionRun, ASecondStartWhileOneRunsIsRefusedAndTheFirstGoesOn) {
    // define returns the definition, so the approval text can be set on it afterwards. The open
    // question is what keeps "first" running while "second" tries to start.
    define("first", "none", nullptr)->approveAction_ = "Sure?";
    define("second", "none");
    invoke("first");
    turn();  // waits for the approval now
    ASSERT_TRUE(topAlert());
    invoke("second");
    EXPECT_EQ(log.count("Attempt to invoke a new action while an action is already running.\n    New action: second\n    "
                        "Running action: first"),
              1);
    turn();
    // A refused start is counted apart from a finished run: "second" gets one refusal and no
    // completion, so a waiter can tell that its action never ran.
    EXPECT_EQ(refusals("second"), 1);
    EXPECT_EQ(completions("second"), 0);
    EXPECT_TRUE(app->answerAlert("OK"));
    turn();
    EXPECT_EQ(completions("first"), 1);
    EXPECT_EQ(log.count("Performing action: second"), 0);
}

TEST_F(ActionRun, AVariantOfTheDefinitionIsReportedUnderTheIdItWasInvokedWith) {
    // The configuration's did-show action names "hello"; the definition found for it is the
    // portrait variant. Whoever waits for "hello" (the settling, a script's wait) must hear of it.
    auto config = std::make_shared<kx::KXConfig>();
    // Only the portrait variant is defined below, so the lookup for "hello" has to end at
    // "hello~Op" while the reports keep the name "hello".
    config->uid_ = "cfg";
    config->configDidShowAction_ = configured("hello");
    kx::KXConfigManager::sharedInstance()->setCurrentConfig(config);
    // Cleared first, so that a true value at the end can only come from this run's completion.
    delegate->configReady = false;
    define("hello~Op", "none", nullptr)->approveAction_ = "Go?";
    invoke("hello");
    runFor(0.5);
    EXPECT_FALSE(delegate->configReady);
    ASSERT_TRUE(app->answerAlert("OK"));
    runFor(1);
    EXPECT_EQ(log.count("Performing action: hello~Op"), 1) << "the variant is the one that runs";
    EXPECT_EQ(completions("hello"), 1);
    EXPECT_EQ(completions("hello~Op"), 0);
    EXPECT_TRUE(delegate->configReady) << "the configuration never settled";

    // A start refused while another runs is reported under the invoked id too.
    define("busy", "none", nullptr)->approveAction_ = "Wait";
    // The approval holds "busy" open, so the start of "hello" meets a running action and is
    // refused.
    invoke("busy");
    invoke("hello");
    runFor(0.5);
    EXPECT_EQ(refusals("hello"), 1);
    EXPECT_EQ(refusals("hello~Op"), 0);
    ASSERT_TRUE(app->answerAlert("OK"));
    runFor(1);
}

TEST_F(ActionRun, ApprovalAcceptedPerformsAndRefusedCancels) {
    // One row for each answer. OK gives result 0, one perform and a written setting; Cancel gives
    // result 1, no perform, one cancel record and no setting.
    struct Case {
        const char* button;
        int result;
        int performed;
        int cancelRecords;
        bool settingWritten;
    };
    for (const Case& c : {Case{"OK", 0, 1, 0, true}, Case{"Cancel", 1, 0, 1, false}}) {
        SCOPED_TRACE(c.button);
        log.clear();
        // The OK case stores this key. Left in place, it would make the Cancel case look as if it
        // had written the setting.
        plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_setting_cfg_done");
        define("ask", "none");
        // The approval text holds a backslash and an "n" as two characters, and the alert must
        // show them as a real line break. Title and message are both resolved against the item, so
        // $ITEM(name) becomes "Ada".
        invoke("ask", {.item = Value(dict({{Value("name"), Value("Ada")}})),
                       .approve = Value("Delete $ITEM(name)?\\nReally?"),
                       .approveTitle = Value("Hello $ITEM(name)"),
                       .completeKey = Value("done"),
                       .completeValue = Value("yes")});
        turn();
        auto alert = topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Hello Ada");
        EXPECT_EQ(alert->message(), "Delete Ada?\nReally?");
        EXPECT_EQ(alert->tag(), kx::kKXActionAlertTagApproval);
        // Cancel sits at index 0 and OK at index 1. Tests that press a button by its index rely on
        // this order.
        EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
        EXPECT_EQ(alert->buttonTitleAtIndex(1), "OK");
        EXPECT_TRUE(manager()->actionRunning()) << "waiting for the answer";
        EXPECT_TRUE(app->answerAlert(c.button));
        turn();
        EXPECT_EQ(manager()->actionResult(), c.result);
        EXPECT_EQ(log.count("Performing action: ask"), c.performed);
        EXPECT_EQ(log.count("[A] Action canceled: ask"), c.cancelRecords);
        EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_done").isPresent(),
                  c.settingWritten);
        EXPECT_EQ(completions("ask"), 1) << "a cancelled run is over too, and says so once";
    }
}

TEST_F(ActionRun, TheCompletionSettingIsResolvedOrSkippedAndWrittenOnlyAfterASuccess) {
    // The rows differ in action type and completion value. A text has its macros resolved, while
    // the number 3 is stored as a number and not as "3". In the last three rows the stored value
    // is absent, so the comparison at the end checks that the key was never written.
    struct Case {
        const char* label;
        const char* type;
        Value value;
        Value stored;  // absent: nothing written
    };
    const Case cases[] = {
        {"text resolved against the item", "none", Value("seen $ITEM(name)"), Value("seen Ada")},
        {"number unchanged", "none", Value(3), Value(3)},
        {"a failed perform writes nothing", "invokeMethod", Value("x"), Value()},
        {"missing parameters write nothing", "mapQuery", Value("x"), Value()},
        {"nil value writes nothing", "none", Value(), Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Removed before each case, or the value stored by an earlier success would hide that a
        // failing case wrote nothing.
        plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_setting_cfg_mark");
        // Every case gets the same parameters. The method name makes invokeMethod fail because no
        // such method exists, and mapQuery fails for want of the parameters it needs.
        define("a", c.type, dict({{Value("method"), Value("noSuchMethod")}}));
        invoke("a", {.item = Value(dict({{Value("name"), Value("Ada")}})), .completeKey = Value("mark"),
                     .completeValue = c.value});
        runFor(1);
        EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_mark"), c.stored);
    }
}

TEST_F(ActionRun, ARunStoppedByAnErrorEndsAndReportsOnce) {
    // The tablet profile has no phone, so dialPhone is stopped before the perform step. Result 2
    // marks an error, beside 0 for success and 1 for a cancelled run.
    plat::Device::useProfileNamed("tablet");
    define("call", "dialPhone", dict({{Value("number"), Value("555")}}));
    invoke("call");
    runFor(1);
    auto m = manager();
    EXPECT_EQ(m->actionResult(), 2);
    EXPECT_EQ(m->errorReason(), Value("Attempt to dial on device without phone."));
    EXPECT_EQ(log.count("Stopping action processing due to error condition"), 1);
    EXPECT_EQ(log.count("Performing action: call"), 0);
    EXPECT_EQ(completions("call"), 1);
    // The profile is shared by the whole process and has to be put back for later tests. The
    // checks above are EXPECTs, which do not leave the test on failure, so this line is still
    // reached.
    plat::Device::resetProfile();
}

TEST_F(ActionRun, TheDispatchFrameRecordsWhatIsAboutToHappen) {
    auto item = dict({{Value("id"), Value(12)}, {Value("name"), Value("Ada")}});
    // The item part of the record has three forms: "[none]" without an item, "[unknown]" when
    // there is an item but no id key, and "id = 12" when the key "id" finds 12 in it. An empty
    // parameter, such as the label here, is dropped from the list.
    struct Case {
        const char* label;
        const char* type;
        Ref<kx::Dictionary> props;
        Value item;
        Value idKey;
        std::string record;  // expected in the analytics line
        const char* logLine;
        int result;
    };
    const Case cases[] = {
        {"none", "none", nullptr, Value(), Value(), "Action invoked: a\n    Type: none\n    Item: [none]", "Null action invoked", 0},
        {"an item without an id key", "none", nullptr, Value(item), Value(), "Item: [unknown]", "Null action invoked", 0},
        {"nothing at all", "fetchItem", nullptr, Value(item), Value("id"), "Item: id = 12", nullptr, 0},
        {"empty values are left out", "mapLocation",
         dict({{Value("location"), Value("Oslo")}, {Value("label"), Value("")}}), Value(), Value(),
         "Parameters:\n    {\n        location = Oslo;\n    }", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        define("a", c.type, c.props);
        invoke("a", {.item = c.item, .idKey = c.idKey});
        runFor(1);
        EXPECT_NE(log.all().find("[A] Action invoked: a"), std::string::npos);
        // record is only a fragment of the analytics text, so it is searched for in the whole log,
        // which is printed on failure.
        EXPECT_NE(log.all().find(c.record), std::string::npos) << log.all();
        if (c.logLine) {
            EXPECT_EQ(log.count(c.logLine), 1);
        }
        EXPECT_EQ(manager()->actionResult(), c.result);
        EXPECT_EQ(completions("a"), 1);
    }
    // A type nothing performs (the posting types are such) never reaches the frame: its run
    // fails before, and no record says it was invoked.
    log.clear();
    define("a", "fbLogin");
    invoke("a", {.item = Value(item)});
    runFor(1);
    EXPECT_EQ(log.all().find("[A] Action invoked: a"), std::string::npos);
    EXPECT_EQ(log.count("Undefined action type: \"fbLogin\" (action a)"), 1);
    EXPECT_EQ(manager()->actionResult(), 2);
    EXPECT_EQ(completions("a"), 1);
}

// The callback must come when the manager becomes idle, not when the start returns. It captures a
// local by reference, so the run has to end before the test does.
TEST_F(ActionRun, NotifyWaitsUntilTheManagerIsIdle) {
    define("slow", "none", nullptr)->approveAction_ = "Go?";
    bool notified = false;
    manager()->invokeConfiguredActionWithItemAndKeyAndIdKeyFromSenderInRectAndNotify(
        configured("slow"), Value(), Value(), Value(), Value(), plat::Rect::zero(), [&] { notified = true; });
    // Two seconds pass with the alert open, which shows that waiting alone never fires the
    // callback.
    runFor(2);
    EXPECT_FALSE(notified) << "the approval is still open";
    EXPECT_TRUE(app->answerAlert("OK"));
    turn();  // the clock stands still: the run's end, not a poll, tells the waiter
    EXPECT_TRUE(notified);
}

TEST_F(ActionRun, ShowingAnotherConfigurationCancelsAWaitingRunForGood) {
    define("ask", "none", nullptr)->approveAction_ = "Go?";
    invoke("ask");
    turn();
    // The alert is kept in a local so that its button can still be pressed after the run behind it
    // is cancelled.
    auto alert = topAlert();
    ASSERT_TRUE(alert);
    // The cancel takes effect inside the call: the checks below run without a turn in between. The
    // result is 1, the same as when the person refuses an approval.
    manager()->cancelActionsForConfigurationChange();
    EXPECT_FALSE(manager()->actionRunning());
    EXPECT_EQ(manager()->actionResult(), 1);
    EXPECT_EQ(completions("ask"), 1) << "the abandoned run is over, and says so once";
    // The old alert's answer belongs to a run that no longer exists.
    alert->clickButtonAtIndex(1);
    // Gives a late answer time to perform the action if it were still wired to the manager.
    runFor(1);
    EXPECT_EQ(log.count("Performing action: ask"), 0);
    // And the manager takes new runs.
    define("next", "none");
    invoke("next");
    runFor(1);
    EXPECT_EQ(completions("next"), 1);
}

TEST_F(ActionRun, TheOptInAnswerIsStoredAndFreesTheManager) {
    struct Case {
        long button;
        bool optedIn;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.button);
        // No action is started here. The two flags are set by hand to put the manager in the state
        // of a run that waits for an answer, so the test can see the answer clear both.
        manager()->setActionRunning(true);
        manager()->setActionContinues(true);
        auto alert = plat::AlertView::withTitle("Statistics", "Allow?", manager()->alertDelegate(), "Don't Allow", {"OK"});
        // The tag tells the shared alert delegate which question was answered; the approval alert
        // carries a different one.
        alert->setTag(kx::kKXActionAlertTagOptIn);
        alert->show();
        ASSERT_TRUE(alert->clickButtonAtIndex(c.button));
        auto defaults = plat::UserDefaults::standardUserDefaults();
        // Two keys are stored: one says that the question was answered, the other holds the
        // choice. "Don't Allow" therefore gives true and false, which differs from never having
        // been asked.
        EXPECT_EQ(defaults->objectForKey("kx_preference_optin_answered"), Value(true));
        EXPECT_EQ(defaults->objectForKey("kx_preference_optin"), Value(c.optedIn));
        EXPECT_EQ(delegate->optedIn.load(), c.optedIn);
        EXPECT_TRUE(delegate->optInAnswered);
        // The manager is free as soon as the click returns; the turn comes only after these
        // checks.
        EXPECT_FALSE(manager()->actionRunning());
        EXPECT_FALSE(manager()->actionContinues());
        turn();
    }
}

}  // namespace
}  // namespace actions_test
