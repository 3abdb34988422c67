#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Dictionary.h"

namespace plat {
namespace {

using Token = NotificationCenter::Token;

TEST(NotificationCenter, DeliversByNameAndSender) {
    auto a = std::make_shared<kx::Object>();
    auto b = std::make_shared<kx::Object>();
    struct Case {
        const char* name;
        std::string observedName;
        kx::Ref<kx::Object> observedSender;
        std::string postedName;
        kx::Ref<kx::Object> postedSender;
        bool delivered;
    };
    const Case cases[] = {
        {"same name, any sender", "Changed", nullptr, "Changed", a, true},
        {"same name, no sender posted", "Changed", nullptr, "Changed", nullptr, true},
        {"other name", "Changed", nullptr, "Other", a, false},
        {"every name", "", nullptr, "Other", nullptr, true},
        {"the observed sender", "Changed", a, "Changed", a, true},
        {"another sender", "Changed", a, "Changed", b, false},
        {"no sender when one is observed", "Changed", a, "Changed", nullptr, false},
        {"every name from one sender", "", a, "Anything", a, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationCenter center;
        int calls = 0;
        Token token = center.addObserver(c.observedName, c.observedSender, [&](const Notification&) { ++calls; });
        center.post(c.postedName, c.postedSender);
        EXPECT_EQ(calls, c.delivered ? 1 : 0);
    }
}

TEST(NotificationCenter, ObserverSeesNameSenderAndUserInfo) {
    NotificationCenter center;
    auto sender = std::make_shared<kx::Object>();
    auto info = kx::Dictionary::of({{"state", 2}});
    std::optional<Notification> seen;
    Token token = center.addObserver("NetworkReachabilityChangedNotification", nullptr,
                                      [&](const Notification& n) { seen = n; });
    center.post("NetworkReachabilityChangedNotification", sender, info);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->name(), "NetworkReachabilityChangedNotification");
    EXPECT_EQ(seen->object(), sender);
    EXPECT_EQ(seen->userInfo(), info);
}

TEST(NotificationCenter, DestroyedTokensAndDeadObserversAreNeverCalled) {
    NotificationCenter center;
    int tokenCalls = 0, observerCalls = 0;
    std::optional<Token> token = center.addObserver("N", nullptr, [&](const Notification&) { ++tokenCalls; });
    auto observer = std::make_shared<kx::Object>();
    center.addObserver(observer, "N", nullptr, [&](const Notification&) { ++observerCalls; });
    center.post("N");
    token.reset();
    observer.reset();
    center.post("N");
    EXPECT_EQ(tokenCalls, 1);
    EXPECT_EQ(observerCalls, 1);

    auto kept = std::make_shared<kx::Object>();
    center.addObserver(kept, "N", nullptr, [&](const Notification&) { ++observerCalls; });
    center.addObserver(kept, "M", nullptr, [&](const Notification&) { ++observerCalls; });
    center.removeObserver(*kept, "M");
    center.post("M");
    EXPECT_EQ(observerCalls, 1);
    center.removeObserver(*kept);
    center.post("N");
    EXPECT_EQ(observerCalls, 1);
}

// Observers removing themselves and each other in the middle of a post.
TEST(NotificationCenter, RemovalDuringAPostIsSafe) {
    NotificationCenter center;
    std::vector<std::string> calls;
    std::optional<Token> first, second, third;
    first = center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("first");
        first.reset();   // itself, while running
        third.reset();   // one not yet called in this post
    });
    second = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("second"); });
    third = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("third"); });
    center.post("N");
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "second"}));
}

// Removal on one thread waits for a callback running on another, so whatever the callback
// uses may be destroyed as soon as the token is gone.
TEST(NotificationCenter, RemovalWaitsForACallbackOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> inside{false}, release{false}, finished{false};
    std::optional<Token> token = center.addObserver("N", nullptr, [&](const Notification&) {
        inside = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    std::thread poster([&] { center.post("N"); });
    ASSERT_TRUE(test::waitFor([&] { return inside.load(); }));
    if (!plat::kWaitChecks) {
        release = true;
        poster.join();
        GTEST_SKIP() << "the callback is let go when the removal starts to wait, which only the debug builds tell";
    }
    // The removal's wait is the event: the callback is let go just as it starts, and the removal
    // must not return before the callback has.
    bool waited = false;
    plat::WaitReporter previous = plat::setWaitReporter([&](const std::string&) {
        waited = true;
        release = true;
    });
    token.reset();
    EXPECT_TRUE(finished) << "removal returned while the callback still ran";
    plat::setWaitReporter(std::move(previous));
    release = true;
    poster.join();
    EXPECT_TRUE(waited) << "the removal did not wait for the callback";
}

// What a callback uses is freed the moment its token is gone; under the address sanitizer a
// callback that still ran afterwards would be a use after free.
TEST(NotificationCenter, PostsFromManyThreadsWhileObserversComeAndGo) {
    NotificationCenter center;
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        posters.emplace_back([&] {
            while (!stop) center.post("N");
        });
    }
    // Removing an observer waits for its callback running on a poster's thread: what is tested.
    plat::DeclaredWait declared("the test removes observers while other threads post to them");
    for (int i = 0; i < 100; ++i) {
        auto* counter = new std::atomic<int>(0);
        {
            Token token = center.addObserver("N", nullptr, [counter](const Notification&) { ++*counter; });
            ASSERT_TRUE(test::waitFor([&] { return counter->load() > 0; }));
        }
        delete counter;
    }
    stop = true;
    for (auto& t : posters) t.join();
}

}  // namespace
}  // namespace plat
