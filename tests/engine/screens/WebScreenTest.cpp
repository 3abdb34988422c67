// The web screen over the loopback server: pages from a URL or from a template resolved with the
// screen's item (values escaped in a page), files shown as pages or as their source, the bridge
// running actions, back, forward and reload with the automatic tool bar, and store links
// followed to their last redirect instead of being loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXImageViewController.h"
#include "engine/screens/KXModalController.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXWebViewController.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXWebView.h"
#include "platform/device/AddPassesViewController.h"
#include "platform/device/PassLibrary.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/HostAddress.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"
#include "support/KeptWaitReports.h"
#include "support/ClosedPort.h"
#include "support/TestHTTPServer.h"
#include "support/MainLoopWait.h"
#include "support/PublicHost.h"
#include "support/WebPageText.h"

namespace screens_test {
namespace {

using kx::KXWebViewController;
using kx::Ref;
using kx::Value;
using kx::Weak;

struct Recorder : kx::KXActionManager {
    std::vector<std::string> ids;
    std::vector<Value> properties;
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation& invocation) override {
        const Value& props = invocation.properties;
        ids.push_back(actionId.isString() ? actionId.str() : "?");
        properties.push_back(props);
    }
};

class WebScreen : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        recorder = std::make_shared<Recorder>();
        kx::KXActionManager::setSharedInstance(recorder);
        kx::KXStyleManager::sharedInstance()->removeAllObjects();
        dir = std::filesystem::temp_directory_path() / ("kx-webscreen-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        nav = kx::KXNavigationController::withRootViewController(std::make_shared<kx::KXViewController>());
        window->setRootViewController(nav);
        turn();
    }
    void TearDown() override {
        plat::Application::setStoreLinkHost("apps.store.example");
        std::filesystem::remove_all(dir);
        ScreensTest::TearDown();
    }
    // A file of the test served by the loopback server.
    std::string serve(const std::string& name, const std::string& body) {
        std::ofstream(dir / name, std::ios::binary) << body;
        return kx_test::TestHTTPServer::shared().url("/file?path=" + (dir / name).string());
    }
    Ref<KXWebViewController> show(const Ref<KXWebViewController>& screen) {
        nav->pushViewControllerAnimated(screen, false);
        turn();
        return screen;
    }
    // Waits until the page shows these blocks.
    bool shows(const Ref<KXWebViewController>& screen, const std::vector<std::string>& blocks) {
        bool ok = waitUntil([&] {
            return !screen->webView()->isLoading() && kx_test::pageBlocks(*screen->webView()) == blocks;
        });
        if (!ok) ADD_FAILURE() << "shows: " << kx_test::pageDump(*screen->webView());
        return ok;
    }
    // Turns the main run loop (workers and the web engine report to it) until the condition
    // holds, at most 60 s; `tick` also moves the view's clock on, for its timers.
    bool waitUntil(const std::function<bool()>& done, double tick = 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (tick > 0) clock->advance(tick);
            turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::shared_ptr<Recorder> recorder;
    std::filesystem::path dir;
    Ref<kx::KXNavigationController> nav;
};

TEST_F(WebScreen, APageFromTheBoundUrlAndFromATemplateWithTheItemsValues) {
    auto screen = std::make_shared<KXWebViewController>();
    screen->setDataSource(Value(serve("hello.html", "<h1>Hello from the server</h1><p>Second</p>")));
    show(screen);
    ASSERT_TRUE(shows(screen, {"Hello from the server", "Second"}));

    // A URL template resolved with the item.
    auto item = kx::Dictionary::make();
    item->setObjectForKey(Value(serve("item.html", "<p>Item page</p>")), Value("link"));
    auto other = std::make_shared<KXWebViewController>();
    other->setDataSource(Value(item));
    other->contentTemplate_ = "$ITEM(link)";
    show(other);
    ASSERT_TRUE(shows(other, {"Item page"}));
}

// A page's mistakes are named with the screen and the key: a page given where a URL is expected
// is not loaded as one (a blank screen), a value missing from the item names where it was asked
// for, and a page that cannot be had names the screen and the page.
TEST_F(WebScreen, APagesMistakesAreNamedWithTheScreenAndTheKey) {
    auto item = kx::Dictionary::make();
    item->setObjectForKey(Value("Ada"), Value("name"));
    const std::string refused = "http://127.0.0.1:" + std::to_string(kx_test::closedPort());
    struct Case {
        const char* name;
        std::string templ;
        std::string line;
    };
    const Case cases[] = {
        {"a page read as a URL", "  <h1>Talks</h1><p>$ITEM(name)</p>",
         "Screen news: its contentTemplate is a page (it begins with \"<\"), not a URL; set \"contentIsUrl\" to NO"},
        {"a value the item lacks", refused + "/$ITEM(link)",
         "Macro did not resolve: $ITEM(link) in key 'contentTemplate' of screen 'news'"},
        {"a page that cannot be had", refused + "/nothing.html",
         "KXWebViewController: Screen news: Unable to load " + refused + "/nothing.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto screen = std::make_shared<KXWebViewController>();
        screen->setUid(Value("news"));
        screen->setDataSource(Value(item));
        screen->contentTemplate_ = kx::KXTemplateText::ownText(c.templ);
        show(screen);
        EXPECT_TRUE(waitUntil([&] { return log.count(c.line) > 0; })) << log.all();
        EXPECT_EQ(log.count("The URL can't be shown"), 0) << log.all();
        nav->popViewControllerAnimated(false);
        turn();
    }
}

// The page's URL is resolved once: a whole URL an item or the bound value holds is asked for as
// it stands, by the web engine and by the screen's own fetch for a source view, and a macro in it
// is never resolved.
TEST_F(WebScreen, APageURLAValueHoldsIsAskedForAsItStands) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter-page"), "secret");
    struct Case {
        const char* name;
        bool bound;  // the bound value itself, else an item's value through the template
        bool sourceViewer;
    };
    const Case cases[] = {
        {"template", false, false},
        {"source", false, true},
        {"bound", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.resetCounts();
        const std::string marker = std::string("web-page-") + c.name;
        const std::string url = server.url("/echo?" + marker + "=$VAR(secret)");
        auto screen = std::make_shared<KXWebViewController>();
        screen->sourceViewer_ = c.sourceViewer;
        if (c.bound) {
            screen->setDataSource(Value(url));
        } else {
            auto item = kx::Dictionary::make();
            item->setObjectForKey(Value(url), Value("link"));
            screen->setDataSource(Value(item));
            screen->contentTemplate_ = "$ITEM(link)";
        }
        show(screen);
        EXPECT_TRUE(waitUntil([&] { return server.requestsWith(marker) > 0; })) << "the page was not asked for";
        EXPECT_EQ(server.requestsWith("hunter-page"), 0) << "a macro in the value was resolved";
        nav->popViewControllerAnimated(false);
        turn();
    }
}

// Leaving the screen stops its load; a screen left before its page ever showed loads it again
// when it is shown again (quick switches between screens left it blank for good).
TEST_F(WebScreen, AScreenLeftBeforeItsPageShowedLoadsItWhenShownAgain) {
    auto screen = std::make_shared<KXWebViewController>();
    screen->setDataSource(Value(serve("first.html", "<p>First page</p>")));
    for (int leave = 0; leave < 3; ++leave) {
        show(screen);
        ASSERT_TRUE(screen->webView()->isLoading());
        nav->pushViewControllerAnimated(std::make_shared<kx::KXViewController>(), false);
        turn();
        nav->popViewControllerAnimated(false);
        nav->popViewControllerAnimated(false);
        turn();
    }
    show(screen);
    ASSERT_TRUE(shows(screen, {"First page"}));
}

TEST_F(WebScreen, ValuesPutIntoAPageTemplateAreText) {
    auto item = kx::Dictionary::make();
    item->setObjectForKey(Value("Bob & 'co'"), Value("name"));
    item->setObjectForKey(Value("x' onclick='kx_invokeAction(1)"), Value("link"));
    item->setObjectForKey(Value("javascript:kx_invokeAction('hello')"), Value("whole"));
    auto screen = std::make_shared<KXWebViewController>();
    screen->setDataSource(Value(item));
    screen->contentIsUrl_ = false;
    screen->contentTemplate_ =
        "<p>Hello $ITEM(name)</p><p><a href='http://h/$ITEM(link)'>go</a></p><p><a href=\"$ITEM(whole)\">run</a></p>";
    show(screen);
    ASSERT_TRUE(shows(screen, {"Hello Bob & 'co'", "go", "run"}));
    auto web = screen->webView();
    // The quote stayed inside the attribute, and the value inside its path segment: no handler
    // was made of it.
    EXPECT_EQ(kx_test::pageAnswer(*web, "document.getElementsByTagName('a')[0].getAttribute('href')"),
              "http://h/x'%20onclick='kx_invokeAction(1)");
    EXPECT_EQ(kx_test::pageAnswer(*web, "document.getElementsByTagName('a')[0].getAttribute('onclick') === null"),
              "true");
    // A link that would run script is left out.
    EXPECT_EQ(kx_test::pageAnswer(*web, "document.getElementsByTagName('a')[1].getAttribute('href')"), "");
}

TEST_F(WebScreen, TheBridgeRunsActionsAndScriptsRunInThePage) {
    auto screen = std::make_shared<KXWebViewController>();
    screen->installBridge_ = true;
    screen->installJavaScriptFromResource_ = kx::KXTemplateText::ownText(serve("extra.js", "var installed = 'yes';"));
    screen->setDataSource(Value(serve("bridge.html",
                                      "<p>Bridge</p><script>(function call() {"
                                      " if (typeof kx_invokeAction !== 'function') { setTimeout(call, 50); return; }"
                                      " kx_invokeAction('openDetail', {row: 4}); })();</script>")));
    show(screen);
    ASSERT_TRUE(shows(screen, {"Bridge"}));
    // The bridge and the configured script go in after the complete load; the page calls the
    // engine as soon as the bridge is there, however long the load took.
    ASSERT_TRUE(waitUntil([&] { return !recorder->ids.empty(); }, 0.05));
    ASSERT_EQ(recorder->ids, (std::vector<std::string>{"openDetail"}));
    auto parameters = recorder->properties[0].dictionary();
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->objectForKey(Value("row")).intValue(), 4);

    // The configured script is downloaded in the background (the main thread does not wait for
    // it) and goes in when it comes.
    EXPECT_TRUE(waitUntil([&] {
        screen->perform("evaluateJavaScriptCode:", Value("typeof installed === 'string' ? installed + '!' : ''"));
        return screen->lastEval_ == std::optional<std::string>("yes!");
    }));
    // An id that names no stored script is run as code.
    screen->perform("evaluateJavaScript:", Value("6 * 7"));
    EXPECT_TRUE(waitUntil([&] { return screen->lastEval_ == std::optional<std::string>("42"); }));
}

// The evaluate action returns at once, also on a page busy in a script: lastEval keeps the
// result before until the page gives the new one, and the main loop turns meanwhile.
TEST_F(WebScreen, EvaluatingOnABusyPageKeepsTheLastResultUntilTheNewOneComes) {
    auto screen = std::make_shared<KXWebViewController>();
    screen->contentIsUrl_ = false;
    screen->contentTemplate_ = "<p>Busy</p>";
    show(screen);
    ASSERT_TRUE(shows(screen, {"Busy"}));
    screen->perform("evaluateJavaScriptCode:", Value("'first'"));
    ASSERT_TRUE(waitUntil([&] { return screen->lastEval_ == std::optional<std::string>("first"); }));

    screen->webView()->runScript("var end = Date.now() + 1500; while (Date.now() < end) {}");
    screen->perform("evaluateJavaScriptCode:", Value("'second'"));
    EXPECT_EQ(screen->lastEval_, std::optional<std::string>("first"));
    int turns = 0;
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
        ++turns;
        return screen->lastEval_ == std::optional<std::string>("second");
    }));
    EXPECT_GE(turns, 10) << "the main loop turned while the page was busy";
}

