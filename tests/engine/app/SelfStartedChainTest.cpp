// Rings of what the application shows by itself, each lived through a whole application life:
// configurations whose screens or did-show actions switch to each other, screens whose
// appearance pushes one whose appearance pops back, and their siblings (a modal, tabs, an
// action list, timers). Each ring is stopped at its bound with its line, the application then
// waits quietly with the last configuration settled, and a person's tap starts a fresh chain.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AppClasses/Runner.h"
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXNavigationChain.h"
#include "engine/app/AppLaunchHarness.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/Window.h"

using app_test::LaunchHarness;
using kx::Array;
using kx::Dictionary;
using kx::Value;

namespace {

constexpr const char* kChainLine = "steps by itself since a person's last input";

Value dict(std::initializer_list<std::pair<const char*, Value>> entries) {
    auto d = Dictionary::make();
    for (const auto& [key, value] : entries) d->setObjectForKey(value, Value(key));
    return Value(d);
}

Value list(std::initializer_list<Value> values) {
    auto a = Array::make();
    for (const Value& v : values) a->addObject(v);
    return Value(a);
}

Value run(const char* actionId) { return dict({{"KXClass", Value("KXConfiguredAction")}, {"actionId", Value(actionId)}}); }

Value action(const char* uid, const char* type, Value properties = dict({})) {
    return dict({{"KXClass", Value("KXAction")}, {"uid", Value(uid)}, {"type", Value(type)}, {"properties", properties}});
}

// A screen whose appearance runs `onAppear` (when given) and whose title bar button "Again"
// lets a person run `again`.
Value screen(const char* uid, const char* onAppear, const char* again, Value more = dict({})) {
    auto properties = more.dictionary()->mutableCopy();
    properties->setObjectForKey(Value(uid), Value("title"));
    if (onAppear) properties->setObjectForKey(run(onAppear), Value("viewDidAppearAction"));
    if (again) {
        auto button = run(again).dictionary()->mutableCopy();
        button->setObjectForKey(Value("Again"), Value("name"));
        properties->setObjectForKey(list({Value(button)}), Value("rightTitleActions"));
    }
    return dict({{"KXClass", Value("KXControllerDefinition")},
                 {"className", Value("KXViewController")},
                 {"uid", Value(uid)},
                 {"properties", Value(properties)}});
}

Value tabBar(const char* uid, std::initializer_list<const char*> tabs) {
    auto definitions = Array::make();
    for (const char* tab : tabs) {
        definitions->addObject(dict({{"KXClass", Value("KXTabDefinition")}, {"controllerId", Value(tab)}, {"name", Value(tab)}}));
    }
    return dict({{"KXClass", Value("KXControllerDefinition")},
                 {"className", Value("KXTabBarController")},
                 {"uid", Value(uid)},
                 {"properties", dict({{"tabs", Value(definitions)}})}});
}

// Every configuration knows every action of the test; each names its screens and root.
Value actions() {
    return list({
        action("restart", "restartCurrentConfig"),
        action("showSelf", "displayConfig", dict({{"uid", Value("ring")}})),
        action("activateSelf", "activateConfig", dict({{"uid", Value("ring")}})),
        action("toOther", "displayConfig", dict({{"uid", Value("other")}})),
        action("toRing", "displayConfig", dict({{"uid", Value("ring")}})),
        action("callOther", "callConfig", dict({{"uid", Value("other")}})),
        action("restore", "restoreConfig"),
        action("home", "displayMasterConfig"),
        action("pushB", "pushController", dict({{"controllerId", Value("b")}})),
        action("pushC", "pushController", dict({{"controllerId", Value("c")}})),
        action("showB", "showController", dict({{"controllerId", Value("b")}})),
        action("presentM", "modalController", dict({{"controllerId", Value("m")}})),
        action("pop", "invokeAppMethod", dict({{"method", Value("popViewController")}})),
        action("popRoot", "invokeAppMethod", dict({{"method", Value("popToRootViewController")}})),
        action("toTab2", "invokeRootMethod", dict({{"method", Value("setSelectedIndex:")}, {"parameter", Value(1)}})),
        action("toTab1", "invokeRootMethod", dict({{"method", Value("setSelectedIndex:")}, {"parameter", Value(0)}})),
        action("listPushB", "actionList", dict({{"actions", list({run("pushB")})}})),
        action("listPop", "actionList", dict({{"actions", list({run("pop")})}})),
    });
}

Value config(const char* uid, const char* root, Value screens, Value didShow = Value()) {
    auto c = dict({{"KXClass", Value("KXConfig")},
                   {"uid", Value(uid)},
                   {"name", Value(uid)},
                   {"version", Value(1)},
                   {"rootControllerDefinitionId", Value(root)},
                   {"controllerDefinitions", screens},
                   {"actions", actions()}});
    if (didShow.isPresent()) c.dictionary()->setObjectForKey(didShow, Value("configDidShowAction"));
    return c;
}

void writePlist(const Value& value, const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto data = plat::PropertyList::write(value);
    ASSERT_TRUE(data && plat::FileManager::writeData(*data, path, true)) << path;
}

struct Ring {
    const char* name;
    Value master;           // uid "ring"
    Value other;            // uid "other", in the bundle's Definitions; absent for none
    const char* line;       // a text of the refusal line; null: nothing goes round
};

class SelfStartedChain : public ::testing::Test {
protected:
    // Runs the application on its manual clock for `seconds`, letting configuration work end.
    static void live(LaunchHarness& h, double seconds) {
        for (double t = 0; t < seconds; t += 0.1) {
            h.clock->advance(0.1);
            ASSERT_TRUE(h.finishConfigWork());
        }
    }
    // What the application showed so far: screens appeared and configurations set.
    static int shown(const LaunchHarness& h) {
        return h.count("Raise event: viewDidAppear") + h.count("Set currentConfig:");
    }
    static int refusals(const LaunchHarness& h, const char* line) { return h.count(line); }
    static std::size_t analyticsFiles() {
        kx::KXLogger::flushLogNow();
        auto names = plat::FileManager::contentsOfDirectoryAtPath(kx::KXLogger::logDirectory());
        return names ? names->size() : 0;
    }
    // Whether the last configuration shown settled after it was set.
    static bool settledLast(const LaunchHarness& h) {
        long set = -1, settled = -1;
        for (std::size_t i = 0; i < h.lines.size(); ++i) {
            if (h.lines[i].find("Set currentConfig:") != std::string::npos) set = static_cast<long>(i);
            if (h.lines[i].find("Config did settle") != std::string::npos) settled = static_cast<long>(i);
        }
        return h.delegate->configReady && set >= 0 && settled > set;
    }
};

TEST_F(SelfStartedChain, EachRingStopsAtItsBoundSettlesAndAPersonsTapStartsAFreshChain) {
    const Ring rings[] = {
        {"the root screen's appearance restarts the configuration",
         config("ring", "a", list({screen("a", "restart", "restart")})), Value(), kChainLine},
        {"the root screen's appearance displays its own configuration",
         config("ring", "a", list({screen("a", "showSelf", "showSelf")})), Value(), kChainLine},
        {"the root screen's appearance activates its own configuration",
         config("ring", "a", list({screen("a", "activateSelf", "activateSelf")})), Value(), kChainLine},
        {"two configurations' root screens display each other",
         config("ring", "a", list({screen("a", "toOther", "toOther")})),
         config("other", "b", list({screen("b", "toRing", "toRing")})), kChainLine},
        {"a call answered by the other's restore",
         config("ring", "a", list({screen("a", "callOther", "callOther")})),
         config("other", "b", list({screen("b", "restore", "restore")})), kChainLine},
        {"the other configuration's root screen displays the master",
         config("ring", "a", list({screen("a", "toOther", "toOther")})),
         config("other", "b", list({screen("b", "home", "home")})), kChainLine},
        {"the master's did-show displays one whose root screen displays the master",
         config("ring", "a", list({screen("a", nullptr, "toOther")}), run("toOther")),
         config("other", "b", list({screen("b", "home", "home")})), kChainLine},
        {"did-show actions that display each other",
         config("ring", "a", list({screen("a", nullptr, "toOther")}), run("toOther")),
         config("other", "b", list({screen("b", nullptr, "home")}), run("home")),
         "configDidShow actions show each other"},
        {"a did-show action that displays its own configuration",
         config("ring", "a", list({screen("a", nullptr, nullptr)}), run("showSelf")), Value(), nullptr},
        {"A pushes B, whose appearance pops",
         config("ring", "a", list({screen("a", "pushB", nullptr), screen("b", "pop", "pop")})), Value(), kChainLine},
        {"A pushes B, whose appearance pops to the root",
         config("ring", "a", list({screen("a", "pushB", nullptr), screen("b", "popRoot", "popRoot")})), Value(),
         kChainLine},
        {"A pushes B, B pushes C, C pops to the root",
         config("ring", "a",
                list({screen("a", "pushB", nullptr), screen("b", "pushC", "pushC"), screen("c", "popRoot", "popRoot")})),
         Value(), kChainLine},
        {"A presents a modal whose appearance restarts the configuration",
         config("ring", "a", list({screen("a", "presentM", nullptr), screen("m", "restart", "restart")})), Value(),
         kChainLine},
        {"each tab's appearance chooses the other tab",
         config("ring", "tabs", list({tabBar("tabs", {"a", "b"}), screen("a", "toTab2", "toTab2"), screen("b", "toTab1", "toTab1")})),
         Value(), kChainLine},
        {"action lists push and pop",
         config("ring", "a", list({screen("a", "listPushB", nullptr), screen("b", "listPop", "listPop")})), Value(),
         kChainLine},
        {"A's timer pushes B, whose appearance pops",
         config("ring", "a",
                list({screen("a", nullptr, nullptr,
                            dict({{"timerInterval", Value("10")}, {"timerAction", run("pushB")}})),
                      screen("b", "pop", "pop")})),
         Value(), kChainLine},
        {"a timer at interval 0 pushes B, whose appearance pops",
         config("ring", "a",
                list({screen("a", nullptr, nullptr, dict({{"timerInterval", Value("0")}, {"timerAction", run("pushB")}})),
                      screen("b", "pop", "pop")})),
         Value(), nullptr},
        {"A's appearance only makes B active (showController), and B would push A",
         config("ring", "a", list({screen("a", "showB", nullptr), screen("b", "pushB", nullptr)})), Value(), nullptr},
    };

    for (const Ring& ring : rings) {
        SCOPED_TRACE(ring.name);
        LaunchHarness h;
        // Screens an earlier life kept to return to are no part of this one.
        auto configs = kx::KXConfigManager::sharedInstance();
        configs->setSavedConfig(nullptr);
        configs->setSavedRoot(nullptr);
        configs->setMasterRoot(nullptr);
        configs->setWorkingRoot(nullptr);
        writePlist(ring.master, h.bundle + "/masterConfig.plist");
        if (ring.other.isPresent()) writePlist(ring.other, h.bundle + "/Definitions/other.plist");

        h.launchThroughApplication();
        live(h, 120);

        // Stopped at the bound, with its line, once.
        if (ring.line) {
            EXPECT_EQ(refusals(h, ring.line), 1) << h.all();
        } else {
            EXPECT_EQ(refusals(h, kChainLine), 0) << h.all();
        }
        // Whatever went round did so no further than the bound allows (the launch's first
        // configuration included), and the application now waits: the next thing a person
        // does gets its turn.
        const int before = shown(h);
        EXPECT_LE(before, static_cast<int>(2 * kx::KXNavigationChain::kMaxSteps + 2)) << h.all();
        live(h, 60);
        EXPECT_EQ(shown(h), before) << "the application went on by itself\n" << h.all();
        EXPECT_FALSE(kx::KXConfigManager::sharedInstance()->configOperationUnderWay());
        EXPECT_TRUE(kx::KXActionManager::sharedInstance()->canRunAction());
        // The configuration on screen settled, and the log folder stays small.
        EXPECT_TRUE(settledLast(h)) << h.all();
        EXPECT_LE(analyticsFiles(), 4u);

        if (!ring.line) continue;
        // A person's tap on the screen left showing starts a fresh chain: the ring goes round
        // again, as far as before, and is stopped again.
        plat::View* again = kx::Runner::findViewShowingText(*h.delegate->window, "Again");
        ASSERT_NE(again, nullptr) << h.delegate->window->dumpTree();
        ASSERT_TRUE(h.app->tapView(*again));
        live(h, 120);
        EXPECT_EQ(refusals(h, ring.line), 2) << h.all();
        EXPECT_GE(shown(h) - before, static_cast<int>(kx::KXNavigationChain::kMaxSteps) / 2) << h.all();
        EXPECT_TRUE(settledLast(h)) << h.all();
    }
}

}  // namespace
