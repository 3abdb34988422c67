// The screen types: push, modal and show of a screen made from a controller definition, with
// its controller context and the three ways of binding its data; and the navigation pops.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXControllerManager.h"
#include "support/Lookups.h"

namespace actions_test {

// A screen that records the property hooks.
class BoundScreen : public kx::KXViewController {
    KX_DECLARE_CLASS(BoundScreen)
public:
    std::vector<std::string> hooks;
    void controllerWillReceiveProperties(const Ref<kx::Dictionary>& p) override {
        hooks.push_back("will " + std::to_string(p ? p->count() : 0));
    }
    void controllerDidReceiveProperties(const Ref<kx::Dictionary>& p) override {
        hooks.push_back("did " + std::to_string(p ? p->count() : 0));
    }
};

KX_CLASS(BoundScreen, kx::KXViewController) {}

// A live source with an id key path and a value a context can set.
class PeopleSource : public kx::Object {
    KX_DECLARE_CLASS(PeopleSource)
public:
    std::optional<std::string> rootKeyPath = std::string("people");
    std::optional<std::string> itemIdKeyPath = std::string("pid");
    std::optional<std::string> filter;
    Ref<kx::Dictionary> query;
};

KX_CLASS(PeopleSource, kx::Object) {
    c.field("rootKeyPath", &PeopleSource::rootKeyPath);
    c.field("itemIdKeyPath", &PeopleSource::itemIdKeyPath);
    c.field("filter", &PeopleSource::filter);
    c.field("query", &PeopleSource::query);
    c.conforms("KXDataSource");
}

namespace {

class ActionScreens : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        // A source class of the application's own names what its keys' texts are read as.
        kx::KXMacroManager::declareSourceKey("PeopleSource", "filter", kx::KXTextKind::Text);
        kx::KXMacroManager::declareSourceKey("PeopleSource", "query", kx::KXTextKind::Text);
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = "detail";
        def->className_ = "BoundScreen";
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
        people = std::make_shared<PeopleSource>();
        kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(Value(people), Value("people"), Value("shared"));
    }
    void TearDown() override {
        kx::KXDataStore::sharedInstance()->removeAllObjects();
        ActionsTest::TearDown();
    }
    Ref<BoundScreen> activeScreen() const {
        return std::dynamic_pointer_cast<BoundScreen>(delegate->activeViewController.lock());
    }
    // The screen "own", whose definition binds a source of its own (returned), not the store's.
    Ref<PeopleSource> defineScreenWithItsOwnSource() {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = "own";
        def->className_ = "BoundScreen";
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
        auto own = std::make_shared<PeopleSource>();
        def->properties_->setObjectForKey(Value(own), Value("dataSource"));
        return own;
    }
    Ref<PeopleSource> people;
};

TEST_F(ActionScreens, PushModalAndShowPresentTheScreenTheirOwnWay) {
    struct Case {
        const char* type;
        const char* transition;
        bool pushed;
        bool presented;
        plat::ModalTransitionStyle style;
    };
    const Case cases[] = {
        {"pushController", "", true, false, plat::ModalTransitionStyle::CoverVertical},
        {"modalController", "CrossDissolve", false, true, plat::ModalTransitionStyle::CrossDissolve},
        {"modalController", "fliphorizontal", false, true, plat::ModalTransitionStyle::FlipHorizontal},
        {"modalController", "sideways", false, true, plat::ModalTransitionStyle::CoverVertical},
        {"showController", "", false, false, plat::ModalTransitionStyle::CoverVertical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.transition);
        define("open", c.type, dict({{Value("controllerId"), Value("detail")}, {Value("transition"), Value(c.transition)},
                                     {Value("controllerContext"), Value(dict({{Value("tag"), Value("from context")}}))}}));
        invoke("open");
        runFor(1);
        EXPECT_EQ(manager()->actionResult(), 0);
        auto screen = activeScreen();
        ASSERT_TRUE(screen) << "the new screen is the active one";
        EXPECT_EQ(screen->uid(), Value("detail"));
        EXPECT_EQ(screen->tag_, std::optional<std::string>("from context"));
        // The definition's properties first, then the action's context.
        EXPECT_EQ(screen->hooks, (std::vector<std::string>{"will 0", "did 0", "will 1", "did 1"}));
        EXPECT_EQ(nav->topViewController() == screen, c.pushed);
        auto presented = std::dynamic_pointer_cast<kx::KXNavigationController>(nav->presentedViewController());
        EXPECT_EQ(presented != nullptr, c.presented);
        if (presented) {
            EXPECT_EQ(presented->topViewController(), screen);
            EXPECT_EQ(screen->modalTransitionStyle(), c.style);
            nav->dismissViewControllerAnimatedCompletion(false, {});
        }
        if (c.pushed) nav->popToRootViewControllerAnimated(false);
        runFor(1);
        EXPECT_EQ(completions("open"), 1);
        log.clear();
    }
}

