// One bandwidth budget for all requests: bytes are counted in one-second windows with a short
// history; when a maximum applies, downloads are held back by taking their read streams off
// the run loop until a wake-up time, and uploads by shortening each body read.
#include <cmath>

#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#if __has_include("engine/http/KXReachability.h")
#include "engine/http/KXReachability.h"
#define KX_HAVE_REACHABILITY 1
#endif
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

namespace kx {

using http::Shared;

namespace {

// In WWAN-only mode the maximum counts only while isBandwidthThrottled is set, which
// reachabilityChanged does. Otherwise any non-zero maximum is in force at once, and zero means no
// limit.
bool throttledLocked(const KXHTTPRequest::BandwidthState& b) {
    return b.isBandwidthThrottled || (!b.shouldThrottleBandwidthForWWANOnly && b.maxBandwidthPerSecond > 0);
}

// Closes the current window (lock held).
void recordLocked(KXHTTPRequest::BandwidthState& b) {
    double now = plat::Clock::now();
    auto& tracker = b.bandwidthUsageTracker;
    // A window with no traffic wipes the history, so the average drops straight to 0 instead of
    // decaying.
    if (b.bandwidthUsedInLastSecond == 0) {
        tracker.clear();
    } else {
        // Negative when the window is closed late. The loop drops one old entry for each second or
        // part of one: an end at 10.0 closed at 12.5 gives -2.5 and removes up to three. It also
        // trims the history to five, so the push below leaves at most six.
        double interval = b.bandwidthMeasurementDate ? *b.bandwidthMeasurementDate - now : 0;
        while ((interval < 0 || tracker.size() > 5) && !tracker.empty()) {
            tracker.erase(tracker.begin());
            interval += 1;
        }
    }
    tracker.push_back(b.bandwidthUsedInLastSecond);
    b.bandwidthMeasurementDate = now + 1;
    b.bandwidthUsedInLastSecond = 0;
    unsigned long long sum = 0;
    for (auto n : tracker) sum += n;
    // The push above guarantees at least one entry, so the divisor is never zero.
    b.averageBandwidthUsedPerSecond = static_cast<unsigned long>(sum / tracker.size());
}

void measureLocked(KXHTTPRequest::BandwidthState& b) {
    // Closing the window zeroes the byte count, so the overrun check below can only fire for a
    // window that is still open. It also ensures that bandwidthMeasurementDate has a value when
    // that check dereferences it.
    if (!b.bandwidthMeasurementDate || *b.bandwidthMeasurementDate <= plat::Clock::now()) recordLocked(b);
    if (throttledLocked(b) && b.bandwidthUsedInLastSecond > b.maxBandwidthPerSecond) {
        double over = static_cast<double>(b.bandwidthUsedInLastSecond - b.maxBandwidthPerSecond);
        // The overrun is paid back as waiting time after the window ends. With a maximum of 1000
        // and 1500 bytes used, the wake-up falls 0.5 s past the window's end.
        b.throttleWakeUpTime = *b.bandwidthMeasurementDate + over / static_cast<double>(b.maxBandwidthPerSecond);
    }
}

}  // namespace

// Mirrors the state into atomics that the fast paths read without the lock. Call it with the lock
// held after changing a limit, flag, wake-up time or measurement date, or those paths act on old
// values.
void Shared::publishBandwidthLocked() {
    const bool now = throttledLocked(bandwidth);
    throttled.store(now, std::memory_order_relaxed);
    // A recorded wake-up time counts even with throttling off, because throttleWakeUpTime()
    // returns nothing when this flag is false.
    holdingBack.store(now || bandwidth.throttleWakeUpTime.has_value(), std::memory_order_relaxed);
    // With no window yet this is 0, which sends performThrottling down its measuring path.
    nextMeasurement.store(bandwidth.bandwidthMeasurementDate.value_or(0), std::memory_order_relaxed);
}

bool KXHTTPRequest::isBandwidthThrottled() { return Shared::get().throttled.load(std::memory_order_relaxed); }

unsigned long KXHTTPRequest::maxBandwidthPerSecond() {
    auto& s = Shared::get();
    std::lock_guard l(s.bandwidthThrottlingLock);
    return s.bandwidth.maxBandwidthPerSecond;
}

void KXHTTPRequest::setMaxBandwidthPerSecond(unsigned long bytes) {
    auto& s = Shared::get();
    std::lock_guard l(s.bandwidthThrottlingLock);
    s.bandwidth.maxBandwidthPerSecond = bytes;
    s.publishBandwidthLocked();
}

void KXHTTPRequest::incrementBandwidthUsedInLastSecond(unsigned long bytes) {
    auto& s = Shared::get();
    std::lock_guard l(s.bandwidthThrottlingLock);
    // Needs no publish, since none of the mirrored values depends on the byte count. The limit is
    // applied at the next measurement.
    s.bandwidth.bandwidthUsedInLastSecond += bytes;
}

void KXHTTPRequest::recordBandwidthUsage() {
    auto& s = Shared::get();
    recordLocked(s.bandwidth);
    s.publishBandwidthLocked();
}

unsigned long KXHTTPRequest::averageBandwidthUsedPerSecond() {
    auto& s = Shared::get();
    std::lock_guard l(s.bandwidthThrottlingLock);
    return s.bandwidth.averageBandwidthUsedPerSecond;
}

void KXHTTPRequest::measureBandwidthUsage() {
    auto& s = Shared::get();
    std::lock_guard l(s.bandwidthThrottlingLock);
    measureLocked(s.bandwidth);
    s.publishBandwidthLocked();
}

// Offers a quarter of the maximum per read, cut to what is left in the window: with a maximum of
// 1000 and 900 used, 250 becomes 100. It does not check whether throttling is in force, and with a
// maximum of 0 it returns 0.
unsigned long KXHTTPRequest::maxUploadReadLength() {
    auto& s = Shared::get();
    std::lock_guard l(s.bandwidthThrottlingLock);
    auto& b = s.bandwidth;
    unsigned long share = b.maxBandwidthPerSecond / 4;
    if (b.maxBandwidthPerSecond && b.bandwidthUsedInLastSecond + share > b.maxBandwidthPerSecond) {
        share = b.bandwidthUsedInLastSecond >= b.maxBandwidthPerSecond
                    ? 0
                    : b.maxBandwidthPerSecond - b.bandwidthUsedInLastSecond;
    }
    if (share == 0 || !b.bandwidthMeasurementDate || *b.bandwidthMeasurementDate <= plat::Clock::now()) {
        // The upload is to wait until the window ends, when a measurement can reset the count. If
        // no window exists, this clears the wake-up time.
        b.throttleWakeUpTime = b.bandwidthMeasurementDate;
        s.publishBandwidthLocked();
    }
    return share;
}

KXHTTPRequest::BandwidthState KXHTTPRequest::bandwidthState() {
    auto& s = Shared::get();
    std::lock_guard l(s.bandwidthThrottlingLock);
    return s.bandwidth;
}

void KXHTTPRequest::setBandwidthState(const BandwidthState& state) {
    auto& s = Shared::get();
    std::lock_guard l(s.bandwidthThrottlingLock);
    s.bandwidth = state;
    s.publishBandwidthLocked();
}

void KXHTTPRequest::setShouldThrottleBandwidthForWWAN(bool throttle) {
    if (throttle) {
        throttleBandwidthForWWANUsingLimit(kWWANBandwidthThrottleAmount);
        return;
    }
    // Done before taking the lock, which this call acquires itself, and before the reset, so the
    // observer is gone when the flag is cleared.
    unsubscribeFromNetworkReachabilityNotifications();
    auto& s = Shared::get();
    std::lock_guard l(s.bandwidthThrottlingLock);
    // Also discards a limit set through setMaxBandwidthPerSecond.
    s.bandwidth.maxBandwidthPerSecond = 0;
    s.bandwidth.isBandwidthThrottled = false;
    s.bandwidth.shouldThrottleBandwidthForWWANOnly = false;
    s.publishBandwidthLocked();
}

void KXHTTPRequest::throttleBandwidthForWWANUsingLimit(unsigned long limit) {
    {
        auto& s = Shared::get();
        std::lock_guard l(s.bandwidthThrottlingLock);
        s.bandwidth.shouldThrottleBandwidthForWWANOnly = true;
        s.bandwidth.maxBandwidthPerSecond = limit;
        s.publishBandwidthLocked();
    }
    registerForNetworkReachabilityNotifications();
    // Notifications report later changes only, so the current connection is evaluated here to set
    // the flag right away.
    reachabilityChanged();
}

void KXHTTPRequest::registerForNetworkReachabilityNotifications() {
    auto& s = Shared::get();
#ifdef KX_HAVE_REACHABILITY
    Ref<Object> reach = KXReachability::reachabilityForInternetConnection();
    if (auto r = std::dynamic_pointer_cast<KXReachability>(reach)) r->startNotifier();
#else
    Ref<Object> reach;
#endif
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        "NetworkReachabilityChangedNotification", nullptr, [](const plat::Notification&) { reachabilityChanged(); });
    std::lock_guard l(s.bandwidthThrottlingLock);
    s.reachability = reach;
    // Kept so that unsubscribing can end the observation by resetting it.
    s.reachabilityToken = std::move(token);
}

