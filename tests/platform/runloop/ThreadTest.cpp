#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Helpers.h"
#include "platform/foundation/FileHandle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/ScriptEngine.h"

namespace plat {
namespace {

TEST(Thread, KeepsTheFullNameAndGivesTheSystemAShortOne) {
    struct Case {
        std::string name;
        std::string osName;
    };
    const Case cases[] = {
        {"Download Config thread", "Download Config"},
        {"Short", "Short"},
        {"exactly15bytes!", "exactly15bytes!"},
        // A two-byte character straddling byte 15 is dropped whole.
        {"Download Confié thread", "Download Confi"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        std::string fullName, osName;
        bool isMain = true;
        ASSERT_TRUE(Thread::detach(c.name, [&] {
            fullName = Thread::currentName();
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            osName = buf;
            isMain = Thread::isMainThread();
            done = true;
        }));
        ASSERT_TRUE(test::waitFor([&] { return done.load(); }));
        EXPECT_EQ(fullName, c.name);
        EXPECT_EQ(osName, c.osName);
        EXPECT_FALSE(isMain);
    }
    EXPECT_TRUE(Thread::isMainThread());
}

// The bound no sound ending comes near: a test that fails waits for it and names the thread.
constexpr double kEndBound = 30.0;

// Each wait an owned thread can be in with nothing else to end it: the application's end ends
// it, and the thread is joined well within the bound.
TEST(ThreadEnd, EveryKindOfWaitOfAnOwnedThreadEndsWithTheApplication) {
    struct Case {
        const char* what;
        // Runs on the owned thread; answers how the wait ended.
        std::function<std::string()> wait;
        std::string ended;
    };
    int peer[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, peer), 0);
    const Case cases[] = {
        {"a call it waits for on the main thread",
         [] {
             bool ran = false;
             performOnMainThread([&] { ran = true; }, true);
             return std::string(ran ? "ran" : "released");
         },
         "released"},
        {"a condition waited on with the end's token",
         [] {
             std::mutex m;
             std::condition_variable_any never;
             std::unique_lock lock(m);
             const bool given = never.wait(lock, Thread::endToken(), [] { return false; });
             return std::string(given ? "given" : "stopped");
         },
         "stopped"},
        {"a pause", [] { return std::string(Thread::pause(3600) ? "slept" : "cut short"); }, "cut short"},
        {"a read from a peer that says nothing",
         [fd = peer[0]] {
             FileHandle handle(fd, false);
             std::optional<kx::Data> bytes = handle.readDataToEndOfFile(1 << 20, 3600, 3600);
             return std::string(bytes ? "read " + std::to_string(bytes->size()) : "failed");
         },
         "failed"},
        {"a script that never ends, with a limit far beyond the end's bound",
         [] {
             ScriptEngine engine;
             engine.setTimeLimit(3600);
             ScriptEngine::Result result = engine.evaluate("for (;;) {}");
             return std::string(result.ok() ? "finished" : "stopped");
         },
         "stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> started{false};
        std::string ended;
        ASSERT_TRUE(Thread::detach("Waiting worker", [&] {
            started = true;
            ended = c.wait();
        }));
        ASSERT_TRUE(test::waitFor([&] { return started.load(); }));
        EXPECT_EQ(Thread::endAll(kEndBound), std::vector<std::string>{});
        EXPECT_EQ(ended, c.ended);
        // The ending is over: threads start again, for the next life of the application.
        EXPECT_FALSE(Thread::ending());
        std::atomic<bool> ranAgain{false};
        ASSERT_TRUE(Thread::detach("Next life", [&] { ranAgain = true; }));
        ASSERT_TRUE(test::waitFor([&] { return ranAgain.load(); }));
    }
    ::close(peer[0]);
    ::close(peer[1]);
}

TEST(ThreadEnd, NoThreadStartsWhileTheThreadsEnd) {
    std::optional<bool> startedFromHook;
    const std::uint64_t hook = Thread::addEndHook([&] { startedFromHook = Thread::detach("Late start", [] {}); });
    EXPECT_EQ(Thread::endAll(kEndBound), std::vector<std::string>{});
    Thread::removeEndHook(hook);
    EXPECT_EQ(startedFromHook, std::optional<bool>(false));
    // A hook removed is not run again.
    startedFromHook.reset();
    EXPECT_EQ(Thread::endAll(kEndBound), std::vector<std::string>{});
    EXPECT_FALSE(startedFromHook.has_value());
}

// The end's hooks run with no lock held: a hook may let go of a hook (its own, as a read that
// the end cut short does), or wait for a thread that is letting go of its own hook. Only a hook
// that is running on another thread is waited for by the one letting go of it.
TEST(ThreadEnd, AHookMayLetGoOfHooksOrWaitForAThreadThatDoes) {
    struct Case {
        const char* name;
        bool byAnotherThread;  // the worker lets go of the hook while the end's hook waits for it
    };
    const Case cases[] = {{"the hook lets go of itself", false}, {"a thread lets go of its hook", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::uint64_t> ownId{0}, workersId{0};
        std::atomic<bool> letGo{false}, waitedFor{false};
        std::atomic<int> ownRuns{0}, workersRuns{0};
        workersId = Thread::addEndHook([&] { ++workersRuns; });
        std::thread worker;
        ownId = Thread::addEndHook([&] {
            ++ownRuns;
            if (!c.byAnotherThread) {
                Thread::removeEndHook(ownId);
                letGo = true;
                return;
            }
            worker = std::thread([&] {
                Thread::removeEndHook(workersId);
                letGo = true;
            });
            waitedFor = test::waitFor([&] { return letGo.load(); });
        });
        EXPECT_EQ(Thread::endAll(kEndBound), std::vector<std::string>{});
        if (worker.joinable()) worker.join();
        EXPECT_TRUE(letGo.load());
        EXPECT_EQ(waitedFor.load(), c.byAnotherThread);
        // A hook let go of does not run again; the other still does.
        EXPECT_EQ(Thread::endAll(kEndBound), std::vector<std::string>{});
        if (worker.joinable()) worker.join();
        EXPECT_EQ(ownRuns.load(), c.byAnotherThread ? 2 : 1);
        EXPECT_EQ(workersRuns.load(), c.byAnotherThread ? 1 : 2);
        Thread::removeEndHook(ownId);
        Thread::removeEndHook(workersId);
    }
}

// A thread that nothing of the ending reaches is named, not waited for beyond the bound, and
// joined by a later ending once it has returned.
TEST(ThreadEnd, AThreadThatDoesNotEndInTimeIsNamedAndJoinedLater) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    ASSERT_TRUE(Thread::detach("Stubborn worker", [&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
    }));
    EXPECT_EQ(Thread::endAll(0), std::vector<std::string>{"Stubborn worker"});
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(Thread::endAll(kEndBound), std::vector<std::string>{});
}

// A thread that serves one application life after another is left running by an application's
// end (its waits are cut short with the others'), and ended only for good (below) or by its owner.
TEST(ThreadEnd, AThreadOfTheProcessOutlivesAnApplicationsEnd) {
    struct Held {
        std::mutex m;
        std::condition_variable_any cv;
        bool released = false;  // by its owner
        bool ended = false;
    };
    auto held = std::make_shared<Held>();
    ASSERT_TRUE(Thread::detach(
        "Process worker",
        [held] {
            std::unique_lock lock(held->m);
            while (!Thread::endingForGood() && !held->released)
                held->cv.wait(lock, Thread::endToken(), [&] { return held->released; });
            held->ended = true;
            held->cv.notify_all();
        },
        Thread::Lifetime::Process));
    EXPECT_EQ(Thread::endAll(kEndBound), std::vector<std::string>{});
    {
        std::unique_lock lock(held->m);
        EXPECT_FALSE(held->ended);
        held->released = true;
        held->cv.notify_all();
        held->cv.wait(lock, [&] { return held->ended; });
    }
    // Its work is let go of just before it counts as returned: once it is, the process's exit,
    // which does not wait for a thread of the process's lifetime, finds it returned and joins it.
    std::weak_ptr<Held> watch = held;
    held.reset();
    while (!watch.expired()) std::this_thread::yield();
}

// The process leaves once its threads are ended: through exit() when all were joined, and
// otherwise without tearing down the static objects and libraries under the one still running.
TEST(ThreadExit, AThreadStillRunningKeepsTheStaticTeardownFromRunningUnderIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Stands for the static teardown: its own status shows that it ran.
    static void (*const teardown)() = [] { ::_exit(7); };
    EXPECT_EXIT(
        {
            std::atexit(teardown);
            Thread::detach("Quick worker", [] {});
            Thread::detach(
                "Process worker",
                [] {
                    while (!Thread::endingForGood()) Thread::pause(3600);
                },
                Thread::Lifetime::Process);
            Thread::exitProcess(3, kEndBound);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            std::atexit(teardown);
            Thread::detach("Stubborn worker", [] {
                for (;;) ::pause();
            });
            Thread::exitProcess(3, 0);
        },
        ::testing::ExitedWithCode(3), "Thread \"Stubborn worker\" did not end");
}

// An owner that ends its thread itself at exit (the web engine) asks for that before its thread
// starts; the exit must still let it do so before the threads are ended and joined, or the join
// gives up on a thread that was never told to stop.
TEST(ThreadExit, AnOwnersExitHandlerRunsBeforeTheThreadsAreJoinedHoweverEarlyItWasAsked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<int> seen{0};
            std::atexit([] { ::_exit(seen.load()); });  // the last handler: after the join
            Thread::atExit([] { seen = Thread::endingForGood() ? 5 : 6; });
            Thread::detach("Owned worker", [] {});
            std::exit(0);
        },
        ::testing::ExitedWithCode(6), "");
}

}  // namespace
}  // namespace plat