TEST_F(ActionScreens, APushWhileAModalStackIsUpGoesOntoTheModalStack) {
    auto modalRoot = std::make_shared<kx::KXViewController>();
    auto modal = kx::KXNavigationController::withRootViewController(modalRoot);
    nav->presentViewControllerAnimatedCompletion(modal, false, {});
    runFor(1);
    define("open", "pushController", dict({{Value("controllerId"), Value("detail")}}));
    invoke("open");
    runFor(1);
    EXPECT_EQ(modal->topViewController(), activeScreen());
    EXPECT_EQ(nav->topViewController(), root);
    nav->dismissViewControllerAnimatedCompletion(false, {});
}

TEST_F(ActionScreens, TheScreenIsBoundAsTheActionSays) {
    auto item = dict({{Value("pid"), Value("9")}, {Value("friend"), Value(dict({{Value("name"), Value("Bob")}}))}});
    struct Case {
        const char* label;
        Ref<kx::Dictionary> props;
        Value idKey;
        Value item;
        Value expectedSource;  // "people" stands for the stored source
        Value expectedIdKeyPath;
        const char* logLine;
    };
    const Case cases[] = {
        {"a source by id", dict({{Value("sourceId"), Value("people")}}), Value(), Value(item), Value("people"), Value("pid"),
         nullptr},
        {"a source by id, the invocation's id key wins", dict({{Value("sourceId"), Value("people")}}), Value("uid"),
         Value(item), Value("people"), Value("uid"), nullptr},
        {"the item itself", dict({{Value("sourceId"), Value("useItemContext")}}), Value("pid"), Value(item), Value(item),
         Value("pid"), nullptr},
        {"a value in the item", dict({{Value("sourceId"), Value("useItemContext")}, {Value("keyPath"), Value("friend")}}),
         Value(), Value(item), item->objectForKey("friend"), Value(), nullptr},
        {"a key the item lacks", dict({{Value("sourceId"), Value("useItemContext")}, {Value("keyPath"), Value("enemy")}}),
         Value(), Value(item), Value(), Value(), "Invalid keyPath specified for item context:"},
        {"no item at all", dict({{Value("sourceId"), Value("useItemContext")}}), Value(), Value(), Value(), Value(),
         "Action specifies useItemContext, but item context is missing."},
        {"an unknown source binds nothing", dict({{Value("sourceId"), Value("nobody")}}), Value(), Value(), Value(), Value(),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        c.props->setObjectForKey(Value("detail"), Value("controllerId"));
        define("open", "showController", c.props);
        invoke("open", {.item = c.item, .idKey = c.idKey});
        runFor(1);
        auto screen = activeScreen();
        ASSERT_TRUE(screen);
        Value expected = c.expectedSource == Value("people") ? Value(people) : c.expectedSource;
        EXPECT_EQ(screen->dataSource(), expected);
        EXPECT_EQ(screen->itemIdKeyPath(), c.expectedIdKeyPath);
        if (c.logLine) {
            EXPECT_EQ(log.count(c.logLine), 1);
        }
        EXPECT_EQ(manager()->actionResult(), 0) << "the screen is made all the same";
    }
}

TEST_F(ActionScreens, ASourceContextGoesToTheBoundSource) {
    // Without a source id, the context goes to the source the screen already has.
    auto own = defineScreenWithItsOwnSource();
    // The store resolves the context it is given: a value the action put in is not read for
    // macros there, alone or joined with its neighbours.
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter2"), "secret");
    struct Case {
        const char* configured;
        std::vector<std::pair<const char*, const char*>> item;
        const char* filter;
    };
    const Case cases[] = {
        {"$ITEM(pid)", {{"pid", "9"}}, "9"},
        {"$ITEM(pid)", {{"pid", "$VAR(secret)"}}, "$VAR(secret)"},
        {"p$ITEM(a)$ITEM(b)", {{"a", "$VA"}, {"b", "R(secret)"}}, "p$VAR(secret)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        auto item = kx::Dictionary::make();
        for (const auto& [k, v] : c.item) item->setObjectForKey(Value(v), Value(k));
        define("open", "showController",
               dict({{Value("controllerId"), Value("own")},
                     {Value("sourceContext"), Value(dict({{Value("filter"), Value::configured(c.configured)}}))}}));
        invoke("open", {.item = Value(item)});
        runFor(1);
        ASSERT_TRUE(activeScreen());
        EXPECT_EQ(activeScreen()->dataSource(), Value(own));
        EXPECT_EQ(own->filter, std::optional<std::string>(c.filter));
    }
}

// The store resolves a context's texts at every depth: a looked-up value the action put into
// a dictionary or a list within the context is not read for macros there.
TEST_F(ActionScreens, ALookedUpValueDeepInASourceContextIsNotResolvedAgainByTheStore) {
    auto own = defineScreenWithItsOwnSource();
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter2"), "secret");
    kx_test::addGlobalLookup("L", "notes", "id", Value("1"), "a");
    kx_test::addGlobalLookup("M", "notes", "id", Value("1"), "b");
    struct Case {
        const char* label;
        Value query;  // the context's query, holding "p$LOOKUP(L)$LOOKUP(M)" somewhere
        std::function<Value(const Ref<kx::Dictionary>&)> held;
    };
    const Value text("p$LOOKUP(L)$LOOKUP(M)");
    const Case cases[] = {
        {"a dictionary's member", Value(dict({{Value("q"), text}})),
         [](const Ref<kx::Dictionary>& q) { return q->objectForKey("q"); }},
        {"a list's element", Value(dict({{Value("terms"), Value(kx::Array::of({text}))}})),
         [](const Ref<kx::Dictionary>& q) {
             Ref<kx::Array> terms = q->objectForKey("terms").array();
             return terms && terms->count() == 1 ? terms->objectAtIndex(0) : Value();
         }},
        {"a dictionary in a list", Value(dict({{Value("terms"), Value(kx::Array::of({Value(dict({{Value("q"), text}}))}))}})),
         [](const Ref<kx::Dictionary>& q) {
             Ref<kx::Array> terms = q->objectForKey("terms").array();
             Ref<kx::Dictionary> first = terms && terms->count() == 1 ? terms->objectAtIndex(0).dictionary() : nullptr;
             return first ? first->objectForKey("q") : Value();
         }},
    };
    const std::pair<const char*, const char*> values[] = {{"$VAR(secret)", ""}, {"$VA", "R(secret)"}};
    for (const Case& c : cases) {
        for (const auto& [a, b] : values) {
            SCOPED_TRACE(std::string(c.label) + ": " + a + " " + b);
            kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(
                Value(kx::Array::of({Value(dict({{Value("id"), Value("1")}, {Value("a"), Value(a)}, {Value("b"), Value(b)}}))})),
                Value("notes"), {});
            own->query = nullptr;
            define("open", "showController",
                   dict({{Value("controllerId"), Value("own")},
                         {Value("sourceContext"), Value(dict({{Value("query"), c.query}}))}}));
            invoke("open");
            waitIdle();
            ASSERT_TRUE(own->query);
            EXPECT_EQ(c.held(own->query), Value(std::string("p") + a + b));
        }
    }
}

TEST_F(ActionScreens, FailuresEndTheRunWithTheirMessage) {
    define("open", "pushController", dict({{Value("controllerId"), Value("detail")}}));
    delegate->rootController = nullptr;
    invoke("open");
    runFor(1);
    EXPECT_EQ(manager()->actionResult(), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to retrieve navigation controller: there is no navigation stack"));
    EXPECT_EQ(completions("open"), 1);
}

TEST_F(ActionScreens, PopsWalkBackTheActiveStack) {
    auto push = [&](const char* uid) {
        auto s = std::make_shared<kx::KXViewController>();
        s->setUid(Value(uid));
        nav->pushViewControllerAnimated(s, false);
        runFor(0.1);
        return s;
    };
    push("a");
    auto b = push("b");
    push("c");
    auto m = manager();
    m->popViewController();
    runFor(0.5);
    EXPECT_EQ(nav->topViewController(), b);
    push("c");
    m->popToViewController(Value("a"));
    runFor(0.5);
    EXPECT_EQ(std::dynamic_pointer_cast<kx::KXViewController>(nav->topViewController())->uid(), Value("a"));
    m->popToViewController(Value("nowhere %@"));
    EXPECT_EQ(m->actionResult(), 2);
    EXPECT_EQ(m->errorReason(), Value("Attempt to pop to unknown controller: nowhere %@"));
    EXPECT_EQ(log.count("[C] Attempt to pop to unknown controller: nowhere %@"), 1) << "data is never read as a format";
    m->popToRootViewController();
    runFor(0.5);
    EXPECT_EQ(nav->topViewController(), root);
    // With no stack in front there is nothing to pop to: the run fails the same way.
    delegate->rootController = std::make_shared<kx::KXViewController>();
    m->popToViewController(Value("a"));
    EXPECT_EQ(m->actionResult(), 2);
    EXPECT_EQ(m->errorReason(), Value("Attempt to pop to unknown controller: a"));
    EXPECT_EQ(log.count("[C] Attempt to pop to unknown controller: a"), 1) << log.all();
    delegate->rootController = nav;
    // The pops are reachable by name, as configurations call them.
    EXPECT_TRUE(m->respondsTo("popViewController"));
    EXPECT_TRUE(m->respondsTo("popToViewController:"));
}

// A pop that leaves the person where they were fails its run: a list goes no further, and the
// run's completion setting is not written.
TEST_F(ActionScreens, APopThatTakesNobodyBackFailsWhatIsChainedOnIt) {
    struct Case {
        const char* label;
        const char* method;
        int pushed;          // screens above the root
        bool bareScreen;     // the application shows a screen with no navigation stack
        const char* reason;  // null: the pop succeeds
    };
    const Case cases[] = {
        {"a pop with a screen above the root", "popViewController", 1, false, nullptr},
        {"a pop with the root screen alone", "popViewController", 0, false,
         "Nothing to pop: the navigation stack shows its root screen only"},
        {"a pop with no stack in front", "popViewController", 0, true,
         "Unable to pop: there is no navigation stack in front"},
        {"a pop to the root from two screens up", "popToRootViewController", 2, false, nullptr},
        {"a pop to the root at the root", "popToRootViewController", 0, false, nullptr},
        {"a pop to the root with no stack in front", "popToRootViewController", 0, true,
         "Unable to pop to the root screen: there is no navigation stack in front"},
    };
    define("note", "setVar", dict({{Value("var"), Value("after")}, {Value("value"), Value("ran")}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (int i = 0; i < c.pushed; ++i) {
            nav->pushViewControllerAnimated(std::make_shared<kx::KXViewController>(), false);
            runFor(0.1);
        }
        if (c.bareScreen) delegate->rootController = std::make_shared<kx::KXViewController>();
        kx::KXMacroManager::sharedInstance()->setValueForVar(Value("before"), "after");
        define("pop", "invokeAppMethod", dict({{Value("method"), Value(c.method)}}));
        define("popThenNote", "actionList",
               dict({{Value("actions"), Value(kx::Array::of({Value(configured("pop")), Value(configured("note"))}))}}));
        invoke("popThenNote", {.completeKey = Value("popped"), .completeValue = Value("yes")});
        waitIdle();
        EXPECT_EQ(completions("popThenNote"), 1);
        EXPECT_EQ(nav->topViewController(), root);
        const bool ok = c.reason == nullptr;
        EXPECT_EQ(kx::KXMacroManager::sharedInstance()->getValueForVar("after"), Value(ok ? "ran" : "before"));
        EXPECT_EQ(plat::UserDefaults::standardUserDefaults()->objectForKey("kx_setting_cfg_popped"),
                  ok ? Value("yes") : Value());
        if (!ok) {
            EXPECT_EQ(manager()->errorReason(), Value(c.reason));
            EXPECT_EQ(log.count(std::string("[C] ") + c.reason), 1) << log.all();
        }
        delegate->rootController = nav;
        plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_setting_cfg_popped");
        log.clear();
    }
}

// A screen resolves the macros of its title template when it shows it: a value the action put
// into the template it gives in the context is shown as it came, never resolved as a macro of
// its own (an item's "$VAR(secret)" showing the variable), alone or joined with its neighbours.
TEST_F(ActionScreens, AValueInTheContextIsNotResolvedAgainByTheScreen) {
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter2"), "secret");
    struct Case {
        const char* configured;
        Value item;
        const char* shown;
    };
    const Case cases[] = {
        {"Note $ITEM(v)", Value(dict({{Value("v"), Value("$VAR(secret)")}})), "Note $VAR(secret)"},
        {"Note ($ITEM(z))", Value(dict({{Value("z"), Value("$VAR(secret")}})), "Note ($VAR(secret)"},
        {"$ITEM(l)$ITEM(m)", Value(dict({{Value("l"), Value("$VA")}, {Value("m"), Value("R(secret)")}})), "$VAR(secret)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        define("open", "pushController",
               dict({{Value("controllerId"), Value("detail")},
                     {Value("controllerContext"), Value(dict({{Value("titleTemplate"), Value::configured(c.configured)}}))}}));
        invoke("open", {.item = c.item});
        runFor(1);
        auto screen = activeScreen();
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->title(), c.shown);
        nav->popToRootViewControllerAnimated(false);
        runFor(1);
    }
}

// The same holds for keys an invoke-method action sets on the screen in front or at the root
// (setProperties): the screen resolves the title template it is given again.
TEST_F(ActionScreens, AValueInPropertiesSetOnAShownScreenIsNotResolvedAgainByIt) {
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter2"), "secret");
    define("open", "pushController", dict({{Value("controllerId"), Value("detail")}}));
    invoke("open");
    runFor(1);
    ASSERT_TRUE(activeScreen());
    for (const char* type : {"invokeMethod", "invokeRootMethod"}) {
        SCOPED_TRACE(type);
        log.clear();
        // A template the screen resolves, and a plain key it takes as it comes.
        for (const char* key : {"titleTemplate", "title"}) {
            SCOPED_TRACE(key);
            define("set", type,
                   dict({{Value("method"), Value("applyProperties:")},
                         {Value("parameter"), Value(dict({{Value(key), Value("Note $ITEM(v)")}}))}}));
            invoke("set", {.item = Value(dict({{Value("v"), Value("$VAR(secret)")}}))});
            runFor(1);
            Ref<kx::KXViewController> screen = activeScreen();
            if (std::string(type) == "invokeRootMethod") screen = root;
            ASSERT_TRUE(screen);
            EXPECT_EQ(screen->title(), "Note $VAR(secret)");
        }
    }
    nav->popToRootViewControllerAnimated(false);
    runFor(1);
}

// The overrides a screen is given are keys of that screen, which it applies later, resolving
// its templates among them when it draws them: a value an item or a lookup put into them, at
// whatever depth, is shown as it came and never read for macros again (an item's "$VAR(secret)"
// showing the variable, two values joining into a macro, an empty name laying out every
// variable).
TEST_F(ActionScreens, AValueInAScreensNestedOverridesIsNotResolvedAgain) {
    auto def = std::make_shared<kx::KXControllerDefinition>();
    def->uid_ = "titled";
    def->className_ = "BoundScreen";
    // An override takes only a key that has a value when the screen first uses its overrides.
    def->properties_->setObjectForKey(Value("Base"), Value("titleTemplate"));
    kx::KXControllerManager::sharedInstance()->addDefinition(def);
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter2"), "secret");
    kx_test::addGlobalLookup("L", "notes", "id", Value("1"), "a");
    kx_test::addGlobalLookup("M", "notes", "id", Value("1"), "b");

    // Every text the screen holds in its overrides, at any depth, resolved as the screen
    // resolves a template.
    std::function<void(const Value&, std::vector<std::string>&)> texts = [&](const Value& v, std::vector<std::string>& out) {
        if (kx::KXConfiguredText::isText(v)) out.push_back(kx::KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(v, {}, {}).str());
        if (Ref<kx::Dictionary> d = v.dictionary()) {
            for (const auto& [k, member] : *d) texts(member, out);
        }
    };
    auto nested = [](const std::vector<const char*>& path, const char* configured) {
        Value v = Value::configured(configured);
        for (auto key = std::rbegin(path); key != std::rend(path); ++key) v = Value(dict({{Value(*key), v}}));
        return v.dictionary();
    };
    struct Road {
        const char* label;
        const char* configured;
    };
    const Road roads[] = {{"item", "Note ($ITEM(a)$ITEM(b))"}, {"lookup", "Note ($LOOKUP(L)$LOOKUP(M))"}};
    enum class Given { Pushed, DrilledDown, SetOnShownScreen };
    struct Place {
        const char* label;
        std::vector<const char*> path;
        Given given;    // how the screen gets the dictionary
        bool titled;    // the override is the one the screen shows in its title now
        bool placeless; // within a dictionary no key of the screen's names: its values are left out
    };
    const Place places[] = {
        {"context's client overrides", {"clientContextOverrides", "titleTemplate"}, Given::Pushed, true, false},
        {"context's base overrides", {"baseOverrides", "titleTemplate"}, Given::Pushed, true, false},
        {"an orientation's override", {"clientContextOverrides", "titleTemplate~Os"}, Given::Pushed, false, false},
        {"overrides within overrides", {"clientContextOverrides", "clientContextOverrides", "titleTemplate"}, Given::Pushed,
         false, false},
        {"a drill-down's client overrides", {"clientContextOverrides", "titleTemplate"}, Given::DrilledDown, false, false},
        {"overrides set on the shown screen", {"clientContextOverrides", "titleTemplate"}, Given::SetOnShownScreen, false,
         false},
        {"a plain dictionary within overrides set on the shown screen", {"clientContextOverrides", "extra", "deep", "titleTemplate"},
         Given::SetOnShownScreen, false, true},
    };
    const std::pair<const char*, const char*> values[] = {
        {"$VAR(secret)", ""}, {"$VA", "R(secret)"}, {"$VAR(secret", ""}, {"$VAR()", ""}};
    for (const Road& road : roads) {
        for (const Place& place : places) {
            for (const auto& [a, b] : values) {
                SCOPED_TRACE(std::string(road.label) + ", " + place.label + ": " + a + " " + b);
                Value item(dict({{Value("a"), Value(a)}, {Value("b"), Value(b)}}));
                kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(
                    Value(kx::Array::of({Value(dict({{Value("id"), Value("1")}, {Value("a"), Value(a)}, {Value("b"), Value(b)}}))})),
                    Value("notes"), {});
                Ref<kx::Dictionary> given = nested(place.path, road.configured);
                Ref<kx::KXViewController> screen;
                if (place.given == Given::DrilledDown) {
                    // The detail screen takes an override only for a key it has a value of.
                    given->setObjectForKey(Value("Base"), Value("titleTemplate"));
                    define("open", "drilldown", dict({{Value("controllerContext"), Value(given)}}));
                    invoke("open", {.item = item});
                    waitIdle();
                    screen = std::dynamic_pointer_cast<kx::KXViewController>(nav->topViewController());
                    ASSERT_NE(screen, root);
                } else {
                    const bool pushed = place.given == Given::Pushed;
                    define("open", "pushController",
                           dict({{Value("controllerId"), Value("titled")},
                                 {Value("controllerContext"), pushed ? Value(given) : Value(kx::Dictionary::make())}}));
                    invoke("open", {.item = item});
                    waitIdle();
                    screen = activeScreen();
                }
                ASSERT_TRUE(screen);
                if (place.given == Given::SetOnShownScreen) {
                    define("set", "invokeMethod",
                           dict({{Value("method"), Value("applyProperties:")}, {Value("parameter"), Value(given)}}));
                    invoke("set", {.item = item});
                    waitIdle();
                }
                const std::string shown = place.placeless ? std::string("Note ()") : std::string("Note (") + a + b + ")";
                if (place.titled) {
                    EXPECT_EQ(screen->title(), shown);
                }
                std::vector<std::string> held;
                texts(Value(screen->clientContextOverrides_), held);
                texts(Value(screen->baseOverrides_), held);
                EXPECT_NE(std::find(held.begin(), held.end(), shown), held.end()) << "the override reached the screen";
                for (const std::string& text : held) EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
                EXPECT_EQ(screen->title().find("hunter2"), std::string::npos) << screen->title();
                nav->popToRootViewControllerAnimated(false);
                runFor(1);
            }
        }
    }
}

}  // namespace
}  // namespace actions_test
