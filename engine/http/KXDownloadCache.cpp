/*
 * Keeps HTTP responses on disk as pairs of files, a body and a property list of its headers, named
 * by a digest of the URL and placed in a session or a permanent folder under storagePath_.
 * storeResponseForRequestMaxAge writes a pair, adding expiry and status to the headers; a later
 * request asks canUseCachedDataForRequest, which looks for the pair and, depending on the policy,
 * has isCachedDataCurrentForRequest judge its freshness. accessLock_ guards the settings and file
 * work, and methods call each other while holding it, so it has to be re-entrant. Lookups find
 * nothing until setStoragePath has run.
 */
#include "engine/http/KXDownloadCache.h"

#include <algorithm>
#include <cstdio>

#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace kx {

KX_CLASS(KXDownloadCache, Object) {}

namespace {

constexpr const char* kSessionStore = "SessionStore";
constexpr const char* kPermanentStore = "PermanentStore";
constexpr const char* kExpiresKey = "X-KXHTTPRequest-Expires";
constexpr const char* kStatusKey = "X-KXHTTPRequest-Response-Status-Code";

// Header names are matched without regard to case, which a direct key lookup would not do, so the
// dictionary is scanned: "ETag" is found for "Etag". Null headers and a missing name both give an
// empty Value, which callers test with isString().
Value headerValue(const Ref<Dictionary>& headers, const std::string& name) {
    if (!headers) return {};
    std::string wanted = http::asciiLowercase(name);
    for (const auto& [key, value] : *headers) {
        if (key.isString() && http::asciiLowercase(key.str()) == wanted) return value;
    }
    return {};
}

// The comma-separated directives of a header, lower-cased, without their arguments.
std::vector<std::string> directives(const Value& header) {
    std::vector<std::string> out;
    if (!header.isString()) return out;
    std::string text = http::asciiLowercase(header.str());
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Cuts the argument off, so "Private, Max-Age=60" yields "private" and "max-age".
        item = item.substr(0, item.find('='));
        item.erase(0, item.find_first_not_of(" \t"));
        // For a blank item the line above has already erased everything, and here npos + 1 wraps
        // to 0, which is valid on an empty string. Such items, as after a trailing comma, are then
        // skipped.
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) out.push_back(item);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Null stands alike for a file that is absent, one that does not parse and one whose root is not a
// dictionary, so a damaged headers file counts as no entry.
Ref<Dictionary> readHeaders(const std::string& path) {
    auto data = plat::FileManager::contentsAtPath(path);
    if (!data) return nullptr;
    auto value = plat::PropertyList::read(*data);
    return value && value->isDictionary() ? value->dictionary() : nullptr;
}

// When the headers cannot be encoded as a property list this returns false without touching error,
// which is why callers fall back to logging the path.
bool writeHeaders(const Ref<Dictionary>& headers, const std::string& path, Ref<Error>* error) {
    auto data = plat::PropertyList::write(Value(headers));
    return data && plat::FileManager::writeData(*data, path, true, error);
}

}  // namespace

KXDownloadCache::KXDownloadCache() = default;

Ref<KXDownloadCache> KXDownloadCache::sharedCache() {
    static plat::Mutex lock;
    // Never destroyed, like the list below: downloads run on threads the application detached,
    // which may use the cache while static objects are torn down at exit.
    static auto& shared = *new Ref<KXDownloadCache>();
    // Held through creation and setup, so that two threads asking first at the same time get one
    // cache, and neither sees it before its storage path is set.
    std::lock_guard l(lock);
    if (!shared) {
        shared = std::make_shared<KXDownloadCache>();
        shared->setStoragePath(plat::ApplicationHome::cachesDirectory() + "/KXHTTPRequestCache");
    }
    return shared;
}

std::string KXDownloadCache::storagePath() const {
    std::lock_guard l(accessLock_);
    return storagePath_;
}

