/*
 * Turns response header fields into cookies, keeps them in one mutex-guarded vector and picks
 * those that go with a request. Reading header fields touches no shared state: the fields are
 * filtered by name, split into single cookies, and each is parsed against the answering URL. The
 * vector keeps the order of first storing, on which both eviction and the order of sending rest.
 * Expiry is judged against the clock at each store and read, so an expired cookie may still lie in
 * the vector but is not handed out.
 */
#include "platform/net/CookieStorage.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/net/Cookie.h"
#include "platform/runtime/Dictionary.h"

namespace plat {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, which a plain char can give for bytes from
    // 0x80 up, so the lambda takes unsigned char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// ':' (0x3A) is no delimiter, so "07:28:00" stays one token; '-' (0x2D) is one, so "21-Oct-15"
// falls into three.
bool isDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Days from 1970-01-01 to the civil date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the counted year.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year that starts on 1 March, from 0: 21 October gives (153 * 7 + 2) / 5 + 21 - 1
    // = 234.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days; 719468 is the number of days from 0000-03-01 to 1970-01-01.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The cookie date forms browsers accept ("Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday,
// 21-Oct-15 07:28:00 GMT", "Wed Oct 21 07:28:00 2015"), read token by token.
std::optional<kx::Date> parseCookieDate(std::string_view text) {
    // Below zero means not seen yet: the first token that fits a part fills it, and later ones
    // leave it alone.
    int hour = -1, minute = 0, second = 0, day = -1, month = -1, year = -1;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !isDelimiter(static_cast<unsigned char>(text[j]))) ++j;
        const std::string_view token = text.substr(i, j - i);
        i = j;
        if (token.empty()) continue;
        int h, m, s;
        char extra;
        const std::string t(token);
        // The %c must find nothing: a count of exactly 3 proves that the token ends with the
        // seconds.
        if (hour < 0 && std::sscanf(t.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &extra) == 3) {
            hour = h, minute = m, second = s;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(token[0]))) {
            std::size_t digits = 0;
            while (digits < token.size() && std::isdigit(static_cast<unsigned char>(token[digits]))) ++digits;
            const int value = std::atoi(t.substr(0, digits).c_str());
            // The first number of one or two digits is the day, a later one the year: in
            // "21-Oct-15" 21 is the day and 15 the year.
            if (day < 0 && digits <= 2) {
                day = value;
                continue;
            }
            if (year < 0 && digits >= 2 && digits <= 4) {
                year = value;
                continue;
            }
            continue;
        }
        if (month < 0 && token.size() >= 3) {
            static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
            // Three letters decide, so "October" reads as "oct"; a weekday or "GMT" matches no
            // month and leaves it open.
            const std::string prefix = lower(token.substr(0, 3));
            for (int k = 0; k < 12; ++k) {
                if (prefix == names[k]) month = k + 1;
            }
        }
    }
    // Two-digit years split at 70: 94 becomes 1994 and 15 becomes 2015.
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    // A part that was never found is still -1 and fails the same range checks as a bad one.
    if (hour < 0 || day < 1 || day > 31 || month < 1 || year < 1601 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const double unix = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) * 86400.0 +
                        hour * 3600.0 + minute * 60.0 + second;
    return kx::Date::fromUnix(unix);
}

// The directory of the URL's path: "/a/b/c" gives "/a/b", "/a" gives "/", and an empty or relative
// path gives "/".
std::string defaultPath(const URL& url) {
    const std::string& path = url.rawPath();
    if (path.empty() || path.front() != '/') return "/";
    const auto last = path.rfind('/');
    return last == 0 ? "/" : path.substr(0, last);
}

bool domainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

