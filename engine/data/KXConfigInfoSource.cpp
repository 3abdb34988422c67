/*
 * Copies the registered configurations when a load is prepared, then filters that copy by type
 * when the maker runs. The split keeps the maker away from the shared registry, so it can run on
 * another thread. The copying helper is static and recursive.
 */
#include "engine/data/KXConfigInfoSource.h"

#include "engine/app/KXConfigManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXConfigInfoSource, kx::KXLocalDataSource) {
    c.field("configType", &KXConfigInfoSource::configType_);
}

// Each container is rebuilt by recursion: an array inside a dictionary inside an array gives three
// new containers. Keys are passed on as they are.
Value KXConfigInfoSource::deepMutableCopy(const Value& value) {
    if (Ref<Dictionary> dictionary = value.dictionary()) {
        auto copy = Dictionary::make();
        for (const auto& [key, element] : *dictionary) copy->setObjectForKey(deepMutableCopy(element), key);
        return Value(copy);
    }
    if (Ref<Array> array = value.array()) {
        auto copy = Array::make();
        for (const Value& element : *array) copy->addObject(deepMutableCopy(element));
        return Value(copy);
    }
    // Anything that is neither a dictionary nor an array is returned as it stands, so an object
    // held as a leaf is still shared with the source value.
    return value;
}

KXLocalDataSource::ItemMaker KXConfigInfoSource::makeItemMaker() {
    // The registry is the main thread's: it is copied here, where the load starts.
    Value registry;
    if (Ref<Dictionary> infos = KXConfigManager::sharedInstance()->configInfos()) registry = deepMutableCopy(Value(infos));
    // The maker holds its own copy and the type by value, and uses nothing of the source itself.
    return [registry, type = configType_] {
        auto items = Array::make();
        // With no registry the value stays absent, and the outcome is an empty list.
        if (Ref<Dictionary> infos = registry.dictionary()) {
            for (const auto& [uid, info] : *infos) {
                if (!type.empty()) {
                    Ref<Dictionary> record = info.dictionary();
                    // With a type set, an entry that is no dictionary is skipped because its type
                    // cannot be read; without one, it is listed unchecked.
                    if (!record || !KXEqual(record->objectForKey("type"), Value(type))) continue;
                }
                items->addObject(info);
            }
        }
        return listOutcome(items);
    };
}

bool KXConfigInfoSource::contextRequiresReload(const Ref<Dictionary>& properties) {
    return contextChangesAnyOf(properties, {"configType"});
}

void KXConfigInfoSource::logPublish(const Value& result) {
    Ref<Array> list = result.array();
    // This class logs under the name KXDefinitionSource, here and in the messages below, so search
    // the log for that name.
    _KXLogVerbose(3, "KXDefinitionSource assigning retrieved items, %@ items found", Value(list ? list->count() : 0));
}

void KXConfigInfoSource::logEmptyContext() {
    _KXLogVerbose(3, "Attempt to apply empty context properties to KXDefinitionSource.");
}

void KXConfigInfoSource::logContextWithoutReload() {
    _KXLogVerbose(3, "New properties for KXDefinitionSource do not require reload");
}

void KXConfigInfoSource::logContextApplied(const Ref<Dictionary>& properties) {
    _KXLogVerbose(3, "Applying new properties to KXDefinitionSource:\n%@", properties);
}

}  // namespace kx
