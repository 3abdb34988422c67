#pragma once
// A request's own lock (recursive: the request's thread takes it again through the accessors).
// Nothing calls out under it: what a thread holding a request's lock would call out (a line it
// logs, a report it hands to the main thread, a change notice of the request's state, a report
// made in place) is kept, in the order it was made, and made once the thread has let go of every
// request lock it holds. A log sink, a change observer or a delegate may then cancel the request,
// read it from another thread and wait for the answer, or start another request, and it sees the
// request whole: the step that sent it has ended.
#include <functional>
#include <mutex>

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

private:
    std::recursive_mutex mutex_;
};

}  // namespace kx
