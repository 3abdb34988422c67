// Every road that sets a screen's keys by name (a context, a setter called by name, the
// properties set on a shown screen, the built-in setProperties and callMethod with overrides, a
// list's member) places a value as the same key given in a context does, and fits it to what the
// key takes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXScreenMacroKeys.h"
#include "engine/screens/KXViewController.h"
#include "support/Lookups.h"

namespace actions_test {
namespace {

class ScreenKeyRoads : public ActionsTest {
public:
    void SetUp() override {
        ActionsTest::SetUp();
        kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter2"), "secret");
        kx_test::addGlobalLookup("L", "notes", "id", Value("1"), "v");
    }
    void TearDown() override {
        kx::KXDataStore::sharedInstance()->removeAllObjects();
        ActionsTest::TearDown();
    }

    // A screen of the class made active (not shown) under the id "s", with the keys given.
    static void defineScreen(const char* className, const Ref<kx::Dictionary>& properties = nullptr) {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = "s";
        def->className_ = className;
        if (properties) def->properties_->addEntriesFromDictionary(*properties);
        kx::KXControllerManager::sharedInstance()->removeAllObjects();
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
    }
    Ref<kx::Object> activeScreen() const { return delegate->activeViewController.lock(); }
    void open(const Ref<kx::Dictionary>& context = nullptr, const Value& item = {}) {
        auto props = dict({{Value("controllerId"), Value("s")}});
        if (context) props->setObjectForKey(Value(context), Value("controllerContext"));
        define("open", "showController", props);
        invoke("open", {.item = item});
        waitIdle();
    }

