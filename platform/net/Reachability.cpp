/*
 * Answers reachability questions from the kernel's IPv4 routes and the machine's addresses, and
 * calls back when an answer changes. flags() takes the process-wide override first and otherwise
 * works from a cached snapshot that networkState() rereads after a kernel report. Scheduling
 * builds a Watch whose one signalled source serves both causes of change, kernel reports and
 * setOverride(); it runs checkForChange() on the run loop, which compares fresh flags with the
 * last ones. The object's mutex may be held while the override's mutex is taken, so the reverse
 * order would risk a deadlock.
 */
#include "platform/net/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/foundation/FileDescriptorSource.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/runtime/Lock.h"

namespace plat {

// What an object asks about: a host name, or an IPv4 or IPv6 address.
struct Reachability::Target {
    enum class Kind { Name, IPv4, IPv6 } kind = Kind::Name;
    std::string name;
    std::uint32_t ipv4 = 0;  // host byte order
    std::array<std::uint8_t, 16> ipv6{};
};

// What one scheduled object holds while it is watching. It is made by the first
// scheduleWithRunLoop and dropped when its last mode is unscheduled or the object dies.
struct Reachability::Watch {
    // Weak, so that watching does not keep the run loop alive.
    std::weak_ptr<RunLoop> loop;
    // The modes both sources are added in, without duplicates; an empty list ends the watch.
    std::vector<std::string> modes;
    // Signalled by kernel reports and by setOverride alike; its handler runs checkForChange.
    kx::Ref<RunLoopSource> changes;
    kx::Ref<FileDescriptorSource> kernel;
    int netlinkFd = -1;
    // The flags last reported, or those at scheduling; a signal that leaves them the same makes no
    // call.
    std::uint32_t lastFlags = 0;

