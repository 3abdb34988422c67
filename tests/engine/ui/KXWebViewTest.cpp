// The engine's web view and its script bridge: wrapped text, the complete-load check, typed
// values in and out of a page, notifications and action invocation from a page, and a page
// served over loopback that calls the bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/config/ConfigTestContext.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXWebView.h"
#include "engine/ui/KXWebViewBridge.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Timer.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ScriptEngine.h"
#include "platform/ui/UiFixture.h"
#include "support/ClosedPort.h"
#include "support/ConsoleLogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"
#include "support/WebPageText.h"

namespace kx {
namespace {

struct Listener : KXWebViewDelegate {
    std::vector<std::string> events;
    std::vector<Ref<Dictionary>> notifications;
    bool allow = true;
    bool webViewShouldStartLoadWithRequest(plat::WebView&, const std::string& url,
                                           plat::WebViewNavigationType) override {
        events.push_back("should " + url);
        return allow;
    }
    void webViewDidStartLoad(plat::WebView&) override { events.push_back("start"); }
    void webViewDidFinishLoad(plat::WebView&) override { events.push_back("finish"); }
    void webViewDidFailLoadWithError(plat::WebView&, const Ref<Error>&) override { events.push_back("fail"); }
    void webViewDidReceiveJSNotificationWithDictionary(KXWebView&, const Ref<Dictionary>& payload) override {
        events.push_back("notification");
        notifications.push_back(payload);
    }
    void webViewDidCompletelyLoad(KXWebView&) override { events.push_back("complete"); }
};

struct RecordingActionManager : KXActionManager {
    std::vector<std::pair<Value, Value>> invoked;
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation& invocation) override {
        const Value& item = invocation.item;
        const Value& properties = invocation.properties;
        const Value& sender = invocation.sender;
        EXPECT_TRUE(item.isNil());
        EXPECT_TRUE(sender.isNil());
        invoked.emplace_back(actionId, properties);
    }
};

// The bundle with the bridge script is set before the resource manager first looks at it.
class WebBridge : public plat::test::UiTest {
protected:
    void SetUp() override {
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        char pattern[] = "/tmp/kxwebviewtest.XXXXXX";
        home = ::mkdtemp(pattern);
        plat::ApplicationHome::setRoot(home);
        UiTest::SetUp();
        shown.emplace();
        web = addView<KXWebView>(window, plat::Rect(0, 0, 320, 300));
        listener = std::make_shared<Listener>();
        web->setDelegate(listener);
    }
    void TearDown() override {
        web.reset();
        UiTest::TearDown();
        shown.reset();
        plat::Bundle::setMainBundlePath(".");
        std::filesystem::remove_all(home);
    }
    // Waits for the page's finish (or failure).
    bool loaded() {
        return kx_test::runMainLoopUntil([&] {
            return !web->isLoading() && !listener->events.empty() &&
                   (listener->events.back() == "finish" || listener->events.back() == "fail");
        });
    }
    // Waits (real time, at most 60 s) until `done` holds while the view's clock is moved on: the
    // page loads in real time.
    bool until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            clock->advance(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // Loads the page with the bridge and lets the completion check run.
    void loadWithBridge(const std::string& html) {
        web->setInstallBridge(true);
        web->loadHTMLStringBaseURL(html, "");
        ASSERT_TRUE(loaded());
        clock->advance(KXWebView::kCheckInterval);
        ASSERT_EQ(listener->events.back(), "complete");
        listener->events.clear();
    }

    std::string home;
    std::optional<config_test::ShownConfig> shown;
    Ref<KXWebView> web;
    std::shared_ptr<Listener> listener;
    log_test::ConsoleLogCapture log;
};

TEST_F(WebBridge, PlainTextIsWrappedInAStyledPage) {
    auto style = std::make_shared<KXStyle>();
    style->setValueForKey(Value("#ffff0000"), "foreColor");
    style->setValueForKey(Value(2), "elementAlignment");
    web->setStyle(style);
    web->loadHTMLStringBaseURL("Hello <b>there</b>", "");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(kx_test::pageBlocks(*web), (std::vector<std::string>{"Hello there"}));
    EXPECT_FALSE(web->isOpaque());
    const std::string sheet = kx_test::pageAnswer(*web, "document.head.textContent");
    EXPECT_NE(sheet.find("body { margin: 0 0 0 0; } body { "), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("color: #ff0000;"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("text-align: center;"), std::string::npos) << sheet;
    // Drawn in the style's colour: red ink, no margin, once the engine's picture has come.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return web->hasCurrentPicture(); }));
    auto image = window->renderImage();
    int red = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 640; ++x) {
            plat::Color c = image->pixelAt(x, y);
            red += c.red > 0.7 && c.green < 0.3 && c.blue < 0.3;
        }
    EXPECT_GT(red, 20);

    // Markup with "<HTML" is loaded as it is.
    web->loadHTMLStringBaseURL("<HTML><body><p>one</p><p>two</p></body></HTML>", "");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(kx_test::pageBlocks(*web), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(kx_test::pageAnswer(*web, "document.getElementsByTagName('style').length"), "0");
}

// A public page's load of this machine, held back by the web engine, is said in one line that
// names the page and the URL.
TEST_F(WebBridge, AHeldBackLoadOfAPublicPageIsSaidInALine) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    const std::string picture = server.url("/bytes?n=1&held-back-picture");
    web->loadHTMLStringBaseURL("<img src='" + picture + "'>", "http://public.example/page.html");
    ASSERT_TRUE(loaded());
    const std::string line = "Refused a load of the page http://public.example/page.html: " + picture;
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return log.count(line) > 0; }));
    EXPECT_EQ(log.count(line), 1);
    EXPECT_EQ(server.requestsWith("held-back-picture"), 0);
}

