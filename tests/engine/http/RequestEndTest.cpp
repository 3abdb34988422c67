// Requests still under way when the application ends: a synchronous one on a worker and one on
// the network thread give up and say so, the worker is joined, and the next life of the
// application in the same process makes requests as before.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Error.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

namespace kx {
namespace {

using kx_test::TestHTTPServer;

// The bound no sound ending comes near: a test that fails waits for it and names the thread.
constexpr double kEndBound = 30.0;

Ref<KXHTTPRequest> make(const std::string& pathAndQuery) {
    auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(TestHTTPServer::shared().url(pathAndQuery)));
    // Longer than the server keeps silent: only the ending can end these requests.
    r->setTimeOutSeconds(60);
    return r;
}

TEST(RequestEnd, RequestsUnderWayEndWithTheApplicationAndTheNextLifeRequestsAgain) {
    auto& server = TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    server.resetCounts();

    Ref<KXHTTPRequest> onWorker = make("/stall?delay=50");
    std::atomic<bool> workerReturned{false};
    ASSERT_TRUE(plat::Thread::detach("Synchronous request", [&] {
        onWorker->startSynchronous();
        workerReturned = true;
    }));
    Ref<KXHTTPRequest> onNetworkThread = make("/stall?delay=50");
    bool networkRequestEnded = false;
    onNetworkThread->setFailedBlock([&] { networkRequestEnded = true; });
    onNetworkThread->startAsynchronous();
    // Both are with the server, which says nothing.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return server.requestCount() >= 2; }, kEndBound));

    EXPECT_EQ(plat::Thread::endAll(kEndBound), std::vector<std::string>{});
    EXPECT_TRUE(workerReturned.load());
    ASSERT_TRUE(onWorker->error());
    EXPECT_EQ(onWorker->error()->code(), KXRequestCancelledErrorType);
    // The queued one reports its end too, so it no longer holds its place in the shared queue.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return networkRequestEnded; }, kEndBound));
    EXPECT_EQ(onNetworkThread->error()->code(), KXRequestCancelledErrorType);

    // The next life's requests are served.
    Ref<KXHTTPRequest> next = make("/echo");
    bool done = false;
    next->setCompletionBlock([&] { done = true; });
    next->setFailedBlock([&] { done = true; });
    next->startAsynchronous();
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return done; }, kEndBound));
    EXPECT_FALSE(next->error());
    EXPECT_EQ(next->responseStatusCode(), 200);
}

}  // namespace
}  // namespace kx
