/*
 * Decides which proxies a request for a URL should try, and in what order. The settings sit in one
 * process-wide slot behind a lock, filled from environment variables on first use unless a caller
 * has set them. Matching a URL against them gives a list that ends with a direct connection, and
 * may carry the address of an auto-configuration script. The text of such a script is run
 * separately in a script engine of its own, with name lookups done between runs, and its answer is
 * parsed into the same kind of entries.
 */
#include "platform/net/ProxySettings.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/foundation/Clock.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/URL.h"
#include "platform/net/HostAddress.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"
#include "platform/ui/ScriptEngine.h"

namespace plat {

namespace {

// Guards the slot behind settingsStore, including its first filling from the environment.
plat::Mutex& settingsLock() {
    static plat::Mutex m;
    return m;
}

// Absent until the settings are first asked for or set: then the environment's.
std::optional<SystemProxySettings>& settingsStore() {
    // Never destroyed: proxy lookups run on threads the application detached, which may still ask
    // while static objects are torn down at exit.
    static auto& s = *new std::optional<SystemProxySettings>();
    // Hands out the slot itself without locking, so a caller must hold settingsLock for as long as
    // it uses the reference.
    return s;
}

// The cast to unsigned char matters because tolower is undefined for negative values, which bytes
// above 127 become where char is signed.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    // Blank text returns here, so the search from the end below is sure to find a character.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Reads only the full four-part form, so "127.1" is absent here. The result is in host byte order,
// which lets inNetwork mask it as an ordinary number.
std::optional<std::uint32_t> ipv4(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

bool inNetwork(const std::string& host, const std::string& network) {
    const auto slash = network.find('/');
    auto address = ipv4(host), base = ipv4(network.substr(0, slash));
    if (!address || !base) return false;
    const int bits = std::atoi(network.c_str() + slash + 1);
    if (bits < 0 || bits > 32) return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*address & mask) == (*base & mask);
}

// This machine, read as the address judgement reads it: any loopback or unspecified address
// however it is written (IPv4 carried in IPv6 included), and "localhost" with the names under it.
bool namesThisMachine(const std::string& host) {
    // An absent space compares unequal to Local, so a name that is neither a literal nor under
    // "localhost" gives false without being resolved.
    return isLocalhostName(host) || addressSpaceOfLiteral(host) == AddressSpace::Local;
}

// An exception is an exact host, "*" for every host, a "*." suffix pattern or an IPv4 network.
// Both sides are lowercased, so letter case does not matter.
bool isException(const std::string& host, const std::vector<std::string>& exceptions) {
    std::string h = lower(host);
    for (const auto& e : exceptions) {
        std::string x = lower(e);
        if (x == h || x == "*") return true;
        // The compared suffix keeps its dot and something must stand before it: "*.example.com"
        // matches "a.example.com" but neither "example.com" nor "badexample.com".
        if (x.rfind("*.", 0) == 0 && (h.size() > x.size() - 1 && h.ends_with(x.substr(1)))) return true;
        if (x.find('/') != std::string::npos && inNetwork(h, x)) return true;
    }
    return false;
}

// "[scheme://][user@]host[:port][/...]" as the variables write a proxy.
struct ProxyAddress {
    // The scheme is lowercase, and empty when none was written. The host has no brackets, even for
    // an IPv6 literal.
    std::string scheme, host;
    int port = 0;
};

std::optional<ProxyAddress> parseProxyAddress(std::string text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    ProxyAddress out;
    if (auto at = text.find("://"); at != std::string::npos) {
        out.scheme = lower(text.substr(0, at));
        text = text.substr(at + 3);
    }
    text = text.substr(0, text.find('/'));
    // Searching from the right lets a password contain "@". The user part is dropped, not kept in
    // the result.
    if (auto at = text.rfind('@'); at != std::string::npos) text = text.substr(at + 1);
    std::string port;
    // Brackets are handled before the plain colon search, because an IPv6 literal has colons of
    // its own: "[::1]:8080" gives host "::1" and port "8080".
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) return std::nullopt;
        out.host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    } else if (auto colon = text.rfind(':'); colon != std::string::npos) {
        out.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    } else {
        out.host = text;
    }
    if (out.host.empty()) return std::nullopt;
    // Stands for a port left out or left empty, whatever the scheme.
    out.port = 1080;
    if (!port.empty()) {
        char* end = nullptr;
        const long n = std::strtol(port.c_str(), &end, 10);
        // The end check refuses trailing text such as "80x". A number too large for long comes
        // back as the largest long, which the range check refuses.
        if (*end != '\0' || n <= 0 || n > 65535) return std::nullopt;
        out.port = static_cast<int>(n);
    }
    return out;
}

