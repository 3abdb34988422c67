// The resource cache against the loopback server: which copy a load uses under each cache
// policy, connectivity requirements, what an error reply does to a good copy, the server's
// change check, file names, and trimming by last use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/http/KXHTTPRequest.h"
#include "engine/resources/KXLeftoverFiles.h"
#include "engine/resources/KXLoadResource.h"
#include "engine/resources/KXLoadedResource.h"
#include "platform/foundation/URL.h"
#include "platform/net/CookieStorage.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "engine/resources/ResourceTestContext.h"
#include "support/OnWorker.h"

namespace {

using kx::Value;
using resource_test::ResourceWorld;
using Override = plat::Reachability::Override;

constexpr const char* kCopy = "cached copy";
constexpr const char* kOld = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kFuture = "Fri, 01 Jan 2100 00:00:00 GMT";

std::string escaped(std::string s) {
    std::string out;
    for (char c : s) out += c == ' ' ? std::string("%20") : c == ',' ? std::string("%2C") : std::string(1, c);
    return out;
}

// A URL answered 200 "status 200" whose Last-Modified is the given date.
std::string modifiedUrl(const char* lastModified, int row) {
    return ResourceWorld::server().url("/status?code=200&row=" + std::to_string(row) +
                                       "&header=Last-Modified:" + escaped(lastModified));
}

TEST(ResourceCachePolicies, EachPolicyUsesTheCopyOrTheNetwork) {
    ResourceWorld world;
    enum Source { Network, Copy, Nothing };
    struct Case {
        bool registered;
        int policy;
        bool stale;  // policy 3: older than the expiry; policy 2: changed on the server; 4: both kinds
        bool changed;
        bool online;
        bool force;
        Source expected;
    };
    const Case cases[] = {
        {true, 0, false, false, true, false, Network},  {true, 0, false, false, false, false, Copy},
        {false, 0, false, false, true, false, Network}, {true, 1, true, true, true, false, Copy},
        {false, 1, true, true, false, false, Copy},     {true, 5, true, true, true, false, Copy},
        {false, 7, true, true, true, false, Copy},      {true, 2, false, true, true, false, Network},
        {true, 2, false, false, true, false, Copy},     {true, 2, false, true, false, false, Copy},
        {false, 2, false, true, true, false, Network},  {false, 2, false, false, true, false, Copy},
        {true, 3, true, false, true, false, Network},   {true, 3, false, false, true, false, Copy},
        {true, 3, true, false, false, false, Copy},     {false, 3, true, false, true, false, Network},
        {false, 3, true, false, false, false, Nothing}, {false, 3, false, false, false, false, Copy},
        {true, 4, true, false, true, false, Network},   {true, 4, false, true, true, false, Network},
        {true, 4, false, false, true, false, Copy},     {true, 1, false, false, true, true, Network},
        {true, 1, false, false, false, true, Copy},     {false, 1, false, false, true, true, Network},
    };
    int row = 0;
    for (const Case& c : cases) {
        ++row;
        std::string url = modifiedUrl(c.changed ? kFuture : kOld, row);
        std::string copy = ResourceWorld::cachePath(url, c.policy);
        resource_test::writeFile(copy, kCopy);
        // The download time decides the age; the change check compares with it too.
        resource_test::setTimes(copy, 0, c.stale ? 120 : 10);
        std::string id = "res" + std::to_string(row);
        if (c.registered) world.define(id, url, c.policy, 60);
        plat::Reachability::setOverride(c.online ? Override::WiFi : Override::None);
        // A synchronous load, made on a worker as the engine makes it: there the server's word
        // on a copy is waited for.
        auto loaded = kx_test::onWorker([&] {
            return ResourceWorld::manager()->loadResourceDataWithCachePolicyAndExpiryForceReload(
                Value(c.registered ? id : url), c.policy, 60, c.force);
        });
        std::string what = "row " + std::to_string(row) + " policy " + std::to_string(c.policy);
        if (c.expected == Nothing) {
            EXPECT_FALSE(loaded) << what;
            continue;
        }
        ASSERT_TRUE(loaded) << what;
        ASSERT_TRUE(loaded->data.isData()) << what;
        EXPECT_EQ(loaded->data.data()->view(), c.expected == Copy ? kCopy : "status 200") << what;
        EXPECT_EQ(loaded->retrievedFromCache, c.expected == Copy) << what;
        // A good download replaces the copy, except under policy 0, which keeps none.
        if (c.expected == Network) {
            EXPECT_EQ(resource_test::readFile(copy), c.policy == 0 ? kCopy : "status 200") << what;
        }
    }
}

TEST(ResourceCachePolicies, AUrlLoadedOnceIsRegisteredAndThenReadFromItsCopy) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    std::string url = ResourceWorld::server().url("/bytes?n=300&once=1");
    auto first = ResourceWorld::manager()->loadResourceDataForceReload(Value(url), false);
    ASSERT_TRUE(first && first->data.isData());
    EXPECT_EQ(first->data.data()->size(), 300u);
    EXPECT_FALSE(first->retrievedFromCache);
    EXPECT_TRUE(ResourceWorld::manager()->isResourceId(Value(url)));
    // Written under the name it is looked up under.
    EXPECT_EQ(resource_test::readFile(ResourceWorld::cachePath(url, 1)).size(), 300u);
    ResourceWorld::server().resetCounts();
    auto second = ResourceWorld::manager()->loadResourceDataForceReload(Value(url), false);
    ASSERT_TRUE(second && second->data.isData());
    EXPECT_TRUE(second->retrievedFromCache);
    EXPECT_EQ(ResourceWorld::server().requestCount(), 0);
}

