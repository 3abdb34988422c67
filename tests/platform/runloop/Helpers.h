#pragma once
// Bounded waits shared by this folder's tests.
#include <chrono>
#include <functional>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace plat::test {

inline constexpr double kRealWait = 60.0;  // generous bound (a sanitizer build on a busy machine); a passing test returns in ms

// Runs the main run loop (real clock) until `done` holds or `seconds` of real time pass.
inline bool runMainUntil(const std::function<bool()>& done, double seconds = kRealWait) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto loop = RunLoop::main();
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (loop->runMode(RunLoop::kDefaultMode, Clock::now() + 0.01) == RunLoop::RunResult::Finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// Polls `done` without running any loop.
inline bool waitFor(const std::function<bool()>& done, double seconds = kRealWait) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace plat::test
