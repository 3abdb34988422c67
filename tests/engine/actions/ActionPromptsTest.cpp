// Prompts asked in a form: what the form shows for prompts nobody defined, answers given through
// it and persisted so that the next run asks nothing, cancelling, and lookups resolved on their
// worker thread.
#include <gtest/gtest.h>

#include <string>

#include "ActionsFixture.h"
#include "support/MainLoopWait.h"
#include "engine/config/KXLookup.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/config/KXPrompt.h"
#include "engine/data/KXDataStore.h"
#include "engine/screens/KXFormViewController.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/TextField.h"
#include "support/Lookups.h"

namespace actions_test {
namespace {

class ActionPrompts : public ActionsTest {
protected:
    // The form the run presented, once it is on screen.
    Ref<kx::KXFormViewController> shownForm() {
        auto modal = std::dynamic_pointer_cast<plat::NavigationController>(nav->presentedViewController());
        return modal ? std::dynamic_pointer_cast<kx::KXFormViewController>(modal->topViewController()) : nullptr;
    }
    Ref<plat::TextField> fieldOf(kx::KXFormViewController& form, const char* uid) {
        return form.inputViews()->objectForKey(Value(uid)).as<plat::TextField>();
    }
    // Runs the main loop until `done` holds (workers hand back in real time).
    template <class F>
    bool waitFor(F done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            runFor(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    static Ref<kx::KXPrompt> prompt(const char* uid, const char* label) {
        auto p = std::make_shared<kx::KXPrompt>();
        p->uid_ = uid;
        p->prompt_ = label;
        return p;
    }
};

TEST_F(ActionPrompts, AnUndefinedPromptIsAskedAsARequiredLineAndCancellingEndsTheRun) {
    define("ask", "setVar", dict({{Value("var"), Value("v")}, {Value("value"), Value("$PROMPT(unknown)")}}));
    invoke("ask");
    runFor(0.5);
    auto form = shownForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(log.count("Undefined prompt: unknown, which the action \"ask\" asks for"), 1) << log.all();
    auto asked = form->inputPrompts()->objectForKey("unknown").as<kx::KXPrompt>();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->prompt_.value_or(""), "unknown");
    EXPECT_TRUE(asked->required_);
    EXPECT_EQ(asked->format_.value_or(""), "t[A9@]");
    EXPECT_TRUE(manager()->actionRunning()) << "the run waits for the form";
    form->cancel();
    waitIdle();
    EXPECT_FALSE(shownForm());
    EXPECT_EQ(manager()->actionResult(), 1);
    EXPECT_EQ(log.count("Performing action: ask"), 0);
    EXPECT_EQ(log.count("[A] Action canceled: ask"), 1);
}

// A form screen whose required field is left empty answers nothing for it: the run asks again,
// with the field as the screen defines it (label, format), and no prompt is called undefined.
TEST_F(ActionPrompts, ARequiredFieldLeftEmptyOnAFormScreenIsAskedAgainAsTheScreenDefinesIt) {
    auto people = prompt("people", "Number of people");
    people->format_ = "n[posint]";
    people->required_ = true;
    auto screen = std::make_shared<kx::KXFormViewController>();
    screen->setUid(Value("booking"));
    screen->prompts_->addObject(Value(people));
    nav->pushViewControllerAnimated(screen, false);
    delegate->activeViewController = screen;
    runFor(0.5);
    ASSERT_TRUE(screen->isViewLoaded());
    define("book", "setVar", dict({{Value("var"), Value("people")}, {Value("value"), Value("$PROMPT(people)")}}));

    invoke("book");
    runFor(0.5);
    auto form = shownForm();
    ASSERT_TRUE(form) << "the 0 the field shows is no answer";
    EXPECT_EQ(log.count("Undefined prompt"), 0) << log.all();
    auto asked = form->inputPrompts()->objectForKey("people").as<kx::KXPrompt>();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->prompt_.value_or(""), "Number of people");
    EXPECT_EQ(asked->format_.value_or(""), "n[posint]");
    auto field = fieldOf(*form, "people");
    ASSERT_TRUE(field);
    field->becomeFirstResponder();
    plat::typeText(*field, "4");
    form->done();
    waitIdle();
    EXPECT_NE(log.all().find("value = 4;"), std::string::npos) << log.all();
}

// What a date and a boolean field put into a parameter: their text in the type's default
// format, or in the format the macro names (as the README tells authors).
TEST_F(ActionPrompts, DateAndBooleanFieldsGoInAsTextInTheFormatTheMacroNames) {
    auto when = prompt("when", "When");
    when->format_ = "dt[d]";
    when->defaultValue_ = Value(kx::Date{800442000.0});  // 2026-05-14 09:00:00 UTC
    auto ok = prompt("ok", "Agreed");
    ok->format_ = "b[Yes/No]";
    auto screen = std::make_shared<kx::KXFormViewController>();
    screen->setUid(Value("booking"));
    screen->prompts_->addObject(Value(when));
    screen->prompts_->addObject(Value(ok));
    nav->pushViewControllerAnimated(screen, false);
    delegate->activeViewController = screen;
    runFor(0.5);
    ASSERT_TRUE(screen->isViewLoaded());
    define("post", "setVar",
           dict({{Value("var"), Value("posted")},
                 {Value("value"), Value("$PROMPT(ok)|$PROMPT(ok,b[1/0])|$PROMPT(when,dt[w3ciso])|$PROMPT(when)")}}));
    invoke("post");
    waitIdle();
    EXPECT_FALSE(shownForm()) << "every field answered";
    const std::string said = log.all();
    // The boolean's words are the strings table's; a date without a format is the device's
    // medium date and time.
    const std::string expected = "value = \"" + kx::localized("strNo") + "|0|2026-05-14T09:00:00Z|May 14, 2026";
    EXPECT_NE(said.find(expected), std::string::npos) << said;
}

TEST_F(ActionPrompts, AnAnswerGivenInTheFormIsUsedAndPersistedForTheNextRun) {
    auto city = prompt("city", "City");
    city->persistKey_ = "home_city";
    city->persistMode_ = 1;
    city->required_ = true;
    manager()->addGlobalPrompt(city);
    define("greet", "setVar", dict({{Value("var"), Value("greeting")}, {Value("value"), Value("hello $PROMPT(city)")}}));

    invoke("greet");
    runFor(0.5);
    auto form = shownForm();
    ASSERT_TRUE(form);
    auto field = fieldOf(*form, "city");
    ASSERT_TRUE(field);
    field->becomeFirstResponder();
    plat::typeText(*field, "Bergen");
    form->done();
    waitIdle();
    EXPECT_FALSE(shownForm());
    EXPECT_NE(log.all().find("value = \"hello Bergen\""), std::string::npos) << log.all();
    EXPECT_EQ(kx::KXConfigManager::sharedInstance()->getSettingValueForKeyShared(Value("home_city"), false),
              Value("Bergen"));

    log.clear();
    invoke("greet");
    waitIdle();
    EXPECT_FALSE(shownForm()) << "a prompt persisted once is not asked again";
    EXPECT_NE(log.all().find("value = \"hello Bergen\""), std::string::npos) << log.all();
}

// The members of an action list are among the list's parameters: a prompt in a member's
// overrides is asked by the list, before its first member runs, with the prompt declared on the
// list; the member's own declaration of that prompt is not the one asked.
TEST_F(ActionPrompts, AnActionListAsksItsMembersPromptsFirstWithItsOwnDeclarations) {
    auto member = define("greet", "setVar", dict({{Value("var"), Value("greeting")}, {Value("value"), Value("plain")}}));
    member->prompts_ = kx::Array::of({Value(prompt("nickname", "Member's nickname"))});
    auto greet = configured("greet");
    greet->propertyOverrides_->setObjectForKey(Value("hello $PROMPT(nickname)"), Value("value"));
    auto list = define("welcome", "actionList", dict({{Value("actions"), Value(kx::Array::of({Value(greet)}))}}));
    list->prompts_ = kx::Array::of({Value(prompt("nickname", "List's nickname"))});

    invoke("welcome");
    runFor(0.5);
    auto form = shownForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(log.count("Performing action: greet"), 0) << "asked before the first member runs";
    auto asked = form->inputPrompts()->objectForKey("nickname").as<kx::KXPrompt>();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->prompt_.value_or(""), "List's nickname");
    fieldOf(*form, "nickname")->setText("Ada");
    form->done();
    waitIdle();
    EXPECT_FALSE(shownForm()) << "the member asks nothing again";
    EXPECT_NE(log.all().find("value = \"hello Ada\""), std::string::npos) << log.all();
}

TEST_F(ActionPrompts, OnlyPromptsWithoutAnAnswerReachTheForm) {
    auto settings = kx::KXConfigManager::sharedInstance();
    EXPECT_TRUE(settings->saveSettingValueForKeySharedUseKeychain(Value("kept"), Value("k1"), false, false));
    auto stored = prompt("stored", "Stored");
    stored->persistKey_ = "k1";
    stored->persistMode_ = 1;
    auto fresh = prompt("fresh", "Fresh");
    auto shown = prompt("shown", "Shown");
    shown->readonly_ = true;
    shown->defaultValue_ = Value("fyi");
    define("two", "setVar", dict({{Value("var"), Value("v")}, {Value("value"), Value("$PROMPT(stored)/$PROMPT(fresh)")}}));
    invoke("two", {.prompts = kx::Array::of({Value(stored), Value(fresh), Value(shown)})});
    runFor(0.5);
    auto form = shownForm();
    ASSERT_TRUE(form);
    std::vector<std::string> rows;
    for (const Value& v : *form->inputPromptIds()) rows.push_back(v.str());
    EXPECT_EQ(rows, (std::vector<std::string>{"fresh", "shown"}))
        << "a read-only prompt no parameter names is still shown; a stored one is not asked";
    fieldOf(*form, "fresh")->setText("new");
    form->done();
    waitIdle();
    EXPECT_NE(log.all().find("value = kept/new;"), std::string::npos) << log.all();
}

TEST_F(ActionPrompts, TheDefinitionsPromptsAreAskedAfterItsLookups) {
    auto store = kx::KXDataStore::sharedInstance();
    store->addSourceForKeyWithShareKey(
        Value(kx::Array::of({Value(dict({{Value("code"), Value("NO")}, {Value("name"), Value("Norway")}}))})),
        Value("countries"), {});
    auto lookup = kx_test::makeLookup("country", "countries", "code", Value("NO"), "name");
    auto action = define("both", "setVar",
                         dict({{Value("var"), Value("v")}, {Value("value"), Value("$PROMPT(town), $LOOKUP(country)")}}));
    action->lookups_->addObject(Value(lookup));
    action->prompts_->addObject(Value(prompt("town", "Your town")));
    invoke("both");
    ASSERT_TRUE(waitFor([&] { return shownForm() != nullptr; }));
    auto form = shownForm();
    auto asked = form->inputPrompts()->objectForKey("town").as<kx::KXPrompt>();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->prompt_.value_or(""), "Your town") << "the configured prompt, not one made up";
    EXPECT_EQ(log.count("Undefined prompt: town"), 0);
    fieldOf(*form, "town")->setText("Oslo");
    form->done();
    waitIdle();
    EXPECT_NE(log.all().find("value = \"Oslo, Norway\""), std::string::npos) << log.all();
}

