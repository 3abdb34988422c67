#pragma once
// A wait of a test for a flag another thread sets, where no run loop delivers it.
#include <atomic>
#include <chrono>
#include <thread>

namespace kx_test {

// Waits (real time, bounded) for the flag; a passing test sees it at once.
inline bool becomes(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kx_test
