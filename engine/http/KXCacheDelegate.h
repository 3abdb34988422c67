#pragma once
// What a request asks of its response cache (the request's `downloadCache`): before loading
// (may the stored copy be used, is it current), after loading (store the response) and when
// serving a stored response.
#include <optional>
#include <string>

#include "platform/runtime/Value.h"

namespace plat {
class URL;
}

namespace kx {

class Dictionary;
class KXHTTPRequest;

// Cache policy bits of a request's `cachePolicy`.
enum KXCachePolicy : int {
    KXDoNotReadFromCacheCachePolicy = 1,
    KXDoNotWriteToCacheCachePolicy = 2,
    KXAskServerIfModifiedWhenStaleCachePolicy = 4,
    KXAskServerIfModifiedCachePolicy = 8,
    KXOnlyLoadIfNotCachedCachePolicy = 16,
    KXDontLoadCachePolicy = 32,
    KXFallbackToCacheIfLoadFailsCachePolicy = 64,
};

// Storage policies of a request's `cacheStoragePolicy`.
enum KXCacheStoragePolicy : int {
    KXCacheForSessionDurationCacheStoragePolicy = 0,
    KXCachePermanentlyCacheStoragePolicy = 1,
};

class KXCacheDelegate {
public:
    virtual ~KXCacheDelegate() = default;
    virtual int defaultCachePolicy() const = 0;
    virtual std::optional<Date> expiryDateForRequestMaxAge(KXHTTPRequest& request, double maxAge) = 0;
    virtual void updateExpiryForRequestMaxAge(KXHTTPRequest& request, double maxAge) = 0;
    virtual bool canUseCachedDataForRequest(KXHTTPRequest& request) = 0;
    virtual void removeCachedDataForRequest(KXHTTPRequest& request) = 0;
    virtual bool isCachedDataCurrentForRequest(KXHTTPRequest& request) = 0;
    virtual void storeResponseForRequestMaxAge(KXHTTPRequest& request, double maxAge) = 0;
    virtual void removeCachedDataForURL(const plat::URL& url) = 0;
    virtual Ref<Dictionary> cachedResponseHeadersForURL(const plat::URL& url) = 0;
    virtual std::optional<Data> cachedResponseDataForURL(const plat::URL& url) = 0;
    virtual std::optional<std::string> pathToCachedResponseDataForURL(const plat::URL& url) = 0;
    virtual std::optional<std::string> pathToCachedResponseHeadersForURL(const plat::URL& url) = 0;
    virtual std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(KXHTTPRequest& request) = 0;
    virtual std::optional<std::string> pathToStoreCachedResponseDataForRequest(KXHTTPRequest& request) = 0;
    virtual void clearCachedResponsesForStoragePolicy(int storagePolicy) = 0;
};

}  // namespace kx
