// Serving a response from the request's cache, and storing a response in it.
#include "engine/http/KXCacheDelegate.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/HTTPMessage.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"

namespace kx {

std::shared_ptr<KXCacheDelegate> KXHTTPRequest::cacheDelegate() const {
    return std::dynamic_pointer_cast<KXCacheDelegate>(downloadCache());
}

void KXHTTPRequest::storeResponseInCache() {
    auto cache = cacheDelegate();
    if (!cache) return;
    const double maxAge = secondsToCache();
    // Asked with the request's lock let go, as every question to the cache: the request is
    // complete, so nothing the store could change (a cancellation) touches it meanwhile.
    KXRequestLock::LetGo asking(cancelledLock_);
    // A cache that cannot make its folders must not take the whole process down with it.
    try {
        cache->storeResponseForRequestMaxAge(*this, maxAge);
    } catch (const Exception&) {
    } catch (const std::exception&) {
    }
}

void KXHTTPRequest::useDataFromCache() {
    auto main = mainRequest();
    KXHTTPRequest& target = main ? *main : *this;
    auto cache = cacheDelegate();
    auto theURL = target.url();
    if (!cache || !theURL) return;
    // What is stored is asked for with the request's lock let go (the cache may read the
    // request from any thread); a cancellation meanwhile wins, and what is served is the answer
    // for the URL that was asked about.
    Ref<Dictionary> headers;
    std::optional<std::string> dataPath;
    {
        KXRequestLock::LetGo asking(cancelledLock_);
        headers = cache->cachedResponseHeadersForURL(*theURL);
        dataPath = cache->pathToCachedResponseDataForURL(*theURL);
    }
    if (isCancelled() || (main && main->isCancelled())) return;
    if (headers && dataPath) {
        // A stored body is read back within the bound of what it is for, as it was received.
        std::optional<Data> data;
        if (!target.downloadDestinationPath()) {
            const KXBodyPurpose purpose = target.bodyPurpose();
            const std::uint64_t limit = KXBodyBounds::readLimitFor(purpose);
            Ref<Error> readError;
            data = plat::FileManager::contentsAtPathWithin(*dataPath, limit, &readError);
            if (!data && KXBodyBounds::isTooLarge(readError)) {
                target.failWithError(KXBodyBounds::refuseFile(purpose, limit, *dataPath));
                return;
            }
        }
        if (auto destination = target.downloadDestinationPath()) {
            // The caller gets a copy of its own: it may move or delete it without touching the
            // cache's file. A copy that cannot be written fails the request: its file would
            // hold nothing, or what was there before.
            Ref<Error> copyError;
            // One that stays makes the copy fail, which fails the request.
            if (plat::FileManager::fileExistsAtPath(*destination)) (void)plat::FileManager::removeItemAtPath(*destination);
            if (!plat::FileManager::copyItemAtPath(*dataPath, *destination, &copyError)) {
                target.failWithError(copyError);
                return;
            }
        }
        target.setResponseStatusCode(headers->objectForKey("X-KXHTTPRequest-Response-Status-Code").intValue());
        target.setDidUseCachedResponse(true);
        target.setResponseHeaders(headers);
        if (!target.downloadDestinationPath()) {
            std::lock_guard f(target.fieldsLock_);
            // The cache's copy is shared as it is, not copied.
            target.clearRawBodyLocked();
            target.sharedResponseData_ = data ? *data : Data();
            target.haveRawResponseData_ = true;
        }
        std::uint64_t length = 0;
        for (const auto& [name, value] : *headers) {
            if (http::asciiLowercase(name.str()) == "content-length") length = std::strtoull(value.str().c_str(), nullptr, 10);
        }
        target.setContentLength(length);
        target.setTotalBytesRead(length);
        target.parseStringEncodingFromHeaders();
        plat::HTTPMessage::HeaderFields fields;
        for (const auto& [name, value] : *headers) fields.emplace_back(name.str(), value.str());
        target.setResponseCookies(plat::CookieStorage::cookiesWithResponseHeaderFields(fields, *theURL));
        if (target.willRedirect()) {
            if (!target.willAskDelegateToConfirmRedirect()) target.performRedirect();
            return;
        }
    }
    target.setComplete(true);
    target.setDownloadComplete(true);
    if (target.redirectCount() == 0) target.setOriginalURL(theURL);
    target.updateProgressIndicators();
    target.requestFinished();
    target.markAsFinished();
    if (main) markAsFinished();
}

}  // namespace kx
