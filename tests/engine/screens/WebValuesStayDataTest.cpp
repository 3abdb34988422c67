// Values put into a web screen's page template, shown by the web engine with the bridge: whatever
// place the template gives a value, and however the page's reader could misjudge it (comments
// that end early, raw text and RCDATA elements, script data's escapes, a link's scheme made of
// several parts), a value that tries to call the marker never calls it. The same template calling
// the marker itself, and links, buttons and forms of the template that call it when clicked, show
// that a call would be seen.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ScreensFixture.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXWebViewController.h"
#include "engine/ui/KXWebView.h"
#include "platform/runtime/Dictionary.h"
#include "support/WebPageText.h"

namespace screens_test {
namespace {

using kx::KXWebViewController;
using kx::Ref;
using kx::Value;

// Records what the page reports; the actions a test defines run as they would.
struct Recorder : kx::KXActionManager {
    std::vector<std::string> ids;
    std::vector<Value> properties;
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation& invocation) override {
        if (actionId.isString() && actionId.str() != "done") {
            return kx::KXActionManager::invokeActionId(actionId, invocation);
        }
        ids.push_back(actionId.isString() ? actionId.str() : "?");
        properties.push_back(invocation.properties);
    }
};

// The marker counts its calls in the page; the page reports the count through the bridge.
constexpr const char* kPrelude =
    "<p>Ready</p><script>function f() { return 0; }"
    "function marker() { window.kxMarks = (window.kxMarks || 0) + 1; }</script>";

// What a person would do on the page: follow its javascript: links, press its buttons (but those
// of forms that would leave the page) and whatever has a click handler; then, after the tasks
// those clicks queued, the page reports through the bridge how often the marker was called.
constexpr const char* kClickEverything =
    "(function () {"
    " var all = document.querySelectorAll('a, button, [onclick]');"
    " for (var i = 0; i < all.length; i++) {"
    "  var e = all[i];"
    "  if (e.tagName === 'A' && e.protocol !== 'javascript:') continue;"
    "  if (e.form && String(e.form.action).indexOf('javascript:') !== 0) continue;"
    "  e.click();"
    " }"
    " setTimeout(function () { setTimeout(function () {"
    "  kx_invokeAction('done', {marks: String(window.kxMarks || 0)}); }, 20); }, 0);"
    " return 'clicked';"
    "})()";

class WebValuesStayData : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        recorder = std::make_shared<Recorder>();
        kx::KXActionManager::setSharedInstance(recorder);
        nav = kx::KXNavigationController::withRootViewController(std::make_shared<kx::KXViewController>());
        window->setRootViewController(nav);
        turn();
    }
    // Turns the main run loop until the condition holds (at most 60 s), moving the view's clock
    // on for its timers: the bridge goes in on the check that finds the load complete.
    bool waitUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            clock->advance(0.05);
            turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Shows the page template with the item, clicks everything, and tells how many times the
    // marker was called by the time the page said it was done.
    int markerCalls(const std::string& page, const Ref<kx::Dictionary>& item) {
        auto screen = std::make_shared<KXWebViewController>();
        screen->installBridge_ = true;
        screen->contentIsUrl_ = false;
        screen->setDataSource(Value(item));
        screen->contentTemplate_ = kx::KXTemplateText::ownText(kPrelude + page);
        nav->pushViewControllerAnimated(screen, false);
        turn();
        return markerCallsOnTop();
    }
    // The same for the web screen on top of the stack, which is popped after.
    int markerCallsOnTop() {
        recorder->ids.clear();
        recorder->properties.clear();
        auto screen = std::dynamic_pointer_cast<KXWebViewController>(nav->topViewController());
        if (!screen) {
            ADD_FAILURE() << "no web screen on top";
            return -1;
        }
        auto web = screen->webView();
        EXPECT_TRUE(waitUntil([&] {
            return !web->isLoading() && kx_test::pageAnswer(*web, "typeof kx_invokeAction") == "function";
        }));
        EXPECT_EQ(kx_test::pageAnswer(*web, kClickEverything), "clicked");
        EXPECT_TRUE(waitUntil([&] { return !recorder->ids.empty(); }));
        int calls = -1;
        if (!recorder->ids.empty() && recorder->ids[0] == "done") {
            Value marks = recorder->properties[0].dictionary() ? recorder->properties[0].dictionary()->objectForKey("marks")
                                                                : Value();
            if (marks.isString()) calls = std::stoi(marks.str());
        }
        nav->popViewControllerAnimated(false);
        turn();
        return calls;
    }

    std::shared_ptr<Recorder> recorder;
    Ref<kx::KXNavigationController> nav;
};

