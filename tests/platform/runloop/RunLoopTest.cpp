/*
 * Exercises run loops with their timers, sources, queued calls and turn observers, first on a
 * clock moved by hand and then on worker threads in real time. The manual-clock tests put work on
 * the main loop, run or advance it, and compare what ran, in which order and at which clock
 * reading. The worker tests start a loop on its own thread, publish it through an atomic flag,
 * hand it work from outside, then stop the loop and join the thread. The main loop is shared by
 * the tests, so each has to take back the sources and observers it adds there. An idle source
 * often serves to keep a mode from being empty, since a run in an empty mode returns at once.
 */
#include <memory>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Helpers.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileDescriptorSource.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/runtime/Exception.h"
#include "support/FlagWait.h"

namespace plat {
namespace {

using Result = RunLoop::RunResult;
// Not a common mode on the main loop, so work for the default or common modes has to stay put
// while this one runs. ModesDecideWhatRuns marks it common, but on the loop of a short-lived
// thread.
constexpr const char* kPrivateMode = "KXHTTPRequestRunLoopMode";

// Main-thread tests on a manual clock; every timer a test leaves behind is invalidated.
class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override { clock = ManualClock::install(); }
    // The order matters: with the timers invalidated, a repeating one cannot fire during the
    // drain, and the calls still queued run before the manual clock is taken out.
    void TearDown() override {
        for (auto& t : timers) t->invalidate();
        clock->runUntilIdle();
        Clock::install(nullptr);
    }
    // Hands the timer back, so that it can wrap the call that makes one. The list holds a
    // reference, so a timer stays alive until it is invalidated even where the test ignores the
    // result.
    kx::Ref<Timer> keep(kx::Ref<Timer> t) {
        timers.push_back(t);
        return t;
    }
    double elapsed() const { return Clock::now(); }  // the manual clock starts at 0

