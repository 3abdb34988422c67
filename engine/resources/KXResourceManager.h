#pragma once
// The resource manager: turns a resource id, a URL string or a URL template into bytes from the
// bundle, the resource cache or the network, and images from those bytes. It keeps the current
// configuration's resource definitions by decorated id (a URL loaded by itself by its whole
// text) with the two start-up flags, the
// standard resources that ship in the bundle (its "Images" and the bridge script), and the
// cache: "kxcache" (trimmed to its limit, least recently used first) and "kxcache_perm"
// (permanent resources) in the documents folder.
//
// A cached file's modification date is its download time (the age the expiry tests read);
// its access date is its last use (what trimming goes by).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/KXCodeMeaning.h"
#include "engine/http/KXBodyBounds.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace plat {
class Image;
}

namespace kx {

class Dictionary;
class Error;
class KXHTTPRequest;
class KXLoadedResource;
class KXRequestLocalResource;
class KXResourceDefinition;
class KXURL;

class KXResourceManager : public Object {
    KX_DECLARE_CLASS(KXResourceManager)

public:
    static constexpr std::int64_t kDefaultCacheLimit = 52428800;

    // The cache-policy codes (a data source's "policy", a resource's "cachePolicy"), with what
    // each does.
    static std::span<const KXCodeMeaning> cachePolicies();

    // Creates the two cache folders (failures are left to later file operations) and reads the
    // standard resources of the main bundle.
    KXResourceManager();
    static Ref<KXResourceManager> sharedInstance();

    // ---- registry ----
    // The current configuration's "resources"; null when none is current.
    Ref<Dictionary> activeResources();
    // Registers a definition that has a URL (logged and skipped otherwise); a start-up
    // resource that is neither cached nor local marks the configuration as needing its
    // start-up resources.
    void addResourceDefinition(const Ref<KXResourceDefinition>& definition);
    // The registered definition for the current context, else a definition made (and kept)
    // for a standard resource of that id, else null.
    Ref<KXResourceDefinition> getResourceDefinition(const Value& resourceId);
    bool isStandardResource(const Value& resourceId) const;
    // "file://#/" and the resource's path in the bundle; absent for an id that is not standard.
    Value resolveStandardResourceUrlString(const Value& resourceId) const;
    bool isResourceId(const Value& resourceId);
    // The decorated key of the id's variant for the current context; absent when none.
    Value specificResourceId(const Value& resourceId);
    // Empties the registry and clears the two flags. Requests in flight go on for their
    // callers, but none of them registers its definition afterwards.
    void removeAllObjects();
    void setDefaults();

    bool needsStartupResources();
    void setNeedsStartupResources(bool value);
    bool startupRequestFailed();
    void setStartupRequestFailed(bool value);

    // ---- cache ----
    // "~/Documents/kxcache_perm/<file>" for policy 5, else ".../kxcache/<file>", the file named
    // by a digest of the whole name (its macros resolved first) behind a readable beginning of
    // it, so that distinct names never share a copy.
    std::string cachePathForPolicyAndCacheName(int policy, const Value& name);
    // The same for a name whose macros were resolved already (cacheNameForUrl's): taken as it
    // is, since text a macro put in it may read like another macro.
    std::string cachePathForResolvedCacheName(int policy, const Value& name);
    // The name a template's copy is cached under: its full URL (query parameters included),
    // macros resolved. Downloads are written and looked up under this one name.
    static Value cacheNameForUrl(const Ref<KXURL>& url);
    // The file's modification date: a cached copy's download time.
    static std::optional<Date> creationDateOfItemAtPath(const std::string& path);
    // Marks a cached file as used now (its access date), leaving its download time alone.
    // `lastUsed`, when the caller read the file's attributes already, spares a look at them.
    static void markCacheFileUsed(const std::string& path, std::optional<Date> lastUsed = std::nullopt);
    bool cacheFileIsExpiredAccordingToPolicyAndExpiryTreatAsUrl(const Value& name, int policy, double expiry,
                                                                bool treatAsUrl);
    // Asks the server with a HEAD request and waits for its answer; any failure answers "not
    // changed".
    bool urlHasChangedSince(const Value& urlString, const Date& date);
    // Whether the original of a copy of `date` changed, for the copy's expiry. Off the main
    // thread the server is asked and waited for, as urlHasChangedSince. The main thread waits on
    // no server: it goes by what the server last said of that copy (not changed, until it has
    // said anything) while the question is asked again in the background.
    bool copyHasChangedSince(const Value& urlString, const Date& date);
    bool dataIsCachedForNameWithPolicy(const Value& name, int policy);
    bool dataIsAvailableForNameWithPolicyAndConnectivityRequirement(const Value& name, int policy,
                                                                    unsigned requirement);
    std::string unavailableReasonForDataNamedWithPolicyAndConnectivityRequirement(const Value& name, int policy,
                                                                                 unsigned requirement);
    // NO (logged) when the copy could not be written; the copy kept before stays whole.
    [[nodiscard]] bool saveDataInCacheWithFileNameAccordingToPolicy(const Data& data, const Value& name, int policy);
    Value loadDataFromCacheWithFileNameAccordingToPolicy(const Value& name, int policy);
    // One maintenance pass over "kxcache" on the calling thread.
    void checkCacheSize();
    void clearChecking();

