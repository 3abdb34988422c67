#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace plat {

KX_CLASS_NAMED(OperationQueue, "NSOperationQueue", kx::Object) {}

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
    using Clock = std::chrono::steady_clock;
    struct Entry {
        kx::Ref<Operation> op;
        bool started = false;
        std::string share;     // read once, when the operation is added
        bool counted = false;  // its share counts it as running
        Clock::time_point startedAt{};  // counted: when it started
    };

    mutable plat::Mutex mutex;
    std::condition_variable_any emptied;
    std::vector<Entry> entries;  // in the order added
    // Entries not started yet; changed under the mutex. An operation's state changes several
    // times while it runs and each asks the queue to dispatch: with none waiting there is
    // nothing to start, which is known without the lock. An entry added meanwhile is dispatched
    // by its adder, after it has been counted.
    std::atomic<std::size_t> unstarted{0};
    int running = 0;
    int max = kDefaultMaxConcurrentOperationCount;
    int perShare = -1;
    Clock::duration quick{};  // see shareQuickSeconds; zero: the share's limit always holds
    struct ShareUse {
        int running = 0;
        Clock::time_point liftedUntil{};  // its limit does not hold before then
    };
    std::map<std::string, ShareUse> shares;  // those running or lifted
    bool suspended = false;

    bool hasRoomLocked() const { return !suspended && (max < 0 || running < max); }
    bool shareHasRoomLocked(const std::string& share, Clock::time_point now) const {
        if (perShare < 0 || share.empty()) return true;
        auto it = shares.find(share);
        return it == shares.end() || it->second.running < perShare || now < it->second.liftedUntil;
    }
    // `answered`: the operation finished, answered by its peer; one answered quickly lifts its
    // share's limit for as long again.
    void releaseShareLocked(Entry& e, bool answered) {
        if (!e.counted) return;
        e.counted = false;
        const Clock::time_point now = Clock::now();
        auto it = shares.find(e.share);
        if (it == shares.end()) return;
        --it->second.running;
        if (answered && quick > Clock::duration::zero() && now - e.startedAt <= quick) it->second.liftedUntil = now + quick;
        std::erase_if(shares, [&](const auto& s) { return s.second.running <= 0 && s.second.liftedUntil <= now; });
    }

    // Starts every operation that can start now. Readiness and priority are read outside the
    // queue's lock (they are the operations' own, possibly overridden, state); the claim is
    // made under it, so two threads dispatching at once never start the same operation.
    void dispatch() {
        for (;;) {
            if (unstarted.load(std::memory_order_acquire) == 0) return;
            struct Candidate {
                int priority;
                kx::Ref<Operation> op;
                bool shareFull;
            };
            std::vector<Candidate> ranked;
            {
                std::lock_guard lock(mutex);
                if (!hasRoomLocked()) return;
                const Clock::time_point now = perShare >= 0 ? Clock::now() : Clock::time_point{};
                for (auto& e : entries) {
                    if (!e.started) ranked.push_back({0, e.op, !shareHasRoomLocked(e.share, now)});
                }
            }
            for (auto& c : ranked) c.priority = c.op->queuePriority();
            std::stable_sort(ranked.begin(), ranked.end(),
                             [](const auto& a, const auto& b) { return a.priority > b.priority; });
            // A cancelled operation finishes as soon as it starts: its share's limit does not hold it.
            kx::Ref<Operation> op;
            bool cancelled = false;
            for (auto& c : ranked) {
                if (!c.op->isReady()) continue;
                cancelled = c.shareFull && c.op->isCancelled();
                if (c.shareFull && !cancelled) continue;
                op = c.op;
                break;
            }
            if (!op) return;
            {
                std::lock_guard lock(mutex);
                if (!hasRoomLocked()) return;
                auto it = std::find_if(entries.begin(), entries.end(),
                                       [&](const Entry& e) { return e.op == op; });
                const Clock::time_point now = perShare >= 0 ? Clock::now() : Clock::time_point{};
                if (it == entries.end() || it->started || (!cancelled && !shareHasRoomLocked(it->share, now))) continue;
                it->started = true;
                unstarted.fetch_sub(1, std::memory_order_release);
                ++running;
                if (perShare >= 0 && !it->share.empty()) {
                    it->counted = true;
                    it->startedAt = now;
                    ++shares[it->share].running;
                }
            }
            auto self = shared_from_this();
            auto run = [self, op] {
                op->start();
                // An operation that finished without saying so still leaves the queue.
                if (op->isFinished()) op->finished();
            };
            // Either way the start is asynchronous: it never runs inside addOperation, and an
            // operation that names its loop costs no thread.
            if (auto loop = op->isConcurrent() ? op->runLoopForStart() : nullptr) {
                loop->perform(std::move(run));
                continue;
            }
            bool launched = Thread::detach("OperationQueue worker", std::move(run));
            if (!launched) {
                // No thread to be had now: put the operation back; the next change retries.
                std::lock_guard lock(mutex);
                auto it = std::find_if(entries.begin(), entries.end(),
                                       [&](const Entry& e) { return e.op == op; });
                if (it != entries.end()) {
                    it->started = false;
                    unstarted.fetch_add(1, std::memory_order_release);
                    --running;
                    releaseShareLocked(*it, false);
                }
                return;
            }
        }
    }

    void retire(const Operation& op) {
        kx::Ref<Operation> released;  // let go of it outside the lock
        // The operation's own state, read outside the queue's lock.
        const bool answered = op.wasAnswered();
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const Entry& e) { return e.op.get() == &op; });
            if (it == entries.end()) return;
            if (it->started) --running;
            else unstarted.fetch_sub(1, std::memory_order_release);
            releaseShareLocked(*it, answered);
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
    std::string share = operation->shareKey();
    {
        std::lock_guard lock(state_->mutex);
        state_->entries.push_back(State::Entry{operation, false, std::move(share)});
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

int OperationQueue::maxConcurrentOperationsPerShare() const {
    std::lock_guard lock(state_->mutex);
    return state_->perShare;
}

void OperationQueue::setMaxConcurrentOperationsPerShare(int count) {
    if (count < -1 || count == 0) {
        kx::throwException(kx::kNSInvalidArgumentException,
                           exceptionPrefix("setMaxConcurrentOperationsPerShare:") + "count (" + std::to_string(count) +
                               ") must be -1 or positive");
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->perShare = count;
    }
    state_->dispatch();
}

double OperationQueue::shareQuickSeconds() const {
    std::lock_guard lock(state_->mutex);
    return std::chrono::duration<double>(state_->quick).count();
}

void OperationQueue::setShareQuickSeconds(double seconds) {
    if (!(seconds >= 0) || !std::isfinite(seconds)) {
        kx::throwException(kx::kNSInvalidArgumentException,
                           exceptionPrefix("setShareQuickSeconds:") + "seconds (" + std::to_string(seconds) +
                               ") must be 0 or more");
    }
    std::lock_guard lock(state_->mutex);
    state_->quick = std::chrono::duration_cast<State::Clock::duration>(std::chrono::duration<double>(seconds));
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
    noteWait(WaitKind::AnotherThread, "the operations of a queue to end");
    std::unique_lock lock(state_->mutex);
    state_->emptied.wait(lock, [&] { return state_->entries.empty(); });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(double timeoutSeconds) {
    noteWait(WaitKind::AnotherThread, "the operations of a queue to end");
    std::unique_lock lock(state_->mutex);
    return state_->emptied.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                    [&] { return state_->entries.empty(); });
}

}  // namespace plat