TEST_F(ActionPrompts, ALookupResolvesOnItsWorkerThread) {
    auto store = kx::KXDataStore::sharedInstance();
    store->addSourceForKeyWithShareKey(
        Value(kx::Array::of({Value(dict({{Value("code"), Value("NO")}, {Value("name"), Value("Norway")}}))})),
        Value("countries"), {});
    auto lookup = std::make_shared<kx::KXLookup>();
    lookup->uid_ = "country";
    lookup->dataSourceId_ = "countries";
    lookup->matchKeyPath_ = "code";
    lookup->matchValue_ = Value("$ITEM(cc)");
    lookup->resultKeyPath_ = "name";
    define("where", "setVar", dict({{Value("var"), Value("v")}, {Value("value"), Value("in $LOOKUP(country)")}}));
    auto own = kx::Array::of({Value(lookup)});
    manager()->invokeActionId(Value("where"), {.item = Value(dict({{Value("cc"), Value("NO")}})), .lookups = Value(own)});
    waitIdle();
    // The worker logs its exit after it has handed the result back, so it may still be winding down.
    kx_test::runMainLoopUntil([&] { return log.count("Exiting thread: Resolve lookups thread") > 0; }, 5.0);
    EXPECT_EQ(log.count("Starting thread: Resolve lookups thread"), 1);
    EXPECT_EQ(log.count("Exiting thread: Resolve lookups thread"), 1);
    EXPECT_NE(log.all().find("value = \"in Norway\""), std::string::npos) << log.all();
}

// A lookup no one defines is named with the action that reads it, as an undefined prompt is.
TEST_F(ActionPrompts, AnUndefinedLookupIsNamedWithTheActionThatReadsIt) {
    define("where", "setVar", dict({{Value("var"), Value("v")}, {Value("value"), Value("in $LOOKUP(nowhere)")}}));
    invoke("where");
    waitIdle();
    EXPECT_EQ(log.count("Undefined lookup: nowhere, which the action \"where\" reads"), 1) << log.all();
}

}  // namespace
}  // namespace actions_test