    std::int64_t cacheLimit() const;
    void setCacheLimit(std::int64_t limit);
    // -1 until a pass has measured the folder.
    std::int64_t cacheSize() const;
    std::int64_t deferCacheSize() const;
    bool checking() const;
    // Forgets the measured size (a new documents folder, in tests).
    void resetCacheCounters();

    // ---- loading ----
    // `purpose` says what the data is for: its body's bound (KXBodyBounds) holds for the
    // download and for every read of a file, the cached copy included.
    // What is asked for is read for macros only where it is the configuration's own text: a
    // KXConfiguredText (KXConfiguredText::configured, or text an earlier resolution kept its
    // values apart in), a URL record not resolved yet, a resource definition's URL. A plain
    // string is data (a resource's name, a path or a URL as it stands), whatever it holds.
    Ref<KXLoadedResource> loadResourceDataForceReload(const Value& idOrUrl, bool forceReload,
                                                      KXBodyPurpose purpose = KXBodyPurpose::Resource);
    Ref<KXLoadedResource> loadResourceDataWithCachePolicyAndExpiryForceReload(
        const Value& idOrUrl, int policy, double expiry, bool forceReload, KXBodyPurpose purpose = KXBodyPurpose::Resource);
    // The started request (a KXHTTPRequest or a KXRequestLocalResource), or null. The delegate
    // must adopt KXLoadResource; a null delegate starts nothing.
    Ref<Object> loadResourceDataAsynchronousForDelegateForceReload(const Value& idOrUrl, const Ref<Object>& delegate,
                                                                   bool forceReload,
                                                                   KXBodyPurpose purpose = KXBodyPurpose::Resource);
    Ref<Object> loadResourceDataAsynchronousWithCachePolicyAndExpiryForDelegateForceReload(
        const Value& idOrUrl, int policy, double expiry, const Ref<Object>& delegate, bool forceReload,
        KXBodyPurpose purpose = KXBodyPurpose::Resource);
    // The common entry: synchronous without a delegate (a KXLoadedResource or null), else
    // asynchronous (the started request or null). Without a delegate, a `remoteDelegate` is the
    // delegate of a load that goes to the network: what is at hand is read at once, and what
    // is not is not waited for (the started request is answered).
    Ref<Object> loadResourceDataWithCachePolicyAndExpiryForDelegateForceReload(const Value& idOrUrl, int policy,
                                                                               double expiry,
                                                                               const Ref<Object>& delegate,
                                                                               bool forceReload,
                                                                               KXBodyPurpose purpose = KXBodyPurpose::Resource,
                                                                               const Ref<Object>& remoteDelegate = nullptr);
    // What a load gives to the caller that does not wait for it: the result, or none when
    // nothing could be started or found.
    using ResourceLoaded = std::function<void(const Ref<KXLoadedResource>&)>;
    // A load whose caller acts on its result when it comes. Off the main thread it is the
    // synchronous load, answered at once. The main thread waits on no server: what is at hand
    // (a file, a cached copy) is read and answered at once too, and otherwise a download runs
    // in the background (none is answered: the result is on its way), `loaded` getting its
    // result on the main thread when it ends (its error when it failed). `loaded` is called
    // only for a result that was on its way.
    std::optional<Ref<KXLoadedResource>> loadResourceDataThen(const Value& idOrUrl, bool forceReload,
                                                              KXBodyPurpose purpose, ResourceLoaded loaded);
    // As loadResourceDataThen, with the cache policy and expiry of a URL no definition names.
    std::optional<Ref<KXLoadedResource>> loadResourceDataWithCachePolicyThen(const Value& idOrUrl, int policy,
                                                                             double expiry, bool forceReload,
                                                                             KXBodyPurpose purpose, ResourceLoaded loaded);
    // Whether loadResourceDataWithCachePolicyAndExpiryForceReload would ask a server for the id
    // or URL: it is neither in the bundle, nor a file, nor a copy in a cache that can be read
    // without asking (one whose server is being asked in the background counts as readable), and
    // the network is there to ask. Nothing is loaded or logged.
    bool loadAsksServer(const Value& idOrUrl, int policy, double expiry, bool forceReload);
    // Loads at once from the network: {"responseData", "error"}; "error" is set whenever there
    // is no good answer.
    Ref<Dictionary> invokeUrl(const Value& idOrUrl);
    // invokeUrl for a caller that acts on its answer when it comes, as loadResourceDataThen does:
    // on the main thread only what is at hand is answered at once, and a download's answer is
    // handed to `invoked` on the main thread when it ends.
    using UrlInvoked = std::function<void(const Ref<Dictionary>&)>;
    std::optional<Ref<Dictionary>> invokeUrlThen(const Value& idOrUrl, UrlInvoked invoked);