// A script an action asks to run from a resource is downloaded while the screen goes on
// answering (the server holds its answer until the test lets it go): it runs when it comes, in
// the page the screen showed when asked, and in no other page, and a screen gone meanwhile is
// not touched.
TEST_F(WebScreen, AScriptFromAResourceRunsWhenItComesInThePageThatAskedForIt) {
    auto& server = kx_test::TestHTTPServer::shared();
    struct Case {
        const char* label;
        std::function<void(Ref<KXWebViewController>&)> meanwhile;
        bool runs;
    };
    const std::string other = serve("other.html", "<p>Other</p>");
    const Case cases[] = {
        {"the page still shown", [](Ref<KXWebViewController>&) {}, true},
        {"another page loaded meanwhile",
         [&](Ref<KXWebViewController>& screen) {
             screen->webView()->loadRequest(other);
             ASSERT_TRUE(shows(screen, {"Other"}));
         },
         false},
        {"the screen gone meanwhile",
         [&](Ref<KXWebViewController>& screen) {
             nav->popViewControllerAnimated(false);
             turn();
             Weak<KXWebViewController> gone = screen;
             screen.reset();
             ASSERT_TRUE(waitUntil([&] { return gone.expired(); }));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A key of its own each time: a URL answered once is served from the cache after.
        static int serial = 0;
        const std::string key = "web-script-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        kx_test::KeptWaitReports waits([&] { server.rawGet("/_release?key=" + key); });
        auto screen = std::make_shared<KXWebViewController>();
        screen->setDataSource(Value(serve("page.html", "<p>Page</p>")));
        show(screen);
        ASSERT_TRUE(shows(screen, {"Page"}));
        log.clear();
        // "6*7": its value, 42, is the screen's last evaluation once it has run.
        screen->perform("evaluateJavaScriptFromResource:", Value(server.url("/held?key=" + key + "&hex=362a37")));
        ASSERT_TRUE(waitUntil([&] {
            return server.rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos ||
                   !waits.reports().empty() || screen->lastEval_;
        }));
        ASSERT_TRUE(waits.reports().empty()) << waits.all();
        EXPECT_FALSE(screen->lastEval_) << "ran before its script came";

        c.meanwhile(screen);
        server.rawGet("/_release?key=" + key);
        if (c.runs) {
            EXPECT_TRUE(waitUntil([&] { return screen->lastEval_ == std::optional<std::string>("42"); }));
        } else {
            // The script has come and been handed on when the download's line is logged.
            ASSERT_TRUE(waitUntil([&] { return log.count("Successfully downloaded resource") == 1; })) << log.all();
            turn();
            if (screen) {
                EXPECT_FALSE(screen->lastEval_) << "ran in a page that did not ask for it";
            }
        }
        EXPECT_TRUE(waits.reports().empty()) << waits.all();
        if (screen) nav->popViewControllerAnimated(false);
        turn();
    }
}

// A bridge a configuration serves from a server is downloaded while the screen goes on answering
// (the server holds it until the test lets it go), and goes into the page when it comes.
TEST_F(WebScreen, ABridgeServedFromAServerGoesInWhenItComes) {
    auto& server = kx_test::TestHTTPServer::shared();
    const std::string key = "web-bridge-" + std::to_string(::getpid());
    kx_test::KeptWaitReports waits([&] { server.rawGet("/_release?key=" + key); });
    auto bridge = std::make_shared<kx::KXResourceDefinition>();
    bridge->uid_ = "kxBridge";
    bridge->dataUrl_ = kx::KXURL::initWithString(
        server.url("/held?key=" + key + "&path=" + fixtureBundle("bundle") + "/KXBridge.js"));
    bridge->cachePolicy_ = 0;
    kx::KXResourceManager::sharedInstance()->addResourceDefinition(bridge);

    auto screen = std::make_shared<KXWebViewController>();
    screen->installBridge_ = true;
    screen->setDataSource(Value(serve("calls.html",
                                      "<p>Calls</p><script>(function call() {"
                                      " if (typeof kx_invokeAction !== 'function') { setTimeout(call, 50); return; }"
                                      " kx_invokeAction('openDetail', {row: 1}); })();</script>")));
    show(screen);
    ASSERT_TRUE(shows(screen, {"Calls"}));
    ASSERT_TRUE(waitUntil(
        [&] {
            return server.rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos ||
                   !waits.reports().empty() || !recorder->ids.empty();
        },
        0.05));
    ASSERT_TRUE(waits.reports().empty()) << waits.all();
    EXPECT_TRUE(recorder->ids.empty()) << "the page had the bridge before it came";

    server.rawGet("/_release?key=" + key);
    ASSERT_TRUE(waitUntil([&] { return !recorder->ids.empty(); }, 0.05));
    EXPECT_EQ(recorder->ids, (std::vector<std::string>{"openDetail"}));
    EXPECT_TRUE(waits.reports().empty()) << waits.all();
}

TEST_F(WebScreen, BackForwardReloadAndTheAutomaticToolBar) {
    const std::string two = serve("two.html", "<p>Two</p>");
    auto screen = std::make_shared<KXWebViewController>();
    screen->autoNavigation_ = true;
    screen->setDataSource(Value(serve("one.html", "<p>One</p>")));
    show(screen);
    ASSERT_TRUE(shows(screen, {"One"}));
    ASSERT_EQ(screen->actions_->count(), 3u);
    const char* ids[] = {"prevItem", "callMethod", "nextItem"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(screen->actions_->objectAtIndex(i).as<kx::KXConfiguredAction>()->actionId(), Value(ids[i]));
    }
    EXPECT_FALSE(screen->hasPrev());
    EXPECT_EQ(screen->valueForKey("hasPrev"), Value(false));

    screen->webView()->followLink(two);
    ASSERT_TRUE(shows(screen, {"Two"}));
    EXPECT_TRUE(screen->hasPrev());
    screen->perform("prev");
    ASSERT_TRUE(shows(screen, {"One"}));
    EXPECT_TRUE(screen->hasNext());
    screen->perform("next");
    ASSERT_TRUE(shows(screen, {"Two"}));
    // Called by name (as a configuration's action does) with no later page, the step is refused
    // with a reason where it passed for done; the screen's own buttons go on doing nothing.
    EXPECT_FALSE(screen->hasNext());
    {
        kx::KXNamedCall::Scope byName;
        EXPECT_THROW(screen->perform("next"), kx::Exception);
    }
    EXPECT_NO_THROW(screen->perform("next"));
    std::ofstream(dir / "two.html", std::ios::trunc) << "<p>Two again</p>";
    screen->perform("reload");
    ASSERT_TRUE(shows(screen, {"Two again"}));

    // Configured actions are kept.
    auto own = std::make_shared<KXWebViewController>();
    own->autoNavigation_ = true;
    own->actions_->addObject(Value(std::make_shared<kx::KXConfiguredAction>()));
    show(own);
    EXPECT_EQ(own->actions_->count(), 1u);
}

// The automatic back and forward buttons follow the history whatever the strings table says
// for "strYes" (translated or missing).
TEST_F(WebScreen, TheAutomaticButtonsFollowTheHistoryInAnyLanguage) {
    const std::string two = serve("two.html", "<p>Two</p>");
    auto screen = std::make_shared<KXWebViewController>();
    screen->autoNavigation_ = true;
    screen->setDataSource(Value(serve("one.html", "<p>One</p>")));
    show(screen);
    ASSERT_TRUE(shows(screen, {"One"}));
    screen->webView()->followLink(two);
    ASSERT_TRUE(shows(screen, {"Two"}));
    ASSERT_TRUE(screen->hasPrev());
    ASSERT_FALSE(screen->hasNext());
    kx::KXAppDelegate::appDelegate()->activeViewController = screen;
    auto action = [&](std::size_t i) { return screen->actions_->objectAtIndex(i).as<kx::KXConfiguredAction>(); };
    for (const char* strings : {"\"strYes\" = \"Ja\";\n\"strNo\" = \"Nein\";\n", "\"strOK\" = \"OK\";\n"}) {
        std::filesystem::create_directories(dir / "bundle");
        std::ofstream(dir / "bundle" / "Localizable.strings", std::ios::trunc) << strings;
        plat::Bundle::setMainBundlePath((dir / "bundle").string());
        EXPECT_TRUE(action(0)->actionEnabledForItemAndKey(Value(), Value())) << strings;
        EXPECT_FALSE(action(2)->actionEnabledForItemAndKey(Value(), Value())) << strings;
    }
    plat::Bundle::setMainBundlePath(fixtureBundle("bundle"));
}

// A link to a pass file opens the add-passes screen instead of loading; a file that is not a
// pass opens nothing, and where passes are unavailable the link loads as any other.
TEST_F(WebScreen, APassLinkOpensTheAddPassesScreen) {
    auto fields = kx::Dictionary::of({{"passTypeIdentifier", Value("pass.com.air")}, {"serialNumber", Value("SN-7")}});
    const kx::Data pass = *plat::PropertyList::write(Value(fields));
    const std::string good = serve("boarding.pkpass", std::string(pass.view()));
    const std::string junk = serve("junk.pkpass", "not a pass at all");
    struct Case {
        std::string link;
        bool available;
        bool opens;
        bool loads;
        const char* logged;
    };
    const Case cases[] = {{good, true, true, false, "Loaded PKPass: typeId = pass.com.air, sn = SN-7"},
                          {junk, true, false, false, "Unable to load PKPass data."},
                          {good, false, false, true, nullptr}};
    for (const Case& c : cases) {
        plat::PassLibrary::setPassLibraryAvailable(c.available);
        auto screen = std::make_shared<KXWebViewController>();
        const std::string start = serve("start.html", "<p>Start</p>");
        screen->setDataSource(Value(start));
        show(screen);
        ASSERT_TRUE(shows(screen, {"Start"}));
        log.clear();
        screen->webView()->followLink(c.link);
        // A pass is downloaded in the background and shown, or refused, when it comes.
        if (c.logged) {
            EXPECT_TRUE(waitUntil([&] { return log.count(c.logged) == 1; })) << log.all();
        }
        turn();
        Ref<plat::ViewController> shown = screen->presentedViewController();
        if (!shown) shown = nav->presentedViewController();
        auto presented = std::dynamic_pointer_cast<plat::AddPassesViewController>(shown);
        EXPECT_EQ(bool(presented), c.opens) << c.link;
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1) << log.all();
        }
        if (c.loads) {
            // A file the engine cannot show is not shown, but it was asked for.
            EXPECT_TRUE(waitUntil([&] { return screen->webView()->requestURL() == c.link; }));
        } else {
            EXPECT_EQ(screen->webView()->requestURL(), start);
            EXPECT_EQ(kx_test::pageBlocks(*screen->webView()), (std::vector<std::string>{"Start"}));
        }
        if (presented) {
            presented->presentingViewController()->dismissViewControllerAnimatedCompletion(false, {});
            turn();
        }
        nav->popViewControllerAnimated(false);
        turn();
    }
    plat::PassLibrary::setPassLibraryAvailable(true);
}

