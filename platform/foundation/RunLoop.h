#pragma once
// A thread's run loop: runs queued calls in FIFO order, timers and input sources, in named
// modes. Each item is added for one mode, or for the common modes (the default mode and any
// mode marked common), and is serviced only while the loop runs in a mode that holds it, so a
// private mode services only what was added for it. Every thread that asks gets its own loop;
// the main thread's is the main run loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

struct pollfd;

namespace plat {

class Timer;
class RunLoopSource;
class FileDescriptorSource;

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    static constexpr const char* kDefaultMode = "kCFRunLoopDefaultMode";
    // Pseudo-mode naming every common mode at once; items may be added for it, a loop cannot
    // run in it.
    static constexpr const char* kCommonModes = "kCFRunLoopCommonModes";
    static constexpr double kDistantFuture = std::numeric_limits<double>::infinity();

    // Why runMode returned.
    enum class RunResult {
        Finished,       // the mode holds no timer, source or queued call
        Stopped,        // stop() was called
        TimedOut,       // the time limit passed
        HandledSource,  // a source or queued call ran and the caller asked to return then
    };

    // The calling thread's loop, made on first use.
    static kx::Ref<RunLoop> current();
    // The main thread's loop (see Thread::declareMainThread).
    static kx::Ref<RunLoop> main();
    // Wakes every loop so that it re-reads the clock (after the clock moved or was replaced).
    static void wakeUpAll();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // True on the thread that owns this loop.
    bool isCurrent() const;

    // Runs in the default mode until stop() is called or the mode has nothing left in it.
    void run();
    // Runs in `mode` until `untilSeconds` (clock seconds; kDistantFuture for no limit), until
    // stopped, or, when returnAfterSourceHandled, until a source or queued call has run. Timers
    // firing do not end the run. Only the owning thread may run a loop; another thread gets
    // NSInternalInconsistencyException.
    RunResult runMode(std::string_view mode, double untilSeconds, bool returnAfterSourceHandled = true);
    // Runs whatever is ready in `mode` (queued calls, due timers, ready sources) until nothing
    // is, without waiting and without moving the clock.
    void runUntilIdle(std::string_view mode = kDefaultMode);
    // Ends the innermost running run (or run()); safe from any thread. Has no effect on a loop
    // that is not running.
    void stop();
    void wakeUp();
    // The mode of the innermost run, or empty when the loop is not running.
    std::string currentMode() const;

    // Makes `mode` one of the common modes: items added for kCommonModes then run in it too.
    void addCommonMode(std::string_view mode);

    // A timer, source or descriptor source belongs to one run loop (in as many of its modes as
    // wanted); adding it to a second loop raises NSInvalidArgumentException.
    void addTimer(const kx::Ref<Timer>& timer, std::string_view mode);
    void addSource(const kx::Ref<RunLoopSource>& source, std::string_view mode);
    void removeSource(const kx::Ref<RunLoopSource>& source, std::string_view mode);
    // False (errno set) when the descriptor cannot be watched (closed, a regular file, already
    // watched by another source of this loop).
    bool addFileSource(const kx::Ref<FileDescriptorSource>& source, std::string_view mode);
    void removeFileSource(const kx::Ref<FileDescriptorSource>& source, std::string_view mode);

    // Queues `fn` to run on this loop in the common modes, after the calls queued before it.
    // With `wait`, blocks until it has run; on this loop's own thread it then runs at once.
    // A waiter is released, without the call running, if the loop's thread has ended.
    void perform(std::function<void()> fn, bool wait = false);
    void perform(std::function<void()> fn, std::vector<std::string> modes, bool wait);
    // As perform(fn) without waiting, for hand-overs made in bulk (finished work handed back
    // to the main thread): queued from inside a run of another thread's loop, this loop is woken
    // when that run's turn ends (before it waits, after it has dispatched what its wait found),
    // so that what one turn hands over arrives with one wake-up. From anywhere else it wakes
    // this loop at once.
    void performAfterTurn(std::function<void()> fn);
    // Drops the queued calls another thread waits for, letting it go without the call running;
    // until the ending is over (Thread::ending) such calls to the main loop are refused at once.
    // The main thread ending the application's threads would otherwise wait for them while they
    // wait for it.
    void releaseWaiters();
    // Drops every queued call without running it (a waiter is let go) and answers how many were
    // dropped: what was handed to a loop that will not serve its application again.
    std::size_t dropQueuedCalls();
    // Runs `fn` on this loop once `seconds` have passed, in the default mode. Invalidating the
    // returned timer cancels it.
    kx::Ref<Timer> performAfterDelay(std::function<void()> fn, double seconds,
                                     std::string_view mode = kDefaultMode);

