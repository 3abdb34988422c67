#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <utility>

#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileDescriptorSource.h"
#include "platform/foundation/Condition.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

constexpr std::uint64_t kWakeId = 0;

// These outlive static destruction on purpose: a detached worker still finishing at exit may
// post to the main loop after the exit handlers have run, and must find it intact.
plat::Mutex& registryMutex() {
    static auto* m = new plat::Mutex;
    return *m;
}
std::vector<std::weak_ptr<RunLoop>>& registry() {
    static auto* loops = new std::vector<std::weak_ptr<RunLoop>>;
    return *loops;
}

plat::Mutex& mainMutex() {
    static auto* m = new plat::Mutex;
    return *m;
}
kx::Ref<RunLoop>& mainSlot() {
    static auto* loop = new kx::Ref<RunLoop>;
    return *loop;
}

template <class T>
bool containsRef(const std::vector<kx::Ref<T>>& v, const T* item) {
    return std::any_of(v.begin(), v.end(), [item](const kx::Ref<T>& r) { return r.get() == item; });
}

template <class T>
void addOnce(std::vector<kx::Ref<T>>& v, const kx::Ref<T>& item) {
    if (!containsRef(v, item.get())) v.push_back(item);
}

// Moves the matching entries into `dead`, so that they are released after the loop's lock.
template <class T>
void removeInto(std::vector<kx::Ref<T>>& v, const T* item, std::vector<kx::Ref<T>>& dead) {
    for (auto it = v.begin(); it != v.end();) {
        if (it->get() == item) {
            dead.push_back(std::move(*it));
            it = v.erase(it);
        } else {
            ++it;
        }
    }
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The calling thread's runs of its own loop, and the loops it owes a wake-up at the end of the
// current turn (performAfterTurn).
struct TurnWakes {
    int depth = 0;
    std::vector<kx::Ref<RunLoop>> owed;
};
thread_local TurnWakes turnWakes;

void payTurnWakes() {
    if (turnWakes.owed.empty()) return;
    std::vector<kx::Ref<RunLoop>> owed;
    owed.swap(turnWakes.owed);
    for (const auto& loop : owed) loop->wakeUp();
}

// Counts a run of the thread's loop while it lasts; at its end the wake-ups it owes go out.
struct TurnScope {
    TurnScope() { ++turnWakes.depth; }
    ~TurnScope() {
        payTurnWakes();
        --turnWakes.depth;
    }
    TurnScope(const TurnScope&) = delete;
    TurnScope& operator=(const TurnScope&) = delete;
};

}  // namespace

// Ties a worker thread's loop to the thread's life: when the thread ends, queued calls are
// dropped (releasing anyone waiting on them) and later calls are refused.
class RunLoop::ThreadSlot {
public:
    kx::Ref<RunLoop> loop;
    ~ThreadSlot() {
        if (loop) loop->ownerExited();
    }
};

kx::Ref<RunLoop> RunLoop::create(long owner) {
    kx::Ref<RunLoop> loop(new RunLoop(owner));
    std::lock_guard lock(registryMutex());
    auto& loops = registry();
    loops.erase(std::remove_if(loops.begin(), loops.end(), [](const auto& w) { return w.expired(); }),
                loops.end());
    loops.push_back(loop);
    return loop;
}

kx::Ref<RunLoop> RunLoop::current() {
    if (Thread::isMainThread()) return main();
    thread_local ThreadSlot slot;
    if (!slot.loop) slot.loop = create(Thread::currentId());
    return slot.loop;
}

kx::Ref<RunLoop> RunLoop::main() {
    std::lock_guard lock(mainMutex());
    long id = Thread::mainThreadId();
    auto& loop = mainSlot();
    if (!loop || loop->owner_ != id) loop = create(id);
    return loop;
}

void RunLoop::wakeUpAll() {
    std::vector<kx::Ref<RunLoop>> loops;
    {
        std::lock_guard lock(registryMutex());
        for (auto& w : registry()) {
            if (auto l = w.lock()) loops.push_back(std::move(l));
        }
    }
    for (auto& l : loops) l->wakeUp();
}

RunLoop::RunLoop(long owner) : owner_(owner) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    // Edge-triggered: each write reports the descriptor once, so a woken loop never reads it
    // back (a system call per wake-up saved). The counter only grows, one for each wake-up that
    // found the loop waiting; it would take 2^64 of them to fill.
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = kWakeId;
    if (epollFd_ < 0 || wakeFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
        std::string reason = std::string("cannot create a run loop: ") + std::strerror(errno);
        if (epollFd_ >= 0) ::close(epollFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        kx::throwException(kx::kNSInternalInconsistencyException, reason);
    }
    commonModes_.emplace_back(kDefaultMode);
}

