#pragma once
// An HTTP cookie: immutable once made. Made from a response's "Set-Cookie" fields
// (CookieStorage::cookiesWithResponseHeaderFields) or from its parts.
#include <optional>
#include <string>

#include "platform/runtime/Object.h"

namespace plat {

class URL;

class Cookie : public kx::Object {
public:
    static const kx::Class& staticClass();
    const kx::Class& classInfo() const override { return staticClass(); }

    struct Parts {
        std::string name;
        std::string value;
        // Lower case. A leading "." (or `hostOnly` false) lets sub-domains match too.
        std::string domain;
        bool hostOnly = true;
        std::string path = "/";
        // Absent for a session cookie.
        std::optional<kx::Date> expiresDate;
        bool secure = false;
        bool httpOnly = false;
    };

    // Null for an empty name or a name or value holding ";", a line end or another control
    // character, or an empty domain.
    static kx::Ref<Cookie> make(Parts parts);

    const std::string& name() const { return parts_.name; }
    const std::string& value() const { return parts_.value; }
    const std::string& domain() const { return parts_.domain; }
    bool isHostOnly() const { return parts_.hostOnly; }
    const std::string& path() const { return parts_.path; }
    const std::optional<kx::Date>& expiresDate() const { return parts_.expiresDate; }
    bool isSessionOnly() const { return !parts_.expiresDate.has_value(); }
    bool isSecure() const { return parts_.secure; }
    bool isHTTPOnly() const { return parts_.httpOnly; }

    // True when the cookie goes with a request to the URL's host, path and scheme (expiry
    // aside).
    bool matchesURL(const URL& url) const;
    // Same name, domain and path.
    bool isSameCookie(const Cookie& other) const;

    // Equal when every part is equal.
    bool isEqual(const kx::Object& other) const override;
    std::size_t hash() const override;
    std::string descriptionText() const override;

    Cookie() = default;  // the registry's blank instance; use make()

private:
    Parts parts_;
};

}  // namespace plat
