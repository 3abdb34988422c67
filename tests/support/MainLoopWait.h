#pragma once
// Turns the main run loop (where requests and queues report) until a condition holds or a
// real-time limit passes.
#include <chrono>
#include <functional>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace kx_test {

inline bool runMainLoopUntil(const std::function<bool()>& done, double seconds = 10.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto loop = plat::RunLoop::main();
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (loop->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.01) ==
            plat::RunLoop::RunResult::Finished) {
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
