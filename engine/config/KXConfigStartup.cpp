// Startup resources: the resources a configuration needs on the device before its screens are
// shown, downloaded together on one network queue.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXNetworkQueue.h"
#include "engine/http/KXReachability.h"
#include "engine/resources/KXLeftoverFiles.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/Lock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

namespace {

constexpr const char* kTemporaryPrefix = "kx_";

template <class F>
bool anyStartupResource(const Ref<Array>& definitions, F&& test) {
    for (const Value& v : *definitions) {
        auto definition = v.as<KXResourceDefinition>();
        if (definition && definition->loadPolicy_ == 2 && test(*definition)) return true;
    }
    return false;
}

bool isMissing(KXResourceDefinition& definition) {
    definition.resetCacheCheck();
    return !definition.isCached() && !definition.isLocal();
}

// The download is written beside the cached copy under a prefixed name, so that a failed or
// partial download never stands in for the copy.
std::string temporaryPathFor(KXResourceDefinition& definition) {
    std::optional<std::string> name = definition.cacheState().name;
    if (!name) name = definition.checkCache().name;
    std::string path = KXResourceManager::sharedInstance()->cachePathForPolicyAndCacheName(
        definition.cachePolicy_, Value(name.value_or("")));
    std::size_t slash = path.rfind('/');
    std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, at) + kTemporaryPrefix + path.substr(at);
}

// The startup downloads under way, whose partial files a clean quit removes: the body goes to
// a file of the request's own, named when its first byte comes, and then to the copy's
// temporary name.
class StartupDownloads {
public:
    static StartupDownloads& shared() {
        static auto* downloads = new StartupDownloads;  // never destroyed: a download may end as the process exits
        return *downloads;
    }
    void started(const Ref<KXHTTPRequest>& request) {
        std::lock_guard guard(lock_);
        requests_.emplace(request.get(), request);
    }
    void ended(const KXHTTPRequest* request) {
        std::lock_guard guard(lock_);
        requests_.erase(request);
    }
    std::vector<Ref<KXHTTPRequest>> take() {
        std::vector<Ref<KXHTTPRequest>> out;
        std::lock_guard guard(lock_);
        for (auto& [key, weak] : requests_)
            if (auto request = weak.lock()) out.push_back(std::move(request));
        requests_.clear();
        return out;
    }

private:
    plat::Mutex lock_;
    std::map<const KXHTTPRequest*, Weak<KXHTTPRequest>> requests_;
};

std::string urlTextOf(const Ref<KXHTTPRequest>& request) {
    Ref<plat::URL> url = request ? request->url() : nullptr;
    return url ? url->absoluteString() : std::string();
}

}  // namespace

bool KXConfig::missingStartupResources() {
    return anyStartupResource(resourceDefinitions_, [](KXResourceDefinition& d) { return isMissing(d); });
}

bool KXConfig::expiredStartupResources() {
    return anyStartupResource(resourceDefinitions_, [](KXResourceDefinition& d) { return d.isExpired(); });
}

bool KXConfig::missingOrExpiredStartupResources() {
    return anyStartupResource(resourceDefinitions_,
                              [](KXResourceDefinition& d) { return isMissing(d) || d.isExpired(); });
}

bool KXConfig::startupResourceCheckAsksServer() const {
    for (const Value& v : *resourceDefinitions_) {
        auto definition = v.as<KXResourceDefinition>();
        if (!definition || definition->loadPolicy_ != 2 || definition->isLocal()) continue;
        if (definition->cachePolicy_ == 2 || definition->cachePolicy_ == 4) return true;
    }
    return false;
}

Ref<Array> KXConfig::expiredStartupDownloads() {
    auto out = Array::make();
    for (const Value& v : *resourceDefinitions_) {
        auto definition = v.as<KXResourceDefinition>();
        if (!definition || definition->loadPolicy_ != 2 || definition->isLocal()) continue;
        definition->resetCacheCheck();
        // A remote resource without a copy is expired too.
        if (definition->isExpired()) out->addObject(v);
    }
    return out;
}

bool KXConfig::loadStartupResourcesWithProgressDelegateAndNotifyDelegate(const Ref<Object>& progressDelegate,
                                                                        const Ref<Object>& notifyDelegate,
                                                                        const Ref<Array>& checked) {
    return startStartupDownloads(progressDelegate, notifyDelegate, checked, {});
}

