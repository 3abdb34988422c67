#include "platform/device/Keychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessLockWait.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace plat {

namespace {

bool matches(const KeychainQuery& q, const KeychainItem& item) {
    return (!q.service || *q.service == item.service) && (!q.account || *q.account == item.account) &&
           (!q.label || *q.label == item.label);
}

// Holds an flock on the store's lock file for one operation: shared to read, exclusive to
// change. It is the only lock: every hold opens the file anew, and holds through different opens
// exclude one another whether they are in this process or another, so threads need no lock of
// their own (one would make the main thread wait out another thread's longer wait).
class StoreLock {
public:
    explicit StoreLock(bool exclusive) {
        const std::string lockPath = ApplicationHome::libraryDirectory() + "/Keychain.lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            status_ = Keychain::kIO;
            return;
        }
        int failure = 0;
        const bool had = acquireWithinBound("the keychain's lock file", [&] {
            while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
                if (errno == EINTR) continue;
                if (errno != EWOULDBLOCK) failure = errno;
                return false;
            }
            return true;
        });
        if (had) return;
        // A lock the system refuses is not one worth waiting for: it fails as the store would.
        status_ = failure ? Keychain::kIO : Keychain::kBusy;
        ::close(fd_);
        fd_ = -1;
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the flock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool held() const { return fd_ >= 0; }
    // Why it is not held.
    int status() const { return status_; }

private:
    int fd_ = -1;
    int status_ = Keychain::kSuccess;
};

int load(std::vector<KeychainItem>& items) {
    const std::string file = Keychain::path();
    if (!FileManager::fileExistsAtPath(file)) return Keychain::kSuccess;
    auto bytes = FileManager::contentsAtPath(file);
    if (!bytes) return Keychain::kIO;
    auto v = PropertyList::read(*bytes);
    if (!v || !v->isArray()) return Keychain::kDecode;
    for (const auto& entry : *v->array()) {
        auto d = entry.dictionary();
        if (!d) return Keychain::kDecode;
        KeychainItem item;
        item.service = d->objectForKey("service").str();
        item.account = d->objectForKey("account").str();
        item.label = d->objectForKey("label").str();
        if (auto data = d->objectForKey("data"); data.isData()) item.data = *data.data();
        items.push_back(std::move(item));
    }
    return Keychain::kSuccess;
}

// Why this thread's last change could not be written.
thread_local std::string lastWriteFailure;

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
    if (FileManager::writeData(*bytes, Keychain::path(), true, &error, 0600)) return Keychain::kSuccess;
    lastWriteFailure = error ? error->localizedDescription() : std::string();
    return Keychain::kIO;
}

// Loads, lets `change` edit the items, and saves when it reports success and asks for it.
int modify(const std::function<int(std::vector<KeychainItem>&, bool& changed)>& change) {
    lastWriteFailure.clear();
    StoreLock lock(true);
    if (!lock.held()) return lock.status();
    std::vector<KeychainItem> items;
    if (int status = load(items); status != Keychain::kSuccess) return status;
    bool changed = false;
    const int status = change(items, changed);
    if (status != Keychain::kSuccess || !changed) return status;
    return save(items);
}

}  // namespace

std::string Keychain::path() { return ApplicationHome::libraryDirectory() + "/Keychain"; }

int Keychain::add(const KeychainItem& item) {
    return modify([&](std::vector<KeychainItem>& items, bool& changed) {
        for (const auto& existing : items)
            if (existing.service == item.service && existing.account == item.account) return kDuplicateItem;
        items.push_back(item);
        changed = true;
        return kSuccess;
    });
}

int Keychain::copyMatching(const KeychainQuery& query, KeychainItem* item) {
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
        std::erase_if(items, [&](const KeychainItem& existing) { return matches(query, existing); });
        for (const auto& existing : items)
            if (existing.service == item.service && existing.account == item.account) return kDuplicateItem;
        items.push_back(item);
        changed = true;
        return kSuccess;
    });
}

std::string Keychain::lastWriteFailure() { return plat::lastWriteFailure; }

}  // namespace plat