RunLoop::~RunLoop() {
    ::close(epollFd_);
    ::close(wakeFd_);
}

bool RunLoop::isCurrent() const { return Thread::currentId() == owner_; }

void RunLoop::wakeUp() {
    if (isCurrent()) {
        selfWake_ = true;
        return;
    }
    if (wakePending_.exchange(true)) return;  // already on its way, or seen before the next wait
    if (!blocking_.load()) return;               // awake: its next wait will not block
    std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can go wrong with an eventfd.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

std::string RunLoop::currentMode() const {
    std::lock_guard lock(mutex_);
    return frames_.empty() ? std::string() : frames_.back().mode;
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        if (frames_.empty()) return;
        if (!frames_.back().stopped) ++stoppedFrames_;
        frames_.back().stopped = true;
    }
    wakeUp();
}

bool RunLoop::frameStopped(std::size_t frame) const {
    if (stoppedFrames_.load() == 0) return false;
    std::lock_guard lock(mutex_);
    return frame < frames_.size() && frames_[frame].stopped;
}

void RunLoop::addCommonMode(std::string_view mode) {
    std::lock_guard lock(mutex_);
    if (mode == kCommonModes || contains(commonModes_, mode)) return;
    commonModes_.emplace_back(mode);
    Items& items = itemsLocked(mode);
    for (auto& t : commonItems_.timers) addOnce(items.timers, t);
    for (auto& s : commonItems_.sources) addOnce(items.sources, s);
    for (auto& s : commonItems_.fileSources) addOnce(items.fileSources, s);
}

RunLoop::Items& RunLoop::itemsLocked(std::string_view mode) {
    if (Items* items = findItemsLocked(mode)) return *items;
    Items& items = modes_.emplace(std::string(mode), Items{}).first->second;
    lastMode_.assign(mode);
    lastModeItems_ = &items;
    return items;
}

RunLoop::Items* RunLoop::findItemsLocked(std::string_view mode) {
    return const_cast<Items*>(std::as_const(*this).findItemsLocked(mode));
}

const RunLoop::Items* RunLoop::findItemsLocked(std::string_view mode) const {
    if (lastModeItems_ && std::string_view(lastMode_) == mode) return lastModeItems_;
    auto it = modes_.find(mode);
    if (it == modes_.end()) return nullptr;
    lastMode_.assign(mode);
    lastModeItems_ = const_cast<Items*>(&it->second);
    return lastModeItems_;
}

template <class Fn>
void RunLoop::forEachTargetLocked(std::string_view mode, Fn&& fn) {
    if (mode == kCommonModes) {
        fn(commonItems_);
        for (auto& m : commonModes_) fn(itemsLocked(m));
    } else {
        fn(itemsLocked(mode));
    }
}

bool RunLoop::callRunsInLocked(const QueuedCall& call, const std::string& mode) const {
    if (call.modes.empty()) return contains(commonModes_, mode);
    for (auto& m : call.modes) {
        if (m == mode || (m == kCommonModes && contains(commonModes_, mode))) return true;
    }
    return false;
}

bool RunLoop::modeIsEmptyLocked(const std::string& mode) const {
    // A foreign loop always has something it may be waiting for.
    if (foreign_) return false;
    if (const Items* found = findItemsLocked(mode)) {
        const Items& items = *found;
        if (!items.timers.empty() || !items.sources.empty() || !items.fileSources.empty()) return false;
    }
    return std::none_of(queue_.begin(), queue_.end(),
                        [&](const QueuedCall& c) { return callRunsInLocked(c, mode); });
}

// ---- timers

void RunLoop::addTimer(const kx::Ref<Timer>& timer, std::string_view mode) {
    if (!timer) return;
    if (!timer->attach(shared_from_this())) {
        kx::throwException(kx::kNSInvalidArgumentException, "timer is already scheduled on another run loop");
    }
    if (!timer->isValid()) return;
    {
        std::lock_guard lock(mutex_);
        if (ownerGone_) return;
        forEachTargetLocked(mode, [&](Items& items) { addOnce(items.timers, timer); });
    }
    // On the loop's own thread the timers are read again before the next wait.
    if (!isCurrent()) wakeUp();
}

void RunLoop::forgetTimer(const Timer* timer) {
    std::vector<kx::Ref<Timer>> dead;
    std::lock_guard lock(mutex_);
    removeInto(commonItems_.timers, timer, dead);
    for (auto& [name, items] : modes_) removeInto(items.timers, timer, dead);
    // `dead` is released after the lock (declared first, destroyed last).
}