// A download still in flight when the registry is emptied (the next configuration is being
// applied) reports to its caller but registers nothing into the registry that follows.
TEST(ResourceCachePolicies, ADownloadInFlightRegistersNothingAfterTheRegistryIsEmptied) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    const std::string url = ResourceWorld::server().url("/bytes?n=25&fence=1");
    auto recorder = std::make_shared<resource_test::Recorder>();
    ASSERT_TRUE(manager->loadResourceDataAsynchronousForDelegateForceReload(Value(url), recorder, false));
    // Its report comes on a later turn of the main thread, so this is before the end.
    manager->removeAllObjects();
    ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return recorder->done(); }));
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_FALSE(manager->isResourceId(Value(url)));
    // A load after the change registers as usual.
    auto again = std::make_shared<resource_test::Recorder>();
    ASSERT_TRUE(manager->loadResourceDataAsynchronousForDelegateForceReload(Value(url), again, true));
    ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return again->done(); }));
    EXPECT_TRUE(manager->isResourceId(Value(url)));
}

// A URL loaded by itself is registered under the whole URL: a "~" in it is text, not the start
// of a variant's modifiers, so two URLs that differ only after one never answer for each other.
TEST(ResourceCachePolicies, UrlsWithATildeAreRegisteredWhole) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    const std::string alice = ResourceWorld::server().url("/bytes?u=~alice&n=10");
    const std::string bob = ResourceWorld::server().url("/bytes?u=~bob&n=20");
    const std::string carol = ResourceWorld::server().url("/bytes?u=~Lcarol&n=30");
    for (const auto& [url, size] : {std::pair{alice, 10u}, {bob, 20u}, {carol, 30u}, {alice, 10u}}) {
        auto loaded = manager->loadResourceDataForceReload(Value(url), false);
        ASSERT_TRUE(loaded && loaded->data.isData()) << url;
        EXPECT_EQ(loaded->data.data()->size(), size) << url;
        EXPECT_TRUE(manager->isResourceId(Value(url))) << url;
        auto definition = manager->getResourceDefinition(Value(url));
        ASSERT_TRUE(definition) << url;
        EXPECT_EQ(definition->uid(), Value(url));
    }
    EXPECT_FALSE(manager->isResourceId(Value(ResourceWorld::server().url("/bytes?u="))));
    EXPECT_FALSE(manager->getResourceDefinition(Value(ResourceWorld::server().url("/bytes?u=~dave&n=5"))));
}

// A definition looks for its copy under the home of the moment: once the home moves, what it
// found under the old one no longer counts.
TEST(ResourceCachePolicies, ACopyIsLookedForUnderTheCurrentHome) {
    ResourceWorld world;
    std::string url = "http://resources.invalid/moving.txt";
    auto definition = world.define("moving", url, 1);
    resource_test::writeFile(ResourceWorld::cachePath(url, 1), "first home");
    auto first = ResourceWorld::manager()->loadResourceDataForceReload(Value("moving"), false);
    ASSERT_TRUE(first && first->retrievedFromCache);
    EXPECT_EQ(first->data.data()->view(), "first home");

    const std::string second = world.root + "/second";
    plat::ApplicationHome::setRoot(second);
    EXPECT_FALSE(definition->isCached());
    resource_test::writeFile(ResourceWorld::cachePath(url, 1), "second home");
    EXPECT_EQ(ResourceWorld::cachePath(url, 1).rfind(second + "/", 0), 0u);
    auto moved = ResourceWorld::manager()->loadResourceDataForceReload(Value("moving"), false);
    plat::ApplicationHome::setRoot(world.root);
    ASSERT_TRUE(moved && moved->retrievedFromCache);
    EXPECT_EQ(moved->data.data()->view(), "second home");
}

