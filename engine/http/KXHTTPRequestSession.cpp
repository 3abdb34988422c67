// What the requests of a session share: its cookies, the user agent, the default cache, and the
// small parsers of dates and content types.
#include "engine/http/KXHTTPRequest.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "engine/foundation/NSDataAdditions.h"
#include "engine/http/KXCacheDelegate.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"
#include "platform/net/Cookie.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/MimeTypes.h"
#include "platform/net/TextEncoding.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

using http::asciiLowercase;
using http::Shared;

// Keeps the state that requests share for a session and turns header text into dates, types and
// encodings. Cookies, credentials, the user agent and the default cache live in the one Shared
// object, under separate locks. The cookie lock is recursive, so cookie methods may call each
// other while holding it; classLock is plain and must be released before calling another method
// that takes it. clearSession() ends a session by emptying the credentials store, the cookies and
// the cache's session entries in turn. The parsers keep no state and report unusable input as an
// absent result or an untouched output.
std::vector<Ref<plat::Cookie>> KXHTTPRequest::sessionCookies() {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCookiesLock);
    // Re-enters the lock, which is recursive. With no list present, setSessionCookies() deletes
    // nothing from the store and just installs an empty one.
    if (!s.sessionCookies) setSessionCookies(std::vector<Ref<plat::Cookie>>{});
    return *s.sessionCookies;
}

// Replacing the list also deletes the cookies of the old list from the shared cookie storage, so
// this is more than an assignment. Passing nullopt leaves no list at all.
void KXHTTPRequest::setSessionCookies(std::optional<std::vector<Ref<plat::Cookie>>> cookies) {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCookiesLock);
    if (s.sessionCookies) {
        for (auto& c : *s.sessionCookies) plat::CookieStorage::shared().deleteCookie(*c);
    }
    s.sessionCookies = std::move(cookies);
}

void KXHTTPRequest::addSessionCookie(const Ref<plat::Cookie>& cookie) {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCookiesLock);
    if (!s.sessionCookies) s.sessionCookies.emplace();
    auto& list = *s.sessionCookies;
    auto it = std::find_if(list.begin(), list.end(), [&](const Ref<plat::Cookie>& c) {
        return c->domain() == cookie->domain() && c->path() == cookie->path() && c->name() == cookie->name();
    });
    // A cookie with the same domain, path and name is replaced, and the new one goes to the back.
    // The list thus stays ordered by last addition, and the front is the oldest. Removing the
    // duplicate first also means that renewing a cookie in a full list pushes no other one out.
    if (it != list.end()) list.erase(it);
    // Bounded as the store is: the list only names cookies to remove at the session's end, and
    // one pushed out of the store is gone already.
    if (list.size() >= plat::CookieStorage::kMostCookies) list.erase(list.begin());
    list.push_back(cookie);
}

void KXHTTPRequest::clearSession() {
    auto& s = Shared::get();
    {
        std::lock_guard l(s.sessionCredentialsLock);
        s.sessionCredentialsStore.clear();
        // Requests read the "anything stored" flags without the lock, so they must be refreshed
        // after each change while it is still held.
        s.publishSessionStoresLocked();
    }
    setSessionCookies(std::nullopt);
    // defaultCache() returns its own reference and releases classLock, so the cache is cleared
    // with no class lock held. A cache that is null or not a KXCacheDelegate is skipped.
    if (auto cache = std::dynamic_pointer_cast<KXCacheDelegate>(defaultCache())) {
        cache->clearCachedResponsesForStoragePolicy(KXCacheForSessionDurationCacheStoragePolicy);
    }
}

Value KXHTTPRequest::userAgentFromInfo(const Ref<Dictionary>& info) {
    if (!info) return {};
    Value name = info->objectForKey("CFBundleDisplayName");
    // The second name is used when the first is missing, not a string or empty; if neither serves,
    // there is no agent.
    if (!name.isString() || name.str().empty()) name = info->objectForKey("CFBundleName");
    if (!name.isString() || name.str().empty()) return {};
    // The name's UTF-8 bytes are read back as Latin-1, so each byte becomes one character.
    std::string appName = plat::TextEncoding::decode(name.str(), plat::TextEncoding::kISOLatin1).value_or(name.str());
    Value shortVersion = info->objectForKey("CFBundleShortVersionString");
    Value buildVersion = info->objectForKey("CFBundleVersion");
    std::string version;
    bool hasShort = shortVersion.isString(), hasBuild = buildVersion.isString();
    if (hasShort && hasBuild) {
        // Short version "1.2" with build "45" gives "1.2 rv:45"; when both are "1.2" it is written
        // once.
        version = shortVersion.str() == buildVersion.str() ? shortVersion.str()
                                                           : shortVersion.str() + " rv:" + buildVersion.str();
    } else if (hasShort) {
        version = shortVersion.str();
    } else if (hasBuild) {
        version = buildVersion.str();
    }
    auto device = plat::Device::current();
    return Value(appName + " " + version + " (" + device.model() + "; " + device.systemName() + " " +
                 device.systemVersion() + "; " + plat::Locale::current().identifier() + ")");
}