    // The sources are invalidated before the descriptor is closed: the system may hand the same
    // number to another file at once, and a source still using it would then watch that file.
    ~Watch() {
        if (kernel) kernel->invalidate();
        if (changes) changes->invalidate();
        if (netlinkFd >= 0) ::close(netlinkFd);
    }
};

namespace {

// Never destroyed: threads the application detached may still use these while static objects are
// torn down at exit.
struct State {
    plat::Mutex mutex;
    // Absent means real answers, which is different from Override::None, a pretended lack of
    // network.
    std::optional<Reachability::Override> override;
    // Every watch's change source, so that a new override reaches them all.
    std::vector<std::weak_ptr<RunLoopSource>> watchSources;
};

State& state() {
    static auto& s = *new State();
    return s;
}

struct Route {
    std::uint32_t destination = 0;  // host byte order
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;
};

// The kernel's IPv4 routes (main table).
std::vector<Route> readRoutes() {
    std::vector<Route> routes;
    // If the file cannot be opened the reads below fail at once and the list stays empty, which
    // makes everything but the machine's own addresses unreachable.
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        // The mask is the eighth column; a line with fewer is skipped, and columns after it are
        // ignored.
        if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        const unsigned long f = std::stoul(flags, nullptr, 16);
        if (!(f & 0x1)) continue;  // RTF_UP
        // The file shows addresses as the kernel stores them (network order read as a
        // little-endian word).
        Route r;
        r.destination = ntohl(static_cast<std::uint32_t>(std::stoul(dest, nullptr, 16)));
        r.gateway = ntohl(static_cast<std::uint32_t>(std::stoul(gateway, nullptr, 16)));
        r.mask = ntohl(static_cast<std::uint32_t>(std::stoul(mask, nullptr, 16)));
        routes.push_back(r);
    }
    return routes;
}

std::vector<std::uint32_t> readOwnAddresses() {
    std::vector<std::uint32_t> own;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return own;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address is listed with a null ifa_addr, so the pointer is tested
        // before the family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        own.push_back(ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    return own;
}

// The routes and the machine's own addresses, read once and again only after the kernel has
// reported a change of links, addresses or routes on a routing socket of the process's own.
// Without that socket every question reads them afresh.
struct NetworkState {
    std::vector<Route> routes;
    std::vector<std::uint32_t> own;
};

// Hands out an immutable snapshot. A caller may go on using its copy without the lock while
// another thread replaces the shared one.
std::shared_ptr<const NetworkState> networkState() {
    // Never destroyed, like the overrides above.
    static plat::Mutex lock;
    static auto& known = *new std::shared_ptr<const NetworkState>();
    // -2 means the socket has not been tried yet, -1 that it could not be had (it is not tried
    // again), and anything from 0 up is the open socket.
    static int changesFd = -2;
    std::lock_guard guard(lock);
    if (changesFd == -2) {
        changesFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // The socket joins these groups before the first read of the routes, so a change that
        // happens during that read is queued and noticed by the next question.
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
        if (changesFd >= 0 && ::bind(changesFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(changesFd);
            changesFd = -1;
        }
    }
    bool changed = changesFd < 0 || !known;
    // What the reports say does not matter, only that there were some, so the queue is emptied and
    // the tables are read once however many there were.
    if (changesFd >= 0) {
        char buf[8192];
        for (;;) {
            const auto n = ::recv(changesFd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                changed = true;
                continue;
            }
            // A full queue (ENOBUFS) has lost reports: read afresh.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) changed = true;
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    }
    // Read after the queue is drained: a report that arrives during the reading stays queued and
    // causes another reading next time. The other order could discard the report of a change the
    // snapshot lacks.
    if (changed) known = std::make_shared<const NetworkState>(NetworkState{readRoutes(), readOwnAddresses()});
    return known;
}

// A mask of 0 matches every address, which is what makes a route the default one.
bool hasDefaultRoute(const std::vector<Route>& routes) {
    return std::any_of(routes.begin(), routes.end(), [](const Route& r) { return r.mask == 0; });
}

bool isOwnAddress(std::uint32_t address, const NetworkState& state) {
    if ((address >> 24) == 127) return true;
    return std::find(state.own.begin(), state.own.end(), address) != state.own.end();
}

bool isLinkLocal(std::uint32_t address) { return (address >> 16) == 0xA9FE; }

std::uint32_t realFlagsForIPv4(std::uint32_t address) {
    const auto state = networkState();
    const auto& routes = state->routes;
    if (address == 0) return hasDefaultRoute(routes) ? std::uint32_t{Reachability::Reachable} : 0u;
    // Tested before the routes, so the machine's own addresses are reachable even with an empty
    // table.
    if (isOwnAddress(address, *state)) return Reachability::Reachable | Reachability::IsLocalAddress | Reachability::IsDirect;
    const Route* best = nullptr;
    for (const Route& r : routes) {
        if ((address & r.mask) != (r.destination & r.mask)) continue;
        if (!best || r.mask > best->mask) best = &r;
    }
    if (!best) return 0;
    std::uint32_t flags = Reachability::Reachable;
    // No gateway means the address is on a network the machine is attached to: the result is then
    // 0x20002, against 2 through a gateway.
    if (best->gateway == 0) flags |= Reachability::IsDirect;
    return flags;
}

std::uint32_t realFlags(const Reachability::Target& t) {
    using Kind = Reachability::Target::Kind;
    switch (t.kind) {
        case Kind::IPv4: return realFlagsForIPv4(t.ipv4);
        case Kind::IPv6: {
            static const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            if (t.ipv6 == loopback) return Reachability::Reachable | Reachability::IsLocalAddress | Reachability::IsDirect;
            // Only IPv4 routes are read, so the IPv4 default route stands in for any other IPv6
            // address.
            return hasDefaultRoute(networkState()->routes) ? std::uint32_t{Reachability::Reachable} : 0u;
        }
        case Kind::Name: {
            std::string lower = t.name;
            // The parameter is unsigned char because tolower is undefined for negative values,
            // which a plain char above 127 may be.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower == "localhost" || lower == "localhost.") return realFlagsForIPv4(0x7F000001);
            in_addr a{};
            // A name that is really a dotted IPv4 address gets the full route lookup, as if made
            // by withAddress.
            if (::inet_pton(AF_INET, t.name.c_str(), &a) == 1) return realFlagsForIPv4(ntohl(a.s_addr));
            return hasDefaultRoute(networkState()->routes) ? std::uint32_t{Reachability::Reachable} : 0u;
        }
    }
    return 0;
}

std::uint32_t overriddenFlags(Reachability::Override o, const Reachability::Target& t) {
    switch (o) {
        case Reachability::Override::None: return 0;
        case Reachability::Override::WWAN:
            return Reachability::Reachable | Reachability::TransientConnection | Reachability::IsWWAN;
        case Reachability::Override::WiFi: {
            std::uint32_t flags = Reachability::Reachable;
            // The any-address (the internet at large) is never one of the machine's own.
            if (t.kind == Reachability::Target::Kind::IPv4 && t.ipv4 != 0 &&
                (isLinkLocal(t.ipv4) || isOwnAddress(t.ipv4, *networkState()))) {
                flags |= Reachability::IsDirect;
            }
            return flags;
        }
    }
    return 0;
}

}  // namespace

std::shared_ptr<Reachability> Reachability::withHostName(std::string_view hostName) {
    if (hostName.empty()) return nullptr;
    auto t = std::make_shared<Target>();
    t->kind = Target::Kind::Name;
    t->name = std::string(hostName);
    return std::make_shared<Reachability>(std::move(t));
}

// Copies the address out and ignores the port, so the caller's structure need not outlive the
// call.
std::shared_ptr<Reachability> Reachability::withAddress(const sockaddr* address) {
    if (!address) return nullptr;
    auto t = std::make_shared<Target>();
    if (address->sa_family == AF_INET) {
        t->kind = Target::Kind::IPv4;
        t->ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    } else if (address->sa_family == AF_INET6) {
        t->kind = Target::Kind::IPv6;
        std::memcpy(t->ipv6.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    } else {
        return nullptr;
    }
    return std::make_shared<Reachability>(std::move(t));
}

std::optional<Reachability::Override> Reachability::override() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.override;
}

// Strong references are collected under the lock, and sources whose watches are gone are dropped
// from the list on the way.
void Reachability::setOverride(std::optional<Override> value) {
    std::vector<kx::Ref<RunLoopSource>> sources;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.override = value;
        for (auto it = s.watchSources.begin(); it != s.watchSources.end();) {
            if (auto source = it->lock()) {
                sources.push_back(std::move(source));
                ++it;
            } else {
                it = s.watchSources.erase(it);
            }
        }
    }
    // Signalled after the lock is released, because the handler reads the override again through
    // flags() and needs the same mutex.
    for (auto& source : sources) source->signal();
}

Reachability::Reachability(std::shared_ptr<const Target> target) : target_(std::move(target)) {}

Reachability::~Reachability() {
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but destroyed after it, as the outer variable goes last;
        // tearing down the sources thus does not happen with the mutex held.
        watch.swap(watch_);
    }
}