TEST(ResourceCachePolicies, ATemplateWithQueryParametersFindsItsOwnDownload) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto definition = world.define("q", ResourceWorld::server().url("/bytes"), 1);
    definition->dataUrl_->addQueryParameterValue(Value("n"), Value("40"));
    auto first = ResourceWorld::manager()->loadResourceDataForceReload(Value("q"), false);
    ASSERT_TRUE(first && first->data.isData());
    EXPECT_EQ(first->data.data()->size(), 40u);
    EXPECT_TRUE(definition->isCached());
    auto second = ResourceWorld::manager()->loadResourceDataForceReload(Value("q"), false);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->retrievedFromCache);
}

TEST(ResourceConnectivity, AvailabilityAndReasonsFollowTheRequirementAndTheCopy) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    std::string cachedUrl = "http://example.invalid/cached.bin";
    resource_test::writeFile(ResourceWorld::cachePath(cachedUrl, 1), "x");
    std::string missingUrl = "http://example.invalid/missing.bin";
    struct Case {
        unsigned requirement;
        std::optional<Override> network;
        bool cached;
        bool available;
    };
    const Case cases[] = {
        {0, Override::None, false, true},  {1, Override::None, true, true},   {1, Override::None, false, false},
        {1, Override::WWAN, false, true},  {2, Override::None, true, false},  {2, Override::WWAN, false, true},
        {3, Override::WWAN, true, true},   {3, Override::WWAN, false, false}, {3, Override::WiFi, false, true},
        {4, Override::WWAN, true, false},  {4, Override::WiFi, false, true},  {9, Override::None, false, true},
    };
    for (const Case& c : cases) {
        plat::Reachability::setOverride(c.network);
        Value name(c.cached ? cachedUrl : missingUrl);
        EXPECT_EQ(ResourceWorld::manager()->dataIsAvailableForNameWithPolicyAndConnectivityRequirement(name, 1,
                                                                                                     c.requirement),
                  c.available)
            << "requirement " << c.requirement << " cached " << c.cached;
    }
    // A met requirement 3 (a copy without Wi-Fi) has only the fixed text to give.
    plat::Reachability::setOverride(Override::WWAN);
    EXPECT_EQ(ResourceWorld::manager()->unavailableReasonForDataNamedWithPolicyAndConnectivityRequirement(
                  Value(cachedUrl), 1, 3),
              "Data cannot be accessed");

    // A definition's own requirement replaces the arguments and stops a load before it starts.
    world.define("wifiOnly", ResourceWorld::server().url("/bytes?n=5"), 1, 0, 4);
    world.define("netOnly", ResourceWorld::server().url("/bytes?n=6"), 1, 0, 2);
    EXPECT_FALSE(ResourceWorld::manager()->dataIsAvailableForNameWithPolicyAndConnectivityRequirement(
        Value("wifiOnly"), 1, 0));
    EXPECT_FALSE(ResourceWorld::manager()->loadResourceDataForceReload(Value("wifiOnly"), false));
    EXPECT_TRUE(ResourceWorld::manager()->loadResourceDataForceReload(Value("netOnly"), false));
    plat::Reachability::setOverride(Override::None);
    EXPECT_FALSE(ResourceWorld::manager()->loadResourceDataForceReload(Value("netOnly"), false));
}

using resource_test::Recorder;