void KXHTTPRequest::unsubscribeFromNetworkReachabilityNotifications() {
    auto& s = Shared::get();
    plat::NotificationCenter::Token token;
    Ref<Object> reach;
    {
        std::lock_guard l(s.bandwidthThrottlingLock);
        // Both are moved out under the lock but released after it, because the observer's callback
        // takes the same lock.
        token = std::move(s.reachabilityToken);
        reach = std::move(s.reachability);
    }
    token.reset();
#ifdef KX_HAVE_REACHABILITY
    // When nothing was registered, the cast yields null and there is no notifier to stop.
    if (auto r = std::dynamic_pointer_cast<KXReachability>(reach)) r->stopNotifier();
#endif
}

bool KXHTTPRequest::isNetworkReachableViaWWAN() {
#ifdef KX_HAVE_REACHABILITY
    auto reach = KXReachability::reachabilityForInternetConnection();
    return reach && reach->isReachableViaWWAN();
#else
    // Without reachability support, reachabilityChanged always clears the flag, so it never
    // activates a WWAN-only limit.
    return false;
#endif
}

void KXHTTPRequest::reachabilityChanged() {
    bool wwan = isNetworkReachableViaWWAN();
    auto& s = Shared::get();
    std::lock_guard l(s.bandwidthThrottlingLock);
    s.bandwidth.isBandwidthThrottled = wwan;
    s.publishBandwidthLocked();
}