TEST_F(WebBridge, CompleteLoadComesOneCheckAfterTheFinish) {
    web->setHideWhileLoading(true);
    web->loadHTMLStringBaseURL("<html><body>x</body></html>", "");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(listener->events, (std::vector<std::string>{"start", "finish"}));
    // Hidden while it loads, shown again once the page is there.
    EXPECT_FALSE(web->isHidden());
    ASSERT_TRUE(web->loadStatusTimer());
    clock->advance(KXWebView::kCheckInterval);
    EXPECT_EQ(listener->events, (std::vector<std::string>{"start", "finish", "complete"}));
    EXPECT_FALSE(web->loadStatusTimer());
    clock->advance(5);
    EXPECT_EQ(listener->events.size(), 3u);

    // A new load stops the check of the page before: one completion, for the new page.
    listener->events.clear();
    web->loadHTMLStringBaseURL("<html><body>first</body></html>", "");
    ASSERT_TRUE(loaded());
    auto firstCheck = web->loadStatusTimer();
    ASSERT_TRUE(firstCheck);
    web->loadHTMLStringBaseURL("<html><body>second</body></html>", "");
    EXPECT_FALSE(firstCheck->isValid());
    EXPECT_EQ(web->checkCount(), 0);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return listener->events.size() == 4 && !web->isLoading(); }));
    clock->advance(1);
    EXPECT_EQ(listener->events, (std::vector<std::string>{"start", "finish", "start", "finish", "complete"}));
}

TEST_F(WebBridge, APageStillLoadingTimesOutWithoutCompleting) {
    // The page's own navigation never ends: the server holds it.
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    web->loadHTMLStringBaseURL("<html><body><script>setTimeout(function () { location.href = '" +
                                   server.url("/stall") + "'; }, 0);</script></body></html>",
                               "");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return listener->events.size() == 4; }))
        << ::testing::PrintToString(listener->events);
    EXPECT_EQ(listener->events.back(), "start");
    ASSERT_TRUE(web->isLoading());
    for (int i = 0; i < 100; ++i) clock->advance(KXWebView::kCheckInterval);
    EXPECT_EQ(log.count("KXWebView timed out before loading completely"), 0);
    EXPECT_TRUE(web->loadStatusTimer());
    clock->advance(KXWebView::kCheckInterval);
    EXPECT_EQ(log.count("KXWebView timed out before loading completely"), 1);
    EXPECT_FALSE(web->loadStatusTimer());
    clock->advance(60);
    for (const std::string& e : listener->events) EXPECT_NE(e, "complete");
}

