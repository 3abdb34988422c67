// The web view on the web engine: pages from strings and files with their styles and scripts,
// navigations put to the delegate, load events in order, history, failures, the picture of the
// page in the window's image, and an engine that starts only when a view first needs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/graphics/Image.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Error.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/UiFixture.h"
#include "platform/ui/WebEngine.h"
#include "platform/ui/WebView.h"
#include "support/ClosedPort.h"
#include "support/MainLoopWait.h"
#include "support/MainThreadHeldTime.h"
#include "support/TestHTTPServer.h"
#include "support/WebPageText.h"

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
    void webViewDidRefuseLoad(WebView&, const std::string& pageURL, const std::string& url) override {
        refused.push_back(pageURL + " -> " + url);
    }
    std::vector<std::string> refused;
    bool ended() const {
        return !events.empty() && (events.back() == "finish" || events.back().starts_with("fail"));
    }
};

class WebViewTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        web = addView<WebView>(window, Rect(0, 20, 320, 400));
        recorder = std::make_shared<Recorder>();
        web->setDelegate(recorder);
        dir = std::filesystem::temp_directory_path() / ("kx-webview-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        web.reset();
        std::filesystem::remove_all(dir);
        UiTest::TearDown();
    }
    // Waits for the load running to finish or fail. The bound only keeps a wedged engine from
    // holding the suite: a page of 20 MB, or one whose process is ended under it, took over 60 s
    // on a busy machine.
    bool loaded() { return kx_test::runMainLoopUntil([&] { return recorder->ended() && !web->isLoading(); }, 120); }
    std::string file(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return "file://" + (dir / name).string();
    }

    kx::Ref<WebView> web;
    std::shared_ptr<Recorder> recorder;
    std::filesystem::path dir;
};

TEST_F(WebViewTest, PagesRunTheirScriptsAndAnswerResultsAsText) {
    web->loadHTMLStringBaseURL(
        "<html><head><title>Hidden</title><style>p{color:red}</style></head><body>"
        "<h1>Heading  one</h1><p id='greeting'>old</p>"
        "<script>var order = ['one']; document.getElementById('greeting').textContent = 'new text';</script>"
        "<script>this is not a script</script>"
        "<script>order.push('three');</script></body></html>",
        "http://example.test/page.html");
    EXPECT_TRUE(web->isLoading());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_EQ(web->requestURL(), "http://example.test/page.html");
    EXPECT_EQ(kx_test::pageText(*web), "Heading one\n\nnew text");
    EXPECT_EQ(kx_test::pageDump(*web), "Heading one / new text");
    struct Case {
        const char* script;
        const char* result;
    };
    const Case cases[] = {
        {"order.join(',')", "one,three"},
        {"location.href", "http://example.test/page.html"},
        {"document.body.getElementsByTagName('p').length", "1"},
        {"1.5 * 2", "3"},
        {"document.title == 'Hidden'", "true"},
        {"({a: [1, 'two'], b: null})", "{\"a\":[1,\"two\"],\"b\":null}"},
        {"undefined", ""},
        {"null", ""},
        {"no_such_name()", ""},
        {"throw new Error('x')", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kx_test::pageAnswer(*web, c.script), c.result) << c.script;
    // A script that changes the page changes what it shows.
    kx_test::pageAnswer(*web, "document.body.innerHTML = '<p>replaced</p>'");
    EXPECT_EQ(kx_test::pageText(*web), "replaced");
}

// A page of the public internet loads nothing of this machine or the private network, however
// the address is written and whatever asks for it (a picture, a script, a frame, a fetch), and
// each refusal names the page and the URL; a page of this machine loads the same.
TEST_F(WebViewTest, APublicPageReachesNothingOfThisMachine) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string page;
        bool refused;
    };
    // The page of this machine first: no refusal of another page's can come after it.
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/page.html", false},
        {"http://public.example/page.html", true},
        {"http://93.184.216.34/page.html", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string tag = "probe" + std::to_string(::getpid()) + "-" + std::to_string(++round);
        // What the page asks for, each spelled its own way.
        const std::string img = "http://127.0.0.1:" + port + "/bytes?n=1&" + tag + "=img";
        const std::string script = "http://%31%32%37.0.0.1:" + port + "/bytes?n=1&" + tag + "=script";
        const std::string frame = "http://127.1:" + port + "/bytes?n=1&" + tag + "=frame";
        const std::string fetched = "http://[::ffff:127.0.0.1]:" + port + "/bytes?n=1&" + tag + "=fetch";
        const std::string link = "http://169.254.169.254/" + tag + "=link";
        recorder->refused.clear();
        web->loadHTMLStringBaseURL("<img src='" + img + "'><script src='" + script + "'></script><iframe src='" + frame +
                                       "'></iframe><link rel=stylesheet href='" + link + "'><script>fetch('" +
                                       fetched + "', {mode: 'no-cors'}).then(() => { document.title = 'fetched'; }, () => { "
                                       "document.title = 'refused'; });</script>",
                                   c.page);
        ASSERT_TRUE(loaded());
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !kx_test::pageAnswer(*web, "document.title").empty(); }, 120));
        EXPECT_EQ(kx_test::pageAnswer(*web, "document.title"), c.refused ? "refused" : "fetched");
        for (const char* kind : {"=img", "=script", "=frame", "=fetch"})
            EXPECT_EQ(server.requestsWith(tag + kind), c.refused ? 0 : 1) << kind;
        if (c.refused) {
            // Named as the engine writes them: the address decoded and written out. They come
            // as the page finds its loads not made.
            auto refusals = [&](const char* kind) {
                return std::count_if(recorder->refused.begin(), recorder->refused.end(), [&](const std::string& line) {
                    return line.starts_with(c.page + " -> http://") && line.find(tag + kind) != std::string::npos;
                });
            };
            const char* kinds[] = {"=img", "=script", "=frame", "=fetch", "=link"};
            EXPECT_TRUE(kx_test::runMainLoopUntil(
                [&] { return std::all_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return refusals(k) > 0; }); },
                120));
            for (const char* kind : kinds) EXPECT_EQ(refusals(kind), 1) << kind << ::testing::PrintToString(recorder->refused);
        } else {
            EXPECT_EQ(recorder->refused, std::vector<std::string>{});
        }
    }
}

