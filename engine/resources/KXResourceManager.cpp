// The resource manager: the registry of resource definitions and standard resources, and what
// its files share. The cache, the loads and their requests have files of their own.
#include "engine/resources/KXResourceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSDataAdditions.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXReachability.h"
#include "engine/resources/KXLeftoverFiles.h"
#include "engine/resources/KXLoadResource.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXRequestLocalResource.h"
#include "engine/resources/KXRequestRemoteResource.h"
#include "engine/resources/KXResourceManagerInternal.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/EndedProcessFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXResourceManager, kx::Object) {
    c.method("httpRequestFinished:", &KXResourceManager::httpRequestFinished);
    c.method("httpRequestFailed:", &KXResourceManager::httpRequestFailed);
}

namespace resourcemanager {

// Answers NotReachable when there is no reachability object to ask.
int internetStatus() {
    // One object for the process: its status is read afresh on every query, from any thread.
    // Never destroyed, like the loads' table of canonical paths: resource loads on threads the
    // application detached may use them while static objects are torn down at exit.
    static const auto& internet = *new Ref<KXReachability>(KXReachability::reachabilityForInternetConnection());
    return internet ? internet->currentReachabilityStatus() : NotReachable;
}

std::string documentsPath() { return plat::ApplicationHome::root() + "/Documents"; }
std::string cacheFolderPath(const char* folder) { return documentsPath() + "/" + folder; }

std::string downloadsFolder() { return plat::ApplicationHome::temporaryDirectory() + "/kxdownloads"; }

std::string describeError(const Ref<Error>& error) { return error ? error->localizedDescription() : std::string(); }
Value failureReason(const Ref<Error>& error) { return error ? error->localizedFailureReason() : Value(); }

}  // namespace resourcemanager

using namespace resourcemanager;

namespace {
constexpr KXCodeMeaning kCachePolicies[] = {
    {0, "load from the network every time; no copy is kept"},
    {1, "load once, then show that copy for good"},
    {2, "reload when the server reports a change since the copy; a server that does not answer reports none, so the "
        "copy is shown"},
    {3, "reload when the copy is older than `expiry` seconds (with `expiry` 0, at every load); a failed reload shows "
        "nothing"},
    {4, "reload when the server reports a change or the copy is older than `expiry` seconds"},
    {5, "as 1, kept in a folder the cache's trimming never empties"},
};
}  // namespace

// The span only points at the table, which has static storage, so a caller may keep it for the
// life of the process.
std::span<const KXCodeMeaning> KXResourceManager::cachePolicies() { return kCachePolicies; }

namespace {

// A URL loaded by itself is registered under its whole text: a "~" in a URL is part of it, not
// the start of a variant's modifiers, and a URL has no variants.
bool isUrlKey(std::string_view id) { return id.find("://") != std::string_view::npos; }

}  // namespace

// Fills the table of standard resources but leaves the two start-up flags alone: those live in the
// current configuration, and sharedInstance sets them through setDefaults once the object exists.
KXResourceManager::KXResourceManager() {
    std::string documents = plat::ApplicationHome::documentsDirectory();
    makeFolder(documents + "/" + kCacheFolder);
    makeFolder(documents + "/" + kPermanentCacheFolder);
    auto bundle = plat::Bundle::mainBundle();
    // Every PNG of the bundle's "Images" folder is a standard image, its id the file name
    // without ".png" (every occurrence, so "a.png.png" is "a").
    if (auto files = plat::FileManager::contentsOfDirectoryAtPath(bundle->bundlePath() + "/Images")) {
        for (const std::string& file : *files) {
            if (!file.ends_with(".png")) continue;
            std::string id;
            // For "x.pngy.png" the scan keeps "x" at 0, jumps from 1 to 5, keeps "y", then jumps
            // from 6 to 10 and ends with the id "xy". Files that reduce to the same id share one
            // entry, and the one listed last wins.
            for (std::size_t at = 0; at < file.size();) {
                if (file.compare(at, 4, ".png") == 0) {
                    at += 4;
                } else {
                    id.push_back(file[at++]);
                }
            }
            standardResources_[id] = "Images/" + file;
        }
    }
    if (auto bridge = bundle->pathForResource("KXBridge", "js")) {
        // Only the file name is kept, because entries are paths relative to the bundle. A path
        // without a slash is kept whole, as npos + 1 wraps round to 0.
        standardResources_["kxBridge"] = bridge->substr(bridge->rfind('/') + 1);
    }
}

// Never destroyed, like the configuration manager: loader threads may outlive the exit handlers.
Ref<KXResourceManager> KXResourceManager::sharedInstance() {
    // The language runs this initializer once even when several threads arrive together; the
    // others wait, so none sees the manager before its defaults are set.
    static const auto* instance = new Ref<KXResourceManager>([] {
        auto manager = std::make_shared<KXResourceManager>();
        manager->setDefaults();
        return manager;
    }());
    return *instance;
}

// The registry belongs to the current configuration, not to this object, so the answer can differ
// from one call to the next. The methods here fetch it afresh under registryLock_ and allow for
// null.
Ref<Dictionary> KXResourceManager::activeResources() {
    return KXConfigManager::sharedInstance()->getCurrentDataDict("resources");
}

void KXResourceManager::setDefaults() {
    setNeedsStartupResources(false);
    setStartupRequestFailed(false);
}

void KXResourceManager::removeAllObjects() {
    {
        // Declared before the lock guard, and so destroyed after it: lines logged while the
        // registry is held are written once it is free. Swapping the two declarations would write
        // them under the lock.
        KXLogAfterLock logAfter;
        std::lock_guard lock(registryLock_);
        if (auto resources = activeResources()) resources->removeAllObjects();
        // Downloads still in flight finish for their callers, but register nothing any more.
        ++registryGeneration_;
    }
    resourcemanager::forgetArrivedImages();
    setDefaults();
}