void KXDownloadCache::setStoragePath(const std::string& path) {
    std::unique_lock l(accessLock_);
    // Must come before the assignment below, as clearing works on the folder that storagePath_
    // names. The old location's permanent store is left as it is.
    if (!storagePath_.empty()) clearCachedResponsesForStoragePolicy(KXCacheForSessionDurationCacheStoragePolicy);
    storagePath_ = path;
    // The parent comes first, then the two stores inside it. A folder that already exists is kept
    // with its contents.
    for (const std::string& folder : {path, path + "/" + kSessionStore, path + "/" + kPermanentStore}) {
        bool isDirectory = false;
        if (plat::FileManager::fileExistsAtPath(folder, &isDirectory)) {
            if (!isDirectory) {
                l.unlock();
                throwException("FileExistsAtCachePath",
                               "Cannot create a directory for the cache at '" + folder + "', because a file already exists");
            }
        } else if (!plat::FileManager::createDirectoryAtPath(folder, true)) {
            l.unlock();
            throwException("FailedToCreateCacheDirectory", "Failed to create a directory for the cache at '" + folder + "'");
        }
    }
    // Session responses left in the new location, for example by an earlier run, are removed too,
    // so a session store starts empty. The permanent store is not cleared.
    clearCachedResponsesForStoragePolicy(KXCacheForSessionDurationCacheStoragePolicy);
}

int KXDownloadCache::defaultCachePolicy() const {
    std::lock_guard l(accessLock_);
    return defaultCachePolicy_;
}

void KXDownloadCache::setDefaultCachePolicy(int policy) {
    std::lock_guard l(accessLock_);
    // Zero stands for no choice and selects asking the server when stale, so the stored default is
    // never 0.
    defaultCachePolicy_ = policy == 0 ? KXAskServerIfModifiedWhenStaleCachePolicy : policy;
}

bool KXDownloadCache::shouldRespectCacheControlHeaders() const {
    std::lock_guard l(accessLock_);
    return shouldRespectCacheControlHeaders_;
}

void KXDownloadCache::setShouldRespectCacheControlHeaders(bool respect) {
    std::lock_guard l(accessLock_);
    shouldRespectCacheControlHeaders_ = respect;
}

const std::vector<std::string>& KXDownloadCache::fileExtensionsToHandleAsHTML() {
    // Entries must be lower-case, because dataExtension lower-cases a URL's extension before
    // searching here.
    static const auto& list = *new std::vector<std::string>{"asp", "aspx", "jsp", "php", "rb", "py", "pl", "cgi"};
    return list;
}

std::optional<std::string> KXDownloadCache::keyForURL(const plat::URL& url) {
    std::string text = url.absoluteString();
    if (!text.empty() && text.back() == '/') text.pop_back();
    if (text.empty()) return std::nullopt;
    Data digest = plat::md5(text);
    std::string key;
    // Two digits and the terminating null; a byte of 10 becomes "0A".
    char hex[3];
    for (std::size_t i = 0; i < digest.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02X", digest.bytes()[i]);
        key += hex;
    }
    return key;
}

// Gives the body file an extension that suits its content rather than the script that made it:
// "/list.PHP" and "/news" both become "html", while "/logo.png" keeps "png". Storing and lookup
// both go through here, so the name they arrive at is the same.
std::string KXDownloadCache::dataExtension(const plat::URL& url) {
    std::string extension = plat::pathExtension(url.path());
    const auto& html = fileExtensionsToHandleAsHTML();
    if (extension.empty() || std::find(html.begin(), html.end(), http::asciiLowercase(extension)) != html.end())
        return "html";
    return extension;
}

// Takes no lock itself; callers hold accessLock_ while it reads storagePath_. Any policy other
// than the session one maps to the permanent store.
std::optional<std::string> KXDownloadCache::storeFolder(int storagePolicy) const {
    if (storagePath_.empty()) return std::nullopt;
    return storagePath_ + "/" + (storagePolicy == KXCacheForSessionDurationCacheStoragePolicy ? kSessionStore
                                                                                                : kPermanentStore);
}

std::optional<std::string> KXDownloadCache::pathToFile(const std::string& file) {
    std::lock_guard l(accessLock_);
    if (storagePath_.empty()) return std::nullopt;
    // The session store is searched first, so its file wins when both stores hold one of that
    // name.
    for (const char* store : {kSessionStore, kPermanentStore}) {
        std::string path = storagePath_ + "/" + store + "/" + file;
        if (plat::FileManager::fileExistsAtPath(path)) return path;
    }
    return std::nullopt;
}

std::optional<std::string> KXDownloadCache::pathToCachedResponseDataForURL(const plat::URL& url) {
    auto key = keyForURL(url);
    if (!key) return std::nullopt;
    return pathToFile(*key + "." + dataExtension(url));
}

