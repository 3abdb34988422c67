// The web view stand-in: pages from strings and files, their scripts with a small document,
// timers on the run loop, navigations put to the delegate, load events in order, and a plain
// rendering of the text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Error.h"
#include "platform/ui/HTMLDocument.h"
#include "platform/ui/ScriptEngine.h"
#include "platform/ui/UiFixture.h"
#include "platform/ui/WebView.h"

namespace plat {
namespace {

struct Recorder : WebViewDelegate {
    std::vector<std::string> events;
    bool allow = true;
    bool webViewShouldStartLoadWithRequest(WebView&, const std::string& url, WebViewNavigationType type) override {
        events.push_back("should " + url + " " + std::to_string(static_cast<int>(type)));
        return allow;
    }
    void webViewDidStartLoad(WebView&) override { events.push_back("start"); }
    void webViewDidFinishLoad(WebView&) override { events.push_back("finish"); }
    void webViewDidFailLoadWithError(WebView&, const kx::Ref<kx::Error>& error) override {
        events.push_back("fail " + std::to_string(error ? error->code() : 0));
    }
};

class WebViewTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        web = addView<WebView>(window, Rect(0, 0, 320, 400));
        recorder = std::make_shared<Recorder>();
        web->setDelegate(recorder);
    }
    kx::Ref<WebView> web;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(WebViewTest, PageTextRendersAsBlocks) {
    web->loadHTMLStringBaseURL(
        "<html><head><title>Hidden</title><style>p{color:red}</style></head><body>"
        "<h1>Heading  one</h1><p>Some <b>bold</b>\n text<br>second line</p>"
        "<ul><li>first</li><li>second</li></ul><p><a href='x'>a link</a></p>"
        "<p>before <img src='i.png' alt='picture'> after</p><script>var hidden = 1;</script></body></html>",
        "");
    EXPECT_TRUE(web->isLoading());
    turn();
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_EQ(web->renderedBlocks(),
              (std::vector<std::string>{"Heading one", "Some bold text", "second line", "\xE2\x80\xA2 first",
                                        "\xE2\x80\xA2 second", "a link", "before [picture] after"}));
    EXPECT_EQ(web->requestURL(), "about:blank");

    // The picture shows the words: ink where the heading is, and the link drawn in blue.
    auto image = window->renderImage();
    int dark = 0;
    for (int y = 16; y < 80; ++y)
        for (int x = 16; x < 300; ++x) dark += image->pixelAt(x, y).red < 0.3;
    EXPECT_GT(dark, 200);
    int blue = 0;
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 640; ++x) {
            Color c = image->pixelAt(x, y);
            blue += c.blue > 0.8 && c.red < 0.3 && c.green < 0.3;
        }
    EXPECT_GT(blue, 20);
}

TEST_F(WebViewTest, ScriptsSeeTheDocumentAndRunInOrder) {
    web->loadHTMLStringBaseURL(
        "<body><p id='greeting'>old</p>"
        "<script>var order = ['one']; document.getElementById('greeting').textContent = 'new text';</script>"
        "<script>this is not a script</script>"
        "<script>order.push('three');"
        " var s = document.createElement('script'); s.text = 'order.push(\"inserted\")';"
        " document.body.appendChild(s);</script></body>",
        "http://example.test/page.html");
    turn();
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("order.join(',')"), "one,three,inserted");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("location.href"), "http://example.test/page.html");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.body.getElementsByTagName('p').length"), "1");
    EXPECT_EQ(web->renderedBlocks(), (std::vector<std::string>{"new text"}));
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("no_such_name()"), "");
}

