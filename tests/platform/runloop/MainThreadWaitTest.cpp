// The debug builds' report of a wait of the main thread: each kind is reported at once, naming
// the kind and the caller that waited, however short the wait; a declared wait, or one off the
// main thread, is not.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Condition.h"
#include "platform/foundation/FileHandle.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Poll.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Thread.h"
#include "platform/net/HostAddress.h"
#include "platform/runtime/Lock.h"

namespace {

#ifndef NDEBUG

// The reports made so far, for a worker that holds what the main thread waits for until then.
std::atomic<int> reportsMade{0};

// Keeps the reports made while it lives instead of passing them on.
class KeptReports {
public:
    KeptReports() {
        previous_ = plat::setWaitReporter([this](const std::string& report) {
            reports.push_back(report);
            ++reportsMade;
        });
    }
    ~KeptReports() { plat::setWaitReporter(std::move(previous_)); }
    std::vector<std::string> reports;

private:
    plat::WaitReporter previous_;
};

// A worker turning a run loop of its own until it is destroyed.
class LoopThread {
public:
    LoopThread() {
        std::promise<kx::Ref<plat::RunLoop>> made;
        auto ready = made.get_future();
        thread_ = std::thread([this, &made] {
            auto loop = plat::RunLoop::current();
            auto keep = std::make_shared<plat::RunLoopSource>();
            loop->addSource(keep, plat::RunLoop::kDefaultMode);
            made.set_value(loop);
            while (!stop_) loop->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.01);
            keep->invalidate();
        });
        loop_ = ready.get();
    }
    ~LoopThread() {
        stop_ = true;
        thread_.join();
    }
    plat::RunLoop& loop() const { return *loop_; }

private:
    std::atomic<bool> stop_{false};
    kx::Ref<plat::RunLoop> loop_;
    std::thread thread_;
};

// The callers each report must name; kept out of line so they are frames of their own.
__attribute__((noinline)) void callOnTheWorkersLoop(plat::RunLoop& loop, std::atomic<int>& ran) {
    loop.perform([&ran] { ++ran; }, {plat::RunLoop::kDefaultMode}, true);
}

__attribute__((noinline)) void waitForTheQueue() {
    plat::OperationQueue queue;
    queue.addOperationWithBlock([] {});
    queue.waitUntilAllOperationsAreFinished();
}

__attribute__((noinline)) void readThePeersBytes() {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], "bytes", 5), 5);
    ::close(pair[1]);  // the stream ends: the read returns as soon as it has the five
    auto handle = std::make_shared<plat::FileHandle>(pair[0], true);
    auto read = handle->readDataToEndOfFile(64, 5, 5);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), 5u);
}

__attribute__((noinline)) void waitForAWorkersSignal() {
    plat::Mutex lock;
    plat::Condition signalled("the signal of the test's worker");
    bool given = false;
    std::thread worker([&] {
        {
            std::lock_guard guard(lock);
            given = true;
        }
        signalled.notify_all();
    });
    {
        std::unique_lock guard(lock);
        signalled.wait(guard, [&] { return given; });
    }
    worker.join();
}

__attribute__((noinline)) void pauseAMoment() { plat::Thread::pause(0); }

// A worker holds a lock across slow work while the calling thread asks for it. When the wait
// would be reported the work lasts until it is (the test does not depend on how long the report
// takes to come); otherwise it lasts well past the bound a reported wait is held to. A recursive
// lock is held twice over, as its holder's nested calls hold it.
template <class Lock>
__attribute__((noinline)) void askForALockAWorkerHolds() {
    Lock lock;
    std::atomic<bool> held{false};
    const bool reported = plat::waitIsReported();
    const int before = reportsMade.load();
    std::thread worker([&] {
        std::lock_guard guard(lock);
        std::optional<std::lock_guard<Lock>> nested;
        if constexpr (std::is_same_v<Lock, plat::RecursiveMutex>) nested.emplace(lock);
        held = true;
        const auto until = std::chrono::steady_clock::now() + (reported ? std::chrono::seconds(30) : std::chrono::seconds(1));
        while (reportsMade.load() == before && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    while (!held) std::this_thread::yield();
    { std::lock_guard guard(lock); }
    worker.join();
}

// A lock another thread takes and lets go of at once is no wait worth a report.
template <class Lock>
__attribute__((noinline)) void takeALockAWorkerLetsGo() {
    Lock lock;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) std::lock_guard guard(lock);
        done = true;
    });
    while (!done) std::lock_guard guard(lock);
    worker.join();
}