// The loads the screen makes for a page's links (a pass, a store link) go through the page's
// gate: a public page's link into this machine is refused with its line and reaches nothing.
TEST_F(WebScreen, APublicPagesLinksFetchNothingOfThisMachine) {
    kx_test::PublicHost site{"127.0.0.3"};
    plat::setAddressSpaceOverrides({{site.address(), plat::AddressSpace::Public}});
    plat::setHostResolver([address = site.address()](const std::string& name) -> std::vector<std::string> {
        if (name == "public.test") return {address};
        if (name == "here.test") return {"127.0.0.1"};
        return {};
    });
    site.page("/start.html", "<p>Start</p>");
    const std::string start = site.url("public.test", "/start.html");
    auto& server = kx_test::TestHTTPServer::shared();
    auto fields = kx::Dictionary::of({{"passTypeIdentifier", Value("pass.com.air")}, {"serialNumber", Value("SN-9")}});
    const std::string tag = "links" + std::to_string(::getpid());
    const std::string pass = serve(tag + "-pass.pkpass", std::string(plat::PropertyList::write(Value(fields))->view()));
    plat::Application::setStoreLinkHost("here.test");
    struct Case {
        std::string link;
        std::string reached;
        const char* logged;
    };
    const Case cases[] = {
        {pass, tag + "-pass", "Unable to load PKPass data from URL"},
        {"http://here.test:" + std::to_string(server.port()) + "/app?id=" + tag + "-store", tag + "-store", nullptr},
    };
    plat::PassLibrary::setPassLibraryAvailable(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        auto screen = std::make_shared<KXWebViewController>();
        screen->setDataSource(Value(start));
        show(screen);
        ASSERT_TRUE(shows(screen, {"Start"}));
        log.clear();
        screen->webView()->followLink(c.link);
        const std::string line = "Refused a load of the page " + start + ": ";
        EXPECT_TRUE(waitUntil([&] { return log.count(line) == 1; })) << log.all();
        if (c.logged) {
            EXPECT_TRUE(waitUntil([&] { return log.count(c.logged) == 1; })) << log.all();
        }
        EXPECT_EQ(server.requestsWith(c.reached), 0);
        EXPECT_FALSE(nav->presentedViewController());
        nav->popViewControllerAnimated(false);
        turn();
    }
    plat::setHostResolver(nullptr);
    plat::setAddressSpaceOverrides({});
}