TEST_F(WebViewTest, NavigationsAreDecidedByTheDelegate) {
    web->loadHTMLStringBaseURL("<p>stay</p><a id='next' href='two.html'>next</a>", "http://example.test/dir/page.html");
    ASSERT_TRUE(loaded());
    recorder->events.clear();
    recorder->allow = false;
    // The script has returned before the delegate is asked.
    kx_test::pageAnswer(*web, "location.href = 'app://one'");
    EXPECT_TRUE(recorder->events.empty());
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !recorder->events.empty(); }));
    kx_test::pageAnswer(*web, "document.getElementById('next').click()");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return recorder->events.size() == 2; }));
    web->followLink("three.html");
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"should app://one 5",
                                                          "should http://example.test/dir/two.html 0",
                                                          "should http://example.test/dir/three.html 0"}));
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(kx_test::pageText(*web), "stay\n\nnext");
    EXPECT_EQ(web->requestURL(), "http://example.test/dir/page.html");
}

TEST_F(WebViewTest, LoadsFilesAndReportsFailures) {
    const std::string page = file("page.html", "<h2>From a file</h2>");
    const std::string missing = "file://" + (dir / "missing.html").string();
    const std::string refused = "http://127.0.0.1:" + std::to_string(kx_test::closedPort()) + "/";
    struct Case {
        std::string url;
        std::vector<std::string> events;
        std::string text;
    };
    const Case cases[] = {
        {page, {"should " + page + " 5", "start", "finish"}, "From a file"},
        {missing, {"should " + missing + " 5", "start", "fail -998"}, ""},
        {refused, {"should " + refused + " 5", "start", "fail -1004"}, ""},
        {"nosuchscheme://x/", {"should nosuchscheme://x/ 5", "start", "fail -1002"}, ""},
    };
    for (const Case& c : cases) {
        recorder->events.clear();
        web->loadRequest(c.url);
        ASSERT_TRUE(loaded()) << c.url;
        EXPECT_EQ(recorder->events, c.events) << c.url << "\nthe engine's last error: " << WebEngine::lastError();
        if (!c.text.empty()) {
            EXPECT_EQ(kx_test::pageText(*web), c.text);
        }
    }
    // A refused load starts nothing.
    recorder->events.clear();
    recorder->allow = false;
    web->loadRequest(page);
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"should " + page + " 5"}));
}

TEST_F(WebViewTest, ANewLoadStopsTheOneRunning) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    web->loadRequest(server.url("/stall"));
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return recorder->events.size() == 2; }));
    EXPECT_TRUE(web->isLoading());
    web->loadHTMLStringBaseURL("<p>second</p>", "");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(kx_test::pageText(*web), "second");
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"should " + server.url("/stall") + " 5", "start", "start", "finish"}));
}

// Back, forward and reload walk the pages loaded, asking the delegate with their own types; a
// new page drops the pages ahead.
TEST_F(WebViewTest, HistoryGoesBackForwardAndReloads) {
    const std::string one = file("one.html", "<p>One</p><a href='two.html'>next</a>");
    const std::string two = file("two.html", "<p>Two</p>");
    EXPECT_FALSE(web->canGoBack());
    web->loadRequest(one);
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(web->canGoBack());
    recorder->events.clear();
    web->followLink("two.html");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(kx_test::pageText(*web), "Two");
    EXPECT_TRUE(web->canGoBack());
    EXPECT_FALSE(web->canGoForward());

    // Each step is asked on the engine's turn, so it is waited for by its events.
    auto step = [&](void (WebView::*go)(), std::size_t events) {
        (web.get()->*go)();
        return kx_test::runMainLoopUntil([&] { return recorder->events.size() == events && !web->isLoading(); });
    };
    recorder->events.clear();
    ASSERT_TRUE(step(&WebView::goBack, 3));
    EXPECT_EQ(kx_test::pageText(*web), "One\n\nnext");
    EXPECT_TRUE(web->canGoForward());
    ASSERT_TRUE(step(&WebView::goForward, 6));
    ASSERT_TRUE(step(&WebView::reload, 9)) << ::testing::PrintToString(recorder->events);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"should " + one + " 2", "start", "finish",
                                                          "should " + two + " 2", "start", "finish",
                                                          "should " + two + " 3", "start", "finish"}));
    // A refused step changes nothing.
    recorder->events.clear();
    recorder->allow = false;
    web->goBack();
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !recorder->events.empty(); }));
    EXPECT_EQ(web->requestURL(), two);
    EXPECT_TRUE(web->canGoBack());
    recorder->allow = true;

    // A new page after going back drops the page ahead.
    recorder->events.clear();
    ASSERT_TRUE(step(&WebView::goBack, 3)) << ::testing::PrintToString(recorder->events);
    web->loadRequest(file("three.html", "<p>Three</p>"));
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(web->canGoForward());
    EXPECT_TRUE(web->canGoBack());
}

