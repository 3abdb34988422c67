// What is presented modally is the front, whichever container presented it: a screen pushed
// from a modal form, the form's picker and date editor, a pop and the form's Cancel all reach
// the modal stack, never the stack hidden behind it.
#include <gtest/gtest.h>

#include <string>

#include "ActionsFixture.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXPrompt.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/types/KXTypeEditViewController.h"
#include "platform/ui/Button.h"

namespace actions_test {
namespace {

class FrontScreen : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        auto size = std::make_shared<kx::KXPrompt>();
        size->uid_ = "size";
        size->prompt_ = "Size";
        size->format_ = "t[A9@]";
        size->legalValues_ = kx::Array::of({Value("S"), Value("M"), Value("L")});
        auto when = std::make_shared<kx::KXPrompt>();
        when->uid_ = "when";
        when->prompt_ = "When";
        when->format_ = "dt[sd]";
        when->suggestedValues_ = kx::Array::of({Value(kx::Date{600000000.0})});
        auto form = std::make_shared<kx::KXControllerDefinition>();
        form->uid_ = "form";
        form->className_ = "KXFormViewController";
        form->properties_->setObjectForKey(Value(kx::Array::of({Value(size), Value(when)})), Value("prompts"));
        auto next = std::make_shared<kx::KXControllerDefinition>();
        next->uid_ = "next";
        next->className_ = "KXViewController";
        for (const auto& d : {form, next}) kx::KXControllerManager::sharedInstance()->addDefinition(d);
    }

    int run(const std::string& type, const Ref<kx::Dictionary>& properties) {
        log.clear();
        define("step", type, properties);
        invoke("step");
        waitIdle();
        EXPECT_EQ(completions("step"), 1) << log.all();
        return manager()->actionResult();
    }
};

TEST_F(FrontScreen, PushesEditorsPopsAndCancelReachTheModalStackOnEveryContainer) {
    struct Root {
        const char* label;
        bool tabs;  // the stack is a tab of a tab bar, which records what is presented
    };
    const Root roots[] = {{"a navigation stack", false}, {"a tab bar around the stack", true}};
    for (const Root& r : roots) {
        SCOPED_TRACE(r.label);
        Ref<plat::ViewController> outer = presentingRoot(r.tabs);

        ASSERT_EQ(run("modalController", dict({{Value("controllerId"), Value("form")}})), kx::kKXActionResultSuccess);
        runFor(0.5);
        auto modal = std::dynamic_pointer_cast<kx::KXNavigationController>(outer->presentedViewController());
        ASSERT_TRUE(modal) << "the form is presented from the outermost container";
        auto form = std::dynamic_pointer_cast<kx::KXFormViewController>(modal->topViewController());
        ASSERT_TRUE(form);

        // A push from the form's screen goes on the modal stack, in front.
        EXPECT_EQ(run("pushController", dict({{Value("controllerId"), Value("next")}})), kx::kKXActionResultSuccess)
            << manager()->errorReason().description();
        runFor(0.5);
        ASSERT_EQ(modal->viewControllers().size(), 2u);
        auto pushed = std::dynamic_pointer_cast<kx::KXViewController>(modal->topViewController());
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->uid(), Value("next"));
        EXPECT_EQ(nav->viewControllers().size(), 1u) << "nothing went on the stack behind the form";
        EXPECT_EQ(delegate->activeViewController.lock(), pushed);

        // The pop goes back within the modal stack.
        EXPECT_EQ(run("invokeAppMethod", dict({{Value("method"), Value("popViewController")}})), kx::kKXActionResultSuccess) << manager()->errorReason().description();
        runFor(0.5);
        EXPECT_EQ(modal->topViewController(), form);
        EXPECT_EQ(delegate->activeViewController.lock(), form);

        // The picker and the date editor of the form's fields come up in front of the form.
        for (const char* uid : {"size", "when"}) {
            SCOPED_TRACE(uid);
            auto button = std::dynamic_pointer_cast<plat::Button>(form->inputViews()->objectForKey(Value(uid)).as<plat::View>());
            ASSERT_TRUE(button) << "the field is edited in a screen of its own";
            button->sendActionsForControlEvents(plat::ControlEventTouchUpInside);
            runFor(0.5);
            auto editor = std::dynamic_pointer_cast<kx::KXTypeEditViewController>(modal->topViewController());
            ASSERT_TRUE(editor) << "the editor is on the form's own stack";
            EXPECT_EQ(nav->viewControllers().size(), 1u);
            editor->cancel();
            runFor(0.5);
            EXPECT_EQ(modal->topViewController(), form);
        }

        // The form's Cancel, called by name, reaches the form and takes it away.
        EXPECT_EQ(run("invokeMethod", dict({{Value("method"), Value("cancel")}})), kx::kKXActionResultSuccess)
            << manager()->errorReason().description();
        runFor(0.5);
        EXPECT_FALSE(outer->presentedViewController());
        EXPECT_EQ(nav->viewControllers().size(), 1u);
        stackAsRoot();
    }
}

// Something that is no stack of screens in front (a picker, a composer) takes no screen: the
// push fails and names it, where it went behind and passed for a success.
TEST_F(FrontScreen, APushWithNoStackInFrontFailsAndSaysWhatIsThere) {
    auto bar = presentingRoot(true);
    auto over = presentOver(nav);
    ASSERT_EQ(bar->presentedViewController(), over);
    EXPECT_EQ(run("pushController", dict({{Value("controllerId"), Value("next")}})), kx::kKXActionResultError);
    const std::string reason = manager()->errorReason().isString() ? manager()->errorReason().str() : "";
    EXPECT_NE(reason.find("is presented already"), std::string::npos) << reason;
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    bar->dismissViewControllerAnimatedCompletion(false, {});
    runFor(0.1);
}

}  // namespace
}  // namespace actions_test
