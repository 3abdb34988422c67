/*
 * Keeps items in one property list in the home's library directory, read afresh for each
 * operation. Changes go through modify, which locks, loads, lets a callback edit the list in
 * memory and saves the whole list; copyMatching takes a shared lock and only loads. Results are
 * status codes, and the text behind a file or lock failure stays in a per-thread string until that
 * thread's next operation.
 */
#include "platform/device/Keychain.h"

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace plat {

namespace {

// Why this thread's last operation that answered kIO could not read or write the store.
thread_local std::string threadFailure;

// A field absent from the query matches anything: a query with only a service finds that service's
// items under every account, and an empty query matches every item.
bool matches(const KeychainQuery& q, const KeychainItem& item) {
    return (!q.service || *q.service == item.service) && (!q.account || *q.account == item.account) &&
           (!q.label || *q.label == item.label);
}

// The store's lock: shared to read, exclusive to change (FileLock.h). A read on a home this
// process cannot write to goes ahead without it.
class StoreLock {
public:
    explicit StoreLock(bool exclusive)
        : lock_(ApplicationHome::libraryDirectory() + "/Keychain.lock",
                exclusive ? FileLock::Kind::Exclusive : FileLock::Kind::Shared, "the keychain's lock file") {
        // Callers clear threadFailure before they build the lock; clearing it afterwards would
        // lose this reason.
        if (!lock_.held()) threadFailure = lock_.reason();
    }
    bool held() const { return lock_.held(); }
    // Why it is not held: the system refused the lock file, or another process held it.
    int status() const { return lock_.busy() ? Keychain::kBusy : Keychain::kIO; }

private:
    FileLock lock_;
};

// Appends to items, so callers pass an empty vector. A missing file counts as an empty store,
// which lets the first add succeed.
int load(std::vector<KeychainItem>& items) {
    const std::string file = Keychain::path();
    if (!FileManager::fileExistsAtPath(file)) return Keychain::kSuccess;
    kx::Ref<kx::Error> error;
    auto bytes = FileManager::contentsAtPath(file, &error);
    if (!bytes) {
        threadFailure = error ? error->localizedDescription() : std::string("it cannot be read");
        return Keychain::kIO;
    }
    auto v = PropertyList::read(*bytes);
    if (!v || !v->isArray()) return Keychain::kDecode;
    for (const auto& entry : *v->array()) {
        auto d = entry.dictionary();
        // One malformed entry fails the whole load. Skipping it would let the next save drop it
        // from the file.
        if (!d) return Keychain::kDecode;
        KeychainItem item;
        item.service = d->objectForKey("service").str();
        item.account = d->objectForKey("account").str();
        item.label = d->objectForKey("label").str();
        // An item stored without data stays without it, as save leaves the key out.
        if (auto data = d->objectForKey("data"); data.isData()) item.data = *data.data();
        items.push_back(std::move(item));
    }
    return Keychain::kSuccess;
}


int save(const std::vector<KeychainItem>& items) {
    auto array = kx::Array::make(true);
    for (const auto& item : items) {
        auto d = kx::Dictionary::make(true);
        d->setObjectForKey(item.service, "service");
        d->setObjectForKey(item.account, "account");
        d->setObjectForKey(item.label, "label");
        if (item.data) d->setObjectForKey(*item.data, "data");
        array->addObject(kx::Value(d));
    }
    auto bytes = PropertyList::write(kx::Value(array));
    if (!bytes) return Keychain::kParam;
    kx::Ref<kx::Error> error;
    // Mode 0600 lets only the file's owner read and write it.
    if (FileManager::writeData(*bytes, Keychain::path(), true, &error, 0600)) return Keychain::kSuccess;
    threadFailure = error ? error->localizedDescription() : std::string();
    return Keychain::kIO;
}

// Loads, lets `change` edit the items, and saves when it reports success and asks for it.
int modify(const std::function<int(std::vector<KeychainItem>&, bool& changed)>& change) {
    threadFailure.clear();
    // Held until return, so no other holder of the lock can change the file between the load and
    // the save and have its change overwritten.
    StoreLock lock(true);
    if (!lock.held()) return lock.status();
    std::vector<KeychainItem> items;
    if (int status = load(items); status != Keychain::kSuccess) return status;
    bool changed = false;
    const int status = change(items, changed);
    // On a failure status the edited list is thrown away and the file stays as it was, so a
    // callback may fail halfway through its edits.
    if (status != Keychain::kSuccess || !changed) return status;
    return save(items);
}

}  // namespace

std::string Keychain::path() { return ApplicationHome::libraryDirectory() + "/Keychain"; }

int Keychain::add(const KeychainItem& item) {
    return modify([&](std::vector<KeychainItem>& items, bool& changed) {
        // Service and account together form the key; two items that differ only in label are
        // duplicates.
        for (const auto& existing : items)
            if (existing.service == item.service && existing.account == item.account) return kDuplicateItem;
        items.push_back(item);
        changed = true;
        return kSuccess;
    });
}

// Gives the first match in stored order. A null item just tests for existence, and when nothing
// matches, the caller's item is left untouched.
int Keychain::copyMatching(const KeychainQuery& query, KeychainItem* item) {
    threadFailure.clear();
    StoreLock lock(false);
    if (!lock.held()) return lock.status();
    std::vector<KeychainItem> items;
    if (int status = load(items); status != kSuccess) return status;
    for (auto& existing : items) {
        if (!matches(query, existing)) continue;
        if (item) *item = std::move(existing);
        return kSuccess;
    }
    return kItemNotFound;
}

int Keychain::update(const KeychainQuery& query, std::optional<kx::Data> data) {
    return modify([&](std::vector<KeychainItem>& items, bool& changed) {
        for (auto& existing : items) {
            if (!matches(query, existing)) continue;
            // Every match gets the same data, hence a copy and no early exit; an absent value
            // removes the stored data.
            existing.data = data;
            changed = true;
        }
        return changed ? kSuccess : kItemNotFound;
    });
}

int Keychain::remove(const KeychainQuery& query) {
    return modify([&](std::vector<KeychainItem>& items, bool& changed) {
        const auto before = items.size();
        std::erase_if(items, [&](const KeychainItem& existing) { return matches(query, existing); });
        changed = items.size() != before;
        return changed ? kSuccess : kItemNotFound;
    });
}

int Keychain::replace(const KeychainQuery& query, const KeychainItem& item) {
    return modify([&](std::vector<KeychainItem>& items, bool& changed) {
        // Erasing first keeps the replaced item from counting as a duplicate of its successor. If
        // accounts x and y exist and x is replaced by an item keyed y, the check below answers
        // kDuplicateItem and x survives in the file. With no match this acts as add.
        std::erase_if(items, [&](const KeychainItem& existing) { return matches(query, existing); });
        for (const auto& existing : items)
            if (existing.service == item.service && existing.account == item.account) return kDuplicateItem;
        items.push_back(item);
        changed = true;
        return kSuccess;
    });
}

// Ask on the thread that ran the operation, before it starts another. After kDecode or
// kItemNotFound it is empty.
std::string Keychain::lastFailure() { return threadFailure; }

}  // namespace plat
