// The main run loop tells when it sleeps for its next event, so that the tests can tell the time a
// turn held the main thread up from the time the clock ran: a busy machine stretches the second, not
// the first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "Helpers.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "support/MainThreadHeldTime.h"

namespace plat {
namespace {

// Told in pairs around each wait that may block, and not for a pass that finds its work ready.
TEST(SleepObserver, IsToldAroundEachWaitThatMayBlockOnly) {
    auto loop = RunLoop::main();
    std::string told;
    loop->setSleepObserver([&](bool asleep) { told += asleep ? "(" : ")"; });
    bool ran = false;
    loop->perform([&] { ran = true; });
    loop->runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_EQ(told, "") << "a pass with its work ready does not sleep";

    bool fired = false;
    auto timer = Timer::scheduled(0.05, false, [&](Timer&) { fired = true; });
    ASSERT_TRUE(test::runMainUntil([&] { return fired; }));
    loop->setSleepObserver(nullptr);
    ASSERT_FALSE(told.empty());
    std::string pairs;
    for (std::size_t i = 0; i < told.size() / 2; ++i) pairs += "()";
    EXPECT_EQ(told, pairs);
}

// The loop's sleep for a timer is not held-up time however long it lasts; a turn blocked on a lock
// another thread holds is, as long as it is blocked.
TEST(MainThreadHeldTime, CountsATurnBlockedOnALockButNotTheLoopsSleep) {
    constexpr double kHold = 0.5;
    kx_test::MainThreadHeldTime held;
    bool fired = false;
    auto timer = Timer::scheduled(kHold, false, [&](Timer&) { fired = true; });
    ASSERT_TRUE(test::runMainUntil([&] { return fired; }));
    const double whileAsleep = held.seconds();
    EXPECT_LT(whileAsleep, kHold / 2) << "the loop's sleep counted as held-up time";

    // The holder keeps the lock for the whole hold from the moment the turn reaches for it.
    std::mutex lock;
    std::atomic<bool> taken{false};
    std::atomic<bool> reaching{false};
    std::thread holder([&] {
        std::lock_guard hold(lock);
        taken = true;
        while (!reaching) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::duration<double>(kHold));
    });
    ASSERT_TRUE(test::waitFor([&] { return taken.load(); }));
    bool blocked = false;
    RunLoop::main()->perform([&] {
        reaching = true;
        std::lock_guard wait(lock);
        blocked = true;
    });
    ASSERT_TRUE(test::runMainUntil([&] { return blocked; }));
    holder.join();
    EXPECT_GT(held.seconds() - whileAsleep, kHold * 0.9) << "a turn blocked on a lock was not counted";
}

}  // namespace
}  // namespace plat