    Value resolveUrlString(const Value& idOrUrl);
    Value resolveUrlStringWithCachePolicyAndExpiryIgnoreCache(const Value& idOrUrl, int policy, double expiry,
                                                              bool ignoreCache);
    Ref<KXHTTPRequest> createRemoteRequestForKXUrl(const Ref<KXURL>& url);
    Ref<KXHTTPRequest> createRemoteRequestForResourceDefinitionAndDelegate(
        const Ref<KXResourceDefinition>& definition, const Ref<Object>& delegate,
        KXBodyPurpose purpose = KXBodyPurpose::Resource);
    Ref<KXRequestLocalResource> createLocalRequestForUrlStringAndDelegate(const std::string& urlString,
                                                                          const Ref<Object>& delegate,
                                                                          KXBodyPurpose purpose =
                                                                              KXBodyPurpose::Resource);
    // Whether a file may be read as a resource: it lies in the bundle, the documents folder or
    // the caches.
    static bool isPermittedLocalPath(const std::string& path);

    void httpRequestFinished(const Ref<KXHTTPRequest>& request);
    void httpRequestFailed(const Ref<KXHTTPRequest>& request);
    void localRequestFinished(const Ref<KXRequestLocalResource>& request);
    void localRequestFailed(const Ref<KXRequestLocalResource>& request);
    // Puts a finished download's copy in place where its definition keeps copies: the error
    // when it could not be (see settleDownload). Before cleanUpAfterHttpFinish.
    [[nodiscard]] Ref<Error> keepFinishedDownload(const Ref<KXHTTPRequest>& request);
    void cleanUpAfterHttpFinish(const Ref<KXHTTPRequest>& request);
    void cleanUpAfterHttpFail(const Ref<KXHTTPRequest>& request);
    void cleanUpAfterLocalFinish(const Ref<KXRequestLocalResource>& request);
    void cleanUpAfterLocalFail(const Ref<KXRequestLocalResource>& request);

    // ---- images ----
    using ImageArrived = std::function<void(const Ref<plat::Image>&)>;
    // The image an id or URL names. Off the main thread a download is waited for. The main
    // thread waits for no peer: an image that is neither in the bundle nor in a cache is not
    // there at once (the caller shows its placeholder, or the bundle's image of that name), its
    // download runs in the background, and `arrived` is called with it on the main thread when
    // it is there; from then on it is at hand. A failed download calls it with none.
    Ref<plat::Image> loadImage(const Value& idOrUrl, ImageArrived arrived = {});
    // The loads asked for on this thread while one lives are of records whose macros were
    // resolved already (a URL record an action filled): their texts are taken as they stand,
    // whatever a value put in them reads like, as a plain string always is. A resource a text
    // names still has its configured URL resolved, once. A load made again later (its URL read
    // values still on their way) is made the same way.
    class ResolvedText {
    public:
        ResolvedText();
        ~ResolvedText();
        ResolvedText(const ResolvedText&) = delete;
        ResolvedText& operator=(const ResolvedText&) = delete;
        // Whether a load asked for now is of resolved text.
        static bool current();

