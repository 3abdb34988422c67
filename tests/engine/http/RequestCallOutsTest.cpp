// What a request's own thread would call out while it holds the request's lock (a line it logs,
// the change notice of its end, a report) is made once the lock is let go, in the order it was
// made. A log sink or a change observer may then have another thread read the request and wait
// for the answer, cancel it, and it sees the request whole: the step that sent the line or the
// notice is over. Held across the call, the reading thread waited for the lock and the call for
// the reading thread; a notice sent from inside a cancellation showed a request finished but not
// cancelled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/foundation/KXLog.h"
#include "engine/http/KXCacheDelegate.h"
#include "engine/http/KXDownloadCache.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXNetworkQueue.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/URL.h"
#include "platform/net/HostAddress.h"
#include "platform/runtime/Dictionary.h"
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

// A response cache as a request asks it: each question goes to a real store, and from inside it
// another thread reads the asking request and the question waits for the answer (until one such
// read was not answered: the rest are not waited for). The question named by `cancelOn`
// cancels the request instead, as its owner might meanwhile.
class AskedCache : public Object, public KXCacheDelegate {
    KX_DECLARE_CLASS(AskedCache)
public:
    Ref<KXDownloadCache> store;
    KXHTTPRequest* request = nullptr;
    std::string cancelOn;
    // A cancelled request reports at once, while its work on the network thread may still ask
    // the cache: what the test reads after the report is guarded.
    std::recursive_mutex lock;
    std::vector<std::string> asked;  // the questions, in turn
    std::vector<std::string> askedSoFar() {
        std::lock_guard guard(lock);
        return asked;
    }
    std::atomic<int> unanswered{0};
    std::vector<std::thread> readers;

    // The readers are the test's threads: joined when the request is done with (the cache itself
    // may outlive the test, held by what the request left behind).
    void joinReaders() {
        for (auto& t : readers) t.join();
        readers.clear();
    }
    ~AskedCache() override { joinReaders(); }

    void asking(const char* question) {
        std::lock_guard guard(lock);
        asked.emplace_back(question);
        if (!request) return;
        if (cancelOn == question) {
            request->cancel();
            return;
        }
        if (unanswered > 0) return;
        auto read = std::make_shared<std::atomic<bool>>(false);
        KXHTTPRequest* r = request;
        readers.emplace_back([r, read] {
            (void)r->url();
            (void)r->requestMethod();
            (void)r->delegate();
            (void)r->userInfo();
            *read = true;
        });
        if (!kx_test::becomes(*read)) ++unanswered;
    }

    int defaultCachePolicy() const override { return store->defaultCachePolicy(); }
    std::optional<Date> expiryDateForRequestMaxAge(KXHTTPRequest& r, double maxAge) override {
        return store->expiryDateForRequestMaxAge(r, maxAge);
    }
    void updateExpiryForRequestMaxAge(KXHTTPRequest& r, double maxAge) override {
        asking("updateExpiry");
        store->updateExpiryForRequestMaxAge(r, maxAge);
    }
    bool canUseCachedDataForRequest(KXHTTPRequest& r) override {
        asking("canUse");
        return store->canUseCachedDataForRequest(r);
    }
    void removeCachedDataForRequest(KXHTTPRequest& r) override { store->removeCachedDataForRequest(r); }
    bool isCachedDataCurrentForRequest(KXHTTPRequest& r) override { return store->isCachedDataCurrentForRequest(r); }
    void storeResponseForRequestMaxAge(KXHTTPRequest& r, double maxAge) override {
        asking("store");
        store->storeResponseForRequestMaxAge(r, maxAge);
    }
    void removeCachedDataForURL(const plat::URL& url) override { store->removeCachedDataForURL(url); }
    Ref<Dictionary> cachedResponseHeadersForURL(const plat::URL& url) override {
        asking("headers");
        return store->cachedResponseHeadersForURL(url);
    }
    std::optional<Data> cachedResponseDataForURL(const plat::URL& url) override {
        return store->cachedResponseDataForURL(url);
    }
    std::optional<std::string> pathToCachedResponseDataForURL(const plat::URL& url) override {
        asking("dataPath");
        return store->pathToCachedResponseDataForURL(url);
    }
    std::optional<std::string> pathToCachedResponseHeadersForURL(const plat::URL& url) override {
        return store->pathToCachedResponseHeadersForURL(url);
    }
    std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(KXHTTPRequest& r) override {
        return store->pathToStoreCachedResponseHeadersForRequest(r);
    }
    std::optional<std::string> pathToStoreCachedResponseDataForRequest(KXHTTPRequest& r) override {
        return store->pathToStoreCachedResponseDataForRequest(r);
    }
    void clearCachedResponsesForStoragePolicy(int policy) override { store->clearCachedResponsesForStoragePolicy(policy); }
};

