// The network queue against the loopback server: one progress value over all its requests,
// the queue-finished report, failures with and without cancelling the rest, cancel-all, and
// what it tells requests about redirects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/MainLoopWait.h"
#include "engine/http/KXFormDataRequest.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXNetworkQueue.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "support/TestHTTPServer.h"

namespace kx {

// The queue's delegate: records each report it is sent (main thread only).
class QueueWatcher : public Object {
    KX_DECLARE_CLASS(QueueWatcher)
public:
    // Kept in the order the reports arrive; tests read front() and back() as the first and last
    // report.
    std::vector<Ref<KXHTTPRequest>> started, finished, failed;
    std::vector<std::string> redirects;
    int queueFinished = 0;
    bool confirmRedirects = true;

    void onStarted(Ref<KXHTTPRequest> r) { started.push_back(r); }
    void onFinished(Ref<KXHTTPRequest> r) { finished.push_back(r); }
    void onFailed(Ref<KXHTTPRequest> r) { failed.push_back(r); }
    void onQueueFinished(Ref<Object>) { ++queueFinished; }
    // Sending the same URL back to the request is how this delegate confirms the redirect.
    void onRedirect(Ref<KXHTTPRequest> r, Ref<plat::URL> to) {
        redirects.push_back(to->absoluteString());
        r->redirectToURL(to);
    }
};

// Binds selector names to member functions. The strings must match those given to the queue in
// SetUp and in the redirect tests, and the number of colons equals the number of arguments.
KX_CLASS(QueueWatcher, Object) {
    c.method("queueRequestStarted:", &QueueWatcher::onStarted);
    c.method("queueRequestFinished:", &QueueWatcher::onFinished);
    c.method("queueRequestFailed:", &QueueWatcher::onFailed);
    c.method("queueDidFinish:", &QueueWatcher::onQueueFinished);
    c.method("queueRequest:redirectsTo:", &QueueWatcher::onRedirect);
}

class QueueProgressBar : public Object {
    KX_DECLARE_CLASS(QueueProgressBar)
public:
    std::vector<double> values;
    void setProgress(double p) { values.push_back(p); }
};

KX_CLASS(QueueProgressBar, Object) { c.method("setProgress:", &QueueProgressBar::setProgress); }

namespace {

using kx_test::runMainLoopUntil;
using kx_test::TestHTTPServer;

// Gives a test a queue that has not been started, a watcher wired to it, and helpers to build
// requests and wait. Reports reach the watcher on the main thread, so a test sees them only once
// it runs the main loop, which the wait helpers do.
class NetworkQueue : public ::testing::Test {
protected:
    // Some tests also call this by hand inside a loop, so it builds the queue and watcher anew and
    // zeroes the server's counts instead of relying on a fresh fixture.
    void SetUp() override {
        ASSERT_TRUE(server().isRunning());
        server().resetCounts();
        queue_ = KXNetworkQueue::queue();
        watcher_ = std::make_shared<QueueWatcher>();
        queue_->setDelegate(watcher_);
        queue_->setRequestDidStartSelector("queueRequestStarted:");
        queue_->setRequestDidFinishSelector("queueRequestFinished:");
        queue_->setRequestDidFailSelector("queueRequestFailed:");
        queue_->setQueueDidFinishSelector("queueDidFinish:");
    }
    void TearDown() override {
        // Nothing may still be on its way when the next test starts.
        if (queue_) {
            // The queue-finished report may come before the last operation has left the queue, so
            // the count is awaited separately.
            EXPECT_TRUE(runMainLoopUntil([&] { return queue_->operationCount() == 0; }));
        }
        kx_test::drainMainLoop(0.05);
    }
    static TestHTTPServer& server() { return TestHTTPServer::shared(); }
    static Ref<KXHTTPRequest> make(const std::string& path) {
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(server().url(path)));
        // Five seconds bounds a stuck request. Persistent connections are off so that one request
        // does not reuse a connection left by another.
        r->setTimeOutSeconds(5);
        r->setShouldAttemptPersistentConnection(false);
        return r;
    }
    // Waits for the first queue-finished report. The counter is not reset afterwards, so a test
    // that runs the queue again has to wait for queueFinished == 2 itself.
    bool waitForQueueEnd() {
        bool ok = runMainLoopUntil([&] { return watcher_->queueFinished > 0; });
        // A second queue-finished report would arrive within this time.
        kx_test::drainMainLoop(0.2);
        return ok;
    }

