// Actions that present a screen while the container they present from already presents one:
// nothing comes up, and the run fails (or, for its prompts, is cancelled) then and there,
// instead of passing for a success or waiting for ever for an answer from a screen nobody sees.
#include <gtest/gtest.h>

#include <string>

#include "ActionsFixture.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXPrompt.h"
#include "engine/screens/KXControllerManager.h"
#include "platform/ui/MailComposeViewController.h"

namespace actions_test {
namespace {

// Keeps in front the container that presents, so that TearDown can clear it even when an ASSERT
// leaves the test halfway through a round.
class ActionPresenting : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = "detail";
        def->className_ = "KXViewController";
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
        // Without this, sendMail could fail because mail is unavailable, and the test would not
        // show that the occupied container is the cause.
        plat::MailComposeViewController::setCanSendMail(true);
    }
    void TearDown() override {
        // What is still presented goes first, without animation, and the loop runs before the base
        // class tears down.
        if (front && front->presentedViewController()) front->dismissViewControllerAnimatedCompletion(false, {});
        runFor(1);
        ActionsTest::TearDown();
    }
    Ref<plat::ViewController> front;
};

// Every kind of presentation is tried over both roots. The two actions that present a screen
// themselves fail with 2, while the one that only needs its prompts answered is cancelled with 1.
TEST_F(ActionPresenting, APresentationOverAScreenPresentedAlreadyEndsTheRun) {
    struct Root {
        const char* label;
        bool tabs;  // the stack is a tab of a tab bar, which presents; else the stack presents
    };
    struct Kind {
        const char* label;
        const char* type;
        Ref<kx::Dictionary> properties;
        bool prompts;
        int result;
    };
    const Root roots[] = {{"the stack presents a screen", false}, {"the tab bar around the stack presents a screen", true}};
    const Kind kinds[] = {
        {"a modal screen", "modalController", dict({{Value("controllerId"), Value("detail")}}), false, 2},
        {"the mail composer", "sendMail", dict({{Value("subject"), Value("s")}}), false, 2},
        {"the prompts' form", "setVar", dict({{Value("var"), Value("v")}, {Value("value"), Value("$PROMPT(city)")}}),
         true, 1},
    };
    for (const Root& r : roots) {
        front = presentingRoot(r.tabs);
        // The active stack is nav under both roots, so only the container that presents differs.
        ASSERT_EQ(delegate->activeNavigationController(), nav);
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(r.label) + ", " + k.label);
            auto over = presentOver(front);
            ASSERT_EQ(front->presentedViewController(), over);
            define("show", k.type, k.properties);
            Invocation i;
            if (k.prompts) {
                // The prompt is declared under the name the value asks for, so the run has a
                // proper form to present.
                auto city = std::make_shared<kx::KXPrompt>();
                city->uid_ = "city";
                city->prompt_ = "City";
                i.prompts = kx::Array::of({Value(city)});
            }
            // A setting to be stored on completion; the check below on kx_setting_cfg_shown proves
            // that a run ending this way leaves it unset.
            i.completeKey = Value("shown");
            i.completeValue = Value("yes");
            invoke("show", i);
            waitIdle(10);
            EXPECT_FALSE(manager()->actionRunning()) << "the run waits for a screen nobody sees";
            EXPECT_EQ(completions("show"), 1);
            EXPECT_EQ(manager()->actionResult(), k.result);
            EXPECT_EQ(front->presentedViewController(), over) << "what was in front stays";
            EXPECT_FALSE(over->presentedViewController());
            EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_shown"), Value());
            // Only a failure has to explain itself. A reason that is not text becomes "", which
            // fails the search below with a readable message.
            if (k.result == 2) {
                const std::string reason = manager()->errorReason().isString() ? manager()->errorReason().str() : "";
                EXPECT_NE(reason.find("is presented already"), std::string::npos) << reason;
            }
            // Frees the container, since the next round presents a new screen over it and expects
            // to find that one in front.
            front->dismissViewControllerAnimatedCompletion(false, {});
            runFor(0.1);
            log.clear();
        }
        stackAsRoot();
    }
}

}  // namespace
}  // namespace actions_test
