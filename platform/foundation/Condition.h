#pragma once
// A condition that another thread signals: the one way the engine's and the platform's threads
// wait for one another. Every wait on it is noted as a wait of its kind (see MainThreadWait), so
// in debug builds the main thread starting one is reported at once, however short it would have
// been, unless its caller declared it. A wait that happens only now and then (an observer's
// removal while its callback runs on another thread) looks at its state first and waits only
// when it must; every other wait is noted whether or not the answer is there yet, so that a test
// fails on the wait itself and not on the moment the other thread happened to answer.
#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/foundation/MainThreadWait.h"

namespace plat {

class Condition {
public:
    // `what`: what the wait is for, in a few words, for the report.
    explicit Condition(std::string what, WaitKind kind = WaitKind::AnotherThread)
        : noted_{std::move(what), kind} {}
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

    template <class Lock, class Pred>
    void wait(Lock& lock, Pred pred) {
        note(lock);
        cv_.wait(lock, std::move(pred));
    }
    template <class Lock, class Pred>
    bool wait(Lock& lock, std::stop_token stop, Pred pred) {
        note(lock);
        return cv_.wait(lock, std::move(stop), std::move(pred));
    }
    template <class Lock, class Rep, class Period, class Pred>
    bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& time, Pred pred) {
        note(lock);
        return cv_.wait_for(lock, time, std::move(pred));
    }
    template <class Lock, class Rep, class Period, class Pred>
    bool wait_for(Lock& lock, std::stop_token stop, const std::chrono::duration<Rep, Period>& time, Pred pred) {
        note(lock);
        return cv_.wait_for(lock, std::move(stop), time, std::move(pred));
    }
    template <class Lock, class Clock, class Duration, class Pred>
    bool wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& until, Pred pred) {
        note(lock);
        return cv_.wait_until(lock, until, std::move(pred));
    }
    // A wait for a signal or the time, whichever comes first, whatever the state: a poll's step.
    template <class Lock, class Rep, class Period>
    std::cv_status wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& time) {
        note(lock);
        return cv_.wait_for(lock, time);
    }

private:
    template <class Lock>
    void note(Lock& lock) {
#ifndef NDEBUG
        if (!waitIsReported()) return;
        // Reported with the caller's lock let go: a report may log, and the logger may want it.
        // The wait that follows looks at the state again.
        lock.unlock();
        noteWait(noted_.kind, noted_.what.c_str());
        lock.lock();
#else
        (void)lock;
#endif
    }

    // What a report says of a wait. Only debug builds report, so only they keep it.
    struct Noted {
#ifndef NDEBUG
        std::string what;
        WaitKind kind;
#else
        Noted(const std::string&, WaitKind) {}
#endif
    };

    std::condition_variable_any cv_;
    [[no_unique_address]] Noted noted_;
};

}  // namespace plat