// Expects a lowercase scheme, as parseProxyAddress gives it, and accepts variants such as "socks4"
// and "socks5h" by their prefix.
bool isSocksScheme(const std::string& scheme) { return scheme.rfind("socks", 0) == 0; }

// The helper functions PAC scripts expect, written in the script language itself.
constexpr const char* kPACHelpers = R"JS(
function isPlainHostName(h) { return String(h).indexOf('.') < 0; }
function dnsDomainIs(h, d) { h = String(h); d = String(d); return h.length >= d.length && h.substring(h.length - d.length) === d; }
function localHostOrDomainIs(h, hd) { h = String(h); hd = String(hd); return h === hd || (h.indexOf('.') < 0 && hd.indexOf(h + '.') === 0); }
function dnsResolve(h) { h = String(h).toLowerCase(); if (h === 'localhost') return '127.0.0.1'; if (/^\d+\.\d+\.\d+\.\d+$/.test(h)) return h; if (Object.prototype.hasOwnProperty.call(__kxNames, h)) return __kxNames[h] || null; if (__kxWanted.indexOf(h) < 0) __kxWanted.push(h); return null; }
function isResolvable(h) { return dnsResolve(h) !== null; }
function myIpAddress() { return __kxMyAddress; }
function dnsDomainLevels(h) { return String(h).split('.').length - 1; }
function __kxIp(a) { var p = String(a).split('.'); if (p.length !== 4) return null; var n = 0; for (var i = 0; i < 4; i++) { var v = parseInt(p[i], 10); if (isNaN(v) || v < 0 || v > 255) return null; n = n * 256 + v; } return n; }
function isInNet(h, pattern, mask) { var a = __kxIp(dnsResolve(h)); var p = __kxIp(pattern); var m = __kxIp(mask); if (a === null || p === null || m === null) return false; for (var i = 0; i < 4; i++) { var d = Math.pow(256, 3 - i); if ((Math.floor(a / d) % 256 & Math.floor(m / d) % 256) !== (Math.floor(p / d) % 256 & Math.floor(m / d) % 256)) return false; } return true; }
function shExpMatch(s, e) { var r = '^' + String(e).replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.') + '$'; return new RegExp(r).test(String(s)); }
var __kxDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __kxMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __kxArgs(a) { var args = Array.prototype.slice.call(a); var gmt = args.length > 0 && String(args[args.length - 1]).toUpperCase() === 'GMT'; if (gmt) args.pop(); return { args: args, now: gmt ? __kxGMT : __kxLocal }; }
function __kxInRange(v, a, b) { return a <= b ? (a <= v && v <= b) : (v >= a || v <= b); }
function weekdayRange() { var c = __kxArgs(arguments); var a = c.args; if (a.length < 1 || a.length > 2) return false; var d1 = __kxDays.indexOf(String(a[0]).toUpperCase()); var d2 = a.length === 2 ? __kxDays.indexOf(String(a[1]).toUpperCase()) : d1; if (d1 < 0 || d2 < 0) return false; return __kxInRange(c.now.weekday, d1, d2); }
function dateRange() {
  var c = __kxArgs(arguments); var a = c.args; var n = c.now;
  function kind(v) { if (typeof v === 'string' && __kxMonths.indexOf(v.toUpperCase()) >= 0) return 'm'; var x = Number(v); if (isNaN(x) || x !== Math.floor(x)) return '?'; return x > 31 ? 'y' : 'd'; }
  function val(v, k) { return k === 'm' ? __kxMonths.indexOf(String(v).toUpperCase()) : Number(v); }
  function cur(k) { return k === 'm' ? n.month : k === 'y' ? n.year : n.day; }
  var ks = a.map(kind); var sig = ks.join('');
  if (sig.indexOf('?') >= 0) return false;
  if (a.length === 1) return cur(ks[0]) === val(a[0], ks[0]);
  if (a.length === 2 && ks[0] === ks[1]) { var v = cur(ks[0]); return ks[0] === 'y' ? (val(a[0], 'y') <= v && v <= val(a[1], 'y')) : __kxInRange(v, val(a[0], ks[0]), val(a[1], ks[1])); }
  if (sig === 'dmdm') return __kxInRange(n.month * 100 + n.day, val(a[1], 'm') * 100 + val(a[0], 'd'), val(a[3], 'm') * 100 + val(a[2], 'd'));
  if (sig === 'mymy') { var m = n.year * 12 + n.month; return val(a[1], 'y') * 12 + val(a[0], 'm') <= m && m <= val(a[3], 'y') * 12 + val(a[2], 'm'); }
  if (sig === 'dmydmy') { var t = (n.year * 12 + n.month) * 32 + n.day; return (val(a[2], 'y') * 12 + val(a[1], 'm')) * 32 + val(a[0], 'd') <= t && t <= (val(a[5], 'y') * 12 + val(a[4], 'm')) * 32 + val(a[3], 'd'); }
  return false;
}
function timeRange() {
  var c = __kxArgs(arguments); var a = c.args.map(Number); var n = c.now;
  for (var i = 0; i < a.length; i++) if (isNaN(a[i])) return false;
  if (a.length === 1) return n.hour === a[0];
  if (a.length === 2) return a[0] <= a[1] ? (a[0] <= n.hour && n.hour < a[1]) : (n.hour >= a[0] || n.hour < a[1]);
  var s = n.hour * 3600 + n.minute * 60 + n.second;
  if (a.length === 4) return __kxInRange(s, a[0] * 3600 + a[1] * 60, a[2] * 3600 + a[3] * 60 + 59);
  if (a.length === 6) return __kxInRange(s, a[0] * 3600 + a[1] * 60 + a[2], a[3] * 3600 + a[4] * 60 + a[5]);
  return false;
}
)JS";