double RunLoop::nextTimerDate(std::string_view mode) const {
    std::lock_guard lock(mutex_);
    double next = std::numeric_limits<double>::infinity();
    const Items* items = findItemsLocked(mode);
    if (!items) return next;
    for (auto& t : items->timers) next = std::min(next, t->pendingFireDate());
    return next;
}

bool RunLoop::fireTimers(const std::string& mode) {
    double now = Clock::now();
    std::vector<kx::Ref<Timer>> due;
    {
        // Only the due ones are taken out (most turns none is): the mode's list is not copied.
        std::lock_guard lock(mutex_);
        const Items* items = findItemsLocked(mode);
        if (!items) return false;
        for (auto& t : items->timers) {
            if (t->pendingFireDate() <= now) due.push_back(t);
        }
    }
    if (due.empty()) return false;
    std::sort(due.begin(), due.end(), [](const kx::Ref<Timer>& a, const kx::Ref<Timer>& b) {
        double fa = a->fireDate(), fb = b->fireDate();
        return fa != fb ? fa < fb : a->sequence() < b->sequence();
    });
    bool fired = false;
    std::size_t frame = 0;
    {
        std::lock_guard lock(mutex_);
        frame = frames_.size() - 1;
    }
    for (auto& t : due) {
        if (t->fireIfDue(now)) fired = true;
        if (frameStopped(frame)) break;
    }
    return fired;
}

// ---- queued calls

void RunLoop::enqueue(QueuedCall call, bool wake) {
    {
        std::unique_lock lock(mutex_);
        if (ownerGone_ || (call.waited && owner_ == Thread::mainThreadId() && Thread::ending())) {
            lock.unlock();
            return;  // `call` is released here, letting any waiter go
        }
        call.sequence = nextCallSequence_++;
        queue_.push_back(std::move(call));
    }
    if (wake) wakeUp();
}

bool RunLoop::runQueuedCalls(const std::string& mode) {
    std::uint64_t end = 0;
    std::size_t frame = 0;
    {
        std::lock_guard lock(mutex_);
        end = nextCallSequence_;
        frame = frames_.size() - 1;
    }
    bool ran = false;
    for (;;) {
        QueuedCall call;
        {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(queue_.begin(), queue_.end(), [&](const QueuedCall& c) {
                return c.sequence < end && callRunsInLocked(c, mode);
            });
            if (it == queue_.end()) break;
            call = std::move(*it);
            queue_.erase(it);
        }
        ran = true;
        call.fn();
        if (frameStopped(frame)) break;
    }
    return ran;
}

void RunLoop::perform(std::function<void()> fn, bool wait) { perform(std::move(fn), {}, wait); }

void RunLoop::performAfterTurn(std::function<void()> fn) {
    if (!fn) return;
    if (turnWakes.depth == 0 || isCurrent()) {
        perform(std::move(fn), {}, false);
        return;
    }
    enqueue(QueuedCall{std::move(fn), 0, {}}, false);
    auto& owed = turnWakes.owed;
    if (std::none_of(owed.begin(), owed.end(), [this](const kx::Ref<RunLoop>& l) { return l.get() == this; })) {
        owed.push_back(shared_from_this());
    }
}

void RunLoop::perform(std::function<void()> fn, std::vector<std::string> modes, bool wait) {
    if (!fn) return;
    if (wait && isCurrent()) {
        fn();
        return;
    }
    if (!wait) {
        enqueue(QueuedCall{std::move(fn), 0, std::move(modes)});
        return;
    }
    struct Waiter {
        plat::Mutex m;
        Condition cv{"a call run on another thread's loop"};
        bool done = false;
    };
    // Released when the queued call is destroyed: after it ran, or when it was dropped.
    struct Release {
        explicit Release(std::shared_ptr<Waiter> waiter) : w(std::move(waiter)) {}
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;
        std::shared_ptr<Waiter> w;
        ~Release() {
            std::lock_guard lock(w->m);
            w->done = true;
            w->cv.notify_all();
        }
    };
    auto waiter = std::make_shared<Waiter>();
    auto release = std::make_shared<Release>(waiter);
    enqueue(QueuedCall{[fn = std::move(fn), release = std::move(release)] { fn(); }, 0, std::move(modes), true});
    std::unique_lock lock(waiter->m);
    waiter->cv.wait(lock, [&] { return waiter->done; });
}

