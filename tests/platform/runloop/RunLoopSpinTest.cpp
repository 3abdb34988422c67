// A loop whose last wait was answered at once looks for its next answer for a moment before it
// sleeps. The look must end: an idle loop goes to sleep after it (it would burn a processor
// otherwise), what arrives during it is handled, and on a processor another thread wants it
// gives way at once. The loop's own counts of its spins and sleeps tell the tests what happened,
// whatever the clock of a busy machine says.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"

namespace plat {
namespace {

// Looks at `done` without sleeping between its looks, for at most `seconds`: a spin lasts a
// tenth of a millisecond, which a look every millisecond would miss.
bool watchFor(const std::function<bool()>& done, double seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

using Counts = RunLoop::WaitCounts;

// The counts from `at` to `now`, for a failure's message.
std::string countsSince(const Counts& at, const Counts& now) {
    return std::to_string(now.spins - at.spins) + " spins (" + std::to_string(now.spinsAnswered - at.spinsAnswered) +
           " answered, " + std::to_string(now.spinsGivenWay - at.spinsGivenWay) + " given way), " +
           std::to_string(now.sleeps - at.sleeps) + " sleeps";
}

// A worker's loop, kept waiting by a source that counts its signals, run until destroyed.
class SpinningLoop {
public:
    // With `foreign`, the loop runs that foreign loop inside it.
    explicit SpinningLoop(std::shared_ptr<RunLoop::ForeignLoop> foreign = nullptr) {
        thread_ = std::thread([this, foreign] {
            auto loop = RunLoop::current();
            loop->addSource(source_, RunLoop::kDefaultMode);
            if (foreign) loop->setForeignLoop(foreign);
            loop_ = loop;
            running_ = true;
            loop->run();
        });
        EXPECT_TRUE(test::waitFor([this] { return running_.load() && loop_->waitCounts().sleeps > 0; }));
    }
    ~SpinningLoop() {
        loop_->stop();
        thread_.join();
        source_->invalidate();
    }
    Counts counts() const { return loop_->waitCounts(); }
    std::thread& thread() { return thread_; }

    // With the loop asleep: wakes it, and once it sleeps again wakes it at once, so that its
    // next wait spins before it sleeps (unless the second wake-up came late, or the loop found
    // the machine busy a moment ago). Answers the counts as the second wake-up goes: the first
    // may have found the loop just gone to sleep, and been an answer at once itself, whose spin
    // is over by then.
    // `beforeTheAnswer` runs just before the second.
    Counts answerAtOnce(const std::function<void()>& beforeTheAnswer = {}) {
        const Counts before = counts();
        loop_->wakeUp();
        EXPECT_TRUE(watchFor([&] { return counts().sleeps > before.sleeps; }));
        const Counts at = counts();
        if (beforeTheAnswer) beforeTheAnswer();
        loop_->wakeUp();
        return at;
    }
    // The loop has gone to sleep again since `at` (bounded wait).
    bool sleptAgain(const Counts& at) {
        return test::waitFor([&] { return counts().sleeps > at.sleeps; }, 20);
    }

    // How work is handed to the loop.
    enum class By { QueuedCall, SignalledSource };
    // Hands the loop `count` pieces of work from this thread one at a time, each as soon as the
    // loop has begun to wait after the one before ran (spinning or asleep): the other side of a
    // hand-over that answers at once. Answers once the last has run and the loop has gone to
    // sleep after it, with `atLast` its counts as the last ran (bounded waits).
    bool handOver(By by, int count, Counts& atLast) {
        for (int i = 0; i < count; ++i) {
            const int before = handedOver_.load();
            if (by == By::QueuedCall) {
                loop_->perform([this] { noteHandOver(); });
            } else {
                source_->signal();
            }
            if (!watchFor([&] { return handedOver_.load() > before; })) return false;
            if (!watchFor([&] {
                    const Counts now = counts();
                    return now.spins > atHandOver_.spins || now.sleeps > atHandOver_.sleeps;
                })) {
                return false;
            }
        }
        atLast = atHandOver_;
        return test::waitFor([&] { return counts().sleeps > atLast.sleeps; }, 20);
    }

    // Signals the source and answers once it was handled and the loop has gone to sleep again
    // (bounded wait).
    bool signalHandledThenSlept() {
        const int before = handled_.load();
        source_->signal();
        if (!test::waitFor([&] { return handled_.load() > before; }, 20)) return false;
        const std::uint64_t sleepsAtHandling = sleepsAtHandling_.load();
        return test::waitFor([&] { return counts().sleeps > sleepsAtHandling; }, 20);
    }

private:
    // The pieces of work handed over so far, and the counts as the last ran (written on the
    // loop's thread before the count moves).
    std::atomic<int> handedOver_{0};
    Counts atHandOver_;
    std::atomic<int> handled_{0};
    std::atomic<std::uint64_t> sleepsAtHandling_{0};
    // On the loop's thread, as a piece of handed-over work runs.
    void noteHandOver() {
        atHandOver_ = counts();
        ++handedOver_;
    }
    kx::Ref<RunLoopSource> source_ = std::make_shared<RunLoopSource>([this] {
        sleepsAtHandling_ = loop_->waitCounts().sleeps;
        ++handled_;
        noteHandOver();
    });
    std::atomic<bool> running_{false};
    kx::Ref<RunLoop> loop_;
    std::thread thread_;
};

// Tries go on until what they wait for comes, for this long at most: a loop that found the
// machine busy does not spin for a tenth of a second, and a busy machine may find it so again.
std::chrono::steady_clock::time_point triesEnd() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

// A loop spins only where another processor may answer meanwhile.
bool loopsSpinHere() { return std::thread::hardware_concurrency() > 2; }

// The spins since `at` that ended neither by an answer nor by giving way.
std::uint64_t fullSpins(const Counts& at, const Counts& now) {
    return (now.spins - now.spinsAnswered - now.spinsGivenWay) - (at.spins - at.spinsAnswered - at.spinsGivenWay);
}

// Each case does what it names with the loop asleep and checks that the loop then handles
// what came and goes to sleep after one spin that found nothing at most. The tries go on until
// one brings about the spin the case is for (on a busy machine the loop may skip its spin, or
// the test miss it).
TEST(RunLoopSpin, EachSpinEndsInAnAnswerOrASleep) {
    if (!loopsSpinHere()) GTEST_SKIP() << "no loop spins on a machine of two processors";
    constexpr int kHandOvers = 8;
    // More of the hand-overs were met by a spin than by a sleep.
    const auto spunBetweenHandOvers = [](const Counts& at, const Counts& quiet, const Counts&) {
        return quiet.spinsAnswered - at.spinsAnswered > quiet.sleeps - at.sleeps;
    };
    struct Case {
        const char* name;
        // One try, which ends with the loop asleep; `quiet` gets the counts from which the loop
        // had nothing left to handle.
        std::function<void(SpinningLoop&, Counts& quiet)> tryOnce;
        // Whether the try brought about what the case is for (`at`: the counts before it).
        std::function<bool(const Counts& at, const Counts& quiet, const Counts& now)> cameAbout;
    };
    const Case cases[] = {
        // Nothing comes after a wait answered at once: the spin looks for its whole length, then
        // the loop sleeps (a spin that never ended, or one taken for an answer, would never
        // sleep).
        {"an idle loop",
         [](SpinningLoop& worker, Counts& quiet) {
             quiet = worker.answerAtOnce();
             ASSERT_TRUE(worker.sleptAgain(quiet)) << "the loop never went to sleep after its spin";
         },
         [](const Counts&, const Counts& quiet, const Counts& now) { return fullSpins(quiet, now) > 0; }},
        // What comes during the spin ends it and is handled; the loop then sleeps.
        {"a source signalled during the spin",
         [](SpinningLoop& worker, Counts& quiet) {
             quiet = worker.answerAtOnce();
             // As soon as a spin starts (or, where none does, once the loop sleeps).
             ASSERT_TRUE(watchFor([&] {
                 const Counts now = worker.counts();
                 return now.spins > quiet.spins || now.sleeps > quiet.sleeps;
             }));
             ASSERT_TRUE(worker.signalHandledThenSlept()) << "the signal was lost, or the loop never slept after it";
         },
         [](const Counts&, const Counts& quiet, const Counts& now) { return now.spinsAnswered > quiet.spinsAnswered; }},
        // A loop run without returning after each piece of work, handed work one at a time by a
        // thread that answers each at once: once a wait was answered at once, the loop spins for
        // the next piece rather than sleeping between hand-overs, as it does for a descriptor.
        {"calls queued one at a time",
         [](SpinningLoop& worker, Counts& quiet) {
             ASSERT_TRUE(worker.handOver(SpinningLoop::By::QueuedCall, kHandOvers, quiet))
                 << "a call was lost, or the loop never slept after the last";
         },
         spunBetweenHandOvers},
        {"a source signalled again and again",
         [](SpinningLoop& worker, Counts& quiet) {
             ASSERT_TRUE(worker.handOver(SpinningLoop::By::SignalledSource, kHandOvers, quiet))
                 << "a signal was lost, or the loop never slept after the last";
         },
         spunBetweenHandOvers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpinningLoop worker;
        bool cameAbout = false;
        const Counts first = worker.counts();
        for (const auto until = triesEnd(); !cameAbout && std::chrono::steady_clock::now() < until;) {
            const Counts at = worker.counts();
            Counts quiet = at;
            c.tryOnce(worker, quiet);
            if (::testing::Test::HasFatalFailure()) return;
            const Counts now = worker.counts();
            EXPECT_LE(fullSpins(quiet, now), 1u) << "the loop spun again and again before it slept: "
                                                 << countsSince(at, quiet) << " before, " << countsSince(quiet, now)
                                                 << " after";
            cameAbout = c.cameAbout(at, quiet, now);
        }
        const Counts last = worker.counts();
        EXPECT_TRUE(cameAbout) << "no try brought about the spin the case is for; over the tries: "
                               << countsSince(first, last);
    }
}

// A foreign loop with work ready asks for no wait: the loop looks for events without blocking
// and without a spin first, which would hold that work up for nothing. The tries go on until one
// has the loop's wait answered at once before the work became ready.
TEST(RunLoopSpin, AForeignLoopWithWorkReadyIsNotHeldUpByASpin) {
    if (!loopsSpinHere()) GTEST_SKIP() << "no loop spins on a machine of two processors";
    // Asks for no wait once work is ready, and runs it after that look.
    class Foreign : public RunLoop::ForeignLoop {
    public:
        std::atomic<bool> ready{false};
        std::atomic<int> ran{0};
        RunLoop::WaitCounts atRun;  // written before `ran` moves
        int prepare(std::vector<RunLoop::PollDescriptor>&) override {
            looked_ = ready.exchange(false);
            return looked_ ? 0 : -1;
        }
        bool dispatch(const std::vector<RunLoop::PollDescriptor>&) override {
            if (!looked_) return false;
            looked_ = false;
            atRun = RunLoop::current()->waitCounts();
            ++ran;
            return true;
        }

    private:
        bool looked_ = false;  // the loop's thread only
    };
    auto foreign = std::make_shared<Foreign>();
    SpinningLoop worker(foreign);
    bool cameAbout = false;
    for (const auto until = triesEnd(); !cameAbout && std::chrono::steady_clock::now() < until;) {
        const int ran = foreign->ran.load();
        const Counts quiet = worker.answerAtOnce([&] { foreign->ready = true; });
        ASSERT_TRUE(watchFor([&] { return foreign->ran.load() > ran; })) << "the ready work never ran";
        ASSERT_TRUE(worker.sleptAgain(foreign->atRun)) << "the loop never went to sleep after the work";
        EXPECT_EQ(foreign->atRun.spins, quiet.spins) << "the loop spun before it ran the ready work";
        // The wait answered at once brings about a spin, after the work where it is not before.
        cameAbout = worker.counts().spins > quiet.spins;
    }
    EXPECT_TRUE(cameAbout) << "no try had the loop's wait answered at once";
}

// Another thread on the loop's processor makes each of its yields long: the spin gives way at
// its first, and the loop sleeps.
TEST(RunLoopSpin, GivesWayOnAProcessorAnotherThreadWants) {
    if (!loopsSpinHere()) GTEST_SKIP() << "no loop spins on a machine of two processors";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
    ASSERT_LT(cpu, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);

    SpinningLoop worker;
    if (::pthread_setaffinity_np(worker.thread().native_handle(), sizeof one, &one) != 0) {
        GTEST_SKIP() << "threads cannot be held to one processor here";
    }
    // Wants the processor until the test ends.
    struct Busy {
        std::atomic<bool> stop{false};
        std::thread thread{[this] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        }};
        ~Busy() {
            stop = true;
            thread.join();
        }
    } busy;
    ASSERT_EQ(::pthread_setaffinity_np(busy.thread.native_handle(), sizeof one, &one), 0);
    bool gaveWay = false;
    for (const auto until = triesEnd(); !gaveWay && std::chrono::steady_clock::now() < until;) {
        const Counts at = worker.answerAtOnce();
        ASSERT_TRUE(worker.sleptAgain(at)) << "the loop never went to sleep after its spin";
        gaveWay = worker.counts().spinsGivenWay > at.spinsGivenWay;
    }
    EXPECT_TRUE(gaveWay) << "the spin never gave way to the thread that wanted its processor";
}

}  // namespace
}  // namespace plat