// The moment's calendar fields as a script object literal.
std::string timeFields(double sinceReferenceDate, int offsetSeconds) {
    constexpr double kUnixOffset = 978307200.0;
    // Adding the zone's offset to the Unix time lets the rest compute as if in UTC and still give
    // local fields. Rounding down keeps fractions before 1970 in the right second.
    const auto t = kx::checkedInteger<std::int64_t>(std::floor(sinceReferenceDate + kUnixOffset)) + offsetSeconds;
    std::int64_t days = t / 86400, secs = t % 86400;
    // Division truncates toward zero, so moments before 1970 need a correction: -1 first gives day
    // 0 and second -1, then day -1 and second 86399.
    if (secs < 0) secs += 86400, --days;
    // Civil date from days since 1970-01-01.
    const std::int64_t z = days + 719468;
    // Years are counted from March here, which puts the leap day last, in eras of 400 years or
    // 146097 days. 2001-01-01 is day 11323, so z is 730791, the era 5 and the day within it 306.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so the last day of a leap year does not
    // spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day of year 306 gives mp 10 and day 1, so the month is
    // January, and the year moves on by one to 2001 because January and February belong to the
    // March year before.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
    // The remainder lies between -6 and 6, so adding 11 keeps it positive. Day 0 gives 4, which is
    // Thursday counted from Sunday as 0, the order of __kxDays.
    const std::int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
    // The month goes out counted from 0, because the script helpers compare it with positions in
    // __kxMonths.
    return "{year: " + std::to_string(year) + ", month: " + std::to_string(month - 1) + ", day: " +
           std::to_string(day) + ", weekday: " + std::to_string(weekday) + ", hour: " + std::to_string(secs / 3600) +
           ", minute: " + std::to_string(secs / 60 % 60) + ", second: " + std::to_string(secs % 60) + "}";
}

