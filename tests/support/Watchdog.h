#pragma once
// A bound of the test's own around work whose bound is what the test is about (a script's heap,
// its time): were that bound gone, the work would run on, growing, until the machine gave out.
// While a Watchdog lives, a thread of its own ends the test program with a failure naming the
// work once the process holds `growthBytes` more than when the watchdog began (far more than
// the bound under test lets the work take, the sanitizer's own keeping included: without the
// bound a script filling its heap passes it within seconds), or once it has run `seconds`,
// more than the work takes on a busy machine. Its end lets the thread go at once: nothing
// waits for the time when the work ends in time.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kx_test {

class Watchdog {
public:
    Watchdog(std::string what, double seconds, long long growthBytes = 768LL << 20)
        : what_(std::move(what)), start_(residentBytes()) {
        thread_ = std::thread([this, seconds, growthBytes] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            std::unique_lock lock(lock_);
            while (!done_) {
                // Woken at once by the end; else it looks at the process's memory now and then.
                if (done_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) return;
                const long long grown = residentBytes() - start_;
                const bool late = std::chrono::steady_clock::now() >= end;
                if (!late && grown < growthBytes) continue;
                std::fprintf(stderr, "\nFAILED: %s: %s (the bound it is about did not hold)\n", what_.c_str(),
                             late ? "still running past the test's own bound of time"
                                  : "the process grew past the test's own bound of memory");
                std::fflush(stderr);
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    // The process's resident memory, in bytes.
    static long long residentBytes() {
        std::ifstream statm("/proc/self/statm");
        long long size = 0, resident = 0;
        statm >> size >> resident;
        return resident * ::sysconf(_SC_PAGESIZE);
    }

    std::string what_;
    long long start_;
    std::mutex lock_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace kx_test