TEST_F(WebViewTest, TimersRunOnTheRunLoopAndDieWithTheirPage) {
    web->loadHTMLStringBaseURL(
        "<p id='t'>waiting</p><script>"
        "var ticks = 0; var every = setInterval(function () { if (++ticks == 3) clearInterval(every); }, 100);"
        "setTimeout(function (word) { document.getElementById('t').textContent = word; }, 1000, 'done');"
        "var dropped = setTimeout(function () { ticks = -100; }, 500); clearTimeout(dropped);</script>",
        "");
    turn();
    clock->advance(0.5);
    EXPECT_EQ(web->renderedBlocks(), (std::vector<std::string>{"waiting"}));
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("ticks"), "3");
    clock->advance(0.6);
    EXPECT_EQ(web->renderedBlocks(), (std::vector<std::string>{"done"}));

    // A timer of the old page never fires into the new one.
    web->loadHTMLStringBaseURL("<script>var late = 0; setTimeout(function () { late = 1; }, 300);</script>", "");
    turn();
    web->loadHTMLStringBaseURL("<script>var late = 'fresh';</script>", "");
    turn();
    clock->advance(1);
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("late"), "fresh");
}

TEST_F(WebViewTest, NavigationsAreDecidedByTheDelegateOnALaterTurn) {
    web->loadHTMLStringBaseURL("<p>stay</p>", "http://example.test/dir/page.html");
    turn();
    recorder->events.clear();
    recorder->allow = false;
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString(
                  "location.href = 'app://one'; window.location = 'two.html'; location.href"),
              "http://example.test/dir/page.html");
    EXPECT_TRUE(recorder->events.empty()) << "decided after the script returned";
    turn();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"should app://one 5",
                                                          "should http://example.test/dir/two.html 5"}));
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(web->renderedBlocks(), (std::vector<std::string>{"stay"}));
}

TEST_F(WebViewTest, LoadsFilesAndReportsFailures) {
    auto dir = std::filesystem::temp_directory_path() / ("kx-webview-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "page.html") << "<h2>From a file</h2>";
    const std::string fileURL = "file://" + (dir / "page.html").string();

    struct Case {
        std::string url;
        std::vector<std::string> events;
        std::vector<std::string> text;
    };
    const Case cases[] = {
        {fileURL, {"should " + fileURL + " 5", "start", "finish"}, {"From a file"}},
        {"file://" + (dir / "missing.html").string(),
         {"should file://" + (dir / "missing.html").string() + " 5", "start", "fail -998"},
         {}},
        // Without a loader of the engine's, other schemes are refused.
        {"http://127.0.0.1:1/", {"should http://127.0.0.1:1/ 5", "start", "fail -1002"}, {}},
    };
    for (const Case& c : cases) {
        web->loadHTMLStringBaseURL("", "");
        turn();
        recorder->events.clear();
        web->loadRequest(c.url);
        turn();
        EXPECT_EQ(recorder->events, c.events) << c.url;
        EXPECT_FALSE(web->isLoading());
        if (!c.text.empty()) {
            EXPECT_EQ(web->renderedBlocks(), c.text);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST_F(WebViewTest, ANewLoadStopsTheOneRunning) {
    std::vector<std::string> cancelled;
    std::vector<WebView::LoadCompletion> pending;
    web->setLoader([&](const std::string& url, WebView::LoadCompletion completion) {
        pending.push_back(completion);
        return std::function<void()>([&cancelled, url] { cancelled.push_back(url); });
    });
    web->loadRequest("http://slow.test/");
    turn();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(web->isLoading());
    web->loadHTMLStringBaseURL("<p>second</p>", "");
    EXPECT_EQ(cancelled, (std::vector<std::string>{"http://slow.test/"}));
    turn();
    // A late answer of the stopped load changes nothing.
    pending[0](kx::Data("<p>late</p>", 11), nullptr);
    turn();
    EXPECT_EQ(web->renderedBlocks(), (std::vector<std::string>{"second"}));
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"should http://slow.test/ 5", "start", "start", "finish"}));
}

TEST(HTMLDocumentTest, BodyStyleComesFromTheStyleSheet) {
    struct Case {
        const char* html;
        double margin, fontSize;
        double red;
        int align;
    };
    const Case cases[] = {
        {"<p>plain</p>", 8, 16, -1, 0},
        // The engine's wrapped text: a commented sheet, a unitless size, two body rules.
        {"<html><head><style type=text/css media=screen><!-- body { margin: 0 0 0 0; } body { font-size: 14; "
         "color: #ff0000; text-align: center; } --></style></head><body>x</body></html>",
         0, 14, 1, 1},
        {"<style>h1, body { font-size: 12px; color: rgba(0,0,255,0.5) } p { font-size: 40px }</style>", 8, 12, 0, 0},
        {"<style>body { font-size: huge; margin: 3px; text-align: right }</style>", 3, 16, -1, 2},
    };
    for (const Case& c : cases) {
        auto parsed = HTMLDocument::parse(c.html);
        EXPECT_EQ(parsed.body.margin, c.margin) << c.html;
        EXPECT_EQ(parsed.body.fontSize, c.fontSize) << c.html;
        EXPECT_NEAR(parsed.body.color[0], c.red, 1e-9) << c.html;
        EXPECT_EQ(parsed.body.textAlign, c.align) << c.html;
    }
}

TEST(HTMLDocumentTest, AnyTextGivesATreeTheScriptEngineReads) {
    const std::string cases[] = {
        "",
        "no markup at all",
        "<p title='a \"quoted\" \\ value'>x</script>y</p>",
        std::string("bad \xFF\xFE utf-8 \xC0\xAF and nul \0 inside", sizeof "bad \xFF\xFE utf-8 \xC0\xAF and nul \0 inside" - 1),
        "<div>" + std::string(2000, '<') + "</div>",
        "\xE2\x80\xA8 line separators \xE2\x80\xA9 in text <b a='\xE2\x80\xA8'>",
        "<svg><foreignObject><p>deep</p></foreignObject></svg><!-- comment --><?pi x?>",
    };
    ScriptEngine engine;
    for (const std::string& html : cases) {
        auto parsed = HTMLDocument::parse(html);
        auto result = engine.evaluate("__kxLoadDocument(" + parsed.tree + ")");
        EXPECT_TRUE(result.ok()) << html << ": " << result.error;
    }
    std::string nested;
    for (int i = 0; i < 200; ++i) nested += "<div>";
    nested += "bottom";
    auto parsed = HTMLDocument::parse(nested);
    ASSERT_TRUE(engine.evaluate("__kxLoadDocument(" + parsed.tree + ")").ok());
    EXPECT_EQ(*engine.evaluate("document.body.textContent").value, "bottom");
}

}  // namespace
}  // namespace plat

