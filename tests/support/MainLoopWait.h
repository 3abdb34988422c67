#pragma once
// Turns the main run loop (where requests and queues report) until a condition holds or a
// real-time limit passes. The limit is real time whatever clock is installed: under a manual
// clock the loop is turned without waiting on it (its time only moves when the test moves it),
// so a condition that never comes true ends the wait instead of hanging the test.
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace kx_test {

inline bool runMainLoopUntil(const std::function<bool()>& done, double seconds = 60.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto loop = plat::RunLoop::main();
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        auto clock = plat::Clock::installed();
        double now = clock->seconds();
        // A clock that cannot get 10 ms further on its own is a manual one: run what is due now.
        bool manual = std::isinf(clock->realSecondsUntil(now + 0.01));
        auto result = loop->runMode(plat::RunLoop::kDefaultMode, manual ? now : now + 0.01);
        if (result == plat::RunLoop::RunResult::Finished ||
            (manual && result != plat::RunLoop::RunResult::HandledSource)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// Turns the main run loop for a short real time, so that reports still on their way arrive.
inline void drainMainLoop(double seconds = 0.2) {
    runMainLoopUntil([] { return false; }, seconds);
}

}  // namespace kx_test