    // The earliest fire date among the valid timers of `mode`, or infinity.
    double nextTimerDate(std::string_view mode) const;

    // Calls `fn` on this loop's thread each time a pass over the ready work ends while the loop
    // runs in `mode` (kCommonModes: any common mode), before it waits or returns: the moment
    // pending view layout and drawing are done. An observer is not called again while it runs
    // (a nested run inside it skips it). Work it queues runs in the same run. Returns an id for
    // removeTurnObserver.
    std::uint64_t addTurnObserver(std::function<void()> fn, std::string_view mode = kCommonModes);
    void removeTurnObserver(std::uint64_t id);

    // Another event library's loop run inside this one, in every mode: before each wait it
    // names the descriptors it waits on and how long it may wait, after the wait it runs what
    // became ready. Owner thread only; null removes it.
    struct PollDescriptor {
        int fd = -1;
        unsigned short events = 0;   // poll(2) bits
        unsigned short revents = 0;
    };
    class ForeignLoop {
    public:
        virtual ~ForeignLoop() = default;
        // Fills `descriptors`; answers the longest wait in milliseconds (-1: no limit).
        virtual int prepare(std::vector<PollDescriptor>& descriptors) = 0;
        // After the wait, with the descriptors' revents; answers whether anything ran.
        virtual bool dispatch(const std::vector<PollDescriptor>& descriptors) = 0;
    };
    void setForeignLoop(std::shared_ptr<ForeignLoop> loop);

    // Calls `fn(true)` on this loop's thread as it goes to wait for its next event, and
    // `fn(false)` once that wait is over: the thread's time outside those waits is its turns'
    // work, whatever the clock between turns says. Owner thread only; null removes it.
    void setSleepObserver(std::function<void(bool asleep)> fn);

    // What this loop's waits have done so far, each count only growing: for tests that an idle
    // loop goes to sleep and that its spin before a sleep ends. Read from any thread.
    struct WaitCounts {
        std::uint64_t spins = 0;          // spins before a wait
        std::uint64_t spinsAnswered = 0;  // of them, ended by what they looked for
        std::uint64_t spinsGivenWay = 0;  // of them, ended at once by a busy machine
        std::uint64_t sleeps = 0;         // waits that blocked
    };
    WaitCounts waitCounts() const;

private:
    struct Items {
        std::vector<kx::Ref<Timer>> timers;
        std::vector<kx::Ref<RunLoopSource>> sources;
        std::vector<kx::Ref<FileDescriptorSource>> fileSources;
    };
    struct QueuedCall {
        std::function<void()> fn;
        std::uint64_t sequence = 0;
        std::vector<std::string> modes;  // empty: the common modes
        bool waited = false;             // a thread blocks until it has run
    };
    struct Watch {
        kx::Ref<FileDescriptorSource> source;
        std::uint32_t registered = 0;  // epoll events currently asked for; 0: not in epoll
    };
    class ThreadSlot;
    friend class Timer;
    friend class RunLoopSource;
    friend class FileDescriptorSource;

    explicit RunLoop(long owner);
    static kx::Ref<RunLoop> create(long owner);

    // Calls `fn` with every mode's items an item added for `mode` lands in, common modes
    // expanded (lock held).
    template <class Fn>
    void forEachTargetLocked(std::string_view mode, Fn&& fn);
    // The items of `mode`, made on first use (lock held).
    Items& itemsLocked(std::string_view mode);
    // The items of `mode`, or null when it has none (lock held).
    Items* findItemsLocked(std::string_view mode);
    const Items* findItemsLocked(std::string_view mode) const;
    bool modeIsEmptyLocked(const std::string& mode) const;
    bool callRunsInLocked(const QueuedCall& call, const std::string& mode) const;

