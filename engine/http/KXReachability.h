#pragma once
// Whether a host, an IPv4 address or the internet in general can be reached now, and over
// which kind of link; can watch for changes and post "NetworkReachabilityChangedNotification"
// (object: this object) on the thread whose run loop it was started on.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

struct sockaddr_in;

namespace plat {
class Reachability;
}

namespace kx {

enum NetworkStatus : int {
    NotReachable = 0,
    ReachableViaWWAN = 1,
    ReachableViaWiFi = 2,
};

inline constexpr const char* kReachabilityChangedNotification = "NetworkReachabilityChangedNotification";

class KXReachability : public Object {
public:
    static const Class& staticClass();
    const Class& classInfo() const override { return staticClass(); }

    // Flag bits read here (the platform's numbering).
    static constexpr std::uint32_t kFlagTransientConnection = 1;
    static constexpr std::uint32_t kFlagReachable = 2;
    static constexpr std::uint32_t kFlagConnectionRequired = 4;
    static constexpr std::uint32_t kFlagConnectionOnTraffic = 8;
    static constexpr std::uint32_t kFlagInterventionRequired = 16;
    static constexpr std::uint32_t kFlagConnectionOnDemand = 32;
    static constexpr std::uint32_t kFlagIsLocalAddress = 0x10000;
    static constexpr std::uint32_t kFlagIsDirect = 0x20000;
    static constexpr std::uint32_t kFlagIsWWAN = 0x40000;

    // Factories; null when the platform gives no reference.
    static Ref<KXReachability> reachabilityWithHostName(std::string_view hostName);
    static Ref<KXReachability> reachabilityWithAddress(const sockaddr_in* address);
    // The zero address; key "InternetConnection".
    static Ref<KXReachability> reachabilityForInternetConnection();
    // 169.254.0.0; key "LocalWiFiConnection".
    static Ref<KXReachability> reachabilityForLocalWiFi();
    // "a.b.c.d" from an IPv4 address in network byte order.
    static std::string makeAddressKey(std::uint32_t addressInNetworkOrder);

    KXReachability() = default;
    // initWithReachabilityRef:
    explicit KXReachability(std::shared_ptr<plat::Reachability> reachabilityRef);
    ~KXReachability() override;

    std::string key() const;
    void setKey(std::string key);

    // Queries read the flags now on the calling thread; unreadable flags answer 0 / false.
    // Each raises NSInternalInconsistencyException on an object without a reference.
    NetworkStatus currentReachabilityStatus() const;
    bool isReachable() const;
    bool isReachableViaWWAN() const;
    bool isReachableViaWiFi() const;
    bool isConnectionRequired() const;
    bool connectionRequired() const;
    bool isConnectionOnDemand() const;
    bool isInterventionRequired() const;
    std::uint32_t reachabilityFlags() const;
    NetworkStatus networkStatusForFlags(std::uint32_t flags) const;

    // Watches on the current thread's run loop in the default mode; false when that fails.
    bool startNotifier();
    // Must run on the thread that started the notifier.
    void stopNotifier();

    // Equal keys.
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;

private:
    std::uint32_t flagsOrAssert(const char* message) const;

    mutable plat::Mutex keyMutex_;
    std::string key_;
    std::shared_ptr<plat::Reachability> reachabilityRef_;
};

}  // namespace kx