// A page a browser shows: a grid, a flex row with a transformed box, custom properties and a
// gradient, laid out at the view's width and drawn into the window's picture; its script
// measures what the engine laid out.
TEST_F(WebViewTest, ARealWorldPageIsLaidOutAndDrawnAsABrowserDoes) {
    const std::string page = "file://" + std::string(KX_SOURCE_DIR) + "/tests/fixtures/web/layout.html";
    web->loadRequest(page);
    ASSERT_TRUE(loaded());
    ASSERT_EQ(recorder->events.back(), "finish");
    EXPECT_EQ(kx_test::pageAnswer(*web, "report"),
              "80x100@0,0 240x100@80,0 50x50@0,100 50x50@135,150 50x50@270,100");
    EXPECT_EQ(kx_test::pageText(*web), "Layout ready");

    // The picture comes from the engine's thread on a later turn.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return web->hasCurrentPicture(); }));
    auto image = window->renderImage();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->scale(), 2);
    struct Probe {
        const char* what;
        double x, y;  // points in the view
        int red, green, blue;
    };
    const Probe probes[] = {
        {"grid's first column", 40, 50, 220, 20, 60},   {"grid's second column", 200, 50, 30, 144, 255},
        {"first box of the bar", 25, 125, 0, 128, 0},    {"last box of the bar", 295, 125, 0, 128, 0},
        {"the box the script added moved down, not where it was", 160, 125, 255, 255, 255},
        {"the box the script added, where it went", 160, 175, 0, 128, 0},
    };
    for (const Probe& p : probes) {
        Color c = image->pixelAt(static_cast<int>(p.x * 2), static_cast<int>((p.y + 20) * 2));
        EXPECT_NEAR(c.red * 255, p.red, 3) << p.what;
        EXPECT_NEAR(c.green * 255, p.green, 3) << p.what;
        EXPECT_NEAR(c.blue * 255, p.blue, 3) << p.what;
    }
}

// A tap at a point of the view comes to the page as a person's click: from the display's input
// (trusted), at that place, to whatever listens there, a listener added by a script included.
TEST_F(WebViewTest, ATapComesToThePageAsAPersonsClick) {
    web->loadHTMLStringBaseURL(
        "<body style='margin:0'><div id='box' style='margin:40px 0 0 100px;width:120px;height:80px'>box</div>"
        "<script>var heard = [];"
        "document.getElementById('box').addEventListener('click', function (e) {"
        "  heard.push(e.isTrusted + ' ' + e.clientX + ',' + e.clientY);"
        "});</script></body>",
        "");
    ASSERT_TRUE(loaded());
    // Input comes in order: once the second tap is heard, the first has been taken by nothing.
    web->tapAt(Point{20, 20});
    web->tapAt(Point{150, 70});
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return kx_test::pageAnswer(*web, "heard.length") != "0"; }));
    EXPECT_EQ(kx_test::pageAnswer(*web, "heard.join(';')"), "true 150,70");
}

// The task id of this process's thread of that name ("" while there is none).
std::string threadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) return task.path().filename().string();
    }
    return {};
}

// The longest the main thread may be held up between two turns of a timer of 50 ms: its time
// running its turns or blocked inside them, not the time it slept waiting for its next event or
// waited, runnable, for a processor (which a busy machine stretches without bound). Under
// AddressSanitizer the main thread's turns hold it up to 70 ms on a quiet machine and 120 ms at a
// load of 18-35 on 8 processors; the race detector slows them further (0.34 s of the clock at a
// load of 8).
#if defined(__SANITIZE_THREAD__)
constexpr double kLongestHeldUp = 0.75;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kLongestHeldUp = 0.3;
#else
constexpr double kLongestHeldUp = 0.15;
#endif
// The longest a thread's start on the main thread may hold it up waiting for the dynamic loader,
// besides the time the engine's thread, holding the loader, waited for a processor meanwhile. The
// engine's thread holds the loader for one library at a time: the biggest (the GL driver's
// compiler, which the toolkit loads by itself) holds it 50-110 ms here, over 200 ms on a busy
// machine under the sanitizers; the engine's libraries in one go held it 300 ms and more, seconds
// on a busy machine. Under the race detector a thread's start also waits for the tool's own lock,
// which its runtime holds while it takes in each library loaded (seconds on a busy machine): there
// the bound would measure the tool, and is not checked.
#if defined(__SANITIZE_THREAD__)
constexpr double kLongestThreadStart = std::numeric_limits<double>::infinity();
#else
constexpr double kLongestThreadStart = 0.5;
#endif