void RunLoop::releaseWaiters() {
    std::deque<QueuedCall> released;  // destroyed outside the lock, letting their waiters go
    {
        std::lock_guard lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->waited) {
                released.push_back(std::move(*it));
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

std::size_t RunLoop::dropQueuedCalls() {
    std::deque<QueuedCall> dropped;  // destroyed outside the lock: what they hold may queue more
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
    return dropped.size();
}

kx::Ref<Timer> RunLoop::performAfterDelay(std::function<void()> fn, double seconds, std::string_view mode) {
    auto timer = Timer::make(seconds, false, [fn = std::move(fn)](Timer&) {
        if (fn) fn();
    });
    addTimer(timer, mode);
    return timer;
}

// ---- custom sources

void RunLoop::addSource(const kx::Ref<RunLoopSource>& source, std::string_view mode) {
    if (!source) return;
    if (!source->attach(shared_from_this())) {
        kx::throwException(kx::kNSInvalidArgumentException, "source is already on another run loop");
    }
    if (!source->isValid()) return;
    {
        std::lock_guard lock(mutex_);
        if (ownerGone_) return;
        forEachTargetLocked(mode, [&](Items& items) { addOnce(items.sources, source); });
    }
    wakeUp();
}

void RunLoop::removeSource(const kx::Ref<RunLoopSource>& source, std::string_view mode) {
    if (!source) return;
    // The caller's reference outlives the lock: none of the entries let go here is the last.
    std::lock_guard lock(mutex_);
    forEachTargetLocked(mode, [&](Items& items) { std::erase(items.sources, source); });
}

void RunLoop::forgetSource(const RunLoopSource* source) {
    std::vector<kx::Ref<RunLoopSource>> dead;
    std::lock_guard lock(mutex_);
    removeInto(commonItems_.sources, source, dead);
    for (auto& [name, items] : modes_) removeInto(items.sources, source, dead);
}

bool RunLoop::performSources(const std::string& mode) {
    // The mode's sources as they stand (one signalled by an earlier one's work runs in this pass
    // too), held without a block of their own while they are a handful.
    constexpr std::size_t kHeld = 16;
    kx::Ref<RunLoopSource> held[kHeld];
    std::vector<kx::Ref<RunLoopSource>> many;
    const kx::Ref<RunLoopSource>* sources = held;
    std::size_t count = 0;
    std::size_t frame = 0;
    {
        std::lock_guard lock(mutex_);
        frame = frames_.size() - 1;
        const Items* items = findItemsLocked(mode);
        if (!items) return false;
        const auto& list = items->sources;
        count = list.size();
        if (count <= kHeld) {
            std::copy(list.begin(), list.end(), held);
        } else {
            many = list;
            sources = many.data();
        }
    }
    bool handled = false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& s = sources[i];
        if (!s->takeSignal()) continue;
        handled = true;
        if (s->perform_) s->perform_();
        if (frameStopped(frame)) break;
    }
    return handled;
}

// ---- descriptor sources

bool RunLoop::addFileSource(const kx::Ref<FileDescriptorSource>& source, std::string_view mode) {
    if (!source) {
        errno = EINVAL;
        return false;
    }
    if (!source->attach(shared_from_this())) {
        kx::throwException(kx::kNSInvalidArgumentException, "descriptor source is already on another run loop");
    }
    {
        std::lock_guard lock(mutex_);
        if (ownerGone_ || !source->isValid()) {
            errno = EINVAL;
            return false;
        }
        bool known = false;
        for (auto& [id, watch] : watches_) {
            if (watch.source == source) {
                known = true;
            } else if (watch.source->fd() == source->fd()) {
                errno = EEXIST;
                return false;
            }
        }
        if (!known) {
            // Registered at once, so that a descriptor epoll cannot watch is refused here rather
            // than silently never calling back. The registration stands as made (reading, the
            // usual wish); the next wait corrects it to the source's interest and the running
            // mode, and an event the running mode does not want is never delivered.
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = nextWatchId_;
            if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, source->fd(), &ev) != 0) return false;
            watches_.emplace(nextWatchId_++, Watch{source, EPOLLIN});
        }
        forEachTargetLocked(mode, [&](Items& items) { addOnce(items.fileSources, source); });
    }
    // The owner's own next wait brings the watch up to date before it blocks.
    if (!isCurrent()) wakeUp();
    return true;
}

void RunLoop::removeFileSource(const kx::Ref<FileDescriptorSource>& source, std::string_view mode) {
    if (!source) return;
    std::vector<kx::Ref<FileDescriptorSource>> dead;
    bool detach = false;
    {
        std::lock_guard lock(mutex_);
        forEachTargetLocked(mode, [&](Items& items) { removeInto(items.fileSources, source.get(), dead); });
        bool stillHeld = containsRef(commonItems_.fileSources, source.get()) ||
                         std::any_of(modes_.begin(), modes_.end(), [&](const auto& kv) {
                             return containsRef(kv.second.fileSources, source.get());
                         });
        if (!stillHeld) {
            for (auto it = watches_.begin(); it != watches_.end(); ++it) {
                if (it->second.source != source) continue;
                if (it->second.registered) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, source->fd(), nullptr);
                dead.push_back(std::move(it->second.source));
                watches_.erase(it);
                break;
            }
            detach = true;
        }
    }
    if (detach) {
        std::lock_guard lock(source->mutex_);
        source->loop_.reset();
    }
}

