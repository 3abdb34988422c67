// Screens made from controller definitions: the class by name, the properties by key, the
// hooks around them, the uid stamp, and the emergency screen when nothing can be made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/screens/KXTabBarController.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"

namespace screens_test {

// A screen that records its hooks and can fail in the second one.
class HookedScreen : public kx::KXViewController {
    KX_DECLARE_CLASS(HookedScreen)
public:
    std::vector<std::string> calls;
    void controllerWillReceiveProperties(const kx::Ref<kx::Dictionary>& p) override {
        calls.push_back("will tag=" + tagNow() + " keys=" + std::to_string(p ? p->count() : 0));
    }
    void controllerDidReceiveProperties(const kx::Ref<kx::Dictionary>&) override {
        calls.push_back("did tag=" + tagNow());
        if (tag_ && *tag_ == "fail") kx::throwException(kx::kNSGenericException, "the screen refused");
    }

private:
    std::string tagNow() const { return tag_ ? *tag_ : "-"; }
};
KX_CLASS(HookedScreen, kx::KXViewController) {}

namespace {

using kx::Dictionary;
using kx::KXControllerManager;
using kx::Value;

class ControllerCreation : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        KXControllerManager::sharedInstance()->removeAllObjects();
    }
    void define(const char* uid, const char* className, std::vector<std::pair<Value, Value>> properties = {}) {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = uid;
        if (className) def->className_ = className;
        for (auto& [k, v] : properties) def->properties_->setObjectForKey(v, k);
        KXControllerManager::sharedInstance()->addDefinition(def);
    }
    static std::string labelText(const kx::Ref<plat::ViewController>& c) {
        for (const auto& v : c->view()->subviews()) {
            if (auto label = std::dynamic_pointer_cast<plat::Label>(v)) return label->text();
        }
        return "<no label>";
    }
};

TEST_F(ControllerCreation, AnEmptyIdMakesTheRootScreenStampedWithTheRootId) {
    define("home", "KXViewController", {{"tag", "front"}, {"orientationLandscapeLeft", 0}});
    KXControllerManager::sharedInstance()->setRootControllerDefinitionId("home");
    for (const Value& id : {Value(), Value::null(), Value("")}) {
        SCOPED_TRACE(id.description());
        auto screen = std::dynamic_pointer_cast<kx::KXViewController>(KXControllerManager::controllerFromDefinition(id));
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->uid(), Value("home"));
        EXPECT_EQ(screen->tag_, "front");
        EXPECT_EQ(screen->orientationLandscapeLeft_, 0);
        EXPECT_EQ(screen->orientationPortrait_, -1) << "keys not given keep their defaults";
    }
}

TEST_F(ControllerCreation, TabBarsAreStampedAndOtherScreenClassesAreNot) {
    define("tabs", "KXTabBarController", {{"tag", "bar"}});
    define("stack", "UINavigationController", {{"navigationBarHidden", true}});

    auto tabs = std::dynamic_pointer_cast<kx::KXTabBarController>(KXControllerManager::controllerFromDefinition("tabs"));
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->uid(), Value("tabs"));
    EXPECT_EQ(tabs->tag_, "bar");

    auto stack = KXControllerManager::controllerFromDefinition("stack");
    auto nav = std::dynamic_pointer_cast<plat::NavigationController>(stack);
    ASSERT_TRUE(nav) << "a platform screen class is made as named";
    EXPECT_TRUE(nav->isNavigationBarHidden());
    EXPECT_FALSE(std::dynamic_pointer_cast<kx::KXViewController>(stack));
    EXPECT_EQ(log.count("Error attempting to create controller"), 0);
}

TEST_F(ControllerCreation, WhatCannotBeMadeGivesTheYellowEmergencyScreen) {
    define("ghost", "KXNoSuchScreen");
    define("anonymous", nullptr);
    // A class that exists but is no screen cannot be shown either.
    define("record", "KXControllerDefinition");
    for (const char* id : {"ghost", "anonymous", "record", "undefined"}) {
        SCOPED_TRACE(id);
        log.clear();
        auto screen = KXControllerManager::controllerFromDefinition(id);
        ASSERT_TRUE(screen);
        auto plain = std::dynamic_pointer_cast<kx::KXViewController>(screen);
        ASSERT_TRUE(plain);
        EXPECT_TRUE(plain->uid().isAbsent()) << "the emergency screen carries no uid";
        std::string message = std::string("Error attempting to create controller with id: ") + id;
        EXPECT_EQ(labelText(screen), message);
        EXPECT_EQ(screen->view()->backgroundColor(), plat::Color::yellowColor());
        EXPECT_EQ(log.count(message), 1);
    }
}

// A key the screen lacks, or a value a key refuses, ends the applying of the definition: the
// keys before it are set, those after it are not, and the creation's failure line names it.
// The screen is still made and carries its uid.
TEST_F(ControllerCreation, AKeyTheScreenRefusesStopsTheDefinitionWithTheCreationFailureLine) {
    struct Case {
        const char* id;
        std::vector<std::pair<Value, Value>> properties;
        const char* exception;
    };
    const Case cases[] = {
        {"lacking", {{"tag", "first"}, {"noSuchKey", 1}, {"activityMessage", "Loading"}}, "NSUndefinedKeyException"},
        {"refused", {{"tag", "first"}, {"activityWaitType", Value::null()}, {"activityMessage", "Loading"}},
         "NSInvalidArgumentException"},
    };
    for (const Case& c : cases) {
        log.clear();
        define(c.id, "KXViewController", c.properties);
        auto screen = std::dynamic_pointer_cast<kx::KXViewController>(KXControllerManager::controllerFromDefinition(c.id));
        ASSERT_TRUE(screen) << c.id;
        EXPECT_EQ(screen->uid(), Value(c.id));
        EXPECT_EQ(screen->tag_, "first") << c.id;
        EXPECT_NE(screen->activityMessage_, "Loading") << c.id << ": the keys after the refused one stay unset";
        EXPECT_EQ(screen->activityWaitType_, 0);
        EXPECT_EQ(log.count(std::string("Exception attempting to create a controller (") + c.id +
                            ") from definition: " + c.exception),
                  1)
            << log.all();
    }
}

TEST_F(ControllerCreation, HooksSurroundThePropertiesAndAFailureInsideIsLoggedWithTheScreenKept) {
    define("hooked", "HookedScreen", {{"tag", "ok"}, {"activityMessage", Value::null()}});
    define("failing", "HookedScreen", {{"tag", "fail"}});

    auto hooked = std::dynamic_pointer_cast<HookedScreen>(KXControllerManager::controllerFromDefinition("hooked"));
    ASSERT_TRUE(hooked);
    EXPECT_EQ(hooked->calls, (std::vector<std::string>{"will tag=- keys=2", "did tag=ok"}));

    auto failing = std::dynamic_pointer_cast<HookedScreen>(KXControllerManager::controllerFromDefinition("failing"));
    ASSERT_TRUE(failing) << "the partly made screen is returned";
    EXPECT_EQ(failing->uid(), Value("failing"));
    EXPECT_EQ(failing->tag_, "fail");
    EXPECT_EQ(log.count("Exception attempting to create a controller (failing) from definition: "
                        "NSGenericException\nreason: the screen refused"),
              1);
}

}  // namespace
}  // namespace screens_test
