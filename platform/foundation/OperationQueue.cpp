#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/Condition.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace plat {

KX_CLASS_NAMED(OperationQueue, "NSOperationQueue", kx::Object) {}

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
    using Clock = std::chrono::steady_clock;
    // The order waiting operations start in: higher priority first, then the order added.
    struct Rank {
        int priority = 0;
        std::uint64_t seq = 0;
        bool operator<(const Rank& o) const { return priority != o.priority ? priority > o.priority : seq < o.seq; }
    };
    struct Entry {
        kx::Ref<Operation> op;
        std::string share;  // read once, when the operation is added
        std::uint64_t seq = 0;
        int priority = 0;
        std::uint64_t priorityVersion = 0;  // the operation's count of priority changes it holds
        bool cancelled = false;  // known to be cancelled: it waits among the cancelled ones
        bool started = false;
        bool counted = false;  // its share counts it as running
        Clock::time_point startedAt{};  // counted: when it started
        Rank rank() const { return {priority, seq}; }
    };
    // Operations waiting to start, one group per share, in the order they start in. A group is
    // listed in `heads`, under its first rank, while its share has room: a full share's waiting
    // operations cost nothing when the next one is picked, however many there are. Cancelled
    // ones wait in a group of their own, which a full share does not hold (they finish at once).
    struct Group {
        const std::string* share = nullptr;  // its key in `groups`
        std::set<Rank> waiting;
        std::optional<Rank> listed;  // its key in `heads`
    };

    mutable plat::Mutex mutex;
    Condition emptied{"the operations of a queue to end"};
    std::map<std::uint64_t, Entry> entries;  // by seq: in the order added
    std::unordered_map<const Operation*, std::uint64_t> seqOf;
    std::uint64_t nextSeq = 0;
    // Shares with operations waiting, and a few without: a share that has just started its one
    // waiting operation is likely to have another soon.
    std::map<std::string, Group> groups;
    static constexpr std::size_t kGroupsKept = 16;
    Group cancelledGroup;
    std::map<Rank, Group*> heads;
    // Kept between picks (under the mutex) so that a pick allocates nothing for them.
    std::vector<std::pair<Rank, Group*>> mergeScratch;
    std::vector<Group*> shutScratch;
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
    Clock::time_point nowLocked() const { return perShare >= 0 ? Clock::now() : Clock::time_point{}; }
    bool shareHasRoomLocked(const std::string& share, Clock::time_point now) const {
        if (perShare < 0 || share.empty()) return true;
        auto it = shares.find(share);
        return it == shares.end() || it->second.running < perShare || now < it->second.liftedUntil;
    }
    bool groupOpenLocked(const Group& g, Clock::time_point now) const {
        return &g == &cancelledGroup || shareHasRoomLocked(*g.share, now);
    }
    // Lists the group in `heads` under its first rank while it has room and operations waiting,
    // and forgets a share's group once nothing of it waits, past a few. `g` may be gone afterwards.
    void relistLocked(Group& g, Clock::time_point now) {
        std::optional<Rank> want;
        if (!g.waiting.empty() && groupOpenLocked(g, now)) want = *g.waiting.begin();
        const bool same = want.has_value() == g.listed.has_value() &&
                          (!want || (want->priority == g.listed->priority && want->seq == g.listed->seq));
        if (!same) {
            if (g.listed) heads.erase(*g.listed);
            g.listed = want;
            if (want) heads.emplace(*want, &g);
        }
        if (&g != &cancelledGroup && g.waiting.empty() && groups.size() > kGroupsKept) groups.erase(groups.find(*g.share));
    }
    void shareChangedLocked(const std::string& share, Clock::time_point now) {
        auto it = groups.find(share);
        if (it != groups.end()) relistLocked(it->second, now);
    }
    Group& groupOfLocked(const Entry& e) {
        if (e.cancelled) return cancelledGroup;
        auto it = groups.try_emplace(e.share).first;
        it->second.share = &it->first;
        return it->second;
    }
    void enqueueLocked(const Entry& e, Clock::time_point now) {
        Group& g = groupOfLocked(e);
        g.waiting.insert(e.rank());
        relistLocked(g, now);
    }
    void dequeueLocked(const Entry& e, Clock::time_point now) {
        Group& g = groupOfLocked(e);
        g.waiting.erase(e.rank());
        relistLocked(g, now);
    }
    Entry* entryLocked(const Operation& op) {
        auto it = seqOf.find(&op);
        return it == seqOf.end() ? nullptr : &entries.at(it->second);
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
        shareChangedLocked(e.share, now);
    }

    struct Candidate {
        kx::Ref<Operation> op;
        bool cancelled;
    };
    // Up to `limit` waiting operations that may start, in the order they start in, from just
    // after `after` on (which it moves to the last one given): the groups with room merged by
    // rank. A group whose share's lifted limit has run out meanwhile is unlisted.
    std::vector<Candidate> nextCandidatesLocked(std::optional<Rank>& after, std::size_t limit) {
        const Clock::time_point now = nowLocked();
        using Item = std::pair<Rank, Group*>;
        auto later = [](const Item& a, const Item& b) { return b.first < a.first; };
        std::vector<Item>& heap = mergeScratch;
        std::vector<Group*>& shut = shutScratch;
        heap.clear();
        shut.clear();
        auto push = [&](Group* g, std::set<Rank>::const_iterator it) {
            if (it == g->waiting.end()) return;
            heap.emplace_back(*it, g);
            std::push_heap(heap.begin(), heap.end(), later);
        };
        auto admit = [&](Group* g, const std::optional<Rank>& from) {
            if (!groupOpenLocked(*g, now)) {
                shut.push_back(g);
                return;
            }
            push(g, from ? g->waiting.upper_bound(*from) : g->waiting.begin());
        };
        std::vector<Candidate> out;
        auto h = heads.begin();
        // Groups whose first ones were given before resume after them.
        for (; after && h != heads.end() && !(*after < h->first); ++h) admit(h->second, after);
        while (out.size() < limit) {
            if (h != heads.end() && (heap.empty() || h->first < heap.front().first)) {
                admit(h->second, std::nullopt);
                ++h;
                continue;
            }
            if (heap.empty()) break;
            std::pop_heap(heap.begin(), heap.end(), later);
            const auto [rank, g] = heap.back();
            heap.pop_back();
            out.push_back({entries.at(rank.seq).op, g == &cancelledGroup});
            push(g, g->waiting.upper_bound(rank));
            after = rank;
        }
        for (Group* g : shut) relistLocked(*g, now);
        return out;
    }

    // Starts every operation that can start now. Readiness and priority are read outside the
    // queue's lock (they are the operations' own, possibly overridden, state); the claim is
    // made under it, so two threads dispatching at once never start the same operation.
    void dispatch() {
        for (;;) {
            if (unstarted.load(std::memory_order_acquire) == 0) return;
            // The waiting ones are asked in the order they start in, a few more at each round,
            // until one is ready: a cancelled one is (it finishes as soon as it starts).
            kx::Ref<Operation> op;
            std::optional<Rank> after;
            for (std::size_t limit = 4; !op; limit *= 2) {
                std::vector<Candidate> next;
                {
                    std::lock_guard lock(mutex);
                    if (!hasRoomLocked()) return;
                    next = nextCandidatesLocked(after, limit);
                }
                if (next.empty()) return;
                for (auto& c : next) {
                    if (!c.cancelled && !c.op->isReady()) continue;
                    op = std::move(c.op);
                    break;
                }
            }
            {
                std::lock_guard lock(mutex);
                if (!hasRoomLocked()) return;
                Entry* e = entryLocked(*op);
                const Clock::time_point now = nowLocked();
                if (!e || e->started || (!e->cancelled && !shareHasRoomLocked(e->share, now))) continue;
                dequeueLocked(*e, now);
                e->started = true;
                unstarted.fetch_sub(1, std::memory_order_release);
                ++running;
                if (perShare >= 0 && !e->share.empty()) {
                    e->counted = true;
                    e->startedAt = now;
                    ++shares[e->share].running;
                    shareChangedLocked(e->share, now);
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
                if (Entry* e = entryLocked(*op)) {
                    e->started = false;
                    unstarted.fetch_add(1, std::memory_order_release);
                    --running;
                    releaseShareLocked(*e, false);
                    enqueueLocked(*e, nowLocked());
                }
                return;
            }
        }
    }

    // What the queue knows of a waiting operation's state, read outside its lock: whether it
    // is cancelled (it never stops being so) and its priority with the count of changes it
    // holds, so that of two changes read in either order the later one stays.
    void update(const Operation& op, bool cancelled, std::optional<std::pair<int, std::uint64_t>> priority) {
        std::lock_guard lock(mutex);
        Entry* e = entryLocked(op);
        if (!e || e->started) return;
        const bool cancel = cancelled && !e->cancelled;
        const bool reprioritize = priority && priority->second > e->priorityVersion;
        if (!cancel && !reprioritize) return;
        const Clock::time_point now = nowLocked();
        dequeueLocked(*e, now);
        if (cancel) e->cancelled = true;
        if (reprioritize) {
            e->priority = priority->first;
            e->priorityVersion = priority->second;
        }
        enqueueLocked(*e, now);
    }

    void retire(const Operation& op) {
        kx::Ref<Operation> released;  // let go of it outside the lock
        // The operation's own state, read outside the queue's lock.
        const bool answered = op.wasAnswered();
        {
            std::lock_guard lock(mutex);
            Entry* e = entryLocked(op);
            if (!e) return;
            if (e->started) {
                --running;
            } else {
                unstarted.fetch_sub(1, std::memory_order_release);
                dequeueLocked(*e, nowLocked());
            }
            releaseShareLocked(*e, answered);
            released = std::move(e->op);
            const std::uint64_t seq = e->seq;
            entries.erase(seq);
            seqOf.erase(&op);
            if (entries.empty()) emptied.notify_all();
        }
        dispatch();
    }
};

