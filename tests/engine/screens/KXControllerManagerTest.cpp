// Screens made from controller definitions: the class by name, the properties by key, the
// hooks around them, the uid stamp, and the emergency screen when nothing can be made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/screens/KXTabBarController.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"

namespace screens_test {

// A screen that records its hooks and can fail in the second one.
class HookedScreen : public kx::KXViewController {
    // Goes together with KX_CLASS below, which lets a definition name this class by the text
    // "HookedScreen".
    KX_DECLARE_CLASS(HookedScreen)
public:
    std::vector<std::string> calls;
    void controllerWillReceiveProperties(const kx::Ref<kx::Dictionary>& p) override {
        // Records the tag as it is before the properties are applied, and the number of keys
        // handed in; a null dictionary counts as 0.
        calls.push_back("will tag=" + tagNow() + " keys=" + std::to_string(p ? p->count() : 0));
    }
    void controllerDidReceiveProperties(const kx::Ref<kx::Dictionary>&) override {
        calls.push_back("did tag=" + tagNow());
        // Throws only once the tag has been applied, so a test can switch the failure on from the
        // definition and still see which properties the screen kept.
        if (tag_ && *tag_ == "fail") kx::throwException(kx::kNSGenericException, "the screen refused");
    }

private:
    // "-" marks a tag that was never set, which an empty string would not tell apart from an empty
    // tag.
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
        // The manager is shared by the whole process, so definitions left by another test would
        // otherwise still be found by their ids.
        KXControllerManager::sharedInstance()->removeAllObjects();
    }
    // Registers a definition under the given uid. A null className leaves the definition without a
    // class, which is how the "anonymous" screen is set up.
    void define(const char* uid, const char* className, std::vector<std::pair<Value, Value>> properties = {}) {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = uid;
        if (className) def->className_ = className;
        // The pairs are written key first, while setObjectForKey takes the value first.
        for (auto& [k, v] : properties) def->properties_->setObjectForKey(v, k);
        KXControllerManager::sharedInstance()->addDefinition(def);
    }
    // Looks at direct subviews only and takes the first label. The text returned when there is
    // none keeps a failed comparison readable.
    static std::string labelText(const kx::Ref<plat::ViewController>& c) {
        for (const auto& v : c->view()->subviews()) {
            if (auto label = std::dynamic_pointer_cast<plat::Label>(v)) return label->text();
        }
        return "<no label>";
    }
};

// Absent, null and empty text all count as an empty id. The uid must be the root id "home", not
// the empty id that was asked for.
TEST_F(ControllerCreation, AnEmptyIdMakesTheRootScreenStampedWithTheRootId) {
    define("home", "KXViewController", {{"tag", "front"}, {"orientationLandscapeLeft", 0}});
    KXControllerManager::sharedInstance()->setRootControllerDefinitionId("home");
    for (const Value& id : {Value(), Value::null(), Value("")}) {
        SCOPED_TRACE(id.description());
        auto screen = std::dynamic_pointer_cast<kx::KXViewController>(KXControllerManager::controllerFromDefinition(id));
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->uid(), Value("home"));
        EXPECT_EQ(screen->tag_, "front");
        // The 0 comes from the definition; the untouched portrait key next to it still reads -1,
        // so "forbidden" and "not given" stay different.
        EXPECT_EQ(screen->orientationLandscapeLeft_, 0);
        EXPECT_EQ(screen->orientationPortrait_, -1) << "keys not given keep their defaults";
    }
}

// What a key says about itself while it is set (a title cut to one line) names the screen.
TEST_F(ControllerCreation, KeysSetAtCreationKnowTheirScreensId) {
    // The logged line can name the screen only if the uid is stamped before the properties are
    // applied. Stamping it afterwards would leave the id out of messages written while a key is
    // being set.
    define("longtitle", "KXViewController", {{"title", std::string(1001, 'T')}});
    ASSERT_TRUE(KXControllerManager::controllerFromDefinition("longtitle"));
    EXPECT_EQ(log.count("The title of screen longtitle is 1001 bytes long"), 1) << log.all();
}

// The uid stamp covers KXViewController and KXTabBarController. A navigation controller is also
// made from its definition and receives its keys, but it is neither of these, so it gets no stamp.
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
    // Neither definition may have ended in the emergency screen, which would log this text.
    EXPECT_EQ(log.count("Error attempting to create controller"), 0);
}

// Four ways to fail share one result: a class name that does not exist, no class name at all, a
// class that is not a screen, and an id without a definition. The caller gets a screen in each
// case and never null.
TEST_F(ControllerCreation, WhatCannotBeMadeGivesTheYellowEmergencyScreen) {
    define("ghost", "KXNoSuchScreen");
    define("anonymous", nullptr);
    // A class that exists but is no screen cannot be shown either.
    define("record", "KXControllerDefinition");
    for (const char* id : {"ghost", "anonymous", "record", "undefined"}) {
        SCOPED_TRACE(id);
        // Cleared for each id, so the single line counted below belongs to this attempt.
        log.clear();
        auto screen = KXControllerManager::controllerFromDefinition(id);
        ASSERT_TRUE(screen);
        auto plain = std::dynamic_pointer_cast<kx::KXViewController>(screen);
        ASSERT_TRUE(plain);
        // The emergency screen is itself a KXViewController, so the missing uid is what tells it
        // from a screen made as defined.
        EXPECT_TRUE(plain->uid().isAbsent()) << "the emergency screen carries no uid";
        std::string message = std::string("Error attempting to create controller with id: ") + id;
        EXPECT_EQ(labelText(screen), message);
        EXPECT_EQ(screen->view()->backgroundColor(), plat::Color::yellowColor());
        EXPECT_EQ(log.count(message), 1);
    }
}