    Ref<KXNetworkQueue> queue_;
    Ref<QueueWatcher> watcher_;
};

TEST_F(NetworkQueue, OneProgressValueOverAllRequestsReachesOne) {
    for (bool accurate : {false, true}) {
        SCOPED_TRACE(accurate ? "byte progress" : "request progress");
        // Google Test has already called SetUp once. This call brings in a new queue and watcher
        // for the pass, and the TearDown at the end of the body waits for their work before the
        // next pass replaces them.
        SetUp();
        auto download = std::make_shared<QueueProgressBar>();
        auto upload = std::make_shared<QueueProgressBar>();
        queue_->setShowAccurateProgress(accurate);
        queue_->setDownloadProgressDelegate(download);
        queue_->setUploadProgressDelegate(upload);
        const std::vector<int> sizes{1000, 70000, 250000};
        std::vector<Ref<KXHTTPRequest>> requests;
        for (int n : sizes) {
            requests.push_back(make("/bytes?n=" + std::to_string(n)));
            queue_->addOperation(requests.back());
        }
        auto post = KXFormDataRequest::requestWithURL(plat::URL::withString(server().url("/form")));
        post->addPostValueForKey(Value(std::string(40000, 'x')), Value("big"));
        queue_->addOperation(post);
        EXPECT_EQ(queue_->requestsCount(), 4);
        // Nothing runs before go().
        kx_test::drainMainLoop(0.1);
        EXPECT_TRUE(watcher_->started.empty());
        EXPECT_EQ(server().requestCount(), 0);

        queue_->go();
        ASSERT_TRUE(waitForQueueEnd());
        EXPECT_EQ(watcher_->queueFinished, 1);
        EXPECT_EQ(watcher_->finished.size(), 4u);
        EXPECT_TRUE(watcher_->failed.empty());
        EXPECT_EQ(queue_->requestsCount(), 0);
        for (auto& r : requests) EXPECT_EQ(r->responseData().size(), r->contentLength());

        ASSERT_FALSE(download->values.empty());
        // The first report must be zero, before a request has contributed to the total.
        EXPECT_EQ(download->values.front(), 0.0);
        EXPECT_FLOAT_EQ(download->values.back(), 1.0f);
        if (!accurate) {
            // Every request counts one from the start, so the value only grows. (In bytes, a
            // size learnt later may lower it for a while.)
            for (std::size_t i = 1; i < download->values.size(); ++i) {
                EXPECT_LE(download->values[i - 1], download->values[i]) << "progress went back at " << i;
            }
        }
        EXPECT_EQ(queue_->bytesDownloadedSoFar(), queue_->totalBytesToDownload());
        // Three HEADs, three GETs and one POST make the seven requests.
        if (accurate) {
            // Each GET was measured by a HEAD request first; the form POST was not.
            EXPECT_EQ(server().requestCount(), 7);
            std::uint64_t body = 0;
            for (int n : sizes) body += static_cast<std::uint64_t>(n);
            // The GET bodies come to 1000 + 70000 + 250000 = 321000. The total may be larger
            // because the answer to the form POST is downloaded too.
            EXPECT_GE(queue_->totalBytesToDownload(), body);
            // The GETs send no body, so the upload total is the form's length alone.
            EXPECT_EQ(queue_->totalBytesToUpload(), post->postLength());
        } else {
            EXPECT_EQ(server().requestCount(), 4);
            // Without byte counting each request adds one unit, so four requests make a total of
            // 4.
            EXPECT_EQ(queue_->totalBytesToDownload(), 4u);
        }
        ASSERT_FALSE(upload->values.empty());
        EXPECT_EQ(upload->values.front(), 0.0);
        if (accurate) {
            EXPECT_FLOAT_EQ(upload->values.back(), 1.0f);
        }
        TearDown();
    }
}

// The queue frees a request's place where the request ends, on the network thread: with the
// main thread busy, the fifth of five held requests starts as soon as one of the first four ends,
// while the reports of that end wait for the main thread; there the first end reported is the one
// that happened first, and the fifth is the last reported started.
TEST_F(NetworkQueue, TheFifthStartsWhenOneOfFourEndsWithTheMainThreadBusy) {
    // The server holds each request until told; whether it holds one is asked beside the engine.
    auto held = [](const std::string& key) {
        // The blank line that ends the headers must be followed directly by the word held, so the
        // same word inside a header does not count.
        return server().rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos;
    };
    // Polls by sleeping and leaves the main loop alone. Running the loop here would deliver the
    // reports that must still be pending when the watcher is checked below.
    auto waitHeld = [&](const std::string& key) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!held(key)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    auto release = [](const std::string& key) { server().rawGet("/_release?key=" + key); };
    std::vector<Ref<KXHTTPRequest>> requests;
    for (int i = 1; i <= 5; ++i) {
        requests.push_back(make("/held?n=10&key=fifth" + std::to_string(i)));
        // Replaces the five seconds set by make, since a held request sits idle until the test
        // releases it.
        requests.back()->setTimeOutSeconds(60);
        queue_->addOperation(requests.back());
    }
    queue_->go();
    // From here on the main thread runs no turn until the fifth has reached the server.
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(waitHeld("fifth" + std::to_string(i)));
    EXPECT_FALSE(held("fifth5"));  // four at a time
    // The second is released, not the first, so the order of ending differs from the order of
    // adding and finished.front() can show which of the two the reports follow.
    release("fifth2");
    ASSERT_TRUE(waitHeld("fifth5"));
    // Five requests have reached the server and one was released, yet no report is delivered,
    // because the main thread has not run its loop since go().
    EXPECT_TRUE(watcher_->started.empty());
    EXPECT_TRUE(watcher_->finished.empty());
    for (const char* key : {"fifth1", "fifth3", "fifth4", "fifth5"}) release(key);
    ASSERT_TRUE(waitForQueueEnd());
    ASSERT_EQ(watcher_->finished.size(), 5u);
    EXPECT_EQ(watcher_->finished.front(), requests[1]);
    // The order among the remaining requests is not fixed, so they are only looked up in the two
    // lists.
    for (const auto& r : requests) {
        SCOPED_TRACE(r->url()->absoluteString());
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        EXPECT_EQ(r->responseData().size(), 10u);
        EXPECT_NE(std::find(watcher_->started.begin(), watcher_->started.end(), r), watcher_->started.end());
        EXPECT_NE(std::find(watcher_->finished.begin(), watcher_->finished.end(), r), watcher_->finished.end());
    }
    EXPECT_EQ(watcher_->started.back(), requests[4]);
}

TEST_F(NetworkQueue, AccurateProgressMeasuresOnlyGetsAddedBeforeTheQueueRuns) {
    queue_->setShowAccurateProgress(true);
    queue_->addOperation(make("/bytes?n=100"));
    queue_->go();
    ASSERT_TRUE(waitForQueueEnd());
    EXPECT_EQ(server().requestCount(), 2);  // HEAD, then GET

    // The queue is still running after its first finish, so a request added now starts without
    // another go().
    server().resetCounts();
    queue_->addOperation(make("/bytes?n=100"));
    ASSERT_TRUE(runMainLoopUntil([&] { return watcher_->queueFinished == 2; }));
    EXPECT_EQ(server().requestCount(), 1);  // the running queue adds no HEAD
    EXPECT_EQ(watcher_->finished.size(), 2u);
}

TEST_F(NetworkQueue, AFailureCancelsTheRestOnlyWhenAsked) {
    for (bool cancelRest : {true, false}) {
        SCOPED_TRACE(cancelRest ? "cancel on failure" : "run each to its end");
        SetUp();
        queue_->setShouldCancelAllRequestsOnFailure(cancelRest);
        // The slow replies keep both requests under way while /drop fails, so there is something
        // to cancel. Left alone they are expected to finish within the five-second timeout.
        auto slowA = make("/slow?n=1000&delay=1.5&pieces=3");
        auto slowB = make("/slow?n=1000&delay=1.5&pieces=3");
        auto dropped = make("/drop");
        for (auto& r : {slowA, slowB, dropped}) queue_->addOperation(r);
        queue_->go();
        ASSERT_TRUE(waitForQueueEnd());
        EXPECT_EQ(watcher_->queueFinished, 1);
        EXPECT_EQ(queue_->requestsCount(), 0);
        ASSERT_TRUE(dropped->error());
        // The request that set off the cancelling must keep its own error and not be marked as
        // cancelled itself.
        EXPECT_NE(dropped->error()->code(), KXRequestCancelledErrorType);
        if (cancelRest) {
            // The dropped request and the two cancelled ones make three failures, and the cause
            // must be reported first.
            EXPECT_EQ(watcher_->failed.size(), 3u);
            EXPECT_TRUE(watcher_->finished.empty());
            EXPECT_EQ(watcher_->failed.front(), dropped);
            for (auto& r : {slowA, slowB}) {
                ASSERT_TRUE(r->error());
                EXPECT_EQ(r->error()->code(), KXRequestCancelledErrorType);
            }
        } else {
            EXPECT_EQ(watcher_->failed.size(), 1u);
            EXPECT_EQ(watcher_->finished.size(), 2u);
            // With the flag off the failure stays with /drop, and both slow bodies arrive in full.
            for (auto& r : {slowA, slowB}) {
                EXPECT_FALSE(r->error());
                EXPECT_EQ(r->responseData().size(), 1000u);
            }
        }
        TearDown();
    }
}

TEST_F(NetworkQueue, CancelAllEndsRunningAndWaitingRequestsWithOneQueueFinish) {
    std::vector<Ref<KXHTTPRequest>> requests;
    // Six is two more than the queue runs at once, so cancelling meets both running and waiting
    // requests.
    for (int i = 0; i < 6; ++i) {
        requests.push_back(make("/slow?n=1000&delay=3&pieces=2"));
        queue_->addOperation(requests.back());
    }
    queue_->go();
    // Four run at a time; the other two wait in the queue.
    ASSERT_TRUE(runMainLoopUntil([&] { return watcher_->started.size() == 4; }));
    // Gives a wrongly started fifth request time to be reported before the count is checked again.
    kx_test::drainMainLoop(0.1);
    EXPECT_EQ(watcher_->started.size(), 4u);

    queue_->cancelAllOperations();
    ASSERT_TRUE(waitForQueueEnd());
    EXPECT_EQ(watcher_->queueFinished, 1);
    // All six report a failure although four reported a start: a request cancelled while waiting
    // is reported as failed without a start report.
    EXPECT_EQ(watcher_->failed.size(), 6u);
    EXPECT_TRUE(watcher_->finished.empty());
    EXPECT_EQ(watcher_->started.size(), 4u);
    for (auto& r : requests) {
        ASSERT_TRUE(r->error());
        EXPECT_EQ(r->error()->code(), KXRequestCancelledErrorType);
    }
    // Cancelled requests must take their share out of the totals, so both return to zero.
    EXPECT_EQ(queue_->totalBytesToDownload(), 0u);
    EXPECT_EQ(queue_->bytesDownloadedSoFar(), 0u);
    EXPECT_TRUE(runMainLoopUntil([&] { return queue_->operationCount() == 0; }));
}

TEST_F(NetworkQueue, ARequestThatFailedBeforeItWasAddedStillEndsTheQueue) {
    auto form = KXFormDataRequest::requestWithURL(plat::URL::withString(server().url("/form")));
    // The file does not exist, so the form already carries a failure when the queue receives it.
    form->addFileForKey("/nonexistent/kx-upload.bin", Value("f"));
    // Turned off so that the form's failure leaves the GET to run.
    queue_->setShouldCancelAllRequestsOnFailure(false);
    queue_->addOperation(form);
    queue_->addOperation(make("/bytes?n=10"));
    queue_->go();
    ASSERT_TRUE(waitForQueueEnd());
    EXPECT_EQ(watcher_->queueFinished, 1);
    ASSERT_EQ(watcher_->failed.size(), 1u);
    EXPECT_EQ(watcher_->failed.front(), form);
    EXPECT_EQ(watcher_->finished.size(), 1u);
    // The one request counted is the GET; the failed form is reported without being sent.
    EXPECT_EQ(server().requestCount(), 1);
}

TEST_F(NetworkQueue, RedirectsAreLeftToTheRequestUnlessTheDelegateConfirmsThem) {
    // %3F and %3D decode to ? and =, which keeps the target /bytes?n=10 together as the value of
    // the to parameter.
    const std::string path = "/redirect?code=302&to=/bytes%3Fn%3D10";
    // The answer depends on whether a redirect selector has been set. With none the queue says no,
    // and the request follows the redirect by itself, ending in status 200.
    EXPECT_FALSE(queue_->respondsTo("request:willRedirectToURL:"));
    auto own = make(path);
    queue_->addOperation(own);
    queue_->go();
    ASSERT_TRUE(waitForQueueEnd());
    EXPECT_EQ(own->responseStatusCode(), 200);
    EXPECT_TRUE(watcher_->redirects.empty());

    queue_->setRequestWillRedirectSelector("queueRequest:redirectsTo:");
    EXPECT_TRUE(queue_->respondsTo("request:willRedirectToURL:"));
    auto confirmed = make(path);
    queue_->addOperation(confirmed);
    ASSERT_TRUE(runMainLoopUntil([&] { return watcher_->queueFinished == 2; }));
    EXPECT_EQ(confirmed->responseStatusCode(), 200);
    ASSERT_EQ(watcher_->redirects.size(), 1u);
    EXPECT_EQ(watcher_->redirects[0], server().url("/bytes?n=10"));

    // The authentication questions are answered only by a delegate that takes them.
    EXPECT_FALSE(queue_->respondsTo("authenticationNeededForRequest:"));
}

TEST_F(NetworkQueue, OnlyRequestsAreAccepted) {
    try {
        // addOperation accepts any operation at compile time, so the kind is checked when it runs,
        // and a wrong one raises an exception.
        queue_->addOperation(plat::Operation::withBlock([](plat::Operation&) {}));
        ADD_FAILURE() << "a plain operation was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "AttemptToAddInvalidRequest");
        EXPECT_EQ(e.reason(), "Attempted to add an object that was not an KXHTTPRequest to an KXNetworkQueue");
    }
    // A refused operation must leave both counts as they were.
    EXPECT_EQ(queue_->requestsCount(), 0);
    EXPECT_EQ(queue_->operationCount(), 0u);
}

TEST_F(NetworkQueue, CopiesTakeTheSettingsAndResetForgetsThem) {
    auto bar = std::make_shared<QueueProgressBar>();
    queue_->setDownloadProgressDelegate(bar);
    queue_->setRequestWillRedirectSelector("queueRequest:redirectsTo:");
    queue_->setShouldCancelAllRequestsOnFailure(false);
    queue_->setShowAccurateProgress(true);
    queue_->setUserInfo(Dictionary::of({{Value("k"), Value("v")}}));
    // This request stays with the original. The copy must hold no operations, since settings are
    // copied but queued work is not.
    queue_->addOperation(make("/bytes?n=1"));

    auto copy = queue_->copy();
    EXPECT_EQ(copy->delegate(), watcher_);
    EXPECT_EQ(copy->downloadProgressDelegate(), bar);
    EXPECT_EQ(copy->requestDidFailSelector(), "queueRequestFailed:");
    EXPECT_EQ(copy->queueDidFinishSelector(), "queueDidFinish:");
    EXPECT_EQ(copy->requestWillRedirectSelector(), "queueRequest:redirectsTo:");
    EXPECT_FALSE(copy->shouldCancelAllRequestsOnFailure());
    EXPECT_TRUE(copy->showAccurateProgress());
    // The dictionary is copied as well: the two queues hold different objects with equal contents.
    EXPECT_NE(copy->userInfo(), queue_->userInfo());
    EXPECT_EQ(copy->userInfo()->objectForKey("k").str(), "v");
    EXPECT_EQ(copy->operationCount(), 0u);
    EXPECT_TRUE(copy->isSuspended());

    // After a reset the delegate, the download progress delegate and the fail and finish selectors
    // are gone and the queue is suspended. The redirect selector is the exception and keeps its
    // value.
    queue_->reset();
    EXPECT_FALSE(queue_->delegate());
    EXPECT_FALSE(queue_->downloadProgressDelegate());
    EXPECT_TRUE(queue_->requestDidFailSelector().empty());
    EXPECT_TRUE(queue_->queueDidFinishSelector().empty());
    EXPECT_EQ(queue_->requestWillRedirectSelector(), "queueRequest:redirectsTo:");
    EXPECT_TRUE(queue_->isSuspended());
    // The cancelled request still passes through the queue once it runs again.
    queue_->go();
    EXPECT_TRUE(runMainLoopUntil([&] { return queue_->operationCount() == 0; }));
    EXPECT_TRUE(runMainLoopUntil([&] { return queue_->requestsCount() == 0; }));
}

}  // namespace
}  // namespace kx