TEST(ResourceErrorReplies, AnErrorReplyNeverReplacesAGoodCopy) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    std::string url = ResourceWorld::server().url("/status?code=404");
    std::string copy = ResourceWorld::cachePath(url, 3);
    resource_test::writeFile(copy, kCopy);
    resource_test::setTimes(copy, 500, 500);
    world.define("gone", url, 3, 60);

    auto loaded = ResourceWorld::manager()->loadResourceDataForceReload(Value("gone"), false);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->status, 404);
    EXPECT_FALSE(loaded->data.isData());
    EXPECT_EQ(resource_test::readFile(copy), kCopy);

    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(ResourceWorld::manager()->loadResourceDataAsynchronousForDelegateForceReload(Value("gone"), recorder,
                                                                                             false));
    ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return recorder->finished + recorder->failed > 0; }));
    EXPECT_EQ(recorder->finished, 0);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain(), "HTTPErrorDomain");
    EXPECT_EQ(recorder->error->code(), 404);
    EXPECT_TRUE(recorder->onMainThread);
    EXPECT_EQ(resource_test::readFile(copy), kCopy);

    // Offline, the expired copy is what there is.
    plat::Reachability::setOverride(Override::None);
    auto offline = ResourceWorld::manager()->loadResourceDataForceReload(Value("gone"), false);
    ASSERT_TRUE(offline && offline->data.isData());
    EXPECT_EQ(offline->data.data()->view(), kCopy);
    // Nothing of the downloads is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(world.root + "/tmp/kxdownloads"));
}

TEST(ResourceInvoke, ErrorsForErrorRepliesAndForNothingLoaded) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto notFound = ResourceWorld::manager()->invokeUrl(Value(ResourceWorld::server().url("/status?code=404")));
    auto error = notFound->objectForKey(Value("error")).as<kx::Error>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "HTTPErrorDomain");
    EXPECT_EQ(error->code(), 404);
    EXPECT_FALSE(std::filesystem::exists(ResourceWorld::cachePath(ResourceWorld::server().url("/status?code=404"), 1)));

    auto ok = ResourceWorld::manager()->invokeUrl(Value(ResourceWorld::server().url("/bytes?n=12")));
    EXPECT_EQ(ok->objectForKey(Value("responseData")).data()->size(), 12u);
    EXPECT_TRUE(ok->objectForKey(Value("error")).isAbsent());

    plat::Reachability::setOverride(Override::None);
    for (const char* nothing : {"", "http://example.invalid/x"}) {
        auto result = ResourceWorld::manager()->invokeUrl(Value(nothing));
        EXPECT_TRUE(result->objectForKey(Value("error")).as<kx::Error>()) << nothing;
        EXPECT_TRUE(result->objectForKey(Value("responseData")).isAbsent()) << nothing;
    }
}

TEST(ResourceServerCheck, ChangedOnlyWhenTheServerSaysSo) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    kx::Date now = plat::Clock::date();
    struct Case {
        std::string url;
        bool changed;
    };
    const Case cases[] = {
        {modifiedUrl(kFuture, 1), true},
        {modifiedUrl(kOld, 2), false},
        {ResourceWorld::server().url("/status?code=200&header=Last-Modified:soon"), false},
        {ResourceWorld::server().url("/status?code=200"), false},
        {ResourceWorld::server().url("/status?code=500"), false},
        {ResourceWorld::server().url("/drop"), false},
    };
    // Asked on a worker, as the engine asks, the answer is waited for.
    for (const Case& c : cases) {
        EXPECT_EQ(kx_test::onWorker([&] { return manager->urlHasChangedSince(Value(c.url), now); }), c.changed) << c.url;
    }
    // The server's own conditional answer: 304 for the date it holds.
    kx::Date old = *kx::KXHTTPRequest::dateFromRFC1123String(kOld);
    EXPECT_FALSE(kx_test::onWorker(
        [&] { return manager->urlHasChangedSince(Value(ResourceWorld::server().url("/cached")), old); }));
    // Treated as no URL, a change-checked copy is always expired, an age-checked one by age.
    std::string name = "plainName";
    resource_test::writeFile(ResourceWorld::cachePath(name, 2), "x");
    resource_test::writeFile(ResourceWorld::cachePath(name, 4), "x");
    EXPECT_TRUE(manager->cacheFileIsExpiredAccordingToPolicyAndExpiryTreatAsUrl(Value(name), 2, 60, false));
    EXPECT_FALSE(manager->cacheFileIsExpiredAccordingToPolicyAndExpiryTreatAsUrl(Value(name), 4, 60, false));
}

