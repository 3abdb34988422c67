// Every load of a web page meets the page's gate on the connection: a page of the public internet
// reaches nothing of this machine, whatever road it takes (its own navigation, a form, a meta
// refresh, a document it made, a frame, a name that resolves here, a WebSocket, a redirect of a
// page the application loaded), each refusal told once with the page and the URL, while the
// application's own pages and a page of this machine load what they load.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/net/HostAddress.h"
#include "platform/runtime/Error.h"
#include "platform/ui/UiFixture.h"
#include "platform/ui/WebView.h"
#include "support/MainLoopWait.h"
#include "support/PublicHost.h"
#include "support/TestHTTPServer.h"

namespace plat {
namespace {

// Drives a real web view against two local servers and compares what the delegate is told with
// what the servers receive. The fixture declares the address of `site` public and resolves the
// test names itself, so one machine plays both the public internet and the local host. The
// recorder keeps load events apart from refusals: the tests wait on the last event and count
// refusals by page and URL. One test walks a table of roads that must be refused, the other a
// table of loads that must get through, and both turn the main loop until the delegate has been
// called.
struct Recorder : WebViewDelegate {
    std::vector<std::string> events;
    std::vector<std::string> refused;
    void webViewDidStartLoad(WebView&) override { events.push_back("start"); }
    void webViewDidFinishLoad(WebView&) override { events.push_back("finish"); }
    void webViewDidFailLoadWithError(WebView&, const kx::Ref<kx::Error>&) override { events.push_back("fail"); }
    void webViewDidRefuseLoad(WebView&, const std::string& pageURL, const std::string& url) override {
        // refusals() matches on this exact separator, so the two must change together.
        refused.push_back(pageURL + " -> " + url);
    }
};

// The public site is "public.test"; "here.test" is a public-looking name that resolves to this
// machine's loopback address.
class WebPageGateTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        setAddressSpaceOverrides({{site.address(), AddressSpace::Public}});
        // The address is captured by value because the resolver is called after SetUp has
        // returned. A name other than the two gets an empty list.
        setHostResolver([address = site.address()](const std::string& name) -> std::vector<std::string> {
            if (name == "public.test") return {address};
            if (name == "here.test") return {"127.0.0.1"};
            return {};
        });
        web = addView<WebView>(window, Rect(0, 20, 320, 400));
        recorder = std::make_shared<Recorder>();
        web->setDelegate(recorder);
        // The process id keeps test processes running at the same time out of each other's folder.
        dir = std::filesystem::temp_directory_path() / ("kx-gate-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The view is let go before the names and address spaces it loaded under are put back, and
        // the base fixture, set up first, is torn down last.
        web.reset();
        setHostResolver(nullptr);
        setAddressSpaceOverrides({});
        std::filesystem::remove_all(dir);
        UiTest::TearDown();
    }
    // The refusals told for `page` whose URL holds `text`.
    long refusals(const std::string& page, const std::string& text) const {
        // The separator is part of the prefix, so the whole page URL has to match. The text alone
        // would not do: "gate12-navigation" is also found in "gate12-navigation6", and only the
        // page tells those rows apart.
        return std::count_if(recorder->refused.begin(), recorder->refused.end(), [&](const std::string& line) {
            return line.starts_with(page + " -> ") && line.find(text) != std::string::npos;
        });
    }
    // Only the last event counts, so a start after an earlier finish reads as not ended, as does
    // an empty list.
    bool ended() const {
        return !recorder->events.empty() && (recorder->events.back() == "finish" || recorder->events.back() == "fail");
    }