TEST_F(WebScreen, FilesShowAsPagesOrAsTheirSource) {
    struct Case {
        const char* name;
        bool docViewer, sourceViewer;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"notes.txt", true, false, {"a<b", "c"}},
        {"page.html", true, false, {"Rendered"}},
        {"page.html", true, true, {"<p>Rendered</p>"}},
        {"raw.xml", false, true, {"<x>1</x>"}},
        {"bytes.bin", true, false, {"This document cannot be shown."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<KXWebViewController>();
        screen->docViewer_ = c.docViewer;
        screen->sourceViewer_ = c.sourceViewer;
        screen->setDataSource(Value(std::string("file://#/Pages/") + c.name));
        show(screen);
        EXPECT_TRUE(shows(screen, c.shown));
        nav->popViewControllerAnimated(false);
        turn();
    }
}

TEST_F(WebScreen, ContentClassesGoByTheExactExtension) {
    struct Case {
        const char* url;
        bool document, image, text;
    };
    const Case cases[] = {
        {"http://h/a.pdf", true, false, false},   {"http://h/a.PDF", false, false, false},
        {"http://h/a.pages.zip", true, false, false}, {"http://h/a.png?size=2", false, true, false},
        {"http://h/a.BMPf", false, true, false},  {"http://h/a.plist", false, false, true},
        {"http://h/dir.v2/file", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXWebViewController::urlIsSupportedDocument(c.url), c.document) << c.url;
        EXPECT_EQ(KXWebViewController::urlIsSupportedImage(c.url), c.image) << c.url;
        EXPECT_EQ(KXWebViewController::urlIsSupportedText(c.url), c.text) << c.url;
    }
}

TEST_F(WebScreen, APictureIsCentredInAPageWithItsUrlAsText) {
    auto screen = std::make_shared<KXWebViewController>();
    screen->docViewer_ = true;
    screen->setDataSource(Value("http://127.0.0.1:1/x'onload='kx_invokeAction(1).png"));
    show(screen);
    ASSERT_TRUE(waitUntil([&] { return !screen->webView()->isLoading(); }));
    auto web = screen->webView();
    EXPECT_EQ(kx_test::pageAnswer(*web, "document.getElementsByTagName('img').length"), "1");
    EXPECT_EQ(kx_test::pageAnswer(*web, "document.getElementsByTagName('img')[0].getAttribute('src')"),
              "http://127.0.0.1:1/x'onload='kx_invokeAction(1).png");
    EXPECT_EQ(kx_test::pageAnswer(*web, "document.getElementsByTagName('img')[0].getAttribute('onload') === null"),
              "true");
}

TEST_F(WebScreen, AStoreLinkIsFollowedToItsLastRedirectAndOpened) {
    auto& server = kx_test::TestHTTPServer::shared();
    auto app = plat::Application::sharedApplication();
    app->setURLHandler([](const std::string&) { return true; });
    auto screen = std::make_shared<KXWebViewController>();
    screen->setDataSource(Value(serve("start.html", "<p>Start</p>")));
    show(screen);
    ASSERT_TRUE(shows(screen, {"Start"}));
    const std::size_t opened = app->openedURLs().size();
    plat::Application::setStoreLinkHost("127.0.0.1");

    const std::string link = server.url("/redirect?to=/echo%3Fapp%3D7");
    screen->webView()->followLink(link);
    ASSERT_TRUE(waitUntil([&] { return app->openedURLs().size() > opened; }));
    EXPECT_EQ(app->openedURLs().back(), server.url("/echo?app=7"));
    // The page stays.
    EXPECT_EQ(kx_test::pageBlocks(*screen->webView()), (std::vector<std::string>{"Start"}));

    // A host that only contains the store's name is an ordinary link.
    EXPECT_TRUE(KXWebViewController::isStoreHost("127.0.0.1"));
    plat::Application::setStoreLinkHost("store.example");
    EXPECT_TRUE(KXWebViewController::isStoreHost("apps.store.example"));
    EXPECT_FALSE(KXWebViewController::isStoreHost("store.example.attacker.test"));
    EXPECT_FALSE(KXWebViewController::isStoreHost("mystore.example"));
    app->setURLHandler(nullptr);
}

// The banner of any content screen: its page from a URL or from a text, a tapped link taking it
// into a modal container, and a store link followed instead of loaded.
TEST_F(WebScreen, ABannerShowsItsPageAndATappedLinkOpensItModally) {
    kx::KXViewController::resetBannerState();
    auto screen = std::make_shared<kx::KXImageViewController>();
    screen->bannerContentTemplate_ = kx::KXTemplateText::ownText(serve("banner.html", "<p>Banner text</p>"));
    nav->pushViewControllerAnimated(screen, false);
    turn();
    auto banner = std::dynamic_pointer_cast<kx::KXWebView>(screen->view()->viewWithTag(kx::KXViewController::kBannerTag));
    ASSERT_TRUE(banner);
    ASSERT_TRUE(waitUntil([&] {
        return !kx::KXViewController::bannerLoading() &&
               kx_test::pageBlocks(*banner) == std::vector<std::string>{"Banner text"};
    })) << kx_test::pageDump(*banner);

    // A store link is followed, not loaded, and the banner stays where it is.
    auto app = plat::Application::sharedApplication();
    app->setURLHandler([](const std::string&) { return true; });
    const std::size_t opened = app->openedURLs().size();
    plat::Application::setStoreLinkHost("127.0.0.1");
    banner->followLink(kx_test::TestHTTPServer::shared().url("/redirect?to=/echo%3Fbanner%3D1"));
    ASSERT_TRUE(waitUntil([&] { return app->openedURLs().size() > opened; }));
    EXPECT_EQ(app->openedURLs().back(), kx_test::TestHTTPServer::shared().url("/echo?banner=1"));
    EXPECT_FALSE(nav->presentedViewController());
    plat::Application::setStoreLinkHost("apps.store.example");
    app->setURLHandler(nullptr);

    // A tapped link: the banner moves into a modal container and loads the page there.
    banner->followLink(serve("more.html", "<p>More</p>"));
    turn();
    // Presented over the screen's stack.
    auto modal = std::dynamic_pointer_cast<kx::KXModalController>(nav->presentedViewController());
    ASSERT_TRUE(modal);
    EXPECT_FALSE(screen->view()->viewWithTag(kx::KXViewController::kBannerTag));
    EXPECT_TRUE(banner->scalesPageToFit());
    ASSERT_TRUE(waitUntil([&] { return kx_test::pageBlocks(*banner) == std::vector<std::string>{"More"}; }));
}

TEST_F(WebScreen, ABannerFromAText) {
    kx::KXViewController::resetBannerState();
    auto screen = std::make_shared<kx::KXImageViewController>();
    screen->bannerContentIsUrl_ = false;
    screen->bannerContentTemplate_ = "<p>Welcome</p>";
    nav->pushViewControllerAnimated(screen, false);
    turn();
    auto banner = std::dynamic_pointer_cast<kx::KXWebView>(screen->view()->viewWithTag(kx::KXViewController::kBannerTag));
    ASSERT_TRUE(banner);
    ASSERT_TRUE(waitUntil([&] { return kx_test::pageBlocks(*banner) == std::vector<std::string>{"Welcome"}; }));
    // The page can show its text before the web engine's report that the load finished reaches
    // the main loop: the flag must clear on that report.
    EXPECT_TRUE(waitUntil([] { return !kx::KXViewController::bannerLoading(); }));
}

}  // namespace
}  // namespace screens_test
