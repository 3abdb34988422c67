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
#include <thread>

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

// A worker's loop, kept waiting by a source that counts its signals, run until destroyed.
class SpinningLoop {
public:
    SpinningLoop() {
        thread_ = std::thread([this] {
            auto loop = RunLoop::current();
            loop->addSource(source_, RunLoop::kDefaultMode);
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
    // the machine busy a moment ago). Answers the counts before.
    Counts answerAtOnce() {
        const Counts at = counts();
        loop_->wakeUp();
        EXPECT_TRUE(watchFor([&] { return counts().sleeps > at.sleeps; }));
        loop_->wakeUp();
        return at;
    }
    // The loop has gone to sleep after waking `times` since `at` (bounded wait).
    bool sleptAgain(const Counts& at, std::uint64_t times) {
        return test::waitFor([&] { return counts().sleeps >= at.sleeps + times; }, 20);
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
    std::atomic<int> handled_{0};
    std::atomic<std::uint64_t> sleepsAtHandling_{0};
    kx::Ref<RunLoopSource> source_ = std::make_shared<RunLoopSource>([this] {
        sleepsAtHandling_ = loop_->waitCounts().sleeps;
        ++handled_;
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

// Each case has the loop's wait answered at once, does what it names while the loop spins after
// it, and checks that the loop then handles what came and goes to sleep after one spin that
// found nothing at most. The tries go on until one brings about the spin the case is for (on a
// busy machine the loop may skip its spin, or the test miss it).
TEST(RunLoopSpin, EachSpinEndsInAnAnswerOrASleep) {
    if (!loopsSpinHere()) GTEST_SKIP() << "no loop spins on a machine of two processors";
    struct Case {
        const char* name;
        bool signalDuringTheSpin;
        // Whether this try brought about what the case is for.
        std::function<bool(const Counts& at, const Counts& now)> cameAbout;
    };
    const Case cases[] = {
        // Nothing comes: the spin looks for its whole length, then the loop sleeps (a spin that
        // never ended, or one taken for an answer, would never sleep).
        {"an idle loop", false, [](const Counts& at, const Counts& now) { return fullSpins(at, now) > 0; }},
        // What comes during the spin ends it and is handled; the loop then sleeps.
        {"a source signalled during the spin", true,
         [](const Counts& at, const Counts& now) { return now.spinsAnswered > at.spinsAnswered; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpinningLoop worker;
        bool cameAbout = false;
        for (const auto until = triesEnd(); !cameAbout && std::chrono::steady_clock::now() < until;) {
            const Counts at = worker.answerAtOnce();
            if (c.signalDuringTheSpin) {
                // As soon as a spin starts (or, where none does, once the loop sleeps).
                ASSERT_TRUE(watchFor([&] {
                    const Counts now = worker.counts();
                    return now.spins > at.spins || now.sleeps >= at.sleeps + 2;
                }));
                ASSERT_TRUE(worker.signalHandledThenSlept()) << "the signal was lost, or the loop never slept after it";
            } else {
                ASSERT_TRUE(worker.sleptAgain(at, 2)) << "the loop never went to sleep after its spin";
            }
            const Counts now = worker.counts();
            EXPECT_LE(fullSpins(at, now), 1u) << "the loop spun again and again before it slept";
            cameAbout = c.cameAbout(at, now);
        }
        EXPECT_TRUE(cameAbout) << "no try brought about the spin the case is for";
    }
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
        ASSERT_TRUE(worker.sleptAgain(at, 2)) << "the loop never went to sleep after its spin";
        gaveWay = worker.counts().spinsGivenWay > at.spinsGivenWay;
    }
    EXPECT_TRUE(gaveWay) << "the spin never gave way to the thread that wanted its processor";
}

}  // namespace
}  // namespace plat