KX_CLASS(AskedCache, Object) {}

// Every question a request puts to its cache (may a stored copy be used, its headers and file,
// store this response, a 304's new expiry, a fallback after a failed load) is put with the
// request free: the cache may read the request from another thread. A cancellation meanwhile,
// or while its body comes, wins over a stored copy.
TEST_P(RequestCallOuts, TheCacheIsAskedWithTheRequestFreeAndCancellationWins) {
    auto& server = TestHTTPServer::shared();
    enum class Prime { Nothing, Load, Seed };
    struct Case {
        const char* name;
        std::string url;
        int policy;
        Prime prime;
        const char* cancelOn;  // "head": when its head has come; else a question of the cache
        const char* asked;     // a question that must have been put
        bool served;
        int errorCode;
    };
    const int stale = KXAskServerIfModifiedWhenStaleCachePolicy;
    const int ask = KXAskServerIfModifiedCachePolicy;
    const int fallBack = KXAskServerIfModifiedCachePolicy | KXFallbackToCacheIfLoadFailsCachePolicy;
    const Case cases[] = {
        {"stored after its load", server.url("/cached"), stale, Prime::Nothing, "", "store", false, 0},
        {"served fresh from the store", server.url("/cached"), stale, Prime::Load, "", "dataPath", true, 0},
        {"revalidated by a 304", server.url("/cached"), ask, Prime::Load, "", "updateExpiry", true, 0},
        {"served after its load failed", "http://127.0.0.1:1/doc.txt", fallBack, Prime::Seed, "", "dataPath", true, 0},
        {"cancelled while the cache is asked", server.url("/cached"), stale, Prime::Load, "canUse", "canUse", false,
         KXRequestCancelledErrorType},
        {"cancelled while a 304 is judged", server.url("/cached"), ask, Prime::Load, "updateExpiry", "updateExpiry",
         false, KXRequestCancelledErrorType},
        {"cancelled while its body comes", server.url("/endless?chunk=1024"), fallBack, Prime::Seed, "head", "canUse",
         false, KXRequestCancelledErrorType},
    };
    namespace fs = std::filesystem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::temp_directory_path() / ("kx-asked-cache-" + std::to_string(::getpid()));
        std::error_code ignored;  // a file a failing case still writes does not end the test
        fs::remove_all(dir, ignored);
        auto cache = std::make_shared<AskedCache>();
        cache->store = std::make_shared<KXDownloadCache>();
        cache->store->setStoragePath((dir / "cache").string());
        const auto url = plat::URL::withString(c.url);
        if (c.prime == Prime::Load) {
            auto first = KXHTTPRequest::requestWithURLUsingCacheAndCachePolicy(url, cache->store, stale);
            first->setSecondsToCache(60);
            run(first);
            ASSERT_TRUE(cache->store->pathToCachedResponseDataForURL(*url));
        } else if (c.prime == Prime::Seed) {
            fs::create_directories(dir);
            std::ofstream(dir / "body.txt") << "kept text";
            auto seed = KXHTTPRequest::requestWithURL(url);
            seed->setResponseStatusCode(200);
            seed->setResponseHeaders(Dictionary::of({{"Content-Type", "text/plain"}, {"Content-Length", "9"}}));
            seed->setDownloadDestinationPath((dir / "body.txt").string());
            cache->store->storeResponseForRequestMaxAge(*seed, 60);
        }
        auto r = KXHTTPRequest::requestWithURLUsingCacheAndCachePolicy(url, cache, c.policy);
        r->setSecondsToCache(60);
        r->setTimeOutSeconds(20);
        cache->request = r.get();
        cache->cancelOn = c.cancelOn;
        if (std::string_view(c.cancelOn) == "head") {
            Weak<KXHTTPRequest> weak = r;
            r->setHeadersReceivedBlock([weak](const Ref<Dictionary>&) {
                if (auto request = weak.lock()) request->cancel();
            });
        }
        run(r);
        cache->joinReaders();
        EXPECT_EQ(cache->unanswered.load(), 0) << "another thread could not read the request while the cache was asked";
        const std::vector<std::string> asked = cache->askedSoFar();
        EXPECT_NE(std::find(asked.begin(), asked.end(), c.asked), asked.end());
        EXPECT_EQ(r->didUseCachedResponse(), c.served);
        EXPECT_EQ(r->error() ? static_cast<int>(r->error()->code()) : 0, c.errorCode);
        if (c.served) {
            EXPECT_EQ(r->responseString().str(), c.prime == Prime::Seed ? "kept text" : "fresh body");
        }
        if (c.errorCode == KXRequestCancelledErrorType) {
            EXPECT_EQ(std::find(asked.begin(), asked.end(), "store"), asked.end())
                << "a cancelled request's response was stored";
        }
        {
            std::lock_guard guard(cache->lock);
            cache->request = nullptr;
        }
        fs::remove_all(dir, ignored);
    }
}