TEST_F(WebBridge, TypedValuesDecodeByType) {
    auto typed = [](const char* type, Value value) {
        auto d = Dictionary::make();
        d->setObjectForKey(Value(type), Value("type"));
        if (value.isPresent()) d->setObjectForKey(value, Value("value"));
        return Value(d);
    };
    auto items = Dictionary::make();
    items->setObjectForKey(typed("string", Value("second")), Value("itm_1"));
    items->setObjectForKey(typed("number", Value(7)), Value("itm_0"));
    auto gappy = Dictionary::make();
    gappy->setObjectForKey(typed("string", Value("kept")), Value("itm_0"));
    gappy->setObjectForKey(typed("string", Value("lost")), Value("itm_5"));
    struct Case {
        const char* name;
        Value typedValue;
        Value decoded;
    };
    auto array = [](std::vector<Value> values) { return Value(Array::make(std::move(values))); };
    const Case cases[] = {
        {"string", typed("string", Value("text")), Value("text")},
        {"boolean", typed("boolean", Value(true)), Value(true)},
        {"number", typed("number", Value(2.5)), Value(2.5)},
        {"array in index order", typed("array", Value(items)), array({Value(7.0), Value("second")})},
        {"array with a gap keeps what decodes", typed("array", Value(gappy)), array({Value("kept")})},
        {"number that is text", typed("number", Value("12")), Value()},
        {"boolean that is a list", typed("boolean", array({Value(1)})), Value()},
        {"string that is a number", typed("string", Value(3)), Value()},
        {"type names are exact", typed("String", Value("x")), Value()},
        {"unknown type", typed("date", Value("x")), Value()},
        {"no value", typed("string", Value()), Value()},
    };
    for (const Case& c : cases) {
        auto d = c.typedValue.dictionary();
        EXPECT_EQ(KXWebView::createObjectWithTypeAndValue(d->objectForKey("type"), d->objectForKey("value")),
                  c.decoded)
            << c.name;
    }
}

TEST_F(WebBridge, ObjectsGoInAndComeBackTyped) {
    loadWithBridge("<html><body>bridge</body></html>");
    auto inner = Dictionary::make();
    inner->setObjectForKey(Value(false), Value("flag"));
    auto object = Dictionary::make();
    const std::string awkward = "it's \"quoted\" \\ </script> \xE2\x80\xA8 line \xE2\x80\xA9 end";
    object->setObjectForKey(Value(awkward), Value("text"));
    object->setObjectForKey(Value(42), Value("answer"));
    object->setObjectForKey(Value(true), Value("yes"));
    object->setObjectForKey(Value(Array::make({Value(1), Value("two")})), Value("list"));
    object->setObjectForKey(Value(inner), Value("inner"));
    ASSERT_TRUE(web->injectDictionaryObjectWithId(object, "inputs"));
    EXPECT_EQ(kx_test::pageAnswer(*web, "kx_inputs.text"), awkward);

    // Read back when the page answers.
    auto retrieved = [&](const char* id) {
        std::optional<Value> got;
        web->retrieveInjectedObjectWithId(id, [&got](const Value& value) { got = value; });
        EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return got.has_value(); })) << id;
        return got.value_or(Value());
    };
    Ref<Dictionary> back = retrieved("inputs").dictionary();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->objectForKey("text"), Value(awkward));
    EXPECT_EQ(back->objectForKey("answer"), Value(42.0));
    EXPECT_EQ(back->objectForKey("yes"), Value(true));
    EXPECT_EQ(back->objectForKey("list"), Value(Array::make({Value(1.0), Value("two")})));
    EXPECT_EQ(back->objectForKey("inner").dictionary()->objectForKey("flag"), Value(false));

    web->resetObjectReferences();
    EXPECT_TRUE(retrieved("inputs").isAbsent());

    // Ids that are not names are refused before any script runs.
    kx_test::pageAnswer(*web, "var touched = 0; var realRetrieve = KXBridge_retrieveInjectedObjectWithId;"
                                                "KXBridge_retrieveInjectedObjectWithId = function (id) { touched++; "
                                                "return realRetrieve(id); };");
    int answered = 0;
    for (const char* bad : {"x'); touched = 99; ('", "a b", "", "kx-id", "\xC3\xA9t\xC3\xA9"}) {
        EXPECT_FALSE(web->injectDictionaryObjectWithId(object, bad)) << bad;
        web->retrieveInjectedObjectWithId(bad, [&answered](const Value&) { ++answered; });
    }
    EXPECT_EQ(kx_test::pageAnswer(*web, "touched"), "0");
    // A script asked after them is answered after anything they had asked.
    bool after = false;
    web->evaluateJavaScriptFromString("1", [&after](const std::string&) { after = true; });
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return after; }));
    EXPECT_EQ(answered, 0);
    EXPECT_FALSE(web->injectDictionaryObjectWithId(nullptr, "nothing"));
}

