// The response cache against the loopback server: what is stored (and what never reaches the
// disk), serving without the network, revalidation with 304, falling back after a failed load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/http/KXDownloadCache.h"
#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "support/TestHTTPServer.h"

namespace kx {
namespace {

using kx_test::TestHTTPServer;
namespace fs = std::filesystem;

// Gives each test an empty cache in a directory of its own, while the loopback server is shared. A
// test calls fetch to run a request to its end and isStored to see what that left on the disk. The
// cache sits in a subdirectory, so tests can put their own files beside it.
class ResponseCache : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs at the same time apart.
        dir_ = fs::temp_directory_path() / ("kx-cache-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a directory left by an earlier run is cleared
        // first.
        fs::remove_all(dir_);
        cache_ = std::make_shared<KXDownloadCache>();
        cache_->setStoragePath((dir_ / "cache").string());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the request after it has ended, failed or not; the caller checks error(). The
    // storage policy is 0 for the session store and 1, the default here, for the permanent one.
    // Both cache settings have to be in place before the start.
    Ref<KXHTTPRequest> fetch(const std::string& path, int policy, double secondsToCache = 0, int storage = 1) {
        auto r = KXHTTPRequest::requestWithURLUsingCacheAndCachePolicy(
            plat::URL::withString(TestHTTPServer::shared().url(path)), cache_, policy);
        r->setCacheStoragePolicy(storage);
        r->setSecondsToCache(secondsToCache);
        r->startSynchronous();
        return r;
    }
    // Looks the response up by URL alone, whichever store holds it. The path must match the
    // fetched one, query included.
    bool isStored(const std::string& path) {
        return cache_->pathToCachedResponseDataForURL(*plat::URL::withString(TestHTTPServer::shared().url(path)))
            .has_value();
    }

    fs::path dir_;
    Ref<KXDownloadCache> cache_;
    // These tests fetch with the synchronous request: the test's main thread stands in for the
    // worker the engine makes it on.
    plat::DeclaredWait ownWaits_{"a test of the cache through the synchronous request, standing in for a worker"};
};

TEST_F(ResponseCache, KeysExtensionsAndTheDefaultPolicy) {
    auto key = [](const char* u) { return *KXDownloadCache::keyForURL(*plat::URL::withString(u)); };
    // One trailing slash makes no difference to the key, but two do: "/a//" does not fall together
    // with "/a".
    EXPECT_EQ(key("http://h.test/a"), key("http://h.test/a/"));
    EXPECT_NE(key("http://h.test/a//"), key("http://h.test/a"));
    // The key is 32 uppercase hexadecimal digits, whatever characters the URL holds.
    EXPECT_EQ(key("http://h.test/a").size(), 32u);
    EXPECT_EQ(key("http://h.test/a").find_first_not_of("0123456789ABCDEF"), std::string::npos);

    auto r = KXHTTPRequest::requestWithURL(plat::URL::withString("http://h.test/page.php"));
    r->setCacheStoragePolicy(1);
    // The request is never started; its URL is enough to choose the file name. A .php page is
    // stored as .html, while .PNG below keeps its extension and its capitals.
    EXPECT_TRUE(cache_->pathToStoreCachedResponseDataForRequest(*r)->ends_with(".html"));
    r->setURL(plat::URL::withString("http://h.test/image.PNG"));
    EXPECT_TRUE(cache_->pathToStoreCachedResponseDataForRequest(*r)->ends_with(".PNG"));

    cache_->setDefaultCachePolicy(0);
    // Setting 0 does not leave the cache without a policy: it reads back as 4.
    EXPECT_EQ(cache_->defaultCachePolicy(), 4);
}

TEST_F(ResponseCache, NoStoreAnywhereInCacheControlKeepsTheResponseOffTheDisk) {
    struct Case {
        const char* header;
        bool stored;
    };
    // The value travels in the query, so %20 is the space after a comma. The directive counts
    // wherever it stands and in either case, and no-cache keeps a response off the disk just as
    // no-store does; "private" alone does not.
    const std::vector<Case> cases = {
        {"no-store", false},
        {"private,%20no-store", false},
        {"max-age=60,%20no-cache", false},
        {"NO-STORE", false},
        {"public,%20max-age=60", true},
        {"private", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.header);
        // The header is part of the path, so each case has its own URL and its own cache key.
        std::string path = std::string("/status?code=200&header=Cache-Control:") + k.header;
        auto r = fetch(path, KXAskServerIfModifiedWhenStaleCachePolicy);
        // A failed load would store nothing either, and the cases that expect false would pass for
        // the wrong reason.
        ASSERT_FALSE(r->error());
        EXPECT_EQ(isStored(path), k.stored);
    }
    auto pragma = fetch("/status?code=200&header=Pragma:no-cache", KXAskServerIfModifiedWhenStaleCachePolicy);
    EXPECT_FALSE(isStored("/status?code=200&header=Pragma:no-cache"));
    // Error answers are never stored.
    fetch("/status?code=404", KXAskServerIfModifiedWhenStaleCachePolicy);
    EXPECT_FALSE(isStored("/status?code=404"));
}

TEST_F(ResponseCache, AFreshCopyIsServedWithoutTheNetworkAndAStaleOneIsRevalidated) {
    auto& server = TestHTTPServer::shared();
    // The 60 seconds make this copy fresh for the rest of the test.
    auto first = fetch("/cached", KXAskServerIfModifiedWhenStaleCachePolicy, 60);
    ASSERT_FALSE(first->error());
    EXPECT_FALSE(first->didUseCachedResponse());
    ASSERT_TRUE(isStored("/cached"));

    // Leaves the first load out of the count. From here it runs on without another reset: 0 after
    // the fresh copy, 1 after the revalidation, 2 after the reload.
    server.resetCounts();
    auto fresh = fetch("/cached", KXAskServerIfModifiedWhenStaleCachePolicy, 60);
    EXPECT_TRUE(fresh->didUseCachedResponse());
    EXPECT_EQ(fresh->responseString().str(), "fresh body");
    // The status comes from the stored response, since no server was asked.
    EXPECT_EQ(fresh->responseStatusCode(), 200);
    EXPECT_EQ(server.requestCount(), 0);

    // Asking the server every time: a 304 serves the stored copy.
    auto revalidated = fetch("/cached", KXAskServerIfModifiedCachePolicy, 60);
    ASSERT_FALSE(revalidated->error());
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(revalidated->didUseCachedResponse());
    EXPECT_EQ(revalidated->responseString().str(), "fresh body");
    // The caller sees the stored 200 and not the 304 that the server sent.
    EXPECT_EQ(revalidated->responseStatusCode(), 200);

    // Never reading from the cache goes to the network.
    auto reload = fetch("/cached", KXDoNotReadFromCacheCachePolicy, 60);
    EXPECT_FALSE(reload->didUseCachedResponse());
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(ResponseCache, AFailedLoadFallsBackToTheStoredCopyAndADestinationGetsItsOwnCopy) {
    // A stored response for a server that is gone (nothing listens on port 1).
    const std::string gone = "http://127.0.0.1:1/doc.txt";
    auto body = dir_ / "body.txt";
    std::ofstream(body) << "kept text";
    // This request is never started. Status, headers and body file are filled in by hand to look
    // like an ended download, which storeResponseForRequestMaxAge then takes into the cache.
    auto seed = KXHTTPRequest::requestWithURL(plat::URL::withString(gone));
    seed->setCacheStoragePolicy(1);
    seed->setResponseStatusCode(200);
    // The length matches the body: "kept text" is 9 bytes.
    seed->setResponseHeaders(Dictionary::of({{"Content-Type", "text/plain"}, {"Content-Length", "9"}}));
    seed->setDownloadDestinationPath(body.string());
    cache_->storeResponseForRequestMaxAge(*seed, 60);
    ASSERT_TRUE(cache_->pathToCachedResponseDataForURL(*plat::URL::withString(gone)));

    struct Case {
        const char* name;
        int policy;
        bool served;
    };
    // Policies are bit flags joined with |. The stored copy is still fresh, but both policies ask
    // the server first, so both loads fail and the fallback flag alone makes the difference.
    const std::vector<Case> cases = {
        {"fall back when the load fails", KXAskServerIfModifiedCachePolicy | KXFallbackToCacheIfLoadFailsCachePolicy, true},
        {"no fallback asked for", KXAskServerIfModifiedCachePolicy, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = KXHTTPRequest::requestWithURLUsingCacheAndCachePolicy(plat::URL::withString(gone), cache_, k.policy);
        r->setCacheStoragePolicy(1);
        r->startSynchronous();
        // Falling back also clears the failure: a served request has no error, although its load
        // did not succeed.
        EXPECT_EQ(!r->error(), k.served);
        EXPECT_EQ(r->didUseCachedResponse(), k.served);
        if (k.served) {
            EXPECT_EQ(r->responseString().str(), "kept text");
        }
    }

    // A stored copy served into a destination file is the caller's own copy.
    auto dest = dir_ / "out.txt";
    // This policy does not ask the server when a copy exists. Nothing listens at that address, so
    // ending without an error shows that the copy was enough.
    auto served = KXHTTPRequest::requestWithURLUsingCacheAndCachePolicy(plat::URL::withString(gone), cache_,
                                                                        KXOnlyLoadIfNotCachedCachePolicy);
    served->setCacheStoragePolicy(1);
    served->setDownloadDestinationPath(dest.string());
    served->startSynchronous();
    ASSERT_FALSE(served->error());
    EXPECT_TRUE(served->didUseCachedResponse());
    std::ifstream in(dest);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "kept text");
    // Had the cached file been moved to the destination, or handed out itself, deleting it here
    // would make the last read fail.
    fs::remove(dest);
    EXPECT_EQ(std::string(cache_->cachedResponseDataForURL(*plat::URL::withString(gone))->view()), "kept text");
}

TEST_F(ResponseCache, TheSessionStoreIsClearedAndThePermanentStoreKept) {
    // Last argument 0 for the session store, 1 for the permanent one. The two URLs differ, so
    // neither response replaces the other.
    fetch("/status?code=200&header=X:session", KXAskServerIfModifiedWhenStaleCachePolicy, 60, 0);
    fetch("/status?code=200&header=X:permanent", KXAskServerIfModifiedWhenStaleCachePolicy, 60, 1);
    // Without this, the response missing after the clearing would prove nothing.
    ASSERT_TRUE(isStored("/status?code=200&header=X:session"));
    cache_->clearCachedResponsesForStoragePolicy(0);
    EXPECT_FALSE(isStored("/status?code=200&header=X:session"));
    EXPECT_TRUE(isStored("/status?code=200&header=X:permanent"));
}

}  // namespace
}  // namespace kx
