#pragma once
// A timer on a run loop: fires once or repeatedly at clock times (Clock::now()). The run loop
// it is added to keeps it; invalidating it takes it off for good. A repeating timer that fell
// behind fires once and then keeps its rhythm, skipping the ticks it missed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace plat {

class RunLoop;

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    // A timer first due `interval` seconds from now, not yet on any run loop. An interval of
    // zero or less is taken as 0.1 ms for a repeating timer.
    static kx::Ref<Timer> make(double interval, bool repeats, Callback callback);
    // The same, added to the current thread's run loop in the default mode.
    static kx::Ref<Timer> scheduled(double interval, bool repeats, Callback callback);

    Timer(double fireDate, double interval, bool repeats, Callback callback);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Runs the callback now, outside the schedule; a one-shot timer is then invalidated.
    void fire();
    // Takes the timer off its run loop; it never fires again.
    void invalidate();
    bool isValid() const;

    double fireDate() const;
    // Moves the next firing (clock seconds); the run loop re-reads it at once.
    void setFireDate(double fireDate);
    double timeInterval() const { return interval_; }
    // How late the timer may fire to save power; recorded only (the run loop fires on time).
    double tolerance() const { return tolerance_; }
    void setTolerance(double seconds) { tolerance_ = seconds < 0 ? 0 : seconds; }
    bool repeats() const { return repeats_; }

private:
    friend class RunLoop;

    // Fires a due timer from its run loop: returns false when it was not due or not valid.
    bool fireIfDue(double now);
    bool attach(const std::shared_ptr<RunLoop>& loop);
    std::uint64_t sequence() const { return sequence_; }
    bool isFiring() const;
    // The fire date of a valid timer that is not firing now; infinity otherwise (one lock).
    double pendingFireDate() const;

    mutable plat::Mutex mutex_;
    // The loop reads these without the lock at every turn; they change under it.
    std::atomic<double> fireDate_;
    const double interval_;
    const bool repeats_;
    std::atomic<bool> valid_{true};
    double tolerance_ = 0;
    std::atomic<bool> firing_{false};
    const std::uint64_t sequence_;
    std::shared_ptr<const Callback> callback_;  // dropped on invalidation, so captures are released
    std::weak_ptr<RunLoop> loop_;
};

}  // namespace plat
