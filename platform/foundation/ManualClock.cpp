/*
 * Holds a time that changes only in setSeconds, under mutex_, and wakes the run loops after each
 * change. advance() on the main thread steps the main run loop from one timer date to the next and
 * then to the target; on another thread it only moves the time.
 */
#include "platform/foundation/ManualClock.h"

#include <algorithm>
#include <limits>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Exception.h"

namespace plat {

ManualClock::ManualClock(kx::Date start) : start_(start.sinceReferenceDate) {}

std::shared_ptr<ManualClock> ManualClock::install(kx::Date start) {
    auto clock = std::make_shared<ManualClock>(start);
    Clock::install(clock);
    return clock;
}

double ManualClock::seconds() const {
    std::lock_guard lock(mutex_);
    return seconds_;
}

kx::Date ManualClock::wallDate() const {
    std::lock_guard lock(mutex_);
    return kx::Date{start_ + seconds_};
}

double ManualClock::realSecondsUntil(double target) const {
    // A target still ahead is infinitely far in real time, since no real waiting brings it nearer.
    return target <= seconds() ? 0 : std::numeric_limits<double>::infinity();
}

void ManualClock::setSeconds(double seconds) {
    {
        std::lock_guard lock(mutex_);
        // A timer already overdue gives advance() a date behind the clock; the maximum keeps the
        // time where it is.
        seconds_ = std::max(seconds_, seconds);
    }
    RunLoop::wakeUpAll();
}

void ManualClock::advance(double seconds) {
    // Written as a negation so that NaN is refused too.
    if (!(seconds >= 0)) {
        kx::throwException(kx::kNSInvalidArgumentException, "a clock cannot move backwards");
    }
    double target = this->seconds() + seconds;
    if (!Thread::isMainThread()) {
        setSeconds(target);
        return;
    }
    auto loop = RunLoop::main();
    for (;;) {
        // Asked afresh each round, as a timer may schedule another: from 10, advance(5) with
        // timers at 12 and 14 runs the loop at 12, 14 and 15.
        double next = loop->nextTimerDate(RunLoop::kDefaultMode);
        if (!(next <= target)) break;
        setSeconds(next);
        loop->runUntilIdle(RunLoop::kDefaultMode);
        // A run stopped before the timer fired leaves it where it was; go on rather than spin.
        if (loop->nextTimerDate(RunLoop::kDefaultMode) == next) break;
    }
    setSeconds(target);
    loop->runUntilIdle(RunLoop::kDefaultMode);
}

void ManualClock::runUntilIdle() {
    if (!Thread::isMainThread()) {
        kx::throwException(kx::kNSInternalInconsistencyException, "runUntilIdle drives the main run loop: call it on the main thread");
    }
    RunLoop::main()->runUntilIdle(RunLoop::kDefaultMode);
}

}  // namespace plat