void RunLoop::forgetFileSource(const FileDescriptorSource* source) {
    std::vector<kx::Ref<FileDescriptorSource>> dead;
    std::lock_guard lock(mutex_);
    removeInto(commonItems_.fileSources, source, dead);
    for (auto& [name, items] : modes_) removeInto(items.fileSources, source, dead);
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        if (it->second.source.get() != source) continue;
        if (it->second.registered) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, source->fd(), nullptr);
        dead.push_back(std::move(it->second.source));
        watches_.erase(it);
        break;
    }
}

// Level-triggered epoll reports a hang-up even for a descriptor that asks for nothing, so a
// source outside the running mode is taken out of epoll altogether rather than muted.
void RunLoop::syncWatchesLocked(const std::string& mode) {
    if (watches_.empty()) return;
    // Never destroyed, as the registry above: loops on detached threads may still sync their
    // watches at exit.
    static const auto& none = *new std::vector<kx::Ref<FileDescriptorSource>>();
    const Items* items = findItemsLocked(mode);
    const auto& inMode = items ? items->fileSources : none;
    // Run every turn: a handful of sources is looked through; only many get a set.
    std::unordered_set<const FileDescriptorSource*> active;
    const bool useSet = inMode.size() > 16;
    if (useSet) {
        for (auto& s : inMode) active.insert(s.get());
    }
    for (auto& [id, watch] : watches_) {
        std::uint32_t desired = 0;
        const bool isActive = useSet ? active.count(watch.source.get()) > 0 : containsRef(inMode, watch.source.get());
        if (isActive && watch.source->isValid()) {
            unsigned interest = watch.source->interest();
            if (interest & FileDescriptorSource::Readable) desired |= EPOLLIN;
            if (interest & FileDescriptorSource::Writable) desired |= EPOLLOUT;
        }
        if (desired == watch.registered) continue;
        epoll_event ev{};
        ev.events = desired;
        ev.data.u64 = id;
        int fd = watch.source->fd();
        if (desired == 0) {
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &ev);
            watch.registered = 0;
        } else if (watch.registered == 0) {
            if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0) watch.registered = desired;
        } else if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev) == 0) {
            watch.registered = desired;
        } else if (errno == ENOENT && ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0) {
            watch.registered = desired;  // the descriptor was closed and opened again meanwhile
        } else {
            watch.registered = 0;  // the descriptor went away under us; try afresh next pass
        }
    }
}

namespace {
// About twice the time another thread takes to answer a hand-over (wake, run the call, hand the
// next piece of work back) on a busy virtual machine.
constexpr auto kSpinLength = std::chrono::microseconds(100);
// A yield that returns later than this ran another thread meanwhile.
constexpr auto kYieldGiven = std::chrono::microseconds(500);
// How long a loop that found the machine busy sleeps at once.
constexpr auto kBusyPause = std::chrono::milliseconds(100);

// One more in a count only its loop's thread writes.
void countOne(std::atomic<std::uint64_t>& count) {
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
}  // namespace

bool RunLoop::spinBeforeSleep(pollfd* fds, std::size_t count) {
    using std::chrono::steady_clock;
    countOne(spins_);
    const auto until = steady_clock::now() + kSpinLength;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (wakePending_.load(std::memory_order_relaxed)) {
                countOne(spinsAnswered_);
                return true;
            }
            __builtin_ia32_pause();
        }
        // A yield that takes long gave the processor to another thread that wanted it: the
        // machine is busy, and spinning would take the time of the very thread it waits for.
        const auto before = steady_clock::now();
        ::sched_yield();
        const auto after = steady_clock::now();
        if (after - before > kYieldGiven) {
            noSpinUntil_ = after + kBusyPause;
            countOne(spinsGivenWay_);
            return false;
        }
        if (wakePending_.load(std::memory_order_relaxed) || (count > 0 && ::poll(fds, count, 0) > 0)) {
            countOne(spinsAnswered_);
            return true;
        }
        if (after >= until) return false;
    }
}

RunLoop::WaitCounts RunLoop::waitCounts() const {
    return {spins_.load(std::memory_order_relaxed), spinsAnswered_.load(std::memory_order_relaxed),
            spinsGivenWay_.load(std::memory_order_relaxed), sleeps_.load(std::memory_order_relaxed)};
}