namespace plat {
namespace {

// Back, forward and reload walk the pages loaded, asking the delegate with their own types; a
// new page drops the pages ahead; a tapped link is asked as one.
TEST_F(WebViewTest, HistoryGoesBackForwardAndReloads) {
    auto dir = std::filesystem::temp_directory_path() / ("kx-webhistory-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string one = "file://" + (dir / "one.html").string();
    const std::string two = "file://" + (dir / "two.html").string();
    std::ofstream(dir / "one.html") << "<p>One</p><a href='two.html'>next</a>";
    std::ofstream(dir / "two.html") << "<p>Two</p>";
    EXPECT_FALSE(web->canGoBack());
    web->loadRequest(one);
    turn();
    EXPECT_FALSE(web->canGoBack());
    web->followLink("two.html");
    turn();
    EXPECT_EQ(web->renderedBlocks(), (std::vector<std::string>{"Two"}));
    EXPECT_TRUE(web->canGoBack());
    EXPECT_FALSE(web->canGoForward());

    recorder->events.clear();
    web->goBack();
    turn();
    EXPECT_EQ(web->renderedBlocks(), (std::vector<std::string>{"One", "next"}));
    EXPECT_TRUE(web->canGoForward());
    web->goForward();
    turn();
    web->reload();
    turn();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"should " + one + " 2", "start", "finish",
                                                          "should " + two + " 2", "start", "finish",
                                                          "should " + two + " 3", "start", "finish"}));
    // A refused step changes nothing.
    recorder->allow = false;
    web->goBack();
    turn();
    EXPECT_EQ(web->requestURL(), two);
    EXPECT_TRUE(web->canGoBack());
    recorder->allow = true;

    // A page from a string after going back drops the page ahead.
    web->goBack();
    turn();
    web->loadHTMLStringBaseURL("<p>Three</p>", "");
    turn();
    EXPECT_FALSE(web->canGoForward());
    EXPECT_TRUE(web->canGoBack());
    web->goBack();
    turn();
    EXPECT_EQ(web->requestURL(), one);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plat