std::optional<std::string> KXDownloadCache::pathToCachedResponseHeadersForURL(const plat::URL& url) {
    auto key = keyForURL(url);
    if (!key) return std::nullopt;
    return pathToFile(*key + ".cachedheaders");
}

// Says where the headers would be written, by the request's own storage policy, whether or not the
// file exists. The lookup by URL differs: it searches both stores and returns existing files only.
std::optional<std::string> KXDownloadCache::pathToStoreCachedResponseHeadersForRequest(KXHTTPRequest& request) {
    std::lock_guard l(accessLock_);
    auto folder = storeFolder(request.cacheStoragePolicy());
    auto theURL = request.url();
    auto key = theURL ? keyForURL(*theURL) : std::nullopt;
    if (!folder || !key) return std::nullopt;
    return *folder + "/" + *key + ".cachedheaders";
}

std::optional<std::string> KXDownloadCache::pathToStoreCachedResponseDataForRequest(KXHTTPRequest& request) {
    std::lock_guard l(accessLock_);
    auto folder = storeFolder(request.cacheStoragePolicy());
    auto theURL = request.url();
    auto key = theURL ? keyForURL(*theURL) : std::nullopt;
    if (!folder || !key) return std::nullopt;
    return *folder + "/" + *key + "." + dataExtension(*theURL);
}

Ref<Dictionary> KXDownloadCache::cachedResponseHeadersForURL(const plat::URL& url) {
    // Held over both the lookup and the read, so that another thread cannot clear the store
    // through this cache in between.
    std::lock_guard l(accessLock_);
    auto path = pathToCachedResponseHeadersForURL(url);
    return path ? readHeaders(*path) : nullptr;
}

std::optional<Data> KXDownloadCache::cachedResponseDataForURL(const plat::URL& url) {
    std::lock_guard l(accessLock_);
    auto path = pathToCachedResponseDataForURL(url);
    if (!path) return std::nullopt;
    return plat::FileManager::contentsAtPath(*path);
}

void KXDownloadCache::removeCachedDataForURL(const plat::URL& url) {
    std::lock_guard l(accessLock_);
    // The headers first: an entry is one while they are there, so headers that stay keep their
    // body with them, and a body that stays without them is no entry.
    Ref<Error> error;
    auto headers = pathToCachedResponseHeadersForURL(url);
    if (headers && plat::FileManager::fileExistsAtPath(*headers) && !plat::FileManager::removeItemAtPath(*headers, &error)) {
        _KXLogVerbose(kKXLogWarning, "Cached response not removed: %@", Value(error ? error->localizedDescription() : *headers));
        return;
    }
    if (auto p = pathToCachedResponseDataForURL(url); p && plat::FileManager::fileExistsAtPath(*p)) {
        (void)plat::FileManager::removeItemAtPath(*p);
    }
}

void KXDownloadCache::removeCachedDataForRequest(KXHTTPRequest& request) {
    if (auto u = request.url()) removeCachedDataForURL(*u);
}

std::optional<Date> KXDownloadCache::expiryDateForRequestMaxAge(KXHTTPRequest& request, double maxAge) {
    return KXHTTPRequest::expiryDateForRequestMaxAge(request, maxAge);
}

void KXDownloadCache::updateExpiryForRequestMaxAge(KXHTTPRequest& request, double maxAge) {
    // Declared before the guard, so it is destroyed after the guard has let go of the lock.
    KXLogAfterLock logAfter;
    std::lock_guard l(accessLock_);
    auto path = pathToStoreCachedResponseHeadersForRequest(request);
    if (!path) return;
    // Only an existing entry is updated, and only in the store that the request's storage policy
    // names; no headers file is created here.
    auto headers = readHeaders(*path);
    if (!headers) return;
    auto expires = expiryDateForRequestMaxAge(request, maxAge);
    if (!expires) return;
    // Changes a copy and writes it back whole, so the other stored headers, the status among them,
    // are kept.
    auto updated = headers->mutableCopy();
    updated->setObjectForKey(Value(expires->unixTime()), Value(kExpiresKey));
    // Not written, the entry keeps its old expiry and is asked for again sooner: said only.
    if (Ref<Error> error; !writeHeaders(updated, *path, &error)) {
        _KXLogVerbose(kKXLogWarning, "Cached response's expiry not updated: %@",
                      Value(error ? error->localizedDescription() : *path));
    }
}