// The main thread does not wait for the server's word on a copy: a resource whose copy is
// checked against its server resolves to the copy at once, the check runs in the background,
// and what the server said, when it comes, is what the next resolve goes by.
TEST(ResourceServerCheck, OnTheMainThreadTheCopyServesWhileTheServerIsAsked) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    struct Case {
        const char* lastModified;
        int policy;
        bool changed;
    };
    const Case cases[] = {{kFuture, 2, true}, {kFuture, 4, true}, {kOld, 2, false}};
    int row = 100;
    for (const Case& c : cases) {
        ++row;
        SCOPED_TRACE(row);
        const std::string url = modifiedUrl(c.lastModified, row);
        const std::string copy = ResourceWorld::cachePath(url, c.policy);
        resource_test::writeFile(copy, kCopy);
        resource_test::setTimes(copy, 0, 10);
        const std::string id = "checked" + std::to_string(row);
        world.define(id, url, c.policy, 3600);
        ResourceWorld::server().resetCounts();
        // At once, and with no wait (the suite fails on one): the copy, until the server says more.
        EXPECT_EQ(manager->resolveUrlString(Value(id)).str(), "file://" + copy);
        // The server's answer comes back to this thread; a changed original is resolved to.
        ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return ResourceWorld::server().requestCount() > 0; }));
        if (c.changed) {
            EXPECT_TRUE(resource_test::runMainLoopUntil([&] { return manager->resolveUrlString(Value(id)).str() == url; }));
        } else {
            kx_test::drainMainLoop();
            EXPECT_EQ(manager->resolveUrlString(Value(id)).str(), "file://" + copy);
        }
    }
}

TEST(ResourceCacheNames, LongNamesFitAndStayDistinct) {
    ResourceWorld world;
    std::string tail(300, 'a');
    tail += "/\xC3\xA9t\xC3\xA9.png";
    std::string one = "http://one.example/" + tail;
    std::string two = "http://two.example/" + tail;
    std::string pathOne = ResourceWorld::manager()->cachePathForPolicyAndCacheName(1, Value(one));
    std::string pathTwo = ResourceWorld::manager()->cachePathForPolicyAndCacheName(1, Value(two));
    EXPECT_NE(pathOne, pathTwo);
    for (const std::string& path : {pathOne, pathTwo}) {
        std::string file = path.substr(path.rfind('/') + 1);
        EXPECT_LE(file.size(), 255u);
        EXPECT_TRUE(file.ends_with(".png")) << file;
        resource_test::writeFile(path, "x");
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    // A readable beginning is cut at a character, never inside one.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    const std::string cut = ResourceWorld::manager()->cachePathForPolicyAndCacheName(1, Value("http://ab.example/" + accents));
    const std::string file = cut.substr(cut.rfind('/') + 1);
    const std::string readable = file.substr(0, file.rfind('-'));
    EXPECT_TRUE(readable.starts_with("ab-example-\xC3\xA9")) << readable;
    EXPECT_EQ(readable.size() % 2, 1u) << readable;  // "ab-example-" then whole two-byte characters
    EXPECT_LT(readable.size(), 100u);
    // Policy 5 lives apart, under the same file name.
    const std::string perm = ResourceWorld::manager()->cachePathForPolicyAndCacheName(5, Value("http://www.a.com/b.png"));
    const std::string plain = ResourceWorld::manager()->cachePathForPolicyAndCacheName(1, Value("http://www.a.com/b.png"));
    EXPECT_EQ(perm.rfind(world.documents() + "/kxcache_perm/a-com-b-", 0), 0u) << perm;
    EXPECT_EQ(std::filesystem::path(perm).filename(), std::filesystem::path(plain).filename());
}

// Names that a readable form alone would merge: each keeps a copy of its own, by name and under
// real loads (a plain URL load and a registered resource of policy 1).
TEST(ResourceCacheNames, UrlsThatReadAlikeKeepTheirOwnCopies) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    const std::pair<std::string, std::string> alike[] = {
        {"http://a.example/file?path=x.y.txt", "http://a.example/file?path=x-y.txt"},
        {"http://a.example/b.png", "https://a.example/b.png"},
        {"http://www.a.example/b", "http://a.example/b"},
        {"http://a.example/b/c", "http://a.example/b:c"},
        {"http://a.example/b.c.d", "http://a.example/b-c.d"},
        {std::string("http://a.example/b\0x", 20), "http://a.example/b"},
    };
    for (const auto& [one, two] : alike) {
        for (int policy : {1, 5}) {
            const std::string pathOne = manager->cachePathForPolicyAndCacheName(policy, Value(one));
            const std::string pathTwo = manager->cachePathForPolicyAndCacheName(policy, Value(two));
            EXPECT_NE(pathOne, pathTwo) << one << " / " << two;
            EXPECT_EQ(pathOne.find('\0'), std::string::npos);
            EXPECT_EQ(pathOne.substr(pathOne.rfind('/') + 1).find_first_of("/:"), std::string::npos) << pathOne;
        }
    }

    // Each URL answers with its own body, first from the server, then from its own copy.
    const std::string first = ResourceWorld::server().url("/bytes?n=30&name=x.y");
    const std::string second = ResourceWorld::server().url("/bytes?n=40&name=x-y");
    world.define("first", ResourceWorld::server().url("/bytes?n=50&name=p.q"), 1);
    world.define("second", ResourceWorld::server().url("/bytes?n=60&name=p-q"), 1);
    for (int round = 0; round < 2; ++round) {
        for (auto [name, size] : {std::pair{first, 30u}, std::pair{second, 40u}, std::pair{std::string("first"), 50u},
                                  std::pair{std::string("second"), 60u}}) {
            auto loaded = manager->loadResourceDataForceReload(Value(name), false);
            ASSERT_TRUE(loaded && loaded->data.isData()) << name;
            EXPECT_EQ(loaded->data.data()->size(), size) << name << " round " << round;
            EXPECT_EQ(loaded->retrievedFromCache, round == 1) << name;
        }
    }
}

