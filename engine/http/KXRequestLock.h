#pragma once
// A request's own lock (recursive: the request's thread takes it again through the accessors).
// Nothing calls out under it: what a thread holding a request's lock would call out (a line it
// logs, a report it hands to the main thread, a change notice of the request's state, a report
// made in place) is kept, in the order it was made, and made once the thread has let go of every
// request lock it holds. A log sink, a change observer or a delegate may then cancel the request,
// read it from another thread and wait for the answer, or start another request, and it sees the
// request whole: the step that sent it has ended.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/runtime/Lock.h"

namespace kx {

class KXRequestLock {
public:
    KXRequestLock() = default;
    KXRequestLock(const KXRequestLock&) = delete;
    KXRequestLock& operator=(const KXRequestLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // Whether the calling thread holds a request's lock.
    static bool heldByThisThread();
    // Runs `fn` now when the calling thread holds no request's lock; otherwise keeps it, after
    // what was kept before it, until the thread holds none.
    static void afterLetGo(std::function<void()> fn);

    // For a question to another subsystem (the response cache): lets go of every hold the thread has on it for the guard's life
    // (what was kept for the let-go runs then) and takes them all again at its end; a thread that
    // does not hold it lets go of nothing. Whoever
    // asked must then look whether the request changed meanwhile (it may have been cancelled).
    class LetGo {
    public:
        explicit LetGo(KXRequestLock& lock);
        ~LetGo();
        LetGo(const LetGo&) = delete;
        LetGo& operator=(const LetGo&) = delete;

    private:
        KXRequestLock& lock_;
        int holds_;
    };

private:
    plat::RecursiveMutex mutex_;
    // Who holds it and how many times: written by the holder alone, so that a thread can tell
    // whether it is the holder.
    std::atomic<std::thread::id> owner_{};
    int holds_ = 0;
};

}  // namespace kx