// A progress bar whose every setProgress: waits for a request that ends on another thread.
class WaitingProgressBar : public Object {
    KX_DECLARE_CLASS(WaitingProgressBar)
public:
    std::string url;
    std::vector<std::thread> workers;
    int calls = 0;
    int unanswered = 0;
    void setProgress(double) {
        ++calls;
        if (unanswered > 0) return;
        auto ended = std::make_shared<std::atomic<bool>>(false);
        workers.emplace_back([u = url, ended] {
            auto r = KXHTTPRequest::requestWithURL(plat::URL::withString(u));
            r->setTimeOutSeconds(20);
            // Its thread ends with it: no connection of its is left in the pool.
            r->setShouldAttemptPersistentConnection(false);
            r->startSynchronous();
            *ended = true;
        });
        if (!kx_test::becomes(*ended)) ++unanswered;
    }
    void joinWorkers() {
        for (auto& t : workers) t.join();
        workers.clear();
    }
};

KX_CLASS(WaitingProgressBar, Object) { c.method("setProgress:", &WaitingProgressBar::setProgress); }

// A queue passes its requests' bytes on to its progress bar on the main thread, where the bar is
// called in place: with no lock of the requests held, so that the bar may wait for a request
// that ends on another thread (its end takes the lock every request's completion takes).
TEST(RequestLetsGo, AQueuesProgressBarIsCalledWithNoLockOfTheRequestsHeld) {
    ASSERT_TRUE(TestHTTPServer::shared().isRunning());
    auto queue = KXNetworkQueue::queue();
    auto bar = std::make_shared<WaitingProgressBar>();
    bar->url = TestHTTPServer::shared().url("/bytes?n=5");
    queue->setTotalBytesToDownload(10);
    queue->setDownloadProgressDelegate(bar);
    queue->requestDidReceiveBytes(Value(), Value(std::int64_t{5}));
    bar->joinWorkers();
    EXPECT_GE(bar->calls, 2) << "the bar heard neither its reset nor the bytes";
    EXPECT_EQ(bar->unanswered, 0) << "a request could not end while the bar was told of progress";
}

// What a setter lets go of (a block and what it captured, a cache, a queue, a dictionary of
// objects) is let go with the request free: the last hold on a captured object runs its
// destructor, which may read the request. Let go under the request's fields lock, a destructor
// that had another thread read the request waited for that thread, and that thread for the lock.
// The reading thread is joined once the setter has returned: let go under the lock, it waits
// for the lock until then.
struct ReadsTheRequestWhenLetGo {
    ReadsTheRequestWhenLetGo(KXHTTPRequest* r, std::atomic<int>* count, std::thread* thread)
        : request(r), unanswered(count), reader(thread) {}
    ReadsTheRequestWhenLetGo(const ReadsTheRequestWhenLetGo&) = delete;
    KXHTTPRequest* request;
    std::atomic<int>* unanswered;
    std::thread* reader;
    ~ReadsTheRequestWhenLetGo() {
        auto read = std::make_shared<std::atomic<bool>>(false);
        KXHTTPRequest* r = request;
        *reader = std::thread([r, read] {
            (void)r->url();
            (void)r->userInfo();
            (void)r->completionBlock();
            (void)r->downloadCache();
            *read = true;
        });
        if (!kx_test::becomes(*read)) ++*unanswered;
    }
};

class LetGoWatch : public Object {
    KX_DECLARE_CLASS(LetGoWatch)
public:
    std::shared_ptr<ReadsTheRequestWhenLetGo> reads;
};