    // What the screen makes of the key when it reads it: a key it resolves macros in, resolved
    // as its kind reads it (a page, a URL, text); any other as it holds it.
    static std::string readBack(const Ref<kx::Object>& screen, const std::string& key) {
        const kx::Class& cls = screen->classInfo();
        Value held = screen->valueForKey(key);
        // Configured text the values were resolved into, kept apart, or a plain configured string.
        if (!kx::KXConfiguredText::isText(held)) return "(no text)";
        if (!kx::KXScreenKeyResolvesMacros(cls, key)) return held.isString() ? held.str() : kx::KXConfiguredText::of(held)->text();
        auto kind = kx::KXScreenKeyKind(cls, key, [&](std::string_view flag) -> std::optional<bool> {
            Value own = screen->valueForKey(flag);
            return own.isNil() ? std::nullopt : std::optional<bool>(own.boolValue());
        });
        auto macros = kx::KXMacroManager::sharedInstance();
        Value read = kind == kx::KXTextKind::Url    ? macros->resolveUrl(held)
                     : kind == kx::KXTextKind::Html ? macros->resolveHtmlWithItem(held, {})
                                                    : macros->resolveMacro(held);
        return read.isString() ? read.str() : "(no text)";
    }
};

// The value of an item or a lookup set into a key the screen reads again (its title template, a
// picture's URL, a page's URL) is data there, whichever road set it: the secret a value names is
// never shown or sent, and a value never adds a parameter to a URL. Each road reads back what
// the same key given in a context reads back.
TEST_F(ScreenKeyRoads, AValueSetIntoAScreensKeyIsDataWhicheverRoadSetsIt) {
    struct Key {
        const char* className;
        const char* key;
        const char* configured;  // "%" stands for the macro that brings the value
        Ref<kx::Dictionary> defined;
    };
    const Key keys[] = {
        {"KXViewController", "titleTemplate", "Note %", nullptr},
        {"KXViewController", "title", "Note %", nullptr},
        {"KXImageViewController", "imageUrl", "http://h/p.png?s=%", nullptr},
        {"KXTableViewController", "itemBackgroundImageUrl", "http://h/b.png?s=%", nullptr},
        {"KXWebViewController", "contentTemplate", "http://h/w?q=%", dict({{Value("contentIsUrl"), Value(true)}})},
        {"KXWebViewController", "contentTemplate", "<p>%</p>", dict({{Value("contentIsUrl"), Value(false)}})},
    };
    struct Source {
        const char* label;
        const char* macro;
    };
    const Source sources[] = {{"an item's value", "$ITEM(v)"}, {"a lookup's value", "$LOOKUP(L)"}};
    using Road = std::function<void(ScreenKeyRoads&, const std::string& key, const Value& configured, const Value& item)>;
    struct NamedRoad {
        const char* label;
        Road road;
    };
    auto setter = [](const std::string& key) {
        return "set" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])))) + key.substr(1) + ":";
    };
    const NamedRoad roads[] = {
        {"a setter called by name",
         [&](ScreenKeyRoads& t, const std::string& key, const Value& configured, const Value& item) {
             t.open();
             define("set", "invokeMethod", dict({{Value("method"), Value(setter(key))}, {Value("parameter"), configured}}));
             invoke("set", {.item = item});
         }},
        {"applyProperties: called by name",
         [](ScreenKeyRoads& t, const std::string& key, const Value& configured, const Value& item) {
             t.open();
             define("set", "invokeMethod",
                    dict({{Value("method"), Value("applyProperties:")}, {Value("parameter"), Value(dict({{Value(key), configured}}))}}));
             invoke("set", {.item = item});
         }},
        {"the built-in setProperties with overrides",
         [](ScreenKeyRoads& t, const std::string& key, const Value& configured, const Value& item) {
             t.open();
             invoke("setProperties", {.item = item, .overrides = dict({{Value("parameter"), Value(dict({{Value(key), configured}}))}})});
         }},
        {"the built-in callMethod with overrides",
         [&](ScreenKeyRoads& t, const std::string& key, const Value& configured, const Value& item) {
             t.open();
             invoke("callMethod", {.item = item,
                                   .overrides = dict({{Value("method"), Value(setter(key))}, {Value("parameter"), configured}})});
         }},
        {"a list's member setProperties",
         [](ScreenKeyRoads& t, const std::string& key, const Value& configured, const Value& item) {
             t.open();
             auto member = ActionsTest::configured("setProperties");
             member->propertyOverrides_->setObjectForKey(Value(dict({{Value(key), configured}})), Value("parameter"));
             define("list", "actionList", dict({{Value("actions"), Value(kx::Array::of({Value(member)}))}}));
             invoke("list", {.item = item});
         }},
        {"a list's member calling the setter",
         [&](ScreenKeyRoads& t, const std::string& key, const Value& configured, const Value& item) {
             t.open();
             auto member = ActionsTest::configured("callMethod");
             member->propertyOverrides_->setObjectForKey(Value(setter(key)), Value("method"));
             member->propertyOverrides_->setObjectForKey(configured, Value("parameter"));
             define("list", "actionList", dict({{Value("actions"), Value(kx::Array::of({Value(member)}))}}));
             invoke("list", {.item = item});
         }},
    };
    const char* values[] = {"$VAR(secret)", "tea&admin=1#x", "$VA"};
    for (const Key& k : keys) {
        defineScreen(k.className, k.defined);
        for (const Source& source : sources) {
            std::string configured = k.configured;
            configured.replace(configured.find('%'), 1, source.macro);
            for (const char* v : values) {
                SCOPED_TRACE(std::string(k.className) + "." + k.key + " " + k.configured + ", " + source.label + " " + v);
                kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(
                    Value(kx::Array::of({Value(dict({{Value("id"), Value("1")}, {Value("v"), Value(v)}}))})), Value("notes"), {});
                const Value item(dict({{Value("v"), Value(v)}}));
                // The road that holds: the key given in the context of the action that opens the screen.
                open(dict({{Value(k.key), Value::configured(configured)}}), item);
                ASSERT_TRUE(activeScreen());
                const std::string expected = readBack(activeScreen(), k.key);
                EXPECT_EQ(expected.find("hunter2"), std::string::npos) << expected;
                if (std::string(k.configured).starts_with("Note")) {
                    EXPECT_EQ(expected, std::string("Note ") + v) << "the value arrived whole";
                } else {
                    EXPECT_EQ(expected.find("&admin=1"), std::string::npos) << "no parameter added: " << expected;
                }
                for (const NamedRoad& road : roads) {
                    SCOPED_TRACE(road.label);
                    log.clear();
                    road.road(*this, k.key, Value::configured(configured), item);
                    waitIdle();
                    EXPECT_EQ(manager()->actionResult(), 0) << manager()->errorReason().description() << log.all();
                    ASSERT_TRUE(activeScreen());
                    EXPECT_EQ(readBack(activeScreen(), k.key), expected);
                }
            }
        }
        // The control: a secret the configuration itself names is read by the screen, so a check
        // that never finds the secret would pass for nothing.
        SCOPED_TRACE(std::string(k.className) + "." + k.key + " control");
        std::string configured = k.configured;
        configured.replace(configured.find('%'), 1, "$VAR(secret)");
        open(dict({{Value(k.key), Value::configured(configured)}}));
        if (std::string(k.key) != "title") {
            EXPECT_NE(readBack(activeScreen(), k.key).find("hunter2"), std::string::npos);
        }
    }
}

