#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/foundation/Operation.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Exception.h"

namespace plat {

KX_CLASS_NAMED(OperationQueue, "NSOperationQueue", kx::Object) {}

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
    struct Entry {
        kx::Ref<Operation> op;
        bool started = false;
    };

    mutable std::mutex mutex;
    std::condition_variable emptied;
    std::vector<Entry> entries;  // in the order added
    // Entries not started yet; changed under the mutex. An operation's state changes several
    // times while it runs and each asks the queue to dispatch: with none waiting there is
    // nothing to start, which is known without the lock. An entry added meanwhile is dispatched
    // by its adder, after it has been counted.
    std::atomic<std::size_t> unstarted{0};
    int running = 0;
    int max = kDefaultMaxConcurrentOperationCount;
    bool suspended = false;

    bool hasRoomLocked() const { return !suspended && (max < 0 || running < max); }

    // Starts every operation that can start now. Readiness and priority are read outside the
    // queue's lock (they are the operations' own, possibly overridden, state); the claim is
    // made under it, so two threads dispatching at once never start the same operation.
    void dispatch() {
        for (;;) {
            if (unstarted.load(std::memory_order_acquire) == 0) return;
            std::vector<kx::Ref<Operation>> waiting;
            {
                std::lock_guard lock(mutex);
                if (!hasRoomLocked()) return;
                for (auto& e : entries) {
                    if (!e.started) waiting.push_back(e.op);
                }
            }
            std::vector<std::pair<int, kx::Ref<Operation>>> ranked;
            for (auto& op : waiting) ranked.emplace_back(op->queuePriority(), op);
            std::stable_sort(ranked.begin(), ranked.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            kx::Ref<Operation> chosen;
            for (auto& [priority, op] : ranked) {
                if (op->isReady()) {
                    chosen = op;
                    break;
                }
            }
            if (!chosen) return;
            {
                std::lock_guard lock(mutex);
                if (!hasRoomLocked()) return;
                auto it = std::find_if(entries.begin(), entries.end(),
                                       [&](const Entry& e) { return e.op == chosen; });
                if (it == entries.end() || it->started) continue;
                it->started = true;
                unstarted.fetch_sub(1, std::memory_order_release);
                ++running;
            }
            auto self = shared_from_this();
            auto run = [self, chosen] {
                chosen->start();
                // An operation that finished without saying so still leaves the queue.
                if (chosen->isFinished()) chosen->finished();
            };
            // Either way the start is asynchronous: it never runs inside addOperation, and an
            // operation that names its loop costs no thread.
            if (auto loop = chosen->isConcurrent() ? chosen->runLoopForStart() : nullptr) {
                loop->perform(std::move(run));
                continue;
            }
            bool launched = Thread::detach("OperationQueue worker", std::move(run));
            if (!launched) {
                // No thread to be had now: put the operation back; the next change retries.
                std::lock_guard lock(mutex);
                auto it = std::find_if(entries.begin(), entries.end(),
                                       [&](const Entry& e) { return e.op == chosen; });
                if (it != entries.end()) {
                    it->started = false;
                    unstarted.fetch_add(1, std::memory_order_release);
                    --running;
                }
                return;
            }
        }
    }

    void retire(const Operation& op) {
        kx::Ref<Operation> released;  // let go of it outside the lock
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const Entry& e) { return e.op.get() == &op; });
            if (it == entries.end()) return;
            if (it->started) --running;
            else unstarted.fetch_sub(1, std::memory_order_release);
            released = std::move(it->op);
            entries.erase(it);
            if (entries.empty()) emptied.notify_all();
        }
        dispatch();
    }
};

void OperationQueue::operationChanged(const std::shared_ptr<State>& state, Operation& operation, bool finished) {
    if (finished) {
        state->retire(operation);
    } else {
        state->dispatch();
    }
}

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(const kx::Ref<Operation>& operation) {
    if (!operation) {
        kx::throwException(kx::kNSInvalidArgumentException, exceptionPrefix("addOperation:") + "operation is nil");
    }
    if (operation->isExecuting()) {
        kx::throwException(kx::kNSInvalidArgumentException,
                           exceptionPrefix("addOperation:") + "operation is executing and cannot be enqueued");
    }
    if (operation->isFinished()) {
        kx::throwException(kx::kNSInvalidArgumentException,
                           exceptionPrefix("addOperation:") + "operation is finished and cannot be enqueued");
    }
    {
        std::lock_guard lock(operation->mutex_);
        if (operation->enqueued_) {
            kx::throwException(kx::kNSInvalidArgumentException,
                               exceptionPrefix("addOperation:") + "operation is already enqueued on a queue");
        }
        operation->enqueued_ = true;
        operation->queue_ = state_;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->entries.push_back(State::Entry{operation, false});
        state_->unstarted.fetch_add(1, std::memory_order_release);
    }
    state_->dispatch();
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
    addOperation(Operation::withBlock([block = std::move(block)](Operation&) {
        if (block) block();
    }));
}

std::vector<kx::Ref<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(state_->mutex);
    std::vector<kx::Ref<Operation>> ops;
    for (auto& e : state_->entries) ops.push_back(e.op);
    return ops;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->max;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    if (count < -1) {
        kx::throwException(kx::kNSInvalidArgumentException,
                           exceptionPrefix("setMaxConcurrentOperationCount:") + "count (" + std::to_string(count) +
                               ") cannot be negative");
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->max = count;
    }
    state_->dispatch();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(state_->mutex);
    return state_->suspended;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(state_->mutex);
        state_->suspended = suspended;
    }
    if (!suspended) state_->dispatch();
}

void OperationQueue::cancelAllOperations() {
    // Waiting operations first: a running one that ends on its cancel frees its slot, and a
    // waiting one not yet cancelled would start in it.
    std::vector<kx::Ref<Operation>> ops = operations();
    for (auto& op : ops)
        if (!op->isExecuting()) op->cancel();
    for (auto& op : ops) op->cancel();
    state_->dispatch();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    state_->emptied.wait(lock, [&] { return state_->entries.empty(); });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(double timeoutSeconds) {
    std::unique_lock lock(state_->mutex);
    return state_->emptied.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                    [&] { return state_->entries.empty(); });
}

}  // namespace plat