    RunResult runFrame(std::string_view mode, double untilSeconds, bool returnAfterSourceHandled);
    bool frameStopped(std::size_t frame) const;
    bool fireTimers(const std::string& mode);
    bool runQueuedCalls(const std::string& mode);
    bool performSources(const std::string& mode);
    bool waitForEvents(const std::string& mode, double timeoutSeconds);
    void syncWatchesLocked(const std::string& mode);
    void enqueue(QueuedCall call, bool wake = true);
    void forgetTimer(const Timer* timer);
    void forgetSource(const RunLoopSource* source);
    void forgetFileSource(const FileDescriptorSource* source);
    void ownerExited();
    void notifyTurnObservers(const std::string& mode);

    const long owner_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    // A wake-up asked for on the loop's own thread, which is not waiting then: the next wait
    // does not block. Read and written on that thread only.
    bool selfWake_ = false;
    // Another thread's wake-up writes the event descriptor only when the owner is blocked (or
    // about to block) in its wait and no wake-up is on its way already: a loop that is busy
    // finds what was queued on its next turn, and the write (a system call, and a costly
    // cross-processor wake) is saved. The owner raises `blocking_` before it checks
    // `wakePending_`, and a waker raises `wakePending_` before it checks `blocking_`, so one of
    // the two always sees the other.
    std::atomic<bool> blocking_{false};
    std::atomic<bool> wakePending_{false};
    // Whether the next wait spins before it sleeps (see waitForEvents). Owner's thread only.
    bool spinNext_ = false;
    std::chrono::steady_clock::time_point noSpinUntil_{};
    bool spinBeforeSleep(::pollfd* fds, std::size_t count);
    // Written by the owner alone (a plain store: no locked instruction for each wait).
    std::atomic<std::uint64_t> spins_{0}, spinsAnswered_{0}, spinsGivenWay_{0}, sleeps_{0};

    mutable plat::Mutex mutex_;
    // Looked up by the caller's text as it is: no string is made for a lookup every turn.
    struct ModeHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Items, ModeHash, std::equal_to<>> modes_;
    // The mode looked up last and its items: a loop asks for the mode it runs in several times a
    // turn, and a mode name is long enough that hashing it costs more than comparing it. The
    // items stay where they are while the map lives (entries are never erased one by one).
    mutable std::string lastMode_;
    mutable Items* lastModeItems_ = nullptr;
    std::vector<std::string> commonModes_;
    Items commonItems_;
    std::deque<QueuedCall> queue_;
    std::uint64_t nextCallSequence_ = 0;
    std::unordered_map<std::uint64_t, Watch> watches_;  // by the id given to epoll
    std::uint64_t nextWatchId_ = 1;
    struct Frame {
        std::string mode;
        bool stopped = false;
    };
    std::vector<Frame> frames_;  // the runs in progress, innermost last
    // How many of them are stopped: while none is, asking needs no lock (it is asked after
    // every step of a turn).
    std::atomic<unsigned> stoppedFrames_{0};
    bool ownerGone_ = false;
    struct TurnObserver {
        std::uint64_t id = 0;
        std::string mode;
        std::shared_ptr<std::function<void()>> fn;
        std::shared_ptr<bool> running;
    };
    std::vector<TurnObserver> turnObservers_;
    std::shared_ptr<ForeignLoop> foreign_;
    std::vector<PollDescriptor> foreignDescriptors_;
    std::function<void(bool)> sleepObserver_;
    std::uint64_t nextTurnObserverId_ = 1;
};

// Queues `fn` on the main run loop (common modes). With `wait`, blocks until it has run; called
// on the main thread with `wait`, it runs at once.
void performOnMainThread(std::function<void()> fn, bool wait);
// Runs `fn` on the current thread's run loop after `seconds` (default mode).
kx::Ref<Timer> performAfterDelay(std::function<void()> fn, double seconds);

}  // namespace plat