kx::Ref<Cookie> parseSetCookie(std::string_view line, const URL& url) {
    const std::string host = lower(url.host().value_or(""));
    if (host.empty()) return nullptr;
    const auto semicolon = line.find(';');
    const std::string_view pair = line.substr(0, semicolon);
    // Only the first '=' parts name from value, so "a=b=c" has the value "b=c".
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return nullptr;
    Cookie::Parts parts;
    parts.name = std::string(trim(pair.substr(0, eq)));
    parts.value = std::string(trim(pair.substr(eq + 1)));
    parts.domain = host;
    parts.path = defaultPath(url);
    std::optional<kx::Date> expires;
    std::optional<kx::Date> maxAge;
    std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : line.substr(semicolon + 1);
    // Attributes are taken left to right, so a repeated one overrides the earlier; unknown ones
    // fall through unused.
    while (!rest.empty()) {
        const auto next = rest.find(';');
        const std::string_view attr = trim(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const auto aeq = attr.find('=');
        const std::string key = lower(trim(attr.substr(0, aeq)));
        const std::string_view value = aeq == std::string_view::npos ? std::string_view() : trim(attr.substr(aeq + 1));
        if (key == "expires") {
            // A date that cannot be read leaves an earlier readable one in place.
            if (auto d = parseCookieDate(value)) expires = d;
        } else if (key == "max-age") {
            const std::string v(value);
            char* end = nullptr;
            const long long seconds = std::strtoll(v.c_str(), &end, 10);
            // The number must fill the whole value: "10x" is ignored, as is an empty value.
            if (!v.empty() && end && *end == '\0') {
                // Zero or less becomes a date far in the past, so that storing the cookie removes
                // its namesake instead.
                maxAge = seconds <= 0 ? kx::Date{-1e12} : kx::Date{Clock::date().sinceReferenceDate + double(seconds)};
            }
        } else if (key == "domain") {
            std::string d = lower(value);
            if (!d.empty() && d.front() == '.') d.erase(0, 1);
            if (d.empty()) continue;
            // A cookie may only be set for the answering host or a domain above it.
            if (!domainMatches(host, d)) return nullptr;
            parts.domain = d;
            parts.hostOnly = false;
        } else if (key == "path") {
            if (!value.empty() && value.front() == '/') parts.path = std::string(value);
        } else if (key == "secure") {
            parts.secure = true;
        } else if (key == "httponly") {
            parts.httpOnly = true;
        }
    }
    // The two dates stay apart until here, so the order of their attributes does not matter. With
    // neither, the cookie lasts for the session.
    parts.expiresDate = maxAge ? maxAge : expires;
    return Cookie::make(std::move(parts));
}

// Cookies joined into one field with ", " are split where what follows the comma is a new
// name=value pair; the comma of an "Expires" date is followed by a day number, not a pair.
std::vector<std::string_view> splitJoined(std::string_view value) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != ',') continue;
        // In "a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT, b=2" the text from the first comma to
        // the next has no '=', so no split; " b=2" after the second has one, so the value splits
        // there.
        const std::string_view after = value.substr(i + 1);
        const auto stop = after.find_first_of(";,");
        const std::string_view head = after.substr(0, stop);
        if (head.find('=') == std::string_view::npos) continue;
        out.push_back(value.substr(start, i - start));
        start = i + 1;
    }
    out.push_back(value.substr(start));
    return out;
}

// A cookie is expired from the very instant of its date on; one without a date does not expire.
bool isExpired(const Cookie& cookie, double now) {
    return cookie.expiresDate() && cookie.expiresDate()->sinceReferenceDate <= now;
}

}  // namespace

CookieStorage& CookieStorage::shared() {
    // Never destroyed: requests on threads the application detached may read and set cookies while
    // static objects are torn down at exit.
    static auto& storage = *new CookieStorage();
    return storage;
}

CookieStorage::Cookies CookieStorage::cookiesWithResponseHeaderFields(const kx::Dictionary& headerFields,
                                                                      const URL& url) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [k, v] : headerFields) {
        // Entries whose name or value is not a string are passed over.
        if (k.string() && v.string()) fields.emplace_back(*k.string(), *v.string());
    }
    return cookiesWithResponseHeaderFields(fields, url);
}