bool RunLoop::waitForEvents(const std::string& mode, double timeoutSeconds) {
    std::size_t frame = 0;
    // With no descriptor watched, the epoll set holds only the wake-up descriptor, which tells
    // nothing wakePending_ does not: a look that cannot block is then no system call at all
    // (each costs microseconds on a virtual machine, and a loop fed by another thread looks once
    // or twice a turn). A watch added meanwhile comes with a wake-up, so the next turn looks.
    bool watching = true;
    {
        std::lock_guard lock(mutex_);
        frame = frames_.size() - 1;
        syncWatchesLocked(mode);
        watching = !watches_.empty();
    }
    int ms = 0;
    if (std::isinf(timeoutSeconds)) {
        ms = -1;
    } else if (timeoutSeconds > 0) {
        ms = std::min(kx::checkedInteger<int>(std::ceil(timeoutSeconds * 1000.0)), INT_MAX / 2);
    }
    epoll_event events[32];
    int n = 0;
    std::shared_ptr<ForeignLoop> foreign = foreign_;
    if (foreign) {
        // Asked first: a foreign loop with work ready asks for no wait, and whether the loop
        // spins, or tells its sleep observer it sleeps, goes by the wait that will be made.
        foreignDescriptors_.clear();
        int limit = foreign->prepare(foreignDescriptors_);
        if (limit >= 0 && (ms < 0 || limit < ms)) ms = limit;
    }
    // Two threads handing work to each other (a request's end to the main thread, the next
    // request back) would otherwise each sleep and be woken once per hand-over: a system call, a
    // switch and a cross-processor wake-up on both sides, which on a virtual machine cost more
    // than the work handed over. A loop whose last wait that could block was answered within a
    // spin's length looks for the next answer that long before it sleeps; an idle loop spins
    // once at most, and none spins where there is no other processor to answer meanwhile, or
    // while the machine is found busy.
    static const bool mayPay = std::thread::hardware_concurrency() > 2;
    const bool mayBlock = ms != 0;
    const auto sleptAt = std::chrono::steady_clock::now();
    const bool spin = mayBlock && spinNext_ && mayPay && sleptAt >= noSpinUntil_;
    bool spun = false;
    int answered = 0;
    // Told from just before the wait (or the spin that stands for it) to just after it: the time
    // between is the thread's own sleep, not a turn's work.
    const bool toldAsleep = mayBlock && sleepObserver_;
    if (foreign) {
        // The foreign loop's descriptors and the epoll set (readable when any of ours is) are
        // waited on together; ours are then collected without waiting.
        std::vector<pollfd> polled;
        polled.reserve(foreignDescriptors_.size() + 1);
        polled.push_back(pollfd{epollFd_, POLLIN, 0});
        for (const PollDescriptor& d : foreignDescriptors_) {
            polled.push_back(pollfd{d.fd, static_cast<short>(d.events), 0});
        }
        if (toldAsleep) sleepObserver_(true);
        spun = spin && spinBeforeSleep(polled.data(), polled.size());
        if (ms != 0 && !spun) {
            blocking_.store(true);
            if (wakePending_.load()) ms = 0;
            if (ms != 0) countOne(sleeps_);
            answered = ::poll(polled.data(), polled.size(), ms);
            blocking_.store(false);
        } else {
            ::poll(polled.data(), polled.size(), 0);
        }
        for (std::size_t i = 0; i < foreignDescriptors_.size(); ++i) {
            foreignDescriptors_[i].revents = static_cast<unsigned short>(polled[i + 1].revents);
        }
        n = (polled[0].revents & POLLIN) ? ::epoll_wait(epollFd_, events, 32, 0) : 0;
    } else if (ms != 0) {
        pollfd own{epollFd_, POLLIN, 0};
        if (toldAsleep) sleepObserver_(true);
        spun = spin && spinBeforeSleep(&own, watching ? 1 : 0);
        if (!spun) blocking_.store(true);
        if (spun || wakePending_.load()) ms = 0;
        if (ms != 0) countOne(sleeps_);
        n = ms != 0 || watching ? ::epoll_wait(epollFd_, events, 32, ms) : 0;
        answered = n;
        blocking_.store(false);
    } else if (watching) {
        n = ::epoll_wait(epollFd_, events, 32, 0);
    }
    if (toldAsleep && sleepObserver_) sleepObserver_(false);
    // Whatever a waker made ready before this point is looked at from here on: the next
    // wake-up must reach this loop again.
    const bool woken = wakePending_.exchange(false);
    // Only a wait that could block tells how soon the other side answers. A look that cannot
    // block (after a turn that ran work, or a wake-up of the loop's own) leaves that as it was:
    // otherwise a loop run without returning after each piece of work, which looks once more
    // after running a queued call, would forget the quick answer before its next wait, and only
    // descriptor sources would get the spin.
    if (mayBlock) {
        spinNext_ = spun || ((woken || answered > 0) && std::chrono::steady_clock::now() - sleptAt < kSpinLength);
    }
    bool handled = false;
    if (foreign) {
        std::vector<PollDescriptor> ready = foreignDescriptors_;
        handled = foreign->dispatch(ready);
        if (frameStopped(frame)) return handled;
    }
    if (n <= 0) return handled;
    for (int i = 0; i < n; ++i) {
        // Copied out: the kernel's event record is packed, and its 64-bit field is misaligned
        // for the reference a lookup binds to it.
        const std::uint64_t id = events[i].data.u64;
        if (id == kWakeId) continue;
        kx::Ref<FileDescriptorSource> source;
        {
            std::lock_guard lock(mutex_);
            auto w = watches_.find(id);
            if (w == watches_.end()) continue;
            const Items* items = findItemsLocked(mode);
            if (!items || !containsRef(items->fileSources, w->second.source.get())) continue;
            source = w->second.source;
        }
        std::shared_ptr<const FileDescriptorSource::Callback> callback;
        unsigned interest = 0;
        {
            std::lock_guard lock(source->mutex_);
            if (!source->valid_) continue;
            callback = source->callback_;
            interest = source->interest_;
        }
        unsigned fired = 0;
        std::uint32_t e = events[i].events;
        if ((e & EPOLLIN) && (interest & FileDescriptorSource::Readable)) fired |= FileDescriptorSource::Readable;
        if ((e & EPOLLOUT) && (interest & FileDescriptorSource::Writable)) fired |= FileDescriptorSource::Writable;
        if (e & (EPOLLHUP | EPOLLERR)) fired |= interest & (FileDescriptorSource::Readable | FileDescriptorSource::Writable);
        if (!fired || !callback || !*callback) continue;
        handled = true;
        (*callback)(*source, fired);
        if (frameStopped(frame)) break;
    }
    return handled;
}

