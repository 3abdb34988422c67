#include "engine/data/KXDataStore.h"

#include <mutex>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/foundation/KXLog.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"

namespace kx {

KX_CLASS(KXDataStore, kx::Object) {}

namespace {
constexpr std::string_view kSeparator = "_-_";
// Lookups create sources from worker threads while the main thread reads them.
std::recursive_mutex& storeLock() {
    static std::recursive_mutex m;
    return m;
}
}  // namespace

Ref<KXDataStore> KXDataStore::sharedInstance() {
    static const Ref<KXDataStore> instance = std::make_shared<KXDataStore>();
    return instance;
}

Ref<Dictionary> KXDataStore::activeDefinitions() { return KXConfigManager::sharedInstance()->getCurrentDataDict("srcDefs"); }
Ref<Dictionary> KXDataStore::activeSources() { return KXConfigManager::sharedInstance()->getCurrentDataDict("sources"); }

std::string KXDataStore::syntheticKey(std::string_view sourceId, std::string_view shareKey) {
    std::string key(sourceId);
    key += kSeparator;
    key += shareKey.empty() ? std::string_view(kDefaultShareKey) : shareKey;
    return key;
}

void KXDataStore::removeAllObjects() {
    std::lock_guard guard(storeLock());
    if (auto defs = activeDefinitions()) defs->removeAllObjects();
    if (auto sources = activeSources()) sources->removeAllObjects();
}

void KXDataStore::addDefinition(const Ref<KXDataSourceDefinition>& definition) {
    if (!definition || !definition->uid_) return;
    std::lock_guard guard(storeLock());
    auto defs = activeDefinitions();
    if (!defs) return;
    const std::string& uid = *definition->uid_;
    defs->setObjectForKey(Value(definition), Value(uid));
    if (auto sources = activeSources()) {
        std::string prefix = uid + std::string(kSeparator);
        for (const Value& key : sources->allKeys()) {
            if (key.str().starts_with(prefix)) sources->removeObjectForKey(key);
        }
    }
}

Ref<KXDataSourceDefinition> KXDataStore::getDefinition(const Value& sourceId) {
    std::lock_guard guard(storeLock());
    auto defs = activeDefinitions();
    if (!defs || !sourceId.isString()) return nullptr;
    return defs->objectForKey(sourceId).as<KXDataSourceDefinition>();
}

Value KXDataStore::getSynchronousSourceWithShareKey(const Value& sourceId, const Value& shareKey) {
    if (!sourceId.isString()) return {};
    std::lock_guard guard(storeLock());
    auto sources = activeSources();
    if (!sources) return {};
    std::string key = syntheticKey(sourceId.str(), shareKey.str());
    if (Value live = sources->objectForKey(key); live.isPresent()) return live;
    Ref<KXDataSourceDefinition> definition = getDefinition(sourceId);
    if (!definition) return {};
    const Class* cls = definition->className_ ? Class::named(*definition->className_) : nullptr;
    Ref<Object> source = cls && cls->conformsTo("KXDataSource") ? cls->create() : nullptr;
    if (!source) {
        _KXLogVerbose(1, "Unable to create data source %@ of class %@", sourceId,
                      definition->className_ ? Value(*definition->className_) : Value());
        return {};
    }
    try {
        if (source->respondsTo("initializeDataSourceWithProperties:"))
            source->perform("initializeDataSourceWithProperties:", Value(definition->properties_));
    } catch (const Exception& e) {
        _KXLogVerbose(1, "Unable to initialize data source %@\nException: %@\nReason: %@", sourceId, e.name(), e.reason());
        return {};
    }
    sources->setObjectForKey(Value(source), Value(key));
    return Value(source);
}

}  // namespace kx
