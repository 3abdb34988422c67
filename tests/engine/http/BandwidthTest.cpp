/*
 * Checks how HTTP requests share one allowance of bytes per second: how usage is recorded when a
 * window closes, when the limit applies, and how large a body read or upload chunk may be. The
 * accounting lives in one state behind static calls, so a test writes a whole state, makes a call
 * and reads the state back. Because that state outlives a test, it is saved first and put back
 * afterwards. Most tests hold a manual clock still so that times compare exactly. The threaded
 * test and the reachability test bound their waits by real time instead.
 */
#include <gtest/gtest.h>

#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "engine/http/KXInputStream.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/net/Reachability.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

namespace kx {
namespace {

using State = KXHTTPRequest::BandwidthState;

// The bandwidth state belongs to the class rather than to a request, so whatever a test leaves
// there would reach the next one. The fixture keeps the state it found and starts from a default
// one, with no limit and no history.
class Bandwidth : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = plat::ManualClock::install();
        saved_ = KXHTTPRequest::bandwidthState();
        KXHTTPRequest::setBandwidthState(State{});
    }
    void TearDown() override {
        KXHTTPRequest::setBandwidthState(saved_);
        plat::Clock::install(nullptr);
    }
    double now() const { return plat::Clock::now(); }
    std::shared_ptr<plat::ManualClock> clock_;
    State saved_;
};

// Closing a window: how many old entries go, what is appended, the average.
TEST_F(Bandwidth, ClosingAWindowDropsOneOldEntryPerStartedSecond) {
    struct Case {
        std::vector<unsigned long> tracker;
        unsigned long used;
        double secondsPastWindowEnd;  // negative: the window has not ended yet
        std::vector<unsigned long> after;
        // Whole-number average of the entries left after the append: in the third case 3+4+5+6+70
        // is 88, and 88 over 5 entries gives 17.
        unsigned long average;
    } cases[] = {
        {{}, 500, 0, {500}, 500},
        {{100, 200, 300}, 600, 3.5, {600}, 600},              // 4 started seconds: all 3 go
        {{1, 2, 3, 4, 5, 6}, 70, 1.5, {3, 4, 5, 6, 70}, 17},  // 2 started seconds: 2 go
        {{10, 20, 30, 40, 50, 60}, 70, -0.5, {20, 30, 40, 50, 60, 70}, 45},  // only the excess goes
        {{10, 20}, 0, 2, {0}, 0},                              // an idle window empties the history
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.used);
        State s;
        s.bandwidthUsageTracker = c.tracker;
        s.bandwidthUsedInLastSecond = c.used;
        // 3.5 puts the window's end three and a half seconds ago; -0.5 puts it half a second
        // ahead, so that case closes its window early.
        s.bandwidthMeasurementDate = now() - c.secondsPastWindowEnd;
        KXHTTPRequest::setBandwidthState(s);
        KXHTTPRequest::recordBandwidthUsage();
        auto out = KXHTTPRequest::bandwidthState();
        EXPECT_EQ(out.bandwidthUsageTracker, c.after);
        EXPECT_EQ(out.averageBandwidthUsedPerSecond, c.average);
        EXPECT_EQ(out.bandwidthUsedInLastSecond, 0u);
        // The new window runs one second from the present, not from the old window's end, however
        // late the old one was closed.
        EXPECT_EQ(*out.bandwidthMeasurementDate, now() + 1);
    }
}

// The pause grows with the over-use. 3000 bytes against 2000 a second is 1000 too many, which is
// half a second's worth, so the wake-up falls 0.5 s after the window's end at now + 0.4.
TEST_F(Bandwidth, OverUseSetsTheWakeUpTimePastTheWindowsEnd) {
    State s;
    s.maxBandwidthPerSecond = 2000;
    s.bandwidthUsedInLastSecond = 3000;
    s.bandwidthMeasurementDate = now() + 0.4;
    KXHTTPRequest::setBandwidthState(s);
    EXPECT_TRUE(KXHTTPRequest::isBandwidthThrottled());
    KXHTTPRequest::measureBandwidthUsage();
    auto out = KXHTTPRequest::bandwidthState();
    ASSERT_TRUE(out.throttleWakeUpTime);
    EXPECT_DOUBLE_EQ(*out.throttleWakeUpTime, now() + 0.4 + 0.5);
}

