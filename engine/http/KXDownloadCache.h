#pragma once
// An on-disk cache of HTTP responses keyed by URL: one headers file (a property list) and one
// data file per response, in a session store (emptied with the session) and a permanent store.
// Every operation runs under the cache's own lock, so requests on the network thread and
// callers elsewhere may share one cache.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/http/KXCacheDelegate.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"

namespace kx {

class KXDownloadCache : public Object, public KXCacheDelegate {
    KX_DECLARE_CLASS(KXDownloadCache)
public:
    KXDownloadCache();

    // The process-wide cache, "KXHTTPRequestCache" in the caches folder.
    static Ref<KXDownloadCache> sharedCache();

    std::string storagePath() const;
    // Empties the old path's session store, makes the new path's folders, empties its session
    // store. Raises "FileExistsAtCachePath" or "FailedToCreateCacheDirectory" when a folder
    // cannot be had.
    void setStoragePath(const std::string& path);
    void setDefaultCachePolicy(int policy);  // 0 stores 4
    bool shouldRespectCacheControlHeaders() const;
    void setShouldRespectCacheControlHeaders(bool respect);

    static const std::vector<std::string>& fileExtensionsToHandleAsHTML();
    // 32 upper-case hexadecimal digits, or absent for an empty URL.
    static std::optional<std::string> keyForURL(const plat::URL& url);
    static bool serverAllowsResponseCachingForRequest(KXHTTPRequest& request);
    // A file name in the session store, else the permanent store.
    std::optional<std::string> pathToFile(const std::string& file);

    // ---- KXCacheDelegate ----
    int defaultCachePolicy() const override;
    std::optional<Date> expiryDateForRequestMaxAge(KXHTTPRequest& request, double maxAge) override;
    void updateExpiryForRequestMaxAge(KXHTTPRequest& request, double maxAge) override;
    bool canUseCachedDataForRequest(KXHTTPRequest& request) override;
    void removeCachedDataForRequest(KXHTTPRequest& request) override;
    bool isCachedDataCurrentForRequest(KXHTTPRequest& request) override;
    void storeResponseForRequestMaxAge(KXHTTPRequest& request, double maxAge) override;
    void removeCachedDataForURL(const plat::URL& url) override;
    Ref<Dictionary> cachedResponseHeadersForURL(const plat::URL& url) override;
    std::optional<Data> cachedResponseDataForURL(const plat::URL& url) override;
    std::optional<std::string> pathToCachedResponseDataForURL(const plat::URL& url) override;
    std::optional<std::string> pathToCachedResponseHeadersForURL(const plat::URL& url) override;
    std::optional<std::string> pathToStoreCachedResponseHeadersForRequest(KXHTTPRequest& request) override;
    std::optional<std::string> pathToStoreCachedResponseDataForRequest(KXHTTPRequest& request) override;
    void clearCachedResponsesForStoragePolicy(int storagePolicy) override;

private:
    std::optional<std::string> storeFolder(int storagePolicy) const;
    static std::string dataExtension(const plat::URL& url);

    // Held over the cache's reads and writes of its files, on purpose: a response's headers and
    // data are written and read as one. Under it the cache logs nothing and calls out to nothing
    // but the request it stores or answers (its own fields).
    mutable plat::RecursiveMutex accessLock_;
    int defaultCachePolicy_ = KXAskServerIfModifiedWhenStaleCachePolicy;
    std::string storagePath_;
    bool shouldRespectCacheControlHeaders_ = true;
};

}  // namespace kx