// The names a script run asked about that were not known yet.
std::vector<std::string> wantedNames(ScriptEngine& engine) {
    std::vector<std::string> out;
    auto answer = engine.evaluate("__kxWanted.join('\\n')");
    // A failed evaluation counts as no names wanted, so the caller settles for the answer it
    // already has.
    if (!answer.ok()) return out;
    const std::string& text = *answer.value;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

// Returns a copy, so a caller's settings do not change under it. The environment is read once at
// most, and later changes to the variables go unnoticed.
SystemProxySettings ProxySettings::systemProxySettings() {
    std::lock_guard l(settingsLock());
    if (!settingsStore()) settingsStore() = settingsFromEnvironment();
    return *settingsStore();
}

// Replaces the settings as a whole. When called before the first read, the environment is not
// consulted at all.
void ProxySettings::setSystemProxySettings(const SystemProxySettings& settings) {
    std::lock_guard l(settingsLock());
    settingsStore() = settings;
}

// A given `variable` replaces getenv for every read, so the result then depends on nothing outside
// the call. Variables that are missing or do not parse leave their fields as they were.
SystemProxySettings ProxySettings::settingsFromEnvironment(const std::function<const char*(const char*)>& variable) {
    auto read = [&](const char* name, const char* capitals) -> std::string {
        const char* v = variable ? variable(name) : std::getenv(name);
        // The lowercase name wins, and the capital one counts only when the first is unset or
        // empty.
        if ((!v || !*v) && capitals) v = variable ? variable(capitals) : std::getenv(capitals);
        return v ? std::string(v) : std::string();
    };
    SystemProxySettings s;
    // Only the lowercase name is read here, unlike the other variables.
    if (auto p = parseProxyAddress(read("http_proxy", nullptr))) {
        if (isSocksScheme(p->scheme)) s.socksProxy = p->host, s.socksPort = p->port;
        else s.httpProxy = p->host, s.httpPort = p->port;
    }
    if (auto p = parseProxyAddress(read("https_proxy", "HTTPS_PROXY"))) {
        // There is a single SOCKS slot, so a SOCKS address in https_proxy replaces one that came
        // from http_proxy.
        if (isSocksScheme(p->scheme)) s.socksProxy = p->host, s.socksPort = p->port;
        else s.httpsProxy = p->host, s.httpsPort = p->port;
    }
    // Read after the specific variables, because it fills only the slots they left empty.
    if (auto p = parseProxyAddress(read("all_proxy", "ALL_PROXY"))) {
        if (isSocksScheme(p->scheme)) {
            if (s.socksProxy.empty()) s.socksProxy = p->host, s.socksPort = p->port;
        } else {
            if (s.httpProxy.empty()) s.httpProxy = p->host, s.httpPort = p->port;
            if (s.httpsProxy.empty()) s.httpsProxy = p->host, s.httpsPort = p->port;
        }
    }
    const std::string noProxy = read("no_proxy", "NO_PROXY");
    std::size_t start = 0;
    // The bound includes the size itself so that text after the last comma is still handled. An
    // empty variable makes one pass with an empty entry and then ends.
    while (start <= noProxy.size()) {
        std::size_t end = noProxy.find(',', start);
        if (end == std::string::npos) end = noProxy.size();
        std::string entry = lower(trim(noProxy.substr(start, end - start)));
        start = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") {
            s.exceptions.push_back("*");
            continue;
        }
        // A port names a host all the same; IPv6 literals keep their colons.
        if (entry.front() == '[') entry = entry.substr(1, entry.find(']') - 1);
        else if (std::count(entry.begin(), entry.end(), ':') == 1) entry = entry.substr(0, entry.find(':'));
        // Networks and address literals are kept exactly as written, since the subdomain form
        // added below has no meaning for them.
        if (entry.find('/') != std::string::npos || ipv4(entry) || entry.find(':') != std::string::npos) {
            s.exceptions.push_back(entry);
            continue;
        }
        if (entry.rfind("*.", 0) == 0) entry = entry.substr(2);
        if (entry.front() == '.') entry = entry.substr(1);
        if (entry.empty()) continue;
        // "example.com", ".example.com" and "*.example.com" all end up as these two entries. Both
        // are needed, because the "*." pattern in isException does not match the bare name.
        s.exceptions.push_back(entry);
        s.exceptions.push_back("*." + entry);
    }
    return s;
}

