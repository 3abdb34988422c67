#include "platform/net/HostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Condition.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

plat::Mutex& resolverLock() {
    static auto& lock = *new plat::Mutex();
    return lock;
}

HostResolver& installedResolver() {
    static auto& resolver = *new HostResolver();
    return resolver;
}

std::map<std::string, AddressSpace>& overrides() {
    static auto& spaces = *new std::map<std::string, AddressSpace>();
    return spaces;
}

// Whether a test gave any: the plain judgement takes no lock.
std::atomic<bool> anyOverrides{false};

std::optional<AddressSpace> overridden(const std::string& text) {
    if (!anyOverrides.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard l(resolverLock());
    auto found = overrides().find(text);
    if (found == overrides().end()) return std::nullopt;
    return found->second;
}

AddressSpace spaceOfIPv4(const std::uint8_t a[4]) {
    if (a[0] == 127 || a[0] == 0) return AddressSpace::Local;  // 0.0.0.0/8 reaches this machine too
    if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168) ||
        (a[0] == 169 && a[1] == 254) || (a[0] == 100 && (a[1] & 0xc0) == 64))
        return AddressSpace::Private;
    return AddressSpace::Public;
}

AddressSpace spaceOfIPv6(const std::uint8_t a[16]) {
    static const std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const std::uint8_t unspecified[16] = {};
    if (std::memcmp(a, loopback, 16) == 0 || std::memcmp(a, unspecified, 16) == 0) return AddressSpace::Local;
    // An IPv4 address carried in IPv6 (mapped, or the older compatible form) is that address.
    static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a, mapped, 12) == 0 || std::all_of(a, a + 12, [](std::uint8_t b) { return b == 0; }))
        return spaceOfIPv4(a + 12);
    if ((a[0] & 0xfe) == 0xfc) return AddressSpace::Private;                    // unique local fc00::/7
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return AddressSpace::Private;    // link-local fe80::/10
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return AddressSpace::Private;    // site-local fec0::/10
    return AddressSpace::Public;
}

}  // namespace

std::vector<std::string> lookUpAddresses(const std::string& name, bool ipv4Only, double timeLimit,
                                         std::stop_token cancel) {
    struct Lookup {
        explicit Lookup(const std::string& name) : done("a worker's lookup of the host name " + name) {}
        plat::Mutex lock;
        Condition done;
        bool finished = false;
        std::vector<std::string> addresses;
    };
    auto lookup = std::make_shared<Lookup>(name);
    // The worker may outlive the wait: it holds the shared record, never the caller's stack.
    const bool started = Thread::detach("Host name lookup", [lookup, name, ipv4Only] {
        addrinfo hints{};
        hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::vector<std::string> addresses;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0) {
            for (addrinfo* i = found; i; i = i->ai_next) {
                char text[INET6_ADDRSTRLEN] = {};
                if (i->ai_family == AF_INET &&
                    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr, text, sizeof text))
                    addresses.emplace_back(text);
                else if (!ipv4Only && i->ai_family == AF_INET6 &&
                         inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ai_addr)->sin6_addr, text, sizeof text))
                    addresses.emplace_back(text);
            }
        }
        if (found) freeaddrinfo(found);
        std::lock_guard l(lookup->lock);
        lookup->addresses = std::move(addresses);
        lookup->finished = true;
        lookup->done.notify_all();
    });
    if (!started) return {};
    std::unique_lock l(lookup->lock);
    // A caller's own token is one its owner stops at the application's end too.
    lookup->done.wait_for(l, cancel.stop_possible() ? cancel : Thread::endToken(),
                          std::chrono::duration<double>(std::max(0.0, timeLimit)), [&] { return lookup->finished; });
    return lookup->finished ? std::move(lookup->addresses) : std::vector<std::string>{};
}

std::optional<AddressSpace> addressSpaceOfLiteral(const std::string& address) {
    std::string text = address;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // A zone ("fe80::1%eth0") names the interface, not the address.
    if (auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);
    std::uint8_t bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        if (auto space = overridden(text)) return space;
        return spaceOfIPv4(bytes);
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        if (auto space = overridden(text)) return space;
        return spaceOfIPv6(bytes);
    }
    return std::nullopt;
}