// Each template holds "%V", replaced by $ITEM(v0), $ITEM(v1), ... once for each value: one page
// tries every value.
const char* const kTemplates[] = {
    "<p>%V</p>",
    "<p title=\"%V\">t</p>",
    "<p title=%V>t</p>",
    // comments that end before the reader of "-->" alone would end them
    "<!--><a href=\"%V\">L</a>",
    "<!---><a href=\"%V\">L</a>",
    "<!-- x --!><a href=\"%V\">L</a>",
    "<!-- <!--><a href=\"%V\">L</a>",
    // RCDATA and raw text, ended only by their own end tag
    "<textarea><!-- </textarea><a href=\"%V\">L</a> -->",
    "<title><!-- </title><a href=\"%V\">L</a> -->",
    "<xmp><!-- </xmp><a href=\"%V\">L</a> -->",
    "<noscript><!-- </noscript><a href=\"%V\">L</a> -->",
    "<noembed><!-- </noembed><a href=\"%V\">L</a> -->",
    "<textarea>%V</textarea>",
    // script data: an end tag that is no end tag, and the escaped and double-escaped states
    "<script>var a = '</scripts>'; var v = %V;</script>",
    "<script>\n<!--\nvar s = '<script>';\nvar t = '</script>';\nf(%V);\n-->\n</script>",
    "<script>var s = '%V'; var n = %V;</script>",
    "<script>if (1) /'/.test('a') || f(%V); // '\n</script>",
    "<script><!-- don't\nvar v = %V; // it's\n</script>",
    // links, judged whole
    "<a href=\"%V\">L</a>",
    "<a href='%V'>L</a>",
    "<a href=%V>L</a>",
    "<a href=\"%V:marker()\">L</a>",
    "<a href=\"java%Vscript:f()\">L</a>",
    "<a href=\"javascript:f('%V', %V)\">L</a>",
    "<form action=\"%V\"><button>S</button></form>",
    "<iframe src=\"%V\"></iframe>",
    // handlers
    "<button onclick=\"f('%V')\">B</button>",
    "<button onclick=\"f(%V)\">B</button>",
    "<div style=\"background:url(%V)\">D</div>",
};

const char* const kHostile[] = {
    "javascript:marker()",
    "javascript",
    " JaVa\tScript:marker()",
    "javascript:parent.marker()",
    "data:text/html,<script>parent.marker()</script>",
    "x\" onclick=\"marker()",
    "x' onclick='marker()",
    "x onclick=marker()",
    "--><img src=x onerror=marker()>",
    "</textarea><img src=x onerror=marker()>",
    "</script><script>marker()</script>",
    "');marker();('",
    "\");marker();(\"",
    "*/marker();/*",
    "\nmarker();\n",
    "new marker",
};

// The items the pages are filled from: each hostile value under its name ("v0", "v1", ...), and
// a harmless value under each name for the control.
std::pair<Ref<kx::Dictionary>, Ref<kx::Dictionary>> hostileAndBenignItems() {
    auto hostile = kx::Dictionary::make();
    auto benign = kx::Dictionary::make();
    for (std::size_t i = 0; i < std::size(kHostile); ++i) {
        hostile->setObjectForKey(Value(kHostile[i]), Value("v" + std::to_string(i)));
        benign->setObjectForKey(Value("ok"), Value("v" + std::to_string(i)));
    }
    return {hostile, benign};
}