std::optional<std::uint32_t> Reachability::flags() const {
    if (!target_) return std::nullopt;
    if (auto o = override()) return overriddenFlags(*o, *target_);
    return realFlags(*target_);
}

void Reachability::setCallback(Callback callback) {
    // The old callback goes after the lock: it may be the last hold on what it captured, whose
    // destructor may ask this target again.
    {
        std::lock_guard lock(mutex_);
        std::swap(callback_, callback);
    }
}

bool Reachability::scheduleWithRunLoop(const kx::Ref<RunLoop>& loop, std::string_view mode) {
    if (!loop) return false;
    std::lock_guard lock(mutex_);
    if (watch_) {
        // One object watches on one run loop at a time; further modes of that loop share the
        // existing watch.
        if (watch_->loop.lock() != loop) return false;
    } else {
        auto watch = std::make_shared<Watch>();
        watch->loop = loop;
        watch->lastFlags = flags().value_or(0);
        // The handler holds the object weakly. The object owns the watch and the watch owns the
        // source, so a strong capture would be a cycle that keeps all three alive.
        std::weak_ptr<Reachability> weak = weak_from_this();
        watch->changes = std::make_shared<RunLoopSource>([weak] {
            if (auto self = weak.lock()) self->checkForChange();
        });
        // The kernel reports route and address changes on a routing socket.
        watch->netlinkFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (watch->netlinkFd >= 0) {
            sockaddr_nl local{};
            local.nl_family = AF_NETLINK;
            local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
            if (::bind(watch->netlinkFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(watch->netlinkFd);
                watch->netlinkFd = -1;
            }
        }
        if (watch->netlinkFd >= 0) {
            std::weak_ptr<RunLoopSource> changes = watch->changes;
            watch->kernel = std::make_shared<FileDescriptorSource>(
                watch->netlinkFd, FileDescriptorSource::Readable, [changes](FileDescriptorSource& src, unsigned) {
                    char buf[8192];
                    // Emptying the queue turns a burst of reports into one signal; the contents
                    // are dropped because checkForChange works out the flags anew.
                    while (::recv(src.fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
                    }
                    if (auto c = changes.lock()) c->signal();
                });
        }
        {
            auto& s = state();
            std::lock_guard g(s.mutex);
            s.watchSources.push_back(watch->changes);
        }
        watch_ = std::move(watch);
    }
    const std::string m(mode);
    // Scheduling twice in a mode succeeds without adding the sources again, so one unschedule
    // undoes it.
    if (std::find(watch_->modes.begin(), watch_->modes.end(), m) != watch_->modes.end()) return true;
    watch_->modes.push_back(m);
    loop->addSource(watch_->changes, m);
    if (watch_->kernel) loop->addFileSource(watch_->kernel, m);
    return true;
}

void Reachability::unscheduleFromRunLoop(const kx::Ref<RunLoop>& loop, std::string_view mode) {
    std::shared_ptr<Watch> gone;
    {
        std::lock_guard lock(mutex_);
        if (!watch_ || watch_->loop.lock() != loop) return;
        const auto it = std::find(watch_->modes.begin(), watch_->modes.end(), std::string(mode));
        if (it == watch_->modes.end()) return;
        watch_->modes.erase(it);
        loop->removeSource(watch_->changes, mode);
        if (watch_->kernel) loop->removeFileSource(watch_->kernel, mode);
        // With the last mode gone the watch is taken out and destroyed once the lock is released,
        // which also closes its socket. Scheduling again starts a new watch with a new starting
        // value.
        if (watch_->modes.empty()) gone.swap(watch_);
    }
}

// The flags are worked out before the mutex is taken, which keeps the reading of routes outside
// it.
void Reachability::checkForChange() {
    const std::uint32_t now = flags().value_or(0);
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        // The watch may have been unscheduled between the signal and this call, and many signals
        // change nothing for this target: a new route elsewhere leaves its flags equal.
        if (!watch_ || watch_->lastFlags == now) return;
        watch_->lastFlags = now;
        // Copied and called without the lock, so the callback may replace itself or unschedule the
        // object; the copy keeps it alive while it runs.
        callback = callback_;
    }
    if (callback) callback(*this, now);
}

}  // namespace plat
