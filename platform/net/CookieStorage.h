#pragma once
// The process's shared cookie jar, and the conversions between cookies and header fields.
// Cookies are kept in memory for the life of the process; a cookie replaces an earlier one
// of the same name, domain and path; a cookie whose expiry has passed (Clock::date()) is
// dropped when stored and never returned. Safe from any thread.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace kx {
class Dictionary;
}

namespace plat {

class Cookie;
class URL;

class CookieStorage {
public:
    using Cookies = std::vector<kx::Ref<Cookie>>;

    static CookieStorage& shared();

    CookieStorage() = default;
    CookieStorage(const CookieStorage&) = delete;
    CookieStorage& operator=(const CookieStorage&) = delete;

    // The cookies that the "Set-Cookie" fields of a response from `url` set, in order. The
    // field is found whatever the letter case of its name; several cookies joined into one
    // value with ", " (as a header dictionary joins repeated fields) are told apart from the
    // commas inside an "Expires" date. A cookie whose "Domain" does not cover the URL's host,
    // or that has no name, is left out. "Max-Age" wins over "Expires"; a missing or relative
    // path takes the URL's directory.
    static Cookies cookiesWithResponseHeaderFields(const kx::Dictionary& headerFields, const URL& url);
    static Cookies cookiesWithResponseHeaderFields(
        const std::vector<std::pair<std::string, std::string>>& headerFields, const URL& url);
    // {"Cookie": "a=1; b=2"} for the cookies in order; empty for no cookies.
    static std::vector<std::pair<std::string, std::string>> requestHeaderFieldsWithCookies(const Cookies& cookies);

    // The store is bounded where it is written, as browsers bound theirs: a cookie larger than
    // kMostCookieBytes (name and value) is not stored, and past kMostCookiesPerDomain cookies of
    // one domain, or kMostCookies in all, the oldest stored goes to make room. Otherwise every
    // answer that sets new cookies would grow every later request's Cookie field for good.
    static constexpr std::size_t kMostCookieBytes = 4096;
    static constexpr std::size_t kMostCookiesPerDomain = 50;
    static constexpr std::size_t kMostCookies = 3000;
    // Stores each cookie (an expired one removes its stored namesake instead). The count of
    // cookies the bounds kept out or pushed out.
    std::size_t setCookie(const kx::Ref<Cookie>& cookie);
    std::size_t setCookies(const Cookies& cookies);
    // The stored cookies that go with a request to `url`: longer paths first, then in the
    // order they were first stored.
    Cookies cookiesForURL(const URL& url) const;
    // Every stored cookie, in the order first stored.
    Cookies cookies() const;
    // Removes the stored cookie of the same name, domain and path.
    void deleteCookie(const Cookie& cookie);
    void deleteAllCookies();

private:
    mutable plat::Mutex mutex_;
    Cookies cookies_;
};

}  // namespace plat