bool KXDownloadCache::isCachedDataCurrentForRequest(KXHTTPRequest& request) {
    std::lock_guard l(accessLock_);
    auto theURL = request.url();
    if (storagePath_.empty() || !theURL) return false;
    auto cached = cachedResponseHeadersForURL(*theURL);
    // Both halves are needed: headers without a body, or a body without headers, do not count as
    // an entry.
    if (!cached || !pathToCachedResponseDataForURL(*theURL)) return false;
    // 304 is the server's own word that the stored copy is unchanged, so it outranks the
    // validators and the expiry time below.
    if (request.responseStatusCode() == 304) return true;
    auto fresh = request.responseHeaders();
    if (fresh && request.complete()) {
        // Once a full response has arrived, both validators must be present on both sides and
        // equal. A response that has an Etag but no Last-Modified therefore makes the stored copy
        // count as not current.
        for (const char* name : {"Etag", "Last-Modified"}) {
            Value now = headerValue(fresh, name), before = headerValue(cached, name);
            if (!now.isString() || !before.isString() || now.str() != before.str()) return false;
        }
    }
    if (shouldRespectCacheControlHeaders_) {
        Value expires = cached->objectForKey(kExpiresKey);
        // An entry stored without an expiry time counts as stale here, as nothing says how long it
        // holds.
        if (!expires.isNumber()) return false;
        // An entry is current up to and including its expiry second: with a stored 1000 it passes
        // at 1000 and fails at 1000.5.
        if (expires.doubleValue() < plat::Clock::date().unixTime()) return false;
    }
    return true;
}

// Policy bits may be combined, and the order of the tests decides which one wins. With 20 (16 + 4)
// an existing entry is used without a freshness check, because the 16 bit is tested before the 4
// bit. A policy with none of the tested bits gives false.
bool KXDownloadCache::canUseCachedDataForRequest(KXHTTPRequest& request) {
    int policy = request.cachePolicy();
    if (policy & KXDoNotReadFromCacheCachePolicy) return false;
    // Answered before any lookup, so true under this policy does not mean that an entry exists;
    // the caller still has to handle its absence.
    if (policy & KXDontLoadCachePolicy) return true;
    std::lock_guard l(accessLock_);
    auto theURL = request.url();
    if (!theURL || !cachedResponseHeadersForURL(*theURL) || !pathToCachedResponseDataForURL(*theURL)) return false;
    if (policy & KXOnlyLoadIfNotCachedCachePolicy) return true;
    // The fallback applies only once the request is complete. Before that the decision passes to
    // the remaining bits.
    if ((policy & KXFallbackToCacheIfLoadFailsCachePolicy) && request.complete()) return true;
    if (policy & KXAskServerIfModifiedWhenStaleCachePolicy) return isCachedDataCurrentForRequest(request);
    if (policy & KXAskServerIfModifiedCachePolicy) {
        // Without response headers the server has not been asked yet, so there is nothing to
        // compare and the copy may not be used so far.
        if (!request.responseHeaders()) return false;
        return isCachedDataCurrentForRequest(request);
    }
    return false;
}

// Looks only for directives that forbid storing; absent headers allow it. Arguments were cut off
// by directives(), so no-cache="Set-Cookie" counts as a plain no-cache, while max-age=0 does not
// stop the response from being stored.
bool KXDownloadCache::serverAllowsResponseCachingForRequest(KXHTTPRequest& request) {
    auto headers = request.responseHeaders();
    // Each directive counts wherever it stands: "private, no-store" keeps the response off
    // the disk as surely as "no-store" alone.
    for (const auto& d : directives(headerValue(headers, "Cache-Control"))) {
        if (d == "no-store" || d == "no-cache") return false;
    }
    for (const auto& d : directives(headerValue(headers, "Pragma"))) {
        if (d == "no-cache") return false;
    }
    return true;
}

