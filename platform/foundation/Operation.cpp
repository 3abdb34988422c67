/*
 * Runs one unit of work and reports its changes of state to the queue that holds it. start() calls
 * main() and then marks the operation finished; didChangeValueForKey() turns that announcement
 * into finished(), which runs the completion, retires the operation from its queue and wakes the
 * queues of its dependents. The flags and lists are guarded by mutex_, which is released before
 * calling blocks, other operations or the queue, since these may call back in.
 */
#include "platform/foundation/Operation.h"

#include <algorithm>
#include <utility>

#include "platform/runtime/Exception.h"

namespace plat {

KX_CLASS_NAMED(Operation, "NSOperation", kx::Object) {}

Operation::Operation(Block block) : block_(std::move(block)) {}

kx::Ref<Operation> Operation::withBlock(Block block) { return std::make_shared<Operation>(std::move(block)); }

void Operation::start() {
    if (isExecuting()) kx::throwException(kx::kNSInvalidArgumentException, exceptionPrefix("start") + "receiver is already executing");
    if (isFinished()) kx::throwException(kx::kNSInvalidArgumentException, exceptionPrefix("start") + "receiver is already finished");
    // A cancelled operation skips the work but still passes through the finished state below, so
    // its queue and dependents can go on.
    if (!isCancelled()) {
        willChangeValueForKey("isExecuting");
        {
            std::lock_guard lock(mutex_);
            executing_ = true;
        }
        didChangeValueForKey("isExecuting");
        main();
    }
    willChangeValueForKey("isExecuting");
    willChangeValueForKey("isFinished");
    {
        // Both flags change under one lock and before either announcement, so an observer of
        // "isExecuting" already finds the operation finished.
        std::lock_guard lock(mutex_);
        executing_ = false;
        finished_ = true;
    }
    didChangeValueForKey("isExecuting");
    didChangeValueForKey("isFinished");
}

void Operation::main() {
    Block block;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the block runs unlocked: it may call isCancelled(), which takes mutex_.
        block = block_;
    }
    if (block) block(*this);
}

// Only sets the flag; a block already running has to check it. A waiting operation becomes ready
// at once, whatever its dependencies, and its queue starts it just to finish it.
void Operation::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
    }
    willChangeValueForKey("isCancelled");
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    didChangeValueForKey("isCancelled");
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return executing_;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool Operation::isReady() const {
    if (isCancelled()) return true;
    auto deps = dependencies();
    // True for an empty list. A cancelled dependency counts only once it has finished.
    return std::all_of(deps.begin(), deps.end(), [](const kx::Ref<Operation>& d) { return d->isFinished(); });
}

void Operation::addDependency(const kx::Ref<Operation>& other) {
    if (!other) return;
    if (other.get() == this) {
        kx::throwException(kx::kNSInvalidArgumentException, exceptionPrefix("addDependency:") + "an operation cannot depend on itself");
    }
    {
        std::lock_guard lock(mutex_);
        // A repeated dependency stops here, so `other` lists this operation once.
        if (std::find(dependencies_.begin(), dependencies_.end(), other) != dependencies_.end()) return;
        dependencies_.push_back(other);
    }
    // The two mutexes are taken in turn, never together, so two operations adding each other on
    // different threads cannot deadlock. The link back is weak, which avoids an ownership cycle.
    std::lock_guard lock(other->mutex_);
    other->dependents_.push_back(std::static_pointer_cast<Operation>(self()));
}

std::vector<kx::Ref<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

int Operation::queuePriority() const {
    std::lock_guard lock(mutex_);
    return priority_;
}

void Operation::setQueuePriority(int priority) {
    std::shared_ptr<OperationQueue::State> queue;
    {
        std::lock_guard lock(mutex_);
        priority_ = priority;
        // Counted with the priority under one lock, so the queue can order updates: if change 2
        // reaches it before change 1, it ignores change 1.
        ++priorityVersion_;
        queue = queue_.lock();
    }
    if (queue) OperationQueue::priorityChanged(queue, *this);
}

void Operation::setCompletionBlock(std::function<void()> block) {
    // The block replaced goes after the lock: what it holds may call out as it goes.
    std::function<void()> replaced;
    std::lock_guard lock(mutex_);
    replaced = std::exchange(completion_, std::move(block));
}

void Operation::willChangeValueForKey(std::string_view) {}

void Operation::didChangeValueForKey(std::string_view key) {
    // The key alone is not enough: isFinished(), possibly overridden, must agree. Any other
    // announcement just makes the queue look again for operations to start.
    if (key == "isFinished" && isFinished()) {
        finished();
        return;
    }
    std::shared_ptr<OperationQueue::State> queue;
    {
        std::lock_guard lock(mutex_);
        queue = queue_.lock();
    }
    if (queue) OperationQueue::operationChanged(queue, *this, false);
}

void Operation::finished() {
    std::function<void()> completion;
    std::vector<kx::Weak<Operation>> dependents;
    std::shared_ptr<OperationQueue::State> queue;
    {
        std::lock_guard lock(mutex_);
        // Reached from the announcement and again from the queue's worker after start() returns;
        // only the first call goes on.
        if (completionRan_) return;
        completionRan_ = true;
        completion = std::move(completion_);
        completion_ = nullptr;
        dependents = dependents_;
        queue = queue_.lock();
    }
    // The completion runs before the operation leaves its queue, so that a caller that waited
    // for the queue to empty sees every completion done.
    if (completion) completion();
    if (queue) OperationQueue::operationChanged(queue, *this, true);
    // Retiring the operation dispatches its own queue only. A dependent waiting in another queue
    // is started through this loop; one in no queue is skipped.
    for (auto& weak : dependents) {
        auto dependent = weak.lock();
        if (!dependent) continue;
        std::shared_ptr<OperationQueue::State> q;
        {
            std::lock_guard lock(dependent->mutex_);
            q = dependent->queue_.lock();
        }
        if (q) OperationQueue::operationChanged(q, *dependent, false);
    }
}

}  // namespace plat
