// A screen's own events (its appearance, its timer, its trigger) that open screens: a screen
// that opens itself from one, or a ring of screens opening each other, is stopped with a line,
// while what a person opens is never refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXTabBarController.h"

namespace actions_test {

// Screens that stop raising their appearance after 40 appearances in a test: a chain the engine
// failed to stop then ends with a wrong count instead of running for ever.
inline int appearances = 0;

class CappedScreen : public kx::KXViewController {
    KX_DECLARE_CLASS(CappedScreen)
public:
    void viewDidAppear(bool animated) override {
        if (++appearances > 40) return plat::ViewController::viewDidAppear(animated);
        KXViewController::viewDidAppear(animated);
    }
};
KX_CLASS(CappedScreen, kx::KXViewController) {}

class CappedBar : public kx::KXTabBarController {
    KX_DECLARE_CLASS(CappedBar)
public:
    void viewDidAppear(bool animated) override {
        if (++appearances > 40) return plat::TabBarController::viewDidAppear(animated);
        KXTabBarController::viewDidAppear(animated);
    }
};
KX_CLASS(CappedBar, kx::KXTabBarController) {}

namespace {

class ScreenEventOpening : public ActionsTest {
protected:
    void TearDown() override {
        ActionsTest::TearDown();
        kx::KXDataStore::sharedInstance()->removeAllObjects();
    }
    // A screen definition whose properties are `properties`.
    static void screen(const char* uid, const Ref<kx::Dictionary>& properties, const char* className = "CappedScreen") {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = uid;
        def->className_ = className;
        def->properties_ = properties;
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
    }
    static Value event(const char* actionId) { return Value(configured(actionId)); }
    std::size_t depth() const {
        std::size_t n = nav->viewControllers().size();
        // Each modal stack presented over the last adds its own screens.
        for (auto at = nav->presentedViewController(); at; at = at->presentedViewController()) {
            if (auto modal = std::dynamic_pointer_cast<plat::NavigationController>(at)) n += modal->viewControllers().size();
        }
        return n;
    }
};

TEST_F(ScreenEventOpening, AScreenThatOpensItselfFromItsOwnEventIsStoppedWithALine) {
    const std::string itself = "would open itself from its own event";
    const std::string inARow = "screens in a row were opened so; not opened";
    const std::size_t chain = kx::KXControllerManager::kMaxEventNesting;
    struct Case {
        const char* name;
        const char* opener;   // what a person runs to open the first screen
        std::size_t screens;  // on the stacks when it has settled, the root included
        const char* line;
        double settle = 3;    // seconds to let it run; timers and triggers fire after 10
    };
    const Case cases[] = {
        // root + the screen a person opened; its own event opens nothing more.
        {"appearance pushes itself", "openSelf", 2, itself.c_str()},
        {"appearance presents itself", "presentSelf", 2, itself.c_str()},
        {"appearance pushes itself through an action list", "pushListSelf", 2, itself.c_str()},
        {"timer pushes itself", "openTicker", 2, itself.c_str(), 45},
        {"trigger pushes itself", "openTrigger", 2, itself.c_str(), 45},
        {"a tab bar's appearance pushes itself", "openBar", 2, itself.c_str()},
        // root + the first + one for each step of the chain.
        {"two screens push each other", "openPing", 2 + chain, inARow.c_str()},
    };
    define("openSelf", "pushController", dict({{Value("controllerId"), Value("self")}}));
    define("presentSelf", "modalController", dict({{Value("controllerId"), Value("modalSelf")}}));
    define("pushListSelf", "pushController", dict({{Value("controllerId"), Value("listSelf")}}));
    define("listOpensSelf", "actionList", dict({{Value("actions"), Value(kx::Array::of({event("pushListSelf")}))}}));
    define("openTicker", "pushController", dict({{Value("controllerId"), Value("ticker")}}));
    define("openTrigger", "pushController", dict({{Value("controllerId"), Value("trigger")}}));
    define("openBar", "pushController", dict({{Value("controllerId"), Value("bar")}}));
    define("openPing", "pushController", dict({{Value("controllerId"), Value("ping")}}));
    define("openPong", "pushController", dict({{Value("controllerId"), Value("pong")}}));
    screen("self", dict({{Value("viewDidAppearAction"), event("openSelf")}}));
    screen("modalSelf", dict({{Value("viewDidAppearAction"), event("presentSelf")}}));
    screen("listSelf", dict({{Value("viewDidAppearAction"), event("listOpensSelf")}}));
    screen("ticker", dict({{Value("timerInterval"), Value("10")}, {Value("timerAction"), event("openTicker")}}));
    screen("trigger", dict({{Value("triggerInterval"), Value("10")}, {Value("triggerAction"), event("openTrigger")}}));
    auto tab = std::make_shared<kx::KXTabDefinition>();
    tab->controllerId_ = "self";  // a screen of its own, whose appearance is refused as above
    screen("bar", dict({{Value("viewDidAppearAction"), event("openBar")}, {Value("tabs"), Value(kx::Array::of({Value(tab)}))}}),
           "CappedBar");
    screen("ping", dict({{Value("viewDidAppearAction"), event("openPong")}}));
    screen("pong", dict({{Value("viewDidAppearAction"), event("openPing")}}));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        appearances = 0;
        // What a person opens is opened, whatever its events do next.
        invoke(c.opener);
        runFor(c.settle);
        EXPECT_EQ(depth(), c.screens);
        EXPECT_GE(log.count(c.line), 1) << "the refusal is logged";
        EXPECT_FALSE(manager()->actionRunning());
        EXPECT_FALSE(manager()->listRunning());
        nav->dismissViewControllerAnimatedCompletion(false, {});
        nav->popToRootViewControllerAnimated(false);
        runFor(1);
    }
}

TEST_F(ScreenEventOpening, DrilldownsChainedByAppearanceActionsStopAfterAChain) {
    // Each drilled list gets, from the action's context, the appearance action that drills again.
    auto drillContext = kx::Dictionary::make();
    drillContext->setObjectForKey(event("drillAgain"), Value("viewDidAppearAction"));
    define("drillAgain", "drilldown",
           dict({{Value("sourceId"), Value("rows")}, {Value("controllerContext"), Value(drillContext)}}));
    kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(
        Value(kx::Array::of({Value(kx::Dictionary::of({{Value("name"), Value("row")}}))})), Value("rows"), Value());
    define("openDrill", "pushController", dict({{Value("controllerId"), Value("drill")}}));
    screen("drill", dict({{Value("viewDidAppearAction"), event("drillAgain")}}));
    invoke("openDrill");
    runFor(3);
    // root + the screen a person opened + one list for each step of the chain.
    EXPECT_EQ(depth(), 2 + kx::KXControllerManager::kMaxEventNesting);
    EXPECT_EQ(log.count("screens in a row were opened so; not opened"), 1);
}

TEST_F(ScreenEventOpening, WhatAPersonOpensIsNeverCountedAsAnEventChain) {
    // A screen whose tap opens itself nests one level per tap, as deep as the person goes.
    define("openNested", "pushController", dict({{Value("controllerId"), Value("nested")}}));
    screen("nested", kx::Dictionary::make());
    const std::size_t taps = kx::KXControllerManager::kMaxEventNesting + 3;
    for (std::size_t i = 0; i < taps; ++i) {
        invoke("openNested");
        runFor(1);
    }
    EXPECT_EQ(depth(), taps + 1);
    EXPECT_EQ(log.count("not opened"), 0);
}

}  // namespace
}  // namespace actions_test
