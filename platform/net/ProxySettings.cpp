#include "platform/net/ProxySettings.h"

#include <cctype>
#include <mutex>

#include "platform/foundation/URL.h"
#include "platform/ui/ScriptEngine.h"

namespace plat {

namespace {

std::mutex& settingsLock() {
    static std::mutex m;
    return m;
}

SystemProxySettings& settingsStore() {
    static SystemProxySettings s;
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool isException(const std::string& host, const std::vector<std::string>& exceptions) {
    std::string h = lower(host);
    for (const auto& e : exceptions) {
        std::string x = lower(e);
        if (x == h) return true;
        if (x.rfind("*.", 0) == 0 && (h.size() > x.size() - 1 && h.ends_with(x.substr(1)))) return true;
    }
    return false;
}

// The helper functions PAC scripts expect, written in the script language itself.
constexpr const char* kPACHelpers = R"JS(
function isPlainHostName(h) { return String(h).indexOf('.') < 0; }
function dnsDomainIs(h, d) { h = String(h); d = String(d); return h.length >= d.length && h.substring(h.length - d.length) === d; }
function localHostOrDomainIs(h, hd) { h = String(h); hd = String(hd); return h === hd || (h.indexOf('.') < 0 && hd.indexOf(h + '.') === 0); }
function dnsResolve(h) { h = String(h).toLowerCase(); if (h === 'localhost') return '127.0.0.1'; if (/^\d+\.\d+\.\d+\.\d+$/.test(h)) return h; if (h === __kxHost && __kxResolved) return __kxResolved; return null; }
function isResolvable(h) { return dnsResolve(h) !== null; }
function myIpAddress() { return '127.0.0.1'; }
function dnsDomainLevels(h) { return String(h).split('.').length - 1; }
function __kxIp(a) { var p = String(a).split('.'); if (p.length !== 4) return null; var n = 0; for (var i = 0; i < 4; i++) { var v = parseInt(p[i], 10); if (isNaN(v) || v < 0 || v > 255) return null; n = n * 256 + v; } return n; }
function isInNet(h, pattern, mask) { var a = __kxIp(dnsResolve(h)); var p = __kxIp(pattern); var m = __kxIp(mask); if (a === null || p === null || m === null) return false; for (var i = 0; i < 4; i++) { var d = Math.pow(256, 3 - i); if ((Math.floor(a / d) % 256 & Math.floor(m / d) % 256) !== (Math.floor(p / d) % 256 & Math.floor(m / d) % 256)) return false; } return true; }
function shExpMatch(s, e) { var r = '^' + String(e).replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.') + '$'; return new RegExp(r).test(String(s)); }
function weekdayRange() { return true; }
function dateRange() { return true; }
function timeRange() { return true; }
)JS";

}  // namespace

SystemProxySettings ProxySettings::systemProxySettings() {
    std::lock_guard l(settingsLock());
    return settingsStore();
}

void ProxySettings::setSystemProxySettings(const SystemProxySettings& settings) {
    std::lock_guard l(settingsLock());
    settingsStore() = settings;
}

std::optional<std::vector<ProxyEntry>> ProxySettings::proxiesForURL(const URL& url, const SystemProxySettings& s) {
    if (!url.scheme() || !url.host()) return std::nullopt;
    std::string scheme = lower(*url.scheme());
    std::vector<ProxyEntry> out;
    if (!isException(*url.host(), s.exceptions)) {
        if (!s.autoConfigURL.empty()) {
            ProxyEntry e;
            e.type = kProxyTypeAutoConfigurationURL;
            e.autoConfigurationURL = URL::withString(s.autoConfigURL);
            if (e.autoConfigurationURL) out.push_back(e);
        }
        if (scheme == "http" && !s.httpProxy.empty() && s.httpPort) out.push_back({kProxyTypeHTTP, s.httpProxy, s.httpPort, nullptr});
        if (scheme == "https" && !s.httpsProxy.empty() && s.httpsPort)
            out.push_back({kProxyTypeHTTPS, s.httpsProxy, s.httpsPort, nullptr});
        if (!s.socksProxy.empty() && s.socksPort) out.push_back({kProxyTypeSOCKS, s.socksProxy, s.socksPort, nullptr});
    }
    // Going direct is always the last resort, so the list is never empty.
    out.push_back(ProxyEntry{});
    return out;
}

std::vector<ProxyEntry> ProxySettings::parseProxyList(const std::string& text) {
    std::vector<ProxyEntry> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        std::string item = trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        if (item.empty()) continue;
        std::size_t space = item.find_first_of(" \t");
        std::string kind = lower(item.substr(0, space));
        std::string where = space == std::string::npos ? std::string() : trim(item.substr(space));
        if (kind == "direct") {
            out.push_back(ProxyEntry{});
            continue;
        }
        std::size_t colon = where.rfind(':');
        if (colon == std::string::npos) continue;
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

ProxySettings::ScriptResult ProxySettings::proxiesForAutoConfigurationScript(const std::string& script, const URL& url,
                                                                             double timeLimit,
                                                                             const std::string& resolvedHost) {
    ScriptResult result;
    ScriptEngine engine;
    engine.setTimeLimit(timeLimit);
    std::string host = url.host().value_or("");
    std::string setup = std::string(kPACHelpers) + "var __kxHost = \"" + ScriptEngine::quotedStringBody(lower(host)) +
                        "\"; var __kxResolved = \"" + ScriptEngine::quotedStringBody(resolvedHost) + "\";";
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
    auto answer = engine.evaluate("String(FindProxyForURL(\"" + ScriptEngine::quotedStringBody(url.absoluteString()) +
                                  "\", \"" + ScriptEngine::quotedStringBody(host) + "\"))");
    if (!answer.ok()) {
        result.error = answer.error;
        return result;
    }
    result.proxies = parseProxyList(*answer.value);
    return result;
}

}  // namespace plat
