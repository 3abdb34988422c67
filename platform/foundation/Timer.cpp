/*
 * Keeps one timer's schedule and callback. A firing claims the timer and books its next date under
 * the mutex, then runs the callback with the mutex free, so the callback may move or invalidate
 * its own timer. Invalidation is final: it drops the callback and has the run loop forget the
 * timer. Flags and date are atomic so that they can also be read without the lock.
 */
#include "platform/foundation/Timer.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace plat {

namespace {
// Gives each timer a distinct number that rises in order of construction.
std::atomic<std::uint64_t> nextSequence{0};
constexpr double kMinimumRepeatInterval = 0.0001;
}  // namespace

kx::Ref<Timer> Timer::make(double interval, bool repeats, Callback callback) {
    if (repeats && !(interval > 0)) interval = kMinimumRepeatInterval;
    // A one-shot timer with an interval of zero or less is due at once, though timeInterval still
    // reports the value given.
    double fireDate = Clock::now() + (interval > 0 ? interval : 0);
    return std::make_shared<Timer>(fireDate, interval, repeats, std::move(callback));
}

kx::Ref<Timer> Timer::scheduled(double interval, bool repeats, Callback callback) {
    auto timer = make(interval, repeats, std::move(callback));
    RunLoop::current()->addTimer(timer, RunLoop::kDefaultMode);
    return timer;
}

// The constructor is public, so it applies the minimum itself: fireIfDue divides by the interval
// of a repeating timer.
Timer::Timer(double fireDate, double interval, bool repeats, Callback callback)
    : fireDate_(fireDate),
      interval_(repeats && !(interval > 0) ? kMinimumRepeatInterval : interval),
      repeats_(repeats),
      sequence_(nextSequence++),
      callback_(std::make_shared<const Callback>(std::move(callback))) {}

bool Timer::isValid() const { return valid_.load(); }

bool Timer::isFiring() const { return firing_.load(); }

double Timer::pendingFireDate() const {
    // Infinity never wins a search for the earliest date, so such timers need no special case
    // there.
    return valid_.load() && !firing_.load() ? fireDate_.load() : std::numeric_limits<double>::infinity();
}

double Timer::fireDate() const { return fireDate_.load(); }

void Timer::setFireDate(double fireDate) {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        fireDate_ = fireDate;
        loop = loop_.lock();
    }
    // The loop's own thread reads the timers again before it next waits: only another thread's
    // change must wake it.
    if (loop && !loop->isCurrent()) loop->wakeUp();
}

bool Timer::attach(const std::shared_ptr<RunLoop>& loop) {
    std::lock_guard lock(mutex_);
    // A timer belongs to one living loop at a time. Attaching to the same loop again succeeds, and
    // a destroyed loop counts as none.
    auto current = loop_.lock();
    if (current && current != loop) return false;
    loop_ = loop;
    return true;
}

void Timer::invalidate() {
    auto self = weak_from_this().lock();  // the run loop may hold the last reference
    std::shared_ptr<RunLoop> loop;
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        // The callback is destroyed when this function returns, after the lock is released, since
        // destroying its captures may run code that uses this timer.
        callback.swap(callback_);
        loop = loop_.lock();
    }
    if (loop) loop->forgetTimer(this);
}

void Timer::fire() {
    auto self = weak_from_this().lock();
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        // The copy keeps the callback alive even if it invalidates the timer while running.
        callback = callback_;
    }
    if (callback && *callback) (*callback)(*this);
    if (!repeats_) invalidate();
}

bool Timer::fireIfDue(double now) {
    auto self = weak_from_this().lock();
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard lock(mutex_);
        // The firing_ test keeps a callback that runs the loop itself from being entered again by
        // the same timer.
        if (!valid_ || firing_ || fireDate_ > now) return false;
        firing_ = true;
        callback = callback_;
        if (repeats_) {
            const double date = fireDate_.load();
            double next = date + interval_;
            double current = Clock::now();
            // With date 10, interval 2 and the clock at 15.5, next is 12, already past; floor(5.5
            // / 2) + 1 is 3, so the next date is 16. Storing it before the callback runs lets a
            // setFireDate made there stand.
            if (next <= current) {
                // Fell behind: fire once now, then keep the rhythm from the original date.
                next = date + interval_ * (std::floor((current - date) / interval_) + 1);
            }
            fireDate_.store(next);
        }
    }
    // Clears the flag even when the callback throws.
    struct Done {
        Timer& t;
        ~Done() {
            std::lock_guard lock(t.mutex_);
            t.firing_ = false;
        }
    };
    {
        Done done{*this};
        if (callback && *callback) (*callback)(*this);
    }
    // Comes after Done has released the mutex, which invalidate takes again.
    if (!repeats_) invalidate();
    return true;
}

}  // namespace plat