// An IPv4 literal comes back unchanged without a lookup. A name with no answer in time gives an
// empty string, which the script's dnsResolve reports as null.
std::string ProxySettings::resolveHostName(const std::string& name, double timeLimit) {
    if (auto literal = ipv4(name)) return name;
    // dnsResolve answers one IPv4 address: the first the system gives.
    const std::vector<std::string> addresses = lookUpAddresses(name, true, timeLimit);
    return addresses.empty() ? std::string() : addresses.front();
}

// Takes the first IPv4 address of an interface that is up and not loopback, in the system's order.
// The loopback address stands in when there is none or the list cannot be read.
std::string ProxySettings::machineAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "127.0.0.1";
    std::string out = "127.0.0.1";
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before its family is
        // read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text)) {
            out = text;
            break;
        }
    }
    freeifaddrs(list);
    return out;
}

// Absent only when the URL lacks a scheme or a host. The order of the entries is the order of
// preference: script, the proxy for the scheme, SOCKS, then direct.
std::optional<std::vector<ProxyEntry>> ProxySettings::proxiesForURL(const URL& url, const SystemProxySettings& s) {
    if (!url.scheme() || !url.host()) return std::nullopt;
    std::string scheme = lower(*url.scheme());
    std::vector<ProxyEntry> out;
    // The host the connection would reach, not the one written: "127.1" and "%31%30.1.2.3" are
    // loopback and 10.1.2.3 for the exceptions as for the connection.
    std::string host = hostAsConnected(url.absoluteString()).value_or(*url.host());
    // Exceptions from the environment hold IPv6 literals without brackets, so brackets that the
    // URL's own host did not have are removed before comparing.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' && url.host()->front() != '[')
        host = host.substr(1, host.size() - 2);
    // This machine and the exceptions skip every proxy, the script included, which leaves only the
    // direct entry.
    if (!namesThisMachine(host) && !isException(host, s.exceptions)) {
        if (!s.autoConfigURL.empty()) {
            ProxyEntry e;
            e.type = kProxyTypeAutoConfigurationURL;
            e.autoConfigurationURL = URL::withString(s.autoConfigURL);
            // An address that gives no URL adds no entry, and the fixed proxies still follow.
            if (e.autoConfigurationURL) out.push_back(e);
        }
        if (scheme == "http" && !s.httpProxy.empty() && s.httpPort) out.push_back({kProxyTypeHTTP, s.httpProxy, s.httpPort, nullptr});
        if (scheme == "https" && !s.httpsProxy.empty() && s.httpsPort)
            out.push_back({kProxyTypeHTTPS, s.httpsProxy, s.httpsPort, nullptr});
        // SOCKS is offered whatever the scheme, so a URL that is neither http nor https can still
        // get a proxy.
        if (!s.socksProxy.empty() && s.socksPort) out.push_back({kProxyTypeSOCKS, s.socksProxy, s.socksPort, nullptr});
    }
    // Going direct is always the last resort, so the list is never empty.
    out.push_back(ProxyEntry{});
    return out;
}

// Reads a script's answer in its own order: "PROXY a.example:8080; DIRECT" gives an HTTP entry and
// then a direct one. Items it cannot read are skipped, and unlike proxiesForURL it adds no direct
// entry, so the list can be empty.
std::vector<ProxyEntry> ProxySettings::parseProxyList(const std::string& text) {
    std::vector<ProxyEntry> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        std::string item = trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // After the last item the start moves past the size, which ends the loop.
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        if (item.empty()) continue;
        std::size_t space = item.find_first_of(" \t");
        std::string kind = lower(item.substr(0, space));
        std::string where = space == std::string::npos ? std::string() : trim(item.substr(space));
        if (kind == "direct") {
            out.push_back(ProxyEntry{});
            continue;
        }
        // The last colon separates the port, so a bracketed IPv6 host keeps its own colons, and
        // its brackets too.
        std::size_t colon = where.rfind(':');
        if (colon == std::string::npos) continue;
        // Text that does not start with a number reads as 0 and is dropped by the range check.
        int port = std::atoi(where.c_str() + colon + 1);
        if (port <= 0 || port > 65535) continue;
        std::string type;
        if (kind == "proxy" || kind == "http") type = kProxyTypeHTTP;
        else if (kind == "https") type = kProxyTypeHTTPS;
        else if (kind == "socks" || kind == "socks5" || kind == "socks4") type = kProxyTypeSOCKS;
        else continue;
        out.push_back({type, where.substr(0, colon), port, nullptr});
    }
    return out;
}