TEST_F(WebBridge, PageNotificationsReachTheDelegateAndNeverNavigate) {
    loadWithBridge("<html><body><p>page</p></body></html>");
    auto actions = std::make_shared<RecordingActionManager>();
    KXActionManager::setSharedInstance(actions);

    kx_test::pageAnswer(*web, 
        "KXBridge_notify('saved', {name: 'Ann', count: 3, tags: ['a', 'b'], ok: true});"
        "KXBridge_notify('bad\\'id', {x: 1});"
        "location.href = 'kxbridge://notificationwithid=lower';"
        "kx_invokeAction('openDetail', {row: 4});");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
        return listener->notifications.size() == 1 && actions->invoked.size() == 1 &&
               log.count("Refused a bridge notification") == 2;
    })) << ::testing::PrintToString(listener->events);
    ASSERT_EQ(listener->notifications.size(), 1u);
    Ref<Dictionary> saved = listener->notifications[0];
    EXPECT_EQ(saved->objectForKey("name"), Value("Ann"));
    EXPECT_EQ(saved->objectForKey("count"), Value(3.0));
    EXPECT_EQ(saved->objectForKey("tags"), Value(Array::make({Value("a"), Value("b")})));
    EXPECT_EQ(saved->objectForKey("ok"), Value(true));
    // A notification the page's bridge holds no payload for is not the page's own.
    EXPECT_EQ(log.count("Refused a bridge notification with id 'lower' that the page did not post"), 1) << log.all();
    EXPECT_EQ(log.count("Refused a bridge notification with id 'bad'id'"), 1);
    ASSERT_EQ(actions->invoked.size(), 1u);
    EXPECT_EQ(actions->invoked[0].first, Value("openDetail"));
    EXPECT_EQ(actions->invoked[0].second.dictionary()->objectForKey("row"), Value(4.0));
    // No bridge URL reached the delegate's navigation question, nor loaded anything.
    for (const std::string& e : listener->events) EXPECT_EQ(e, "notification");
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(kx_test::pageBlocks(*web), (std::vector<std::string>{"page"}));

    // The script engine's view refuses invocations and only logs them.
    web->setBlockInvokeAction(true);
    kx_test::pageAnswer(*web, "kx_invokeAction('deleteAll', {})");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return log.count("actionId = 'deleteAll'") == 1; }));
    EXPECT_EQ(actions->invoked.size(), 1u);
    EXPECT_EQ(log.count("Attempt to call kx_invokeAction (actionId = 'deleteAll') during the evaluation of $OSCR or "
                        "invokeScript action is not allowed"),
              1);
    KXActionManager::setSharedInstance(nullptr);

    // Other navigations are the delegate's to decide.
    listener->events.clear();
    listener->allow = false;
    kx_test::pageAnswer(*web, "location.href = 'http://elsewhere.test/'");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !listener->events.empty(); }));
    EXPECT_EQ(listener->events, (std::vector<std::string>{"should http://elsewhere.test/"}));
}

