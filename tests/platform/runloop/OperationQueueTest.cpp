#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/runtime/Exception.h"
#include "support/CallOutProbe.h"

namespace plat {
namespace {

using namespace std::chrono_literals;

// The queue's own wait, which these tests are of: the test's main thread makes it as the worker
// that owns a queue would.
bool waitForAll(OperationQueue& queue, double seconds) {
    DeclaredWait declared("a test of the queue's own wait, standing in for a worker");
    return queue.waitUntilAllOperationsAreFinished(seconds);
}

// A gate the test opens; operations block on it, so the test controls how long they run.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(m);
        cv.wait_for(lock, 5s, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

TEST(OperationQueue, NeverRunsMoreThanItsMaximumAtOnce) {
    for (int max : {1, 2, 4}) {
        SCOPED_TRACE(max);
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(max);
        std::atomic<int> running{0}, peak{0}, done{0};
        Gate gate;
        for (int i = 0; i < 12; ++i) {
            queue.addOperationWithBlock([&, i] {
                int now = ++running;
                int seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
                if (i < max) gate.wait();  // hold the first ones so later ones pile up
                else std::this_thread::sleep_for(1ms);
                --running;
                ++done;
            });
        }
        ASSERT_TRUE(test::waitFor([&] { return running.load() == max; }));
        EXPECT_EQ(queue.operationCount(), 12u);
        gate.release();
        ASSERT_TRUE(waitForAll(queue, test::kRealWait));
        EXPECT_EQ(done.load(), 12);
        EXPECT_EQ(peak.load(), max);
        EXPECT_EQ(queue.operationCount(), 0u);
    }
}

// An operation of a share (a request's host): the queue runs at most its limit per share.
class SharedOperation : public Operation {
public:
    SharedOperation(std::string share, Block block, bool answered = true)
        : Operation(std::move(block)), share_(std::move(share)), answered_(answered) {}
    std::string shareKey() const override { return share_; }
    bool wasAnswered() const override { return answered_ && Operation::wasAnswered(); }

private:
    std::string share_;
    bool answered_;
};

// Operations of one share that never end hold only their share's slots: the others go on,
// and a cancelled one of a full share still leaves at once.
TEST(OperationQueue, OneShareTakesAtMostItsLimitOfTheSlots) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(4);
    queue.setMaxConcurrentOperationsPerShare(3);
    Gate gate;
    std::atomic<int> stuck{0}, others{0};
    std::vector<kx::Ref<Operation>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_shared<SharedOperation>("dead", [&](Operation&) {
            ++stuck;
            gate.wait();
        }));
        queue.addOperation(held.back());
    }
    for (int i = 0; i < 5; ++i) {
        queue.addOperation(std::make_shared<SharedOperation>(i % 2 ? "b" : "", [&](Operation&) { ++others; }));
    }
    // The stuck ones start on threads of their own: on a busy machine the others can all be done
    // before the third has begun, so wait for both.
    ASSERT_TRUE(test::waitFor([&] { return others.load() == 5 && stuck.load() >= 3; }));
    EXPECT_EQ(stuck.load(), 3);
    held.back()->cancel();
    ASSERT_TRUE(test::waitFor([&] { return queue.operationCount() == 7; }));
    EXPECT_EQ(stuck.load(), 3);
    gate.release();
    ASSERT_TRUE(waitForAll(queue, test::kRealWait));
    EXPECT_EQ(stuck.load(), 7);
    EXPECT_EQ(queue.maxConcurrentOperationsPerShare(), 3);
    EXPECT_THROW(queue.setMaxConcurrentOperationsPerShare(0), kx::Exception);
}