// The credentials stay out of the file name, yet two users of one URL keep their own copies.
TEST(ResourceCacheNames, CredentialsOfTheUrlStayOutOfTheFileName) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    std::set<std::string> paths{manager->cachePathForPolicyAndCacheName(1, Value("http://www.a.com/b.png"))};
    for (const char* url : {"http://user:s3cret@www.a.com/b.png", "http://s3cret@www.a.com/b.png",
                            "http://user:s3c@ret@www.a.com/b.png", "http://other:s3cret@www.a.com/b.png"}) {
        const std::string path = manager->cachePathForPolicyAndCacheName(1, Value(url));
        EXPECT_EQ(path.find("s3c"), std::string::npos) << path;
        EXPECT_NE(path.find("a-com-b-png-"), std::string::npos) << path;
        EXPECT_TRUE(paths.insert(path).second) << url << " shares " << path;
    }
    // An '@' after the host is part of the path, not user information.
    EXPECT_NE(manager->cachePathForPolicyAndCacheName(1, Value("http://www.a.com/b@2x.png")).find("b@2x"),
              std::string::npos);
}

// Nor does a query or a fragment, which carry tokens and keys; the digest still covers them, so
// two tokens keep two copies. Copies named with their query before are removed once.
TEST(ResourceCacheNames, TheQueryStaysOutOfTheFileName) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    std::set<std::string> paths;
    for (const char* url : {"http://img.example/img.png?token=tok3nVALUE", "http://img.example/img.png?token=tok3nOTHER",
                            "http://img.example/img.png#tok3nFRAGMENT", "http://img.example/img.png?a=1#tok3n",
                            "http://img.example/api?key=tok3nKEY&format=png"}) {
        for (int policy : {1, 5}) {
            const std::string path = manager->cachePathForPolicyAndCacheName(policy, Value(url));
            const std::string file = path.substr(path.rfind('/') + 1);
            EXPECT_EQ(file.find("tok3n"), std::string::npos) << file;
            EXPECT_EQ(file.find_first_of("?#=&"), std::string::npos) << file;
            EXPECT_TRUE(file.starts_with("img-example-")) << file;
            EXPECT_TRUE(paths.insert(path).second) << url << " shares " << path;
        }
    }
    const std::string digest(40, 'a');
    const std::vector<std::string> withQuery = {world.documents() + "/kxcache/img-example-img-png?token=tok3n-" + digest + ".png",
                                                world.documents() + "/kxcache_perm/img-example-api?key=tok3n-" + digest};
    const std::vector<std::string> kept = {world.documents() + "/kxcache/img-example-img-png-" + digest + ".png",
                                           world.documents() + "/kxcache_perm/notes?.txt"};
    for (const auto* list : {&withQuery, &kept})
        for (const std::string& path : *list) std::ofstream(path) << "copy";
    EXPECT_EQ(kx::removeCopiesNamedWithTheirQuery(), withQuery.size());
    for (const std::string& path : withQuery) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const std::string& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    std::ofstream(withQuery[0]) << "again";
    EXPECT_EQ(kx::removeCopiesNamedWithTheirQuery(), 0u);
}

