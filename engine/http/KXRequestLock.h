#pragma once
// A request's own lock (recursive: the request's thread takes it again through the accessors).
// The main thread runs synchronous requests in place, and there the request's reports are made in
// place too: a delegate, a block or the queue called by a thread holding the lock. What the
// request hands to the main thread while that thread holds a request's lock is kept, and runs
// once it holds none: no delegate or block runs under the lock (one that asked another thread to
// read the request, and waited for it, waited for ever).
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

    // True, and `fn` kept to run later, when the calling thread holds a request's lock: it runs
    // once the thread has let go of every request lock it holds. False when it holds none.
    static bool keepWhileHeld(std::function<void()>& fn);

private:
    std::recursive_mutex mutex_;
};

}  // namespace kx