Value KXHTTPRequest::defaultUserAgentString() {
    auto& s = Shared::get();
    {
        std::lock_guard l(s.classLock);
        if (s.defaultUserAgent) return *s.defaultUserAgent;
    }
    auto bundle = plat::Bundle::mainBundle();
    {
        // A bundle's information is read once: one that names no application is not asked again.
        std::lock_guard l(s.classLock);
        // The bundle is held weakly, so remembering it doesn't keep it alive. A different main
        // bundle fails the comparison and is read afresh.
        if (s.bundleWithoutAgent.lock() == bundle) return {};
    }
    Value agent = userAgentFromInfo(bundle->infoDictionary());
    if (agent.isAbsent()) {
        std::lock_guard l(s.classLock);
        s.bundleWithoutAgent = bundle;
        return agent;
    }
    // Reached with classLock released, since the setter takes that plain lock itself and would
    // deadlock otherwise.
    setDefaultUserAgentString(agent);
    return agent;
}

void KXHTTPRequest::setDefaultUserAgentString(const Value& agent) {
    auto& s = Shared::get();
    std::lock_guard l(s.classLock);
    // An absent value forgets the agent, so the next defaultUserAgentString() goes back to the
    // bundle's information.
    if (agent.isAbsent()) s.defaultUserAgent.reset();
    else s.defaultUserAgent = agent;
}

Value KXHTTPRequest::mimeTypeForFileAtPath(const std::string& path) {
    if (!plat::FileManager::fileExistsAtPath(path)) return {};
    return Value(plat::MimeTypes::typeForPath(path));
}

Ref<Object> KXHTTPRequest::defaultCache() {
    auto& s = Shared::get();
    std::lock_guard l(s.classLock);
    return s.defaultCache;
}

void KXHTTPRequest::setDefaultCache(const Ref<Object>& cache) {
    auto& s = Shared::get();
    std::lock_guard l(s.classLock);
    s.defaultCache = cache;
}

std::string KXHTTPRequest::base64forData(const Data& data) { return NSDataAdditions::base64Encoding(data); }

// Text made only of white space comes back empty. The casts to unsigned char matter because
// std::isspace is undefined for negative char values.
static std::string trimCopy(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// A non-zero maxAge from the caller wins over the headers. Zero means none was given: then max-age
// in Cache-Control is tried, and after it the Expires date. With none of them the result is
// absent.
std::optional<Date> KXHTTPRequest::expiryDateForRequestMaxAge(const KXHTTPRequest& request, double maxAge) {
    auto headers = request.responseHeaders();
    if (maxAge == 0 && headers) {
        Value cc = headers->objectForKey("Cache-Control");
        if (cc.isString()) {
            std::string text = asciiLowercase(cc.str());
            auto pos = text.find("max-age");
            if (pos != std::string::npos) {
                // Steps over the seven letters of "max-age", then optional spaces, an optional "="
                // and more spaces. In "public, max-age = 3600" the name starts at 8, the digits
                // run from 18 to 22, and the expiry is 3600 seconds from now. With no digits
                // there, maxAge stays 0.
                pos += 7;
                while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
                if (pos < text.size() && text[pos] == '=') ++pos;
                while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
                std::size_t end = pos;
                while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
                if (end > pos) maxAge = std::strtod(text.substr(pos, end - pos).c_str(), nullptr);
            }
        }
    }
    if (maxAge != 0) return Date{plat::Clock::date().sinceReferenceDate + maxAge};
    if (headers) {
        Value expires = headers->objectForKey("Expires");
        if (expires.isString()) return dateFromRFC1123String(expires.str());
    }
    return std::nullopt;
}

std::optional<Date> KXHTTPRequest::dateFromRFC1123String(const std::string& text) {
    // The format is fitted to the text: a comma adds the weekday and exactly two colons add the
    // seconds. "Sun, 06 Nov 1994 08:49:37 GMT" is read with "EEE, dd MMM yyyy HH:mm:ss z", while
    // "06 Nov 1994 08:49 GMT" uses "dd MMM yyyy HH:mm z".
    std::string prefix = text.find(',') != std::string::npos ? "EEE, " : "";
    std::size_t colons = std::count(text.begin(), text.end(), ':');
    std::string seconds = colons == 2 ? ":ss" : "";
    plat::DateFormatter f;
    // Fixed locale, so that English day and month names parse whatever the device's language is.
    f.setLocale(plat::Locale::posix());
    f.setDateFormat(prefix + "dd MMM yyyy HH:mm" + seconds + " z");
    return f.dateFromString(text);
}

// Any IANA character-set name the platform can decode.
static std::optional<unsigned> encodingForCharset(const std::string& name) {
    return plat::TextEncoding::encodingForIANACharsetName(name);
}

// Either output pointer may be null. What isn't found is left as it was, so callers should put
// their defaults in before calling.
void KXHTTPRequest::parseMimeTypeAndResponseEncodingFromContentType(std::string* mimeType, unsigned* encoding,
                                                                    const Value& contentType) {
    if (!contentType.isString()) return;
    const std::string& text = contentType.str();
    auto semi = text.find(';');
    if (semi != std::string::npos && semi > 0) {
        if (mimeType) *mimeType = trimCopy(text.substr(0, semi));
        auto cs = text.find("charset=", semi);
        if (cs != std::string::npos) {
            // Skips the eight characters of "charset=" and reads up to the next semicolon or the
            // end. In "text/html; charset=utf-8" the semicolon is at 9, the match at 11, and the
            // name starts at 19.
            cs += 8;
            auto end = text.find(';', cs);
            auto charset = text.substr(cs, end == std::string::npos ? std::string::npos : end - cs);
            // A charset name the platform doesn't know leaves the caller's encoding unchanged.
            if (auto e = encodingForCharset(charset); e && encoding) *encoding = *e;
        }
    } else {
        if (mimeType) *mimeType = trimCopy(text);
    }
}

}  // namespace kx
