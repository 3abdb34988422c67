#pragma once
// Class-wide state of the request engine, shared by its source files (not a public header).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Lock.h"

namespace plat {
class Bundle;
}

namespace kx::http {

struct Shared {
    // Persistent connections, the running-request count and the indicator flag.
    plat::RecursiveMutex connectionsLock;
    std::vector<Ref<KXConnectionInfo>> persistentConnectionsPool;
    std::int64_t nextConnectionNumberToCreate = 0;
    std::int64_t nextRequestID = 0;
    unsigned runningRequestCount = 0;
    bool shouldUpdateNetworkActivityIndicator = true;
    bool indicatorVisible = false;

    // Serialises the byte counters at completion. No receiver is called and nothing is handed
    // over under it: every setProgress: reaches the main thread in the order it was made there.
    plat::RecursiveMutex progressLock;

    // Bandwidth: a plain lock; no method that holds it calls another that takes it.
    plat::Mutex bandwidthThrottlingLock;
    KXHTTPRequest::BandwidthState bandwidth;
    // Mirrors of `bandwidth`, stored under the lock after each change and read without it: most
    // processes never throttle, and a request then asks nothing of the lock but its byte count.
    std::atomic<bool> throttled{false};      // a maximum applies now
    std::atomic<bool> holdingBack{false};    // throttled, or a wake-up time is set
    std::atomic<double> nextMeasurement{0};  // when the current window closes (0: none open)
    void publishBandwidthLocked();
    // When held-back reads may be scheduled again; absent when nothing holds them back.
    std::optional<double> throttleWakeUpTime();
    Ref<Object> reachability;  // the internet reachability object while cellular throttling is on
    plat::NotificationCenter::Token reachabilityToken;

    plat::RecursiveMutex sessionCookiesLock;
    std::optional<std::vector<Ref<plat::Cookie>>> sessionCookies;
    plat::RecursiveMutex sessionCredentialsLock;
    std::vector<Ref<Dictionary>> sessionCredentialsStore;
    std::vector<Ref<Dictionary>> sessionProxyCredentialsStore;
    // Whether each store holds anything, stored under the lock after each change and read
    // without it: most sessions store nothing, and every request looks in both.
    std::atomic<bool> sessionCredentialsStored{false};
    std::atomic<bool> sessionProxyCredentialsStored{false};
    void publishSessionStoresLocked();
    plat::RecursiveMutex delegateAuthenticationLock;

    Ref<Error> requestTimedOutError;
    Ref<Error> authenticationError;
    Ref<Error> requestCancelledError;
    Ref<Error> unableToCreateRequestError;
    Ref<Error> tooMuchRedirectionError;

    Ref<plat::OperationQueue> sharedQueue;

    // Class-level synchronisation: network thread, user agent, default cache, time-out.
    plat::Mutex classLock;
    Ref<plat::RunLoop> networkLoop;
    std::optional<Value> defaultUserAgent;
    Weak<plat::Bundle> bundleWithoutAgent;  // the main bundle, when its information gave no agent
    Ref<Object> defaultCache;
    std::atomic<double> defaultTimeOutSeconds{10.0};
    std::atomic<double> maximumQueueWaitSeconds{60.0};

    static Shared& get();
};

// Errors of the engine's domain.
Ref<Error> makeError(int code, const std::string& description, const Ref<Error>& underlying = nullptr);
// Main-thread hand-over: waits only when already on the main thread (then it runs at once). A
// thread that holds a request's lock hands it over once it has let go (KXRequestLock).
void onMainThread(std::function<void()> fn);
// A process-unique path, "kxhttp-<pid>-<stamp>-<n>" in the application's temporary folder.
std::string uniqueTemporaryPath();
// Gives up a request's connection for good: it serves no request, leaves the pool, and the
// request's slot (guarded by connectionsLock, which this takes) is cleared.
void discardConnection(Ref<KXConnectionInfo>& connection);
// Closes idle persistent connections whose time is up (connectionsLock held).
void expirePersistentConnectionsLocked(Shared& s, double now);
// A request's run-loop mode as a name that outlives the request's field: the two names every
// request uses are constants, any other is kept for the process (a program names few). Mode
// names do not fit a string's own storage, and a copy per use cost each request allocations.
std::string_view stableModeName(const std::string& name);
// ASCII letters lowered (schemes, hosts, header names and tokens).
std::string asciiLowercase(std::string s);

}  // namespace kx::http