    private:
        bool before_;
    };
    // Whether a download of the image runs for the main thread.
    bool imageOnItsWay(const Value& idOrUrl) const;
    static Ref<plat::Image> imageNamed(const std::string& name);

private:
    // Text whose values an earlier resolution kept apart (a KXConfiguredText: a screen's key that
    // an action's context filled): its values placed once, as parts of a resource's name or of a
    // URL as the rest of its text says, which is then asked for as it stands. Nothing for any
    // other value: a plain string is never taken for one.
    static std::optional<Value> withValuesPlaced(const Value& idOrUrl);
    // resolveUrlStringWithCachePolicyAndExpiryIgnoreCache for text whose macros may be resolved
    // already (`textResolved`): then none are resolved again.
    Value resolveUrlText(const Value& idOrUrl, int policy, double expiry, bool ignoreCache, bool textResolved);
    // The same for a caller that has looked up the definition of `idOrUrl` already (`definition`
    // is what it found, none included): a load looks once, not twice.
    // Without `logged`, what it found is not logged (a caller that only asks where a load would go).
    Value resolveUrlTextWithDefinition(const Value& idOrUrl, const Ref<KXResourceDefinition>& definition, int policy,
                                       double expiry, bool ignoreCache, bool textResolved, bool logged = true);
    bool cacheFileAtPathIsExpired(const std::string& path, const Value& url, int policy, double expiry,
                                  bool treatAsUrl);
    Ref<Object> loadLocal(const Value& request, const std::string& resolved, const Ref<Object>& delegate,
                          KXBodyPurpose purpose);
    // What a load on the main thread whose URL read values still on their way (`heldBack`) gives
    // instead of a request made with them; none to go on with the load as it is.
    using HeldBack = std::function<std::optional<Ref<Object>>()>;
    Ref<Object> loadRemote(const Value& request, const std::string& resolved, Ref<KXResourceDefinition> definition,
                           const Ref<KXURL>& templateUrl, int policy, double expiry, const Ref<Object>& delegate,
                           KXBodyPurpose purpose, const HeldBack& heldBack);
    // The common load; `waited` names the sources that a load held back for values in its URL
    // has waited for already.
    Ref<Object> loadResource(const Value& idOrUrl, int policy, double expiry, const Ref<Object>& delegate,
                             bool forceReload, KXBodyPurpose purpose, const Ref<Object>& remoteDelegate,
                             const std::vector<Weak<Object>>& waited);
    // A load on the main thread whose URL read values from sources still loading (`arriving`):
    // made with them, it would ask for the wrong thing and keep the answer under the wrong
    // name. It is made again once those sources have loaded, and its caller told then, through
    // the object answered here; a caller that waits for the answer is told that none came. None
    // when every such source was waited for once already: the load goes on as it is.
    std::optional<Ref<Object>> holdLoad(const std::vector<Ref<Object>>& arriving, std::vector<Weak<Object>> waited,
                                        const Value& idOrUrl, int policy, double expiry, const Ref<Object>& delegate,
                                        bool forceReload, KXBodyPurpose purpose, const Ref<Object>& remoteDelegate,
                                        bool textResolved);
    // Puts a finished download in place (status 200 and a policy that keeps copies) or
    // removes it; then counts what was kept. The error when a copy to keep could not be put in
    // place (the copy kept before stays as it was), else null.
    [[nodiscard]] Ref<Error> settleDownload(const Ref<KXHTTPRequest>& request, bool keep);
    void accountForKeptFile(std::int64_t added, std::int64_t replaced);
    // Whether a finished download may register its definition: the registry it started under
    // is still the current one and has not been emptied since.
    bool registersInto(const Ref<Dictionary>& userInfo);

    // Standard resource id to its path relative to the bundle.
    std::map<std::string, std::string, std::less<>> standardResources_;
    // Taken after a KXLogAfterLock: the registry's lines (a resource id given twice, which one
    // is used) are logged once it is let go.
    plat::RecursiveMutex registryLock_;
    // Counts removeAllObjects calls: the fence of downloads started before one.
    std::uint64_t registryGeneration_ = 0;
    mutable plat::Mutex cacheLock_;
    std::int64_t cacheLimit_ = kDefaultCacheLimit;
    std::int64_t cacheSize_ = -1;
    std::int64_t deferCacheSize_ = 0;
    bool checking_ = false;
};

}  // namespace kx