// A share whose last operation was answered quickly takes every free slot; one cancelled, not
// answered, or a queue that lifts no limit leaves the share at its limit, and another share goes on.
TEST(OperationQueue, AShareAnsweredQuicklyTakesEveryFreeSlot) {
    struct Case {
        const char* name;
        double quickSeconds;
        bool answered;
        bool cancelled;
        int expectedRunning;
    };
    const Case cases[] = {
        {"answered quickly", 60, true, false, 4},
        {"no lift set", 0, true, false, 2},
        {"not answered", 60, false, false, 2},
        {"cancelled", 60, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(4);
        queue.setMaxConcurrentOperationsPerShare(2);
        queue.setShareQuickSeconds(c.quickSeconds);
        auto first = std::make_shared<SharedOperation>("a", [](Operation&) {}, c.answered);
        if (c.cancelled) first->cancel();
        queue.addOperation(first);
        ASSERT_TRUE(waitForAll(queue, test::kRealWait));

        Gate gate;
        std::atomic<int> running{0};
        std::atomic<bool> otherRan{false};
        for (int i = 0; i < 5; ++i) {
            queue.addOperation(std::make_shared<SharedOperation>("a", [&](Operation&) {
                ++running;
                gate.wait();
            }));
        }
        // Added after them: it runs only where the share left a slot free.
        queue.addOperation(std::make_shared<SharedOperation>("b", [&](Operation&) { otherRan = true; }));
        ASSERT_TRUE(test::waitFor([&] { return running.load() == 4 || (otherRan && running.load() == 2); }));
        EXPECT_EQ(running.load(), c.expectedRunning);
        EXPECT_EQ(otherRan.load(), c.expectedRunning < 4);
        gate.release();
        ASSERT_TRUE(waitForAll(queue, test::kRealWait));
    }
    OperationQueue queue;
    EXPECT_THROW(queue.setShareQuickSeconds(-1), kx::Exception);
    EXPECT_THROW(queue.setShareQuickSeconds(std::numeric_limits<double>::quiet_NaN()), kx::Exception);
}

TEST(OperationQueue, SuspendedQueueStartsNothingUntilResumed) {
    OperationQueue queue;
    queue.setSuspended(true);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) queue.addOperationWithBlock([&] { ++ran; });
    EXPECT_FALSE(waitForAll(queue, 0.05));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(queue.operationCount(), 3u);
    queue.setSuspended(false);
    ASSERT_TRUE(waitForAll(queue, test::kRealWait));
    EXPECT_EQ(ran.load(), 3);
}

TEST(OperationQueue, CancelAllStopsWaitingWorkAndTellsRunningWork) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate started, gate;
    std::atomic<bool> sawCancel{false};
    std::atomic<int> laterBodies{0}, completions{0};
    auto first = Operation::withBlock([&](Operation& op) {
        started.release();
        gate.wait();
        sawCancel = op.isCancelled();
    });
    first->setCompletionBlock([&] { ++completions; });
    queue.addOperation(first);
    std::vector<kx::Ref<Operation>> later;
    for (int i = 0; i < 3; ++i) {
        auto op = Operation::withBlock([&](Operation&) { ++laterBodies; });
        op->setCompletionBlock([&] { ++completions; });
        later.push_back(op);
        queue.addOperation(op);
    }
    started.wait();
    queue.cancelAllOperations();
    gate.release();
    ASSERT_TRUE(waitForAll(queue, test::kRealWait));
    EXPECT_TRUE(sawCancel) << "a running operation reads its cancellation from inside";
    EXPECT_EQ(laterBodies.load(), 0);
    EXPECT_EQ(completions.load(), 4) << "cancelled operations still finish and complete";
    for (auto& op : later) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished());
    }
}