void KXHTTPRequest::performThrottling() {
    auto& s = Shared::get();
    // Nothing held back and the window still open: measuring would change nothing, and the
    // stream only has to be on its loop (scheduling looks for the stream itself).
    if (!s.holdingBack.load(std::memory_order_relaxed) &&
        plat::Clock::now() < s.nextMeasurement.load(std::memory_order_relaxed)) {
        if (!readStreamIsScheduled()) scheduleReadStream();
        return;
    }
    if (!hasReadStream()) return;
    // Decisions are made under the lock and carried out after it is released, so the stream is not
    // touched while other requests wait for the budget.
    bool schedule = false, unschedule = false;
    {
        std::lock_guard l(s.bandwidthThrottlingLock);
        measureLocked(s.bandwidth);
        s.publishBandwidthLocked();
        if (throttledLocked(s.bandwidth)) {
            // Throttled but with no wake-up time recorded, the stream stays as it is, on or off
            // the loop.
            if (s.bandwidth.throttleWakeUpTime) {
                if (*s.bandwidth.throttleWakeUpTime > plat::Clock::now()) {
                    unschedule = readStreamIsScheduled();
                } else {
                    schedule = !readStreamIsScheduled();
                }
            }
        } else {
            // Once throttling is off, a stream taken off the loop goes back at once, even if its
            // wake-up time is still ahead.
            schedule = !readStreamIsScheduled();
        }
    }
    if (unschedule) unscheduleReadStream();
    if (schedule) scheduleReadStream();
}

std::optional<double> Shared::throttleWakeUpTime() {
    // The flag is published as true whenever a wake-up time is set, so false answers without
    // taking the lock.
    if (!holdingBack.load(std::memory_order_relaxed)) return std::nullopt;
    std::lock_guard l(bandwidthThrottlingLock);
    return bandwidth.throttleWakeUpTime;
}

}  // namespace kx