// The main run loop answers a timer every 50 ms, held up no longer than 150 ms between two of its
// turns (the time it sleeps for its next event or waits for a processor on a busy machine holds
// nothing up that the engine did), while the first page of the process starts the
// engine (module, display, toolkit, context) and while pages load and their pictures are drawn in
// the window's turns (a suite of its own: the first page of a process is the test). Each turn also
// starts a thread, as an application's turns do, which asks the dynamic loader the engine's thread
// holds while it loads the engine's libraries: the start may wait for one library, not for all.
TEST(WebEngineResponsive, TheRunLoopAnswersItsTimerWhileTheFirstPageStartsAndPagesAreDrawn) {
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto web = std::make_shared<WebView>(Rect(0, 0, 320, 480));
    auto recorder = std::make_shared<Recorder>();
    web->setDelegate(recorder);
    window->addSubview(web);
    // The screen is up before its first page, as in an application: the engine's libraries load
    // while the main thread's first drawing has long set up what it keeps per thread, which
    // asks the loader (held by the load) the first time.
    window->renderImage();

    kx_test::MainThreadHeldTime held;
    double heldAtTurn = held.seconds();
    double longest = 0;
    int answered = 0;
    struct Joined : std::vector<std::thread> {
        ~Joined() {
            for (std::thread& thread : *this) thread.join();
        }
    } started;
    double longestStart = 0;
    double startHeld = 0;
    std::string engineThread;
    auto timer = Timer::scheduled(0.05, true, [&](Timer&) {
        const double now = held.seconds();
        // The thread's start, at the end of the turn before, is measured by itself.
        longest = std::max(longest, now - heldAtTurn - startHeld);
        // Besides the time the engine's thread, holding the loader, waits for a processor.
        if (engineThread.empty()) engineThread = threadNamed("Web engine");
        const double engineQueued = engineThread.empty() ? 0 : kx_test::secondsQueuedForAProcessor(engineThread);
        // Joined at the end: a join here would wait for a processor for the new thread.
        started.emplace_back([] {});
        const double engineQueuedMeanwhile =
            engineThread.empty() ? 0 : kx_test::secondsQueuedForAProcessor(engineThread) - engineQueued;
        startHeld = held.seconds() - now;
        longestStart = std::max(longestStart, startHeld - engineQueuedMeanwhile);
        heldAtTurn = now;
        ++answered;
    });
    heldAtTurn = held.seconds();
    // The loop has been answering before the page comes.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return answered >= 3; }));
    for (int n = 0; n < 4; ++n) {
        recorder->events.clear();
        std::string page = "<h1>Page " + std::to_string(n) + "</h1><ul>";
        for (int i = 0; i < 60; ++i) page += "<li style='background:#" + std::string(i % 2 ? "eef" : "fee") + "'>Item</li>";
        web->loadHTMLStringBaseURL(page + "</ul>", "");
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return recorder->ended() && web->hasCurrentPicture(); }, 60))
            << "page " << n << ": " << ::testing::PrintToString(recorder->events)
            << "\nthe engine's last error: " << WebEngine::lastError();
        EXPECT_EQ(recorder->events.back(), "finish");
    }
    timer->invalidate();
    EXPECT_GT(answered, 0);
    EXPECT_LE(longest, kLongestHeldUp) << "the longest the main thread was held up between the timer's turns, in "
                                          "seconds, besides its sleep for events and its waits for a processor";
    EXPECT_LE(longestStart, kLongestThreadStart) << "the longest a thread's start held the main thread up, in seconds, "
                                                "besides the engine's thread waiting for a processor meanwhile";
    EXPECT_TRUE(WebEngine::isStarted());
    web.reset();
    window.reset();
}

// A page stuck in a script holds the caller of a script up once, for the script deadline at most:
// later scripts are not waited for while it does not answer, and are again once it has.
TEST_F(WebViewTest, AScriptThatRunsPastTheDeadlineHoldsTheMainThreadUpOnceAtMost) {
    web->loadHTMLStringBaseURL("<p>busy soon</p>", "");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(kx_test::pageAnswer(*web, "'answering'"), "answering");

    using Steady = std::chrono::steady_clock;
    const Steady::time_point start = Steady::now();
    EXPECT_EQ(kx_test::pageAnswer(*web, 
                  "var end = Date.now() + " + std::to_string(static_cast<int>(WebView::kScriptDeadline * 3000)) +
                  "; while (Date.now() < end) {} 'late'"),
              "");
    EXPECT_GE(std::chrono::duration<double>(Steady::now() - start).count(), WebView::kScriptDeadline * 0.9);
    // The time these held the main thread up (a wait for the page is a block, and counts), not the
    // clock's: on a busy machine the clock also holds their waits for a processor.
    kx_test::MainThreadHeldTime held;
    EXPECT_EQ(kx_test::pageAnswer(*web, "'answering'"), "");
    EXPECT_EQ(kx_test::pageText(*web), "");
    EXPECT_LT(held.seconds(), WebView::kScriptDeadline / 2) << "a page that did not answer is waited for again";
    EXPECT_TRUE(kx_test::runMainLoopUntil(
        [&] { return kx_test::pageAnswer(*web, "'answering'") == "answering"; }, 60));
    EXPECT_EQ(kx_test::pageText(*web), "busy soon");
}

