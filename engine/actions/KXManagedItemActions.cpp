// The action types that write to the managed-item store: save an item given in the
// configuration, save the item the action was invoked on, remove a stored item, and mark the
// current item as viewed. The current item takes the stored uid or view date at once when it
// can hold them, so the screen showing it reflects the change without a reload.
#include <algorithm>
#include <cctype>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/data/KXManagedItem.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutManager.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/ViewController.h"

namespace kx {

namespace {

// Each code has to appear both in the switch of perform() and in the registration list at the end.
// One that is registered but has no case would reach the default branch and do nothing, with no
// error set.
constexpr int kSaveItem = 2200;
constexpr int kSaveCurrentItem = 2210;
constexpr int kRemoveItem = 2220;
constexpr int kMarkCurrentItemViewed = 2230;

bool sharedFlag(const Value& v) { return readFlag(v, "shared"); }

// Sets a meta key on the current item when it can hold it: a mutable dictionary, or an object
// with a writable property of that name.
void setMetaProperty(const Value& item, const char* key, const Value& value, const char* unsupported) {
    // A dictionary that is not mutable does not go on to the property branch; it ends at the log
    // line.
    if (Ref<Dictionary> dictionary = item.dictionary()) {
        if (dictionary->isMutable()) {
            dictionary->setObjectForKey(value, Value(key));
            return;
        }
    } else if (item.isObject() && !item.isArray()) {
        // Looking for a setter first means a read-only or unknown property is skipped without
        // raising anything.
        const Property* property = item.object()->classInfo().property(key);
        if (property && property->set) {
            try {
                item.object()->setValueForKey(value, key);
                // A setter that throws counts as an item that cannot hold the key. The store was
                // already written by then, so this is only logged and the action does not fail.
                return;
            } catch (const Exception&) {
            }
        }
    }
    _KXLogVerbose(3, unsupported);
}

// The keys of the current item to store: the configured ones, else all of a dictionary or
// record, else those the list screen's layout shows.
Value saveHint(KXActionManager& manager, const Value& item) {
    Value properties = manager.parameterValueForName("properties");
    // An empty array counts as no configured keys, so it falls through to the choices below.
    if (Ref<Array> keys = properties.array(); keys && !keys->empty()) return properties;
    // The nil hint stands for the whole item here; no layout is consulted.
    if (item.isDictionary()) return {};
    if (item.isObject() && item.object()->classInfo().conformsTo("KXSerializeInfo")) return {};
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    Ref<plat::ViewController> screen = delegate ? delegate->activeViewController.lock() : nullptr;
    // The class is looked up by name and may come back null, hence the check before isSubclassOf.
    const Class* listClass = Class::named("KXItemListViewController");
    if (screen && listClass && screen->classInfo().isSubclassOf(*listClass)) {
        Value layoutId;
        // If the screen cannot give its layoutId, the value stays nil and the lookup below runs
        // with nil.
        try {
            layoutId = screen->valueForKey("layoutId");
        } catch (const Exception&) {
        }
        if (auto layout = KXLayoutManager::sharedInstance()->getLayout(layoutId)) return Value(layout);
    }
    return {};
}

void saveItem(KXActionManager& manager) {
    Value category = manager.parameterValueForName("category");
    Ref<Dictionary> item = manager.parameterValueForName("item").dictionary();
    // The null test has to come first, since the next one dereferences the dictionary.
    if (!item || item->empty() || textOf(category).empty()) {
        manager.setActionError(Value("Invalid category or item dictionary for saveItem action"));
        return;
    }
    std::string why;
    Value uid = KXManagedItem::saveManagedItemInCategorySharedUid(
        Value(item), category, sharedFlag(manager.parameterValueForName("shared")),
        manager.parameterValueForName("kxmi_uid"), &why);
    // An empty uid is the sign of failure. With a reason such as "disk full" the error reads
    // "Unable to save specified item: disk full"; without one, the colon is left out too.
    if (textOf(uid).empty()) manager.setActionError(Value("Unable to save specified item" + (why.empty() ? "" : ": " + why)));
}

void saveCurrentItem(KXActionManager& manager) {
    Value item = manager.retainedItem();
    if (item.isNil()) {
        manager.setActionError(Value("saveCurrentItem action requires an item context"));
        return;
    }
    // The hint decides which properties are copied out of the item; what is stored is this
    // dictionary, not the item itself.
    Ref<Dictionary> properties = KXDataTypeHelper::getPropertyDictionaryForObjectWithHint(item, saveHint(manager, item));
    std::string why;
    Value uid = KXManagedItem::saveManagedItemInCategorySharedUid(
        properties ? Value(properties) : Value(Dictionary::make()), manager.parameterValueForName("category"),
        sharedFlag(manager.parameterValueForName("shared")), manager.parameterValueForName("kxmi_uid"), &why);
    if (textOf(uid).empty()) {
        manager.setActionError(Value("Unable to save current item" + (why.empty() ? "" : ": " + why)));
        return;
    }
    // Reached only after a successful save, so the item never carries the uid of a save that
    // failed.
    setMetaProperty(item, "kxmi_uid", uid,
                    "Item does not support kxmi_uid metaproperty. Will not attempt to set its value.");
}

// Works from the kxmi_uid parameter alone and needs no retained item, unlike the two types that
// act on the current item.
void removeItem(KXActionManager& manager) {
    if (!KXManagedItem::removeManagedItem(manager.parameterValueForName("kxmi_uid"))) {
        manager.setActionError(Value("Unable to remove specified item"));
    }
}

void markCurrentItemViewed(KXActionManager& manager) {
    Value item = manager.retainedItem();
    if (item.isNil()) {
        manager.setActionError(Value("markCurrentItemViewed action requires an item context"));
        return;
    }
    Value given = manager.parameterValueForName("datetime");
    // Stays nil when no datetime is given or it has another type; the store call is made all the
    // same.
    Value date;
    if (given.isString()) {
        date = KXTypeDateTimeHelper::objectFromString(given.str());
    } else if (given.isDate()) {
        date = given;
    } else if (given.isPresent()) {
        // A wrong type does not end the action: it is logged and the item is still marked, with a
        // nil date.
        _KXLogVerbose(2, "Mark current item viewed action: datetime parameter must be string or date class");
    }
    Value viewed = KXManagedItem::markItemAsViewedInSourceWithShareKeyWithDate(
        item, manager.parameterValueForName("sourceId"), manager.parameterValueForName("shareKey"), date);
    if (viewed.isNil()) {
        manager.setActionError(Value("Unable to mark current item as viewed"));
        return;
    }
    // Writes the date the store returned, not the local one, which may be nil when none was
    // configured.
    setMetaProperty(item, "kxmi_viewDate", viewed,
                    "Item does not support kxmi_viewDate metaproperty. Will not attempt to set its value.");
}

void perform(KXActionManager& manager, int code) {
    switch (code) {
        case kSaveItem: saveItem(manager); break;
        case kSaveCurrentItem: saveCurrentItem(manager); break;
        case kRemoveItem: removeItem(manager); break;
        case kMarkCurrentItemViewed: markCurrentItemViewed(manager); break;
        default: break;
    }
}

// The constant exists for its initializer, which registers perform() for all four codes during
// static initialization, so no other code has to call into this file.
const bool kRegistered = [] {
    for (int code : {kSaveItem, kSaveCurrentItem, kRemoveItem, kMarkCurrentItemViewed}) {
        KXActionManager::registerTypePerformer(code, &perform);
    }
    return true;
}();

}  // namespace

}  // namespace kx
