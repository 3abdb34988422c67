#pragma once
// A lock another process may hold (a file's lock, a database's) is waited for by trying it again
// at short steps, never by a wait the kernel or a library would draw out for as long as the other
// process pleases: the main thread gives up after a fraction of a second, any other thread after a
// few seconds, and the operation then fails with its own error. A wait that starts on the main
// thread is noted as one on another process (MainThreadWait.h), so that a test fails on it unless
// its caller declared it; the bound holds whether declared or not.
#include <chrono>
#include <cstdint>

namespace plat {

// The longest the calling thread waits for a lock another process holds.
std::chrono::milliseconds processLockBound();

// One wait for a lock that was not had at once: the caller tries, and while the try fails asks
// again(), which pauses a moment and says whether there is time for one more try.
class ProcessLockWait {
public:
    // `what` names the lock in the wait's report: a literal, or text that outlives the wait.
    explicit ProcessLockWait(const char* what) : what_(what) {}
    ProcessLockWait(const ProcessLockWait&) = delete;
    ProcessLockWait& operator=(const ProcessLockWait&) = delete;

    // False once the bound has passed since the first call: the caller gives up.
    bool again();

    // How many such waits this process has started, on any thread: what a test waits on to know
    // that a call is waiting for the lock it holds.
    static std::uint64_t started();

private:
    const char* what_;
    bool waiting_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds step_{1};
};

// Tries `attempt` (true once the lock is had) now and again until it succeeds, or the bound has
// passed: false then.
template <class Attempt>
bool acquireWithinBound(const char* what, Attempt&& attempt) {
    if (attempt()) return true;
    ProcessLockWait wait(what);
    while (wait.again()) {
        if (attempt()) return true;
    }
    return false;
}

}  // namespace plat
