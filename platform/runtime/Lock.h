#pragma once
// The locks of the engine and of the platform. A Mutex is a std::mutex (it works with
// std::lock_guard, std::unique_lock, std::scoped_lock and std::condition_variable_any); in debug
// builds it also knows which thread holds it and from where, so a thread that asks for a lock it
// already holds, which would wait for ever, is told so at once: the report names the place the
// lock was taken and the place it is asked for again, and the process ends. A RecursiveMutex is
// the kind its holder may take again; it waits through a Mutex, so the wait check sees the main
// thread waiting for either kind (MainThreadWait.h). Nothing in the engine or the platform locks
// any other way (a test refuses the standard kinds there).
//
// No lock is held while calling code that logs, posts a notification, calls a delegate, a
// script or a completion, or waits: that code may want the same lock. Copy what the call needs
// under the lock, release it, then call.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace plat {

class Mutex {
public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // Debug builds: true when the calling thread holds the lock (release builds: always false).
    bool heldByCurrentThread() const;

private:
    std::mutex mutex_;
#ifndef NDEBUG
    static constexpr int kFrames = 10;
    void noteTaken();
    std::atomic<std::uintptr_t> owner_{0};
    // Where the holder took it: written and read by the holding thread only.
    void* taken_[kFrames]{};
#endif
};

// A lock its holder may take again, each take matched by a let-go: for state whose methods call
// one another under it. Another thread waits for the last let-go.
class RecursiveMutex {
public:
    constexpr RecursiveMutex() noexcept = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    Mutex mutex_;
    // The holding thread's mark (0: none), written by the holder alone, so that a thread can
    // tell whether it is the holder; and its takes, read and written by the holder alone.
    std::atomic<std::uintptr_t> holder_{0};
    unsigned holds_ = 0;
};

// Debug builds: the calling function's callers, one a line, the `skip` innermost left out
// (release builds: empty). For reports that must say who did what they report.
std::string describeCallers(int skip, int count);

}  // namespace plat
