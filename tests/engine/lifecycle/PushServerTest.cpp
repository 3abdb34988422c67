// Push registration and notification downloads against the loopback server: which URL is
// used, what is sent, what a success, a failure and an unchanged URL leave behind, and which
// downloaded payloads become commands.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/app/AppLaunchHarness.h"
#include "engine/foundation/NSStringJSON.h"
#include "platform/ui/AlertView.h"
#include "support/TestHTTPServer.h"

namespace {

using app_test::LaunchHarness;
using kx::Dictionary;
using kx::Ref;
using kx::Value;

constexpr const char* kRegisterThread = "Register with ZIZE for push thread";
constexpr const char* kDownloadThread = "Startup Download Notification thread";

class PushServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isRunning()); }
    void TearDown() override { kx::KXConfigManager::sharedInstance()->setCurrentConfig(nullptr); }

    // Moves the clock on in small steps while a worker runs, until the condition holds.
    static bool settle(LaunchHarness& h, const std::function<bool()>& done, double seconds = 60.0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            h.clock->advance(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        h.clock->runUntilIdle();
        return true;
    }

    // Hands the device a token and waits for the registration thread to finish.
    static void registerToken(LaunchHarness& h, const std::string& token) {
        int before = h.count(std::string("Exiting thread: ") + kRegisterThread);
        h.app->completeRemoteNotificationRegistration(kx::Data::fromString(token));
        ASSERT_TRUE(settle(h, [&] { return h.count(std::string("Exiting thread: ") + kRegisterThread) > before; }));
        h.clock->advance(0.1);
    }

    // One notification download, to its end.
    static void download(LaunchHarness& h) {
        int before = h.count(std::string("Exiting thread: ") + kDownloadThread);
        h.delegate->checkForNotificationDownload();
        ASSERT_TRUE(settle(h, [&] {
            return h.count(std::string("Exiting thread: ") + kDownloadThread) > before &&
                   !h.delegate->notificationDownloadRunning();
        }));
        h.clock->advance(0.1);
    }

    // What the server kept under the key: the method and the query, or nil.
    Ref<Dictionary> recorded(const std::string& key) const {
        std::string raw = server.rawGet("/_recorded?key=" + key);
        auto body = raw.find("\r\n\r\n");
        if (raw.find(" 200 ") == std::string::npos || body == std::string::npos) return nullptr;
        return kx::NSStringJSON::JSONValue(raw.substr(body + 4)).dictionary();
    }

    static Ref<plat::AlertView> topAlert(LaunchHarness& h) {
        auto alerts = h.app->visibleAlerts();
        return alerts.empty() ? nullptr : alerts.back();
    }

    kx_test::TestHTTPServer& server = kx_test::TestHTTPServer::shared();
};

TEST_F(PushServer, RegistrationIsSentOnceForEachNewURL) {
    LaunchHarness h;
    h.launchThroughApplication();
    EXPECT_EQ(h.delegate->statusValueForKey("push_enabled"), Value("NO"));

    // No URL anywhere: nothing is sent.
    registerToken(h, "tok-0");
    EXPECT_EQ(h.count("App enabled for push but KXPushRegistrationUrl not defined."), 1);

    // The master configuration's URL, with the device token filled in.
    std::string fromConfig = server.url("/record?key=reg-cfg&token=$DEVICE(deviceToken)");
    h.prefs()->setObjectForKey(Value(fromConfig), "kx_push_registration_url_cfg");
    registerToken(h, "\x01\xab");
    auto sent = recorded("reg-cfg");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->objectForKey("method"), Value("GET"));
    EXPECT_EQ(sent->objectForKey("query").description(), Value(kx::Array::of({Value(kx::Array::of({"key", "reg-cfg"})),
                                                                             Value(kx::Array::of({"token", "01ab"}))}))
                                                              .description());
    EXPECT_EQ(h.delegate->statusValueForKey("push_enabled"), Value("YES"));
    std::string resolved = server.url("/record?key=reg-cfg&token=01ab");
    EXPECT_EQ(h.prefs()->objectForKey("kx_registered_for_push"), Value(resolved));
    EXPECT_EQ(h.count("Successfully registered for push: " + resolved), 1);

    // The same URL again, even in a later launch: not sent.
    server.resetCounts();
    registerToken(h, "\x01\xab");
    h.launchThroughApplication();
    registerToken(h, "\x01\xab");
    EXPECT_EQ(h.count("KXPushRegistrationUrl has not changed."), 1);
    EXPECT_EQ(server.requestCount(), 0);

    // The user's URL wins over the configuration's; a failure keeps the last registered URL.
    struct Case {
        const char* name;
        std::string url;
        const char* logged;
    } failures[] = {
        {"an error status", server.url("/status?code=503"), "Failed to register for push: "},
        {"a refused connection", "http://127.0.0.1:1/register", "Failed to register for push: "},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        h.prefs()->setObjectForKey(Value(c.url), "kx_push_registration_url");
        int before = h.count(c.logged);
        registerToken(h, "\x02");
        EXPECT_EQ(h.count(c.logged), before + 1);
        EXPECT_EQ(h.prefs()->objectForKey("kx_registered_for_push"), Value(resolved));
        EXPECT_EQ(h.delegate->statusValueForKey("push_enabled"), Value("NO"));
    }
    // A failed URL is tried again with the next token.
    h.prefs()->setObjectForKey(Value(server.url("/record?key=reg-user")), "kx_push_registration_url");
    registerToken(h, "\x03");
    ASSERT_TRUE(recorded("reg-user"));
    EXPECT_EQ(h.prefs()->objectForKey("kx_registered_for_push"), Value(server.url("/record?key=reg-user")));
    EXPECT_EQ(h.delegate->statusValueForKey("push_enabled"), Value("YES"));
}

