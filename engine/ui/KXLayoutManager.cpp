/*
 * Resolves layout ids to layouts, first in the current configuration's dictionary and then among
 * built-ins made in code. The dictionary is fetched anew on each call, so lookups follow a change
 * of configuration. The built-ins exist twice: as entries stored in a configuration by
 * setDefaults, and as two objects held by the shared manager for when a configuration lacks them
 * or none is current.
 */
#include "engine/ui/KXLayoutManager.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/foundation/KXLog.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXLayoutSplit.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXLayoutManager, kx::Object) {}

namespace {

// Makes a leaf without uid or margins whose definition carries the key path, format and value
// style; no label style is set.
Ref<KXLayoutLeaf> textLeaf(const char* keyPath, const char* format, const char* styleId) {
    auto d = std::make_shared<KXDisplayDefinition>();
    d->dataSourceKeyPath_ = keyPath;
    d->dataType_ = 1;
    d->dataTypeFormat_ = format;
    d->styleId_ = styleId;
    auto leaf = std::make_shared<KXLayoutLeaf>();
    leaf->displayDefinition_ = d;
    return leaf;
}

}  // namespace

Ref<KXLayout> KXLayoutManager::makeDefaultLayout(std::string_view layoutId) {
    auto layout = std::make_shared<KXLayout>();
    if (layoutId == "Name_Description") {
        auto split = std::make_shared<KXLayoutSplit>();
        // A split that is not vertical stacks its children, so the name stands above the
        // description.
        split->verticalSplit_ = false;
        split->children_->addObject(Value(textLeaf("name", "t[A9@]", "value")));
        split->children_->addObject(Value(textLeaf("description", "t[A9@+]", "label")));
        layout->root_ = Value(split);
    } else if (layoutId == "Description") {
        layout->root_ = Value(textLeaf("description", "t[A9@+]", "list_default"));
    } else {
        // Unknown ids leave before the uid is set, so a returned layout has as its uid the id it
        // was asked for.
        return nullptr;
    }
    layout->uid_ = std::string(layoutId);
    return layout;
}

KXLayoutManager::KXLayoutManager() {
    // These are made whether or not a configuration is current, since defaultLayout falls back on
    // them. Only the configuration current at this moment, if there is one, gets its own entries
    // below.
    nameDescription_ = makeDefaultLayout("Name_Description");
    description_ = makeDefaultLayout("Description");
    if (Ref<Dictionary> layouts = activeLayouts()) setDefaults(*layouts);
}

Ref<KXLayoutManager> KXLayoutManager::sharedInstance() {
    // Never destroyed: threads the application detached may still reach the manager while static
    // objects are torn down at exit.
    static const auto& instance = *new Ref<KXLayoutManager>(std::make_shared<KXLayoutManager>());
    return instance;
}

Ref<Dictionary> KXLayoutManager::activeLayouts() {
    return KXConfigManager::sharedInstance()->getCurrentDataDict("layouts");
}

void KXLayoutManager::setDefaults(Dictionary& layouts) {
    // New objects are made on each call, so the stored entries are separate from nameDescription_
    // and description_. An entry already under the same plain id is replaced.
    layouts.setObjectForKey(Value(makeDefaultLayout("Name_Description")), Value("Name_Description"));
    layouts.setObjectForKey(Value(makeDefaultLayout("Description")), Value("Description"));
}

void KXLayoutManager::removeAllObjects() {
    if (Ref<Dictionary> layouts = activeLayouts()) {
        layouts->removeAllObjects();
        setDefaults(*layouts);
    }
}

void KXLayoutManager::addLayout(const Ref<KXLayout>& layout) {
    Ref<Dictionary> layouts = activeLayouts();
    // A null layout, a missing configuration or a uid that is not a string makes this a silent
    // no-op.
    if (!layout || !layouts || !layout->uid().isString()) return;
    KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(layout), layout->uid().str(), *layouts);
}

Ref<KXLayout> KXLayoutManager::defaultLayout(std::string_view layoutId) {
    if (Ref<Dictionary> layouts = activeLayouts()) {
        if (auto stored = layouts->objectForKey(layoutId).as<KXLayout>()) return stored;
    }
    // Every id other than "Description" ends at "Name_Description" here; getLayout passes in only
    // these two names.
    return layoutId == "Description" ? description_ : nameDescription_;
}

Ref<KXLayout> KXLayoutManager::getLayout(const Value& layoutId) {
    Ref<Dictionary> layouts = activeLayouts();
    if (layouts && layoutId.isString()) {
        if (auto found = KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(layoutId.str(), *layouts).as<KXLayout>())
            return found;
        // The contextual lookup searches decorated keys only; the built-ins are stored under
        // their plain ids, and a configured layout never is.
        if (auto builtIn = layouts->objectForKey(layoutId.str()).as<KXLayout>()) return builtIn;
    }
    // Reached for a built-in id when no configuration is current or its dictionary lacks the
    // entry. It returns without the warning, because the id itself is known.
    if (layoutId.isString() && (layoutId.str() == "Name_Description" || layoutId.str() == "Description")) {
        return defaultLayout(layoutId.str());
    }
    // An unknown id such as "Foo", or a Value that is not a string, is logged and answered with
    // "Description", so callers get a layout to work with.
    _KXLogVerbose(kKXLogWarning, "KXLayout not found: %@. Using default '%@' layout", layoutId, "Description");
    return defaultLayout("Description");
}

// Does not use the built-ins held by the manager: with no current configuration even "Description"
// gives false here, though getLayout would still return a layout for it.
bool KXLayoutManager::layoutExists(const Value& layoutId) {
    Ref<Dictionary> layouts = activeLayouts();
    return layouts && layoutId.isString() && KXAppDelegate::appDelegate()->assetExistsInDict(layoutId.str(), *layouts);
}

}  // namespace kx
