#pragma once
// The system's proxy settings and proxy auto-configuration (PAC) scripts.
//
// The system settings are the environment's (http_proxy, https_proxy, all_proxy, no_proxy),
// read once at first use, unless the process sets its own (the runner and tests may): an HTTP
// proxy, an HTTPS proxy, a SOCKS proxy, a PAC URL, and host names that go direct. Loopback
// hosts always go direct. proxiesForURL() answers the list of proxies to try for a URL, in
// order; a URL that needs none gets one entry of type kProxyTypeNone, never an empty answer.
//
// PAC scripts are evaluated on the calling thread by the page script engine with a time
// limit, with the usual helper functions (isPlainHostName, dnsDomainIs, localHostOrDomainIs,
// isResolvable, isInNet, dnsResolve, myIpAddress, dnsDomainLevels, shExpMatch, weekdayRange,
// dateRange, timeRange). Names the script asks about are looked up on a worker thread, each
// for at most kNameLookupTimeLimit seconds (an unanswered name does not resolve), and the
// script is run again with the answers; myIpAddress is the machine's first IPv4 address
// that is not a loopback one; the date and time functions read the installed clock in the
// default time zone (or GMT when asked).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Value.h"

namespace plat {

class URL;

inline constexpr const char* kProxyTypeNone = "kCFProxyTypeNone";
inline constexpr const char* kProxyTypeHTTP = "kCFProxyTypeHTTP";
inline constexpr const char* kProxyTypeHTTPS = "kCFProxyTypeHTTPS";
inline constexpr const char* kProxyTypeSOCKS = "kCFProxyTypeSOCKS";
inline constexpr const char* kProxyTypeAutoConfigurationURL = "kCFProxyTypeAutoConfigurationURL";

struct ProxyEntry {
    std::string type = kProxyTypeNone;
    std::string host;
    int port = 0;
    kx::Ref<URL> autoConfigurationURL;  // for kProxyTypeAutoConfigurationURL
};

struct SystemProxySettings {
    std::string httpProxy;  // empty: none
    int httpPort = 0;
    std::string httpsProxy;
    int httpsPort = 0;
    std::string socksProxy;
    int socksPort = 0;
    std::string autoConfigURL;  // empty: none; takes precedence over the fixed proxies
    // Host names (exact, or "*.example.com" for a domain), IPv4 networks ("10.0.0.0/8") and
    // "*" (every host) that always go direct.
    std::vector<std::string> exceptions;
};

class ProxySettings {
public:
    static SystemProxySettings systemProxySettings();
    static void setSystemProxySettings(const SystemProxySettings& settings);
    // The settings the variables give, read through `variable` (the process environment's
    // getenv by default): http_proxy and https_proxy ("[scheme://]host[:port]", port 1080 when
    // missing), all_proxy (a SOCKS proxy for a socks scheme, else the HTTP and HTTPS proxy
    // where those are not set) and no_proxy (comma-separated names, ".domain" or "domain" for
    // a domain and its hosts, IPv4 addresses and networks, "*"). Lower-case names win;
    // HTTP_PROXY in capitals is not read, as a web server may set it from a request.
    static SystemProxySettings settingsFromEnvironment(
        const std::function<const char*(const char*)>& variable = nullptr);

    static constexpr double kNameLookupTimeLimit = 2.0;
    // The IPv4 address of the name, looked up on a worker thread for at most `timeLimit`
    // seconds; "" when it has none or the answer did not come in time.
    static std::string resolveHostName(const std::string& name, double timeLimit = kNameLookupTimeLimit);
    // The machine's first IPv4 address that is not a loopback one, else "127.0.0.1".
    static std::string machineAddress();

    // Absent only for a URL without a scheme or host.
    static std::optional<std::vector<ProxyEntry>> proxiesForURL(const URL& url, const SystemProxySettings& settings);

    struct ScriptResult {
        std::optional<std::vector<ProxyEntry>> proxies;  // absent when the script failed
        std::string error;
    };
    // Runs the script's FindProxyForURL for the URL, stopping it after `timeLimit` real
    // seconds. `resolvedHost` is what dnsResolve answers for the URL's host.
    static ScriptResult proxiesForAutoConfigurationScript(const std::string& script, const URL& url, double timeLimit,
                                                          const std::string& resolvedHost = "");
    // Parses a FindProxyForURL answer ("PROXY h:p; SOCKS h:p; DIRECT").
    static std::vector<ProxyEntry> parseProxyList(const std::string& text);
};

}  // namespace plat