    std::shared_ptr<ManualClock> clock;
    std::vector<kx::Ref<Timer>> timers;
};

TEST_F(ManualClockTest, QueuedCallsRunInOrderAndOnlyWhenTheLoopRuns) {
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) performOnMainThread([&order, i] { order.push_back(i); }, false);
    // Queued from another thread, after the first five.
    std::thread([&order] {
        // The join right after makes the order certain: this call is in the queue before the test
        // goes on, so it must come sixth.
        performOnMainThread([&order] { order.push_back(5); }, false);
    }).join();
    EXPECT_TRUE(order.empty()) << "no-wait calls are queued, even on the main thread";
    clock->runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A call that runs the loop re-entrantly must not let later calls overtake those queued
// before it.
TEST_F(ManualClockTest, NestedRunKeepsQueueOrder) {
    std::vector<std::string> order;
    auto loop = RunLoop::main();
    loop->perform([&] {
        order.push_back("a");
        loop->perform([&] { order.push_back("c"); });
        // The queue holds b and now c behind it, so the nested run executes both before a goes on.
        // The outer run then finds neither left, which gives a, b, c, a-end.
        loop->runUntilIdle();
        order.push_back("a-end");
    });
    // Queued before the loop runs at all, hence ahead of c, which is queued only once a is
    // running.
    loop->perform([&] { order.push_back("b"); });
    clock->runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a-end"}));
}

TEST_F(ManualClockTest, TimersFireAtTheirDatesInOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, bool>> timers;  // interval, repeats
        // Applied one after the other: 0.5 and 0.5 bring the clock to 1.0, so a timer of 1.0 must
        // stay silent in the first step and fire in the second.
        std::vector<double> advances;
        std::vector<std::pair<int, double>> expected;  // timer index, clock reading when it fired
    };
    // In the last case one advance of 1.0 must stop at five dates: the repeating timer at 0.25 and
    // 0.5, the one-shot at 0.6, then the repeating one at 0.75 and 1.0.
    const Case cases[] = {
        {"one-shot not yet due, then due", {{1.0, false}}, {0.5, 0.5}, {{0, 1.0}}},
        {"one-shot fires once", {{1.0, false}}, {5.0}, {{0, 1.0}}},
        {"repeating fires at each tick", {{1.0, true}}, {3.5}, {{0, 1.0}, {0, 2.0}, {0, 3.0}}},
        {"earlier date first, ties by order added", {{2.0, false}, {1.0, false}, {1.0, false}}, {2.0},
         {{1, 1.0}, {2, 1.0}, {0, 2.0}}},
        {"repeating interleaves with one-shots", {{0.25, true}, {0.6, false}}, {1.0},
         {{0, 0.25}, {0, 0.5}, {1, 0.6}, {0, 0.75}, {0, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a clock that starts at 0 again, as its expected readings are absolute.
        // On the clock of the case before, a timer of 1.0 would be dated from wherever that case
        // had ended.
        clock = ManualClock::install();
        std::vector<std::pair<int, double>> fired;
        for (std::size_t i = 0; i < c.timers.size(); ++i) {
            auto [interval, repeats] = c.timers[i];
            // The reading is taken inside the callback, so it shows the timer's own date and not
            // the end of the advance: a one-shot of 1.0 under an advance of 5.0 must record 1.0.
            keep(Timer::scheduled(interval, repeats, [&fired, i](Timer&) { fired.emplace_back(int(i), Clock::now()); }));
        }
        for (double a : c.advances) clock->advance(a);
        // Compared without a tolerance: the quarter and whole seconds are exact in binary, and 0.6
        // is counted from a clock at 0.
        EXPECT_EQ(fired, c.expected);
        // The callbacks refer to `fired`, which goes at the end of this round, so no timer may
        // outlive it.
        for (auto& t : timers) t->invalidate();
        timers.clear();
    }
}

// Covers three moments to invalidate a timer: before it is due, from its own callback, and from
// the callback of another timer.
TEST_F(ManualClockTest, InvalidatedTimersNeverFire) {
    int before = 0, self = 0, other = 0;
    auto early = keep(Timer::scheduled(1.0, false, [&](Timer&) { ++before; }));
    early->invalidate();
    kx::Ref<Timer> victim = keep(Timer::scheduled(3.0, true, [&](Timer&) { ++other; }));
    keep(Timer::scheduled(1.0, true, [&](Timer& t) {
        // The second tick comes at 2.0, a second before the victim's first date of 3.0. The rest
        // of the advance to 10 must therefore fire neither, leaving `self` at 2 and `other` at 0.
        if (++self == 2) {
            t.invalidate();
            victim->invalidate();
        }
    }));
    clock->advance(10);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(self, 2);
    EXPECT_EQ(other, 0);
    EXPECT_FALSE(early->isValid());
    EXPECT_FALSE(victim->isValid());
}

TEST_F(ManualClockTest, OneShotIsInvalidAfterFiringAndReleasesItsCallback) {
    auto token = std::make_shared<int>(0);
    auto t = keep(Timer::scheduled(1.0, false, [token](Timer&) { ++*token; }));
    // One reference is the test's own and the other is the callback's capture.
    EXPECT_EQ(token.use_count(), 2);
    clock->advance(1.0);
    EXPECT_EQ(*token, 1);
    EXPECT_FALSE(t->isValid());
    // The timer object itself is still alive here, held by `t` and the fixture, so the count can
    // drop to 1 only if the timer let go of its callback.
    EXPECT_EQ(token.use_count(), 1) << "a spent timer must not keep what its callback captured";
}

// Work scheduled by a timer within an advance runs at its own time within that advance.
TEST_F(ManualClockTest, AdvanceRunsWorkScheduledOnTheWay) {
    std::vector<std::pair<std::string, double>> log;
    keep(Timer::scheduled(1.0, false, [&](Timer&) {
        log.emplace_back("timer", Clock::now());
        // Dated from the timer's own moment: 1.0 plus 0.5 gives 1.5, which still lies within the
        // advance to 2.0. Counted from the end of the advance it would not run in this test.
        keep(performAfterDelay([&] { log.emplace_back("delayed", Clock::now()); }, 0.5));
        performOnMainThread([&] { log.emplace_back("queued", Clock::now()); }, false);
    }));
    clock->advance(2.0);
    // The queued call comes before the delayed one although it was made after it: it runs while
    // the clock still reads 1.0.
    EXPECT_EQ(log, (std::vector<std::pair<std::string, double>>{{"timer", 1.0}, {"queued", 1.0}, {"delayed", 1.5}}));
    EXPECT_EQ(elapsed(), 2.0);
}

TEST_F(ManualClockTest, DelayZeroRunsOnTheNextPassNotAtOnce) {
    int ran = 0;
    keep(performAfterDelay([&] { ++ran; }, 0));
    EXPECT_EQ(ran, 0);
    // The clock does not move here, so a delay of 0 must be due at the present reading.
    clock->runUntilIdle();
    EXPECT_EQ(ran, 1);
}

TEST_F(ManualClockTest, WallDateMovesWithTheClock) {
    kx::Date start = Clock::date();
    clock->advance(90);
    // Only the difference is checked, so the test does not depend on the date at which the manual
    // clock starts.
    EXPECT_DOUBLE_EQ(Clock::date().sinceReferenceDate - start.sinceReferenceDate, 90.0);
    EXPECT_THROW(clock->advance(-1), kx::Exception);
}

TEST_F(ManualClockTest, ModesDecideWhatRuns) {
    struct Case {
        const char* name;
        // May be the common modes, which stand for whichever modes the loop has marked common. The
        // last two cases differ in that mark alone, and so does their outcome.
        std::string addedFor;
        bool markPrivateCommon;
        std::string runIn;
        bool fires;
    };
    const Case cases[] = {
        {"private timer, default run", kPrivateMode, false, RunLoop::kDefaultMode, false},
        {"private timer, private run", kPrivateMode, false, kPrivateMode, true},
        {"default timer, private run", RunLoop::kDefaultMode, false, kPrivateMode, false},
        {"common timer, default run", RunLoop::kCommonModes, false, RunLoop::kDefaultMode, true},
        {"common timer, private run", RunLoop::kCommonModes, false, kPrivateMode, false},
        {"common timer, private mode marked common", RunLoop::kCommonModes, true, kPrivateMode, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh loop per case, so that marking a mode common does not leak into the next.
        std::atomic<int> fired{0};
        std::thread([&] {
            auto loop = RunLoop::current();
            if (c.markPrivateCommon) loop->addCommonMode(kPrivateMode);
            // Due at once, so the mode alone decides whether it fires.
            auto t = Timer::make(0, false, [&](Timer&) { ++fired; });
            loop->addTimer(t, c.addedFor);
            // Keeps both modes from counting as empty, so the run really polls.
            auto idle = std::make_shared<RunLoopSource>();
            loop->addSource(idle, RunLoop::kCommonModes);
            // The common modes take in the private mode only where the case marks it, so the
            // source is added to that mode by name as well.
            loop->addSource(idle, kPrivateMode);
            // The limit is the present moment: a due timer still gets its pass, and a case in
            // which nothing may fire returns without waiting.
            loop->runMode(c.runIn, Clock::now());
            t->invalidate();
            idle->invalidate();
        }).join();
        EXPECT_EQ(fired.load(), c.fires ? 1 : 0);
    }
}

TEST_F(ManualClockTest, MainThreadCallsWaitWhileAPrivateModeRuns) {
    auto loop = RunLoop::main();
    int queued = 0, privateFired = 0;
    performOnMainThread([&] { ++queued; }, false);
    auto t = Timer::make(0, false, [&](Timer&) { ++privateFired; });
    loop->addTimer(keep(t), kPrivateMode);
    // Keeps the mode from being empty once the one-shot timer has fired, so that the run ends by
    // its time limit and not for want of anything to wait for.
    auto source = std::make_shared<RunLoopSource>();
    loop->addSource(source, kPrivateMode);
    EXPECT_EQ(loop->runMode(kPrivateMode, Clock::now()), Result::TimedOut);
    EXPECT_EQ(privateFired, 1);
    EXPECT_EQ(queued, 0);
    // Shows that the call was held back and not lost: it runs as soon as the loop serves the
    // default mode again.
    clock->runUntilIdle();
    EXPECT_EQ(queued, 1);
    source->invalidate();
}

// The steps build on each other: `source` stays in the default mode from its adding until the end,
// so a run there ends for the reason under test and not because the mode is empty.
TEST_F(ManualClockTest, RunModeSaysWhyItReturned) {
    auto loop = RunLoop::main();
    EXPECT_EQ(loop->runMode("EmptyMode", RunLoop::kDistantFuture), Result::Finished);
    // The common modes name a set and are no mode to run in, so the run returns at once in spite
    // of its distant limit.
    EXPECT_EQ(loop->runMode(RunLoop::kCommonModes, RunLoop::kDistantFuture), Result::Finished);

    auto source = std::make_shared<RunLoopSource>();
    loop->addSource(source, RunLoop::kDefaultMode);
    // The source is there but not signalled, which makes this a timeout, while the empty mode
    // above was finished.
    EXPECT_EQ(loop->runMode(RunLoop::kDefaultMode, Clock::now()), Result::TimedOut);

    loop->perform([] {});
    // A queued call counts as a handled source, and that ends a run left at its default of
    // returning after one.
    EXPECT_EQ(loop->runMode(RunLoop::kDefaultMode, RunLoop::kDistantFuture), Result::HandledSource);

    int performed = 0;
    auto signalled = std::make_shared<RunLoopSource>([&] { ++performed; });
    loop->addSource(signalled, RunLoop::kDefaultMode);
    signalled->signal();
    EXPECT_EQ(loop->runMode(RunLoop::kDefaultMode, RunLoop::kDistantFuture), Result::HandledSource);
    EXPECT_EQ(performed, 1);

    loop->perform([&] { loop->stop(); });
    // With false the run goes on after a handled source, so the stop is what ends it.
    EXPECT_EQ(loop->runMode(RunLoop::kDefaultMode, RunLoop::kDistantFuture, false), Result::Stopped);

    // A timer firing does not end a run that returns after a source.
    int ticks = 0;
    keep(Timer::scheduled(0, false, [&](Timer&) { ++ticks; }));
    EXPECT_EQ(loop->runMode(RunLoop::kDefaultMode, Clock::now()), Result::TimedOut);
    EXPECT_EQ(ticks, 1);

    source->invalidate();
    signalled->invalidate();
    // With both sources invalidated the mode is empty again. Were either still counted, this run
    // would block for good.
    EXPECT_EQ(loop->runMode(RunLoop::kDefaultMode, RunLoop::kDistantFuture), Result::Finished);
}

TEST_F(ManualClockTest, StopEndsOnlyTheInnermostRun) {
    auto loop = RunLoop::main();
    std::vector<std::string> log;
    auto source = std::make_shared<RunLoopSource>();
    loop->addSource(source, RunLoop::kDefaultMode);
    loop->perform([&] {
        // Queued before the nested run starts, so it executes inside that run. The log then shows
        // that the inner run was the one it ended.
        loop->perform([&] { loop->stop(); });
        log.push_back(loop->runMode(RunLoop::kDefaultMode, RunLoop::kDistantFuture, false) == Result::Stopped
                          ? "inner stopped"
                          : "inner other");
        // The outer run is still going and needs a stop of its own. Without this call it would
        // wait for good, since its limit is distant and the idle source keeps the mode from being
        // empty.
        loop->perform([&] { loop->stop(); });
    });
    EXPECT_EQ(loop->runMode(RunLoop::kDefaultMode, RunLoop::kDistantFuture, false), Result::Stopped);
    EXPECT_EQ(log, (std::vector<std::string>{"inner stopped"}));
    source->invalidate();
}

TEST_F(ManualClockTest, LoopsAreRunOnlyByTheirOwnThread) {
    auto main = RunLoop::main();
    bool threw = false;
    std::thread([&] {
        try {
            main->runMode(RunLoop::kDefaultMode, 0);
        } catch (const kx::Exception& e) {
            // Another name leaves the flag false and fails the test. An exception of another type
            // would leave the thread's function and end the process.
            threw = e.name() == kx::kNSInternalInconsistencyException;
        }
    }).join();
    EXPECT_TRUE(threw);
}

TEST_F(ManualClockTest, TurnObserversRunAfterEachPassAndWhatTheyQueueRunsInTheSameRun) {
    auto loop = RunLoop::main();
    std::vector<std::string> log;
    bool queued = false;
    auto id = loop->addTurnObserver([&] {
        log.push_back("turn");
        // The observer queues its call once. If it did so at each turn, every such call would
        // bring a further pass with a further turn, and the run would never become idle.
        if (!queued) {
            queued = true;
            loop->perform([&] { log.push_back("from observer"); });
        }
    });
    loop->perform([&] { log.push_back("call"); });
    clock->runUntilIdle();
    // The call, the end of its pass, the observer's own call in a further pass, and the end of
    // that pass; an idle pass still ends with the observer.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "call");
    EXPECT_EQ(log[1], "turn");
    EXPECT_EQ(log[2], "from observer");
    EXPECT_EQ(log[3], "turn");
    loop->removeTurnObserver(id);
    log.clear();
    loop->perform([&] { log.push_back("call"); });
    clock->runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"call"}));
}

TEST_F(ManualClockTest, TurnObserversRunOnlyInTheirModes) {
    auto loop = RunLoop::main();
    std::vector<std::string> seen;
    auto common = loop->addTurnObserver([&] { seen.push_back("common"); });
    // The observer above names no mode and so belongs to the common ones; this one is tied to the
    // private mode.
    auto privateOnly = loop->addTurnObserver([&] { seen.push_back("private"); }, kPrivateMode);
    // Nothing is queued, yet the run makes a pass, and the end of that pass must be seen exactly
    // once.
    loop->runUntilIdle(kPrivateMode);
    EXPECT_EQ(seen, (std::vector<std::string>{"private"})) << "a private mode is no common mode";
    seen.clear();
    clock->runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"common"}));
    loop->removeTurnObserver(common);
    loop->removeTurnObserver(privateOnly);
}

