#include "engine/resources/KXResourceManager.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXResourceManager, kx::Object) {}

namespace {
constexpr const char* kCacheFolder = "kxcache";
constexpr const char* kPermanentCacheFolder = "kxcache_perm";
}  // namespace

KXResourceManager::KXResourceManager() {
    std::string documents = plat::ApplicationHome::documentsDirectory();
    plat::FileManager::createDirectoryAtPath(documents + "/" + kCacheFolder, true);
    plat::FileManager::createDirectoryAtPath(documents + "/" + kPermanentCacheFolder, true);
    auto bundle = plat::Bundle::mainBundle();
    // Every PNG of the bundle's "Images" folder is a standard image, its id the file name
    // without ".png" (every occurrence, so "a.png.png" is "a").
    if (auto files = plat::FileManager::contentsOfDirectoryAtPath(bundle->bundlePath() + "/Images")) {
        for (const std::string& file : *files) {
            if (!file.ends_with(".png")) continue;
            std::string id;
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
        standardResources_["kxBridge"] = bridge->substr(bridge->rfind('/') + 1);
    }
}

Ref<KXResourceManager> KXResourceManager::sharedInstance() {
    static const Ref<KXResourceManager> instance = [] {
        auto manager = std::make_shared<KXResourceManager>();
        manager->setDefaults();
        return manager;
    }();
    return instance;
}

Ref<Dictionary> KXResourceManager::activeResources() {
    return KXConfigManager::sharedInstance()->getCurrentDataDict("resources");
}

void KXResourceManager::setDefaults() {
    setNeedsStartupResources(false);
    setStartupRequestFailed(false);
}

void KXResourceManager::removeAllObjects() {
    if (auto resources = activeResources()) resources->removeAllObjects();
    setDefaults();
}

void KXResourceManager::addResourceDefinition(const Ref<KXResourceDefinition>& definition) {
    if (!definition) return;
    if (definition->urlString().empty()) {
        _KXLogVerbose(1, "Attempt to add an incomplete resource definition: %@", definition->uid());
        return;
    }
    Ref<Dictionary> resources = activeResources();
    if (!resources || !definition->uid().isString()) return;
    KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(definition), definition->uid().str(), *resources);
    if (definition->loadPolicy_ == 2 && !definition->isCached() && !definition->isLocal()) setNeedsStartupResources(true);
}

Ref<KXResourceDefinition> KXResourceManager::getResourceDefinition(const Value& resourceId) {
    if (!resourceId.isString()) return nullptr;
    Ref<Dictionary> resources = activeResources();
    if (resources) {
        Value found = KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(resourceId.str(), *resources);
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

bool KXResourceManager::isStandardResource(const Value& resourceId) const {
    return resourceId.isString() && standardResources_.contains(resourceId.str());
}

Value KXResourceManager::resolveStandardResourceUrlString(const Value& resourceId) const {
    if (!resourceId.isString()) return {};
    auto standard = standardResources_.find(resourceId.str());
    if (standard == standardResources_.end()) return {};
    return Value("file://#/" + standard->second);
}

bool KXResourceManager::isResourceId(const Value& resourceId) {
    Ref<Dictionary> resources = activeResources();
    if (!resources || !resourceId.isString()) return false;
    return KXAppDelegate::appDelegate()->assetExistsInDict(resourceId.str(), *resources);
}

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

std::string KXResourceManager::cachePathForPolicyAndCacheName(int policy, const Value& name) {
    Value resolved = name;
    if (KXMacroManager::hasMacro(name.str())) resolved = KXMacroManager::sharedInstance()->resolveMacro(name);
    std::string file = NSStringAdditions::safeFileName(resolved.str());
    return plat::ApplicationHome::documentsDirectory() + "/" + (policy == 5 ? kPermanentCacheFolder : kCacheFolder) +
           "/" + file;
}

std::optional<Date> KXResourceManager::creationDateOfItemAtPath(const std::string& path) {
    std::optional<plat::FileAttributes> attributes = plat::FileManager::attributesOfItemAtPath(path);
    if (!attributes) return std::nullopt;
    return attributes->modificationDate;
}

bool KXResourceManager::urlHasChangedSince(const Value&, const Date&) { return true; }

}  // namespace kx
