/*
 * Sets values on a request, or leaves them alone, and reads them back through its accessors. Two
 * of the tests also start one, synchronously on the test's own thread, to check how an end is
 * reported, with a DeclaredWait alive around the call. The requests are made fresh in each test or
 * case, but the default timeout belongs to the whole class, so the test that changes it has to put
 * 10 seconds back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "support/TestHTTPServer.h"

namespace kx {
namespace {

Ref<plat::URL> U(const char* s) { return plat::URL::withString(s); }

TEST(KXHTTPRequestModel, DefaultsOfANewRequest) {
    auto r = KXHTTPRequest::requestWithURL(U("http://127.0.0.1/a"));
    EXPECT_EQ(r->requestMethod(), "GET");
    EXPECT_EQ(r->runLoopMode(), "kCFRunLoopDefaultMode");
    EXPECT_TRUE(r->shouldAttemptPersistentConnection());
    EXPECT_EQ(r->persistentConnectionTimeoutSeconds(), 60.0);
    EXPECT_TRUE(r->shouldRedirect());
    EXPECT_TRUE(r->allowCompressedResponse());
    EXPECT_TRUE(r->shouldWaitToInflateCompressedResponses());
    EXPECT_TRUE(r->useCookiePersistence());
    EXPECT_TRUE(r->useSessionPersistence());
    EXPECT_FALSE(r->useKeychainPersistence());
    EXPECT_TRUE(r->validatesSecureCertificate());
    EXPECT_TRUE(r->shouldPresentProxyAuthenticationDialog());
    EXPECT_FALSE(r->shouldPresentAuthenticationDialog());
    EXPECT_EQ(r->defaultResponseEncoding(), kKXISOLatin1StringEncoding);
    EXPECT_EQ(r->didFinishSelector(), "requestFinished:");
    EXPECT_EQ(r->didFailSelector(), "requestFailed:");
    EXPECT_EQ(r->didReceiveDataSelector(), "request:didReceiveData:");
    EXPECT_TRUE(r->requestCookies().empty());
    // Holds only while the class-wide default is 10, which the next test changes and restores.
    EXPECT_EQ(r->timeOutSeconds(), 10.0);
    EXPECT_TRUE(r->isConcurrent());
}

TEST(KXHTTPRequestModel, DefaultTimeOutAppliesToRequestsMadeAfterwards) {
    auto before = KXHTTPRequest::requestWithURL(U("http://127.0.0.1/"));
    // The default is read when a request is made, not when it is asked: the request made earlier
    // stays at 10.0 and the one made next gets 3.5.
    KXHTTPRequest::setDefaultTimeOutSeconds(3.5);
    auto after = KXHTTPRequest::requestWithURL(U("http://127.0.0.1/"));
    KXHTTPRequest::setDefaultTimeOutSeconds(10.0);
    EXPECT_EQ(before->timeOutSeconds(), 10.0);
    EXPECT_EQ(after->timeOutSeconds(), 3.5);
}

// POST and PUT give up connection reuse even without a body, and a body is enough to give it up
// for the other methods: DELETE alone may reuse, DELETE with "x" may not.
TEST(KXHTTPRequestModel, MethodAndBodyDecidePersistentConnections) {
    struct Case {
        const char* method;
        bool body;
        bool reuse;
    } cases[] = {{"GET", false, true}, {"POST", false, false}, {"PUT", false, false},
                 {"DELETE", false, true}, {"DELETE", true, false}, {"HEAD", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.body ? " with body" : ""));
        auto r = KXHTTPRequest::requestWithURL(U("http://127.0.0.1/"));
        if (c.body) r->appendPostData(Data::fromString("x"));
        // Set after the body, so the method of the case is the one in force when the flag is read.
        r->setRequestMethod(c.method);
        EXPECT_EQ(r->shouldAttemptPersistentConnection(), c.reuse);
    }
}

TEST(KXHTTPRequestModel, SettingTheSameURLKeepsTheRedirectTargetAndANewOneClearsIt) {
    auto r = KXHTTPRequest::requestWithURL(U("http://127.0.0.1/a"));
    r->setRedirectURL(U("http://127.0.0.1/b"));
    // The same address from a second withString call: the comparison has to go by the URL's
    // content, or the redirect target would be lost here.
    r->setURL(U("http://127.0.0.1/a"));
    EXPECT_TRUE(r->redirectURL());
    r->setURL(U("http://127.0.0.1/c"));
    EXPECT_FALSE(r->redirectURL());
    EXPECT_EQ(r->url()->absoluteString(), "http://127.0.0.1/c");
}

TEST(KXHTTPRequestModel, ANilURLFailsAtStartWithCodeFive) {
    // A null URL is accepted when the request is made; the failure shows only at the start.
    auto r = KXHTTPRequest::requestWithURL(nullptr);
    plat::DeclaredWait wait("a synchronous request of the test");
    r->startSynchronous();
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->domain(), "KXHTTPRequestErrorDomain");
    EXPECT_EQ(r->error()->code(), 5);
    EXPECT_EQ(r->error()->localizedDescription(), "Unable to create request (bad url?)");
    // A request that could not start still ends like any other: complete, and no longer in
    // progress.
    EXPECT_TRUE(r->complete());
    EXPECT_FALSE(r->inProgress());
}

// A request run in place on the main thread reports there (its blocks, its delegate) with its
// lock let go: a block that has another thread read the request, and waits for the answer, gets
// it.
TEST(KXHTTPRequestModel, ARequestRunOnTheMainThreadReportsWithItsLockLetGo) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    struct Case {
        const char* name;
        Ref<plat::URL> url;
        bool fails;
    };
    const Case cases[] = {
        {"a request that cannot start", nullptr, true},
        {"a request answered", plat::URL::withString(server.url("/echo")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = KXHTTPRequest::requestWithURL(c.url);
        std::thread reader;
        // Atomic because the reader thread sets it while the reporting thread polls it.
        std::atomic<bool> read{false};
        // Three outcomes: empty if the block never ran, false if the reader was still blocked at
        // the deadline, true if it got its answers.
        std::optional<bool> readWhileReporting;
        // Runs inside startSynchronous and captures the locals by reference, which is sound
        // because they outlive that call. Were the request's lock held here, the reader would
        // block in one of its two calls.
        auto report = [&] {
            reader = std::thread([&] {
                (void)r->url();
                (void)r->requestMethod();
                read = true;
            });
            // The deadline turns a deadlock into a failed expectation: without it this loop and
            // the reader would wait for each other for good.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!read && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            readWhileReporting = read.load();
        };
        // Only the block of the expected outcome is set, so the wrong outcome leaves
        // readWhileReporting empty and fails the test.
        if (c.fails) {
            r->setFailedBlock(report);
        } else {
            r->setCompletionBlock(report);
        }
        {
            plat::DeclaredWait wait("a synchronous request of the test");
            r->startSynchronous();
        }
        // Not joinable if the block never ran. Otherwise the join is required, since destroying a
        // joinable std::thread ends the process.
        if (reader.joinable()) reader.join();
        EXPECT_EQ(readWhileReporting, std::optional<bool>(true));
        EXPECT_EQ(static_cast<bool>(r->error()), c.fails);
    }
}

TEST(KXHTTPRequestModel, CopyKeepsSettingsButNotBlocksOrResponse) {
    auto r = KXHTTPRequest::requestWithURL(U("http://127.0.0.1/a"));
    r->setRequestMethod("PUT");
    r->appendPostData(Data::fromString("body"));
    r->addRequestHeader("X-A", "1");
    r->setTimeOutSeconds(2.5);
    r->setTag(7);
    r->setNumberOfTimesToRetryOnTimeout(2);
    r->setCompletionBlock([] {});
    r->setResponseStatusCode(200);
    auto c = r->copy();
    EXPECT_NE(c.get(), r.get());
    EXPECT_EQ(c->requestMethod(), "PUT");
    EXPECT_EQ(c->postBody()->view(), "body");
    EXPECT_EQ(c->requestHeaders()->objectForKey("X-A").str(), "1");
    // The copy needs a header dictionary of its own; with a shared one X-B would turn up on the
    // original too.
    c->addRequestHeader("X-B", "2");
    EXPECT_FALSE(r->requestHeaders()->contains("X-B"));
    EXPECT_EQ(c->timeOutSeconds(), 2.5);
    EXPECT_EQ(c->tag(), 7);
    EXPECT_EQ(c->numberOfTimesToRetryOnTimeout(), 2);
    EXPECT_FALSE(c->completionBlock());
    EXPECT_EQ(c->responseStatusCode(), 0);
}

TEST(KXHTTPRequestModel, HEADRequestMeasuresItsMainRequest) {
    auto r = KXHTTPRequest::requestWithURL(U("http://127.0.0.1/a"));
    r->addRequestHeader("X-A", "1");
    r->setTimeOutSeconds(4);
    auto head = r->HEADRequest();
    EXPECT_EQ(head->requestMethod(), "HEAD");
    // The HEAD request refers back to the very request it was made from, not to a copy of it.
    EXPECT_EQ(head->mainRequest(), r);
    EXPECT_EQ(head->timeOutSeconds(), 4);
    EXPECT_EQ(head->requestHeaders()->objectForKey("X-A").str(), "1");
}

}  // namespace
}  // namespace kx
