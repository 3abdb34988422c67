/*
 * Lists the passes of the app delegate's pass library after filtering them by pass type and
 * organization. The filter settings and the library reference are gathered first and copied into a
 * closure, which reads no member of the source when it runs. With no delegate, no library or no
 * pass support on the device, the closure logs that and still returns an empty list, not a
 * failure.
 */
#include "engine/data/KXPassLib.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "platform/device/Pass.h"
#include "platform/device/PassLibrary.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXPassLib, kx::KXLocalDataSource) {
    c.field("passTypeIds", &KXPassLib::passTypeIds_);
    c.field("organizationName", &KXPassLib::organizationName_);
    c.field("passTypeId", &KXPassLib::passTypeId_);
}

KXPassLib::KXPassLib() : passTypeIds_(Array::make(false)) {}

KXPassLib::~KXPassLib() = default;

KXLocalDataSource::ItemMaker KXPassLib::makeItemMaker() {
    std::vector<std::string> types;
    // Entries that are not strings are skipped. If passTypeIds_ is no array or holds no string,
    // types stays empty and passes of every type are let through.
    if (Ref<Array> ids = passTypeIds_.array()) {
        for (const Value& id : *ids) {
            if (id.isString()) types.push_back(id.str());
        }
    }
    std::string organization = organizationName_;
    bool tracked = (itemIdKeyPath_ && !itemIdKeyPath_->empty()) || (managedItemCategory_ && !managedItemCategory_->empty());
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    Ref<plat::PassLibrary> library = delegate ? delegate->passLibrary() : nullptr;
    return [types, organization, tracked, library]() -> LoadOutcome {
        auto items = Array::make();
        if (library && plat::PassLibrary::isPassLibraryAvailable()) {
            std::vector<Ref<plat::Pass>> passes = library->passes();
            for (const auto& pass : passes) {
                if (!types.empty() && std::find(types.begin(), types.end(), pass->passTypeIdentifier) == types.end()) {
                    continue;
                }
                // Both filters must accept a pass. The organization has to match exactly, and an
                // empty name turns this filter off.
                if (!organization.empty() && pass->organizationName != organization) continue;
                items->addObject(Value(pass));
            }
            _KXLogVerbose(3, "Loaded %@ of %@ entitled passes", Value(static_cast<long>(items->count())),
                          Value(static_cast<long>(passes.size())));
        } else {
            _KXLogVerbose(1, "Can't load KXPassLib, Pass Library not available on this device");
        }
        if (tracked) _KXLogVerbose(2, "KXPassLib can't participate in managed item tracking");
        return listOutcome(items->copy());
    };
}

bool KXPassLib::contextRequiresReload(const Ref<Dictionary>& properties) {
    // Only the keys given count; a missing one keeps the current narrowing.
    return contextChangesAnyOf(properties, {"passTypeIds", "organizationName"});
}

}  // namespace kx