void OperationQueue::operationChanged(const std::shared_ptr<State>& state, Operation& operation, bool finished) {
    if (finished) {
        state->retire(operation);
        return;
    }
    // A cancelled operation starts past its share's full limit: the queue is told before it
    // looks for what to start.
    if (operation.isCancelled()) state->update(operation, true, std::nullopt);
    state->dispatch();
}

void OperationQueue::priorityChanged(const std::shared_ptr<State>& state, Operation& operation) {
    std::pair<int, std::uint64_t> priority;
    {
        std::lock_guard lock(operation.mutex_);
        priority = {operation.priority_, operation.priorityVersion_};
    }
    state->update(operation, false, priority);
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
        const std::uint64_t seq = state_->nextSeq++;
        State::Entry& e = state_->entries[seq];
        e.op = operation;
        e.share = std::move(share);
        e.seq = seq;
        state_->seqOf[operation.get()] = seq;
        state_->unstarted.fetch_add(1, std::memory_order_release);
        state_->enqueueLocked(e, state_->nowLocked());
    }
    // Read once it is in the queue: a change made before this reading is in it, and one made
    // after tells the queue itself.
    std::pair<int, std::uint64_t> priority;
    {
        std::lock_guard lock(operation->mutex_);
        priority = {operation->priority_, operation->priorityVersion_};
    }
    state_->update(*operation, operation->isCancelled(), priority);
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
    for (auto& [seq, e] : state_->entries) ops.push_back(e.op);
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
        const State::Clock::time_point now = state_->nowLocked();
        std::vector<std::string> waiting;
        for (auto& [share, g] : state_->groups) waiting.push_back(share);
        for (auto& share : waiting) state_->shareChangedLocked(share, now);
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
    std::unique_lock lock(state_->mutex);
    state_->emptied.wait(lock, [&] { return state_->entries.empty(); });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(double timeoutSeconds) {
    std::unique_lock lock(state_->mutex);
    return state_->emptied.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                    [&] { return state_->entries.empty(); });
}

}  // namespace plat
