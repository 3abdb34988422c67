#pragma once
// The application's thread waits on no peer: what is not ready is drawn later. In debug builds the
// main thread starting a wait on the network or on another thread is reported at once with its
// caller, however short the wait would have been, so that a test fails on the wait itself and
// not on how long it happened to take. The kinds are caught where they start: a synchronous
// request, a wait for another thread's answer (every wait on a plat::Condition, which is how
// the engine's and the platform's threads wait for one another), a plat::Mutex or
// plat::RecursiveMutex another thread has held past a small bound while the main thread asked
// for it, a blocking read or poll of a
// socket, a pipe or another process (plat::pollFor), a lock another process may hold, and a
// pause. Nothing else in the engine or the platform waits (a test refuses the raw kinds there).
// A caller that waits by design declares it for the wait's extent. Release builds check
// nothing and pay nothing.
#include <functional>
#include <string>
#include <utility>

namespace plat {

enum class WaitKind {
    SynchronousRequest,   // an HTTP request that returns with its answer
    AnotherThread,        // a condition or future waited on until another thread answers
    SocketRead,           // a read that blocks until a peer's bytes come
    AnotherProcess,       // a lock on a file that another process holds (ProcessLockWait.h)
    Descriptor,           // a poll of a pipe, a socket or a process's end (plat::pollFor)
    Pause,                // the thread stops for a time: what it waits for comes by another road
};

// The words a report gives a kind.
const char* describeWaitKind(WaitKind kind);

#ifdef NDEBUG

inline constexpr bool kWaitChecks = false;
inline void noteWait(WaitKind, const char*) {}
template <class Describe>
inline void noteWaitFor(WaitKind, Describe&&) {}

class DeclaredWait {
public:
    explicit DeclaredWait(const char*) {}
    DeclaredWait(const DeclaredWait&) = delete;
    DeclaredWait& operator=(const DeclaredWait&) = delete;
};

#else

inline constexpr bool kWaitChecks = true;

// True when a wait started now on this thread would be reported: the main thread, no wait declared.
bool waitIsReported();

// The calling thread is about to wait, of `kind`, for `what` (a few words: the URL asked, the
// queue waited for). Reported at once when waitIsReported().
void noteWait(WaitKind kind, const char* what);

namespace wait_detail {
// Reports the wait of the function that called the caller of this.
void report(WaitKind kind, const std::string& what);
}  // namespace wait_detail

// As noteWait, with `describe()` giving `what`: called only when the wait is reported, so that
// a wait off the main thread costs no words.
template <class Describe>
void noteWaitFor(WaitKind kind, Describe&& describe) {
    if (waitIsReported()) wait_detail::report(kind, std::forward<Describe>(describe)());
}

// While one lives, the calling thread's waits are declared ones. `why` says what the wait is for
// and why nothing else will do; it is the declaration's own record, read where it is written.
class DeclaredWait {
public:
    explicit DeclaredWait(const char* why);
    ~DeclaredWait();
    DeclaredWait(const DeclaredWait&) = delete;
    DeclaredWait& operator=(const DeclaredWait&) = delete;
};

#endif

// The report's first words, for whoever reads reports out of a process's output.
inline constexpr const char* kWaitReportStart = "The main thread waits on ";

// Where the reports go: the standard error (a blank line ends each) unless a reporter is set.
// The tests set one that fails the test making the wait. Answers the reporter it replaced.
using WaitReporter = std::function<void(const std::string& report)>;
WaitReporter setWaitReporter(WaitReporter reporter);

}  // namespace plat
