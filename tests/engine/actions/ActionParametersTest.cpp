// Parameters of the action types: registered per type in a fixed order with kind and required
// flag, macro-resolved against the item without touching the configuration, the prompt and
// lookup macros they still hold collected, and the required check before performing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXURL.h"

namespace actions_test {
namespace {

using ActionParameters = ActionsTest;

// Takes the manager's list as a vector of strings and returns a copy, so the check below compares
// two vectors and covers order as well as content.
std::vector<std::string> names(const std::vector<std::string>& list) { return list; }

// The action is defined without properties, so the names and flags read back come from the type
// alone. They are read right after invoke, before the main loop turns.
TEST_F(ActionParameters, EachTypeRegistersItsParametersInOrderWithKindAndFlag) {
    struct Case {
        const char* type;
        std::vector<std::string> list;
        std::vector<std::string> required;
    };
    // Each list here ends with logData and suppressAnalytic, even for the unknown type. A type's
    // own parameters come before that pair, and fetchItem has none of its own.
    const Case cases[] = {
        {"pushController",
         {"controllerId", "sourceId", "shareKey", "keyPath", "controllerContext", "sourceContext", "transition", "logData",
          "suppressAnalytic"},
         {"controllerId"}},
        {"mapDirections", {"start", "destination", "logData", "suppressAnalytic"}, {"start", "destination"}},
        {"actionList", {"actions", "continueOnError", "continueOnCancel", "logData", "suppressAnalytic"}, {"actions"}},
        {"fetchItem", {"logData", "suppressAnalytic"}, {}},
        {"deleteAllConfigs", {"logData", "suppressAnalytic"}, {}},
        {"safariUrl", {"baseUrl", "parameterKeys", "parameterValues", "logData", "suppressAnalytic"}, {"baseUrl"}},
        {"noSuchType", {"logData", "suppressAnalytic"}, {}},
        // No login is read for a post that cannot be made.
        {"twitterUpdate", {"tweet", "waitMessage", "persistKey", "logData", "suppressAnalytic"}, {"tweet"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The log checks further down count lines, so what an earlier type logged must not be
        // among them.
        log.clear();
        define("a", c.type);
        invoke("a");
        auto m = manager();
        EXPECT_EQ(names(m->parameterList()), c.list);
        for (const std::string& name : c.list) {
            // A name missing from the required list is expected to be optional, so both answers
            // are tested: for safariUrl, baseUrl must give true and parameterKeys false.
            bool required = std::find(c.required.begin(), c.required.end(), name) != c.required.end();
            EXPECT_EQ(m->parameterRequiredForName(name), required) << name;
        }
        // An unknown type is reported once, yet it still registers the two common parameters
        // checked above.
        if (std::string(c.type) == "noSuchType") {
            EXPECT_EQ(exactLines("Undefined action"), 1);
        }
        // A deprecated type logs which type to use instead and keeps its own parameter list.
        if (std::string(c.type) == "safariUrl") {
            EXPECT_EQ(log.count("DEPRECATED ACTION: 'safariUrl'. Use 'browserUrl'"), 1);
        }
        // Lets this run end before the next round defines "a" again with another type.
        runFor(1);
    }
}

// Only controllerId is configured, so the other names show what a registered but absent parameter
// reads as. That depends on its kind: text gives "", a dictionary gives nil. A name the type does
// not register gives nil and counts as not required.
TEST_F(ActionParameters, AbsentValuesReadAsTheirKindsEmptyValue) {
    define("a", "pushController", dict({{Value("controllerId"), Value("detail")}}));
    invoke("a");
    auto m = manager();
    EXPECT_EQ(m->parameterValueForName("controllerId"), Value("detail"));
    EXPECT_EQ(m->parameterValueForName("sourceId"), Value("")) << "an absent string reads as empty text";
    EXPECT_EQ(m->parameterValueForName("controllerContext"), Value()) << "an absent dictionary reads as nil";
    EXPECT_EQ(m->parameterValueForName("unregistered"), Value());
    EXPECT_FALSE(m->parameterRequiredForName("unregistered"));
    runFor(1);

    // Text that happens to look like the mark of an absent value is a value all the same.
    for (const char* text : {"[nil]", "[arr]", "[dict]"}) {
        SCOPED_TRACE(text);
        // The text arrives through $ITEM(v), so it is the resolved value, not the configured one,
        // that equals the mark.
        define("typed", "setVar", dict({{Value("var"), Value("typed")}, {Value("value"), Value("$ITEM(v)")}}));
        invoke("typed", {.item = Value(dict({{Value("v"), Value(text)}}))});
        EXPECT_EQ(m->parameterValueForName("value"), Value(text));
        runFor(1);
        // Result 0 is a run that went through; a cancelled run gives 1 and a failed one 2.
        EXPECT_EQ(m->actionResult(), 0) << m->errorReason().description();
    }
}

// Each case reads one parameter straight after invoke. Macros are resolved inside containers too:
// with id "7", the array member "k$ITEM(id)" becomes "k7" while "plain" stays. Numbers keep their
// type, so 3 in the dictionary and 42 for setVar do not turn into text.
TEST_F(ActionParameters, ValuesResolveAgainstTheItemAndOverridesWin) {
    auto item = dict({{Value("name"), Value("Oslo")}, {Value("id"), Value("7")}});
    struct Case {
        const char* label;
        const char* type;
        Ref<kx::Dictionary> props;
        Ref<kx::Dictionary> overrides;
        const char* name;
        Value expected;
    };
    const Case cases[] = {
        {"string", "mapQuery", dict({{Value("query"), Value("near $ITEM(name)")}}), nullptr, "query", Value("near Oslo")},
        {"override wins", "dialPhone", dict({{Value("number"), Value("111")}}), dict({{Value("number"), Value("222")}}),
         "number", Value("222")},
        {"dictionary", "setVars", dict({{Value("vars"), Value(dict({{Value("city"), Value("$ITEM(name)")}, {Value("n"), Value(3)}}))}}),
         nullptr, "vars", Value(dict({{Value("city"), Value("Oslo")}, {Value("n"), Value(3)}}))},
        {"array", "clearSettings", dict({{Value("keys"), Value(kx::Array::of({Value("k$ITEM(id)"), Value("plain")}))}}), nullptr,
         "keys", Value(kx::Array::of({Value("k7"), Value("plain")}))},
        {"unknown kind keeps numbers", "setVar", dict({{Value("var"), Value("v")}, {Value("value"), Value(42)}}), nullptr,
         "value", Value(42)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto action = define("a", c.type, c.props);
        // The copy has to be taken before the run. Comparing the live dictionary with itself would
        // pass even if resolving had written into it.
        Value before = Value(action->properties()->mutableCopy());
        invoke("a", {.item = Value(item), .overrides = c.overrides});
        EXPECT_EQ(manager()->parameterValueForName(c.name), c.expected);
        EXPECT_EQ(Value(action->properties()), before) << "the configured action is never changed";
        runFor(1);
    }
}

// An item macro can be resolved at invoke, but a prompt or lookup needs an answer first, so its
// name is recorded as needed. Here the prompt sits inside a URL object's query and the lookup in
// plain text, and both must be found.
TEST_F(ActionParameters, PromptAndLookupMacrosAreCollectedFromEveryKindOfValue) {
    auto url = std::make_shared<kx::KXURL>();  // as the configuration's reader makes one
    url->urlString = "http://example.test/find";
    // q keeps its prompt open while n resolves at once, from "$ITEM(n)" to "5", so one URL shows
    // both treatments.
    url->addQueryParameterValue(Value("q"), Value("$PROMPT(city)"));
    url->addQueryParameterValue(Value("n"), Value("$ITEM(n)"));
    define("fetch", "invokeUrl", dict({{Value("url"), Value(url)}, {Value("waitMessage"), Value("$LOOKUP(greeting)")}}));
    invoke("fetch", {.item = Value(dict({{Value("n"), Value("5")}}))});
    auto m = manager();
    EXPECT_TRUE(m->neededPrompts()->contains("city"));
    EXPECT_TRUE(m->neededLookups()->contains("greeting"));
    auto recorded = m->parameterValueForName("url").as<kx::KXURL>();
    // The checks below dereference the pointer, so the test must stop here if the parameter is not
    // a URL object.
    ASSERT_TRUE(recorded);
    // This compares pointers, not contents: resolving in place would put "5" into the configured
    // URL, and a later run with another item would reuse it.
    EXPECT_NE(recorded, url) << "a resolved copy is recorded";
    EXPECT_EQ(recorded->queryParameters->objectForKey("n"), Value("5"));
    EXPECT_EQ(url->queryParameters->objectForKey("n"), Value("$ITEM(n)")) << "the configured URL keeps its macros";
}

// Text counts as missing when it is empty as well as when it is absent: start is "" and
// destination is not configured, so both are reported. An array counts as present even with no
// members.
TEST_F(ActionParameters, RequiredParametersMustHaveAValue) {
    struct Case {
        const char* label;
        const char* type;
        Ref<kx::Dictionary> props;
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        {"empty required text is missing", "mapDirections", dict({{Value("start"), Value("")}}), {"start", "destination"}},
        {"empty required array is present", "showPopoverMenu", dict({{Value("actions"), Value(kx::Array::make())}}), {}},
        {"nothing required", "fetchItem", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        define("a", c.type, c.props);
        invoke("a");
        runFor(1);
        for (const std::string& name : c.missing) {
            EXPECT_EQ(log.count("Required parameter missing: " + name + ". Action (a) canceled"), 1) << name;
        }
        // The total catches a parameter reported beyond those listed, which the loop above would
        // not notice.
        EXPECT_EQ(log.count("Required parameter missing"), static_cast<int>(c.missing.size()));
        // The comparison works both ways: the reason must be this one when something is missing,
        // and must not be when nothing is. The other cases may end with any other reason.
        EXPECT_EQ(manager()->errorReason() == Value("One or more missing action parameters"), !c.missing.empty());
        if (!c.missing.empty()) {
            // Two missing parameters still lead to one general alert; their names appear only in
            // the log.
            auto alert = topAlert();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->title(), "Alert");
            EXPECT_EQ(alert->message(), "The action could not be carried out.");
            // Closes the alert so that it does not stay up into the next case.
            alert->clickButtonAtIndex(0);
            turn();
        }
        // The run completes exactly once in every case, whether or not it was stopped by the
        // check.
        EXPECT_EQ(completions("a"), 1);
    }
}

TEST_F(ActionParameters, APostingTypeAsksNothingAndFailsNamingItsType) {
    // There is no posting service here: even with a login stored or configured, nothing is
    // asked and nothing is posted, and the run says so.
    EXPECT_TRUE(kx::KXConfigManager::sharedInstance()->saveSettingValueForKeySharedUseKeychain(Value("stored"), Value("tw_login"), true,
                                                                                  false));
    // The persistKey "tw" goes with the "tw_login" setting stored above, so a stored login is at
    // hand in both rounds.
    define("tweet", "twitterUpdate", dict({{Value("tweet"), Value("hi")}, {Value("persistKey"), Value("tw")}}));
    // The first round blanks the login and the second supplies login and password. Neither may
    // change the outcome.
    for (const auto& overrides : {dict({{Value("login"), Value("")}}),
                                  dict({{Value("login"), Value("ann")}, {Value("password"), Value("pw")}})}) {
        log.clear();
        invoke("tweet", {.overrides = overrides});
        // Read before the main loop turns, so it shows that invoke itself collected no prompt; the
        // checks after runFor show that no form followed.
        EXPECT_TRUE(manager()->neededPrompts()->empty());
        runFor(1);
        EXPECT_FALSE(nav->presentedViewController()) << "a form asks for a password never used";
        EXPECT_EQ(log.count("Resolving action prompts"), 0);
        EXPECT_EQ(manager()->actionResult(), 2);
        // The type has parameters of its own, as the table in the first test shows, yet performing
        // it fails with the undefined type message, which names both type and action.
        EXPECT_EQ(manager()->errorReason(), Value("Undefined action type: \"twitterUpdate\" (action tweet)"));
        EXPECT_EQ(completions("tweet"), 1);
    }
}

}  // namespace
}  // namespace actions_test
