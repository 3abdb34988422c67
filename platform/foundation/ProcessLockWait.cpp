#include "platform/foundation/ProcessLockWait.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/Thread.h"

namespace plat {

namespace {

// The main thread draws the screen and takes the user's touches: it gives up while the freeze is
// still a stutter. Others wait out a second instance's launch or save, but not a process that
// holds the lock for ever.
constexpr std::chrono::milliseconds kMainThreadBound{200};
constexpr std::chrono::milliseconds kOtherThreadBound{10000};
// Tries come quickly at first (most holds are a single write) and then at most this far apart.
constexpr std::chrono::milliseconds kLongestStep{20};

std::atomic<std::uint64_t> waitsStarted{0};

}  // namespace

std::chrono::milliseconds processLockBound() {
    return Thread::isMainThread() ? kMainThreadBound : kOtherThreadBound;
}

bool ProcessLockWait::again() {
    using Clock = std::chrono::steady_clock;
    if (!waiting_) {
        waiting_ = true;
        waitsStarted.fetch_add(1, std::memory_order_relaxed);
        noteWait(WaitKind::AnotherProcess, what_);
        // Measured from after the note: a reporter that takes its time does not eat the bound.
        deadline_ = Clock::now() + processLockBound();
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) return false;
    // Paused directly, not through plat's pause: this wait is already noted as what it is.
    std::this_thread::sleep_for(std::min<Clock::duration>(step_, deadline_ - now));
    step_ = std::min(step_ * 2, kLongestStep);
    return true;
}

std::uint64_t ProcessLockWait::started() { return waitsStarted.load(std::memory_order_relaxed); }

}  // namespace plat