// A priority given while the operation waits counts as one given before it was added, and the
// last one given holds.
TEST(OperationQueue, DependenciesAndPriorityDecideTheOrder) {
    struct Case {
        const char* name;
        bool whileWaiting;
        std::vector<int> plainPriorities;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"given before adding", false, {}, {"head", "get", "plain"}},
        {"given while waiting", true, {}, {"head", "get", "plain"}},
        {"raised while waiting", true, {20}, {"plain", "head", "get"}},
        {"raised and lowered again", true, {20, -1}, {"head", "get", "plain"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        queue.setSuspended(true);
        std::mutex m;
        std::vector<std::string> order;
        auto record = [&](std::string name) {
            return Operation::withBlock([&, name](Operation&) {
                std::lock_guard lock(m);
                order.push_back(name);
            });
        };
        auto get = record("get");
        auto head = record("head");
        auto plain = record("plain");
        get->addDependency(head);
        if (!c.whileWaiting) head->setQueuePriority(10);
        queue.addOperation(get);
        queue.addOperation(plain);
        queue.addOperation(head);
        if (c.whileWaiting) head->setQueuePriority(10);
        for (int p : c.plainPriorities) plain->setQueuePriority(p);
        queue.setSuspended(false);
        ASSERT_TRUE(waitForAll(queue, test::kRealWait));
        EXPECT_EQ(order, c.expected);
    }
}

// Operations waiting for a full share are not looked at while it stays full, however much else
// the queue starts meanwhile: picking the next operation costs nothing for each of them.
TEST(OperationQueue, AFullSharesWaitingOperationsAreNotAskedAtEachStart) {
    class Counted : public SharedOperation {
    public:
        Counted(std::atomic<int>& asked, Block block) : SharedOperation("full", std::move(block)), asked_(asked) {}
        bool isCancelled() const override {
            ++asked_;
            return SharedOperation::isCancelled();
        }

    private:
        std::atomic<int>& asked_;
    };
    constexpr int kWaiting = 200, kOthers = 200;
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(2);
    queue.setMaxConcurrentOperationsPerShare(1);
    Gate gate;
    std::atomic<bool> holding{false};
    queue.addOperation(std::make_shared<SharedOperation>("full", [&](Operation&) {
        holding = true;
        gate.wait();
    }));
    ASSERT_TRUE(test::waitFor([&] { return holding.load(); }));
    std::atomic<int> asked{0}, waitingRan{0}, othersRan{0};
    for (int i = 0; i < kWaiting; ++i) {
        queue.addOperation(std::make_shared<Counted>(asked, [&](Operation&) { ++waitingRan; }));
    }
    const int askedWhenAdded = asked.load();
    for (int i = 0; i < kOthers; ++i) {
        // Of many shares: the queue forgets those with nothing waiting.
        queue.addOperation(
            std::make_shared<SharedOperation>("other" + std::to_string(i % 40), [&](Operation&) { ++othersRan; }));
    }
    ASSERT_TRUE(test::waitFor([&] { return othersRan.load() == kOthers; }));
    EXPECT_EQ(waitingRan.load(), 0);
    EXPECT_LT(asked.load() - askedWhenAdded, kWaiting);
    gate.release();
    ASSERT_TRUE(waitForAll(queue, test::kRealWait));
    EXPECT_EQ(waitingRan.load(), kWaiting);
}

// An operation that reports its own end later (as a network request does) keeps its slot
// until it says it has finished.
class LaterOperation : public Operation {
public:
    void start() override {
        willChangeValueForKey("isExecuting");
        executing = true;
        didChangeValueForKey("isExecuting");
    }
    void finishNow() {
        willChangeValueForKey("isFinished");
        executing = false;
        finished = true;
        didChangeValueForKey("isFinished");
    }
    bool isConcurrent() const override { return true; }
    bool isExecuting() const override { return executing; }
    bool isFinished() const override { return finished; }
    std::atomic<bool> executing{false}, finished{false};
};

TEST(OperationQueue, AnOperationThatFinishesLaterHoldsItsSlot) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto later = std::make_shared<LaterOperation>();
    std::atomic<bool> nextRan{false};
    queue.addOperation(later);
    queue.addOperationWithBlock([&] { nextRan = true; });
    ASSERT_TRUE(test::waitFor([&] { return later->executing.load(); }));
    EXPECT_FALSE(waitForAll(queue, 0.05));
    EXPECT_FALSE(nextRan);
    later->finishNow();
    ASSERT_TRUE(waitForAll(queue, test::kRealWait));
    EXPECT_TRUE(nextRan);
}

TEST(OperationQueue, RefusesOperationsItCannotTake) {
    OperationQueue queue, other;
    queue.setSuspended(true);
    auto op = Operation::withBlock([](Operation&) {});
    queue.addOperation(op);
    EXPECT_THROW(other.addOperation(op), kx::Exception);
    EXPECT_THROW(queue.addOperation(op), kx::Exception);
    EXPECT_THROW(queue.addOperation(nullptr), kx::Exception);
    EXPECT_THROW(queue.setMaxConcurrentOperationCount(-2), kx::Exception);
    auto done = Operation::withBlock([](Operation&) {});
    done->start();
    EXPECT_THROW(other.addOperation(done), kx::Exception);
    EXPECT_THROW(done->start(), kx::Exception);
    queue.setSuspended(false);
    EXPECT_TRUE(waitForAll(queue, test::kRealWait));
}

// A completion block replaced goes with the operation's lock let go: what it holds (a request,
// the object it reports to) may call out as it goes, and ask the operation from another thread.
TEST(OperationQueue, AReplacedCompletionBlockGoesWithTheOperationFreeForOtherThreads) {
    auto operation = Operation::withBlock([](Operation&) {});
    kx_test::AskFromAnotherThread ask;
    std::optional<bool> answered;
    auto held = std::make_shared<kx_test::CallsWhenGone>([&] { answered = ask([&] { (void)operation->isCancelled(); }); });
    operation->setCompletionBlock([held] {});
    held.reset();
    operation->setCompletionBlock(nullptr);
    ask.finish();
    EXPECT_EQ(answered, std::optional<bool>(true));
}

}  // namespace
}  // namespace plat
