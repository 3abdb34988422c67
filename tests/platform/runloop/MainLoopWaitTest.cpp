// The tests' main-loop wait under a manual clock: it must end on real time, run what the
// workers hand back, and never sleep on a clock that only the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/RunLoop.h"
#include "support/MainLoopWait.h"

namespace {

class MainLoopWait : public ::testing::Test {
protected:
    void SetUp() override { clock_ = plat::ManualClock::install(); }
    void TearDown() override { plat::Clock::install(nullptr); }
    std::shared_ptr<plat::ManualClock> clock_;
};

TEST_F(MainLoopWait, EndsOnRealTimeUnderAManualClock) {
    // A condition set by a worker without any hand-back to the main thread.
    std::atomic<bool> flag{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        flag = true;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return flag.load(); }, 5.0));
    worker.join();

    // One that never comes true gives up after the limit.
    EXPECT_FALSE(kx_test::runMainLoopUntil([] { return false; }, 0.2));
    kx_test::drainMainLoop(0.1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(MainLoopWait, RunsHandBacksAndDueTimersButDoesNotMoveTime) {
    std::atomic<bool> handedBack{false};
    std::thread worker([&] { plat::performOnMainThread([&] { handedBack = true; }, false); });
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return handedBack.load(); }, 5.0));
    worker.join();

    bool fired = false;
    plat::performAfterDelay([&] { fired = true; }, 1.0);
    kx_test::drainMainLoop(0.1);
    EXPECT_FALSE(fired);  // its time has not come on the manual clock
    clock_->advance(1.0);
    EXPECT_TRUE(fired);
}

}  // namespace
