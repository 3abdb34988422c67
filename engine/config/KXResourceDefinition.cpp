#include "engine/config/KXResourceDefinition.h"

#include "engine/config/KXURL.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"

namespace kx {

KX_CLASS(KXResourceDefinition, kx::Object) {
    c.field("uid", &KXResourceDefinition::uid_);
    c.field("dataUrl", &KXResourceDefinition::dataUrl_);
    c.field("resourceType", &KXResourceDefinition::resourceType_);
    c.field("properties", &KXResourceDefinition::properties_);
    c.field("loadPolicy", &KXResourceDefinition::loadPolicy_);
    c.field("cachePolicy", &KXResourceDefinition::cachePolicy_);
    c.field("connectivityRequired", &KXResourceDefinition::connectivityRequired_);
    c.field("lastModified", &KXResourceDefinition::lastModified_);
    c.field("expiry", &KXResourceDefinition::expiry_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXResourceDefinition::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"uid",        "dataUrl",     "resourceType",
                                                            "properties", "loadPolicy",  "cachePolicy",
                                                            "connectivityRequired", "lastModified", "expiry"};
    return keys;
}

std::string KXResourceDefinition::urlString() const { return dataUrl_ ? dataUrl_->urlString.value_or("") : ""; }

bool KXResourceDefinition::isLocal() const { return urlString().starts_with("file://"); }

KXResourceDefinition::CacheState KXResourceDefinition::checkCache() {
    // A remote copy is looked up under the name its download is written under: the full URL,
    // query parameters included, macros resolved.
    Value name = Value::configured(urlString());
    // The sources still loading that the name's values were read from (on the main thread).
    KXMacroManager::StillArriving arriving;
    if (isLocal()) {
        if (KXMacroManager::hasMacro(name.str())) name = KXMacroManager::sharedInstance()->resolveMacro(name);
    } else if (Value full = KXResourceManager::cacheNameForUrl(dataUrl_); full.isString() && !full.str().empty()) {
        name = full;
    }
    CacheState found;
    found.name = name.str();
    std::string path;
    if (isLocal()) {
        // The file its macros name, not one named by the macro text itself.
        path = KXURL::pathForFileUrlString(name.str());
    } else {
        const std::int32_t policy = cachePolicy_;
        // Read before the path is worked out: a root set meanwhile leaves the memo stale, not wrong.
        const unsigned long generation = plat::ApplicationHome::rootGeneration();
        {
            std::lock_guard guard(cacheLock_);
            if (pathMemo_.valid && pathMemo_.policy == policy && pathMemo_.rootGeneration == generation &&
                pathMemo_.name == name.str())
                path = pathMemo_.path;
        }
        if (path.empty()) {
            path = KXResourceManager::sharedInstance()->cachePathForResolvedCacheName(policy, name);
            std::lock_guard guard(cacheLock_);
            pathMemo_ = PathMemo{name.str(), policy, generation, path, true};
        }
    }
    if (arriving.any()) {
        // Named with values still on their way: a copy under that name is not this resource's,
        // and what was found is not kept for the next look.
        return found;
    }
    std::optional<plat::FileAttributes> attributes = plat::FileManager::attributesOfItemAtPath(path);
    if (attributes && !attributes->isDirectory) {
        // The same date creationDateOfItemAtPath gives, without a second look at the file.
        found.date = attributes->modificationDate;
        found.size = attributes->size;
        found.path = path;
        found.cached = true;
    }
    std::lock_guard guard(cacheLock_);
    cache_ = found;
    cacheChecked_ = true;
    return found;
}

KXResourceDefinition::CacheState KXResourceDefinition::cacheState() const {
    std::lock_guard guard(cacheLock_);
    return cache_;
}

void KXResourceDefinition::resetCacheCheck() {
    std::lock_guard guard(cacheLock_);
    cacheChecked_ = false;
}

bool KXResourceDefinition::originalHasChangedSince(const Date& date) {
    if (!isLocal()) {
        CacheState state = cacheState();
        return KXResourceManager::sharedInstance()->copyHasChangedSince(state.name ? Value(*state.name) : Value(urlString()),
                                                                       date);
    }
    CacheState state = checkCache();
    return state.date && state.date->sinceReferenceDate > date.sinceReferenceDate;
}

bool KXResourceDefinition::isExpired() {
    CacheState state = checkCache();
    if (!state.cached) return true;
    auto olderThanExpiry = [this, &state] {
        double age = plat::Clock::date().sinceReferenceDate - (state.date ? state.date->sinceReferenceDate : 0);
        return age > expiry_;
    };
    auto changed = [this, &state] { return originalHasChangedSince(state.date.value_or(Date{})); };
    switch (cachePolicy_) {
        case 0: return true;
        case 2: return changed();
        case 3: return olderThanExpiry();
        case 4: return changed() || olderThanExpiry();
        default: return false;
    }
}

}  // namespace kx