CookieStorage::Cookies CookieStorage::cookiesWithResponseHeaderFields(
    const std::vector<std::pair<std::string, std::string>>& headerFields, const URL& url) {
    Cookies out;
    for (const auto& [name, value] : headerFields) {
        if (!equalsIgnoringASCIICase(name, "set-cookie")) continue;
        for (std::string_view one : splitJoined(value)) {
            if (auto c = parseSetCookie(trim(one), url)) out.push_back(std::move(c));
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> CookieStorage::requestHeaderFieldsWithCookies(const Cookies& cookies) {
    std::string value;
    for (const auto& c : cookies) {
        if (!c) continue;
        // Each cookie adds at least its '=', so an empty value means that none has been written
        // yet.
        if (!value.empty()) value += "; ";
        value += c->name() + "=" + c->value();
    }
    if (value.empty()) return {};
    return {{"Cookie", value}};
}

std::size_t CookieStorage::setCookie(const kx::Ref<Cookie>& cookie) {
    if (!cookie) return 0;
    const double now = Clock::date().sinceReferenceDate;
    std::lock_guard lock(mutex_);
    auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const auto& c) { return c->isSameCookie(*cookie); });
    // Expiry is tested before size, so an expired cookie removes its namesake however large it is.
    if (isExpired(*cookie, now)) {
        if (it != cookies_.end()) cookies_.erase(it);
        return 0;
    }
    // An oversized cookie counts as kept out, and a stored namesake stays as it was.
    if (cookie->name().size() + cookie->value().size() > kMostCookieBytes) return 1;
    // A replacement keeps its namesake's place, so the order of first storing stays.
    if (it != cookies_.end()) {
        *it = cookie;
        return 0;
    }
    std::size_t dropped = 0;
    // Expired cookies are never sent: they go before any live one is pushed out.
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(), [&](const auto& c) { return isExpired(*c, now); }),
                   cookies_.end());
    const auto sameDomain = [&](const kx::Ref<Cookie>& c) { return c->domain() == cookie->domain(); };
    if (static_cast<std::size_t>(std::count_if(cookies_.begin(), cookies_.end(), sameDomain)) >= kMostCookiesPerDomain) {
        // The first match from the front is the domain's oldest. One removal is enough, since each
        // call adds at most one cookie.
        cookies_.erase(std::find_if(cookies_.begin(), cookies_.end(), sameDomain));
        ++dropped;
    }
    // After a removal for the domain the total is already below its bound, so one call drops at
    // most one live cookie.
    if (cookies_.size() >= kMostCookies) {
        cookies_.erase(cookies_.begin());
        ++dropped;
    }
    cookies_.push_back(cookie);
    return dropped;
}

std::size_t CookieStorage::setCookies(const Cookies& cookies) {
    std::size_t dropped = 0;
    // The lock is taken anew for each cookie, so other threads may read or change the store
    // between two of them.
    for (const auto& c : cookies) dropped += setCookie(c);
    return dropped;
}

CookieStorage::Cookies CookieStorage::cookiesForURL(const URL& url) const {
    const double now = Clock::date().sinceReferenceDate;
    Cookies out;
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : cookies_) {
            if (!isExpired(*c, now) && c->matchesURL(url)) out.push_back(c);
        }
    }
    // The sort must be stable to keep the order of storing among paths of equal length. It works
    // on the local list, so the lock is already released.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->path().size() > b->path().size(); });
    return out;
}

CookieStorage::Cookies CookieStorage::cookies() const {
    const double now = Clock::date().sinceReferenceDate;
    std::lock_guard lock(mutex_);
    Cookies out;
    for (const auto& c : cookies_) {
        if (!isExpired(*c, now)) out.push_back(c);
    }
    return out;
}

void CookieStorage::deleteCookie(const Cookie& cookie) {
    std::lock_guard lock(mutex_);
    // Removes by name, domain and path, so the argument need not be the stored object itself.
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(), [&](const auto& c) { return c->isSameCookie(cookie); }),
                   cookies_.end());
}

void CookieStorage::deleteAllCookies() {
    std::lock_guard lock(mutex_);
    cookies_.clear();
}

}  // namespace plat