// What a page writes as an action's parameters is read as the configuration's text, its macros
// resolved when the action runs; what it passes as values (the third argument) is data there,
// at any depth, and takes the place of a parameter of the same name.
TEST_F(WebBridge, APagesValuesReachTheActionAsDataAndItsParametersAsConfiguredText) {
    loadWithBridge("<html><body><p>page</p></body></html>");
    auto actions = std::make_shared<RecordingActionManager>();
    KXActionManager::setSharedInstance(actions);
    auto macros = KXMacroManager::sharedInstance();
    macros->setValueForVar(Value("hunter2"), "secret");
    macros->setValueForVar(Value("Ann"), "name");
    struct Case {
        const char* label;
        const char* call;  // the page's arguments after the action id
        const char* name;  // the parameter looked at, resolved as the action resolves it
        Value resolved;
    };
    const Case cases[] = {
        {"a parameter", "{message: 'Hi $VAR(name)'}", "message", Value("Hi Ann")},
        {"a value", "{}, {message: 'Hi $VAR(secret)'}", "message", Value("Hi $VAR(secret)")},
        {"a value over a parameter", "{message: '$VAR(name)'}, {message: '$VA'}", "message", Value("$VA")},
        {"a parameter beside values", "{title: '$VAR(name)'}, {message: '$VAR(secret)'}", "title", Value("Ann")},
        {"a value in a list", "{}, {terms: ['$VAR(secret)']}", "terms", Value(Array::make({Value("$VAR(secret)")}))},
        {"a value in a dictionary", "{}, {query: {q: '$VAR(secret)'}}", "query",
         Value(Dictionary::of({{Value("q"), Value("$VAR(secret)")}}))},
        {"a number", "{}, {count: 3}", "count", Value(3.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        actions->invoked.clear();
        kx_test::pageAnswer(*web, std::string("kx_invokeAction('say', ") + c.call + ")");
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return actions->invoked.size() == 1; }));
        EXPECT_EQ(actions->invoked[0].first, Value("say"));
        Ref<Dictionary> properties = actions->invoked[0].second.dictionary();
        ASSERT_TRUE(properties);
        EXPECT_EQ(macros->resolveMacrosInObjectWithItem(properties->objectForKey(c.name), {}), c.resolved);
    }
    KXActionManager::setSharedInstance(nullptr);
}

// The complete-load check's question to a page without the bridge is answered when the page
// gives it: a page busy in a script holds up neither the check's report nor the main loop, and
// the answer for a page replaced meanwhile is dropped.
TEST_F(WebBridge, TheCompleteLoadCheckDoesNotWaitForABusyPage) {
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced meanwhile" : "still shown");
        listener->events.clear();
        web->loadHTMLStringBaseURL("<html><body><button onclick=\"kx_invokeAction('go', {})\">Go</button></body></html>",
                                   "");
        ASSERT_TRUE(loaded());
        const int before = log.count("calls kx_invokeAction, which it has only when");
        web->runScript("var end = Date.now() + 1500; while (Date.now() < end) {}");
        clock->advance(KXWebView::kCheckInterval);
        EXPECT_EQ(listener->events.back(), "complete");
        EXPECT_EQ(log.count("calls kx_invokeAction, which it has only when"), before);
        if (replaced) {
            web->loadHTMLStringBaseURL("<html><body>other</body></html>", "");
            ASSERT_TRUE(loaded());
            bool after = false;
            web->evaluateJavaScriptFromString("1", [&after](const std::string&) { after = true; });
            ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return after; }));
            EXPECT_EQ(log.count("calls kx_invokeAction, which it has only when"), before);
        } else {
            int turns = 0;
            ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
                ++turns;
                return log.count("calls kx_invokeAction, which it has only when") == before + 1;
            }));
            EXPECT_GE(turns, 10) << "the main loop turned while the page was busy";
        }
        web->stopLoading();
    }
}

