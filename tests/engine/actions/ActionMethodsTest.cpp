// Calling engine code by name: messages to the active screen, the root screen's first screen
// and the action manager, through the class tables only; and configured scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXConfig.h"
#include "engine/data/KXMacroManager.h"
#include "engine/data/KXOScr.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/runtime/Exception.h"

namespace actions_test {

// A screen that records the messages it receives.
class CallableScreen : public kx::KXViewController {
    KX_DECLARE_CLASS(CallableScreen)
public:
    std::vector<std::string> calls;
    std::string caption;
    static std::string text(const Value& v) { return v.isNil() ? "nil" : v.description(); }
    void refresh() { calls.push_back("refresh"); }
    void show(const Value& a) { calls.push_back("show: " + text(a)); }
    void showWith(const Value& a, const Value& b) { calls.push_back("show:with: " + text(a) + " " + text(b)); }
    void explode() { kx::throwException("KXTestException", "went wrong"); }
    const std::string& getCaption() const { return caption; }
    void setCaption(const std::string& c) { caption = c; }
};

KX_CLASS(CallableScreen, kx::KXViewController) {
    c.method("refresh", &CallableScreen::refresh);
    c.method("show:", &CallableScreen::show);
    c.method("show:with:", &CallableScreen::showWith);
    c.method("explode", &CallableScreen::explode);
    c.accessor("caption", &CallableScreen::getCaption, &CallableScreen::setCaption);
}

namespace {

class ActionMethods : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        screen = std::make_shared<CallableScreen>();
        delegate->activeViewController = screen;
    }
    int run(const std::string& type, std::initializer_list<std::pair<Value, Value>> properties) {
        define("call", type, dict(properties));
        invoke("call");
        waitIdle();
        return manager()->actionResult();
    }
    // A configured script of the configuration `scripts`, stored under its id, with the default
    // inputs given.
    void storeScript(const std::string& id, const std::string& text, const Ref<kx::Dictionary>& defaults = nullptr) {
        scripts->ostrings_->setObjectForKey(
            Value(kx::NSStringAdditions::rotateBy(kx::NSStringAdditions::scramble(text), 18)), Value(id));
        auto script = std::make_shared<kx::KXOScr>();
        script->ostringId_ = id;
        if (defaults) script->inputs_ = defaults->mutableCopy();
        scripts->oscrs_->setObjectForKey(Value(script), Value(id));
    }
    Ref<CallableScreen> screen;
    Ref<kx::KXConfig> scripts = [] {
        auto config = std::make_shared<kx::KXConfig>();
        config->uid_ = "cfg";
        return config;
    }();
};

TEST_F(ActionMethods, TheArgumentFormFollowsTheParametersGiven) {
    struct Case {
        const char* method;
        Value parameter, parameter1, parameter2;
        const char* call;
    };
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
        screen->calls.clear();
        auto props = dict({{Value("method"), Value(c.method)}});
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
        EXPECT_EQ(completions("call"), 1);
    }
    // No active screen at all.
    delegate->activeViewController.reset();
    EXPECT_EQ(run("invokeMethod", {{Value("method"), Value("refresh")}}), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Invalid selector for invoke method action"));
}

TEST_F(ActionMethods, AThrowingMethodEndsTheActionWithAnError) {
    EXPECT_EQ(run("invokeMethod", {{Value("method"), Value("explode")}}), 2);
    EXPECT_EQ(manager()->errorReason().str().rfind("Exception invoking method explode: ", 0), 0u)
        << manager()->errorReason().str();
    EXPECT_EQ(log.count("went wrong"), 1) << log.all();
    EXPECT_EQ(log.count("Exception invoking method"), 1) << "one line says it\n" << log.all();
    // A value the method cannot take is refused the same way.
    EXPECT_EQ(run("invokeMethod", {{Value("method"), Value("setCaption:")}, {Value("parameter"), Value(dict({}))}}), 2);
    EXPECT_FALSE(manager()->actionRunning());
}

TEST_F(ActionMethods, TheRootMethodGoesToTheContainersFirstScreen) {
    auto first = std::make_shared<CallableScreen>();
    auto second = std::make_shared<CallableScreen>();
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

TEST_F(ActionMethods, AppMethodsReachTheManagersOperations) {
    // The built-in callAppMethod action with a region operation of the current configuration.
    EXPECT_EQ(run("invokeAppMethod", {{Value("method"), Value("enableRegion:")}, {Value("parameter"), Value("r1")}}), 0);
    EXPECT_EQ(log.count("Invalid selector"), 0);
    // An image that cannot be loaded is reported by an alert, and the run fails: nothing was saved.
    EXPECT_EQ(run("invokeAppMethod", {{Value("method"), Value("saveImageUrlToAlbum:")},
                                      {Value("parameter"), Value("file:///no/such/image.png")}}),
              2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to load the image file:///no/such/image.png"));
    ASSERT_TRUE(topAlert());
    EXPECT_EQ(topAlert()->title(), "Error");
    EXPECT_EQ(topAlert()->message(), "The image could not be loaded.");
}

TEST_F(ActionMethods, ScriptsRunWithTheirInputsAndANilResultIsAnError) {
    // Fails unless the inputs arrived.
    storeScript("setter", "function main() { if (kx_inputs.who + '/' + kx_inputs.n == 'Ann/1') return 'ok'; throw new Error('inputs'); }");
    storeScript("boom", "function main() { throw new Error('boom'); }");
    kx::KXConfigManager::sharedInstance()->focusConfig(scripts);

    EXPECT_EQ(run("invokeScript", {{Value("oscrId"), Value("setter")},
                                   {Value("inputs"), Value(dict({{Value("who"), Value("Ann")}, {Value("n"), Value("1")}}))}}),
              0);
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
    const Case cases[] = {
        {"none", Value(), R"({"d":"default"})"},
        {"dictionary", Value(dict({{Value("who"), Value("Ann")}})), R"({"d":"default","who":"Ann"})"},
        {"array", Value(list), R"(["a","b"])"},
        {"string", Value("plain"), R"("plain")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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

}  // namespace
}  // namespace actions_test