TEST_F(PushServer, NotificationsAreFetchedWhenChangedAndRunOnce) {
    LaunchHarness h;
    h.launchThroughApplication();
    auto prefs = h.prefs();
    ASSERT_TRUE(kx::KXConfigManager::sharedInstance()->currentConfig());
    // Becoming active scheduled a download of its own, a second on: it runs to its end first,
    // so that each download below is the only one under way.
    ASSERT_TRUE(settle(h, [&] {
        return h.count(std::string("Exiting thread: ") + kDownloadThread) >= 1 && !h.delegate->notificationDownloadRunning();
    }));
    EXPECT_EQ(h.count("Notification URL not specified. Download not attempted."), 1);

    download(h);
    EXPECT_EQ(h.count("Notification URL not specified. Download not attempted."), 2);

    std::string file = h.root + "/notification.json";
    // Writes the served file with a modification time relative to the application's clock.
    auto serve = [&](const std::string& text, double secondsFromNow) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        double unix = plat::Clock::date().sinceReferenceDate + 978307200.0 + secondsFromNow;
        auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(
            static_cast<long long>(unix))));
        std::filesystem::last_write_time(file, when);
    };
    prefs->setObjectForKey(Value(server.url("/file?path=" + file)), "kx_notification_url_cfg");

    // Never fetched: fetched, and the message shows without a question.
    serve(R"({"aps": {"alert": "From the server"}, "k": "n-1"})", -60);
    download(h);
    EXPECT_EQ(h.count("Notification URL has never been called. Attempting to retrieve data."), 1);
    ASSERT_TRUE(settle(h, [&] { return topAlert(h) != nullptr; }));
    EXPECT_EQ(topAlert(h)->message(), "From the server");
    EXPECT_EQ(h.delegate->statusValueForKey("last_notification_key"), Value("n-1"));
    ASSERT_TRUE(h.app->answerAlert("OK"));
    EXPECT_TRUE(prefs->objectForKey("kx_last_notification_date").isDate());

    // A payload small in bytes that makes many values: `count` empty lists beside its alert.
    auto padded = [](const char* alert, int count) {
        std::string body = std::string(R"({"aps": {"alert": ")") + alert + R"("}, "pad": [)";
        for (int i = 0; i < count; ++i) body += i ? ",[]" : "[]";
        return body + "]}";
    };
    struct Case {
        const char* name;
        std::string body;
        double modified;  // seconds from now
        const char* logged;
        bool runs;
        const char* shows = "Newer";
    } cases[] = {
        {"unchanged since the last fetch", R"({"aps": {"alert": "Again"}})", -30,
         "Notification data has not changed since: ", false},
        {"changed but the same payload", R"({"aps": {"alert": "From the server"}, "k": "n-1"})", 60,
         "Downloaded notification was previously processed. Ignoring.", false},
        {"a list, not a dictionary", R"([{"aps": {"alert": "In a list"}}])", 120,
         "Received successful response from notification server: ", false},
        {"no JSON", "<html>oops</html>", 180, "Unable to parse JSON value from response.", false},
        {"an empty body", "", 240, "No notification data in response.", false},
        // 200 KB, well inside the bound on its bytes, making more values than a payload may.
        {"a payload that makes too much", padded("Too much", 70000), 250,
         "Reason: it makes more than 65536 values, the most for a push payload", false},
        {"a payload that makes many values within the bound", padded("Many", 60000), 260,
         "Received Notification payload:", true, "Many"},
        {"a new payload", R"({"aps": {"alert": "Newer"}})", 300, "Received Notification payload:", true},
        {"a body that is not UTF-8 is read as Latin-1", "{\"aps\": {\"alert\": \"Caf\xe9\"}}", 360,
         "Received Notification payload:", true, "Caf\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.body, c.modified);
        int before = h.count(c.logged);
        download(h);
        EXPECT_EQ(h.count(c.logged), before + 1);
        bool shown = settle(h, [&] { return topAlert(h) != nullptr; }, c.runs ? 60 : 0.3);
        EXPECT_EQ(shown, c.runs);
        if (shown) {
            EXPECT_EQ(topAlert(h)->message(), c.shows);
            h.app->answerAlert("OK");
        }
    }
    EXPECT_EQ(h.count("Failed to download notification from "), 2)
        << "only the unreadable body and the one that makes too much failed";
    EXPECT_EQ(h.count("Notification payload refused: " + server.url("/file?path=" + file)), 1);

    // A server that answers with an error: logged on the main thread, nothing runs.
    prefs->setObjectForKey(Value(server.url("/status?code=404")), "kx_notification_url");
    prefs->removeObjectForKey("kx_last_notification_date");
    download(h);
    EXPECT_EQ(h.count("Failed to download notification payload: "), 1);
    EXPECT_EQ(h.count("Failed to download notification from " + server.url("/status?code=404")), 1);

    // A push that arrived meanwhile is not run again when the server repeats it.
    Ref<Dictionary> push = Dictionary::of({{"aps", Value(Dictionary::of({{"alert", "Pushed"}}))}});
    h.clock->advance(3.0);
    h.app->receiveRemoteNotification(Value(push));
    ASSERT_TRUE(settle(h, [&] { return topAlert(h) != nullptr; }));
    h.app->answerAlert("OK");
    serve(R"({"aps": {"alert": "Pushed"}})", 600);
    prefs->setObjectForKey(Value(server.url("/file?path=" + file)), "kx_notification_url");
    prefs->removeObjectForKey("kx_last_notification_date");
    int ignored = h.count("Downloaded notification was previously processed. Ignoring.");
    download(h);
    EXPECT_EQ(h.count("Downloaded notification was previously processed. Ignoring."), ignored + 1);
    EXPECT_FALSE(settle(h, [&] { return topAlert(h) != nullptr; }, 0.3));
}

// Activations while no configuration is shown share the one download thread that waits for
// one, instead of each leaving a thread that polls for as long as the application runs.
TEST_F(PushServer, ActivationsShareOneWaitingNotificationDownload) {
    LaunchHarness h;
    h.launchThroughApplication();
    h.clock->advance(2.0);  // the activation's own check
    ASSERT_TRUE(settle(h, [&] { return !h.delegate->notificationDownloadRunning(); }));
    auto manager = kx::KXConfigManager::sharedInstance();
    Ref<kx::KXConfig> shown = manager->currentConfig();
    ASSERT_TRUE(shown);
    const std::string started = std::string("Starting thread: ") + kDownloadThread;
    int before = h.count(started);

    manager->setCurrentConfig(nullptr);
    for (int i = 0; i < 5; ++i) h.delegate->checkForNotificationDownload();
    EXPECT_TRUE(h.delegate->notificationDownloadRunning());
    EXPECT_EQ(h.count("Notification download already pending."), 4);

    // Once a configuration is shown the one thread downloads and ends.
    manager->setCurrentConfig(shown);
    ASSERT_TRUE(settle(h, [&] { return !h.delegate->notificationDownloadRunning(); }));
    EXPECT_EQ(h.count(started), before + 1);
    EXPECT_EQ(h.count(std::string("Exiting thread: ") + kDownloadThread), before + 1);
}

}  // namespace