bool KXConfig::startStartupDownloads(const Ref<Object>& progressDelegate, const Ref<Object>& notifyDelegate,
                                     const Ref<Array>& checked, std::vector<Weak<Object>> waited) {
    if (KXReachability::reachabilityForInternetConnection()->currentReachabilityStatus() == NotReachable) {
        return false;
    }
    std::vector<std::pair<Ref<KXResourceDefinition>, Ref<KXHTTPRequest>>> downloads;
    // The sources still loading that a request's values (or its copy's name) were read from.
    KXMacroManager::StillArriving arriving;
    for (const Value& v : checked ? *checked : *resourceDefinitions_) {
        auto definition = v.as<KXResourceDefinition>();
        if (!definition || definition->loadPolicy_ != 2 || definition->isLocal()) continue;
        if (!checked && !definition->isExpired()) continue;
        // The request is the one the copy is named after: the template's query parameters,
        // headers and time-out included, macros resolved.
        Ref<KXHTTPRequest> request =
            KXResourceManager::sharedInstance()->createRemoteRequestForKXUrl(definition->dataUrl_);
        if (!request) {
            if (!arriving.any()) {
                _KXLogVerbose(1, "Unable to download startup resource from %@", Value(definition->urlString()));
            }
            continue;
        }
        // Named before any is sent: the name reads the same values as the request.
        request->setDownloadDestinationPath(temporaryPathFor(*definition));
        // A copy kept in the trimmed cache is held to the cache's bound: a server that never ends
        // its body would otherwise fill the disk.
        if (definition->cachePolicy_ >= 1 && definition->cachePolicy_ <= 4) {
            request->setBodyLimitCap(static_cast<std::uint64_t>(std::max<std::int64_t>(
                KXResourceManager::sharedInstance()->cacheLimit(), 0)));
        }
        downloads.emplace_back(definition, request);
    }
    if (arriving.any()) {
        // Made with values still on their way, the downloads would ask for the wrong things and
        // keep the answers under the wrong names: they are all made again once those have come.
        auto self = std::static_pointer_cast<KXConfig>(shared_from_this());
        auto waitedNow = std::make_shared<std::vector<Weak<Object>>>(std::move(waited));
        // Made again among the sources and lookups the values were read from.
        std::optional<std::string> slot = KXConfigManager::sharedInstance()->currentSlotName();
        if (arriving.thenOnceLoaded(*waitedNow, [self, progressDelegate, notifyDelegate, checked, waitedNow, slot] {
                KXConfigManager::SlotFocus focus(slot);
                if (auto manager = std::dynamic_pointer_cast<KXConfigManager>(notifyDelegate)) {
                    manager->noteConfigOperationProgress();
                }
                if (self->startStartupDownloads(progressDelegate, notifyDelegate, checked, *waitedNow)) return;
                // Told it would hear of the downloads' end: it hears that there are none.
                if (notifyDelegate && notifyDelegate->respondsTo("configResourcesDidLoad:")) {
                    notifyDelegate->perform("configResourcesDidLoad:", Value(self));
                }
            })) {
            _KXLogVerbose(3, "Startup resources of Config (%@) are downloaded once the values their URLs read have loaded",
                          uid());
            return true;
        }
        // Waited for once already and loading again: read as they are, not waited for without end.
        _KXLogVerbose(2, "Startup resources of Config (%@) are downloaded with values still loading", uid());
    }
    if (downloads.empty()) return false;

    startupNotifyDelegate_ = notifyDelegate;
    resourceQueue_ = KXNetworkQueue::queue();
    if (progressDelegate) resourceQueue_->setDownloadProgressDelegate(progressDelegate);
    resourceQueue_->setDelegate(self());
    resourceQueue_->setRequestDidFinishSelector("loadStartupRequestDidFinish:");
    resourceQueue_->setRequestDidFailSelector("loadStartupRequestDidFail:");
    resourceQueue_->setQueueDidFinishSelector("loadStartupQueueDidFinish:");
    resourceQueue_->setShouldCancelAllRequestsOnFailure(false);
    for (const auto& [definition, request] : downloads) {
        _KXLogVerbose(3, "Downloading startup resource (%@) for Config (%@) from %@", definition->uid(), uid(),
                      Value(definition->urlString()));
        // A definition whose uid is not text (it has none) is still downloaded by its URL.
        auto info = Dictionary::make();
        if (Value id = definition->uid(); id.isPresent()) info->setObjectForKey(id, Value("uid"));
        request->setUserInfo(info);
        StartupDownloads::shared().started(request);
        resourceQueue_->addOperation(request);
        definition->resetCacheCheck();
    }
    resourceQueue_->go();
    return true;
}

