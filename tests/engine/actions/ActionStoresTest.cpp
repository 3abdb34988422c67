// The types that keep small values: settings (preferences or keychain, per configuration),
// variables of the macro engine and tags of the active screen, with their invalid cases.
#include <gtest/gtest.h>

#include <string>

#include "ActionsFixture.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewController.h"

namespace actions_test {
namespace {

// Runs one store action at a time through the action manager and then reads the store behind it
// directly, so a result code and the stored value are checked separately. run() redefines the same
// action id "store" with a new type and properties, invokes it and waits for the manager to go
// idle; the result is read only after that wait. The expected result is 0 for success and 2 for
// failure, and a failure leaves its text in errorReason(). Steps inside a test build on each
// other: later lines step, clear or reread what earlier lines stored, so their order matters.
class ActionStores : public ActionsTest {
protected:
    int run(const std::string& type, const Ref<kx::Dictionary>& properties) {
        define("store", type, properties);
        invoke("store");
        waitIdle();
        return manager()->actionResult();
    }
    // Reads the raw preference under the prefix kx_setting_cfg_, bypassing the configuration
    // manager. That shows what is really written there, which for a keychain setting is only a
    // marker.
    static Value pref(const std::string& key) {
        return plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_" + key);
    }
    // Reads through the configuration manager, which resolves a keychain setting to its secret.
    // Comparing this with pref() tells the two places apart.
    static Value setting(const std::string& key) {
        return kx::KXConfigManager::sharedInstance()->getSettingValueForKeyShared(Value(key), false);
    }
    static Value var(const std::string& name) { return kx::KXMacroManager::sharedInstance()->getValueForVar(name); }
};

TEST_F(ActionStores, SettingsGoToThePreferencesOrTheKeychainAndAreCleared) {
    EXPECT_EQ(run("saveSetting", dict({{Value("key"), Value("city")}, {Value("value"), Value("Oslo")}})), 0);
    EXPECT_EQ(pref("city"), Value("Oslo"));
    // With keychain set to YES the preference holds the marker [SECURED] in place of 1234, while
    // the manager's getter still returns 1234.
    EXPECT_EQ(run("saveSetting", dict({{Value("key"), Value("pin")}, {Value("value"), Value("1234")}, {Value("keychain"), Value("YES")}})), 0);
    EXPECT_EQ(pref("pin"), Value("[SECURED]"));
    EXPECT_EQ(setting("pin"), Value("1234"));
    // Never shared with other configurations.
    EXPECT_TRUE(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_city").isAbsent());

    // In the plural form keychainKeys picks out the secret entries by key: pw is listed and leaves
    // a marker, a is not listed and is stored as plain text.
    EXPECT_EQ(run("saveSettings", dict({{Value("settings"), Value(dict({{Value("a"), Value("1")}, {Value("pw"), Value("s3")}}))},
                                        {Value("keychainKeys"), Value(kx::Array::of({Value("pw")}))}})),
              0);
    EXPECT_EQ(pref("a"), Value("1"));
    EXPECT_EQ(pref("pw"), Value("[SECURED]"));
    EXPECT_EQ(setting("pw"), Value("s3"));

    EXPECT_EQ(run("clearSetting", dict({{Value("key"), Value("pin")}})), 0);
    // Both views must be empty: the marker is gone from the preferences and the manager no longer
    // finds a value.
    EXPECT_TRUE(pref("pin").isAbsent());
    EXPECT_TRUE(setting("pin").isAbsent());
    EXPECT_EQ(run("clearSettings", dict({{Value("keys"), Value(kx::Array::of({Value("a"), Value("pw")}))}})), 0);
    EXPECT_TRUE(pref("a").isAbsent());
    // The secret went with its marker: saving a plain value under the key later reads it plainly.
    EXPECT_EQ(run("saveSetting", dict({{Value("key"), Value("pw")}, {Value("value"), Value("plain")}})), 0);
    EXPECT_EQ(setting("pw"), Value("plain"));
    // The setting city was saved first and never cleared, so clearing pin, a and pw must not have
    // touched it.
    EXPECT_EQ(setting("city"), Value("Oslo"));
}

TEST_F(ActionStores, VariablesAreSetAndSteppedInTheMacroEngine) {
    EXPECT_EQ(run("setVar", dict({{Value("var"), Value("n")}, {Value("value"), Value(41)}})), 0);
    EXPECT_EQ(run("incrementVar", dict({{Value("var"), Value("n")}})), 0);
    EXPECT_EQ(var("n"), Value(42));
    EXPECT_EQ(run("setVars", dict({{Value("vars"), Value(dict({{Value("a"), Value("x")}, {Value("b"), Value("7")}}))}})), 0);
    EXPECT_EQ(var("a"), Value("x"));
    // Variable b holds the text "7", and the expected result is the text "6": a numeric string can
    // be stepped and comes back as a string, while the number 41 above became the number 42.
    EXPECT_EQ(run("decrementVar", dict({{Value("var"), Value("b")}})), 0);
    EXPECT_EQ(var("b"), Value("6"));
    // A variable never set, or one that holds text, cannot be counted: the run fails, says why,
    // and records no completion; the variable stays as it was.
    struct Uncounted {
        const char* type;
        const char* var;
        const char* reason;
    };
    const Uncounted uncounted[] = {
        {"incrementVar", "never", "Unable to incrementVar: there is no variable never"},
        {"decrementVar", "never", "Unable to decrementVar: there is no variable never"},
        {"incrementVar", "a", "Unable to incrementVar: the variable a is not a number"},
        {"decrementVar", "a", "Unable to decrementVar: the variable a is not a number"},
    };
    for (const Uncounted& u : uncounted) {
        SCOPED_TRACE(std::string(u.type) + " " + u.var);
        // Removed before the run, so that the absence checked below is the outcome of this row and
        // not of what an earlier run left in the preferences.
        plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_setting_cfg_counted");
        // Defined and invoked here instead of through run(), because run() has no way to pass the
        // completion key and value.
        define("store", u.type, dict({{Value("var"), Value(u.var)}}));
        invoke("store", {.completeKey = Value("counted"), .completeValue = Value("yes")});
        waitIdle();
        EXPECT_EQ(manager()->actionResult(), 2);
        EXPECT_EQ(manager()->errorReason(), Value(u.reason));
        EXPECT_TRUE(pref("counted").isAbsent()) << "a failure writes no completion setting";
    }
    // A failed step must not create the variable as a side effect, for example by counting from
    // zero.
    EXPECT_TRUE(var("never").isNil());
    EXPECT_EQ(var("a"), Value("x"));
}

TEST_F(ActionStores, ViewTagsKeepTheirDataTypeWhenStepped) {
    auto screen = std::make_shared<kx::KXViewController>();
    // Tags live on the active view controller, so a screen has to be in place before the first tag
    // action runs.
    delegate->activeViewController = screen;
    EXPECT_EQ(run("setViewTag", dict({{Value("tag"), Value("count")}, {Value("value"), Value(41)}})), 0);
    // The fraction is cut, not rounded, before the step: 2.7 becomes 2, and the decrement gives 1.
    // Rounding to 3 would give 2 instead.
    EXPECT_EQ(run("setViewTags", dict({{Value("tags"), Value(dict({{Value("text"), Value("7")}, {Value("frac"), Value(2.7)}}))}})), 0);
    EXPECT_EQ(run("incrementViewTag", dict({{Value("tag"), Value("count")}})), 0);
    EXPECT_EQ(run("incrementViewTag", dict({{Value("tag"), Value("text")}})), 0);
    EXPECT_EQ(run("decrementViewTag", dict({{Value("tag"), Value("frac")}})), 0);
    EXPECT_EQ(screen->tags_->objectForKey("count"), Value(42));
    EXPECT_EQ(screen->tags_->objectForKey("text"), Value("8"));
    EXPECT_EQ(screen->tags_->objectForKey("frac"), Value(1));

    // A tag has to exist before it can be stepped; a missing one is a failure, not a count from
    // zero.
    EXPECT_EQ(run("decrementViewTag", dict({{Value("tag"), Value("missing")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to find tag for decrementViewTag"));

    // A value that is no 32-bit whole number cannot be stepped: the tag keeps it.
    struct Odd {
        Value value;
        const char* type;
        const char* reason;
    };
    // The value is checked before the step as well as after it. 2147483648.0 is one above the
    // largest 32-bit number, and although a decrement would bring it back into range, it is
    // refused. -4294967296 is minus 2 to the power 32, whose low 32 bits are all zero, so a plain
    // narrowing would mistake it for 0.
    const Odd odd[] = {
        {Value("abc"), "incrementViewTag", "Unable to incrementViewTag: the tag's value is not a number"},
        {Value(""), "decrementViewTag", "Unable to decrementViewTag: the tag's value is not a number"},
        {Value(3e10), "incrementViewTag", "Unable to incrementViewTag: the tag's value is out of range"},
        {Value("-4294967296"), "decrementViewTag", "Unable to decrementViewTag: the tag's value is out of range"},
        {Value(2147483648.0), "decrementViewTag", "Unable to decrementViewTag: the tag's value is out of range"},
        // The edges of 32 bits: a step that would leave them is refused.
        {Value("2147483647"), "incrementViewTag", "Unable to incrementViewTag: the step would leave the tag's range"},
        {Value(-2147483648LL), "decrementViewTag", "Unable to decrementViewTag: the step would leave the tag's range"},
    };
    for (const Odd& o : odd) {
        SCOPED_TRACE(o.value.description());
        // The value comes first and the key second. Writing the tag directly allows starting
        // values to be set without going through setViewTag.
        screen->tags_->setObjectForKey(o.value, Value("odd"));
        EXPECT_EQ(run(o.type, dict({{Value("tag"), Value("odd")}})), 2);
        EXPECT_EQ(manager()->errorReason(), Value(o.reason));
        EXPECT_EQ(screen->tags_->objectForKey("odd"), o.value);
    }
    // The tag text was stepped from "7" to "8" earlier, so this run takes it to "9"; the failures
    // on the tag odd in between left it alone.
    EXPECT_EQ(run("incrementViewTag", dict({{Value("tag"), Value("text")}})), 0) << "text that is a number steps";
    EXPECT_EQ(screen->tags_->objectForKey("text"), Value("9"));
    // The edges themselves are tags, and step inwards.
    struct Edge {
        Value value;
        const char* type;
        Value next;
    };
    // The last row starts one below the maximum and lands exactly on 2147483647, so the upper
    // limit itself is an allowed result. Text rows expect text back and the number row expects a
    // number.
    const Edge edges[] = {
        {Value("-2147483648"), "incrementViewTag", Value("-2147483647")},
        {Value(2147483647LL), "decrementViewTag", Value(2147483646LL)},
        {Value("2147483646"), "incrementViewTag", Value("2147483647")},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.value.description());
        screen->tags_->setObjectForKey(e.value, Value("edge"));
        EXPECT_EQ(run(e.type, dict({{Value("tag"), Value("edge")}})), 0) << manager()->errorReason().description();
        EXPECT_EQ(screen->tags_->objectForKey("edge"), e.next);
    }

    // A container is not a configured screen.
    delegate->activeViewController = nav;
    EXPECT_EQ(run("setViewTag", dict({{Value("tag"), Value("t")}, {Value("value"), Value("v")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to setViewTag for non-KXViewController"));
    // The tag count exists on the earlier screen, but the active controller is now nav. The reason
    // names the controller, not a missing tag.
    EXPECT_EQ(run("incrementViewTag", dict({{Value("tag"), Value("count")}})), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to incrementViewTag for non-KXViewController"));
}

TEST_F(ActionStores, EmptyCollectionsAreInvalidAndStoreNothing) {
    delegate->activeViewController = root;
    struct Case {
        const char* type;
        const char* parameter;
        Value value;
        const char* message;
    };
    // Each row passes its parameter with the right kind of collection but no entries, so emptiness
    // alone causes the failure. The setViewTags row expects the complaint about its parameters,
    // not the one about the controller.
    const Case cases[] = {
        {"saveSettings", "settings", Value(dict({})), "Invalid saveSettings parameters"},
        {"clearSettings", "keys", Value(kx::Array::make()), "Invalid clearSettings parameters"},
        {"setVars", "vars", Value(dict({})), "Invalid setVars parameters"},
        {"setViewTags", "tags", Value(dict({})), "Invalid setViewTags parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(run(c.type, dict({{Value(c.parameter), c.value}})), 2);
        EXPECT_EQ(manager()->errorReason(), Value(c.message));
        // A failed run still completes, and exactly once. The log is cleared after each row
        // because the rows share the id "store" and their completions would otherwise add up.
        EXPECT_EQ(completions("store"), 1);
        log.clear();
    }
}

}  // namespace
}  // namespace actions_test