// Counts the main loop's turns while it lives: a wait of the main thread shows as turns missing.
class TurnCounter {
public:
    TurnCounter() { post(); }
    ~TurnCounter() { *alive_ = false; }
    int turns() const { return *turns_; }

private:
    void post() {
        RunLoop::main()->perform([turns = turns_, alive = alive_, this] {
            if (!*alive) return;
            ++*turns;
            post();
        });
    }
    std::shared_ptr<int> turns_ = std::make_shared<int>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct HeightRecorder : Recorder {
    int fittingChanges = 0;
    void webViewDidChangeFittingSize(WebView&) override { ++fittingChanges; }
};

// Asking a page busy in a script for anything holds nothing up: the question returns at once,
// the main loop keeps turning, and the answer comes when the page is done. The height a layout
// asks for is the one the page last told, and a change of it is told when the page gives it.
TEST_F(WebViewTest, APageBusyInAScriptAnswersLaterWhileTheMainLoopTurns) {
    auto heights = std::make_shared<HeightRecorder>();
    web->setDelegate(heights);
    auto heightsLoaded = [&] {
        return kx_test::runMainLoopUntil([&] { return heights->ended() && !web->isLoading(); }, 60);
    };
    web->loadHTMLStringBaseURL("<html><body style='margin:0'><div id='box' style='height:700px'>tall</div></body></html>",
                               "");
    ASSERT_TRUE(heightsLoaded());
    EXPECT_EQ(web->sizeThatFits({}), (Size{320, 400})) << "not known yet";
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return heights->fittingChanges == 1; }));
    EXPECT_EQ(web->sizeThatFits({}), (Size{320, 700}));

    // Busy for a long time, then taller: every question meanwhile returns at once.
    web->runScript("var end = Date.now() + 1500; while (Date.now() < end) {}"
                   "document.getElementById('box').style.height = '900px';");
    std::optional<std::string> answer;
    TurnCounter counter;
    web->evaluateJavaScriptFromString("'done ' + document.getElementById('box').style.height",
                                      [&answer](const std::string& text) { answer = text; });
    EXPECT_EQ(web->sizeThatFits({}), (Size{320, 700}));
    EXPECT_FALSE(answer);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "done 900px");
    EXPECT_GE(counter.turns(), 10) << "the main loop turned while the page was busy";
    // The page painted since: the next layout's question is answered with the new height.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
        web->sizeThatFits({});
        return heights->fittingChanges == 2;
    }));
    EXPECT_EQ(web->sizeThatFits({}), (Size{320, 900}));

    // A new load forgets the height until the new page tells its own.
    web->loadHTMLStringBaseURL("<html><body style='margin:0'><div style='height:50px'>short</div></body></html>", "");
    EXPECT_EQ(web->sizeThatFits({}), (Size{320, 400}));
    ASSERT_TRUE(heightsLoaded());
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
        web->sizeThatFits({});
        return heights->fittingChanges == 3;
    }));
    EXPECT_EQ(web->sizeThatFits({}).width, 320);
    EXPECT_LE(web->sizeThatFits({}).height, 400) << "no taller than the view it is laid out in";
}

// What a web view shows (the view tree's text, which whoever looks at the screen reads on every
// turn) is the text the page last told, asked without waiting once the page has painted since: read
// while the page loads, while it is busy in a script and across a new load, it holds nothing up
// (a wait here fails the test where it starts), never shows a page's text as gone while the page
// is merely busy, and comes to show what the page shows.
TEST_F(WebViewTest, WhatAViewShowsIsReadWithoutWaitingOnThePage) {
    web->loadHTMLStringBaseURL("<p>first page</p>", "");
    EXPECT_EQ(web->dumpText(), "") << "nothing told yet";
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return web->dumpText() == "first page"; }))
        << web->dumpText();

    // Busy past the script deadline, then another text: every read meanwhile answers at once
    // with the text last told.
    web->runScript("var end = Date.now() + " + std::to_string(static_cast<int>(WebView::kScriptDeadline * 1500)) +
                   "; while (Date.now() < end) {} document.body.innerHTML = '<p>changed</p>';");
    std::vector<std::string> seen{web->dumpText()};
    TurnCounter counter;
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
        std::string shown = web->dumpText();
        if (shown != seen.back()) seen.push_back(shown);
        return shown == "changed";
    })) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"first page", "changed"}));
    EXPECT_GE(counter.turns(), 10) << "the main loop turned while the page was busy";

    // A new page: the one before is no longer shown, and the new one's text comes.
    web->loadHTMLStringBaseURL("<h1>second</h1><p>page</p>", "");
    EXPECT_EQ(web->dumpText(), "");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return web->dumpText() == "second / page"; })) << web->dumpText();
    // The declared read of the text agrees with what is shown.
    EXPECT_EQ(kx_test::pageText(*web), "second\n\npage");
}

// A page's alert, confirmation and prompt are the platform's alerts, titled with the page's
// host: the page's script waits for the person's answer and reads it. A question nobody answers
// is taken away by the next page, which loads.
TEST_F(WebViewTest, APagesQuestionsAreAlertsAPersonAnswers) {
    struct Case {
        const char* script;
        std::vector<std::string> asked;    // each question's message and buttons
        std::vector<std::string> answers;  // the button chosen for each
        const char* shown;
    };
    const char* questions = "var out = [confirm('Sure?'), prompt('Name?', 'Ann')];";
    const Case cases[] = {
        {"alert('Hello there'); var out = ['after'];", {"Hello there [OK]"}, {"OK"}, "after"},
        {questions, {"Sure? [Cancel] [OK]", "Name? [Cancel] [OK] Ann"}, {"OK", "OK"}, "true Ann"},
        {questions, {"Sure? [Cancel] [OK]", "Name? [Cancel] [OK] Ann"}, {"Cancel", "Cancel"}, "false null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        recorder->events.clear();
        web->loadHTMLStringBaseURL(std::string("<p id='out'>waiting</p><script>") + c.script +
                                       "document.getElementById('out').textContent = out.map(String).join(' ');"
                                       "</script>",
                                   "http://example.test/asks.html");
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return app->visibleAlerts().size() == 1; }, 60))
                << "question " << i << " never came";
            kx::Ref<AlertView> alert = app->visibleAlerts().front();
            EXPECT_EQ(alert->title(), "example.test");
            std::string asked = alert->message();
            for (long b = 0; b < alert->numberOfButtons(); ++b) asked += " [" + alert->buttonTitleAtIndex(b) + "]";
            if (alert->numberOfTextFields() > 0) asked += " " + alert->textFieldAtIndex(0)->text();
            EXPECT_EQ(asked, c.asked[i]);
            EXPECT_TRUE(web->isLoading()) << "the page's script waits for the answer";
            ASSERT_TRUE(alert->clickButtonAtIndex(alert->indexOfButtonWithTitle(c.answers[i])));
            ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return app->visibleAlerts().empty(); }, 60));
        }
        ASSERT_TRUE(loaded());
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "finish"}));
        EXPECT_EQ(kx_test::pageText(*web), c.shown);
    }

    web->loadHTMLStringBaseURL("<script>alert('Nobody answers')</script><p>never shown</p>", "");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return app->visibleAlerts().size() == 1; }, 60));
    web->loadHTMLStringBaseURL("<p>the next page</p>", "");
    // The page before it may still finish, its script going on once its question is taken away.
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return kx_test::pageText(*web) == "the next page"; }, 60)) << kx_test::pageText(*web);
    EXPECT_TRUE(app->visibleAlerts().empty());
}