// A key the screen lacks, or a value a key refuses, is passed over with one line that names
// the screen, the key and why; the keys before and after it apply, and the screen is made with
// its uid.
TEST_F(ControllerCreation, AKeyTheScreenRefusesIsPassedOverWithOneLineAndTheOtherKeysApply) {
    // The id of each case is also the uid of its definition, so the cases do not overwrite each
    // other and the expected log line can quote it.
    struct Case {
        const char* id;
        Value key;
        Value value;
        const char* why;
    };
    const Case cases[] = {
        {"lacking", Value("noSuchKey"), Value(1), "KXViewController has no such key"},
        {"another class's key", Value("primarySortKey"), Value("title"), "KXViewController has no such key"},
        {"nil for a number", Value("activityWaitType"), Value::null(),
         "a value of the wrong kind: nothing where a whole number is expected"},
        {"a dictionary for text", Value("titleTemplate"), Value(Dictionary::make()),
         "a value of the wrong kind: a dictionary where text is expected"},
        {"a list for a number", Value("activityWaitType"), Value(kx::Array::make()),
         "a value of the wrong kind: a list where a whole number is expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        log.clear();
        // The refused key is placed between two good ones, so both checks below fail if a refusal
        // ends the loop over the keys or discards the screen.
        define(c.id, "KXViewController", {{"tag", "first"}, {c.key, c.value}, {"activityMessage", "Loading"}});
        auto screen = std::dynamic_pointer_cast<kx::KXViewController>(KXControllerManager::controllerFromDefinition(c.id));
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->uid(), Value(c.id));
        EXPECT_EQ(screen->tag_, "first");
        EXPECT_EQ(screen->activityMessage_, "Loading") << "the keys after the refused one apply";
        // Holds for all cases: the wait type is either the refused key, which must leave the
        // default 0, or is not given at all.
        EXPECT_EQ(screen->activityWaitType_, 0);
        // For the first case this gives: Screen "lacking": the key "noSuchKey" is passed over:
        // KXViewController has no such key.
        const std::string line = std::string("Screen \"") + c.id + "\": the key \"" + c.key.str() + "\" is passed over: " + c.why;
        EXPECT_EQ(log.count(line), 1) << log.all();
        // A refused key is dealt with on its own and must not reach the handler for failures of
        // the whole creation, which writes this text.
        EXPECT_EQ(log.count("Exception attempting to create a controller"), 0) << "no internal line";
    }
}

// Flags on screens are read as every flag is (the number 0 or 1, YES/NO, true/false, a
// boolean): anything else is NO with a line naming the key and the screen, and never costs the
// screen its other keys.
TEST_F(ControllerCreation, ScreenFlagsAreReadAsEveryFlagIs) {
    // The value read and the log line are separate results: "no" is a proper flag and gives NO
    // silently, while 2, 0.5, "on" and a dictionary also give NO but each write a line.
    struct Case {
        const char* label;
        Value value;
        bool read;
        bool line;
    };
    const Case cases[] = {
        {"YES", Value("YES"), true, false},     {"true", Value(true), true, false},
        {"1", Value(1), true, false},           {"text 1", Value("1"), true, false},
        {"no", Value("no"), false, false},      {"2", Value(2), false, true},
        {"0.5", Value(0.5), false, true},       {"on", Value("on"), false, true},
        {"a dictionary", Value(Dictionary::make()), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        // Every case defines the same id, so the definition of the case before has to go first.
        KXControllerManager::sharedInstance()->removeAllObjects();
        define("flagged", "KXViewController", {{"displaySearchBar", c.value}, {"tag", "kept"}});
        auto screen = std::dynamic_pointer_cast<kx::KXViewController>(KXControllerManager::controllerFromDefinition("flagged"));
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->displaySearchBar_, c.read);
        EXPECT_EQ(screen->tag_, "kept");
        EXPECT_EQ(log.count("Flag displaySearchBar of the screen \"flagged\" is not YES or NO"), c.line ? 1 : 0) << log.all();
        EXPECT_EQ(screen->uid(), Value("flagged")) << "not the emergency screen";
    }
}

// The first screen shows the order of the hooks, the second what remains when the later hook
// throws: the exception is caught inside the manager, and the caller gets the screen with its uid
// and the properties already applied.
TEST_F(ControllerCreation, HooksSurroundThePropertiesAndAFailureInsideIsLoggedWithTheScreenKept) {
    // The null message still counts as a key, hence keys=2 below, and it does not keep the second
    // hook from being called.
    define("hooked", "HookedScreen", {{"tag", "ok"}, {"activityMessage", Value::null()}});
    define("failing", "HookedScreen", {{"tag", "fail"}});

    auto hooked = std::dynamic_pointer_cast<HookedScreen>(KXControllerManager::controllerFromDefinition("hooked"));
    ASSERT_TRUE(hooked);
    // "will" sees no tag yet and "did" sees the final one, so the properties are applied between
    // the two calls.
    EXPECT_EQ(hooked->calls, (std::vector<std::string>{"will tag=- keys=2", "did tag=ok"}));

    auto failing = std::dynamic_pointer_cast<HookedScreen>(KXControllerManager::controllerFromDefinition("failing"));
    ASSERT_TRUE(failing) << "the partly made screen is returned";
    EXPECT_EQ(failing->uid(), Value("failing"));
    EXPECT_EQ(failing->tag_, "fail");
    // The line carries the id in brackets, then the exception's name, with the reason on an
    // indented line of its own.
    EXPECT_EQ(log.count("Exception attempting to create a controller (failing) from definition: "
                        "NSGenericException\n    reason: the screen refused"),
              1);
}

}  // namespace
}  // namespace screens_test
