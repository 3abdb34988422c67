#pragma once
// Items the application keeps on the device: what the user saves through the save-item actions,
// and "viewed" records that remember when an item of a data source was last looked at. They
// live in one SQLite file, Documents/data/KXMI.kxmi, one row per record:
//
//   uid (unique), creationDate, modificationDate, configId, category, shared, properties
//
// with indexes on (category, configId) and configId, so that a category's records of one
// configuration are found without a scan. The properties are kept in KXValueArchive form.
//
// Every operation is a class operation. Each statement is prepared once; every operation that
// writes several rows does so in one transaction, rolled back when any part fails, so a failed
// or interrupted save leaves nothing half-written and never rides along with a later one. The
// file runs in write-ahead-log mode, so a process killed mid-save loses that save only. One
// connection serves the process; its use is serialised, since loader threads join items while
// the main thread saves. A file another process holds (a second instance) is waited for only
// within ProcessLockWait's bound, a moment on the main thread: the operation then fails as any
// failed write does.
//
// Queries compare uids, categories and configuration ids for equality (a uid "*" is just a
// uid), and a uid is never given twice: one that is already stored is replaced by a fresh one.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Array;
class Dictionary;
class Error;

inline constexpr const char* kKXManagedItemDefaultCategory = "kxmi";

class KXManagedItem : public Object {
    KX_DECLARE_CLASS(KXManagedItem)

public:
    // ---- the record
    Value uid;
    Value creationDate;
    Value modificationDate;
    Value configId;
    Value category = Value(kKXManagedItemDefaultCategory);
    bool shared = false;
    Ref<Dictionary> properties;

    // Setting nil for "shared" stores NO.
    void setValueForKey(const Value& value, std::string_view key) override;

    // The record as an item: a mutable copy of its properties with the six meta keys.
    Ref<Dictionary> itemDictionary() const;

    // ---- class operations
    // "<whole seconds since 2001>_<counter>"; the counter starts at 0 in every run.
    static std::string uniqueId();
    // The record with that uid created by the current configuration, or null.
    static Ref<KXManagedItem> getManagedItem(const Value& uid);
    // The first record of the category, created by the current configuration, whose
    // properties hold the item id (compared as text) under the key.
    static Ref<KXManagedItem> getManagedItemByCategoryAndItemIdAtKeypath(const Value& category, const Value& itemId,
                                                                         const Value& key);
    static Ref<Dictionary> getManagedItemPropertiesShared(const Value& uid, bool shared);
    // Inserts (empty uid) or updates; the uid stored under, or absent on failure (why in `why`).
    [[nodiscard]] static Value saveManagedItemInCategorySharedUid(const Value& item, const Value& category, bool shared,
                                                   const Value& uid, std::string* why = nullptr);
    [[nodiscard]] static bool removeManagedItem(const Value& uid);
    static void joinManagedItemsInCategoryToItemsInArrayWithIdKeyPath(const Value& category, const Ref<Array>& items,
                                                                      const Value& idKeyPath);
    static Value markItemAsViewedInSourceWithShareKeyWithDate(const Value& item, const Value& sourceId,
                                                              const Value& shareKey, const Value& date);
    static Value markItemsAsViewedInSourceWithShareKeyWithDate(const Ref<Array>& items, const Value& sourceId,
                                                               const Value& shareKey, const Value& date);
    // Sets "kxmi_viewDate" on viewed items. With `prune`, viewed records of items the list no
    // longer has are deleted; a load narrowed by context properties passes false, since the
    // items it left out still exist.
    static void joinViewedItemsInSourceWithShareKeyToItemsInArray(const Value& sourceId, const Value& shareKey,
                                                                  const Ref<Array>& items, bool prune = true);
    // Closes the store and starts the id counter again at 0; the next use opens the file anew.
    static void reset();

    // The category's records as items, oldest first: of the current configuration, or (shared)
    // the shared ones of every configuration. Nothing, with the error, when the store cannot be
    // read.
    static std::optional<Ref<Array>> fetchItemsInCategoryShared(const Value& category, bool shared,
                                                               Ref<Error>* error = nullptr);
    // The store file's path.
    static std::string storePath();
};

}  // namespace kx
