#pragma once
// Runs operations on worker threads of its own, at most maxConcurrentOperationCount at a time
// (-1: no limit), and at most maxConcurrentOperationsPerShare of one share (an operation's
// shareKey). The share's limit is for operations that hold their slots: a share whose last
// operation was answered within shareQuickSeconds of its start, and ended less than that long
// ago, may take every free slot. An operation added while the queue is full, its share is full,
// the queue is suspended, or it waits for a dependency stays queued until it can start; among
// those that can, higher priority first, then the order they were added in. An operation leaves
// the queue when it has finished.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class Operation;

class OperationQueue : public kx::Object {
    KX_DECLARE_CLASS(OperationQueue)
public:
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    OperationQueue();
    ~OperationQueue() override;

    // Raises NSInvalidArgumentException for an operation that is already in a queue, is
    // executing or has finished.
    virtual void addOperation(const kx::Ref<Operation>& operation);
    void addOperationWithBlock(std::function<void()> block);

    std::vector<kx::Ref<Operation>> operations() const;
    std::size_t operationCount() const;

    int maxConcurrentOperationCount() const;
    // -1 (no limit) or a count of zero or more; anything else raises NSInvalidArgumentException.
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationsPerShare() const;
    // -1 (no limit) or a count of one or more; anything else raises NSInvalidArgumentException.
    void setMaxConcurrentOperationsPerShare(int count);
    double shareQuickSeconds() const;
    // 0 (the default): the share's limit always holds. A negative or non-finite value raises
    // NSInvalidArgumentException.
    void setShareQuickSeconds(double seconds);

    bool isSuspended() const;
    // A suspended queue starts nothing new; running operations go on.
    void setSuspended(bool suspended);

    // Cancels every operation in the queue. Operations not yet started still pass through
    // start(), which finishes them at once, when the queue next runs them.
    virtual void cancelAllOperations();

    // Blocks until the queue is empty (never returns while a suspended queue holds work).
    void waitUntilAllOperationsAreFinished();
    // The same, giving up after `timeoutSeconds` of real time; true when the queue emptied.
    bool waitUntilAllOperationsAreFinished(double timeoutSeconds);

private:
    friend class Operation;
    struct State;
    // An operation of this queue changed state: retire it when it has finished, and start
    // what can start.
    static void operationChanged(const std::shared_ptr<State>& state, Operation& operation, bool finished);
    // A waiting operation's priority changed: it takes its new place among those waiting.
    static void priorityChanged(const std::shared_ptr<State>& state, Operation& operation);

    std::shared_ptr<State> state_;
};

}  // namespace plat