// Permanent copies kept under the names used before every name carried its digest are never
// looked for again and never trimmed: they go once, and the copies under today's names stay.
TEST(ResourceCacheNames, PermanentCopiesUnderOldNamesAreRemovedOnce) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    const std::string folder = world.documents() + "/kxcache_perm";
    const std::string current = manager->cachePathForPolicyAndCacheName(5, Value("http://www.a.com/b.png"));
    const std::string bare = folder + "/0123456789abcdef0123456789abcdef01234567";
    const std::vector<std::string> old = {folder + "/a.com_b.png", folder + "/0123456789abcdef-long_name.png",
                                          folder + "/x-0123456789ABCDEF0123456789ABCDEF01234567.png"};
    for (const std::string& path : old) std::ofstream(path) << "old";
    for (const std::string& path : {current, bare}) std::ofstream(path) << "new";
    EXPECT_EQ(kx::removePermanentCopiesUnderOldNames(), old.size());
    for (const std::string& path : old) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(current));
    EXPECT_TRUE(std::filesystem::exists(bare));
    std::ofstream(old[0]) << "old";
    EXPECT_EQ(kx::removePermanentCopiesUnderOldNames(), 0u);
    EXPECT_TRUE(std::filesystem::exists(old[0]));
}

// What the cache's bound counts for a file: the disk it takes, its blocks and its entry.
std::int64_t onDisk(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_blocks) * 512 + 512;
}

TEST(ResourceCacheTrimming, TrimsBelowThreeQuartersLeastRecentlyUsedFirst) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    std::string folder = world.documents() + "/kxcache/";
    // Ten files of 100 bytes: last used f0 (longest ago) to f9, downloaded in the opposite
    // order, so that only the access dates give the right answer.
    for (int i = 0; i < 10; ++i) {
        std::string path = folder + "f" + std::to_string(i);
        resource_test::writeFile(path, std::string(100, 'x'));
        resource_test::setTimes(path, 1000 - i * 10, 100 + i * 10);
    }
    // Each counts for the disk it takes, far more than its 100 bytes.
    const std::int64_t file = onDisk(folder + "f0");
    ASSERT_GT(file, 100);
    manager->setCacheLimit(10 * file);
    manager->checkCacheSize();  // exactly at the limit
    EXPECT_EQ(manager->cacheSize(), 10 * file);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 10);

    // A read through the loader makes f0 the most recently used, without changing its age.
    struct stat before {};
    ::stat((folder + "f0").c_str(), &before);
    auto loaded = manager->loadResourceDataForceReload(Value("file://" + folder + "f0"), false);
    ASSERT_TRUE(loaded && loaded->retrievedFromCache);
    struct stat after {};
    ::stat((folder + "f0").c_str(), &after);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_GT(after.st_atim.tv_sec, before.st_atim.tv_sec);

    resource_test::writeFile(folder + "f10", std::string(100, 'x'));
    manager->resetCacheCounters();
    manager->checkCacheSize();
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.insert(entry.path().filename());
    // Eleven files trimmed to below three quarters of ten: the four least recently used go (f1 to f4).
    EXPECT_EQ(left, (std::set<std::string>{"f0", "f5", "f6", "f7", "f8", "f9", "f10"}));
    EXPECT_EQ(manager->cacheSize(), 7 * file);
    EXPECT_FALSE(manager->checking());
}

// Many small files fill the disk past what their bytes say: 4 MB of content took 70 MB of disk
// in 16,000 files under a bound that counted the content.
TEST(ResourceCacheTrimming, SmallFilesCountForTheDiskTheyTake) {
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    std::string folder = world.documents() + "/kxcache/";
    for (int i = 0; i < 40; ++i) {
        std::string path = folder + "s" + std::to_string(i);
        resource_test::writeFile(path, "x");
        resource_test::setTimes(path, 1000 - i, 1000 - i);
    }
    const std::int64_t file = onDisk(folder + "s0");
    // 40 bytes of content, under any bound of bytes; on disk, past a bound of twenty files.
    manager->setCacheLimit(20 * file);
    manager->resetCacheCounters();
    manager->checkCacheSize();
    const auto left = std::distance(std::filesystem::directory_iterator(folder), {});
    EXPECT_LT(left, 15);
    EXPECT_EQ(manager->cacheSize(), left * file);
}