// A page that holds its process (a script that never ends, before or after the page has loaded,
// or a document of 20 MB) has the process ended within seconds, and the page asked for next
// loads in a new one.
TEST_F(WebViewTest, APageThatHoldsItsProcessIsEndedAndTheNextPageLoads) {
    std::string huge = "<h1>Huge</h1>";
    while (huge.size() < 20 * 1024 * 1024) {
        huge += "<div class='row'><span>" + std::to_string(huge.size()) +
                "</span> <a href='#x'>words words words</a> <b>more words</b> <i>and more</i></div>\n";
    }
    struct Case {
        const char* what;
        std::string html;
        // The page stops answering scripts once loaded: the next page is asked for then.
        bool stopsAnswering;
    };
    const Case cases[] = {
        {"a script that never ends while the page loads", "<p>spinning</p><script>for (;;) {}</script>", false},
        {"a script that never ends once the page has loaded",
         "<p>loaded</p><script>setTimeout(function () { for (;;) {} }, 10)</script>", true},
        {"a page of 20 MB", huge, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->events.clear();
        web->loadHTMLStringBaseURL(c.html, "");
        // Loaded, or failed when its process was ended under it.
        ASSERT_TRUE(loaded()) << ::testing::PrintToString(recorder->events);
        if (c.stopsAnswering) {
            ASSERT_TRUE(kx_test::runMainLoopUntil(
                [&] { return kx_test::pageAnswer(*web, "'answers'") != "answers"; }, 60));
        }
        recorder->events.clear();
        web->loadHTMLStringBaseURL("<p>the next page</p>", "");
        ASSERT_TRUE(loaded());
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "finish"}));
        EXPECT_EQ(kx_test::pageText(*web), "the next page");
    }
}

// The helper processes of this process, by their command names.
std::vector<std::string> childProcesses() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (std::string pid; children >> pid;) {
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
    }
    return names;
}

// Nothing starts until a view with a page to load is in a window (a suite of its own: each
// suite has a process of its own).
TEST(WebEngineStart, TheEngineStartsWhenAViewFirstShowsAPage) {
    auto clock = ManualClock::install();
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto web = std::make_shared<WebView>(Rect(0, 0, 320, 400));
    auto recorder = std::make_shared<Recorder>();
    web->setDelegate(recorder);
    web->loadHTMLStringBaseURL("<p>later</p>", "");
    EXPECT_TRUE(web->isLoading());
    clock->runUntilIdle();
    window->renderImage();
    EXPECT_FALSE(WebEngine::isStarted());
    EXPECT_EQ(childProcesses(), std::vector<std::string>{});
    EXPECT_TRUE(recorder->events.empty());

    window->addSubview(web);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return recorder->ended(); }));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_TRUE(WebEngine::isStarted());
    EXPECT_EQ(kx_test::pageText(*web), "later");
    EXPECT_FALSE(childProcesses().empty());
    web.reset();
    window.reset();
    Clock::install(nullptr);
}

// Whether this process has a library whose file name holds `name` mapped.
bool hasMapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// The application ends (the engine stopped, then every thread ended, as at its termination)
// once `reached` holds while the first page starts the engine: the engine's thread ends, within
// the bound the application's end gives its threads, wherever its start is.
void quitOnceReached(const std::function<bool()>& reached) {
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto web = std::make_shared<WebView>(Rect(0, 0, 320, 400));
    auto recorder = std::make_shared<Recorder>();
    web->setDelegate(recorder);
    window->addSubview(web);
    web->loadHTMLStringBaseURL("<p>quit</p>", "");
    ASSERT_TRUE(kx_test::runMainLoopUntil(reached, 60)) << "the point was never reached";
    using Steady = std::chrono::steady_clock;
    const Steady::time_point begun = Steady::now();
    WebEngine::stop();
    const std::vector<std::string> running = Thread::endAll(Thread::kEndSeconds);
    const double took = std::chrono::duration<double>(Steady::now() - begun).count();
    EXPECT_EQ(running, std::vector<std::string>{});
    EXPECT_LT(took, Thread::kEndSeconds) << "seconds from the end's start until every thread had ended";
    web.reset();
    window.reset();
}

