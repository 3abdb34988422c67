/*
 * Copies the source's category and shared flag into a closure that queries the managed-item store
 * when it runs. The closure turns the records it gets into a list outcome, and a missing result
 * into a failed outcome carrying the error's text. The remaining overrides give the base class a
 * reload test and log lines for each stage of a load.
 */
#include "engine/data/KXManagedItemSource.h"

#include "engine/data/KXManagedItem.h"
#include "engine/foundation/KXLog.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXManagedItemSource, kx::KXLocalDataSource) {
    c.field("category", &KXManagedItemSource::category_);
    c.field("shared", &KXManagedItemSource::shared_);
}

KXManagedItemSource::KXManagedItemSource() { setDefaults(); }

void KXManagedItemSource::setDefaults() {
    category_ = kKXManagedItemDefaultCategory;
    shared_ = false;
}

KXLocalDataSource::ItemMaker KXManagedItemSource::makeItemMaker() {
    // Both settings are captured by copy, so a later change to category_ or shared_ affects the
    // next closure made and not this one.
    return [category = category_, shared = shared_] {
        Ref<Error> error;
        auto items = KXManagedItem::fetchItemsInCategoryShared(Value(category), shared, &error);
        if (!items) {
            // The fetch can return nothing and leave error unset, hence the fallback text.
            std::string reason = error ? error->localizedDescription() : std::string("Unknown Error");
            _KXLogVerbose(2, "Error while fetching\n%@", reason);
            return failedOutcome(reason);
        }
        return listOutcome(*items);
    };
}

bool KXManagedItemSource::contextRequiresReload(const Ref<Dictionary>& properties) {
    return properties->contains("category") || properties->contains("shared");
}

void KXManagedItemSource::logInitialize(const Value& properties) {
    Ref<Dictionary> values = properties.dictionary();
    if (values && !values->empty()) {
        _KXLogVerbose(3, "Initializing KXManagedItemSource with new properties:\n%@", properties);
    } else {
        _KXLogVerbose(3, "Initializing KXManagedItemSource with original properties.");
    }
}

void KXManagedItemSource::logReload() { _KXLogVerbose(3, "Reloading KXManagedItemSource"); }

void KXManagedItemSource::logPublish(const Value& result) {
    Ref<Array> list = result.array();
    _KXLogVerbose(3, "KXManagedItemSource assigning retrieved items, %@ items found", Value(list ? list->count() : 0));
}

}  // namespace kx
