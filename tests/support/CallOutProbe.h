#pragma once
// Shows a lock held across a call out: the call out (an object's end, a block, a sink) has
// another thread ask the object that made it, and waits, bounded, for the answer. With the lock
// let go first the answer comes at once; with the lock held across the call the asking thread
// waits for the lock, and the bounded wait turns what would hang for ever into a failure.
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "platform/runtime/Object.h"
#include "support/FlagWait.h"

namespace kx_test {

class AskFromAnotherThread {
public:
    AskFromAnotherThread() = default;
    AskFromAnotherThread(const AskFromAnotherThread&) = delete;
    AskFromAnotherThread& operator=(const AskFromAnotherThread&) = delete;
    // Joined only here: a thread that waited for a lock held across the call ends once the
    // call has returned and the lock is let go.
    ~AskFromAnotherThread() { finish(); }

    // True when `ask`, run on another thread, returned while the caller waited.
    bool operator()(std::function<void()> ask) {
        finish();
        answered_ = false;
        ++asked_;
        other_ = std::thread([this, ask = std::move(ask)] {
            ask();
            answered_ = true;
        });
        return becomes(answered_);
    }
    int asked() const { return asked_; }
    void finish() {
        if (other_.joinable()) other_.join();
    }

private:
    std::thread other_;
    std::atomic<bool> answered_{false};
    int asked_ = 0;
};

// An object whose end is a call out: it runs `gone` as it is destroyed.
class CallsWhenGone : public kx::Object {
public:
    explicit CallsWhenGone(std::function<void()> gone) : gone_(std::move(gone)) {}
    ~CallsWhenGone() override {
        if (gone_) gone_();
    }

private:
    std::function<void()> gone_;
};

}  // namespace kx_test