TEST(KXWebViewIds, NotificationIdsComeFromBridgeURLsOnly) {
    struct Case {
        const char* url;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"KXBridge://NotificationWithId=saved", "saved"},
        {"kxbridge://notificationwithid=Saved", "Saved"},
        {"KXBridge://NotificationWithId=a=b", "a=b"},
        {"KXBridge://NotificationWithId=", ""},
        {"KXBridge://Other=saved", std::nullopt},
        {"http://KXBridge://NotificationWithId=x", std::nullopt},
        {"KXBridge:/", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(KXWebView::getJSNotificationId(c.url), c.id) << c.url;
}

// A page's message to the host is anyone's text, read whole on the application's thread: past
// its bytes, or past what its values make, it is refused with a line and reads as no message.
TEST(KXWebViewMessages, APagesMessageIsBoundedInBytesAndInWhatItMakes) {
    const std::string entry = R"("a":{"type":"string","value":"x"})";
    std::string manyValues = "{" + entry + R"(,"b":[)";
    for (int i = 0; i < (1 << 20) + 10; ++i) manyValues += i ? ",[]" : "[]";
    manyValues += "]}";
    struct Case {
        const char* name;
        std::string json;
        const char* line;  // the refusal's line; null for a message that is read
    };
    const Case cases[] = {
        {"small", "{" + entry + "}", nullptr},
        {"long", "{" + entry + R"(,"b":")" + std::string((16u << 20) + 1, 'x') + "\"}", "bytes are more than 16777216"},
        {"many values", manyValues, "it makes more than 1048576 values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_test::ConsoleLogCapture log;
        const auto posted = KXWebViewBridge::postedNotificationFromAnswer("posted:" + c.json);
        ASSERT_TRUE(posted);
        const KXWebViewBridge::Evaluate evaluate = [&](std::string_view) { return std::optional<std::string>(c.json); };
        const Ref<Dictionary> asked = KXWebViewBridge::getJsonObjectForNotificationWithId(evaluate, "n");
        for (const Ref<Dictionary>& message : {*posted, asked}) {
            ASSERT_TRUE(message);
            EXPECT_EQ(message->objectForKey("a").isPresent(), c.line == nullptr);
        }
        EXPECT_EQ(log.count("A page's message to the host refused"), c.line ? 2 : 0) << log.all();
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 2);
        }
    }
}

// A page's message past the bound in bytes is refused in the page, before the application holds
// any of it: the answer that crosses is a few bytes, whether the message is long in characters,
// long only in bytes (characters of three bytes each), or an object; a small message, as text or
// as an object, comes whole.
TEST(KXWebViewMessages, APagesMessagePastItsBytesIsRefusedBeforeItLeavesThePage) {
    const std::string entry = R"({"a":{"type":"string","value":"x"}})";
    const std::string grown = "var x = c; while (x.length < n) x += x.slice(0, n - x.length); return x;";
    struct Case {
        const char* name;
        std::string page;  // the page's message, as its script makes it
        bool refused;
    };
    const Case cases[] = {
        {"small text", "function KXBridge_getJsonStringForObjectWithId(id) { return '" + entry + "'; }", false},
        {"small object", "function KXBridge_getJsonStringForObjectWithId(id) { return " + entry + "; }", false},
        {"long in characters",
         "function KXBridge_getJsonStringForObjectWithId(id) { var c = 'x', n = (16 << 20) + 1; " + grown + " }", true},
        {"long only in bytes",
         "function KXBridge_getJsonStringForObjectWithId(id) { var c = '\u20ac', n = 6 << 20; " + grown + " }", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::ScriptEngine engine;
        ASSERT_TRUE(engine.evaluate(c.page).ok());
        std::size_t longest = 0;
        const KXWebViewBridge::Evaluate scripts = KXWebViewBridge::scriptsOf(engine);
        const KXWebViewBridge::Evaluate evaluate = [&](std::string_view script) {
            std::optional<std::string> answer = scripts(script);
            if (answer) longest = std::max(longest, answer->size());
            return answer;
        };
        log_test::ConsoleLogCapture log;
        const Ref<Dictionary> message = KXWebViewBridge::getJsonObjectForNotificationWithId(evaluate, "n");
        ASSERT_TRUE(message);
        EXPECT_EQ(message->objectForKey("a").isPresent(), !c.refused);
        EXPECT_EQ(log.count("A page's message to the host refused"), c.refused ? 1 : 0) << log.all();
        if (c.refused) {
            EXPECT_EQ(log.count("characters are more than 16777216 bytes"), 1) << log.all();
            EXPECT_LT(longest, 64u);
        }
    }
}

// A page served over loopback, whose script calls the bridge once the engine has installed it.
TEST(KXWebViewLoopback, APageFromTheServerCallsTheBridge) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    char pattern[] = "/tmp/kxwebpage.XXXXXX";
    std::string home = ::mkdtemp(pattern);
    plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
    plat::ApplicationHome::setRoot(home);
    std::filesystem::create_directories(home + "/Documents/kxcache");
    {
        config_test::ShownConfig shown;
        const std::string page = home + "/page.html";
        std::ofstream(page) << "<html><body><h1 id='title'>Loopback page</h1><script>"
                               "function tell() {"
                               "  if (typeof KXBridge_notify !== 'function') { setTimeout(tell, 100); return; }"
                               "  KXBridge_notify('pageReady', {title: document.getElementById('title').textContent,"
                               "                               items: [1, 2, 3]});"
                               "}"
                               "setTimeout(tell, 100);</script></body></html>";
        auto window = std::make_shared<plat::Window>();
        window->makeKeyAndVisible();
        auto web = std::make_shared<KXWebView>(plat::Rect(0, 0, 320, 480));
        window->addSubview(web);
        auto listener = std::make_shared<Listener>();
        web->setDelegate(listener);
        web->setInstallBridge(true);
        web->loadRequest(server.url("/file?path=" + page));
        // The first page of the process starts the engine too.
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !listener->notifications.empty(); }, 60))
            << ::testing::PrintToString(listener->events);
        EXPECT_EQ(listener->notifications[0]->objectForKey("title"), Value("Loopback page"));
        EXPECT_EQ(listener->notifications[0]->objectForKey("items"),
                  Value(Array::make({Value(1.0), Value(2.0), Value(3.0)})));
        EXPECT_EQ(listener->events.front(), "should " + server.url("/file?path=" + page));
        EXPECT_EQ(kx_test::pageBlocks(*web), (std::vector<std::string>{"Loopback page"}));

        // A server that is not there fails.
        listener->events.clear();
        web->loadRequest("http://127.0.0.1:" + std::to_string(kx_test::closedPort()) + "/");
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !listener->events.empty() &&
                                                           listener->events.back() == "fail"; }, 20))
            << ::testing::PrintToString(listener->events);
    }
    plat::Bundle::setMainBundlePath(".");
    std::filesystem::remove_all(home);
}