void KXDownloadCache::storeResponseForRequestMaxAge(KXHTTPRequest& request, double maxAge) {
    KXLogAfterLock logAfter;
    std::lock_guard l(accessLock_);
    auto headers = request.responseHeaders();
    int status = request.responseStatusCode();
    if (request.error() || !headers || (request.cachePolicy() & KXDoNotWriteToCacheCachePolicy)) return;
    // Only a plain success and these redirects are stored. A 304 in particular is not, so it
    // cannot replace the stored body with its own empty one.
    if (status != 200 && status != 301 && status != 302 && status != 303 && status != 307) return;
    if (shouldRespectCacheControlHeaders_ && !serverAllowsResponseCachingForRequest(request)) return;
    auto headersPath = pathToStoreCachedResponseHeadersForRequest(request);
    auto dataPath = pathToStoreCachedResponseDataForRequest(request);
    if (!headersPath || !dataPath) return;

    // The changes go into a copy, which leaves the request's own headers as received and lets the
    // loop below walk the original while keys are removed from the copy.
    auto stored = headers->mutableCopy();
    if (request.isResponseCompressed()) {
        for (const auto& [key, value] : *headers) {
            if (key.isString() && http::asciiLowercase(key.str()) == "content-encoding") stored->removeObjectForKey(key);
        }
    }
    // Without an expiry date the response is still stored, but while cache control headers are
    // respected it is current only after a 304.
    if (auto expires = expiryDateForRequestMaxAge(request, maxAge)) {
        stored->setObjectForKey(Value(expires->unixTime()), Value(kExpiresKey));
    }
    stored->setObjectForKey(Value(status), Value(kStatusKey));

    // The body first, then the headers that describe it: a body that did not reach the disk
    // leaves the entry kept before whole, and headers that did not leave no entry at all, as
    // the old headers would describe the new body.
    Ref<Error> error;
    bool bodyKept = true;
    if (auto destination = request.downloadDestinationPath()) {
        // When the download already went to the cache's own file, the body is in place and copying
        // it would be pointless.
        if (*destination != *dataPath) {
            // The copy is made beside the final file and then swapped in, so a copy that fails
            // halfway has not touched the stored body.
            const std::string temp = *dataPath + ".incoming";
            // One that stays makes the copy below fail, which is reported.
            if (plat::FileManager::fileExistsAtPath(temp)) (void)plat::FileManager::removeItemAtPath(temp);
            bodyKept = plat::FileManager::copyItemAtPath(*destination, temp, &error) &&
                       plat::FileManager::replaceItemAtPath(temp, *dataPath, &error);
            // Clean-up after the failure reported below; the next store replaces a leftover.
            if (!bodyKept && plat::FileManager::fileExistsAtPath(temp)) (void)plat::FileManager::removeItemAtPath(temp);
        }
    } else {
        bodyKept = plat::FileManager::writeData(request.responseData(), *dataPath, true, &error);
    }
    // Nothing of the entry's headers has been written yet at this point, so returning leaves the
    // earlier headers with the earlier body.
    if (!bodyKept) {
        _KXLogVerbose(kKXLogWarning, "Response not cached (its body could not be written): %@",
                      Value(error ? error->localizedDescription() : *dataPath));
        return;
    }
    if (!writeHeaders(stored, *headersPath, &error)) {
        // Clean-up after the failure reported below: a body without its headers is no entry.
        (void)plat::FileManager::removeItemAtPath(*dataPath);
        if (plat::FileManager::fileExistsAtPath(*headersPath)) (void)plat::FileManager::removeItemAtPath(*headersPath);
        _KXLogVerbose(kKXLogWarning, "Response not cached (its headers could not be written): %@",
                      Value(error ? error->localizedDescription() : *headersPath));
    }
}

// Empties one store but keeps its folder. An unset storage path or a missing folder means there is
// nothing to clear and is no error, whereas a listing or removal that fails throws.
void KXDownloadCache::clearCachedResponsesForStoragePolicy(int storagePolicy) {
    std::unique_lock l(accessLock_);
    auto folder = storeFolder(storagePolicy);
    if (!folder) return;
    bool isDirectory = false;
    if (!plat::FileManager::fileExistsAtPath(*folder, &isDirectory) || !isDirectory) return;
    auto items = plat::FileManager::contentsOfDirectoryAtPath(*folder);
    if (!items) {
        l.unlock();
        throwException("FailedToTraverseCacheDirectory", "Listing cache directory failed at path '" + *folder + "'");
    }
    for (const auto& item : *items) {
        std::string path = *folder + "/" + item;
        if (!plat::FileManager::removeItemAtPath(path)) {
            // This method's hold on the lock is released before throwing. Items removed before the
            // failing one stay removed, and those after it are not tried.
            l.unlock();
            throwException("FailedToRemoveCacheFile", "Failed to remove cached data at path '" + path + "'");
        }
    }
}

}  // namespace kx