__attribute__((noinline)) void pollAPipe() {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    pollfd p{pipe[0], POLLIN, 0};
    EXPECT_EQ(plat::pollFor(&p, 1, -1, plat::WaitKind::Descriptor, "the test's pipe"), 1);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

__attribute__((noinline)) void lookUpAHostName() {
    // No time given to the worker: the wait is what is reported, not its outcome.
    plat::addressSpaceOfHost("no-such-host.invalid", 0);
}

// A test's resolver answers in place, yet the lookup stands for the same wait on a peer.
__attribute__((noinline)) void lookUpANameTheTestAnswers() {
    plat::setHostResolver([](const std::string&) { return std::vector<std::string>{"192.0.2.1"}; });
    EXPECT_EQ(plat::addressSpaceOfHost("answered.test"), plat::AddressSpace::Public);
    plat::setHostResolver(nullptr);
}

TEST(MainThreadWait, EachKindIsReportedAtOnceWithItsCallerUnlessDeclaredOrOffTheMainThread) {
    LoopThread worker;
    std::atomic<int> ran{0};
    struct Case {
        const char* name;
        std::function<void()> wait;
        const char* kind;
        const char* what;
        const char* caller;
    };
    const std::vector<Case> cases = {
        {"a call on another thread's loop", [&] { callOnTheWorkersLoop(worker.loop(), ran); },
         "another thread's answer", "another thread's loop", "callOnTheWorkersLoop"},
        {"a queue's operations", [] { waitForTheQueue(); }, "another thread's answer", "operations of a queue",
         "waitForTheQueue"},
        {"a socket read to its end", [] { readThePeersBytes(); }, "a blocking read of a socket", "a peer's bytes",
         "readThePeersBytes"},
        {"a worker's host name lookup", [] { lookUpAHostName(); }, "another thread's answer",
         "no-such-host.invalid", "lookUpAHostName"},
        {"a host name lookup a resolver of the test's answers", [] { lookUpANameTheTestAnswers(); },
         "another thread's answer", "answered.test", "lookUpANameTheTestAnswers"},
        // Every wait on a condition, whether or not the answer came first.
        {"a condition another thread signals", [] { waitForAWorkersSignal(); }, "another thread's answer",
         "the signal of the test's worker", "waitForAWorkersSignal"},
        {"a pause", [] { pauseAMoment(); }, "a pause", "the time to pass", "pauseAMoment"},
        {"a lock another thread holds across slow work", [] { askForALockAWorkerHolds<plat::Mutex>(); },
         "another thread's answer", "a lock another thread holds", "askForALockAWorkerHolds"},
        {"a recursive lock another thread holds across slow work",
         [] { askForALockAWorkerHolds<plat::RecursiveMutex>(); }, "another thread's answer",
         "a lock another thread holds", "askForALockAWorkerHolds"},
        {"a poll of a pipe", [] { pollAPipe(); }, "a descriptor another thread or process writes", "the test's pipe",
         "pollAPipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            KeptReports kept;
            c.wait();
            ASSERT_EQ(kept.reports.size(), 1u);
            const std::string& report = kept.reports[0];
            EXPECT_EQ(report.rfind(plat::kWaitReportStart, 0), 0u) << report;
            EXPECT_NE(report.find(c.kind), std::string::npos) << report;
            EXPECT_NE(report.find(c.what), std::string::npos) << report;
#if defined(__SANITIZE_ADDRESS__)
            // The sanitizer builds name each frame's function and line.
            EXPECT_NE(report.find(c.caller), std::string::npos) << report;
            EXPECT_NE(report.find("MainThreadWaitTest.cpp"), std::string::npos) << report;
#endif
        }
        {
            KeptReports kept;
            {
                plat::DeclaredWait declared("the test declares the wait it makes");
                c.wait();
            }
            std::thread([&] { c.wait(); }).join();
            EXPECT_TRUE(kept.reports.empty()) << kept.reports.front();
        }
    }
    EXPECT_EQ(ran.load(), 3);
}

// A lock is a wait only past its bound: locks shared with workers that hold them for a few steps
// (the logger's, a registry's) are no report, however often they are met held.
TEST(MainThreadWait, ALockHeldOnlyForItsStepsIsNoWait) {
    KeptReports kept;
    takeALockAWorkerLetsGo<plat::Mutex>();
    takeALockAWorkerLetsGo<plat::RecursiveMutex>();
    EXPECT_TRUE(kept.reports.empty()) << kept.reports.front();
}

TEST(MainThreadWait, ACallOnTheMainThreadsOwnLoopWaitsForNothing) {
    KeptReports kept;
    bool ran = false;
    plat::performOnMainThread([&] { ran = true; }, true);
    plat::RunLoop::main()->perform([&] { ran = ran && true; }, true);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(kept.reports.empty());
}

#endif

}  // namespace
