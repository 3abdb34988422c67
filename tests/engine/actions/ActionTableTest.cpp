// The action-type table, the built-in default actions and the three registries.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ActionsFixture.h"
#include "engine/actions/KXActionTypes.h"
#include "engine/config/KXLookup.h"
#include "engine/config/KXPrompt.h"

namespace actions_test {
namespace {

using ActionTable = ActionsTest;

// Walks the whole table and looks up each name again through the manager, so the table and the
// lookup cannot drift apart. Sets drop duplicates: two names sharing a code would leave fewer
// codes than names, and the two sizes would differ. Adding a type means raising both counts.
TEST_F(ActionTable, EveryTypeNameHasItsCodeAndNothingElseHasOne) {
    // The table has 79 distinct names with distinct codes (only "undefined" shares -1 with
    // unknown names), grouped by family.
    std::set<std::string> names;
    std::set<int> codes;
    for (const kx::KXActionTypeEntry& t : kx::KXActionTypeTable()) {
        names.insert(t.name);
        codes.insert(t.code);
        EXPECT_EQ(kx::KXActionManager::actionCodeForTypeName(t.name), t.code) << t.name;
    }
    EXPECT_EQ(names.size(), 79u);
    EXPECT_EQ(codes.size(), 79u);
    struct Case {
        const char* name;
        int code;
    };
    // Spot checks pin codes to fixed numbers, which the loop above cannot do because it compares
    // the table with itself. The last three rows are near misses: a shortened name, a wrong
    // capital and an empty name all give -1, so matching is exact and case-sensitive.
    for (const Case& c : {Case{"undefined", -1}, Case{"none", 0}, Case{"safariUrl", 10}, Case{"mapPin", 80},
                          Case{"decrementViewTag", 285}, Case{"pushController", 500}, Case{"showPopupMessage", 610},
                          Case{"invokeScript", 1003}, Case{"fetchResource", 1213}, Case{"fbLogin", 2100},
                          Case{"markCurrentItemViewed", 2230}, Case{"actionList", 2500}, Case{"showPopup", -1},
                          Case{"PushController", -1}, Case{"", -1}}) {
        EXPECT_EQ(kx::KXActionManager::actionCodeForTypeName(c.name), c.code) << c.name;
    }
    // The constant's name is shorter than its text: the type is spelled showPopupMessage, and
    // showPopup is refused above.
    EXPECT_STREQ(kx::kKXActionTypeShowPopup, "showPopupMessage");
    EXPECT_STREQ(kx::kKXActionTypeFacebookAddLike, "fbAddLike");
}

TEST_F(ActionTable, UnknownTypesGiveMinusOneAndLogOnlyWhenAsked) {
    struct Case {
        const char* type;  // null: no action at all
        bool log;
        int code;
        int logged;
    };
    // The name undefined gives -1 yet logs nothing even when asked, since it is in the table. The
    // code alone therefore cannot decide whether to log. An empty type and a missing action both
    // count as unknown.
    for (const Case& c : {Case{"foo", false, -1, 0}, Case{"foo", true, -1, 1}, Case{"undefined", true, -1, 0},
                          Case{"none", true, 0, 0}, Case{"", true, -1, 1}, Case{nullptr, true, -1, 1}}) {
        SCOPED_TRACE(c.type ? c.type : "no action");
        log.clear();
        // Stays null for the row without a type. Otherwise the action is built by hand and not
        // defined in the configuration, as only its type matters here.
        Ref<kx::KXAction> action;
        if (c.type) {
            action = std::make_shared<kx::KXAction>();
            action->type_ = c.type;
        }
        EXPECT_EQ(manager()->actionCodeForActionLog(action, c.log), c.code);
        EXPECT_EQ(log.count("Attempt to invoke unknown action ("), c.logged);
    }
}

TEST_F(ActionTable, LookupByIdPrefersTheConfigurationThenTheDefaultsThenTypeNames) {
    auto m = manager();
    // The eight built-in actions.
    struct Default {
        const char* id;
        const char* type;
        const char* method;  // null: none
    };
    // Rows with a null method expect an empty Value, so those defaults must carry no method of
    // their own.
    for (const Default& d : {Default{"prevItem", "invokeMethod", "prev"}, Default{"nextItem", "invokeMethod", "next"},
                             Default{"editProperty", "editItemProperty", nullptr},
                             Default{"setProperties", "invokeMethod", "applyProperties:"},
                             Default{"callMethod", "invokeMethod", nullptr},
                             Default{"callRootMethod", "invokeRootMethod", nullptr},
                             Default{"callAppMethod", "invokeAppMethod", nullptr},
                             Default{"popupMessage", "showPopupMessage", nullptr}}) {
        auto a = m->getAction(Value(d.id));
        ASSERT_TRUE(a) << d.id;
        EXPECT_EQ(a->type(), Value(d.type));
        EXPECT_EQ(a->properties()->objectForKey("method"), d.method ? Value(d.method) : Value()) << d.id;
        EXPECT_TRUE(m->isDefaultAction(Value(d.id)));
    }

    // A configured action hides the default of the same id.
    define("prevItem", "none");
    EXPECT_EQ(m->getAction(Value("prevItem"))->type(), Value("none"));

    // A type name makes an action of that type, kept among the defaults from then on.
    EXPECT_FALSE(m->isDefaultAction(Value("pushController")));
    auto push = m->getAction(Value("pushController"));
    ASSERT_TRUE(push);
    EXPECT_EQ(push->uid(), Value("pushController"));
    EXPECT_EQ(push->type(), Value("pushController"));
    EXPECT_EQ(m->getAction(Value("pushController")), push) << "the same object the second time";
    EXPECT_TRUE(m->isDefaultAction(Value("pushController")));

    log.clear();
    // With no configured action, default or type name to match, the lookup returns null and logs
    // the id once.
    EXPECT_FALSE(m->getAction(Value("nothingLikeThis")));
    EXPECT_EQ(log.count("Undefined action: nothingLikeThis"), 1);
}

TEST_F(ActionTable, RegistriesEmptyForANewConfigurationWhileTheDefaultsStay) {
    auto m = manager();
    define("a1", "none");
    auto prompt = std::make_shared<kx::KXPrompt>();
    // The prompt is found again by this uid, so it has to be set before the prompt is added; the
    // lookup below works the same way.
    prompt->uid_ = "p1";
    m->addGlobalPrompt(prompt);
    auto lookup = std::make_shared<kx::KXLookup>();
    lookup->uid_ = "l1";
    m->addGlobalLookup(lookup);
    EXPECT_EQ(m->getGlobalPrompt(Value("p1")), prompt);
    EXPECT_EQ(m->getGlobalLookup(Value("l1")), lookup);

    m->removeAllObjects();
    // Cleared so that the counts below cover only the lookups made after the registries were
    // emptied.
    log.clear();
    EXPECT_FALSE(m->getGlobalPrompt(Value("p1")));
    EXPECT_FALSE(m->getGlobalLookup(Value("l1")));
    EXPECT_EQ(log.count("Undefined prompt: p1"), 1);
    EXPECT_EQ(log.count("Undefined lookup: l1"), 1);
    // The id a1 is neither a default nor a type name, so once its configured action is gone
    // nothing can stand in for it. nextItem is built in and survives.
    EXPECT_EQ(m->getAction(Value("a1")), nullptr);
    EXPECT_TRUE(m->getAction(Value("nextItem")));
}

TEST_F(ActionTable, OverridePropertiesWinOverTheActionsOwn) {
    auto a = define("a", "none", dict({{Value("x"), Value("own")}, {Value("y"), Value("own")}}));
    auto overrides = dict({{Value("x"), Value("override")}});
    auto m = manager();
    // The choice is made key by key: x is in both and comes from the overrides, while y is missing
    // there and falls back to the action.
    EXPECT_EQ(m->getActionValueForKeyPathFromPropertiesOrAction("x", overrides, a), Value("override"));
    EXPECT_EQ(m->getActionValueForKeyPathFromPropertiesOrAction("y", overrides, a), Value("own"));
    // Null overrides are accepted and mean that only the action's own properties count.
    EXPECT_EQ(m->getActionValueForKeyPathFromPropertiesOrAction("x", nullptr, a), Value("own"));
    // A key found in neither place gives an empty Value.
    EXPECT_EQ(m->getActionValueForKeyPathFromPropertiesOrAction("z", overrides, a), Value());
}

}  // namespace
}  // namespace actions_test
