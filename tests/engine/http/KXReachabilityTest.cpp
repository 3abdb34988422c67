/*
 * Tests how link flags become a network status, how reachability objects are named and compared,
 * and how a change of link is announced. Flags are passed in directly, or a process-wide override
 * stands in for the real link. The notification test sets the override, starts the notifier,
 * changes the override and runs the current thread's run loop until the observer is called. The
 * fixture clears the override after each test, since it would otherwise carry over to the next.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>

#include "engine/http/KXReachability.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/Exception.h"

namespace kx {
namespace {

using Override = plat::Reachability::Override;

class KXReachabilityTest : public ::testing::Test {
protected:
    // nullopt removes the override. Google Test runs TearDown even when a test stops at a failed
    // assertion, so the setting does not leak.
    void TearDown() override { plat::Reachability::setOverride(std::nullopt); }
};

TEST_F(KXReachabilityTest, StatusForFlags) {
    using R = KXReachability;
    struct Case {
        const char* name;
        std::uint32_t flags;
        NetworkStatus status;
    };
    // WWAN without the reachable flag is still NotReachable. Connection required and transient
    // each leave the link at WiFi when alone, but together they make it NotReachable, and so does
    // connection on traffic without WWAN.
    const Case cases[] = {
        {"not reachable", R::kFlagIsWWAN, NotReachable},
        {"reachable over WWAN", R::kFlagReachable | R::kFlagIsWWAN, ReachableViaWWAN},
        {"reachable alone", R::kFlagReachable, ReachableViaWiFi},
        {"reachable, direct and local", R::kFlagReachable | R::kFlagIsDirect | R::kFlagIsLocalAddress, ReachableViaWiFi},
        {"connection required and transient",
         R::kFlagReachable | R::kFlagConnectionRequired | R::kFlagTransientConnection, NotReachable},
        {"connection required", R::kFlagReachable | R::kFlagConnectionRequired, ReachableViaWiFi},
        {"transient", R::kFlagReachable | R::kFlagTransientConnection, ReachableViaWiFi},
        {"on traffic only", R::kFlagReachable | R::kFlagConnectionOnTraffic, NotReachable},
    };
    auto internet = KXReachability::reachabilityForInternetConnection();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(internet->networkStatusForFlags(c.flags), c.status);
    }
    // The local WiFi object is stricter: kFlagReachable alone, which gave ReachableViaWiFi above,
    // gives NotReachable here until kFlagIsDirect joins it.
    auto wifi = KXReachability::reachabilityForLocalWiFi();
    EXPECT_EQ(wifi->networkStatusForFlags(R::kFlagReachable), NotReachable);
    EXPECT_EQ(wifi->networkStatusForFlags(R::kFlagReachable | R::kFlagIsDirect), ReachableViaWiFi);
}

TEST_F(KXReachabilityTest, KeysAndEquality) {
    EXPECT_EQ(KXReachability::reachabilityForInternetConnection()->key(), "InternetConnection");
    EXPECT_EQ(KXReachability::reachabilityForLocalWiFi()->key(), "LocalWiFiConnection");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &address.sin_addr);
    EXPECT_EQ(KXReachability::reachabilityWithAddress(&address)->key(), "10.1.2.3");
    auto a = KXReachability::reachabilityWithHostName("example.com");
    auto b = KXReachability::reachabilityWithHostName("example.com");
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_FALSE(a->isEqual(*KXReachability::reachabilityWithHostName("example.org")));
    EXPECT_FALSE(KXReachability::reachabilityWithHostName(""));
    // string() may give null, so it is tested before being dereferenced; a null then shows as a
    // mismatch, not a crash.
    EXPECT_EQ(a->valueForKey("key").string() ? *a->valueForKey("key").string() : "", "example.com");
}

// The process-wide override decides what every object reports.
TEST_F(KXReachabilityTest, OverrideDecidesTheLink) {
    struct Case {
        Override link;
        NetworkStatus internet;
        NetworkStatus localWiFi;
        NetworkStatus host;
    };
    // Over WWAN the local WiFi object still reports NotReachable, while the internet and host
    // objects follow the link.
    const Case cases[] = {
        {Override::None, NotReachable, NotReachable, NotReachable},
        {Override::WWAN, ReachableViaWWAN, NotReachable, ReachableViaWWAN},
        {Override::WiFi, ReachableViaWiFi, ReachableViaWiFi, ReachableViaWiFi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.link));
        plat::Reachability::setOverride(c.link);
        auto internet = KXReachability::reachabilityForInternetConnection();
        EXPECT_EQ(internet->currentReachabilityStatus(), c.internet);
        EXPECT_EQ(internet->isReachable(), c.internet != NotReachable);
        EXPECT_EQ(internet->isReachableViaWWAN(), c.internet == ReachableViaWWAN);
        EXPECT_EQ(internet->isReachableViaWiFi(), c.internet == ReachableViaWiFi);
        EXPECT_FALSE(internet->isConnectionRequired());
        EXPECT_EQ(KXReachability::reachabilityForLocalWiFi()->currentReachabilityStatus(), c.localWiFi);
        EXPECT_EQ(KXReachability::reachabilityWithHostName("example.com")->currentReachabilityStatus(), c.host);
    }
}

TEST_F(KXReachabilityTest, NotifiesChangesOnItsRunLoop) {
    // Set before startNotifier so that the notifier begins from a known link and the switch to
    // WWAN is a real change.
    plat::Reachability::setOverride(Override::WiFi);
    auto r = KXReachability::reachabilityForInternetConnection();
    int posts = 0;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kReachabilityChangedNotification, r, [&](const plat::Notification& n) {
            ++posts;
            EXPECT_EQ(n.object(), r);
            EXPECT_EQ(static_cast<KXReachability&>(*n.object()).currentReachabilityStatus(), ReachableViaWWAN);
        });
    ASSERT_TRUE(r->startNotifier());
    plat::Reachability::setOverride(Override::WWAN);
    auto loop = plat::RunLoop::current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The post arrives through this thread's run loop, so the test runs it in slices of 0.02
    // seconds and gives up after five seconds instead of hanging.
    while (posts == 0 && std::chrono::steady_clock::now() < deadline) {
        loop->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.02);
    }
    EXPECT_EQ(posts, 1);
    // The same link again is no change; after stopping, nothing is posted.
    plat::Reachability::setOverride(Override::WWAN);
    // Run before stopNotifier so that a wrong post for the repeated link would still be delivered
    // and counted.
    loop->runUntilIdle();
    r->stopNotifier();
    plat::Reachability::setOverride(Override::None);
    loop->runUntilIdle();
    EXPECT_EQ(posts, 1);
}

TEST_F(KXReachabilityTest, QueriesWithoutReferenceRaise) {
    KXReachability r(nullptr);
    try {
        r.currentReachabilityStatus();
        // By default FAIL returns from the test and throws nothing, so the handler below does not
        // see it.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), kNSInternalInconsistencyException);
        EXPECT_EQ(e.reason(), "currentReachabilityStatus called with NULL reachabilityRef");
    }
    EXPECT_THROW(r.isConnectionOnDemand(), Exception);
    // startNotifier reports the missing reference by returning false, while the queries above
    // raise.
    EXPECT_FALSE(r.startNotifier());
}

}  // namespace
}  // namespace kx
