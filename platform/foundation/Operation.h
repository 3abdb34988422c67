#pragma once
// A unit of work for an OperationQueue. The plain form runs a block (which can read
// isCancelled() while it works) from start() and is finished when start() returns. A subclass
// that finishes later (it starts work elsewhere and reports back) overrides start() and the
// state readers, and announces each change with willChangeValueForKey/didChangeValueForKey
// ("isExecuting", "isFinished", "isCancelled"), as its queue watches those keys.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/OperationQueue.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace plat {

class RunLoop;

class Operation : public kx::Object {
    KX_DECLARE_CLASS(Operation)
public:
    using Block = std::function<void(Operation& operation)>;

    Operation() = default;
    explicit Operation(Block block);
    static kx::Ref<Operation> withBlock(Block block);

    // Runs main() unless cancelled, marking the operation executing and then finished.
    // Starting an operation that is executing or finished raises NSInvalidArgumentException.
    virtual void start();
    // The work; the plain form runs the block.
    virtual void main();
    virtual void cancel();

    virtual bool isCancelled() const;
    virtual bool isExecuting() const;
    virtual bool isFinished() const;
    virtual bool isConcurrent() const { return false; }
    // A concurrent operation whose start() only hands its work to a run loop may name that
    // loop: its queue then starts it there, in a later turn of that loop, instead of on a
    // thread made for it. Null (the default): a thread of its own.
    virtual kx::Ref<RunLoop> runLoopForStart() const { return nullptr; }
    // All dependencies finished, or the operation cancelled.
    bool isReady() const;

    // The operation does not start before `other` has finished.
    void addDependency(const kx::Ref<Operation>& other);
    std::vector<kx::Ref<Operation>> dependencies() const;

    // Among ready operations a queue starts higher priorities first (0 is normal); a priority
    // given while the operation waits in a queue takes effect there.
    int queuePriority() const;
    // Operations of one share (a request's host, say) take at most their queue's limit for a
    // share of its slots, so that others go on; "" (the default) belongs to no share.
    virtual std::string shareKey() const { return {}; }
    // Asked once it has finished: whether its peer answered it (a cancelled one did not). A
    // share whose operations answer quickly lifts its limit (see OperationQueue).
    virtual bool wasAnswered() const { return !isCancelled(); }
    void setQueuePriority(int priority);

    // Runs once, on the thread that finished the operation, after it has finished.
    void setCompletionBlock(std::function<void()> block);

    void willChangeValueForKey(std::string_view key);
    void didChangeValueForKey(std::string_view key);

private:
    friend class OperationQueue;

    void finished();

    mutable plat::Mutex mutex_;
    Block block_;
    bool cancelled_ = false;
    bool executing_ = false;
    bool finished_ = false;
    bool completionRan_ = false;
    int priority_ = 0;
    std::uint64_t priorityVersion_ = 0;  // changes of priority_: its queue keeps the latest it read
    std::function<void()> completion_;
    std::vector<kx::Ref<Operation>> dependencies_;
    std::vector<kx::Weak<Operation>> dependents_;
    // The queue the operation was added to, told about every change of state.
    std::weak_ptr<OperationQueue::State> queue_;
    bool enqueued_ = false;
};

}  // namespace plat