// Each test is the first page of a process of its own.
TEST(WebEngineQuit, WhileTheEnginesLibrariesLoad) {
    quitOnceReached([] { return hasMapped("libjavascriptcoregtk"); });
}

TEST(WebEngineQuit, WhileTheGraphicsDriverLoads) {
    quitOnceReached([] { return hasMapped("libLLVM"); });
}

TEST(WebEngineQuit, OnceTheToolkitHasStarted) {
    quitOnceReached([] { return WebEngine::isStarted(); });
}

TEST(WebEngineQuit, WhileThePagesProcessesStart) {
    quitOnceReached([] {
        const std::vector<std::string> children = childProcesses();
        return std::find(children.begin(), children.end(), "WebKitNetworkPr") != children.end();
    });
}

// A display server of our own stands in for the real one: a script of the same name first on
// the path, which the test lets start the real server (or keeps silent for ever). Each test of
// these suites has a process of its own: the engine starts once per process.
class StandInDisplay {
public:
    // `held`: the real server starts once let(); otherwise the stand-in never answers.
    // `deaf`: the stand-in ignores being asked to end.
    explicit StandInDisplay(bool held, bool deaf = false) {
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        const char* display = std::getenv("DISPLAY");
        if (display) oldDisplay_ = display;
        std::string real;
        std::stringstream dirs(oldPath_);
        for (std::string dir; std::getline(dirs, dir, ':');) {
            if (!dir.empty() && ::access((dir + "/Xvfb").c_str(), X_OK) == 0) {
                real = dir + "/Xvfb";
                break;
            }
        }
        if (real.empty()) return;
        char pattern[] = "/tmp/kx-display.XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::ofstream script(dir_ / "Xvfb");
        script << "#!/bin/sh\n";
        if (deaf) script << "trap '' TERM\n";
        if (held) {
            script << "while [ ! -e '" << (dir_ / "go").string() << "' ]; do sleep 0.02; done\n"
                   << "exec '" << real << "' \"$@\"\n";
        } else {
            script << "exec sleep 3600\n";
        }
        script.close();
        std::filesystem::permissions(dir_ / "Xvfb", std::filesystem::perms::owner_all);
        ::setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
        ::unsetenv("DISPLAY");
    }
    ~StandInDisplay() {
        ::setenv("PATH", oldPath_.c_str(), 1);
        if (oldDisplay_) ::setenv("DISPLAY", oldDisplay_->c_str(), 1);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    bool ready() const { return !dir_.empty(); }
    void let() { std::ofstream(dir_ / "go") << "go\n"; }

private:
    std::filesystem::path dir_;
    std::string oldPath_;
    std::optional<std::string> oldDisplay_;
};

// A display server that does not end when the application does is not waited for without end:
// the application's end (the engine stopped, every thread ended, then the process's exit) comes
// within its bounds, and the server is gone with it.
TEST(WebEngineDeafDisplay, AServerThatIgnoresTheEndingDoesNotHoldTheExit) {
    StandInDisplay display(false, true);
    if (!display.ready()) GTEST_SKIP() << "no display server installed";
    int ended[2];
    ASSERT_EQ(::pipe(ended), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ended[0]);
        auto window = std::make_shared<Window>();
        window->makeKeyAndVisible();
        auto web = std::make_shared<WebView>(Rect(0, 0, 320, 400));
        window->addSubview(web);
        web->loadHTMLStringBaseURL("<p>never</p>", "");
        if (!kx_test::runMainLoopUntil([] { return WebEngine::displayServerPid() > 0; }, 60)) ::_exit(2);
        const std::string server = std::to_string(WebEngine::displayServerPid()) + "\n";
        if (::write(ended[1], server.data(), server.size()) < 0) ::_exit(3);
        WebEngine::stop();
        Thread::endAll(Thread::kEndSeconds);
        std::exit(0);
    }
    ::close(ended[1]);
    // The child's end closes the pipe; the bound only keeps a hang from holding the suite.
    std::string written;
    char buffer[64];
    pollfd p{ended[0], POLLIN, 0};
    while (::poll(&p, 1, 120'000) > 0) {
        const ssize_t got = ::read(ended[0], buffer, sizeof buffer);
        if (got <= 0) break;
        written.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ended[0]);
    // The pipe closes as the child's exit begins; its reaping can come a little later on a busy
    // machine, so look again until it comes (the bound stands only for a child that never ends).
    int status = 0;
    pid_t reaped = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (reaped == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(reaped, child) << "the application's end waited on its display server";
    ASSERT_FALSE(written.empty()) << "the display server never started";
    const pid_t server = std::stoi(written);
    const bool gone = ::kill(server, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << "the display server outlived the application";
    if (!gone) ::kill(server, SIGKILL);
}

// What the delegate heard, with the failures' descriptions.
struct FailureRecorder : Recorder {
    std::string failure;
    void webViewDidFailLoadWithError(WebView& view, const kx::Ref<kx::Error>& error) override {
        Recorder::webViewDidFailLoadWithError(view, error);
        if (error) failure = error->localizedDescription();
    }
};

// The first page starts the engine off the turn that asked for it: the call returns at once,
// and the main run loop keeps running queued work, timers and input while the engine's module
// loads and its display comes up; then the page loads.
TEST(WebEngineHeldDisplay, TheLoopKeepsTurningAndAnsweringWhileTheEngineStarts) {
    StandInDisplay display(true);
    if (!display.ready()) GTEST_SKIP() << "no display server installed";
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto button = std::make_shared<Button>(Rect(0, 420, 320, 60));
    window->addSubview(button);
    int taps = 0;
    button->addAction([&](Control&, Event*) { ++taps; }, ControlEventTouchUpInside);
    auto web = std::make_shared<WebView>(Rect(0, 0, 320, 400));
    auto recorder = std::make_shared<Recorder>();
    web->setDelegate(recorder);
    window->addSubview(web);
    web->loadHTMLStringBaseURL("<p>shown at last</p>", "");
    EXPECT_FALSE(WebEngine::isStarted());
    EXPECT_TRUE(web->isLoading());

    bool queued = false;
    bool fired = false;
    RunLoop::main()->perform([&] { queued = true; });
    RunLoop::main()->perform([&] { Application::sharedApplication()->tapView(*button); });
    auto timer = Timer::scheduled(0.01, false, [&](Timer&) { fired = true; });
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return queued && fired && taps == 1; }, 30));
    EXPECT_FALSE(WebEngine::isStarted()) << "the display is still held back";
    EXPECT_GT(WebEngine::displayServerPid(), 0);
    EXPECT_TRUE(recorder->events.empty()) << ::testing::PrintToString(recorder->events);