// ---- running

RunLoop::RunResult RunLoop::runMode(std::string_view mode, double untilSeconds, bool returnAfterSourceHandled) {
    return runFrame(mode, untilSeconds, returnAfterSourceHandled);
}

void RunLoop::run() { runFrame(kDefaultMode, kDistantFuture, false); }

RunLoop::RunResult RunLoop::runFrame(std::string_view modeView, double until, bool returnAfterSourceHandled) {
    if (!isCurrent()) {
        kx::throwException(kx::kNSInternalInconsistencyException, "a run loop can only be run on its own thread");
    }
    std::string mode(modeView);
    if (mode == kCommonModes) return RunResult::Finished;
    std::size_t frame = 0;
    {
        std::lock_guard lock(mutex_);
        if (modeIsEmptyLocked(mode)) return RunResult::Finished;
        frames_.push_back(Frame{mode, false});
        frame = frames_.size() - 1;
    }
    struct Pop {
        RunLoop& loop;
        ~Pop() {
            std::lock_guard lock(loop.mutex_);
            if (loop.frames_.back().stopped) --loop.stoppedFrames_;
            loop.frames_.pop_back();
        }
    } pop{*this};
    TurnScope turn;

    for (;;) {
        if (frameStopped(frame)) return RunResult::Stopped;
        bool handled = false;
        fireTimers(mode);
        if (frameStopped(frame)) return RunResult::Stopped;
        handled |= runQueuedCalls(mode);
        if (frameStopped(frame)) return RunResult::Stopped;
        handled |= performSources(mode);
        if (frameStopped(frame)) return RunResult::Stopped;
        notifyTurnObservers(mode);
        if (frameStopped(frame)) return RunResult::Stopped;
        if (handled && returnAfterSourceHandled) return RunResult::HandledSource;

        double timeout = 0;
        if (!handled) {
            // Asked for only when the loop may wait: a test may have put in a clock of its own.
            auto clock = Clock::installed();
            double deadline = std::min(until, nextTimerDate(mode));
            timeout = std::max(0.0, clock->realSecondsUntil(deadline));
        }
        if (selfWake_) {
            selfWake_ = false;
            timeout = 0;
        }
        payTurnWakes();
        if (waitForEvents(mode, timeout)) handled = true;
        payTurnWakes();
        if (frameStopped(frame)) return RunResult::Stopped;
        if (handled && returnAfterSourceHandled) return RunResult::HandledSource;
        if (Clock::now() >= until) return RunResult::TimedOut;
        std::lock_guard lock(mutex_);
        if (modeIsEmptyLocked(mode)) return RunResult::Finished;
    }
}

