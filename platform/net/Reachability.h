#pragma once
// Whether an address or host can be reached now, and over which kind of link, with flags
// numbered as the platform numbers them.
//
// Real answers come from the kernel's IPv4 routing table (/proc/net/route) and the machine's
// own addresses: an address with a matching route is reachable (directly when the route has
// no gateway); loopback and the machine's own addresses are local. A host name is not looked
// up in DNS (which would stall a machine without internet): "localhost" is local, any other
// name is reachable when a default route exists. Every real link counts as Wi-Fi.
//
// A process-wide override (set by tests and the runner) replaces the real answer for every
// target, loopback included: None (no network), WWAN or WiFi. Changing it calls back every
// scheduled object whose flags changed.
//
// Watching: setCallback, then scheduleWithRunLoop; the callback runs on that run loop's thread
// in that mode when the flags change (a route or address change reported by the kernel, or a
// change of the override), with the new flags. Flags are read on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

struct sockaddr;

namespace plat {

class RunLoop;

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    enum Flag : std::uint32_t {
        TransientConnection = 1,
        Reachable = 2,
        ConnectionRequired = 4,
        ConnectionOnTraffic = 8,
        InterventionRequired = 16,
        ConnectionOnDemand = 32,
        IsLocalAddress = 0x10000,
        IsDirect = 0x20000,
        IsWWAN = 0x40000,
    };
    enum class Override { None, WWAN, WiFi };
    using Callback = std::function<void(Reachability& target, std::uint32_t flags)>;

    // Null for an empty name.
    static std::shared_ptr<Reachability> withHostName(std::string_view hostName);
    // An IPv4 (AF_INET) or IPv6 (AF_INET6) socket address; null for any other family.
    static std::shared_ptr<Reachability> withAddress(const sockaddr* address);

    // The override in force (absent: real answers), and setting it (absent clears it).
    static std::optional<Override> override();
    static void setOverride(std::optional<Override> value);

    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // The flags now; absent when they cannot be read.
    std::optional<std::uint32_t> flags() const;

    void setCallback(Callback callback);
    // False when the object is already scheduled on another run loop. Where the kernel's
    // change reports cannot be watched, only changes of the override are seen.
    bool scheduleWithRunLoop(const kx::Ref<RunLoop>& loop, std::string_view mode);
    void unscheduleFromRunLoop(const kx::Ref<RunLoop>& loop, std::string_view mode);

    struct Target;
    struct Watch;
    explicit Reachability(std::shared_ptr<const Target> target);

private:
    // Calls back when the flags differ from those last seen (run loop thread).
    void checkForChange();

    std::shared_ptr<const Target> target_;
    mutable plat::Mutex mutex_;
    Callback callback_;
    std::shared_ptr<Watch> watch_;
};

}  // namespace plat
