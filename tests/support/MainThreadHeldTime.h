#pragma once
// How long the main thread was held up, told apart from how long the clock ran. On a busy machine
// the clock between two turns also holds the time the thread waited, runnable, for a processor,
// and the time it slept in its run loop's wait for its next event: neither is the turn's work nor a
// wait of the turn's. What is left is the time the thread ran its turns or was blocked inside them
// (on a lock, a page, another thread): what a person sees as a screen that does not answer.
#include <string>

namespace kx_test {

// How long a thread of this process (the calling one by default, or the task of that id) has
// waited so far, runnable, for a processor, in seconds, from the kernel's own account (0 where the
// system does not tell): the machine's load, which holds up any thread, not something it waited on.
double secondsQueuedForAProcessor(const std::string& task = "");

// While one lives (made and read on the main thread), the main thread's held-up time since it was
// made: the clock's time less the thread's wait for a processor and less its sleep in the main run
// loop's wait for events (itself less the wait for a processor on waking, counted once).
class MainThreadHeldTime {
public:
    MainThreadHeldTime();
    ~MainThreadHeldTime();
    MainThreadHeldTime(const MainThreadHeldTime&) = delete;
    MainThreadHeldTime& operator=(const MainThreadHeldTime&) = delete;

    double seconds() const;

private:
    double startWall_ = 0;
    double startQueued_ = 0;
    double sleptAtWall_ = 0;
    double sleptAtQueued_ = 0;
    double slept_ = 0;  // in the run loop's wait, less its wait for a processor
};

}  // namespace kx_test
