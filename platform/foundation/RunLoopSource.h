#pragma once
// A custom input source: does its work on its run loop's thread after another party signals
// it. A source that is never signalled still keeps its modes from counting as empty, which
// is how a thread keeps its run loop from returning at once.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/Lock.h"

namespace plat {

class RunLoop;

class RunLoopSource {
public:
    explicit RunLoopSource(std::function<void()> perform = {});
    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

    // Marks the source ready and wakes its run loop; safe from any thread.
    void signal();
    // Takes the source off its run loop for good.
    void invalidate();
    bool isValid() const;

private:
    friend class RunLoop;

    bool attach(const std::shared_ptr<RunLoop>& loop);
    // Clears the signal; true when it was set.
    bool takeSignal();

    mutable plat::Mutex mutex_;
    std::function<void()> perform_;
    // Read without the lock by the loop at every turn; changed under it.
    std::atomic<bool> signalled_{false};
    std::atomic<bool> valid_{true};
    std::weak_ptr<RunLoop> loop_;
};

}  // namespace plat
