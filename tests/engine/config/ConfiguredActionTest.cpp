/*
 * Tests how configured actions, tabs, prompts, records and lookups behave once read from a
 * configuration. The action tests swap in a shared manager that records invocations, so
 * definitions are added to it and a configured action reaches them by id. The lookup tests
 * register a small in-memory source with the shared data store and resolve lookups against it by
 * name. Both fixtures hold a shown configuration, which is built before SetUp runs and is still
 * there during TearDown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXLookup.h"
#include "engine/config/KXPrompt.h"
#include "engine/config/KXSerialize.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/config/ConfigTestContext.h"
#include "support/ConsoleLogCapture.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "support/Lookups.h"

using kx::Array;
using kx::Dictionary;
using kx::KXConfiguredAction;
using kx::Value;

// A data source of this test: its items come from its properties.
class ListSource : public kx::Object {
    KX_DECLARE_CLASS(ListSource)
public:
    std::string rootKeyPath = "items";
    Value data;
    void initializeDataSourceWithProperties(Value properties) { data = properties; }
    // Gives an absent value when the properties are not a dictionary or hold no items. Other keys
    // go to the base class, so the registered rootKeyPath field can still be read by name.
    Value valueForKey(std::string_view key) override {
        if (key == "items") return data.dictionary() ? data.dictionary()->objectForKey("items") : Value();
        return Object::valueForKey(key);
    }
};
// The lookup fixture names this class by the text "ListSource", so the class has to be registered
// here under that name, together with its initializer and protocol.
KX_CLASS(ListSource, kx::Object) {
    c.field("rootKeyPath", &ListSource::rootKeyPath);
    c.method("initializeDataSourceWithProperties:", &ListSource::initializeDataSourceWithProperties);
    c.conforms("KXDataSource");
}

namespace {

// The action manager as the tests see it: invocations are recorded instead of run.
class RecordingActionManager : public kx::KXActionManager {
public:
    // The base method is not called, so nothing is run. The list of ids grows with each call,
    // while the last-value members hold what the latest call passed.
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation& invocation) override {
        const Value& properties = invocation.properties;
        const Value& prompts = invocation.prompts;
        const Value& approveAction = invocation.approveAction;
        const Value& approveActionTitle = invocation.approveActionTitle;
        invoked.push_back(actionId);
        lastProperties = properties;
        lastPrompts = prompts;
        lastApprove = approveAction;
        lastApproveTitle = approveActionTitle;
    }
    std::vector<Value> invoked;
    Value lastProperties, lastPrompts, lastApprove, lastApproveTitle;
};

// The manager is created with the fixture, before SetUp installs it as the shared instance.
// TearDown lets the shared instance go before the members are destroyed, so no later test finds
// this recorder.
class ConfiguredActions : public ::testing::Test {
protected:
    void SetUp() override { kx::KXActionManager::setSharedInstance(manager); }
    void TearDown() override { kx::KXActionManager::setSharedInstance(nullptr); }
    config_test::ShownConfig shown;
    // The manager keeps the same object that is returned, not a copy. Tests rely on this when they
    // fill in properties after the action has been added, as the lists that name each other must.
    kx::Ref<kx::KXAction> addAction(const std::string& uid, const std::string& type) {
        auto a = std::make_shared<kx::KXAction>();
        a->uid_ = uid;
        a->type_ = type;
        manager->addAction(a);
        return a;
    }
    // Sets nothing but the id, which need not belong to an added definition; some tests pass a
    // type name or an unknown id on purpose.
    static kx::Ref<KXConfiguredAction> configured(const std::string& actionId) {
        auto ca = std::make_shared<KXConfiguredAction>();
        ca->actionId_ = actionId;
        return ca;
    }
    std::shared_ptr<RecordingActionManager> manager = std::make_shared<RecordingActionManager>();
};

TEST_F(ConfiguredActions, TestCodes) {
    Value item(Dictionary::of({{"a", 1}}));
    Value key("a");
    struct Case {
        unsigned code;
        Value v1, v2, item, key;
        bool passes;
    };
    // Columns are the code, two operands, the item, the key and the expected answer. Codes 5 to 8
    // are less, greater, less or equal, and greater or equal, on text: "10" sorts before "9"
    // because '1' comes before '9'. The row for code 7 with "a" and "A" shows that letter case is
    // ignored in ordering too, since by character codes "a" would be the greater one.
    const Case cases[] = {
        {0, {}, {}, {}, {}, true},
        {1, {}, {}, {}, {}, false},
        {1, {}, {}, item, {}, true},
        {2, {}, {}, item, {}, false},
        {2, {}, {}, item, key, true},
        {3, "Abc", "aBC", {}, {}, true},  // letter case does not count
        {3, "abc", "abd", {}, {}, false},
        {4, "abc", "abd", {}, {}, true},
        {4, "ABC", "abc", {}, {}, false},
        {5, "10", "9", {}, {}, true},  // text order, not numeric
        {5, "9", "10", {}, {}, false},
        {6, "b", "A", {}, {}, true},
        {7, "a", "A", {}, {}, true},
        {7, "b", "a", {}, {}, false},
        {8, "a", "A", {}, {}, true},
        {8, "a", "b", {}, {}, false},
        {9, "Hello", "ELL", {}, {}, true},
        {9, "Hello", "", {}, {}, false},  // the empty text is never found
        {10, "Hello", "xyz", {}, {}, true},
        {10, "Hello", "LL", {}, {}, false},
        {11, {}, {}, {}, {}, true},  // an unset operand is the empty string
        {11, "x", {}, {}, {}, false},
        {12, {}, {}, {}, {}, false},
        {12, "x", {}, {}, {}, true},
        {13, "a", "a", {}, {}, false},
        {99, {}, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXConfiguredAction::passesTestWithValue1AndValue2ForItemAndKey(c.code, c.v1, c.v2, c.item, c.key),
                  c.passes)
            << "code " << c.code << " " << c.v1 << " / " << c.v2;
    }
    // Tabs answer the same, except that a code above 12 shows the tab.
    auto tab = std::make_shared<kx::KXTabDefinition>();
    tab->visibleTest_ = 13;
    EXPECT_TRUE(tab->isVisibleForItemAndKey({}, {}));
    // The second operand is left unset and counts as the empty string, so the equality test
    // compares "x" with "" and hides the tab.
    tab->visibleTest_ = 3;
    tab->visibleTestValue1_ = "x";
    EXPECT_FALSE(tab->isVisibleForItemAndKey({}, {}));
    auto ca = configured("a");
    // The same code that shows a tab disables an action, so the two must not be merged into one
    // fallback.
    ca->enableTest_ = 13;
    EXPECT_FALSE(ca->actionEnabledForItemAndKey({}, {}));
}

TEST_F(ConfiguredActions, InvokeHandsOverridesToTheManagerOnlyWhenEnabled) {
    auto ca = configured("go");
    ca->propertyOverrides_->setObjectForKey(Value("v"), Value("k"));
    ca->promptOverrides_->addObject(Value(std::make_shared<kx::KXPrompt>()));
    ca->approveActionOverride_ = "";
    ca->approveActionTitleOverride_ = "Sure?";
    ca->enableTest_ = 1;  // needs an item
    ca->invokeWithItemAndKeyPathAndIdKeyPathFromSender({}, {}, {}, {});
    EXPECT_TRUE(manager->invoked.empty());
    // An empty dictionary is enough to count as an item: the test asks whether there is one, not
    // what it contains.
    ca->invokeWithItemAndKeyPathAndIdKeyPathFromSender(Value(Dictionary::make()), {}, {}, {});
    // Must be an assertion that stops the test, because the next line reads the first element. A
    // count of one also confirms that the disabled call before it left no record.
    ASSERT_EQ(manager->invoked.size(), 1u);
    EXPECT_EQ(manager->invoked[0], Value("go"));
    EXPECT_EQ(manager->lastProperties.dictionary()->objectForKey("k"), Value("v"));
    // The prompts are a new list; an approval asked for is handed over whatever its text (the
    // manager asks in its own words for an empty one).
    EXPECT_NE(manager->lastPrompts.array().get(), ca->promptOverrides_.get());
    // Together with the pointer check this shows a copied list: a different array that still holds
    // the one prompt.
    EXPECT_EQ(manager->lastPrompts.array()->count(), 1u);
    EXPECT_EQ(manager->lastApprove, Value(""));
    EXPECT_EQ(manager->lastApproveTitle, Value("Sure?"));
}

TEST_F(ConfiguredActions, NavigatesByTypeAndThroughActionLists) {
    addAction("push", "pushController");
    addAction("mail", "sendMail");
    auto list = addAction("list", "actionList");
    // The mail action comes first and does not navigate, so a true answer for this list requires
    // the search to go on to the second entry.
    list->properties_->setObjectForKey(Value(Array::of({Value(configured("mail")), Value(configured("push"))})),
                                       Value("actions"));
    auto quiet = addAction("quiet", "actionList");
    quiet->properties_->setObjectForKey(Value(Array::of({Value(configured("mail"))})), Value("actions"));
    // Lists that name each other must not recurse without end.
    auto loopA = addAction("loopA", "actionList");
    auto loopB = addAction("loopB", "actionList");
    loopA->properties_->setObjectForKey(Value(Array::of({Value(configured("loopB"))})), Value("actions"));
    loopB->properties_->setObjectForKey(Value(Array::of({Value(configured("loopA"))})), Value("actions"));

    EXPECT_TRUE(configured("push")->navigates());
    EXPECT_FALSE(configured("mail")->navigates());
    EXPECT_TRUE(configured("list")->navigates());
    EXPECT_FALSE(configured("quiet")->navigates());
    // The overriding "actions" entry takes the place of the definition's own list. The definition
    // of "quiet" holds mail alone and does not navigate, but with push as the override the same id
    // does.
    auto overridden = configured("quiet");
    overridden->propertyOverrides_->setObjectForKey(Value(Array::of({Value(configured("push"))})), Value("actions"));
    EXPECT_TRUE(overridden->navigates());
    // The path runs from loopA to loopB and back to loopA, where it has to stop with false, as
    // neither list contains a navigating action.
    EXPECT_FALSE(configured("loopA")->navigates());
    // Capture starts here so that the count below covers the unknown id, which answers false and
    // logs a single warning.
    log_test::ConsoleLogCapture log;
    EXPECT_FALSE(configured("nothing")->navigates());
    EXPECT_EQ(log.count("[W] Undefined action: nothing"), 1);
    // A type name needs no definition of its own; built-in defaults are found too.
    EXPECT_TRUE(configured("modalController")->navigates());
    EXPECT_TRUE(configured("editProperty")->navigates());
    // The built-in default for this id has the type invokeMethod, so it is found without a warning
    // but does not navigate.
    EXPECT_FALSE(configured("prevItem")->navigates());
}

TEST_F(ConfiguredActions, ActionLookupOrder) {
    log_test::ConsoleLogCapture log;
    // A configured definition wins over a built-in default of the same id.
    auto mine = addAction("prevItem", "sendMail");
    EXPECT_EQ(manager->getAction(Value("prevItem")), mine);
    // Dropping the configured definition uncovers the built-in one with the same id, which shows
    // that the configured one hid it without replacing it.
    manager->removeAllObjects();
    auto builtIn = manager->getAction(Value("prevItem"));
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(builtIn->type(), Value("invokeMethod"));
    EXPECT_EQ(builtIn->properties()->objectForKey("method"), Value("prev"));
    // A type name becomes a definition of that type, kept among the defaults.
    EXPECT_FALSE(manager->isDefaultAction(Value("dialPhone")));
    auto typed = manager->getAction(Value("dialPhone"));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->uid(), Value("dialPhone"));
    EXPECT_EQ(typed->type(), Value("dialPhone"));
    // A second request returns the same object, so the definition is made once and then reused.
    EXPECT_EQ(manager->getAction(Value("dialPhone")), typed);
    EXPECT_TRUE(manager->isDefaultAction(Value("dialPhone")));
    EXPECT_TRUE(manager->isDefaultAction(Value("popupMessage")));
    EXPECT_EQ(kx::KXActionManager::actionCodeForTypeName("actionList"), 2500);
    EXPECT_EQ(kx::KXActionManager::actionCodeForTypeName("nope"), -1);
    EXPECT_EQ(log.count("Undefined action"), 0);
}

TEST_F(ConfiguredActions, CopyAndNameAndSerializedForm) {
    auto ca = configured("a");
    ca->name_ = "Open";
    ca->completeValue_ = Value(Array::of({1}));
    ca->propertyOverrides_->setObjectForKey(Value(1), Value("x"));
    auto copy = ca->copy();
    // Compared before the copy is changed; afterwards the two would differ in their overrides.
    EXPECT_TRUE(Value(copy) == Value(ca));
    EXPECT_NE(copy->propertyOverrides_.get(), ca->propertyOverrides_.get());
    // The copy owns its dictionary: writing 2 under "x" here leaves the original at 1.
    copy->propertyOverrides_->setObjectForKey(Value(2), Value("x"));
    EXPECT_EQ(ca->propertyOverrides_->objectForKey("x"), Value(1));
    EXPECT_EQ(ca->resolvedNameWithItemAndKeyPath({}, {}), Value("Open"));
    // With an empty name the action id stands in, so the caller still gets a text to show.
    ca->name_ = "";
    EXPECT_EQ(ca->resolvedNameWithItemAndKeyPath({}, {}), Value("a"));
}

TEST(Records, EqualityByKeysOrByIdentity) {
    // Builds a record from a property list; the KXClass entry selects the type and the remaining
    // entries fill its keys.
    auto read = [](std::initializer_list<std::pair<Value, Value>> entries) {
        return kx::KXSerialize::objectFromPropertyList(Value(Dictionary::of(entries)));
    };
    Value a = read({{"KXClass", "KXAction"}, {"uid", "a"}, {"type", "dialPhone"}, {"properties", Value(Dictionary::of({{"n", 1}}))}});
    Value b = read({{"KXClass", "KXAction"}, {"uid", "b"}, {"type", "dialPhone"}, {"properties", Value(Dictionary::of({{"n", 1}}))}});
    Value a2 = read({{"KXClass", "KXAction"}, {"uid", "a"}, {"type", "dialPhone"}, {"properties", Value(Dictionary::of({{"n", 1}}))}});
    // The two records differ in uid alone. Equality counts the uid and equivalence leaves it out,
    // so the same pair answers false and then true.
    EXPECT_FALSE(kx::KXSerialize::objectEqualsObject(a, b));
    EXPECT_TRUE(kx::KXSerialize::objectEquivalentToObject(a, b));
    EXPECT_TRUE(a == a2);
    EXPECT_EQ(a.hash(), a2.hash());
    // Different record classes never compare equal, even with the same keys.
    EXPECT_FALSE(read({{"KXClass", "KXControllerDefinition"}, {"uid", "x"}}) ==
                 read({{"KXClass", "KXDataSourceDefinition"}, {"uid", "x"}}));
    // Prompts, tabs and points compare by identity.
    Value p1 = read({{"KXClass", "KXPrompt"}, {"uid", "p"}});
    Value p2 = read({{"KXClass", "KXPrompt"}, {"uid", "p"}});
    EXPECT_FALSE(p1 == p2);
    // The serializer's comparison goes by keys even for types whose own equality is by identity,
    // so the choice of comparison matters for prompts.
    EXPECT_TRUE(kx::KXSerialize::objectEqualsObject(p1, p2));
    // A controller definition is filled into the dictionary its constructor made.
    auto def = read({{"KXClass", "KXControllerDefinition"}, {"properties", Value(Dictionary::of({{"title", "T"}}))}})
                   .as<kx::KXControllerDefinition>();
    ASSERT_TRUE(def);
    EXPECT_TRUE(def->properties_->isMutable());
    EXPECT_EQ(def->properties_->objectForKey("title"), Value("T"));
}

TEST(Prompts, ReadOnlyKeysAreWrittenWhenGivenAndModalEditorRule) {
    auto plist = Dictionary::of({{"KXClass", "KXPrompt"}, {"uid", "p"}, {"displayActualValues", true}});
    auto prompt = kx::KXSerialize::objectFromPropertyList(Value(plist)).as<kx::KXPrompt>();
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->displayActualValues());
    // The property list gave neither a format nor a grouping, so these two checks pin the defaults
    // that a prompt keeps when it is read.
    EXPECT_EQ(prompt->format_, "t[A9@]");
    EXPECT_TRUE(prompt->grouped_);
    auto written = kx::KXSerialize::propertyListFromObject(Value(prompt)).dictionary();
    EXPECT_EQ(written->objectForKey("displayActualValues"), Value(true));
    // Not given, not written.
    auto plain = kx::KXSerialize::propertyListFromObject(Value(std::make_shared<kx::KXPrompt>())).dictionary();
    EXPECT_FALSE(plain->contains("displayActualValues"));

    struct Case {
        const char* key;
        Value value;
        bool modal;
    };
    // An empty list or an empty source id counts as not given, so it does not call for the modal
    // editor. The row without a key checks a fresh prompt.
    const Case cases[] = {{nullptr, {}, false},
                          {"legalValues", Value(Array::of({1})), true},
                          {"legalValues", Value(Array::make()), false},
                          {"legalValueSourceId", "src", true},
                          {"legalValueSourceId", "", false},
                          {"suggestedValues", Value(Array::of({1})), true},
                          {"suggestedValueSourceId", "s", true}};
    for (const Case& c : cases) {
        auto p = std::make_shared<kx::KXPrompt>();
        if (c.key) p->setValueForKey(c.value, c.key);
        EXPECT_EQ(p->needsModalEditor(), c.modal) << (c.key ? c.key : "none");
    }
}

class Lookups : public ::testing::Test {
protected:
    // Item order matters, because a lookup returns the first match: ages run 30, 41, 25. Bob has
    // no city on purpose, to exercise the missing-value rule.
    void SetUp() override {
        auto def = std::make_shared<kx::KXDataSourceDefinition>();
        def->uid_ = "people";
        def->className_ = "ListSource";
        auto items = Array::of({
            Value(Dictionary::of({{"name", "Ann"}, {"age", 30}, {"city", "Berlin"}})),
            Value(Dictionary::of({{"name", "Bob"}, {"age", 41}})),
            Value(Dictionary::of({{"name", "Cid"}, {"age", 25}, {"city", "Paris"}})),
        });
        def->properties_->setObjectForKey(Value(items), Value("items"));
        kx::KXDataStore::sharedInstance()->addDefinition(def);
    }
    config_test::ShownConfig shown;

    // Resolves to the name of the first item whose value at the match path satisfies the operator,
    // or to an absent value when none does.
    static Value resolve(const char* matchPath, Value matchValue, unsigned op, const char* source = "people") {
        auto l = kx_test::makeLookup("L", source, matchPath, std::move(matchValue), "name");
        l->matchOperator_ = op;
        return l->resolvedValue();
    }
};

TEST_F(Lookups, OperatorTable) {
    struct Case {
        const char* path;
        Value match;
        unsigned op;
        Value result;
    };
    // For age with operator 4 and 25, Ann at 30 and Bob at 41 fail and Cid at 25 matches as equal.
    // With operator 3 and "Aachen", Berlin and Paris both sort later and Bob counts as equal, so
    // nothing is found. Operator 7 is unknown and matches no item.
    const Case cases[] = {
        {"age", 41, 1, "Bob"},
        {"age", 40, 1, {}},
        {"city", "ERL", 2, "Ann"},  // display texts, lower-cased, contain
        {"age", 30, 3, "Cid"},      // first item below 30
        {"age", 25, 4, "Cid"},
        {"age", 30, 5, "Bob"},
        {"age", 41, 6, "Bob"},
        {"age", "35", 5, "Bob"},  // the match text is coerced to the item's number
        {"age", 1, 7, {}},
        // An item without the value compares as equal: operators 4 and 6 match it, 3 and 5
        // do not (Bob has no city).
        {"city", "Zurich", 4, "Ann"},
        {"city", "A", 6, "Ann"},
        {"city", "Aachen", 3, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.path, c.match, c.op), c.result) << c.path << " " << c.match << " op " << c.op;
    // The missing value sorts with the "or equal" operators even when nothing else would match.
    EXPECT_EQ(resolve("city", "Zzz", 6, "people"), Value("Bob"));
}

TEST_F(Lookups, MissingSourceAndListAreLogged) {
    log_test::ConsoleLogCapture log;
    // An unknown source gives an absent value and one critical log line naming the lookup's uid,
    // rather than an exception.
    EXPECT_TRUE(resolve("age", 41, 1, "nowhere").isAbsent());
    EXPECT_EQ(log.count("[C] Unable to resolve lookup: L"), 1);
    auto l = std::make_shared<kx::KXLookup>();
    l->uid_ = "M";
    l->dataSourceId_ = "people";
    l->dataSourceKeyPath_ = "rootKeyPath";  // a text, not a list
    EXPECT_TRUE(l->resolvedValue().isAbsent());
    EXPECT_EQ(log.count("[C] Unable to resolve lookup: M"), 1);
}

TEST_F(Lookups, ComparisonOfUnlikeValuesIsLoggedAsEqual) {
    log_test::ConsoleLogCapture log;
    EXPECT_EQ(kx::KXLookup::compareItemValueToMatchValue(Value(3), Value("x")), 0);
    EXPECT_EQ(log.count("[C] Exception comparing lookup item value to match value"), 1);
    // An absent item value compares as equal whatever the match value is. The "or equal" rows of
    // the operator table depend on this result.
    EXPECT_EQ(kx::KXLookup::compareItemValueToMatchValue(Value(), Value(1)), 0);
    EXPECT_EQ(kx::KXLookup::compareItemValueToMatchValue(Value("b"), Value("a")), 1);
}

}  // namespace