// Prepares the engine with the helpers, loads the script, then calls FindProxyForURL until it asks
// for no new names. A failure at any step returns its error with no proxies. All steps share one
// engine, because the globals set up first must still be there for the later calls.
ProxySettings::ScriptResult ProxySettings::proxiesForAutoConfigurationScript(const std::string& script, const URL& url,
                                                                             double timeLimit,
                                                                             const std::string& resolvedHost) {
    ScriptResult result;
    ScriptEngine engine;
    engine.setTimeLimit(timeLimit);
    const auto started = std::chrono::steady_clock::now();
    std::string host = url.host().value_or("");
    const kx::Date today = Clock::installed()->wallDate();
    // The moment is taken once, so date and time rules give the same answer in every round.
    const double now = today.sinceReferenceDate;
    const int offset = TimeZone::local().secondsFromGMT(today);
    std::string setup = std::string(kPACHelpers) + "var __kxNames = {}; var __kxWanted = []; var __kxMyAddress = \"" +
                        ScriptEngine::quotedStringBody(machineAddress()) + "\"; var __kxLocal = " +
                        timeFields(now, offset) + "; var __kxGMT = " + timeFields(now, 0) + ";";
    // A host the caller has already resolved is seeded as a known name, which saves a round. The
    // key is lowercase because dnsResolve lowercases what it looks up.
    if (!resolvedHost.empty())
        setup += "__kxNames[\"" + ScriptEngine::quotedStringBody(lower(host)) + "\"] = \"" +
                 ScriptEngine::quotedStringBody(resolvedHost) + "\";";
    auto prepared = engine.evaluate(setup);
    if (!prepared.ok()) {
        result.error = prepared.error;
        return result;
    }
    auto loaded = engine.evaluate(script);
    if (!loaded.ok()) {
        result.error = loaded.error;
        return result;
    }
    // String() turns any answer into text. A script returning null gives "null", which
    // parseProxyList skips, leaving an empty list.
    const std::string call = "String(FindProxyForURL(\"" + ScriptEngine::quotedStringBody(url.absoluteString()) +
                             "\", \"" + ScriptEngine::quotedStringBody(host) + "\"))";
    // A script that asks for names it could not know yet runs again once they are looked up;
    // the lookups share the script's time limit, and a name is looked up once.
    std::set<std::string> asked;
    for (int round = 0;; ++round) {
        auto answer = engine.evaluate(call);
        if (!answer.ok()) {
            result.error = answer.error;
            return result;
        }
        std::vector<std::string> wanted;
        // Names seen in an earlier round are not wanted again, so one that never resolves cannot
        // keep the loop going.
        for (auto& name : wantedNames(engine))
            if (asked.insert(name).second) wanted.push_back(std::move(name));
        const double left =
            timeLimit - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The round limit allows nine calls at most. When rounds or time run out, the latest
        // answer is used, even if some names in it were still unknown.
        if (wanted.empty() || round >= 8 || left <= 0) {
            result.proxies = parseProxyList(*answer.value);
            return result;
        }
        // Empties the script's list, so the next round reports only the names it misses itself.
        std::string names = "__kxWanted = [];";
        for (const auto& name : wanted) {
            // A failed lookup is stored as an empty string. dnsResolve then finds the name known
            // and answers null, instead of asking for it again.
            names += "__kxNames[\"" + ScriptEngine::quotedStringBody(name) + "\"] = \"" +
                     ScriptEngine::quotedStringBody(resolveHostName(name, std::min(left, kNameLookupTimeLimit))) +
                     "\";";
        }
        auto noted = engine.evaluate(names);
        if (!noted.ok()) {
            result.error = noted.error;
            return result;
        }
    }
}

}  // namespace plat
