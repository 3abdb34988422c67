// Runs whose type keeps working after the perform step (a worker thread, the mail composer, a
// value editor, a question): the run is over, and says so, only when that work is done. Until
// then the wait message stays up, nobody hears of the run's end (neither the application
// delegate, so the configuration does not settle, nor a list) and the completion setting is
// not written.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ActionsFixture.h"
#include "engine/config/KXConfig.h"
#include "engine/data/KXDataStore.h"
#include "engine/types/KXTypeEditViewController.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "platform/ui/MailComposeViewController.h"

namespace actions_test {
namespace {

// A loopback peer that holds the answer to each request until the test lets it go, so a
// transfer stays under way for exactly as long as the test needs.
class HeldAnswer {
public:
    HeldAnswer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HeldAnswer() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
            changed_.notify_all();
        }
        ::shutdown(listener_, SHUT_RDWR);  // an accept still waiting gives up
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    bool ready() const { return port_ > 0; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // A request has come in whole and waits for its answer.
    bool holding() const {
        std::lock_guard guard(lock_);
        return received_ > released_;
    }
    // Answers the request held.
    void release() {
        std::lock_guard guard(lock_);
        ++released_;
        changed_.notify_all();
    }

private:
    void serve() {
        for (;;) {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            std::string request;
            char buffer[4096];
            // The head, then as much body as it announces (an upload's form).
            for (;;) {
                std::size_t head = request.find("\r\n\r\n");
                if (head != std::string::npos) {
                    std::size_t length = 0;
                    if (std::size_t at = request.find("Content-Length: "); at != std::string::npos && at < head) {
                        length = std::stoul(request.substr(at + 16));
                    }
                    if (request.size() >= head + 4 + length) break;
                }
                ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::unique_lock guard(lock_);
            int mine = ++received_;
            changed_.wait(guard, [&] { return released_ >= mine || stopping_; });
            guard.unlock();
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfound";
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    int received_ = 0;
    int released_ = 0;
    bool stopping_ = false;
};

class ActionContinuing : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        // The configuration whose did-show action is the run under test: its completion report
        // settles the configuration.
        config_ = std::make_shared<kx::KXConfig>();
        config_->uid_ = "cfg";
        config_->configDidShowAction_ = configured("work");
        kx::KXConfigManager::sharedInstance()->setCurrentConfig(config_);
    }
    void TearDown() override {
        kx::KXDataStore::sharedInstance()->removeAllObjects();
        plat::MailComposeViewController::setCanSendMail(true);
        ActionsTest::TearDown();
    }

    // The wait view's message while the overlay is up; absent when it is not.
    std::optional<std::string> waitMessage() const {
        if (!delegate->isAppModal()) return std::nullopt;
        for (const auto& view : nav->view()->subviews()) {
            if (auto wait = std::dynamic_pointer_cast<kx::KXActivityIndicatorView>(view)) return wait->message();
        }
        return std::string("<no wait view>");
    }

    static Value setting(const char* key) {
        return plat::UserDefaults::standardUserDefaults()->objectForKey(std::string("kx_setting_cfg_") + key);
    }

    Ref<kx::KXConfig> config_;
};

TEST_F(ActionContinuing, TheRunEndsAndIsReportedOnlyWhenItsWorkIsDone) {
    HeldAnswer held;
    ASSERT_TRUE(held.ready());
    struct Case {
        const char* label;
        const char* type;
        Ref<kx::Dictionary> properties;
        Value key;                           // the field context
        std::function<bool()> underWay;      // the type's work has started and waits
        std::function<void()> finish;        // ends that work
        std::optional<std::string> waiting;  // the wait message shown meanwhile
        int result;
    };
    auto editor = [this] { return std::dynamic_pointer_cast<kx::KXTypeEditViewController>(nav->topViewController()); };
    const Case cases[] = {
        {"fetchData", "fetchData",
         dict({{Value("url"), Value(held.url("/find"))}, {Value("waitMessage"), Value("Searching")}}), Value(),
         [&] { return held.holding(); }, [&] { held.release(); }, "Searching", 0},
        {"uploadData", "uploadData",
         dict({{Value("url"), Value(held.url("/up"))},
               {Value("form"), Value(dict({{Value("a"), Value("1")}}))},
               {Value("waitMessage"), Value("Sending")}}),
         Value(), [&] { return held.holding(); }, [&] { held.release(); }, "Sending", 0},
        {"mail composer", "sendMail", dict({{Value("subject"), Value("Hi")}}), Value(),
         [] { return plat::MailComposeViewController::presentedComposer() != nullptr; },
         [] { plat::MailComposeViewController::presentedComposer()->finishWithResult(plat::MailComposeResult::Sent); },
         std::nullopt, 0},
        {"value editor", "editItemProperty", dict({{Value("format"), Value("t[A9@]")}}), Value("name"),
         [&] { return editor() != nullptr; }, [&] { editor()->cancel(); }, std::nullopt, 1},
        {"opt-in question", "invokeAppMethod", dict({{Value("method"), Value("promptForOptIn")}}), Value(),
         [this] { return topAlert() != nullptr; }, [this] { app->answerAlert("OK"); }, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        delegate->configReady = false;
        plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_setting_cfg_done");
        define("work", c.type, c.properties);
        invoke("work", {.item = Value(dict({{Value("name"), Value("Ann")}})),
                        .key = c.key,
                        .completeKey = Value("done"),
                        .completeValue = Value("yes")});
        ASSERT_TRUE(turnUntil(c.underWay)) << "the type's work never started";
        turn();
        EXPECT_EQ(log.count("Finished processing action: work"), 1) << "the perform step has returned";
        EXPECT_TRUE(manager()->actionRunning());
        EXPECT_FALSE(manager()->canRunAction());
        EXPECT_EQ(completions("work"), 0) << "reported before its work was done";
        EXPECT_FALSE(delegate->configReady) << "the configuration settled before its did-show action ended";
        EXPECT_TRUE(setting("done").isAbsent()) << "the completion setting was written before the outcome was known";
        if (c.waiting) {
            EXPECT_EQ(waitMessage(), c.waiting) << "the wait message went before the work was done";
        }

        c.finish();
        ASSERT_TRUE(turnUntil([&] { return !manager()->actionRunning(); }));
        runFor(0.5);
        EXPECT_EQ(manager()->actionResult(), c.result) << manager()->errorReason().description();
        EXPECT_EQ(completions("work"), 1);
        EXPECT_EQ(log.count("Config did settle"), 1);
        EXPECT_TRUE(delegate->configReady);
        EXPECT_EQ(waitMessage(), std::nullopt);
        if (c.result == 0) {
            EXPECT_EQ(setting("done"), Value("yes")) << "resolved against the run's item";
        } else {
            EXPECT_TRUE(setting("done").isAbsent()) << "a run that did not succeed records nothing";
        }
        for (const auto& alert : app->visibleAlerts()) alert->dismissWithClickedButtonIndexAnimated(0, false);
    }
    // The fetch's answer arrived before its report.
    EXPECT_EQ(kx::KXDataStore::sharedInstance()->getSourceWithShareKey(Value("kx_fetcheddata"), Value()).isNil(), false);
}

}  // namespace
}  // namespace actions_test
