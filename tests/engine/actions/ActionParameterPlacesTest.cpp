// The kind of text an action parameter is comes from the action table, never from its name: every
// parameter the table marks as a URL, of every action type (and every method parameter the table
// of methods marks so), places a value from an item or a prompt's answer as one query value; a
// method parameter that is a script takes a value as a literal, never as code.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "ActionsFixture.h"
#include "engine/actions/KXActionParameters.h"
#include "engine/actions/KXActionTypes.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXControllerManager.h"

namespace actions_test {

// A screen that answers the prompts itself, so that the run reaches its approval without a form.
class PlacesAnsweringScreen : public kx::KXViewController {
    KX_DECLARE_CLASS(PlacesAnsweringScreen)
public:
    Ref<kx::Dictionary> answers = kx::Dictionary::make();
    Ref<kx::Dictionary> promptContext() { return answers; }
};

KX_CLASS(PlacesAnsweringScreen, kx::KXViewController) {
    c.method("promptContext", &PlacesAnsweringScreen::promptContext);
    c.conforms("KXPromptContext");
}

namespace {

constexpr const char* kHostile = "tea&admin=1#x";

class ActionParameterPlaces : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        screen = std::make_shared<PlacesAnsweringScreen>();
        screen->answers = dict({{Value("typed"), Value(kHostile)}});
        delegate->activeViewController = screen;
    }

    // Runs the action up to its approval, reads the parameter as it would be performed, and
    // cancels, so that nothing is opened, fetched or added.
    Value valueAtApproval(const std::string& type, const std::string& name, Ref<kx::Dictionary> properties,
                          Value item = Value(dict({{Value("v"), Value(kHostile)}}))) {
        define("probe", type, properties);
        invoke("probe", {.item = item, .approve = Value("Go?")});
        for (int turns = 0; !topAlert() && manager()->actionRunning() && turns < 200; ++turns) turn();
        auto alert = topAlert();
        if (!alert) {
            ADD_FAILURE() << "no approval asked: " << manager()->errorReason().description() << "\n" << log.all();
            waitIdle();
            return {};
        }
        Value v = manager()->parameterValueForName(name);
        app->answerAlert("Cancel");
        waitIdle();
        return v;
    }

    Ref<PlacesAnsweringScreen> screen;
};

TEST_F(ActionParameterPlaces, EveryUrlParameterOfTheTablePlacesValuesAsOneQueryValue) {
    const std::string url = "http://h.example/p?id=$ITEM(v)&q=$PROMPT(typed)";
    const Value expected("http://h.example/p?id=tea%26admin%3D1%23x&q=tea%26admin%3D1%23x");
    std::set<std::string> tried;
    for (const kx::KXActionTypeEntry& type : kx::KXActionTypeTable()) {
        for (const kx::KXActionParameter& p : kx::KXActionParametersForCode(type.code)) {
            if (p.text != kx::KXTextKind::Url) continue;
            SCOPED_TRACE(std::string(type.name) + " " + p.name);
            tried.insert(std::string(type.name) + " " + p.name);
            EXPECT_EQ(valueAtApproval(type.name, p.name, dict({{Value(p.name), Value(url)}})), expected);
        }
    }
    for (const kx::KXMethodParameter& m : kx::KXMethodParameterTexts()) {
        if (m.text != kx::KXTextKind::Url) continue;
        SCOPED_TRACE(std::string(m.method) + " " + std::string(m.parameter));
        tried.insert(std::string(m.method) + " " + std::string(m.parameter));
        EXPECT_EQ(valueAtApproval("invokeAppMethod", std::string(m.parameter),
                                  dict({{Value("method"), Value(std::string(m.method))},
                                        {Value(std::string(m.parameter)), Value(url)}})),
                  expected);
    }
    // The parameters whose names say nothing of a URL are among them.
    for (const char* p : {"addPass pass", "replacePass pass", "removePass pass", "sendMail attach",
                          "saveImageUrlToAlbum: parameter", "uploadData data"}) {
        EXPECT_TRUE(tried.contains(p)) << p;
    }
    // A plain text parameter takes the value as it is, whatever its name.
    EXPECT_EQ(valueAtApproval("setVar", "value",
                              dict({{Value("var"), Value("x")}, {Value("value"), Value("id=$ITEM(v)&q=$PROMPT(typed)")}})),
              Value("id=tea&admin=1#x&q=tea&admin=1#x"));
}

TEST_F(ActionParameterPlaces, AScriptParameterTakesValuesAsLiterals) {
    screen->answers = dict({{Value("typed"), Value("1+String.fromCharCode(80,87,78)")}});
    EXPECT_EQ(valueAtApproval("invokeMethod", "parameter",
                              dict({{Value("method"), Value("evaluateJavaScript:")},
                                    {Value("parameter"), Value("show($PROMPT(typed), '$ITEM(v)')")}})),
              Value(R"(show('1\u002bString\u002efromCharCode\u002880\u002c87\u002c78\u0029', 'tea\u0026admin\u003d1\u0023x'))"));
}