// The share is the smaller of a quarter of the maximum and what the window has left: 250 of an
// unused 1000, but 200 once 800 are used. At 1500 used the unsigned subtraction must stop at 0
// rather than wrap to a huge share.
TEST_F(Bandwidth, UploadShareIsAQuarterOfTheMaximumThenWhatIsLeft) {
    struct Case {
        unsigned long max, used;
        unsigned long share;
    } cases[] = {{1000, 0, 250}, {1000, 800, 200}, {1000, 1000, 0}, {1000, 1500, 0}, {0, 500, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.used);
        State s;
        s.maxBandwidthPerSecond = c.max;
        s.bandwidthUsedInLastSecond = c.used;
        // The window is still open, so the used count set above is the one the call works from.
        s.bandwidthMeasurementDate = now() + 0.5;
        KXHTTPRequest::setBandwidthState(s);
        EXPECT_EQ(KXHTTPRequest::maxUploadReadLength(), c.share);
        auto out = KXHTTPRequest::bandwidthState();
        // A share of nothing comes with a wake-up time at the window's end. Even the case with
        // 1500 used adds no time for its over-use here, unlike the measuring call.
        if (c.share == 0) {
            ASSERT_TRUE(out.throttleWakeUpTime);
            EXPECT_DOUBLE_EQ(*out.throttleWakeUpTime, now() + 0.5);
        } else {
            EXPECT_FALSE(out.throttleWakeUpTime);
        }
    }
}

TEST_F(Bandwidth, CellularOnlyLimitAppliesOnlyWhileOnTheCellularNetwork) {
    State s;
    s.maxBandwidthPerSecond = KXHTTPRequest::kWWANBandwidthThrottleAmount;
    s.shouldThrottleBandwidthForWWANOnly = true;
    KXHTTPRequest::setBandwidthState(s);
    EXPECT_FALSE(KXHTTPRequest::isBandwidthThrottled());
    // With the cellular-only setting on, a limit alone does not throttle; this flag has to be set
    // as well.
    s.isBandwidthThrottled = true;
    KXHTTPRequest::setBandwidthState(s);
    EXPECT_TRUE(KXHTTPRequest::isBandwidthThrottled());
    KXHTTPRequest::setShouldThrottleBandwidthForWWAN(false);
    EXPECT_FALSE(KXHTTPRequest::isBandwidthThrottled());
    // Turning the cellular setting off takes its limit away too, so nothing is left to throttle
    // by.
    EXPECT_EQ(KXHTTPRequest::maxBandwidthPerSecond(), 0u);
}

TEST_F(Bandwidth, ThrottledBodyReadsTakeTheShareLeftInTheWindow) {
    // The request has no URL because it is never sent; the stream only needs one to belong to.
    auto r = KXHTTPRequest::requestWithURL(nullptr);
    auto body = KXInputStream::inputStreamWithData(Data(std::vector<std::uint8_t>(100000, 7)), r);
    body->open();
    std::vector<std::uint8_t> buffer(65536);
    State s;
    s.maxBandwidthPerSecond = 1000;
    s.bandwidthMeasurementDate = now() + 0.5;
    KXHTTPRequest::setBandwidthState(s);
    EXPECT_EQ(body->read(buffer.data(), buffer.size()), 250);
    // The read itself adds its bytes to the window, which is how later reads see less left.
    EXPECT_EQ(KXHTTPRequest::bandwidthState().bandwidthUsedInLastSecond, 250u);
    // The window is now overspent, yet the read still takes one byte: a read of 0 would by
    // convention mean the end of the body.
    s.bandwidthUsedInLastSecond = 1200;
    KXHTTPRequest::setBandwidthState(s);
    EXPECT_EQ(body->read(buffer.data(), buffer.size()), 1);
    // Unthrottled, a read takes what it asks for.
    KXHTTPRequest::setBandwidthState(State{});
    // Only 251 of the 100000 bytes have gone, so a full buffer is still there to be read.
    EXPECT_EQ(body->read(buffer.data(), buffer.size()), 65536);
}