// A remote page reached by a link is not the configuration's page: its bridge calls are
// refused, while the origin the view was asked to load keeps them, even through links.
TEST_F(WebBridge, OnlyTheLoadedOriginAndLocalPagesMayCallTheBridge) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    std::filesystem::create_directories(home + "/Documents/kxcache");
    auto actions = std::make_shared<RecordingActionManager>();
    KXActionManager::setSharedInstance(actions);
    // A page that runs the action of its name once the bridge is there.
    auto page = [&](const std::string& action) {
        const std::string path = home + "/" + action + ".html";
        std::ofstream(path) << "<html><body><p>" << action << "</p><script>"
                            << "function run() {"
                               "  if (typeof kx_invokeAction !== 'function') { setTimeout(run, 100); return; }"
                               "  kx_invokeAction('" << action << "', {});"
                               "}"
                               "setTimeout(run, 100);</script></body></html>";
        return "/file?path=" + path;
    };
    auto invoked = [&] {
        std::vector<std::string> ids;
        for (const auto& entry : actions->invoked) ids.push_back(entry.first.str());
        return ids;
    };
    web->setInstallBridge(true);

    web->loadRequest(server.url(page("own")));
    ASSERT_TRUE(until([&] { return actions->invoked.size() == 1; })) << ::testing::PrintToString(listener->events);

    // Another origin (the same server by another name) reached by a link.
    std::string away = server.url(page("away"));
    away.replace(away.find("127.0.0.1"), 9, "localhost");
    web->followLink(away);
    ASSERT_TRUE(until([&] { return actions->invoked.size() > 1 || log.count("Refused a bridge notification") > 0; }));
    EXPECT_EQ(invoked(), std::vector<std::string>{"own"});
    EXPECT_EQ(log.count("Refused a bridge notification with id 'invokeAction' from page: " + away), 1) << log.all();

    // Back on the configuration's origin by a link: its pages may.
    web->followLink(server.url(page("ownLinked")));
    ASSERT_TRUE(until([&] { return actions->invoked.size() > 1; }));
    EXPECT_EQ(invoked(), (std::vector<std::string>{"own", "ownLinked"}));
    KXActionManager::setSharedInstance(nullptr);
}

