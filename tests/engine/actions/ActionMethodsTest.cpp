// Calling engine code by name: messages to the active screen, the root screen's first screen
// and the action manager, through the class tables only; and configured scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXRect.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXOScr.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXTabBarController.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/TabBarItem.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassMethods.h"
#include "support/Lookups.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/MethodArguments.h"

namespace actions_test {

// A screen that records the messages it receives.
class CallableScreen : public kx::KXViewController {
    KX_DECLARE_CLASS(CallableScreen)
public:
    // Holds one entry per message in order of arrival, written as the selector and then its
    // arguments. Tests compare the whole vector, so a call that is lost, doubled or sent to the
    // wrong screen fails them.
    std::vector<std::string> calls;
    std::string caption;
    // A nil argument is written as the word nil, which lets a test see that an argument was left
    // empty: showWith given "a" and nothing else records "show:with: a nil".
    static std::string text(const Value& v) { return v.isNil() ? "nil" : v.description(); }
    void refresh() { calls.push_back("refresh"); }
    void show(const Value& a) { calls.push_back("show: " + text(a)); }
    void showWith(const Value& a, const Value& b) { calls.push_back("show:with: " + text(a) + " " + text(b)); }
    // Throws out of the method body, so the call by name has to catch it and turn it into a failed
    // action.
    void explode() { kx::throwException("KXTestException", "went wrong"); }
    const std::string& getCaption() const { return caption; }
    void setCaption(const std::string& c) { caption = c; }
    // The unsigned type matters: a setter of this type refuses negative numbers and NaN when
    // reached by name, with the reason that the key takes a whole number of 0 or more.
    std::size_t getPlace() const { return place; }
    void setPlace(std::size_t p) { place = p; }
    std::size_t place = 0;
};

// The names listed here are the ones a call by name can find, colons included. Adding a C++ method
// to the class is not enough to make it callable. An accessor entry also answers to its setter's
// selector, so "caption" gives setCaption: and "place" gives setPlace: without a line of their
// own.
KX_CLASS(CallableScreen, kx::KXViewController) {
    c.method("refresh", &CallableScreen::refresh);
    c.method("show:", &CallableScreen::show);
    c.method("show:with:", &CallableScreen::showWith);
    c.method("explode", &CallableScreen::explode);
    c.accessor("caption", &CallableScreen::getCaption, &CallableScreen::setCaption);
    c.accessor("place", &CallableScreen::getPlace, &CallableScreen::setPlace);
}

namespace {

class ActionMethods : public ActionsTest {
protected:
    // Each test gets a fresh CallableScreen as the active screen, so calls, caption and place
    // start out empty. The base set-up comes first because the fixture's delegate is used right
    // after it.
    void SetUp() override {
        ActionsTest::SetUp();
        screen = std::make_shared<CallableScreen>();
        delegate->activeViewController = screen;
    }
    // Defines the action "call" anew with the given type and properties, runs it and answers its
    // result: 0 for success, 2 for an error. The wait must come before the result is read, since
    // the action may not have ended when invoke returns. The error reason stays on the manager for
    // the test to read afterwards.
    int run(const std::string& type, std::initializer_list<std::pair<Value, Value>> properties) {
        define("call", type, dict(properties));
        invoke("call");
        waitIdle();
        return manager()->actionResult();
    }
    // A configured script of the configuration `scripts`, stored under its id, with the default
    // inputs given.
    void storeScript(const std::string& id, const std::string& text, const Ref<kx::Dictionary>& defaults = nullptr) {
        // The source is stored encoded, scrambled first and then rotated by 18, and both steps
        // must stay in this order for the script to be readable when it is invoked. The text and
        // the script record go into two tables under the same id, and ostringId_ ties the record
        // to its text.
        scripts->ostrings_->setObjectForKey(
            Value(kx::NSStringAdditions::rotateBy(kx::NSStringAdditions::scramble(text), 18)), Value(id));
        auto script = std::make_shared<kx::KXOScr>();
        script->ostringId_ = id;
        // The script gets its own mutable copy of the defaults, so the dictionary a test passed in
        // is not shared with it. Without defaults the inputs_ the script was built with are left
        // alone.
        if (defaults) script->inputs_ = defaults->mutableCopy();
        scripts->oscrs_->setObjectForKey(Value(script), Value(id));
    }
    Ref<CallableScreen> screen;
    // One configuration per test. It has no effect until the test makes it the focused one, and
    // each test that does so sets the focus back to null at its end, because the configuration
    // manager is a shared instance.
    Ref<kx::KXConfig> scripts = [] {
        auto config = std::make_shared<kx::KXConfig>();
        config->uid_ = "cfg";
        return config;
    }();
};

TEST_F(ActionMethods, TheArgumentFormFollowsTheParametersGiven) {
    // An empty pair of braces makes an absent Value, which stands for a property the action does
    // not have.
    struct Case {
        const char* method;
        Value parameter, parameter1, parameter2;
        const char* call;
    };
    // A given "parameter" selects the one-argument form and the numbered ones are then ignored: a,
    // b and c sent to show:with: arrive as "a nil". Without it, parameter1 and parameter2 are
    // taken by position, so a lone parameter2 arrives second, as "nil two". A method with fewer
    // colons than arguments takes the leading ones, so one and two sent to show: arrive as "one".
    const Case cases[] = {
        {"refresh", {}, {}, {}, "refresh"},
        {"show:", Value("a"), Value("b"), {}, "show: a"},
        {"show:with:", Value("a"), Value("b"), Value("c"), "show:with: a nil"},
        {"show:with:", {}, {}, Value("two"), "show:with: nil two"},
        {"show:with:", {}, Value("one"), Value("two"), "show:with: one two"},
        // Extra arguments are dropped, as a message send would.
        {"refresh", Value("ignored"), {}, {}, "refresh"},
        {"show:", {}, Value("one"), Value("two"), "show: one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The screen is shared by all the cases, so the record is emptied to keep the comparison
        // below to this call alone.
        screen->calls.clear();
        auto props = dict({{Value("method"), Value(c.method)}});
        // Absent values are left out of the properties altogether, so the action sees a missing
        // key and not a key with an empty value.
        if (!c.parameter.isAbsent()) props->setObjectForKey(c.parameter, Value("parameter"));
        if (!c.parameter1.isAbsent()) props->setObjectForKey(c.parameter1, Value("parameter1"));
        if (!c.parameter2.isAbsent()) props->setObjectForKey(c.parameter2, Value("parameter2"));
        define("call", "invokeMethod", props);
        invoke("call");
        waitIdle();
        EXPECT_EQ(manager()->actionResult(), 0);
        EXPECT_EQ(screen->calls, std::vector<std::string>{c.call});
    }
    // A settable property answers its setter's name.
    EXPECT_EQ(run("invokeMethod", {{Value("method"), Value("setCaption:")}, {Value("parameter"), Value("Hi")}}), 0);
    EXPECT_EQ(screen->caption, "Hi");
}

TEST_F(ActionMethods, NamesOutsideTheClassTablesTakeTheInvalidSelectorPath) {
    struct Case {
        const char* type;
        const char* method;
        const char* logged;
    };
    // Names are matched whole, with their colons: refresh exists but "refresh:" does not, and
    // "setUid" without its colon is no setter's selector. The last two rows show that the action
    // manager too answers only to the names in its own table.
    const Case cases[] = {
        {"invokeMethod", "dealloc", "Invalid selector for invokeMethod: dealloc"},
        {"invokeMethod", "refresh:", "Invalid selector for invokeMethod: refresh:"},
        {"invokeMethod", "setUid", "Invalid selector for invokeMethod: setUid"},
        {"invokeRootMethod", "noSuchThing", "Invalid selector for invokeRootMethod: noSuchThing"},
        {"invokeAppMethod", "processAction", "Invalid selector for invokeAppMethod: processAction"},
        {"invokeAppMethod", "setActionRunning:", "Invalid selector for invokeAppMethod: setActionRunning:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        log.clear();
        EXPECT_EQ(run(c.type, {{Value("method"), Value(c.method)}}), 2);
        EXPECT_EQ(manager()->errorReason(), Value("Invalid selector for invoke method action"));
        EXPECT_EQ(log.count(c.logged), 1) << log.all();
        // A refused selector still completes the action, and does so once, so whatever follows the
        // action is not left waiting.
        EXPECT_EQ(completions("call"), 1);
    }
    // No active screen at all.
    delegate->activeViewController.reset();
    // The name is a good one, but there is no object to receive it. The run ends with the same
    // reason as for an unknown name.
    EXPECT_EQ(run("invokeMethod", {{Value("method"), Value("refresh")}}), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Invalid selector for invoke method action"));
}

TEST_F(ActionMethods, AThrowingMethodEndsTheActionWithAnError) {
    EXPECT_EQ(run("invokeMethod", {{Value("method"), Value("explode")}}), 2);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix: 0 when the reason begins with the text, npos otherwise. The same form is used
    // throughout these tests.
    EXPECT_EQ(manager()->errorReason().str().rfind("Exception invoking method explode: ", 0), 0u)
        << manager()->errorReason().str();
    EXPECT_EQ(log.count("went wrong"), 1) << log.all();
    EXPECT_EQ(log.count("Exception invoking method"), 1) << "one line says it\n" << log.all();
    // A value the method cannot take is refused the same way.
    EXPECT_EQ(run("invokeMethod", {{Value("method"), Value("setCaption:")}, {Value("parameter"), Value(dict({}))}}), 2);
    // A failed call must also release the manager, or it would still count as busy with this
    // action.
    EXPECT_FALSE(manager()->actionRunning());
}

TEST_F(ActionMethods, TheRootMethodGoesToTheContainersFirstScreen) {
    auto first = std::make_shared<CallableScreen>();
    auto second = std::make_shared<CallableScreen>();
    // The stack has first at the bottom and second on top. The message must go to the bottom
    // screen, not to the one on view and not to the active screen, which is why the other two
    // records are checked to be empty.
    auto stack = kx::KXNavigationController::withRootViewController(first);
    stack->pushViewControllerAnimated(second, false);
    delegate->rootController = stack;
    EXPECT_EQ(run("invokeRootMethod", {{Value("method"), Value("refresh")}}), 0);
    EXPECT_EQ(first->calls, std::vector<std::string>{"refresh"});
    EXPECT_TRUE(second->calls.empty());
    EXPECT_TRUE(screen->calls.empty());
    // A root that is not a container gets the message itself.
    delegate->rootController = second;
    EXPECT_EQ(run("invokeRootMethod", {{Value("method"), Value("refresh")}}), 0);
    EXPECT_EQ(second->calls, std::vector<std::string>{"refresh"});
    delegate->rootController = nav;
}

TEST_F(ActionMethods, AnIndexOrAnIdThatNamesNothingFailsTheCallWithAReason) {
    auto controllers = kx::KXControllerManager::sharedInstance();
    // The controller manager is a shared instance, so definitions left in it could answer to the
    // ids a, b and c used here.
    controllers->removeAllObjects();
    auto bar = std::make_shared<kx::KXTabBarController>();
    bar->setUid(Value("tabs"));
    // Each tab needs two records with the same id: a controller definition that names the class to
    // make, and a tab definition that points to it. Three tabs give the valid indexes 0 to 2 that
    // the expected reasons quote.
    for (const char* id : {"a", "b", "c"}) {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = id;
        def->className_ = "KXViewController";
        controllers->addDefinition(def);
        auto tab = std::make_shared<kx::KXTabDefinition>();
        tab->controllerId_ = id;
        bar->tabs_->addObject(Value(tab));
    }
    window->setRootViewController(bar);
    delegate->rootController = bar;
    turn();
    // An assertion that stops the test, because the check of the badge further down indexes the
    // second screen directly.
    ASSERT_EQ(bar->viewControllers().size(), 3u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* label;
        const char* type;
        const char* method;
        std::vector<Value> parameters;  // one: "parameter"; two: "parameter1" and "parameter2"
        const char* reason;             // after "Exception invoking method METHOD: "; null: succeeds
    };
    // A refusal can come from three places, told apart by the wording: the check of the argument's
    // kind ("parameter (index) takes a number"), the method's own check ("no tab at index") and
    // the setter's conversion ("the key "place" takes"). 2^63 is one more than the largest signed
    // 64-bit integer, so it passes as a number and must be stopped by the range check before any
    // conversion. In each group the accepted call comes first, and the checks after the loop rely
    // on that order.
    const Case cases[] = {
        {"a tab's place", "invokeRootMethod", "setSelectedIndex:", {Value(2)}, nullptr},
        {"past the tabs", "invokeRootMethod", "setSelectedIndex:", {Value(5)}, "no tab at index 5 (the tabs are numbered 0 to 2)"},
        {"below the tabs", "invokeRootMethod", "setSelectedIndex:", {Value(-1)}, "no tab at index -1"},
        // NaN, an infinity and text that is no number are no number at all: refused before the method.
        {"NaN", "invokeRootMethod", "setSelectedIndex:", {Value(nan)}, "parameter (index) takes a number, not the number "},
        {"an infinity", "invokeRootMethod", "setSelectedIndex:", {Value(inf)}, "parameter (index) takes a number, not "},
        {"2^63", "invokeRootMethod", "setSelectedIndex:", {Value(9223372036854775808.0)}, "no tab at index "},
        {"a fraction", "invokeRootMethod", "setSelectedIndex:", {Value(1.5)}, "no tab at index 1.5"},
        {"text that is no number", "invokeRootMethod", "setSelectedIndex:", {Value("second")},
         "parameter (index) takes a number, not the text \"second\""},
        {"a badge of a tab", "invokeRootMethod", "setTabBadge:toValue:", {Value("b"), Value("3")}, nullptr},
        // Without its badge the call would take the badge away: it is refused, and the badge stays.
        {"a badge not given", "invokeRootMethod", "setTabBadge:toValue:", {Value("b"), Value()},
         "parameter2 (badge) takes text and none was given"},
        {"a badge that is a list", "invokeRootMethod", "setTabBadge:toValue:", {Value("b"), Value(kx::Array::make())},
         "parameter2 (badge) takes text, not an array"},
        {"a badge of no tab", "invokeRootMethod", "setTabBadge:toValue:", {Value("nope"), Value("3")},
         "no tab has the id \"nope\" (the tabs: a, b, c)"},
        {"a loaded badge of no tab", "invokeRootMethod", "setTabBadge:toContentsOfUrl:", {Value("nope"), Value("http://127.0.0.1:9/b")},
         "no tab has the id \"nope\""},
        {"clearing the badge of no tab", "invokeRootMethod", "clearTabBadge:", {Value("nope")}, "no tab has the id \"nope\""},
        // Any whole-number setter reached by name.
        {"a whole number", "invokeMethod", "setPlace:", {Value(4)}, nullptr},
        {"NaN for a whole number", "invokeMethod", "setPlace:", {Value(nan)}, "the key \"place\" takes a whole number of 0 or more, not the number "},
        {"2^63 for a whole number", "invokeMethod", "setPlace:", {Value(9223372036854775808.0)}, "the key \"place\" takes a whole number of 0 or more, not the number "},
        {"below 0 for a count", "invokeMethod", "setPlace:", {Value(-3)}, "the key \"place\" takes a whole number of 0 or more, not the number -3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        auto props = dict({{Value("method"), Value(c.method)}});
        // The number of values picks the form of the call. With two, the first is stored as it is
        // and only the second may be absent, so a new row needs either one value or two.
        if (c.parameters.size() == 1) {
            props->setObjectForKey(c.parameters[0], Value("parameter"));
        } else {
            props->setObjectForKey(c.parameters[0], Value("parameter1"));
            if (!c.parameters[1].isAbsent()) props->setObjectForKey(c.parameters[1], Value("parameter2"));
        }
        define("call", c.type, props);
        delegate->activeViewController = screen;  // a tab shown makes its screen the active one
        invoke("call");
        waitIdle();
        if (!c.reason) {
            EXPECT_EQ(manager()->actionResult(), 0) << manager()->errorReason().description();
            continue;
        }
        EXPECT_EQ(manager()->actionResult(), 2);
        // Reasons in the table may be cut short, as for NaN, where the printed number is left off.
        // That is why the comparison below asks for a prefix and not for the whole text.
        const std::string expected = std::string("Exception invoking method ") + c.method + ": " + c.reason;
        EXPECT_EQ(manager()->errorReason().str().rfind(expected, 0), 0u) << manager()->errorReason().str();
        EXPECT_EQ(log.count(expected), 1) << "one line says why\n" << log.all();
    }
    // Index 2 was set by the first row, badge 3 on tab b by the first badge row, and place 4 by
    // the first setPlace: row. If any later, refused call had taken effect, one of these three
    // values would have changed.
    EXPECT_EQ(bar->selectedIndex(), 2u) << "no refused index selected anything";
    EXPECT_EQ(bar->viewControllers()[1]->tabBarItem()->badgeValue(), std::optional<std::string>("3"));
    EXPECT_EQ(screen->place, 4u);
    // Puts the fixture's own root back in both places where the tab bar had been installed.
    window->setRootViewController(nav);
    delegate->rootController = nav;
}

// One value of each kind a configuration can hand a method, and the kinds of argument that take it.
struct KindSample {
    const char* label;
    Value value;
    std::vector<kx::ArgumentKind> takenBy;  // besides Any, which takes every value
};

std::vector<KindSample> kindSamples() {
    using K = kx::ArgumentKind;
    // The samples are made afresh on every call, so a method that keeps or alters the rectangle,
    // dictionary or array it is given cannot spoil the sample for a later call.
    auto rect = std::make_shared<kx::KXRect>();
    rect->width = 10;
    rect->height = 10;
    // Kinds overlap, and the lists say how: the text "12" also serves as a number, the number 12
    // also serves as text and as a boolean, while NaN is no number and no text but does pass as a
    // boolean. The order counts too, since fitting takes the first sample that suits.
    return {
        {"text", Value("soon"), {K::Text, K::Date}},
        {"text of a number", Value("12"), {K::Text, K::Number, K::Date}},
        {"a number", Value(12), {K::Text, K::Number, K::Boolean}},
        {"NaN", Value(std::numeric_limits<double>::quiet_NaN()), {K::Boolean}},
        {"YES", Value(true), {K::Boolean}},
        {"a date", Value(kx::Date{1000.0}), {K::Date}},
        {"a dictionary", Value(dict({{Value("a"), Value(1)}})), {K::Dictionary}},
        {"an array", Value(kx::Array::make()), {K::Array}},
        {"a KXRect", Value(rect), {K::Record}},
    };
}

// A value the parameter takes.
Value fitting(const kx::MethodParameter& p) {
    // The first match wins. A Text or Any parameter gets "soon", a Number gets the text "12",
    // because that row stands before the number 12, and a Boolean gets the number 12. A record
    // parameter matches only if its class is KXRect, the one record among the samples.
    for (const KindSample& sample : kindSamples()) {
        if (p.kind == kx::ArgumentKind::Any ||
            std::find(sample.takenBy.begin(), sample.takenBy.end(), p.kind) != sample.takenBy.end()) {
            if (p.kind != kx::ArgumentKind::Record || p.recordClass == "KXRect") return sample.value;
        }
    }
    // A kind with no sample is recorded as a failure, yet a value is still returned so that the
    // sweep goes on to the other methods. A new argument kind therefore needs a row in
    // kindSamples.
    ADD_FAILURE() << "no sample of the kind " << kx::argumentKindName(p);
    return Value("x");
}

// Every method a configuration can call by name, on every screen class and the action manager,
// driven from the method tables: each argument of each other kind, and each needed argument
// missing, is refused before the method runs with a reason naming the parameter and its kind.
TEST_F(ActionMethods, EveryMethodByNameRefusesAnArgumentItCannotUse) {
    struct Target {
        const char* type;
        kx::Ref<kx::Object> object;
    };
    std::vector<Target> targets;
    const kx::Class& screens = kx::KXViewController::staticClass();
    const kx::Class& tabs = kx::KXTabBarController::staticClass();
    // Takes the two screen base classes and everything derived from either, then keeps the names
    // beginning with KX, which leaves out test classes such as CallableScreen. A class whose
    // create gives no object is skipped.
    for (const kx::Class* cls : kx::Class::all()) {
        const bool configured = cls == &screens || cls == &tabs || cls->isSubclassOf(screens) || cls->isSubclassOf(tabs);
        if (!configured || !cls->name().starts_with("KX")) continue;
        if (kx::Ref<kx::Object> made = cls->create()) targets.push_back({"invokeMethod", made});
    }
    // Without this an empty list would let the whole sweep pass without having called anything.
    ASSERT_FALSE(targets.empty());
    targets.push_back({"invokeAppMethod", manager()});

    // Lays the arguments out as a configuration would: a single one under "parameter", several
    // under "parameter1", "parameter2" and so on. Absent ones get no key.
    auto call = [&](const Target& target, const kx::Method& m, const std::vector<Value>& args) {
        auto props = dict({{Value("method"), Value(m.selector)}});
        if (args.size() == 1) {
            if (!args[0].isAbsent()) props->setObjectForKey(args[0], Value("parameter"));
        } else {
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (!args[i].isAbsent()) props->setObjectForKey(args[i], Value("parameter" + std::to_string(i + 1)));
            }
        }
        // A screen has to be the active one to receive invokeMethod. The action manager receives
        // invokeAppMethod itself, so for it the active screen is left as it was.
        if (target.object != manager()) delegate->activeViewController = std::dynamic_pointer_cast<plat::ViewController>(target.object);
        define("call", target.type, props);
        invoke("call");
        waitIdle();
    };

    for (const Target& target : targets) {
        for (const kx::Method* m : kx::methodsOf(target.object->classInfo())) {
            // A method without arguments has nothing to refuse, and calling it here would simply
            // run it.
            if (m->arity == 0) continue;
            SCOPED_TRACE(target.object->classInfo().name() + " " + m->selector);
            const std::vector<kx::MethodParameter> parameters = kx::parametersOf(target.object->classInfo(), *m);
            // The loop below pairs arguments with descriptions by position, so a count that
            // differs from the arity ends the test at once.
            ASSERT_EQ(parameters.size(), static_cast<std::size_t>(m->arity));
            for (std::size_t i = 0; i < parameters.size(); ++i) {
                const kx::MethodParameter& p = parameters[i];
                EXPECT_FALSE(p.name.empty()) << "the argument is described where the method is listed";
                const std::string carrier = m->arity == 1 ? "parameter" : "parameter" + std::to_string(i + 1);
                // The selector keeps its own colon before the separator, so a reason for
                // setSelectedIndex: reads "Exception invoking method setSelectedIndex:: parameter
                // (index) takes ...", with two colons.
                const std::string prefix = "Exception invoking method " + m->selector + ": " + carrier + " (" + p.name + ") takes ";
                std::vector<Value> args;
                // All arguments start out acceptable, and only the one at i is then replaced. A
                // refusal can thus be put down to that argument alone, and the name in the
                // expected reason is certain. The list is rebuilt for each i so that no bad value
                // is carried over.
                for (const kx::MethodParameter& other : parameters) args.push_back(fitting(other));
                for (const KindSample& sample : kindSamples()) {
                    // The same rule as in fitting, and the two must be changed together. Accepted
                    // samples are skipped because they would run the method for real instead of
                    // having it refused.
                    const bool taken = p.kind == kx::ArgumentKind::Any ||
                                       (std::find(sample.takenBy.begin(), sample.takenBy.end(), p.kind) != sample.takenBy.end() &&
                                        (p.kind != kx::ArgumentKind::Record || p.recordClass == "KXRect"));
                    if (taken) continue;
                    SCOPED_TRACE(std::string(carrier) + " given " + sample.label);
                    log.clear();
                    args[i] = sample.value;
                    call(target, *m, args);
                    EXPECT_EQ(manager()->actionResult(), 2);
                    EXPECT_EQ(manager()->errorReason().str().rfind(prefix, 0), 0u) << manager()->errorReason().description();
                    EXPECT_EQ(log.count(prefix), 1) << "one line says why\n" << log.all();
                }
                // An optional argument may be left out, so the check for a missing one applies
                // only to those marked as required.
                if (!p.required) continue;
                SCOPED_TRACE(std::string(carrier) + " not given");
                for (const Value& none : {Value(), Value("")}) {
                    args[i] = none;
                    call(target, *m, args);
                    EXPECT_EQ(manager()->actionResult(), 2);
                    // Here the full reason is known and is compared whole. For a text argument
                    // named badge in second place it ends in "parameter2 (badge) takes text and
                    // none was given".
                    EXPECT_EQ(manager()->errorReason().str(), prefix + kx::argumentKindName(p) + " and none was given");
                }
            }
        }
    }
    delegate->activeViewController = screen;
}

// A method given what it takes that still could not do its work fails the run with the reason,
// where it ended in success after a line, or with none.
TEST_F(ActionMethods, AMethodThatCouldNotDoItsWorkFailsTheRun) {
    struct Case {
        const char* label;
        const char* cls;
        const char* method;
        Value parameter;
        const char* reason;  // after "Exception invoking method METHOD: "
    };
    // Each screen is newly made and has no action, list or map setting configured, so the methods
    // have nothing to work with. The first two rows separate the stages: "nosuch" is stopped by
    // the check of the argument, while "5" passes as a number and fails only inside setTrigger:
    // for want of an action.
    const Case cases[] = {
        {"an interval that is no number", "KXViewController", "setTrigger:", Value("nosuch"),
         "parameter (interval) takes a number, not the text \"nosuch\""},
        {"a trigger with no action", "KXViewController", "setTrigger:", Value("5"), "the screen has no trigger action to run"},
        {"a timer with no action", "KXViewController", "startTimer:", Value(5), "the screen has no timer action to run"},
        {"marking with no list shown", "KXViewController", "markAllItemsAsViewedWithDatetime:", Value(),
         "the screen shows no list of items to mark as viewed"},
        {"marking all with no list shown", "KXViewController", "markAllItemsAsViewed", Value(),
         "the screen shows no list of items to mark as viewed"},
        {"a zoom by nothing", "KXImageViewController", "zoomIn:", Value(0), "the factor 0 is not above 0"},
        {"a zoom out below nothing", "KXImageViewController", "zoomOut:", Value("-2"), "the factor -2 is not above 0"},
        {"a visibility that is neither", "KXMapViewController", "setUserLocationVisibility:", Value("sometimes"),
         "the visibility \"sometimes\" is neither on nor off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        // The class is found by its name at run time, so a renamed or unregistered class stops the
        // test here and not at a null pointer further on.
        const kx::Class* cls = kx::Class::named(c.cls);
        ASSERT_TRUE(cls);
        auto target = std::dynamic_pointer_cast<plat::ViewController>(cls->create());
        ASSERT_TRUE(target);
        delegate->activeViewController = target;
        auto props = dict({{Value("method"), Value(c.method)}});
        if (!c.parameter.isAbsent()) props->setObjectForKey(c.parameter, Value("parameter"));
        define("call", "invokeMethod", props);
        invoke("call");
        waitIdle();
        EXPECT_EQ(manager()->actionResult(), 2);
        const std::string expected = std::string("Exception invoking method ") + c.method + ": " + c.reason;
        EXPECT_EQ(manager()->errorReason().str(), expected);
        EXPECT_EQ(log.count(expected), 1) << "one line says why\n" << log.all();
    }
    delegate->activeViewController = screen;
}

TEST_F(ActionMethods, AppMethodsReachTheManagersOperations) {
    // The built-in callAppMethod action with a region operation of the current configuration.
    // A region the configuration has not: nothing was enabled, and the run says so.
    EXPECT_EQ(run("invokeAppMethod", {{Value("method"), Value("enableRegion:")}, {Value("parameter"), Value("r1")}}), 2);
    // Shows that the name was found and the operation did run: the failure comes from the missing
    // region and not from the lookup of the method.
    EXPECT_EQ(log.count("Invalid selector"), 0);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to enable the region r1: the configuration has no region of that id"));
    EXPECT_EQ(run("invokeAppMethod", {{Value("method"), Value("disableRegion:")}, {Value("parameter"), Value("r1")}}), 2);
    // An image that cannot be loaded is reported by an alert, and the run fails: nothing was saved.
    EXPECT_EQ(run("invokeAppMethod", {{Value("method"), Value("saveImageUrlToAlbum:")},
                                      {Value("parameter"), Value("file:///no/such/image.png")}}),
              2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to load the image file:///no/such/image.png"));
    // Stops the test if no alert is up, since the next lines read through the pointer.
    ASSERT_TRUE(topAlert());
    EXPECT_EQ(topAlert()->title(), "Error");
    EXPECT_EQ(topAlert()->message(), "The image could not be loaded.");
}

TEST_F(ActionMethods, ScriptsRunWithTheirInputsAndANilResultIsAnError) {
    // Fails unless the inputs arrived.
    storeScript("setter", "function main() { if (kx_inputs.who + '/' + kx_inputs.n == 'Ann/1') return 'ok'; throw new Error('inputs'); }");
    storeScript("boom", "function main() { throw new Error('boom'); }");
    // Scripts are looked up by id in the focused configuration, so this must come before the first
    // invokeScript.
    kx::KXConfigManager::sharedInstance()->focusConfig(scripts);

    EXPECT_EQ(run("invokeScript", {{Value("oscrId"), Value("setter")},
                                   {Value("inputs"), Value(dict({{Value("who"), Value("Ann")}, {Value("n"), Value("1")}}))}}),
              0);
    // Three different failures share one form of reason: "boom" throws, "missing" was never
    // stored, and "setter" gets Bob and no n, so its comparison with "Ann/1" fails and it throws.
    // The id in the reason tells which script it was.
    for (const char* id : {"boom", "missing", "setter"}) {
        EXPECT_EQ(run("invokeScript", {{Value("oscrId"), Value(id)}, {Value("inputs"), Value(dict({{Value("who"), Value("Bob")}}))}}), 2);
        EXPECT_EQ(manager()->errorReason(), Value(std::string("Error invoking script: ") + id));
    }
    kx::KXConfigManager::sharedInstance()->focusConfig(nullptr);
}

TEST_F(ActionMethods, ScriptInputsOfAnyKindReachTheScript) {
    // The script answers what it was given; its default input stays under named inputs and
    // gives way to inputs that have no names.
    storeScript("echo", "function main() { return JSON.stringify(kx_inputs); }",
                dict({{Value("d"), Value("default")}}));
    kx::KXConfigManager::sharedInstance()->focusConfig(scripts);
    auto list = kx::Array::make();
    list->addObject(Value("a"));
    list->addObject(Value("b"));
    struct Case {
        const char* name;
        Value inputs;  // absent: none given
        const char* seen;
    };
    // Named inputs are merged over the script's defaults, so who joins d in one object. A list or
    // a plain text has no keys to merge by and replaces the defaults entirely, which is why d is
    // gone from the last two results.
    const Case cases[] = {
        {"none", Value(), R"({"d":"default"})"},
        {"dictionary", Value(dict({{Value("who"), Value("Ann")}})), R"({"d":"default","who":"Ann"})"},
        {"array", Value(list), R"(["a","b"])"},
        {"string", Value("plain"), R"("plain")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each run so that the answer of the previous case cannot pass for this
        // one.
        scripts->lastResult = Value();
        if (c.inputs.isAbsent()) {
            EXPECT_EQ(run("invokeScript", {{Value("oscrId"), Value("echo")}}), 0);
        } else {
            EXPECT_EQ(run("invokeScript", {{Value("oscrId"), Value("echo")}, {Value("inputs"), c.inputs}}), 0);
        }
        EXPECT_EQ(scripts->lastResult, Value(c.seen));
    }
    kx::KXConfigManager::sharedInstance()->focusConfig(nullptr);
}

// A script's call resolves the inputs it is given: a value the action resolved into them (a
// variable's, a lookup's) reaches the script as it is, in a dictionary, a list or a text, never
// read as a macro of its own there.
TEST_F(ActionMethods, AValueResolvedIntoAScriptsInputsReachesItAsItIs) {
    storeScript("echo", "function main() { return JSON.stringify(kx_inputs); }");
    kx::KXConfigManager::sharedInstance()->focusConfig(scripts);
    auto macros = kx::KXMacroManager::sharedInstance();
    // The variable v holds text that itself looks like a macro. Resolved once, $VAR(v) gives the
    // text $VAR(secret), as wanted. Resolved a second time it would give hunter2, so that word in
    // a result means the inputs were expanded twice.
    macros->setValueForVar(Value("hunter2"), "secret");
    macros->setValueForVar(Value("$VAR(secret)"), "v");
    // This is half a macro, and the tail field below is the other half. Neither means anything
    // alone, but joined they read $VAR(secret), which catches a second pass over the finished
    // text.
    macros->setValueForVar(Value("$VA"), "head");
    kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(
        Value(kx::Array::of({Value(dict({{Value("id"), Value("1")}, {Value("v"), Value("$VAR(secret)")}, {Value("tail"), Value("R(secret)")}}))})),
        Value("notes"), {});
    // Both lookups find the item of "notes" whose id is 1. L answers its v field and T its tail
    // field.
    kx_test::addGlobalLookup("L", "notes", "id", Value("1"), "v");
    kx_test::addGlobalLookup("T", "notes", "id", Value("1"), "tail");
    struct Case {
        const char* label;
        Value inputs;
        const char* seen;
    };
    // The raw strings need the delimiter j because the expected text contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    const Case cases[] = {
        {"a variable in a dictionary", Value(dict({{Value("who"), Value("$VAR(v)")}})), R"j({"who":"$VAR(secret)"})j"},
        {"a variable in a list", Value(kx::Array::of({Value("$VAR(v)")})), R"j(["$VAR(secret)"])j"},
        {"a variable as the text", Value("$VAR(v)"), R"j("$VAR(secret)")j"},
        {"a lookup in a dictionary", Value(dict({{Value("who"), Value("$LOOKUP(L)")}})), R"j({"who":"$VAR(secret)"})j"},
        {"a lookup in a list", Value(kx::Array::of({Value("$LOOKUP(L)")})), R"j(["$VAR(secret)"])j"},
        {"a lookup as the text", Value("$LOOKUP(L)"), R"j("$VAR(secret)")j"},
        {"a variable and a lookup joined", Value(dict({{Value("who"), Value("$VAR(head)$LOOKUP(T)")}})),
         R"j({"who":"$VAR(secret)"})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        scripts->lastResult = Value();
        EXPECT_EQ(run("invokeScript", {{Value("oscrId"), Value("echo")}, {Value("inputs"), c.inputs}}), 0);
        EXPECT_EQ(scripts->lastResult, Value(c.seen));
    }
    // The data store is a shared instance, so the notes are removed lest a later test find them.
    kx::KXDataStore::sharedInstance()->removeAllObjects();
    kx::KXConfigManager::sharedInstance()->focusConfig(nullptr);
}

}  // namespace
}  // namespace actions_test

namespace actions_test {
namespace {

// An interval a timer or trigger cannot run on (none, below nothing, a fraction of a second) is
// refused by name with a line, where the run ended in success and nothing ever ticked; one below
// the floor of ten seconds is taken as ten. A text is read as the same number by the argument's
// check and by the method: "0x10" is no number to either, where the check took it for 16 and the
// method for 0.
TEST_F(ActionMethods, AnIntervalThatCanStartNothingIsRefused) {
    struct Case {
        const char* label;
        Value interval;
        double period;        // 0: refused
        const char* refusal;  // the reason's end after "Exception invoking method METHOD: "
    };
    // Kept in one variable because the check of the log further down compares this pointer by
    // address, not by its text. A row that spelled out the same words in its own literal could
    // miss that check.
    const char* under = "is not one second or more: no ";
    // The boundaries in numbers: 0.5 is under one second and is refused, 5 is raised to the floor
    // of 10, and 16 is kept. Text may have spaces around it and may use an exponent, so " 16 " is
    // taken and "1e-9" is read as a number and then refused for its size.
    const Case cases[] = {
        {"zero", Value(0), 0, under},
        {"minus zero", Value(-0.0), 0, under},
        {"minus one", Value(-1), 0, under},
        {"half a second", Value(0.5), 0, under},
        {"a nanosecond", Value(1e-9), 0, under},
        {"a nanosecond as text", Value("1e-9"), 0, under},
        {"zero as text", Value("-0"), 0, under},
        {"hexadecimal text", Value("0x10"), 0, "parameter (interval) takes a number, not the text \"0x10\""},
        {"below the floor", Value(5), 10, nullptr},
        {"sixteen as text", Value(" 16 "), 16, nullptr},
    };
    for (const char* method : {"startTimer:", "setTrigger:"}) {
        const bool timer = std::string(method) == "startTimer:";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(method) + " " + c.label);
            auto target = std::make_shared<kx::KXViewController>();
            target->setUid(Value("ticker"));
            auto action = std::make_shared<kx::KXConfiguredAction>();
            // The screen is given an action so that the interval alone can be the cause of a
            // refusal. Without one the call would fail for having no timer or trigger action to
            // run.
            action->actionId_ = "none";
            (timer ? target->timerAction_ : target->triggerAction_) = action;
            delegate->activeViewController = target;
            log.clear();
            define("call", "invokeMethod", dict({{Value("method"), Value(method)}, {Value("parameter"), c.interval}}));
            invoke("call");
            waitIdle();
            const Ref<plat::Timer>& started = timer ? target->timer() : target->trigger();
            if (c.period == 0) {
                EXPECT_EQ(manager()->actionResult(), kx::kKXActionResultError);
                // The reason is read as text only if it is text. Otherwise an empty string stands
                // in, and the prefix check below fails with a readable message.
                const std::string reason = manager()->errorReason().isString() ? manager()->errorReason().str() : "";
                EXPECT_EQ(reason.rfind(std::string("Exception invoking method ") + method + ": ", 0), 0u) << reason;
                // A search anywhere in the text, because the reason names the interval between its
                // prefix and this wording.
                EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
                EXPECT_FALSE(started);
            } else {
                EXPECT_EQ(manager()->actionResult(), kx::kKXActionResultSuccess) << manager()->errorReason().description();
                ASSERT_TRUE(started);
                EXPECT_DOUBLE_EQ(started->timeInterval(), c.period);
            }
            // Only a refusal made by the method itself writes this line. The hexadecimal text is
            // turned down before the method runs, so no such line is expected for it.
            if (c.refusal == under) {
                EXPECT_EQ(log.count(timer ? "Screen ticker starts no timer: the interval " : "Screen ticker sets no trigger: the interval "), 1)
                    << log.all();
            }
            // Both are stopped before the screen goes out of use, so a timer started by an
            // accepted case cannot fire during a later one.
            target->killTimer();
            target->killTrigger();
        }
    }
    delegate->activeViewController = screen;
}

}  // namespace
}  // namespace actions_test