// The context of a screen an action opens is read by that screen: each member is a key of the
// screen's class, and a value goes in as the class's key table says the key's text is read (a
// web screen's contentTemplate is a page, or a URL while contentIsUrl is YES), whatever the text
// looks like; a key the class lacks is placed by how its text reads. A key the screen resolves
// again (contentTemplate) is handed on with its values marked, and placed when the screen reads
// it as its kind; so is a key the resource loader reads (installJavaScriptFromResource), placed
// when the loader reads it.
TEST_F(ActionParameterPlaces, AScreensContextPlacesValuesAsTheScreenReadsEachKey) {
    auto defineScreen = [](const char* id, const char* cls, Ref<kx::Dictionary> properties) {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = id;
        def->className_ = cls;
        def->properties_ = properties;
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
    };
    defineScreen("page", "KXWebViewController", dict({{Value("contentIsUrl"), Value(false)}}));
    defineScreen("site", "KXWebViewController", dict({}));
    const std::string page = "tea&#38;admin&#61;1&#35;x";
    const std::string query = "tea%26admin%3D1%23x";
    struct Case {
        const char* screen;
        const char* key;
        const char* configured;
        std::string placed;
        Value flag = {};  // contentIsUrl in the context
        std::optional<kx::KXTextKind> screenReads = {};  // the kind the screen resolves it as
        bool loaderReads = false;  // the resource loader reads it, as a resource's name or a URL
    };
    using enum kx::KXTextKind;
    const Case cases[] = {
        {"page", "contentTemplate", "<p title='$ITEM(v)'>$PROMPT(typed)</p>",
         "<p title='" + page + "'>" + page + "</p>", {}, Html},
        {"site", "contentTemplate", "<p>$ITEM(v)</p>", "<p>" + page + "</p>", Value("NO"), Html},
        {"page", "contentTemplate", "/find?q=$ITEM(v)&t=$PROMPT(typed)", "/find?q=" + query + "&t=" + query,
         Value(true), Url},
        {"site", "contentTemplate", "/find?q=$ITEM(v)&t=$PROMPT(typed)", "/find?q=" + query + "&t=" + query, {}, Url},
        {"site", "installJavaScriptFromResource", "http://h.example/js/$ITEM(v)?q=$PROMPT(typed)",
         "http://h.example/js/tea&admin=1%23x?q=" + query, {}, {}, true},
        // a title is text, though it reads as a URL
        {"site", "titleTemplate", "http://h.example/?q=$ITEM(v)", "http://h.example/?q=tea&admin=1#x", {}, Text},
        // no key of the screen: its text reads as a URL
        {"site", "noSuchKey", "http://h.example/?q=$ITEM(v)", "http://h.example/?q=" + query},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " " + c.key + " " + c.configured);
        auto context = dict({{Value(c.key), Value::configured(c.configured)}});
        if (c.flag.isPresent()) context->setObjectForKey(c.flag, Value("contentIsUrl"));
        Value resolved = valueAtApproval("pushController", "controllerContext",
                                         dict({{Value("controllerId"), Value(c.screen)},
                                               {Value("controllerContext"), Value(context)}}));
        ASSERT_TRUE(resolved.dictionary());
        Value handedOn = resolved.dictionary()->objectForKey(c.key);
        if (c.screenReads) {
            handedOn = kx::KXMacroManager::sharedInstance()->resolveTextOfKindWithItemAndKeyIncludeLookups(
                *c.screenReads, handedOn, {}, {}, true);
        }
        if (c.loaderReads) handedOn = kx::KXMacroManager::sharedInstance()->resolveResourceIdOrUrlWithItem(handedOn, {});
        EXPECT_EQ(handedOn, Value(c.placed));
    }
}

// A screen resolves the macros of some keys when it shows them (its ...Template keys): a value
// the action puts into such a key of the context, from the item or an answer, is handed on
// marked as a value, and the screen's reading shows it as it came; a key the screen takes as
// written gets it plain.
TEST_F(ActionParameterPlaces, AValueHoldingAMacroStaysAValueInAKeyTheScreenResolvesAgain) {
    auto def = std::make_shared<kx::KXControllerDefinition>();
    def->uid_ = "site";
    def->className_ = "KXWebViewController";
    kx::KXControllerManager::sharedInstance()->addDefinition(def);
    screen->answers = dict({{Value("typed"), Value("$VAR(secret)")}});
    const Value item(dict({{Value("v"), Value("$VAR(secret)")}}));
    struct Case {
        const char* type;
        const char* key;
        const char* configured;
        const char* placed;
    };
    const Case cases[] = {
        {"pushController", "titleTemplate", "Note $ITEM(v) $PROMPT(typed)", "Note $VAR(secret) $VAR(secret)"},
        {"pushController", "contentTemplate", "$ITEM(v)", "$VAR(secret)"},
        {"pushController", "tag", "$ITEM(v)", "$VAR(secret)"},
        {"drilldown", "titleTemplate", "Note $ITEM(v)", "Note $VAR(secret)"},
    };
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter2"), "secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.key);
        Value resolved = valueAtApproval(c.type, "controllerContext",
                                         dict({{Value("controllerId"), Value("site")},
                                               {Value("controllerContext"), Value(dict({{Value(c.key), Value::configured(c.configured)}}))}}),
                                         item);
        ASSERT_TRUE(resolved.dictionary());
        Value handedOn = resolved.dictionary()->objectForKey(c.key);
        // The screen takes "tag" as written, and reads the other keys for macros.
        if (std::string_view(c.key) == "tag") {
            EXPECT_EQ(handedOn, Value(c.placed));
        } else {
            EXPECT_EQ(kx::KXMacroManager::sharedInstance()->resolveMacroWithItem(handedOn, item), Value(c.placed));
        }
    }
}

}  // namespace
}  // namespace actions_test