// A page of the configuration's own may hold frames of other origins (an advertisement, a
// video): their navigations to the bridge reach the view as the page's own would, yet they are
// not the page's, and are refused; the page's own calls still go through.
TEST_F(WebBridge, AFrameOfAnotherOriginInATrustedPageCannotCallTheBridge) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    std::filesystem::create_directories(home + "/Documents/kxcache");
    auto actions = std::make_shared<RecordingActionManager>();
    KXActionManager::setSharedInstance(actions);
    // The foreign frame tries both ways a page calls the bridge: its own location, and a
    // hidden frame of its own.
    const std::string framePath = home + "/frame.html";
    std::ofstream(framePath) << "<html><body><p>advert</p><script>"
                                "var f = document.createElement('iframe');"
                                "f.src = 'KXBridge://NotificationWithId=invokeAction';"
                                "document.body.appendChild(f);"
                                "setTimeout(function () { location.href = 'kxbridge://notificationwithid=invokeAction'; }, 50);"
                                "</script></body></html>";
    std::string frame = server.url("/file?path=" + framePath);
    frame.replace(frame.find("127.0.0.1"), 9, "localhost");
    const std::string pagePath = home + "/page.html";
    std::ofstream(pagePath) << "<html><body><p>own</p><iframe src='" << frame << "'></iframe></body></html>";
    web->setInstallBridge(true);
    web->loadRequest(server.url("/file?path=" + pagePath));
    ASSERT_TRUE(until([&] {
        return !actions->invoked.empty() || log.count("Refused a bridge notification with id 'invokeAction'") == 2;
    })) << log.all();
    EXPECT_TRUE(actions->invoked.empty()) << "the frame ran an action";
    ASSERT_TRUE(until([&] { return listener->events.size() >= 3 && listener->events.back() == "complete"; }))
        << ::testing::PrintToString(listener->events);

    kx_test::pageAnswer(*web, "kx_invokeAction('own', {count: 1})");
    ASSERT_TRUE(until([&] { return !actions->invoked.empty(); }));
    ASSERT_EQ(actions->invoked.size(), 1u);
    EXPECT_EQ(actions->invoked[0].first, Value("own"));
    EXPECT_EQ(actions->invoked[0].second.dictionary()->objectForKey("count"), Value(1.0));
    KXActionManager::setSharedInstance(nullptr);
}

// A file page is the application's own only inside the bundle or the documents: the caches hold
// what servers sent, and the rest of the home is no place for pages either.
TEST_F(WebBridge, OnlyFilePagesOfTheBundleAndTheDocumentsMayCallTheBridge) {
    auto actions = std::make_shared<RecordingActionManager>();
    KXActionManager::setSharedInstance(actions);
    struct Case {
        const char* folder;  // under the home
        const char* url;     // "%" stands for the file's name
        bool allowed;
    };
    const Case cases[] = {
        {"Documents", "file://HOME/Documents/%", true},
        {"Library/Caches", "file://HOME/Library/Caches/%", false},
        {"Library/Caches/kxcache", "file://HOME/Library/Caches/kxcache/%", false},
        {"tmp", "file://HOME/tmp/%", false},
        {"", "file://HOME/%", false},
        {"Documents/../Library/Caches", "file://HOME/Documents/../Library/Caches/%", false},
    };
    web->setInstallBridge(true);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string name = "page" + std::to_string(++n);
        const std::string folder = home + "/" + c.folder;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + name + ".html")
            << "<html><body><p>" << name << "</p><script>"
            << "function run() {"
               "  if (typeof kx_invokeAction !== 'function') { setTimeout(run, 100); return; }"
               "  kx_invokeAction('" << name << "', {});"
               "}"
               "setTimeout(run, 100);</script></body></html>";
        std::string url = c.url;
        url.replace(url.find('%'), 1, name + ".html");
        if (url.find("HOME") != std::string::npos) url.replace(url.find("HOME"), 4, home);
        const std::size_t before = actions->invoked.size();
        const int refusedBefore = log.count("Refused a bridge notification");
        web->loadRequest(url);
        ASSERT_TRUE(until([&] {
            return actions->invoked.size() > before || log.count("Refused a bridge notification") > refusedBefore;
        })) << web->requestURL() << " " << ::testing::PrintToString(listener->events);
        EXPECT_EQ(actions->invoked.size() > before, c.allowed);
        if (actions->invoked.size() > before) {
            EXPECT_EQ(actions->invoked.back().first, Value(name));
        }
    }
    KXActionManager::setSharedInstance(nullptr);
}

}  // namespace
}  // namespace kx