KX_CLASS(LetGoWatch, Object) {}

TEST(RequestLetsGo, WhatASetterReplacesIsLetGoWithTheRequestFree) {
    using Reads = std::shared_ptr<ReadsTheRequestWhenLetGo>;
    auto watch = [](const Reads& reads) {
        auto w = std::make_shared<LetGoWatch>();
        w->reads = reads;
        return w;
    };
    struct Case {
        const char* name;
        std::function<void(KXHTTPRequest&, const Reads&)> hold;  // the request holds `reads` alone
        std::function<void(KXHTTPRequest&)> replace;
    };
    const Case cases[] = {
        {"completion block", [](KXHTTPRequest& r, const Reads& k) { r.setCompletionBlock([k] {}); },
         [](KXHTTPRequest& r) { r.setCompletionBlock(nullptr); }},
        {"failure block", [](KXHTTPRequest& r, const Reads& k) { r.setFailedBlock([k] {}); },
         [](KXHTTPRequest& r) { r.setFailedBlock(nullptr); }},
        {"started block", [](KXHTTPRequest& r, const Reads& k) { r.setStartedBlock([k] {}); },
         [](KXHTTPRequest& r) { r.setStartedBlock([] {}); }},
        {"headers block", [](KXHTTPRequest& r, const Reads& k) { r.setHeadersReceivedBlock([k](const Ref<Dictionary>&) {}); },
         [](KXHTTPRequest& r) { r.setHeadersReceivedBlock(nullptr); }},
        {"progress block", [](KXHTTPRequest& r, const Reads& k) { r.setBytesReceivedBlock([k](std::uint64_t, std::uint64_t) {}); },
         [](KXHTTPRequest& r) { r.setBytesReceivedBlock(nullptr); }},
        {"data block", [](KXHTTPRequest& r, const Reads& k) { r.setDataReceivedBlock([k](const Data&) {}); },
         [](KXHTTPRequest& r) { r.setDataReceivedBlock(nullptr); }},
        {"size block", [](KXHTTPRequest& r, const Reads& k) { r.setUploadSizeIncrementedBlock([k](std::int64_t) {}); },
         [](KXHTTPRequest& r) { r.setUploadSizeIncrementedBlock(nullptr); }},
        {"authentication block", [](KXHTTPRequest& r, const Reads& k) { r.setAuthenticationNeededBlock([k] {}); },
         [](KXHTTPRequest& r) { r.setAuthenticationNeededBlock(nullptr); }},
        {"redirect block", [](KXHTTPRequest& r, const Reads& k) { r.setRequestRedirectedBlock([k] {}); },
         [](KXHTTPRequest& r) { r.setRequestRedirectedBlock(nullptr); }},
        {"cache", [&](KXHTTPRequest& r, const Reads& k) { r.setDownloadCache(watch(k)); },
         [](KXHTTPRequest& r) { r.setDownloadCache(nullptr); }},
        {"user information",
         [&](KXHTTPRequest& r, const Reads& k) {
             auto info = Dictionary::make();
             info->setObjectForKey(Value(std::static_pointer_cast<Object>(watch(k))), Value("watch"));
             r.setUserInfo(info);
         },
         [](KXHTTPRequest& r) { r.setUserInfo(nullptr); }},
        {"queue", [&](KXHTTPRequest& r, const Reads& k) { r.setQueue(watch(k)); },
         [](KXHTTPRequest& r) { r.setQueue(nullptr); }},
        {"queue cleared with the delegates", [&](KXHTTPRequest& r, const Reads& k) { r.setQueue(watch(k)); },
         [](KXHTTPRequest& r) { r.clearDelegatesAndCancel(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString("http://127.0.0.1/a"));
        std::atomic<int> unanswered{0};
        std::thread reader;
        c.hold(*r, std::make_shared<ReadsTheRequestWhenLetGo>(r.get(), &unanswered, &reader));
        c.replace(*r);
        ASSERT_TRUE(reader.joinable()) << "the old value was not let go";
        reader.join();
        EXPECT_EQ(unanswered.load(), 0) << "another thread could not read the request while its old value went";
    }
}

INSTANTIATE_TEST_SUITE_P(OnTheNetworkThreadAndInPlace, RequestCallOuts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Synchronous") : std::string("Asynchronous");
                         });

}  // namespace
}  // namespace kx