TEST(ResourceCacheTrimming, KeptDownloadsAreCountedAndPermanentOnesNever) {
    // The synchronous load, which the engine makes on its workers: the test's main thread stands in.
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    auto url = [](int n) { return ResourceWorld::server().url("/bytes?n=" + std::to_string(n)); };
    auto load = [&](int n, int policy) {
        return manager->loadResourceDataWithCachePolicyAndExpiryForceReload(Value(url(n)), policy, 0, false);
    };
    manager->setCacheLimit(1 << 30);
    manager->checkCacheSize();
    ASSERT_EQ(manager->cacheSize(), 0);
    ASSERT_TRUE(load(300, 1));
    // Bodies of a few hundred bytes each take the same disk: the bound is set in those.
    const std::int64_t file = onDisk(ResourceWorld::cachePath(url(300), 1));
    ASSERT_GT(file, 300);
    manager->setCacheLimit(file * 7 / 2);
    ASSERT_TRUE(load(400, 1));
    ASSERT_TRUE(load(301, 5));
    // Under the limit no pass is started; permanent copies are not counted.
    EXPECT_EQ(manager->cacheSize(), 2 * file);
    EXPECT_FALSE(manager->checking());
    resource_test::setTimes(ResourceWorld::cachePath(url(300), 1), 100, 100);
    resource_test::setTimes(ResourceWorld::cachePath(url(400), 1), 50, 50);
    ASSERT_TRUE(load(200, 1));
    resource_test::setTimes(ResourceWorld::cachePath(url(200), 1), 10, 10);
    EXPECT_EQ(manager->cacheSize(), 3 * file);
    // Over the limit the maintenance thread trims, least recently used first.
    ASSERT_TRUE(load(250, 1));
    ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return !manager->checking(); }));
    EXPECT_EQ(manager->cacheSize(), 2 * file);
    EXPECT_FALSE(std::filesystem::exists(ResourceWorld::cachePath(url(300), 1)));
    EXPECT_FALSE(std::filesystem::exists(ResourceWorld::cachePath(url(400), 1)));
    EXPECT_TRUE(std::filesystem::exists(ResourceWorld::cachePath(url(200), 1)));
    EXPECT_TRUE(std::filesystem::exists(ResourceWorld::cachePath(url(250), 1)));
    EXPECT_TRUE(std::filesystem::exists(ResourceWorld::cachePath(url(301), 5)));
}

// A long life of a list refreshed with new picture URLs, whose answers set new cookies each
// time: what the engine keeps of it (the registry of downloaded resources, the cache's folder,
// the cookie jar) levels off at its bounds instead of growing with every refresh.
TEST(ResourceLongLife, RefreshesWithNewPictureUrlsAndCookiesLevelOff) {
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    ResourceWorld world;
    auto manager = ResourceWorld::manager();
    auto& server = ResourceWorld::server();
    const std::string folder = world.documents() + "/kxcache";
    const std::string first = server.url("/bytes?n=200&refresh=first");
    ASSERT_TRUE(manager->loadResourceDataWithCachePolicyAndExpiryForceReload(Value(first), 1, 0, false));
    manager->setCacheLimit(40 * onDisk(ResourceWorld::cachePath(first, 1)));
    const auto host = plat::URL::withString(server.url("/"));
    struct Level {
        std::size_t registered, files, cookies;
    };
    std::vector<Level> levels;
    constexpr int kPictures = 60, kCookies = 20;
    for (int refresh = 0; refresh < 8; ++refresh) {
        const std::string r = std::to_string(refresh);
        for (int i = 0; i < kPictures; ++i) {
            const std::string url = server.url("/bytes?n=200&refresh=" + r + "&i=" + std::to_string(i));
            ASSERT_TRUE(manager->loadResourceDataWithCachePolicyAndExpiryForceReload(Value(url), 1, 0, false)) << url;
        }
        std::string setting = "/cookie?r=" + r;
        for (int i = 0; i < kCookies; ++i) setting += "&set=c" + r + "_" + std::to_string(i) + "%3Dv%3B%20Path%3D%2F";
        ASSERT_TRUE(manager->loadResourceDataWithCachePolicyAndExpiryForceReload(Value(server.url(setting)), 0, 0, false));
        ASSERT_TRUE(resource_test::runMainLoopUntil([&] { return !manager->checking(); }));
        levels.push_back({manager->activeResources()->count(),
                          static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {})),
                          plat::CookieStorage::shared().cookiesForURL(*host).size()});
    }
    // 480 pictures and 160 cookies later: each store at its bound, and the same at the last two refreshes.
    const Level& last = levels.back();
    const Level& before = levels[levels.size() - 2];
    EXPECT_LE(last.registered, 256u + 2u);
    EXPECT_EQ(last.registered, before.registered);
    EXPECT_LE(last.files, 40u);
    EXPECT_LE(last.cookies, plat::CookieStorage::kMostCookiesPerDomain);
    EXPECT_EQ(last.cookies, before.cookies);
    plat::CookieStorage::shared().deleteAllCookies();
}

}  // namespace