void KXConfig::noteStartupProgress() {
    // The configuration operation waiting for these resources is not stuck while they arrive.
    if (auto manager = std::dynamic_pointer_cast<KXConfigManager>(startupNotifyDelegate_)) {
        plat::performOnMainThread([manager] { manager->noteConfigOperationProgress(); }, false);
    }
}

void KXConfig::loadStartupRequestDidFinish(Ref<KXHTTPRequest> request) {
    noteStartupProgress();
    if (!request) return;
    StartupDownloads::shared().ended(request.get());
    std::string temporary = request->downloadDestinationPath().value_or("");
    if (temporary.empty()) return;
    if (request->responseStatusCode() != 200) {
        _KXLogVerbose(1, "Unable to download startup resource from %@", Value(urlTextOf(request)));
        Ref<Error> error;
        if (plat::FileManager::fileExistsAtPath(temporary) && !plat::FileManager::removeItemAtPath(temporary, &error)) {
            _KXLogVerbose(2, "Can't remove temporary download file.\nError: %@\nReason: %@",
                          Value(error ? error->localizedDescription() : std::string()),
                          error ? error->localizedFailureReason() : Value());
        }
        return;
    }
    std::size_t slash = temporary.rfind('/');
    std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    std::string final = temporary.substr(0, at) + temporary.substr(at + 3);
    // One rename replaces the cached copy: it is never removed before the new one is in place.
    if (Ref<Error> error; !plat::FileManager::replaceItemAtPath(temporary, final, &error)) {
        _KXLogVerbose(2, "Can't rename temporary download file.\nError: %@\nReason: %@",
                      Value(error ? error->localizedDescription() : std::string()),
                      error ? error->localizedFailureReason() : Value());
        // Clean-up after the failure just logged: a leftover is never read as the resource.
        (void)plat::FileManager::removeItemAtPath(temporary);
    }
}

void KXConfig::loadStartupRequestDidFail(Ref<KXHTTPRequest> request) {
    noteStartupProgress();
    _KXLogVerbose(1, "Unable to download startup resource from %@", Value(urlTextOf(request)));
    // A failed download leaves nothing half-written behind.
    if (request) {
        StartupDownloads::shared().ended(request.get());
        std::string temporary = request->downloadDestinationPath().value_or("");
        // Clean-up after the failure just logged (there may be no file at all): a leftover is
        // never read as the resource.
        if (!temporary.empty()) (void)plat::FileManager::removeItemAtPath(temporary);
    }
}

void KXConfig::loadStartupQueueDidFinish(Ref<Object>) {
    resourceQueue_ = nullptr;
    Ref<Object> notify = std::move(startupNotifyDelegate_);
    startupNotifyDelegate_ = nullptr;
    if (notify) {
        auto self = std::static_pointer_cast<KXConfig>(shared_from_this());
        plat::performOnMainThread([notify, self] {
            if (notify->respondsTo("configResourcesDidLoad:")) notify->perform("configResourcesDidLoad:", Value(self));
        }, false);
    }
}

std::size_t removeStartupDownloadsInProgress() {
    std::size_t removed = 0;
    // A writer still holding its file writes on to no name; it is gone from the disk when closed.
    for (const Ref<KXHTTPRequest>& request : StartupDownloads::shared().take()) {
        for (const auto& path : {request->temporaryFileDownloadPath(), request->downloadDestinationPath()}) {
            if (path && ::unlink(path->c_str()) == 0) ++removed;
        }
    }
    if (removed) _KXLogVerbose(3, "Removed %@ partial startup downloads at quit", Value(static_cast<std::int64_t>(removed)));
    return removed;
}

}  // namespace kx
