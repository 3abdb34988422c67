// What fills an action's values before it performs: lookups resolved on a worker thread,
// prompts answered by the active screen; and the secrets among the values, which never reach
// the log or the analytics records.
#include <gtest/gtest.h>

#include <string>

#include "ActionsFixture.h"
#include "engine/config/KXLookup.h"
#include "engine/config/KXPrompt.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXMacroManager.h"
#include "support/Lookups.h"

namespace actions_test {

// A screen that answers prompts itself.
class AnsweringScreen : public kx::KXViewController {
    KX_DECLARE_CLASS(AnsweringScreen)
public:
    // answering() replaces this dictionary as a whole; its keys are the uids of the prompts.
    Ref<kx::Dictionary> answers = kx::Dictionary::make();
    Ref<kx::Dictionary> promptContext() { return answers; }
};

// The class does not inherit a prompt interface in C++. It offers one through this registration,
// by the method's name and the protocol's name, so both strings matter as much as the code above.
KX_CLASS(AnsweringScreen, kx::KXViewController) {
    c.method("promptContext", &AnsweringScreen::promptContext);
    c.conforms("KXPromptContext");
}

namespace {

class ActionValues : public ActionsTest {
protected:
    // Has to run before invoke(), since prompts are answered by whichever screen is active when
    // the action reaches them.
    Ref<AnsweringScreen> answering(std::initializer_list<std::pair<Value, Value>> answers) {
        auto screen = std::make_shared<AnsweringScreen>();
        screen->answers = dict(answers);
        delegate->activeViewController = screen;
        // The fixture holds a reference of its own, so the screen lives as long as the test
        // whether or not the delegate keeps it.
        screen_ = screen;
        return screen;
    }
    // The uid is what $PROMPT(uid) refers to. The format is what sets the secure prompt "pwd"
    // apart from the plain "city" in the secrets test.
    static Ref<kx::KXPrompt> prompt(const char* uid, const char* format) {
        auto p = std::make_shared<kx::KXPrompt>();
        p->uid_ = uid;
        p->format_ = format;
        return p;
    }
    Ref<AnsweringScreen> screen_;
};

// Follows one value through both stages: the lookup takes the item's pid, 2, finds the row with
// that id and gives "Bob"; the prompt gives "Oslo"; the text becomes "Bob from Oslo".
TEST_F(ActionValues, LookupsAndPromptsFillTheValuesThroughDerivedActions) {
    auto store = kx::KXDataStore::sharedInstance();
    store->addSourceForKeyWithShareKey(Value(kx::Array::of({Value(dict({{Value("id"), Value("1")}, {Value("name"), Value("Ann")}})),
                                                            Value(dict({{Value("id"), Value("2")}, {Value("name"), Value("Bob")}}))})),
                                       Value("people"), {});
    kx_test::addGlobalLookup("who", "people", "id", Value("$ITEM(pid)"), "name");
    answering({{Value("city"), Value("Oslo")}});

    auto action = define("greet", "setVar", dict({{Value("var"), Value("greeting")},
                                                  {Value("value"), Value("$LOOKUP(who) from $PROMPT(city)")}}));
    invoke("greet", {.item = Value(dict({{Value("pid"), Value("2")}}))});
    // The lookup runs on a worker thread, so the log is complete only once the manager is idle.
    waitIdle();
    // Each stage goes on with a derived action whose id gains a suffix, so the three lines also
    // fix the order: lookups first, prompts second, then the action itself.
    EXPECT_EQ(log.count("Resolving action lookups: greet"), 1);
    EXPECT_EQ(log.count("Resolving action prompts: greet_lookupsReplaced"), 1);
    EXPECT_EQ(log.count("Finished processing action: greet_lookupsReplaced_promptsReplaced"), 1);
    EXPECT_NE(log.all().find("value = \"Bob from Oslo\""), std::string::npos) << log.all();
    // The registered definition keeps its macros, so a later run resolves them afresh and does not
    // repeat "Bob from Oslo".
    EXPECT_EQ(action->properties()->objectForKey("value"), Value("$LOOKUP(who) from $PROMPT(city)"));
    // Reported under the id it was started with, so that those waiting for it recognise it.
    EXPECT_EQ(completions("greet"), 1);
}

TEST_F(ActionValues, SecretsNeverReachTheLogOrTheRecords) {
    auto configs = kx::KXConfigManager::sharedInstance();
    EXPECT_TRUE(configs->saveSettingValueForKeySharedUseKeychain(Value("4711"), Value("pin"), false, true));
    // The preferences hold only a placeholder for a keychain setting. It is asserted because the
    // first case below relies on the pin being stored that way.
    ASSERT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_pin"), Value("[SECURED]"));
    auto secure = kx::Array::of({Value(prompt("pwd", "t[*]")), Value(prompt("city", "t[A9@]"))});
    struct Case {
        const char* label;
        const char* type;
        Ref<kx::Dictionary> props;
        Ref<kx::Array> prompts;
        const char* secret;
        const char* visible;  // what the record still shows
    };
    // Each row pairs a secret with a harmless entry of the same action. In the saveSettings row
    // only "pw" is listed in keychainKeys, so s3cret must be hidden while "name = Ada;" stays
    // readable.
    const Case cases[] = {
        {"keychain setting", "setVar", dict({{Value("var"), Value("v")}, {Value("value"), Value("pin is $SETTINGS(pin)")}}),
         nullptr, "4711", "var = v;"},
        {"value bound for the keychain", "saveSetting",
         dict({{Value("key"), Value("k")}, {Value("value"), Value("hunter2")}, {Value("keychain"), Value("YES")}}), nullptr,
         "hunter2", "key = k;"},
        {"settings bound for the keychain", "saveSettings",
         dict({{Value("settings"), Value(dict({{Value("pw"), Value("s3cret")}, {Value("name"), Value("Ada")}}))},
               {Value("keychainKeys"), Value(kx::Array::of({Value("pw")}))}}),
         nullptr, "s3cret", "name = Ada;"},
        {"secure prompt", "setVar",
         dict({{Value("var"), Value("v")}, {Value("value"), Value("$PROMPT(pwd)")}, {Value("where"), Value("x")}}), secure,
         "opensesame", "var = v;"},
    };
    answering({{Value("pwd"), Value("opensesame")}, {Value("city"), Value("Oslo")}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, a placeholder or a visible entry logged by an earlier case could satisfy
        // the checks of this one.
        log.clear();
        define("a", c.type, c.props);
        invoke("a", {.prompts = c.prompts});
        waitIdle();
        std::string all = log.all();
        // Shows that the run was logged at all; otherwise the missing secret below would prove
        // nothing.
        EXPECT_NE(all.find("[A] Action invoked: a"), std::string::npos);
        EXPECT_EQ(all.find(c.secret), std::string::npos) << all;
        // The placeholder and the visible entry together show that the secret was replaced in its
        // place and the rest of the record kept.
        EXPECT_NE(all.find("[SECURED]"), std::string::npos) << all;
        EXPECT_NE(all.find(c.visible), std::string::npos) << all;
    }
}

}  // namespace
}  // namespace actions_test
