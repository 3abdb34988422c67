// Object-storage requests against the loopback storage server, which checks every signature:
// objects stored and read back, copies, listings, the service's answers and its refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/http/KXStorageBucket.h"
#include "engine/http/KXStorageBucketObject.h"
#include "engine/http/KXStorageBucketRequest.h"
#include "engine/http/KXStorageObjectRequest.h"
#include "engine/http/KXStorageServiceRequest.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "support/MainLoopWait.h"
#include "support/TestStorageServer.h"

namespace kx {
namespace {

using kx_test::TestStorageServer;

// Points the storage requests at the shared loopback server and offers two shortcuts: writeFile
// makes a file to upload, get reads an object back. Host, scheme and keys are static settings of
// KXStorageRequest. A test may change them, because SetUp sets all four again before the next one.
class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = TestStorageServer::shared();
        // A fatal failure in SetUp skips the test body, so no test runs against a server that is
        // down.
        ASSERT_TRUE(s.isRunning());
        // The server outlives a single test; the reset keeps one test from starting with what
        // another left there.
        s.control("reset=1");
        KXStorageRequest::setS3Host(s.host());
        // The loopback server is reached over plain HTTP, so the scheme has to be set before a URL
        // is built.
        KXStorageRequest::setDefaultRequestScheme("http");
        KXStorageRequest::setSharedAccessKey(TestStorageServer::kAccessKey);
        KXStorageRequest::setSharedSecretAccessKey(TestStorageServer::kSecretKey);
        dir_ = std::filesystem::temp_directory_path() / ("kx-storage-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // Requests made elsewhere in the process must not go on using plain HTTP.
        KXStorageRequest::setDefaultRequestScheme("https");
        std::filesystem::remove_all(dir_);
    }
    // Writes in binary mode so the bytes on the disk are exactly those of text, which the tests
    // compare after the round trip. Returns the path that a PUT request takes.
    std::string writeFile(const std::string& name, const std::string& text) {
        auto path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Reads an object with a new signed request. A failure comes back as the text "<error>", so a
    // caller can compare a single string in both cases. Pass out to look at the headers or the
    // error as well.
    static std::string get(const std::string& bucket, const std::string& key, Ref<KXStorageObjectRequest>* out = nullptr) {
        auto r = KXStorageObjectRequest::requestWithBucketKey(bucket, key);
        r->startSynchronous();
        if (out) *out = r;
        return r->error() ? "<error>" : std::string(r->responseData().view());
    }
    std::filesystem::path dir_;
    // These tests drive the synchronous storage request itself: the test's main thread stands in
    // for the worker the engine makes it on (the log upload's).
    plat::DeclaredWait ownWaits_{"a test of the synchronous storage request, standing in for a worker"};
};

TEST_F(Storage, ObjectsAreStoredAndReadBackUnderEscapedKeys) {
    // fileName matters only when fromFile is true. The expected type follows the uploaded file's
    // name and not the key: file "1-2-3" under the key "logs/1-2-3.js" is
    // application/octet-stream, while "b.json" gives application/json. Plain data gets
    // application/octet-stream even under a .js key.
    struct Case {
        const char* name;
        std::string key;
        bool fromFile;
        std::string fileName;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"data", "logs/one.js", false, "", "application/octet-stream"},
        {"file without extension", "logs/1-2-3.js", true, "1-2-3", "application/octet-stream"},
        {"json file", "a/b.json", true, "b.json", "application/json"},
        {"key with a space, a plus and a tilde", "dir/with space+plus~tilde.txt", false, "", "application/octet-stream"},
        {"key starting with a slash", "/rooted", false, "", "application/octet-stream"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string body = std::string("content of ") + k.name;
        auto put = k.fromFile ? KXStorageObjectRequest::PUTRequestForFileWithBucketKey(writeFile(k.fileName, body),
                                                                                      TestStorageServer::kBucket, k.key)
                              : KXStorageObjectRequest::PUTRequestForDataWithBucketKey(Data::fromString(body),
                                                                                      TestStorageServer::kBucket, k.key);
        put->startSynchronous();
        // The message after << is evaluated only when the assertion fails, so error() is not null
        // when it is used.
        ASSERT_FALSE(put->error()) << put->error()->localizedDescription();
        EXPECT_EQ(put->responseStatusCode(), 200);
        Ref<KXStorageObjectRequest> back;
        // The server checks each signature, so the key has to be escaped the same way in the URL
        // and in the signed text. A difference over the space, the plus or the tilde would end in
        // a refusal.
        EXPECT_EQ(get(TestStorageServer::kBucket, k.key, &back), body);
        EXPECT_EQ(back->responseHeaders()->objectForKey("Content-Type").str(), k.type);
    }
    // Slashes stay as they are and the space is escaped. A leading slash is added only where the
    // key has none, so "/rooted" does not become "//rooted".
    EXPECT_EQ(KXStorageRequest::objectPath(Value("dir/with space")), "/dir/with%20space");
    EXPECT_EQ(KXStorageRequest::objectPath(Value("/rooted")), "/rooted");
    EXPECT_EQ(KXStorageRequest::objectPath(Value("")), "/");
}

TEST_F(Storage, CopyHeadAndDelete) {
    auto put = KXStorageObjectRequest::PUTRequestForDataWithBucketKey(Data::fromString("original"),
                                                                     TestStorageServer::kBucket, "src");
    put->startSynchronous();
    ASSERT_FALSE(put->error());
    // The source bucket and key come first, then the destination. The read below goes to the other
    // bucket, where "dst" can only have come from this copy.
    auto copy = KXStorageObjectRequest::COPYRequestFromBucketKeyToBucketKey(TestStorageServer::kBucket, "src",
                                                                           TestStorageServer::kOtherBucket, "dst");
    copy->startSynchronous();
    ASSERT_FALSE(copy->error()) << copy->error()->localizedDescription();
    EXPECT_EQ(get(TestStorageServer::kOtherBucket, "dst"), "original");

    // Has to run before the deletion, while "dst" still exists.
    auto head = KXStorageObjectRequest::HEADRequestWithBucketKey(TestStorageServer::kOtherBucket, "dst");
    head->startSynchronous();
    EXPECT_FALSE(head->error());
    EXPECT_EQ(head->responseStatusCode(), 200);

    auto del = KXStorageObjectRequest::DELETERequestWithBucketKey(TestStorageServer::kOtherBucket, "dst");
    del->startSynchronous();
    EXPECT_FALSE(del->error());
    // Kept because get gives back only "<error>"; the code and the message are on the request
    // itself.
    Ref<KXStorageObjectRequest> gone;
    EXPECT_EQ(get(TestStorageServer::kOtherBucket, "dst", &gone), "<error>");
    EXPECT_EQ(gone->error()->code(), KXStorageServiceErrorType);
    // The text is the service's own message, passed on as the description of the error.
    EXPECT_EQ(gone->error()->localizedDescription(), "The specified key does not exist.");
}

TEST_F(Storage, EveryRefusalFailsWhateverItsBodyLooksLike) {
    struct Case {
        const char* name;
        std::string control;
        std::string description;  // empty: any
    };
    // The error must not depend on the body being readable. An XML document supplies the
    // description, also when its content type carries a charset; an HTML page or an empty body
    // supplies none, so only the error code is checked there.
    const std::vector<Case> cases = {
        {"403 error document", "fail=403&kind=xml", "Refused by the test"},
        {"403 with a charset", "fail=403&kind=xml-charset", "Refused by the test"},
        {"502 HTML page of a proxy", "fail=502&kind=html", ""},
        {"500 without a body", "fail=500&kind=empty", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Tells the server how to refuse, and so must come before the request it is meant for.
        TestStorageServer::shared().control(k.control);
        auto put = KXStorageObjectRequest::PUTRequestForDataWithBucketKey(Data::fromString("x"),
                                                                         TestStorageServer::kBucket, "refused");
        put->startSynchronous();
        ASSERT_TRUE(put->error());
        EXPECT_EQ(put->error()->code(), KXStorageServiceErrorType);
        if (!k.description.empty()) {
            EXPECT_EQ(put->error()->localizedDescription(), k.description);
        }
    }
    // None of the refused uploads may have left an object behind.
    EXPECT_EQ(get(TestStorageServer::kBucket, "refused"), "<error>");
}

TEST_F(Storage, SignaturesUseTheRequestsOwnKeysOverTheSharedOnes) {
    // Stays wrong for the rest of the test. The second upload can therefore succeed only through
    // the keys set on the request; SetUp restores the shared secret for the next test.
    KXStorageRequest::setSharedSecretAccessKey("wrong");
    auto shared = KXStorageObjectRequest::PUTRequestForDataWithBucketKey(Data::fromString("x"),
                                                                        TestStorageServer::kBucket, "k");
    shared->startSynchronous();
    ASSERT_TRUE(shared->error());
    // The refusal is about the signature: the server answered, and with 403.
    EXPECT_EQ(shared->responseStatusCode(), 403);

    auto own = KXStorageObjectRequest::PUTRequestForDataWithBucketKey(Data::fromString("x"),
                                                                     TestStorageServer::kBucket, "k");
    // Both keys are plain members and must be set before the start, since the signature is made
    // from them.
    own->accessKey = TestStorageServer::kAccessKey;
    own->secretAccessKey = TestStorageServer::kSecretKey;
    own->startSynchronous();
    EXPECT_FALSE(own->error());
}

TEST_F(Storage, ARequestTimeoutIsRetriedOnceOverANewConnection) {
    // Makes the server answer with a request timeout, which the request has to get over by itself.
    TestStorageServer::shared().control("timeout=1");
    auto put = KXStorageObjectRequest::PUTRequestForDataWithBucketKey(Data::fromString("again"),
                                                                     TestStorageServer::kBucket, "retried");
    put->startSynchronous();
    EXPECT_FALSE(put->error());
    // One retry, and no error left from the first try.
    EXPECT_EQ(put->retryCount(), 1);
    // The upload's body must be sent again in full with the retry, or the object would be missing
    // or empty here.
    EXPECT_EQ(get(TestStorageServer::kBucket, "retried"), "again");

    // Run from the shared queue, the request is finished only once its retry has ended.
    TestStorageServer::shared().control("timeout=1");
    auto queued = KXStorageObjectRequest::PUTRequestForDataWithBucketKey(Data::fromString("queued"),
                                                                        TestStorageServer::kBucket, "queued");
    queued->startAsynchronous();
    // startAsynchronous returns before the work is done, so the main loop is run until the request
    // says it has finished. An isFinished that turned true after the first try would let the
    // checks below run too early.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return queued->isFinished(); }));
    EXPECT_FALSE(queued->error());
    EXPECT_EQ(queued->retryCount(), 1);
    EXPECT_EQ(get(TestStorageServer::kBucket, "queued"), "queued");
}

TEST_F(Storage, BucketListingsAndTheServiceListing) {
    // Each object holds its own key as its body, so sizes can be worked out from the names:
    // "logs/a" is 6 bytes.
    for (const char* key : {"logs/a", "logs/b", "logs/sub/c", "other/d"}) {
        auto put = KXStorageObjectRequest::PUTRequestForDataWithBucketKey(Data::fromString(key),
                                                                         TestStorageServer::kBucket, key);
        put->startSynchronous();
        ASSERT_FALSE(put->error());
    }
    auto list = KXStorageBucketRequest::requestWithBucket(TestStorageServer::kBucket);
    // Of the four keys, "other/d" lacks the prefix. "logs/sub/c" has a further delimiter after it
    // and is folded into the common prefix "logs/sub/". That leaves logs/a and logs/b as objects.
    list->prefix = "logs/";
    list->delimiter = "/";
    list->maxResultCount = 10;
    // The bucket becomes part of the host name and the slashes in the values are escaped as %2F.
    // The whole string is compared, so the order of the parameters counts too.
    EXPECT_EQ(list->buildURL()->absoluteString(),
              "http://kxlogs." + TestStorageServer::shared().host() + "?prefix=logs%2F&delimiter=%2F&max-keys=10");
    list->startSynchronous();
    ASSERT_FALSE(list->error()) << list->error()->localizedDescription();
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(list->objects.size(), 2u);
    EXPECT_EQ(list->objects[0]->key(), "logs/a");
    EXPECT_EQ(list->objects[0]->size(), 6u);
    EXPECT_EQ(list->objects[0]->ownerName(), "kx");
    // The service writes real milliseconds.
    EXPECT_TRUE(list->objects[0]->lastModified().isDate());
    EXPECT_EQ(list->commonPrefixes, std::vector<std::string>{"logs/sub/"});
    // Two objects and one common prefix stay under the limit of 10, so nothing is left for another
    // page.
    EXPECT_FALSE(list->isTruncated);

    auto page = KXStorageBucketRequest::requestWithBucket(TestStorageServer::kBucket);
    // With no prefix all four objects match, so a limit of one must give one object and the
    // truncated flag.
    page->maxResultCount = 1;
    page->startSynchronous();
    EXPECT_TRUE(page->isTruncated);
    EXPECT_EQ(page->objects.size(), 1u);

    auto service = KXStorageServiceRequest::serviceRequest();
    service->startSynchronous();
    ASSERT_FALSE(service->error()) << service->error()->localizedDescription();
    // Fatal for the same reason as the object count: both entries are indexed below.
    ASSERT_EQ(service->buckets.size(), 2u);
    EXPECT_EQ(service->buckets[0]->name(), "kxlogs");
    EXPECT_EQ(service->buckets[1]->name(), "kxother");
    EXPECT_EQ(service->buckets[0]->ownerID(), "owner-1");
    EXPECT_TRUE(service->buckets[0]->creationDate().isDate());
}

TEST_F(Storage, ListingDatesWithAndWithoutAFraction) {
    EXPECT_TRUE(KXStorageRequest::dateFromListingString("2026-12-12T15:00:00.123Z").isDate());
    EXPECT_TRUE(KXStorageRequest::dateFromListingString("2026-12-12T15:00:00.000Z").isDate());
    EXPECT_TRUE(KXStorageRequest::dateFromListingString("2026-12-12T15:00:00Z").isDate());
    EXPECT_FALSE(KXStorageRequest::dateFromListingString("yesterday").isPresent());
    // The half second between the two shows that the fraction is kept and not just skipped. The
    // comparison allows a small difference because the dates are floating-point seconds.
    auto a = KXStorageRequest::dateFromListingString("2026-12-12T15:00:00.500Z");
    auto b = KXStorageRequest::dateFromListingString("2026-12-12T15:00:00Z");
    EXPECT_NEAR(a.date()->sinceReferenceDate - b.date()->sinceReferenceDate, 0.5, 1e-6);
}

TEST_F(Storage, TheDefaultSchemeIsHTTPS) {
    // SetUp has chosen http, so that choice has to go before the default can show.
    KXStorageRequest::setDefaultRequestScheme("");
    auto r = KXStorageObjectRequest::requestWithBucketKey("b", "k");
    // Only the URL is built and nothing is sent. A URL without a scheme would compare as empty
    // text and fail the expectation.
    EXPECT_EQ(r->buildURL()->scheme().value_or(""), "https");
}

}  // namespace
}  // namespace kx
