#pragma once
// The system's proxy settings and proxy auto-configuration (PAC) scripts.
//
// The settings are the process's own (the runner and tests set them; nothing is read from the
// environment): an HTTP proxy, an HTTPS proxy, a SOCKS proxy, a PAC URL, and host names that
// go direct. proxiesForURL() answers the list of proxies to try for a URL, in order; a URL
// that needs none gets one entry of type kProxyTypeNone, never an empty answer.
//
// PAC scripts are evaluated on the calling thread by the page script engine with a time
// limit, with the usual helper functions (isPlainHostName, dnsDomainIs, localHostOrDomainIs,
// isResolvable, isInNet, dnsResolve, myIpAddress, dnsDomainLevels, shExpMatch). Names are not
// looked up in DNS: dnsResolve answers only for the URL's own host, which the caller may
// resolve beforehand, and for "localhost".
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
    // Host names (exact, or "*.example.com" for a domain) that always go direct.
    std::vector<std::string> exceptions;
};

class ProxySettings {
public:
    static SystemProxySettings systemProxySettings();
    static void setSystemProxySettings(const SystemProxySettings& settings);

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