// Waits (real time, bounded) for the flag; a passing test sees it at once.
bool becomes(const std::function<bool()>& done) {
    // Measured on the steady clock because the caller has installed a manual one, on which a
    // deadline would never arrive.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A throttled body read holds its request's download back (or puts it back), which takes the
// connections' lock, and the stream's and its loop's: another request's body read, on another
// thread, does not wait for that. The read lock only sizes the reads.
TEST(BandwidthReads, ABodyReadDoesNotWaitWhileAnotherRequestIsHeldBack) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    const std::string key = "held-back-download";
    // A download under way, its stream on the network thread's loop, its server silent.
    auto held = KXHTTPRequest::requestWithURL(plat::URL::withString(server.url("/held?key=" + key)));
    held->startAsynchronous();
    // The test goes on only once the server reports that it holds the request, so there is a live
    // download to hold back.
    ASSERT_TRUE(kx_test::runMainLoopUntil(
        [&] { return server.rawGet("/_held?key=" + key).find(" 200 ") != std::string::npos; }, 30));
    const State saved = KXHTTPRequest::bandwidthState();
    // The clock stands still: the network thread's own checks do not move the state below.
    plat::ManualClock::install();
    const double now = plat::Clock::now();
    State s;
    s.maxBandwidthPerSecond = 1000;
    // The over-use is what moves the wake-up time: 1000 bytes too many at 1000 a second adds a
    // second to the window's end at now + 0.5, giving about now + 1.5. The check below for more
    // than now + 1.0 can't be met by the window's end alone.
    s.bandwidthUsedInLastSecond = 2000;
    s.bandwidthMeasurementDate = now + 0.5;
    KXHTTPRequest::setBandwidthState(s);

    const Data bytes(std::vector<std::uint8_t>(16, 7));
    auto heldBody = KXInputStream::inputStreamWithData(bytes, held);
    auto otherBody = KXInputStream::inputStreamWithData(bytes, KXHTTPRequest::requestWithURL(nullptr));
    heldBody->open();
    otherBody->open();
    std::atomic<bool> heldRead{false}, otherRead{false};
    // Declared outside the locked block so that the threads can be joined after it. Joining the
    // held reader inside would deadlock, as it waits for the lock this thread owns.
    std::thread heldReader, otherReader;
    {
        std::unique_lock connections(http::Shared::get().connectionsLock);
        heldReader = std::thread([&] {
            std::uint8_t buffer[16];
            heldBody->read(buffer, sizeof buffer);
            heldRead = true;
        });
        // Measuring the window's over-use moved the wake-up time past the window's end: the read
        // is holding its download back, and waits for the connections' lock to take its stream off.
        EXPECT_TRUE(becomes([&] {
            auto wake = KXHTTPRequest::bandwidthState().throttleWakeUpTime;
            return wake && *wake > now + 1.0;
        }));
        otherReader = std::thread([&] {
            std::uint8_t buffer[16];
            otherBody->read(buffer, sizeof buffer);
            otherRead = true;
        });
        EXPECT_TRUE(becomes([&] { return otherRead.load(); })) << "a body read waited for another request's hold";
        // The first read is still stuck at this point, which shows that the second one finished
        // during the hold and not after it.
        EXPECT_FALSE(heldRead.load());
    }
    heldReader.join();
    otherReader.join();
    EXPECT_TRUE(heldRead.load());

    // The real clock returns before the saved state does, because the dates in that state were
    // measured on it.
    plat::Clock::install(nullptr);
    KXHTTPRequest::setBandwidthState(saved);
    held->cancel();
    server.rawGet("/_release?key=" + key);
    // Waiting for the end keeps this request from running on into later tests.
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return held->isFinished(); }));
}

TEST(BandwidthReachability, CellularThrottlingFollowsTheLinkInUse) {
    auto saved = KXHTTPRequest::bandwidthState();
    plat::Reachability::setOverride(plat::Reachability::Override::WiFi);
    KXHTTPRequest::setShouldThrottleBandwidthForWWAN(true);
    EXPECT_EQ(KXHTTPRequest::maxBandwidthPerSecond(), KXHTTPRequest::kWWANBandwidthThrottleAmount);
    EXPECT_FALSE(KXHTTPRequest::isBandwidthThrottled());
    plat::Reachability::setOverride(plat::Reachability::Override::WWAN);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The changed link is not noticed at once, so the main loop is turned in short slices until it
    // is, for five seconds at most.
    while (!KXHTTPRequest::isBandwidthThrottled() && std::chrono::steady_clock::now() < deadline) {
        plat::RunLoop::main()->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.01);
    }
    EXPECT_TRUE(KXHTTPRequest::isBandwidthThrottled());
    KXHTTPRequest::setShouldThrottleBandwidthForWWAN(false);
    EXPECT_FALSE(KXHTTPRequest::isBandwidthThrottled());
    EXPECT_EQ(KXHTTPRequest::maxBandwidthPerSecond(), 0u);
    plat::Reachability::setOverride(std::nullopt);
    KXHTTPRequest::setBandwidthState(saved);
}

}  // namespace
}  // namespace kx