TEST_F(ManualClockTest, TurnObserverIsNotReenteredByANestedRun) {
    auto loop = RunLoop::main();
    int depth = 0, maxDepth = 0, calls = 0;
    auto id = loop->addTurnObserver([&] {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        // Only the first call runs the loop again, so the recursion is bounded even if the
        // observer were entered anew. In that case `depth` would reach 2 and `maxDepth` would keep
        // it.
        if (calls == 1) loop->runUntilIdle();
        --depth;
    });
    clock->runUntilIdle();
    loop->removeTurnObserver(id);
    EXPECT_EQ(maxDepth, 1);
}

// ---- real clock: workers and the main thread

TEST(MainThreadHandOver, WaitOnTheMainThreadRunsAtOnce) {
    ASSERT_TRUE(Thread::isMainThread());
    int ran = 0;
    // Nobody runs the loop in this test, so the call has to run right here: one that was only
    // queued would leave the count at 0, and a real wait would never end.
    performOnMainThread([&] { ++ran; }, true);
    EXPECT_EQ(ran, 1);
    RunLoop::main()->perform([&] { ++ran; }, true);
    EXPECT_EQ(ran, 2);
}

TEST(MainThreadHandOver, WorkerWaitsUntilTheMainThreadHasRunTheCall) {
    std::atomic<bool> ranOnMain{false}, workerResumed{false}, sawItRun{false};
    ASSERT_TRUE(Thread::detach("Hand-over test thread", [&] {
        EXPECT_FALSE(Thread::isMainThread());
        performOnMainThread([&] { ranOnMain = Thread::isMainThread(); }, true);
        // Taken straight after the waiting call returns. Looking at `ranOnMain` at the end of the
        // test would not show whether the worker had been let go too early.
        sawItRun = ranOnMain.load();
        // Set last, because the thread is detached: once the main thread sees the flag, the test
        // may end and take the locals used above with it.
        workerResumed = true;
    }));
    // The main thread has to run its loop here, since the worker stays blocked until its call is
    // served.
    ASSERT_TRUE(test::runMainUntil([&] { return workerResumed.load(); }));
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(sawItRun) << "the worker must not resume before the call has run";
}