void KXResourceManager::addResourceDefinition(const Ref<KXResourceDefinition>& definition) {
    if (!definition) return;
    if (definition->urlString().empty()) {
        _KXLogVerbose(1, "Attempt to add an incomplete resource definition: %@", definition->uid());
        return;
    }
    {
        KXLogAfterLock logAfter;
        std::lock_guard lock(registryLock_);
        Ref<Dictionary> resources = activeResources();
        // With no current configuration, or an id that is not a string, the definition is dropped
        // silently, and the start-up flag below is not touched either.
        if (!resources || !definition->uid().isString()) return;
        // Lookups make this same choice between the whole text and a decorated id. The test must
        // stay alike in all of them, or a definition stored under one form would be missed under
        // the other.
        if (isUrlKey(definition->uid().str())) {
            resources->setObjectForKey(Value(definition), definition->uid());
        } else {
            KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(definition), definition->uid().str(),
                                                                        *resources);
        }
    }
    // Runs after the registry lock is let go. It only ever raises the flag: a later definition
    // that is cached or local does not clear what an earlier one set; setDefaults does that.
    if (definition->loadPolicy_ == 2 && !definition->isCached() && !definition->isLocal()) setNeedsStartupResources(true);
}

// The registry is asked first, so a configuration can replace a standard resource by defining the
// same id. The bundle's table is tried only when nothing registered fits the current context.
Ref<KXResourceDefinition> KXResourceManager::getResourceDefinition(const Value& resourceId) {
    if (!resourceId.isString()) return nullptr;
    KXLogAfterLock logAfter;
    std::lock_guard lock(registryLock_);
    Ref<Dictionary> resources = activeResources();
    if (resources) {
        Value found = isUrlKey(resourceId.str())
                          ? resources->objectForKey(resourceId)
                          : KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(resourceId.str(), *resources);
        // An entry of another type converts to null and falls through to the standard resources,
        // just as a missing one does.
        if (auto definition = found.as<KXResourceDefinition>()) return definition;
    }
    auto standard = standardResources_.find(resourceId.str());
    if (standard == standardResources_.end() || standard->second.empty()) return nullptr;
    auto definition = std::make_shared<KXResourceDefinition>();
    definition->standard = true;
    definition->uid_ = resourceId.str();
    definition->dataUrl_ = KXURL::URLWithString(Value("file://#/" + standard->second));
    definition->loadPolicy_ = 0;
    definition->cachePolicy_ = 0;
    definition->expiry_ = 0;
    definition->connectivityRequired_ = 0;
    // Kept under the plain id, as no variant of a bundle file exists.
    if (resources) resources->setObjectForKey(Value(definition), resourceId);
    return definition;
}

// Takes no registry lock, as it reads only the table the constructor fills. A configured
// definition with the same id does not change the answer.
bool KXResourceManager::isStandardResource(const Value& resourceId) const {
    return resourceId.isString() && standardResources_.contains(resourceId.str());
}

// Unlike getResourceDefinition, this registers nothing and passes over a configured definition of
// the same id: it gives the bundle's own file.
Value KXResourceManager::resolveStandardResourceUrlString(const Value& resourceId) const {
    if (!resourceId.isString()) return {};
    auto standard = standardResources_.find(resourceId.str());
    if (standard == standardResources_.end()) return {};
    return Value("file://#/" + standard->second);
}

// Looks in the registry alone, so a standard resource that the configuration does not define
// counts only after getResourceDefinition has stored a definition for it.
bool KXResourceManager::isResourceId(const Value& resourceId) {
    KXLogAfterLock logAfter;
    std::lock_guard lock(registryLock_);
    Ref<Dictionary> resources = activeResources();
    if (!resources || !resourceId.isString()) return false;
    // The entry must really be a definition here; a key holding something else answers false.
    if (isUrlKey(resourceId.str())) return resources->objectForKey(resourceId).as<KXResourceDefinition>() != nullptr;
    return KXAppDelegate::appDelegate()->assetExistsInDict(resourceId.str(), *resources);
}

Value KXResourceManager::specificResourceId(const Value& resourceId) {
    KXLogAfterLock logAfter;
    std::lock_guard lock(registryLock_);
    Ref<Dictionary> resources = activeResources();
    if (!resources || !resourceId.isString()) return {};
    // A URL has no variants, so its key is the id itself; any other id may come back as a
    // different, decorated key.
    if (isUrlKey(resourceId.str())) return resources->contains(resourceId.str()) ? resourceId : Value();
    auto key = KXAppDelegate::appDelegate()->contextualAssetIdFromIdInDict(resourceId.str(), *resources);
    return key ? Value(*key) : Value();
}

// Both flags are stored in the current configuration's data, so making another configuration
// current also changes which flags are read and written.
bool KXResourceManager::needsStartupResources() {
    return KXConfigManager::sharedInstance()->getCurrentDataBool("needsStartupRes");
}
void KXResourceManager::setNeedsStartupResources(bool value) {
    KXConfigManager::sharedInstance()->setCurrentDataBoolValueForKey(value, "needsStartupRes");
}
bool KXResourceManager::startupRequestFailed() {
    return KXConfigManager::sharedInstance()->getCurrentDataBool("startupReqFailed");
}
void KXResourceManager::setStartupRequestFailed(bool value) {
    KXConfigManager::sharedInstance()->setCurrentDataBoolValueForKey(value, "startupReqFailed");
}

}  // namespace kx