    display.let();
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return recorder->ended(); }, 60));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_TRUE(WebEngine::isStarted());
    EXPECT_EQ(kx_test::pageText(*web), "shown at last");
    web.reset();
    window.reset();
}

// A display that never comes up fails the pages waiting for it with the reason, within its
// deadline, instead of freezing the screen; the silent server is ended.
// The engine's thread reads the display's number after loading the engine's libraries, which on
// a busy machine can take longer than the server is given to answer: an answer written meanwhile
// counts, and only a server still silent then has not answered.
TEST(WebEngineDisplayAnswer, IsReadWhateverTheTimeAndOnlySilenceTimesOut) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        const char* written;  // nullptr: nothing written
        bool closed;          // the server's end is closed (it ended)
        bool cancelled;
        Clock::duration deadlineFromNow;
        std::string number;
        std::string error;
    };
    const Case cases[] = {
        {"answered before a deadline already past", "7\n", false, false, -std::chrono::seconds(5), "7", ""},
        {"answered in time", "12\n", false, false, std::chrono::seconds(30), "12", ""},
        {"silent past the deadline", nullptr, false, false, std::chrono::milliseconds(-1), "",
         "the display server (Xvfb) did not answer within 10 s"},
        {"silent until a short deadline", nullptr, false, false, std::chrono::milliseconds(20), "",
         "the display server (Xvfb) did not answer within 10 s"},
        {"ended without an answer", nullptr, true, false, std::chrono::seconds(30), "",
         "the display server (Xvfb) did not start"},
        {"cancelled", nullptr, false, true, std::chrono::seconds(30), "", "the display server (Xvfb) did not start"},
    };
    for (const Case& c : cases) {
        int answer[2];
        int cancel[2];
        ASSERT_EQ(::pipe(answer), 0);
        ASSERT_EQ(::pipe(cancel), 0);
        if (c.written) {
            ASSERT_GT(::write(answer[1], c.written, std::strlen(c.written)), 0);
        }
        if (c.closed) ::close(answer[1]);
        if (c.cancelled) {
            ASSERT_EQ(::write(cancel[1], "x", 1), 1);
        }
        std::string error;
        const Clock::time_point deadline = Clock::now() + c.deadlineFromNow;
        // The engine's thread makes this wait; the test makes it in its place.
        DeclaredWait declared("a test of the display's answer, standing in for the web engine's thread");
        EXPECT_EQ(web_internal::awaitDisplayNumber(answer[0], cancel[0], deadline, error), c.number) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        if (!c.closed) ::close(answer[1]);
        ::close(cancel[0]);
        ::close(cancel[1]);
    }
}

TEST(WebEngineSilentDisplay, APageFailsWithTheReasonWhenTheDisplayNeverAnswers) {
    StandInDisplay display(false);
    if (!display.ready()) GTEST_SKIP() << "no display server installed";
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto web = std::make_shared<WebView>(Rect(0, 0, 320, 400));
    auto recorder = std::make_shared<FailureRecorder>();
    web->setDelegate(recorder);
    window->addSubview(web);
    web->loadHTMLStringBaseURL("<p>never</p>", "");
    bool queued = false;
    RunLoop::main()->perform([&] { queued = true; });
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return queued; }, 30)) << "the loop turns meanwhile";
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return recorder->ended(); }, 60));
    ASSERT_EQ(recorder->events.size(), 2u) << ::testing::PrintToString(recorder->events);
    EXPECT_EQ(recorder->events[0], "start");
    EXPECT_TRUE(recorder->events[1].starts_with("fail")) << recorder->events[1];
    EXPECT_NE(recorder->failure.find("the display server (Xvfb) did not answer within 10 s"), std::string::npos)
        << recorder->failure;
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(WebEngine::displayServerPid(), 0);
    EXPECT_EQ(childProcesses(), std::vector<std::string>{});

    // A later page hears the same at once.
    recorder->events.clear();
    web->loadHTMLStringBaseURL("<p>again</p>", "");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return recorder->ended(); }, 30));
    EXPECT_NE(recorder->failure.find("did not answer"), std::string::npos);
    web.reset();
    window.reset();
}

}  // namespace
}  // namespace plat