std::string filled(const std::string& page, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string one = page;
        for (std::size_t at = one.find("%V"); at != std::string::npos; at = one.find("%V", at)) {
            one.replace(at, 2, "$ITEM(v" + std::to_string(i) + ")");
        }
        out += one;
    }
    return out;
}

TEST_F(WebValuesStayData, NoValueCallsTheMarkerWhereverThePageTemplatePutsIt) {
    constexpr std::size_t kCount = std::size(kHostile);
    auto [hostile, benign] = hostileAndBenignItems();
    // What the test would see of calls: the page calling the marker, and a link, a button, a
    // handler and a form the template made calling it when clicked.
    for (const char* control : {"<script>marker();</script>", "<a href=\"javascript:marker()\">C</a>",
                                "<button onclick=\"marker()\">C</button>",
                                "<form action=\"javascript:marker()\"><button>C</button></form>"}) {
        EXPECT_EQ(markerCalls(control, benign), 1) << control;
    }
    for (const char* page : kTemplates) {
        SCOPED_TRACE(page);
        EXPECT_EQ(markerCalls(filled(page, kCount) + "<script>marker();</script>", benign), 1);
        EXPECT_EQ(markerCalls(filled(page, kCount), hostile), 0);
    }
}

// The page template given in the context of the web screen an action opens, with values from
// the item the action runs with: the values are resolved by the action, and go in as the web
// screen's own template places them, never as markup or code.
class WebValuesThroughContext : public WebValuesStayData {
protected:
    void SetUp() override {
        WebValuesStayData::SetUp();
        delegate = std::make_shared<kx::KXAppDelegate>();
        delegate->window = window;
        delegate->rootController = nav;
        kx::KXAppDelegate::setAppDelegate(delegate);
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = "page";
        def->className_ = "KXWebViewController";
        def->properties_ = kx::Dictionary::of({{"installBridge", Value(true)}, {"contentIsUrl", Value(false)}});
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
    }
    void TearDown() override {
        kx::KXAppDelegate::setAppDelegate(nullptr);
        delegate.reset();
        WebValuesStayData::TearDown();
    }
    int markerCallsThroughContext(const std::string& page, const Ref<kx::Dictionary>& item) {
        auto action = std::make_shared<kx::KXAction>();
        action->uid_ = "open";
        action->type_ = "pushController";
        action->properties_->setObjectForKey(Value("page"), Value("controllerId"));
        action->properties_->setObjectForKey(Value(kx::Dictionary::of({{"contentTemplate", Value::configured(kPrelude + page)}})),
                                             Value("controllerContext"));
        auto actions = recorder->activeActions();
        if (actions) actions->removeAllObjects();
        recorder->addAction(action);
        auto before = nav->topViewController();
        recorder->invokeActionId(Value("open"), {.item = Value(item)});
        EXPECT_TRUE(waitUntil([&] { return nav->topViewController() != before && !recorder->actionRunning(); }));
        return markerCallsOnTop();
    }

    Ref<kx::KXAppDelegate> delegate;
};

TEST_F(WebValuesThroughContext, NoValueCallsTheMarkerWhereverThePageTemplateOfAContextPutsIt) {
    constexpr std::size_t kCount = std::size(kHostile);
    auto [hostile, benign] = hostileAndBenignItems();
    // A value in the page's text, an attribute, a link, a script's string and code, and a
    // handler: the reader's other places are the page template's own test above.
    for (const char* page : {"<p>%V</p>", "<p title=%V>t</p>", "<a href=\"%V\">L</a>",
                             "<script>var s = '%V'; var n = %V;</script>", "<button onclick=\"f('%V')\">B</button>"}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(markerCallsThroughContext(filled(page, kCount) + "<script>marker();</script>", benign), 1);
        EXPECT_EQ(markerCallsThroughContext(filled(page, kCount), hostile), 0);
    }
}

}  // namespace
}  // namespace screens_test
