/*
 * Lists registry entries as items, filtered by publisher, group and whether the running
 * application counts. The maker captures the settings when it is made, and reads the registry only
 * when it runs. Each accepted entry is copied before its icon bytes are replaced by an image.
 */
#include "engine/data/KXAppRegistrySource.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/http/KXBodyBounds.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXAppRegistrySource, kx::KXLocalDataSource) {
    c.field("publisherId", &KXAppRegistrySource::publisherId_);
    c.field("groupId", &KXAppRegistrySource::groupId_);
    c.field("includeThisApp", &KXAppRegistrySource::includeThisApp_);
}

KXAppRegistrySource::KXAppRegistrySource() { setProcessAsynchronous(false); }

KXLocalDataSource::ItemMaker KXAppRegistrySource::makeItemMaker() {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    std::string thisApp = delegate ? delegate->appId : std::string();
    // The settings are captured by value, so changing the source's fields during a load does not
    // alter that load's filter.
    return [publisher = publisherId_, group = groupId_, include = includeThisApp_, thisApp] {
        Ref<Dictionary> registry = KXConfigManager::sharedInstance()->updateAppRegistry();
        auto items = Array::make();
        // Without a registry the outcome is still a list, with no items.
        if (!registry) return listOutcome(items);
        for (const auto& [id, value] : *registry) {
            Ref<Dictionary> entry = value.dictionary();
            if (!entry) continue;
            // An empty filter accepts every entry; when both are set, both must match. With
            // publisher "a" and no group, an entry of publisher "a" passes whatever its group.
            bool matches = (publisher.empty() || KXEqual(entry->objectForKey("publisherId"), Value(publisher))) &&
                           (group.empty() || KXEqual(entry->objectForKey("groupId"), Value(group)));
            if (!matches || (!include && id == Value(thisApp))) continue;
            Ref<Dictionary> item = entry->mutableCopy();
            Value bytes = item->objectForKey("imgData");
            if (bytes.isData()) {
                if (auto image = KXBodyBounds::imageFromData(*bytes.data(), "the icon of application " + id.description()))
                    item->setObjectForKey(Value(image), Value("iconImage"));
            }
            // Removed even when the bytes gave no image, so raw icon data never reaches the items.
            item->removeObjectForKey(Value("imgData"));
            items->addObject(Value(item));
        }
        return listOutcome(items);
    };
}

bool KXAppRegistrySource::contextRequiresReload(const Ref<Dictionary>& properties) {
    return contextChangesAnyOf(properties, {"publisherId", "groupId"});
}

void KXAppRegistrySource::logPublish(const Value& result) {
    // A result that is no array is logged as 0 items.
    Ref<Array> list = result.array();
    _KXLogVerbose(3, "KXAppRegistrySource assigning retrieved items, %@ items found", Value(list ? list->count() : 0));
}

}  // namespace kx