std::optional<AddressSpace> addressSpaceOfSocketAddress(const void* socketAddress, std::size_t length,
                                                        std::string* text) {
    if (!socketAddress || length < sizeof(sa_family_t)) return std::nullopt;
    sa_family_t family;
    std::memcpy(&family, static_cast<const char*>(socketAddress) + offsetof(sockaddr, sa_family), sizeof family);
    char written[INET6_ADDRSTRLEN] = {};
    std::uint8_t bytes[16];
    std::optional<AddressSpace> space;
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in in;
        std::memcpy(&in, socketAddress, sizeof in);
        std::memcpy(bytes, &in.sin_addr, 4);
        if (!inet_ntop(AF_INET, &in.sin_addr, written, sizeof written)) return std::nullopt;
        space = spaceOfIPv4(bytes);
    } else if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in;
        std::memcpy(&in, socketAddress, sizeof in);
        std::memcpy(bytes, &in.sin6_addr, 16);
        if (!inet_ntop(AF_INET6, &in.sin6_addr, written, sizeof written)) return std::nullopt;
        space = spaceOfIPv6(bytes);
    } else {
        return std::nullopt;
    }
    if (text) *text = written;
    if (auto given = overridden(written)) return given;
    return space;
}

const char* addressSpaceName(AddressSpace space) {
    switch (space) {
        case AddressSpace::Local: return "this machine";
        case AddressSpace::Private: return "the private network";
        case AddressSpace::Public: break;
    }
    return "the public internet";
}

std::optional<std::string> hostAsConnected(const std::string& url) {
    // The library reads a URL more than once on its way to the connection, each time decoding
    // the host and then writing out an IPv4 address it finds ("%30x7f000001" is "0x7f000001"
    // after one reading and "127.0.0.1" after the next): read until the host stays as it is.
    std::string text = url;
    std::optional<std::string> host;
    for (int reading = 0; reading < 4; ++reading) {
        CURLU* u = curl_url();
        if (!u) return std::nullopt;
        char* found = nullptr;
        char* whole = nullptr;
        std::optional<std::string> next;
        if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &found, 0) == CURLUE_OK && found &&
            curl_url_get(u, CURLUPART_URL, &whole, 0) == CURLUE_OK && whole) {
            next = found;
            text = whole;
        }
        curl_free(found);
        curl_free(whole);
        curl_url_cleanup(u);
        if (!next) return std::nullopt;
        std::transform(next->begin(), next->end(), next->begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (host == next) return host;
        host = std::move(next);
    }
    // Still changing: not a host anything can be said of.
    return std::nullopt;
}

void setAddressSpaceOverrides(std::map<std::string, AddressSpace> spaces) {
    std::lock_guard l(resolverLock());
    std::swap(overrides(), spaces);
    anyOverrides.store(!overrides().empty(), std::memory_order_release);
}

bool isLocalhostName(const std::string& host) {
    std::string name = host;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name == "localhost" || name.ends_with(".localhost");
}

std::optional<AddressSpace> addressSpaceOfHost(const std::string& host, double timeLimit) {
    if (host.empty()) return std::nullopt;
    if (auto literal = addressSpaceOfLiteral(host)) return literal;
    if (isLocalhostName(host)) return AddressSpace::Local;
    std::string name = host;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!name.empty() && name.back() == '.') name.pop_back();
    HostResolver resolver;
    {
        std::lock_guard l(resolverLock());
        resolver = installedResolver();
    }
    // A lookup is a wait on a peer whoever answers it. The system's is waited for on its worker,
    // which the wait check sees; one a test gives answers in place, and is noted here as the
    // same wait, so that a lookup the application's thread makes is reported in the tests too.
    if (resolver) noteWaitFor(WaitKind::AnotherThread, [&] { return "a lookup of the host name " + name; });
    const std::vector<std::string> addresses = resolver ? resolver(name) : lookUpAddresses(name, false, timeLimit);
    std::optional<AddressSpace> most;
    for (const std::string& address : addresses) {
        if (auto space = addressSpaceOfLiteral(address); space && (!most || *space < *most)) most = space;
    }
    return most;
}

std::vector<std::string> addressesOfName(const std::string& name, double timeLimit, std::stop_token cancel) {
    HostResolver resolver;
    {
        std::lock_guard l(resolverLock());
        resolver = installedResolver();
    }
    return resolver ? resolver(name) : lookUpAddresses(name, false, timeLimit, std::move(cancel));
}

void setHostResolver(HostResolver resolver) {
    std::lock_guard l(resolverLock());
    // The one it replaces goes with `resolver`, after the lock.
    std::swap(installedResolver(), resolver);
}

}  // namespace plat