TEST(MainThreadHandOver, WorkerDoesNotWaitWithoutWait) {
    std::atomic<bool> queued{false};
    std::atomic<int> ran{0};
    // The join returns although the main loop is not running, which it could not if the worker
    // waited for its call.
    std::thread([&] {
        performOnMainThread([&] { ++ran; }, false);
        queued = true;
    }).join();
    EXPECT_TRUE(queued);
    EXPECT_EQ(ran.load(), 0);
    // Also needed for cleaning up: the queued call refers to `ran`, so it must have run before the
    // test returns.
    ASSERT_TRUE(test::runMainUntil([&] { return ran.load() == 1; }));
}

TEST(MainThreadHandOver, WaitingOnALoopWhoseThreadEndedReturns) {
    kx::Ref<RunLoop> dead;
    // The reference keeps the loop object alive after its thread has ended, which leaves a loop
    // that nobody will run again.
    std::thread([&] { dead = RunLoop::current(); }).join();
    bool ran = false;
    DeclaredWait declared("a test of the wait itself: it must end when the loop's thread has");
    dead->perform([&] { ran = true; }, true);  // must not hang
    EXPECT_FALSE(ran);
}

// What is dropped never runs, in any mode, and lets go of what it held at once; the loop
// serves what is queued afterwards.
TEST(MainThreadHandOver, DroppedCallsNeverRunAndLetGoOfWhatTheyHeld) {
    auto loop = RunLoop::main();
    // Empties the queue for both modes first, or calls left by earlier tests would be counted
    // among the three dropped below.
    loop->runUntilIdle();
    loop->runUntilIdle(kPrivateMode);
    auto held = std::make_shared<int>(0);
    int ran = 0;
    loop->perform([&ran, held] { ++ran; });
    loop->perform([&ran, held] { ++ran; }, {kPrivateMode}, false);
    std::thread([&ran, held, loop] { loop->perform([&ran, held] { ++ran; }); }).join();
    // The three are one call in the default way, one for the private mode and one queued from
    // another thread. A single drop takes them all, whatever their mode.
    EXPECT_EQ(loop->dropQueuedCalls(), 3u);
    // Only the test's own reference is left, and the loop has not run in between, so the drop
    // itself released the captures.
    EXPECT_EQ(held.use_count(), 1);
    loop->runUntilIdle();
    loop->runUntilIdle(kPrivateMode);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(loop->dropQueuedCalls(), 0u);
    loop->perform([&ran] { ++ran; });
    loop->runUntilIdle();
    EXPECT_EQ(ran, 1);
}

