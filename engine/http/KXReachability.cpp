/*
 * Turns the flag bits of a platform reachability reference into one of three statuses and several
 * yes/no answers. The factories create the reference and give the object a key, which serves as
 * its identity in isEqual and hash and, for local WiFi, selects a separate rule in
 * networkStatusForFlags. Queries read the flags afresh through flagsOrAssert, while startNotifier
 * has changes posted from a run loop. key_ has its own mutex; reachabilityRef_ is set at
 * construction and let go in the destructor.
 */
#include "engine/http/KXReachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"

namespace kx {

// Only the key is reachable by name.
KX_CLASS(KXReachability, Object) { c.accessor("key", &KXReachability::key, &KXReachability::setKey); }

namespace {

Ref<KXReachability> withAddressAndKey(std::uint32_t addressInNetworkOrder, std::string key) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = addressInNetworkOrder;
    auto r = KXReachability::reachabilityWithAddress(&address);
    if (r) r->setKey(std::move(key));
    return r;
}

}  // namespace

Ref<KXReachability> KXReachability::reachabilityWithHostName(std::string_view hostName) {
    auto ref = plat::Reachability::withHostName(hostName);
    if (!ref) return nullptr;
    auto r = std::make_shared<KXReachability>(std::move(ref));
    r->setKey(std::string(hostName));
    return r;
}

Ref<KXReachability> KXReachability::reachabilityWithAddress(const sockaddr_in* address) {
    if (!address) return nullptr;
    auto ref = plat::Reachability::withAddress(reinterpret_cast<const sockaddr*>(address));
    if (!ref) return nullptr;
    auto r = std::make_shared<KXReachability>(std::move(ref));
    r->setKey(makeAddressKey(address->sin_addr.s_addr));
    return r;
}

Ref<KXReachability> KXReachability::reachabilityForInternetConnection() {
    return withAddressAndKey(htonl(INADDR_ANY), "InternetConnection");
}

Ref<KXReachability> KXReachability::reachabilityForLocalWiFi() {
    // 0xA9 is 169 and 0xFE is 254. The key must stay the same text that networkStatusForFlags
    // compares with, or the local WiFi rule is no longer applied.
    return withAddressAndKey(htonl(0xA9FE0000u), "LocalWiFiConnection");
}

std::string KXReachability::makeAddressKey(std::uint32_t addressInNetworkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&addressInNetworkOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

KXReachability::KXReachability(std::shared_ptr<plat::Reachability> reachabilityRef)
    : reachabilityRef_(std::move(reachabilityRef)) {}

KXReachability::~KXReachability() {
    // Dropping the reference ends any watch it holds, from whatever thread this runs on.
    reachabilityRef_.reset();
}

std::string KXReachability::key() const {
    std::lock_guard lock(keyMutex_);
    return key_;
}

void KXReachability::setKey(std::string key) {
    std::lock_guard lock(keyMutex_);
    key_ = std::move(key);
}

std::uint32_t KXReachability::flagsOrAssert(const char* message) const {
    if (!reachabilityRef_) throwException(kNSInternalInconsistencyException, message);
    // Flags that cannot be read become 0, which lacks kFlagReachable and so ends as NotReachable.
    return reachabilityRef_->flags().value_or(0);
}

NetworkStatus KXReachability::networkStatusForFlags(std::uint32_t flags) const {
    if (!(flags & kFlagReachable)) return NotReachable;
    if (key() == "LocalWiFiConnection") return (flags & kFlagIsDirect) ? ReachableViaWiFi : NotReachable;
    // Tested before the connection bits, so a WWAN link that still needs a connection counts as
    // ReachableViaWWAN.
    if (flags & kFlagIsWWAN) return ReachableViaWWAN;
    // These three bits no longer matter, and clearing them lets the comparisons below be exact.
    // Flags 2 become 0 and give WiFi; 7 becomes 5, connection required and transient, and gives
    // NotReachable; 39 becomes 37, which is not exactly 5, and gives WiFi.
    flags &= ~(kFlagReachable | kFlagIsDirect | kFlagIsLocalAddress);
    if (flags == (kFlagConnectionRequired | kFlagTransientConnection)) return NotReachable;
    if (flags & kFlagTransientConnection) return ReachableViaWiFi;
    if (flags == 0) return ReachableViaWiFi;
    if (flags & kFlagConnectionRequired) return ReachableViaWiFi;
    // Reached when other bits remain without a transient or required connection: 18 becomes 16 and
    // ends here.
    return NotReachable;
}

NetworkStatus KXReachability::currentReachabilityStatus() const {
    return networkStatusForFlags(flagsOrAssert("currentReachabilityStatus called with NULL reachabilityRef"));
}

bool KXReachability::isReachable() const {
    return networkStatusForFlags(flagsOrAssert("isReachable called with NULL reachabilityRef")) != NotReachable;
}

bool KXReachability::isReachableViaWWAN() const {
    return networkStatusForFlags(flagsOrAssert("isReachableViaWWAN called with NULL reachabilityRef")) ==
           ReachableViaWWAN;
}

bool KXReachability::isReachableViaWiFi() const {
    return networkStatusForFlags(flagsOrAssert("isReachableViaWiFi called with NULL reachabilityRef")) ==
           ReachableViaWiFi;
}

bool KXReachability::isConnectionRequired() const {
    return flagsOrAssert("isConnectionRequired called with NULL reachabilityRef") & kFlagConnectionRequired;
}

bool KXReachability::connectionRequired() const { return isConnectionRequired(); }

bool KXReachability::isConnectionOnDemand() const {
    const auto flags = flagsOrAssert("isConnectionIsOnDemand called with NULL reachabilityRef");
    // Flags 14 (2 + 4 + 8) give true; 10 gives false, as the connection is not required.
    return (flags & kFlagConnectionRequired) && (flags & (kFlagConnectionOnTraffic | kFlagConnectionOnDemand));
}

bool KXReachability::isInterventionRequired() const {
    const auto flags = flagsOrAssert("isInterventionRequired called with NULL reachabilityRef");
    return (flags & kFlagConnectionRequired) && (flags & kFlagInterventionRequired);
}

std::uint32_t KXReachability::reachabilityFlags() const {
    return flagsOrAssert("reachabilityFlags called with NULL reachabilityRef");
}

bool KXReachability::startNotifier() {
    if (!reachabilityRef_) return false;
    // The callback is kept by the reference this object owns, so a strong capture would keep the
    // object alive through itself. Locking it in the callback holds the object while the
    // notification is posted.
    Weak<Object> weak = weak_from_this();
    reachabilityRef_->setCallback([weak](plat::Reachability&, std::uint32_t) {
        auto self = weak.lock();
        if (!self) return;
        plat::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, self);
    });
    return reachabilityRef_->scheduleWithRunLoop(plat::RunLoop::current(), plat::RunLoop::kDefaultMode);
}

void KXReachability::stopNotifier() {
    // The run loop is looked up again here, so a call from another thread would name a loop the
    // watch was not put on.
    if (reachabilityRef_) reachabilityRef_->unscheduleFromRunLoop(plat::RunLoop::current(), plat::RunLoop::kDefaultMode);
}

// Neither the reference nor the flags are compared. Since hash uses the key too, changing the key
// of an object kept in a hashed collection would make it impossible to find.
bool KXReachability::isEqual(const Object& other) const {
    const auto* o = dynamic_cast<const KXReachability*>(&other);
    return o && o->key() == key();
}

std::size_t KXReachability::hash() const { return std::hash<std::string>{}(key()); }

}  // namespace kx