    kx::Ref<WebView> web;
    std::shared_ptr<Recorder> recorder;
    std::filesystem::path dir;
    kx_test::PublicHost site{"127.0.0.3"};
};

TEST_F(WebPageGateTest, APublicPageReachesNothingOfThisMachineByAnyRoad) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    ASSERT_GT(site.port(), 0);
    const std::string here = "127.0.0.1:" + std::to_string(server.port());
    // The shared server's requests are told apart by this mark: with process id 12, the frame road
    // asks for "/bytes?n=1&gate12-frame".
    const std::string tag = "gate" + std::to_string(::getpid()) + "-";
    auto loopback = [&](const std::string& road) { return "http://" + here + "/bytes?n=1&" + tag + road; };
    enum class Load { PublicPage, ApplicationPage, ConfiguredRedirect };
    struct Road {
        std::string name;
        Load load;
        std::string html;
        // What the line's URL holds, and whether the page's own load fails with it.
        std::string refused;
        bool pageFails;
    };
    // The frame's document is the page that asks for the picture, so the refusal is expected under
    // this URL and not under the application page around it.
    const std::string framed = site.url("public.test", "/framed.html");
    site.page("/framed.html", "<img src='" + loopback("frame") + "'>");
    // The socket row looks for the host and port alone in the refusal; the other rows look for
    // their own tag.
    const Road roads[] = {
        {"navigation", Load::PublicPage, "<script>location.href = '" + loopback("navigation") + "';</script>",
         tag + "navigation", true},
        {"navigation6", Load::PublicPage,
         "<script>location.href = 'http://[::1]:" + std::to_string(server.port()) + "/bytes?n=1&" + tag +
             "navigation6';</script>",
         tag + "navigation6", true},
        {"form", Load::PublicPage,
         "<form method=POST action='http://" + here + "/echo?" + tag +
             "form'><input name=secret value=1></form><script>document.forms[0].submit();</script>",
         tag + "form", true},
        {"refresh", Load::PublicPage, "<meta http-equiv=refresh content='0;url=" + loopback("refresh") + "'>",
         tag + "refresh", true},
        {"redirect", Load::ConfiguredRedirect, "", tag + "redirect", true},
        {"blob", Load::PublicPage,
         "<script>var made = new Blob([\"<img src='" + loopback("blob") +
             "'>\"], {type: 'text/html'}); location.href = URL.createObjectURL(made);</script>",
         tag + "blob", false},
        {"frame", Load::ApplicationPage, "<p>the application's page</p><iframe src='" + framed + "'></iframe>",
         tag + "frame", false},
        {"name", Load::PublicPage,
         "<img src='http://here.test:" + std::to_string(server.port()) + "/bytes?n=1&" + tag + "name'>", tag + "name",
         false},
        {"socket", Load::PublicPage, "<script>new WebSocket('ws://" + here + "/echo?" + tag + "socket');</script>",
         here, false},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        recorder->events.clear();
        recorder->refused.clear();
        // The URL the refusal must name as its page. For the redirect it is the URL first asked
        // for, not the redirect's target.
        std::string page = site.url("public.test", "/" + road.name + ".html");
        switch (road.load) {
            case Load::PublicPage:
                site.page("/" + road.name + ".html", road.html);
                web->loadRequest(page);
                break;
            case Load::ApplicationPage:
                page = framed;
                web->loadHTMLStringBaseURL(road.html, "");
                break;
            case Load::ConfiguredRedirect:
                site.redirect("/" + road.name + ".html", loopback(road.name));
                web->loadRequest(page);
                break;
        }
        // One refusal ends this wait; the exact count is checked further down.
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return refusals(page, road.refused) > 0; }, 120))
            << ::testing::PrintToString(recorder->refused);
        if (road.pageFails) {
            // The failure is a delegate call of its own, so it is waited for separately from the
            // refusal.
            EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return recorder->events.back() == "fail"; }, 120));
        }
        // Work still queued runs first, so that a second refusal or a late request shows in the
        // counts below.
        kx_test::drainMainLoop();
        EXPECT_EQ(refusals(page, road.refused), 1) << ::testing::PrintToString(recorder->refused);
        EXPECT_EQ(server.requestsWith(tag + road.name), 0);
        // Rows whose page does not fail were never waited to finish; stopping here keeps such a
        // load from running on into the next row.
        web->stopLoading();
    }
}

// The application's own page and a page of this machine load from this machine, and a public
// page from the public internet, each without a refusal.
TEST_F(WebPageGateTest, PagesLoadWhatTheirSpaceMayReach) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    const std::string tag = "allowed" + std::to_string(::getpid()) + "-";
    auto loopback = [&](const std::string& what) { return server.url("/bytes?n=1&" + tag + what); };
    const std::string localPage = (dir / "local.html").string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server is asked for it.
    std::ofstream(localPage) << "<img src='" << loopback("local") << "'>";
    // The relative address resolves against public.test, so the picture is asked of `site` and
    // counted there.
    site.page("/public.html", "<img src='/picture'>");
    struct Case {
        std::string name;
        std::function<void()> load;
        std::function<bool()> reached;
    };
    const Case cases[] = {
        {"application page", [&] { web->loadHTMLStringBaseURL("<img src='" + loopback("application") + "'>", ""); },
         [&] { return server.requestsWith(tag + "application") == 1; }},
        {"page of this machine",
         [&] { web->loadRequest(server.url("/file?path=" + kx_test::queryValueEncoded(localPage))); },
         [&] { return server.requestsWith(tag + "local") == 1; }},
        {"public page", [&] { web->loadRequest(site.url("public.test", "/public.html")); },
         [&] { return site.requests("/picture") == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->events.clear();
        c.load();
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return ended(); }, 120));
        EXPECT_EQ(recorder->events.back(), "finish");
        // Waited for instead of read once, so nothing is assumed about whether the finish event or
        // the server's count comes first.
        EXPECT_TRUE(kx_test::runMainLoopUntil(c.reached, 120));
        // The refusals are not cleared between cases, so one told late for an earlier case still
        // fails the test here.
        EXPECT_EQ(recorder->refused, std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace plat
