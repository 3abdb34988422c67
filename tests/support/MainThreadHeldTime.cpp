/*
 * Measures held-up time by subtraction: the constructor takes a baseline of wall clock and
 * processor wait, a sleep observer on the main run loop adds up each sleep, and `seconds()` takes
 * both off the time elapsed.
 */
#include "support/MainThreadHeldTime.h"

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/RunLoop.h"

namespace kx_test {
namespace {

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double secondsQueuedForAProcessor(const std::string& task) {
    const std::string path = task.empty() ? "/proc/thread-self/schedstat" : "/proc/self/task/" + task + "/schedstat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    double running = 0, queued = 0;
    // The kernel gives nanoseconds: time run, then time queued; only the second is used.
    if (got <= 0 || std::sscanf(text, "%lf %lf", &running, &queued) != 2) return 0;
    return queued / 1e9;
}

MainThreadHeldTime::MainThreadHeldTime() {
    startQueued_ = secondsQueuedForAProcessor();
    startWall_ = wallSeconds();
    plat::RunLoop::main()->setSleepObserver([this](bool asleep) {
        const double queued = secondsQueuedForAProcessor();
        const double wall = wallSeconds();
        if (asleep) {
            sleptAtWall_ = wall;
            sleptAtQueued_ = queued;
        } else {
            // Slept from 10.0 to 10.5 with 0.1 s queued adds 0.4; `seconds()` takes off that 0.1
            // with the whole queued time, so 0.5 goes, not 0.6.
            slept_ += (wall - sleptAtWall_) - (queued - sleptAtQueued_);
        }
    });
}

// The observer holds `this`, so it must go before the object does.
MainThreadHeldTime::~MainThreadHeldTime() { plat::RunLoop::main()->setSleepObserver(nullptr); }

double MainThreadHeldTime::seconds() const {
    const double queued = secondsQueuedForAProcessor();
    return (wallSeconds() - startWall_) - (queued - startQueued_) - slept_;
}

}  // namespace kx_test