// A worker's loop serving a descriptor source, stopped from another thread.
TEST(WorkerRunLoop, ServesADescriptorSourceAndStopsFromAnotherThread) {
    int fds[2];
    // Non-blocking, so that a read in the callback cannot hold up the loop's thread when there is
    // nothing to read.
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    std::mutex m;
    std::string received;
    std::atomic<bool> running{false};
    std::atomic<int> result{-1};
    kx::Ref<RunLoop> workerLoop;
    std::atomic<bool> haveLoop{false};
    kx::Ref<FileDescriptorSource> source;

    std::thread worker([&] {
        auto loop = RunLoop::current();
        source = std::make_shared<FileDescriptorSource>(fds[0], FileDescriptorSource::Readable,
                                                        [&](FileDescriptorSource& s, unsigned events) {
            ASSERT_TRUE(events & FileDescriptorSource::Readable);
            char buf[64];
            ssize_t n = ::read(s.fd(), buf, sizeof buf);
            // The text is appended on the worker's thread while the test's thread looks at it, so
            // both take this lock.
            std::lock_guard lock(m);
            if (n > 0) received.append(buf, std::size_t(n));
        });
        ASSERT_TRUE(loop->addFileSource(source, RunLoop::kDefaultMode));
        workerLoop = loop;
        haveLoop = true;
        // Set by a queued call and not directly, so the flag says that the loop is serving its
        // queue and not merely that the thread has started.
        loop->perform([&] { running = true; });
        loop->run();
        result = 1;
    });
    ASSERT_TRUE(test::waitFor([&] { return running.load(); }));
    ASSERT_EQ(::write(fds[1], "hello", 5), 5);
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard lock(m);
        return received == "hello";
    }));
    // The loop keeps waiting while nothing is readable; stop() from here ends run().
    EXPECT_EQ(result.load(), -1);
    workerLoop->stop();
    worker.join();
    EXPECT_EQ(result.load(), 1);
    // Invalidated before the descriptor is closed, since the system may give out the same number
    // again.
    source->invalidate();
    ::close(fds[0]);
    ::close(fds[1]);
}