void RunLoop::runUntilIdle(std::string_view modeView) {
    if (!isCurrent()) {
        kx::throwException(kx::kNSInternalInconsistencyException, "a run loop can only be run on its own thread");
    }
    std::string mode(modeView);
    if (mode == kCommonModes) return;
    std::size_t frame = 0;
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(Frame{mode, false});
        frame = frames_.size() - 1;
    }
    struct Pop {
        RunLoop& loop;
        ~Pop() {
            std::lock_guard lock(loop.mutex_);
            if (loop.frames_.back().stopped) --loop.stoppedFrames_;
            loop.frames_.pop_back();
        }
    } pop{*this};
    TurnScope turn;
    for (;;) {
        bool any = fireTimers(mode);
        if (frameStopped(frame)) return;
        any |= runQueuedCalls(mode);
        if (frameStopped(frame)) return;
        any |= performSources(mode);
        if (frameStopped(frame)) return;
        payTurnWakes();
        any |= waitForEvents(mode, 0);
        payTurnWakes();
        if (frameStopped(frame)) return;
        notifyTurnObservers(mode);
        if (frameStopped(frame)) return;
        if (!any) {
            // What the observers queued or made due belongs to this run too.
            any = fireTimers(mode);
            if (frameStopped(frame)) return;
            any |= runQueuedCalls(mode);
            if (frameStopped(frame) || !any) return;
        }
    }
}

void RunLoop::setSleepObserver(std::function<void(bool asleep)> fn) {
    if (!isCurrent()) {
        kx::throwException(kx::kNSInternalInconsistencyException,
                           "a sleep observer can be set only on the loop's own thread");
    }
    sleepObserver_ = std::move(fn);
}

void RunLoop::setForeignLoop(std::shared_ptr<ForeignLoop> loop) {
    if (!isCurrent()) {
        kx::throwException(kx::kNSInternalInconsistencyException,
                           "a foreign loop can be set only on the loop's own thread");
    }
    foreign_ = std::move(loop);
}

std::uint64_t RunLoop::addTurnObserver(std::function<void()> fn, std::string_view mode) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = nextTurnObserverId_++;
    turnObservers_.push_back(TurnObserver{id, std::string(mode), std::make_shared<std::function<void()>>(std::move(fn)),
                                          std::make_shared<bool>(false)});
    return id;
}

void RunLoop::removeTurnObserver(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(turnObservers_, [id](const TurnObserver& o) { return o.id == id; });
}

void RunLoop::notifyTurnObservers(const std::string& mode) {
    std::vector<TurnObserver> observers;
    {
        std::lock_guard lock(mutex_);
        if (turnObservers_.empty()) return;
        bool common = mode == kDefaultMode ||
                      std::find(commonModes_.begin(), commonModes_.end(), mode) != commonModes_.end();
        for (const auto& o : turnObservers_) {
            if (o.mode == mode || (common && o.mode == kCommonModes)) observers.push_back(o);
        }
    }
    for (auto& o : observers) {
        if (*o.running) continue;
        {
            std::lock_guard lock(mutex_);
            bool present = std::any_of(turnObservers_.begin(), turnObservers_.end(),
                                       [&](const TurnObserver& t) { return t.id == o.id; });
            if (!present) continue;  // removed by an earlier observer of this pass
        }
        *o.running = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{*o.running};
        (*o.fn)();
    }
}

void RunLoop::ownerExited() {
    std::deque<QueuedCall> calls;
    decltype(modes_) modes;
    Items common;
    std::unordered_map<std::uint64_t, Watch> watches;
    {
        std::lock_guard lock(mutex_);
        ownerGone_ = true;
        calls.swap(queue_);
        modes.swap(modes_);
        lastModeItems_ = nullptr;
        std::swap(common, commonItems_);
        watches.swap(watches_);
    }
    // A timer of a loop whose thread has ended never fires again: it lets go of what its
    // callback keeps (a request's status timer keeps the request, which keeps the timer).
    for (auto& [name, items] : modes) {
        for (const auto& timer : items.timers) timer->invalidate();
    }
    for (const auto& timer : common.timers) timer->invalidate();
}

// ---- free functions

void performOnMainThread(std::function<void()> fn, bool wait) {
    if (!fn) return;
    if (wait && Thread::isMainThread()) {
        fn();
        return;
    }
    RunLoop::main()->perform(std::move(fn), wait);
}

kx::Ref<Timer> performAfterDelay(std::function<void()> fn, double seconds) {
    return RunLoop::current()->performAfterDelay(std::move(fn), seconds);
}

}  // namespace plat
