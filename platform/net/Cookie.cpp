#include "platform/net/Cookie.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "platform/foundation/URL.h"
#include "platform/runtime/Class.h"

namespace plat {

KX_CLASS_NAMED(Cookie, "NSHTTPCookie", kx::Object) {
    c.getter("name", &Cookie::name);
    c.getter("value", &Cookie::value);
    c.getter("domain", &Cookie::domain);
    c.getter("path", &Cookie::path);
    c.getter("isSecure", &Cookie::isSecure);
    c.getter("isHTTPOnly", &Cookie::isHTTPOnly);
    c.getter("isSessionOnly", &Cookie::isSessionOnly);
}

namespace {

bool hasForbidden(std::string_view s, bool isName) {
    return std::any_of(s.begin(), s.end(), [isName](unsigned char c) {
        return c < 0x20 || c == 0x7f || c == ';' || (isName && (c == '=' || c == ' ' || c == '\t'));
    });
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

kx::Ref<Cookie> Cookie::make(Parts parts) {
    if (parts.name.empty() || hasForbidden(parts.name, true) || hasForbidden(parts.value, false)) return nullptr;
    parts.domain = lower(parts.domain);
    if (!parts.domain.empty() && parts.domain.front() == '.') parts.hostOnly = false;
    const std::string bare = parts.domain.empty() || parts.domain.front() != '.' ? parts.domain : parts.domain.substr(1);
    if (bare.empty()) return nullptr;
    // Domain cookies are spelt with a leading dot, host-only ones without.
    parts.domain = parts.hostOnly ? bare : "." + bare;
    if (parts.path.empty() || parts.path.front() != '/') parts.path = "/";
    auto cookie = std::make_shared<Cookie>();
    cookie->parts_ = std::move(parts);
    return cookie;
}

bool Cookie::matchesURL(const URL& url) const {
    if (!url.host() || !url.scheme()) return false;
    const std::string scheme = lower(*url.scheme());
    if (parts_.secure && scheme != "https") return false;
    const std::string host = lower(*url.host());
    if (parts_.hostOnly) {
        if (host != parts_.domain) return false;
    } else {
        const std::string bare = parts_.domain.substr(1);
        const bool suffix = host.size() > bare.size() && host.compare(host.size() - bare.size(), bare.size(), bare) == 0 &&
                            host[host.size() - bare.size() - 1] == '.';
        if (host != bare && !suffix) return false;
    }
    std::string path = url.rawPath();
    if (path.empty() || path.front() != '/') path = "/";
    const std::string& cp = parts_.path;
    if (path == cp) return true;
    if (path.compare(0, cp.size(), cp) != 0) return false;
    return cp.back() == '/' || path[cp.size()] == '/';
}

bool Cookie::isSameCookie(const Cookie& other) const {
    return parts_.name == other.parts_.name && parts_.domain == other.parts_.domain && parts_.path == other.parts_.path;
}

bool Cookie::isEqual(const kx::Object& other) const {
    const auto* o = dynamic_cast<const Cookie*>(&other);
    if (!o) return false;
    const Parts& a = parts_;
    const Parts& b = o->parts_;
    return a.name == b.name && a.value == b.value && a.domain == b.domain && a.hostOnly == b.hostOnly &&
           a.path == b.path && a.expiresDate == b.expiresDate && a.secure == b.secure && a.httpOnly == b.httpOnly;
}

std::size_t Cookie::hash() const {
    return std::hash<std::string>{}(parts_.name) ^ (std::hash<std::string>{}(parts_.domain) << 1) ^
           (std::hash<std::string>{}(parts_.path) << 2);
}

std::string Cookie::descriptionText() const {
    return "<NSHTTPCookie " + parts_.name + "=" + parts_.value + "; domain=" + parts_.domain + "; path=" + parts_.path +
           (parts_.secure ? "; secure" : "") + (parts_.httpOnly ? "; HttpOnly" : "") + ">";
}

}  // namespace plat
