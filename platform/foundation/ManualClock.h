#pragma once
// A clock that moves only when told to, for tests: timers and delays then run at exact clock
// times, with no real waiting. Installed process-wide; the main run loop is driven with
// advance() and runUntilIdle() on the main thread. Worker threads stay real; run loops on
// them are woken whenever the clock moves. A run loop that waits for a time limit or a timer
// under this clock waits until the clock is moved or something else arrives (a queued call, a
// source), never on real time; so tests drive the main thread with advance(), not with
// time-limited runs.
#include <memory>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/runtime/Lock.h"

namespace plat {

class ManualClock : public Clock {
public:
    // 2001-01-01 00:00:00 UTC plus a round number of days, so stamped dates are plausible.
    static constexpr double kDefaultStartDate = 725846400.0;  // 2024-01-01 00:00:00 UTC

    explicit ManualClock(kx::Date start = kx::Date{kDefaultStartDate});
    // Makes a manual clock and installs it; Clock::install(nullptr) goes back to real time.
    static std::shared_ptr<ManualClock> install(kx::Date start = kx::Date{kDefaultStartDate});

    double seconds() const override;
    kx::Date wallDate() const override;
    double realSecondsUntil(double target) const override;

    // Moves time forward by `seconds`. On the main thread it runs the main run loop's default
    // mode at each timer date on the way (so a timer sees the clock read its own fire date, and
    // work it schedules within the span runs too), then once more at the end. Elsewhere it only
    // moves time. A negative amount raises NSInvalidArgumentException.
    void advance(double seconds);
    // Main thread only: runs the main run loop's queued calls and due timers until nothing is
    // ready; time does not move.
    void runUntilIdle();

private:
    void setSeconds(double seconds);

    mutable plat::Mutex mutex_;
    double seconds_ = 0;
    const double start_;
};

}  // namespace plat