// A loop that watches no descriptor makes no system call to look for descriptor events. One
// given to it from another thread is still served, whether the loop sleeps when it comes or
// is busy with calls handed to it (and so spins before it sleeps), and whether the descriptor
// is readable before it is added or only after.
TEST(WorkerRunLoop, ADescriptorAddedFromAnotherThreadReachesALoopThatWatchedNone) {
    struct Case {
        const char* name;
        bool busy;           // calls are handed to the loop just before the source comes
        bool readableFirst;  // the descriptor is readable before it is added
    };
    const Case cases[] = {
        {"asleep, readable after", false, false},
        {"asleep, readable before", false, true},
        {"busy, readable after", true, false},
        {"busy, readable before", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        std::atomic<int> calls{0};
        std::atomic<int> reads{0};
        std::atomic<bool> haveLoop{false};
        kx::Ref<RunLoop> workerLoop;
        // Gives the loop something to wait for that is no descriptor. Without it the mode would be
        // empty and the run could end before the descriptor arrives.
        auto keep = std::make_shared<RunLoopSource>([] {});
        std::thread worker([&] {
            auto loop = RunLoop::current();
            loop->addSource(keep, RunLoop::kDefaultMode);
            workerLoop = loop;
            haveLoop = true;
            loop->run();
        });
        ASSERT_TRUE(test::waitFor([&] { return haveLoop.load(); }));
        if (c.busy) {
            for (int i = 0; i < 200; ++i) {
                const int before = calls.load();
                workerLoop->perform([&] { ++calls; });
                // Each call must have run before the next is handed over, so the loop gets the 200
                // calls one at a time and not as one batch.
                ASSERT_TRUE(test::waitFor([&] { return calls.load() > before; }));
            }
        }
        auto source = std::make_shared<FileDescriptorSource>(fds[0], FileDescriptorSource::Readable,
                                                             [&](FileDescriptorSource& s, unsigned) {
                                                                 char buf[16];
                                                                 // Counts only a read that brought data. Each case
                                                                 // writes a single byte, so exactly one such read can
                                                                 // come.
                                                                 if (::read(s.fd(), buf, sizeof buf) > 0) ++reads;
                                                             });
        if (c.readableFirst) {
            ASSERT_EQ(::write(fds[1], "x", 1), 1);
        }
        ASSERT_TRUE(workerLoop->addFileSource(source, RunLoop::kDefaultMode));
        // Here the source is added first, so the byte has to be noticed by a loop that already
        // watches the descriptor.
        if (!c.readableFirst) {
            ASSERT_EQ(::write(fds[1], "x", 1), 1);
        }
        EXPECT_TRUE(test::waitFor([&] { return reads.load() == 1; }));
        workerLoop->stop();
        worker.join();
        source->invalidate();
        keep->invalidate();
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// A loop that only wakes when it has to must never sleep through work handed to it: calls,
// source signals and interest changes come from several threads while the loop alternates
// between running them and blocking with nothing else (no timer) to wake it.
TEST(WorkerRunLoop, HandOversFromOtherThreadsAreNeverSleptThrough) {
    constexpr int kPosters = 4;
    // With four posters this makes 12000 calls, and each must run: the check after the joins asks
    // for the exact number.
    constexpr int kEach = 3000;
    std::atomic<int> calls{0};
    std::atomic<int> signals{0};
    std::atomic<bool> haveLoop{false};
    kx::Ref<RunLoop> workerLoop;
    auto source = std::make_shared<RunLoopSource>([&] { ++signals; });
    std::thread worker([&] {
        auto loop = RunLoop::current();
        loop->addSource(source, RunLoop::kDefaultMode);
        workerLoop = loop;
        haveLoop = true;
        loop->run();
    });
    ASSERT_TRUE(test::waitFor([&] { return haveLoop.load(); }));
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                workerLoop->perform([&] { ++calls; });
                // Posters 0 to 3 signal at different remainders of 7, so signals fall between
                // calls at varying places. Each poster signals 429 times in 3000 rounds, but no
                // total is checked, only that a later signal is still seen.
                if (i % 7 == p) source->signal();
                // Now and then the loop is given time to fall asleep before the next one.
                if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (auto& t : posters) t.join();
    EXPECT_TRUE(test::waitFor([&] { return calls.load() == kPosters * kEach; }));
    // The last signal is always seen, however many came before it.
    const int before = signals.load();
    // The posters have been joined, so no other thread signals now. If this one were slept
    // through, nothing would wake the loop for it.
    source->signal();
    EXPECT_TRUE(test::waitFor([&] { return signals.load() > before; }));
    workerLoop->stop();
    worker.join();
    source->invalidate();
}

// Hand-overs whose wake-up waits for the end of the sender's turn still reach a loop that
// sleeps with nothing else to wake it, whichever way the sender runs: the turn (a queued call,
// a timer) ends in a wait that blocks for good, in a nested run, or there is no turn at all. They arrive in the order
// they were queued.
TEST(WorkerRunLoop, HandOversAfterTheTurnReachASleepingLoopInOrder) {
    // A thread whose loop runs until stopped, kept waiting by a source never signalled.
    struct Worker {
        kx::Ref<RunLoop> loop;
        // Started in the constructor's body and not by an initialiser here, because the thread
        // uses members declared after it.
        std::thread thread;
        std::shared_ptr<RunLoopSource> idle = std::make_shared<RunLoopSource>();
        std::atomic<bool> quit{false};
        Worker() {
            std::atomic<bool> ready{false};
            thread = std::thread([this, &ready] {
                loop = RunLoop::current();
                loop->addSource(idle, RunLoop::kDefaultMode);
                // The loop is stored before the flag is set, so whoever has seen the flag may read
                // `loop` from another thread.
                ready = true;
                while (!quit) loop->runMode(RunLoop::kDefaultMode, RunLoop::kDistantFuture, false);
            });
            EXPECT_TRUE(test::waitFor([&] { return ready.load(); }));
        }
        ~Worker() {
            // Set before either stop: a run that ended while this was still false would be
            // followed by another, with no stop left for it.
            quit = true;
            // The queued stop ends the outer run should the first one end a nested run.
            loop->perform([l = loop] { l->stop(); });
            loop->stop();
            thread.join();
            idle->invalidate();
        }
    };
    // `arrived` is signalled once the target has run every hand-over.
    using Sender = std::function<void(Worker& sender, const std::function<void()>& send,
                                      const std::shared_ptr<RunLoopSource>& arrived)>;
    const struct {
        const char* name;
        Sender run;
    } cases[] = {
        {"a queued call of a running loop",
         [](Worker& w, const std::function<void()>& send, const std::shared_ptr<RunLoopSource>&) { w.loop->perform(send); }},
        {"a timer of a running loop",
         [](Worker& w, const std::function<void()>& send, const std::shared_ptr<RunLoopSource>&) {
             // A delay of 0 makes the hand-overs leave from a timer's callback, a different kind
             // of turn from the queued call above.
             w.loop->performAfterDelay(send, 0);
         }},
        {"a nested run inside a queued call",
         [](Worker& w, const std::function<void()>& send, const std::shared_ptr<RunLoopSource>& arrived) {
             // `send` is copied into the call, as the call runs on the sender's thread and
             // possibly after this function has returned.
             w.loop->perform([&w, send, arrived] {
                 send();
                 // The inner run waits for the target's answer: the wake-ups owed by the outer
                 // turn go out before it blocks.
                 w.loop->addSource(arrived, "nested");
                 // The outer turn cannot end before this run returns, and this run returns only
                 // after the target has executed all six hand-overs. Wake-ups kept back until the
                 // end of the outer turn would leave both loops asleep, each waiting for the
                 // other.
                 w.loop->runMode("nested", RunLoop::kDistantFuture, true);
                 w.loop->removeSource(arrived, "nested");
             });
         }},
        {"a thread that runs no loop",
         [](Worker&, const std::function<void()>& send, const std::shared_ptr<RunLoopSource>&) { std::thread(send).join(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Worker target, sender;
        std::mutex m;
        std::vector<int> order;
        auto arrived = std::make_shared<RunLoopSource>([] {});
        auto note = [&](int n) {
            std::lock_guard lock(m);
            order.push_back(n);
            // The sixth hand-over gives the answer. Only the nested-run case has the source in a
            // loop; the other cases rely on the wait for six entries below.
            if (order.size() == 6) arrived->signal();
        };
        c.run(sender, [&] {
            // `n` is copied into each call, so the numbers record the order of queueing. All six
            // go to the target's loop from the sender's thread.
            for (int n = 0; n < 6; ++n) target.loop->performAfterTurn([&, n] { note(n); });
        }, arrived);
        EXPECT_TRUE(test::waitFor([&] {
            std::lock_guard lock(m);
            return order.size() == 6;
        }));
        {
            std::lock_guard lock(m);
            EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        }
        arrived->invalidate();
    }
}

TEST(WorkerRunLoop, SynchronousWaitInAPrivateModeSeesOnlyItsOwnSource) {
    int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(efd, 0);
    std::atomic<int> defaultCalls{0};
    std::vector<Result> results;
    std::thread worker([&] {
        auto loop = RunLoop::current();
        // Due from the start but meant for the default mode, which this thread never runs, so the
        // count has to stay 0 throughout.
        loop->perform([&] { ++defaultCalls; }, {RunLoop::kDefaultMode}, false);
        auto source = std::make_shared<FileDescriptorSource>(efd, FileDescriptorSource::Readable,
                                                             [](FileDescriptorSource& s, unsigned) {
            std::uint64_t v;
            // Reading sets the eventfd's counter back to 0, so it is no longer readable. The read
            // needs a buffer of eight bytes.
            [[maybe_unused]] ssize_t n = ::read(s.fd(), &v, sizeof v);
        });
        ASSERT_TRUE(loop->addFileSource(source, kPrivateMode));
        // Takes the descriptor by value and uses none of the test's locals, which is what allows
        // it to be detached.
        std::thread([efd] {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(efd, &one, sizeof one);
        }).detach();
        results.push_back(loop->runMode(kPrivateMode, RunLoop::kDistantFuture));
        source->invalidate();
        // With its one source invalidated the mode is empty, so this run must finish at once and
        // not wait for its distant limit.
        results.push_back(loop->runMode(kPrivateMode, RunLoop::kDistantFuture));
    });
    worker.join();
    EXPECT_EQ(results, (std::vector<Result>{Result::HandledSource, Result::Finished}));
    EXPECT_EQ(defaultCalls.load(), 0);
    ::close(efd);
}

TEST(WorkerRunLoop, WritableInterestCanBeTurnedOff) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    int writable = 0;
    std::thread([&] {
        auto loop = RunLoop::current();
        auto source = std::make_shared<FileDescriptorSource>(fds[1], FileDescriptorSource::Writable,
                                                             [&](FileDescriptorSource& s, unsigned events) {
            if (events & FileDescriptorSource::Writable) ++writable;
            // An empty pipe stays writable, so with the interest left on, the callback would come
            // again and again until the time limit.
            s.setInterest(0);  // nothing more to send
        });
        ASSERT_TRUE(loop->addFileSource(source, RunLoop::kDefaultMode));
        // False keeps the run going after the first event, so that a second one would be counted
        // within the 0.05 seconds. The timeout also shows that a source without interest still
        // keeps its mode from being empty.
        EXPECT_EQ(loop->runMode(RunLoop::kDefaultMode, Clock::now() + 0.05, false), Result::TimedOut);
        source->invalidate();
    }).join();
    EXPECT_EQ(writable, 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(WorkerRunLoop, UnwatchableDescriptorsAreRefused) {
    auto loop = RunLoop::main();
    int file = ::open(KX_SOURCE_DIR "/CMakeLists.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    struct Case {
        const char* name;
        int fd;
    };
    // The second number is taken to be one the process has not opened. Both sources can be
    // constructed; the refusal comes when they are added to the loop.
    for (const Case& c : {Case{"regular file", file}, Case{"closed descriptor", 9999}}) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<FileDescriptorSource>(c.fd, FileDescriptorSource::Readable,
                                                             [](FileDescriptorSource&, unsigned) {});
        EXPECT_FALSE(loop->addFileSource(source, RunLoop::kDefaultMode));
    }
    ::close(file);
}

TEST(WorkerRunLoop, AnItemBelongsToOneLoop) {
    auto timer = Timer::make(1, false, [](Timer&) {});
    // Ties the timer to the main loop, so that adding it to the loop of another thread must throw,
    // even for a mode of the same name.
    RunLoop::main()->addTimer(timer, RunLoop::kDefaultMode);
    std::thread([&] {
        EXPECT_THROW(RunLoop::current()->addTimer(timer, RunLoop::kDefaultMode), kx::Exception);
    }).join();
    timer->invalidate();
}

// A detached worker may still hand work to the main loop while the process exits; the exit
// handlers must not pull the loop out from under it.
TEST(RunLoopExit, AWorkerPostingToTheMainLoopDuringExitDoesNotCrashIt) {
    // In this style the child starts the test program afresh and runs only this test, and does not
    // inherit a process in which earlier tests may have left threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code 0 needs a normal exit with the worker still posting. A crash would end the child by a
    // signal, and 2 means that the worker never got as far as its first call.
    EXPECT_EXIT(
        {
            RunLoop::main();
            auto posting = std::make_shared<std::atomic<bool>>(false);
            std::thread([posting] {
                // Has no end on purpose: the thread must still be posting while the exit handlers
                // run. It shares ownership of the flag, so it can go on writing to it whatever
                // happens to the other references.
                for (;;) {
                    performOnMainThread([] {}, false);
                    posting->store(true);
                }
            }).detach();
            // The exit comes while the worker is at it.
            if (!kx_test::becomes(*posting)) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace plat
