// What a request's own thread would call out while it holds the request's lock (a line it logs,
// the change notice of its end, a report) is made once the lock is let go, in the order it was
// made. A log sink or a change observer may then have another thread read the request and wait
// for the answer, cancel it, and it sees the request whole: the step that sent the line or the
// notice is over. Held across the call, the reading thread waited for the lock and the call for
// the reading thread; a notice sent from inside a cancellation showed a request finished but not
// cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/KXLog.h"
#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/URL.h"
#include "platform/net/HostAddress.h"
#include "platform/runtime/Error.h"
#include "support/ConsoleLogCapture.h"
#include "support/FlagWait.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

namespace kx {
namespace {

using kx_test::TestHTTPServer;

// What an observer saw from inside the call it was made: whether another thread's reading of the
// request was answered while it waited, and the request's state then.
struct Seen {
    bool called = false;
    bool answered = false;
    bool finished = false;
    bool cancelled = false;
    bool answeredByServer = false;
    int errorCode = 0;
};

// An observer of a request: from inside the call, has another thread read the request's locked
// fields and waits for it; then notes what the request looked like.
struct Observer {
    Ref<KXHTTPRequest> request;
    std::thread reader;
    std::atomic<bool> read{false};
    std::atomic<bool> done{false};  // what was seen is written
    Seen seen;

    void observe() {
        if (seen.called) return;
        seen.called = true;
        auto r = request;
        reader = std::thread([this, r] {
            (void)r->url();
            (void)r->requestMethod();
            (void)r->delegate();
            read = true;
        });
        seen.answered = kx_test::becomes(read);
        seen.finished = r->isFinished();
        seen.cancelled = r->isCancelled();
        seen.answeredByServer = r->wasAnswered();
        seen.errorCode = r->error() ? static_cast<int>(r->error()->code()) : 0;
        done = true;
    }
    ~Observer() {
        if (reader.joinable()) reader.join();
    }
};

class RequestCallOuts : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestHTTPServer::shared().isRunning());
        // A name whose answers may not lead to this machine; nothing is asked of a real resolver.
        plat::setHostResolver([](const std::string& name) -> std::vector<std::string> {
            if (name == "public.test") return {"93.184.216.34"};
            return {};
        });
    }
    void TearDown() override { plat::setHostResolver(nullptr); }
    bool synchronous() const { return GetParam(); }

    // Runs the request on the network thread, or in place on the test's thread.
    void run(const Ref<KXHTTPRequest>& r) {
        if (synchronous()) {
            plat::DeclaredWait wait("a synchronous request of the test");
            r->startSynchronous();
        } else {
            r->startAsynchronous();
        }
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return r->isFinished(); }));
    }
};

// The lines a request logs in each step under its lock: its set-up, the reading of its answer,
// the judgement of a redirect.
TEST_P(RequestCallOuts, ALineIsLoggedWithTheRequestFreeAndItsStepDone) {
    auto& server = TestHTTPServer::shared();
    struct Case {
        const char* name;
        std::string url;
        std::function<void(KXHTTPRequest&)> configure;
        const char* line;
        int errorCode;  // the request's error by the time of the line (0: none)
    };
    auto viaServer = [&](KXHTTPRequest& r) {
        r.setProxyHost(Value("127.0.0.1"));
        r.setProxyPort(server.port());
    };
    const Case cases[] = {
        {"set-up: a header of two lines", server.url("/bytes?n=5"),
         [](KXHTTPRequest& r) { r.addRequestHeader("X-Two", "one\r\nX-Injected: two"); },
         "The header X-Two is no single line", 0},
        {"reading: a declared length past the bound", server.url("/status?code=200&header=Content-Length:2147483648"),
         [](KXHTTPRequest&) {}, "Response refused: ", KXConnectionFailureErrorType},
        {"the head: a redirect into this machine",
         "http://public.test/redirect?code=302&to=" + kx_test::queryValueEncoded(server.url("/bytes?n=5")), viaServer,
         "Redirect refused: ", KXConnectionFailureErrorType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(c.url));
        r->setTimeOutSeconds(20);
        c.configure(*r);
        Observer observer;
        observer.request = r;
        // Its host prints warnings; its sink is the observer.
        log_test::ConsoleLogCapture log;
        KXLogSetConsoleSink([&](std::string_view line) {
            if (line.find(c.line) != std::string_view::npos) observer.observe();
        });
        run(r);
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer.done.load(); })) << "the line was not logged";
        EXPECT_TRUE(observer.seen.answered) << "another thread could not read the request during the line";
        EXPECT_EQ(observer.seen.errorCode, c.errorCode);
    }
}

// The change notice of a request's end, heard by an operation's completion: the request ends
// answered, failed in its set-up or with a line while it reads, or cancelled while its body comes.
TEST_P(RequestCallOuts, ItsEndIsHeardWithTheRequestFreeAndWhole) {
    auto& server = TestHTTPServer::shared();
    struct Case {
        const char* name;
        const char* path;  // null: no URL
        bool cancelAtTheHead;
        int errorCode;
        bool cancelled;
        bool answeredByServer;
    };
    const Case cases[] = {
        {"answered", "/bytes?n=5", false, 0, false, true},
        {"failed at its set-up", nullptr, false, KXUnableToCreateRequestErrorType, false, false},
        {"failed at a declared length past the bound", "/status?code=200&header=Content-Length:2147483648", false,
         KXConnectionFailureErrorType, false, true},
        {"cancelled while its body comes", "/endless?chunk=1024", true, KXRequestCancelledErrorType, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = KXHTTPRequest::requestWithURL(c.path ? plat::URL::withString(server.url(c.path)) : nullptr);
        r->setTimeOutSeconds(20);
        Observer observer;
        observer.request = r;
        static_cast<plat::Operation&>(*r).setCompletionBlock([&] { observer.observe(); });
        if (c.cancelAtTheHead) {
            Weak<KXHTTPRequest> weak = r;
            r->setHeadersReceivedBlock([weak](const Ref<Dictionary>&) {
                if (auto request = weak.lock()) request->cancel();
            });
        }
        run(r);
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer.done.load(); })) << "the end was not heard";
        EXPECT_TRUE(observer.seen.answered) << "another thread could not read the request during the notice";
        EXPECT_TRUE(observer.seen.finished);
        EXPECT_EQ(observer.seen.cancelled, c.cancelled);
        EXPECT_EQ(observer.seen.errorCode, c.errorCode);
        // A queue that judges its hosts by their answers does not count a cancelled request.
        EXPECT_EQ(observer.seen.answeredByServer, c.answeredByServer);
    }
}

INSTANTIATE_TEST_SUITE_P(OnTheNetworkThreadAndInPlace, RequestCallOuts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Synchronous") : std::string("Asynchronous");
                         });

}  // namespace
}  // namespace kx