// A value is fitted to what its key takes, by every road: a flag that is no flag, a number that
// is none, a container for text refuse a call by name with a reason naming the key (the keys
// given with it are not set), and are passed over with one line in a context; never a line
// about an internal conversion or a pointer.
TEST_F(ScreenKeyRoads, AValueOfAKindItsKeyDoesNotTakeIsRefusedWithAReason) {
    defineScreen("KXViewController");
    struct Case {
        const char* key;
        Value value;
        const char* refusal;  // after `the key "KEY" takes `; null: taken
        std::function<bool(kx::KXViewController&)> held;
    };
    const Case cases[] = {
        {"fadeOnRotate", Value("maybe"), "YES or NO, not the text \"maybe\"", nullptr},
        {"fadeOnRotate", Value(kx::Dictionary::make()), "YES or NO, not a dictionary", nullptr},
        {"fadeOnRotate", Value(2), "YES or NO, not the number 2", nullptr},
        {"fadeOnRotate", Value("no"), nullptr, [](kx::KXViewController& s) { return !s.fadeOnRotate_; }},
        {"lifetimeVisible", Value("abc"), "a number, not the text \"abc\"", nullptr},
        {"lifetimeVisible", Value("2.5"), nullptr, [](kx::KXViewController& s) { return s.lifetimeVisible_ == 2.5; }},
        {"timerInterval", Value("abc"), "a number (or a macro that gives one), not the text \"abc\"", nullptr},
        {"timerInterval", Value(" 30 "), nullptr, [](kx::KXViewController& s) { return s.timerInterval_ == " 30 "; }},
        {"timerInterval", Value("$VAR(n)"), nullptr,
         [](kx::KXViewController& s) {
             return kx::KXMacroManager::sharedInstance()->resolveMacro(Value(s.timerInterval_.value_or(""))) == Value("7");
         }},
        {"activityWaitType", Value("1.5"), "a whole number, not the text \"1.5\"", nullptr},
        {"activityWaitType", Value("2"), nullptr, [](kx::KXViewController& s) { return s.activityWaitType_ == 2; }},
        {"titleTemplate", Value(kx::Array::make()), "text, not a list", nullptr},
        {"titleTemplate", Value(12), nullptr, [](kx::KXViewController& s) { return s.titleTemplate_ == "12"; }},
    };
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("7"), "n");
    auto screen = [&] { return std::dynamic_pointer_cast<kx::KXViewController>(activeScreen()); };
    for (const Case& c : cases) {
        const std::string setter = "set" + std::string(1, static_cast<char>(std::toupper(c.key[0]))) + (c.key + 1) + ":";
        struct Road {
            const char* label;
            const char* method;
            Value parameter;
        };
        const Road roads[] = {
            {"the setter", setter.c_str(), c.value},
            // The title given with it is not set when the call is refused.
            {"applyProperties:", "applyProperties:", Value(dict({{Value("tag"), Value("set")}, {Value(c.key), c.value}}))},
        };
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(road.label) + ": " + c.key + " " + c.value.description());
            open();
            ASSERT_TRUE(screen());
            log.clear();
            define("set", "invokeMethod", dict({{Value("method"), Value(road.method)}, {Value("parameter"), road.parameter}}));
            invoke("set");
            waitIdle();
            EXPECT_EQ(log.count("unrecognized selector"), 0) << log.all();
            if (!c.refusal) {
                EXPECT_EQ(manager()->actionResult(), 0) << manager()->errorReason().description();
                EXPECT_TRUE(c.held(*screen()));
                continue;
            }
            EXPECT_EQ(manager()->actionResult(), 2);
            const std::string reason = std::string("Exception invoking method ") + road.method + ": the key \"" + c.key +
                                       "\" takes " + c.refusal;
            EXPECT_EQ(manager()->errorReason(), Value(reason));
            EXPECT_EQ(log.count(reason), 1) << log.all();
            EXPECT_FALSE(screen()->tag_ == "set") << "a call refused sets none of its keys";
        }
        // In a context the key is passed over with one line, and the screen opens with its others.
        SCOPED_TRACE(std::string("context: ") + c.key);
        log.clear();
        open(dict({{Value("tag"), Value("set")}, {Value(c.key), c.value}}));
        ASSERT_TRUE(screen());
        EXPECT_EQ(screen()->tag_, std::optional<std::string>("set"));
        EXPECT_EQ(log.count("unrecognized selector"), 0) << log.all();
        if (c.refusal && std::string(c.key) != "fadeOnRotate") {
            EXPECT_EQ(log.count(std::string("Screen \"s\": the key \"") + c.key + "\" is passed over: a value of the wrong kind: "), 1)
                << log.all();
        }
    }
}

}  // namespace
}  // namespace actions_test
