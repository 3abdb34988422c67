/*
 * Keeps preferences in three dictionaries: what the file held plus later edits, the edits not yet
 * saved, and defaults that stay in memory. Reads look in the stored set first and then in the
 * registered one; writes check the value, freeze a deep copy and record it both as stored and as a
 * pending change. A save reads the file again under the file's lock, replays the pending changes
 * over it, writes the result and adopts it as the stored set. One shared instance sits behind its
 * own lock, separate from the lock inside an instance, and is saved on reset and at exit.
 */
#include "platform/foundation/UserDefaults.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <strings.h>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Description.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/NumberText.h"

namespace plat {

namespace {

plat::Mutex& sharedLock() {
    static plat::Mutex m;
    return m;
}

// Never destroyed: detached workers (a download started as the application quits) may still
// read preferences while the process exits.
std::shared_ptr<UserDefaults>& sharedInstance() {
    static auto* defaults = new std::shared_ptr<UserDefaults>();
    return *defaults;
}

// What destroying the standard defaults at exit used to do: write out what is unsaved.
struct SaveAtExit {
    ~SaveAtExit() {
        std::shared_ptr<UserDefaults> defaults;
        {
            // Only the pointer is copied under the lock; the save runs after it is released, so
            // file work does not hold up callers of standardUserDefaults(). The shared instance
            // stays in place for threads that still read.
            std::lock_guard lock(sharedLock());
            defaults = sharedInstance();
        }
        if (defaults) defaults->saveUnattended();
    }
} saveAtExit;

// An immutable deep copy of a property-list value.
kx::Value frozen(const kx::Value& v) {
    // Containers are rebuilt from the inside out, since an immutable outer array could still hold
    // a mutable inner one.
    if (auto a = v.array()) {
        std::vector<kx::Value> items;
        items.reserve(a->count());
        for (const auto& item : *a) items.push_back(frozen(item));
        return kx::Value(kx::Array::make(std::move(items), false));
    }
    if (auto d = v.dictionary()) {
        auto copy = kx::Dictionary::make(true);
        for (const auto& [k, item] : *d) copy->setObjectForKey(frozen(item), k);
        return kx::Value(copy->copy());
    }
    return v;
}

// The preferences in the file at `path`: empty when there is none, nothing when it cannot be
// read as preferences.
std::optional<kx::Ref<kx::Dictionary>> readDomain(const std::string& path) {
    auto domain = kx::Dictionary::make(true);
    // A missing file is a normal first run and gives an empty domain. Callers must tell it from
    // the empty optional, which makes a save set the file aside.
    if (!FileManager::fileExistsAtPath(path)) return domain;
    auto bytes = FileManager::contentsAtPath(path);
    auto v = bytes ? PropertyList::read(*bytes) : std::nullopt;
    if (!v || !v->isDictionary()) return std::nullopt;
    // The entries go into a new mutable dictionary because saveLocked() edits the result in place.
    // Entries whose key is not a string are left out, so the next save drops them from the file
    // too.
    for (const auto& [k, item] : *v->dictionary())
        if (k.isString()) domain->setObjectForKey(item, k);
    return domain;
}

}  // namespace

UserDefaults::UserDefaults(std::string path)
    : path_(std::move(path)),
      stored_(kx::Dictionary::make(true)),
      changes_(kx::Dictionary::make(true)),
      registered_(kx::Dictionary::make(true)) {
    if (auto domain = readDomain(path_)) {
        stored_ = *domain;
    } else {
        // Construction still succeeds, with an empty store; the flag makes the next save move the
        // old file away before it writes.
        unreadableFile_ = true;
    }
}

UserDefaults::~UserDefaults() { saveUnattended(); }

void UserDefaults::saveUnattended() {
    kx::Ref<kx::Error> error;
    if (synchronize(&error)) return;
    std::fprintf(stderr, "Preferences not saved to %s: %s\n", path_.c_str(),
                 error ? error->localizedDescription().c_str() : "they cannot be written as a property list");
}

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
    std::lock_guard lock(sharedLock());
    auto& shared = sharedInstance();
    if (!shared) {
        std::string name = Bundle::mainBundle()->bundleIdentifier();
        // Without a bundle identifier the program's own name is used: a program run as
        // /usr/bin/demo gets "demo.plist".
        if (name.empty()) name = program_invocation_short_name;
        // Made while the lock is held, so two threads asking first at the same time get one
        // instance and not two with separate pending changes.
        shared = std::make_shared<UserDefaults>(ApplicationHome::preferencesDirectory() + "/" + name + ".plist");
    }
    return shared;
}

void UserDefaults::resetStandardUserDefaults() {
    std::shared_ptr<UserDefaults> old;
    {
        std::lock_guard lock(sharedLock());
        // The slot is emptied under the lock and the save follows outside it. Callers that still
        // hold the old pointer can go on using it; what they change later is written by their own
        // synchronize() or when the last pointer goes.
        old.swap(sharedInstance());
    }
    if (old) old->saveUnattended();
}

kx::Value UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(lock_);
    kx::Value v = stored_->objectForKey(key);
    return v.isPresent() ? v : registered_->objectForKey(key);
}

// The typed getters convert whatever objectForKey() returns. A stored value of the wrong type
// hides the registered one: with an array stored and a string registered, this answers absent, not
// the registered string.
kx::Value UserDefaults::stringForKey(std::string_view key) const {
    kx::Value v = objectForKey(key);
    if (v.isString()) return v;
    if (v.isNumber()) return kx::Value(kx::describeNumber(v));
    return {};
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    kx::Value v = objectForKey(key);
    if (v.isNumber()) return v.int64Value();
    if (v.isString()) return kx::leadingInt64(*v.string());
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    kx::Value v = objectForKey(key);
    if (v.isNumber() || v.isString()) return v.doubleValue();
    return 0;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    kx::Value v = objectForKey(key);
    if (v.isNumber()) return v.boolValue();
    if (const std::string* s = v.string()) {
        if (strcasecmp(s->c_str(), "yes") == 0 || strcasecmp(s->c_str(), "true") == 0) return true;
        // "YES" and "True" have returned by now; "1" gives true here and "0" gives false.
        return kx::leadingInt64(*s) != 0;
    }
    return false;
}

kx::Ref<kx::Array> UserDefaults::arrayForKey(std::string_view key) const { return objectForKey(key).array(); }

kx::Ref<kx::Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    return objectForKey(key).dictionary();
}

kx::Value UserDefaults::dataForKey(std::string_view key) const {
    kx::Value v = objectForKey(key);
    return v.isData() ? v : kx::Value();
}

void UserDefaults::setObjectForKey(const kx::Value& value, std::string_view key) {
    if (value.isAbsent()) {
        // Done before lock_ is taken, because removeObjectForKey() takes it itself.
        removeObjectForKey(key);
        return;
    }
    std::string why;
    // Checked before anything is touched, so a throw leaves the store and the pending changes as
    // they were.
    if (!PropertyList::isValid(value, &why))
        kx::throwException(kx::kNSInvalidArgumentException,
                           "Attempt to insert non-property list object " + value.description() + " for key " +
                               std::string(key) + " (" + why + ")");
    // The copy is made outside the lock to keep the locked part short. Both dictionaries can share
    // it because it is immutable.
    kx::Value copy = frozen(value);
    std::lock_guard lock(lock_);
    stored_->setObjectForKey(copy, kx::Value(key));
    changes_->setObjectForKey(std::move(copy), kx::Value(key));
    dirty_ = true;
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(lock_);
    // A key that is only registered is not stored, so there is nothing to remove and its default
    // goes on answering.
    if (!stored_->contains(key)) return;
    stored_->removeObjectForKey(kx::Value(key));
    // The removal has to be remembered: a save starts from the file's current contents, and
    // without this mark the key would come back from there.
    changes_->setObjectForKey(kx::Value::null(), kx::Value(key));
    dirty_ = true;
}

void UserDefaults::registerDefaults(const kx::Dictionary& defaults) {
    auto copy = kx::Dictionary::make(true);
    // Unsuitable entries are skipped silently, where setObjectForKey() would throw.
    for (const auto& [k, item] : defaults)
        if (k.isString() && PropertyList::isValid(item)) copy->setObjectForKey(frozen(item), k);
    std::lock_guard lock(lock_);
    registered_->addEntriesFromDictionary(*copy);
}

kx::Ref<kx::Dictionary> UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(lock_);
    // Starts from a copy, so registered_ itself is not changed; the stored entries go in second
    // and therefore win.
    auto all = registered_->mutableCopy();
    all->addEntriesFromDictionary(*stored_);
    return all->copy();
}

kx::Ref<kx::Dictionary> UserDefaults::persistentDomain() const {
    std::lock_guard lock(lock_);
    return stored_->copy();
}

bool UserDefaults::synchronize(kx::Ref<kx::Error>* error) {
    std::lock_guard lock(lock_);
    // With nothing unsaved this succeeds without touching the file, so it does not pick up what
    // other processes wrote. Otherwise lock_ is held through the file work, and readers on other
    // threads wait for it.
    return !dirty_ || saveLocked(error);
}

// The caller holds lock_. On failure dirty_, changes_ and stored_ keep their contents, which is
// what lets a later call try again.
bool UserDefaults::saveLocked(kx::Ref<kx::Error>* error) {
    const auto slash = path_.find_last_of('/');
    // The directory must exist before the lock file can be created beside the preferences. A path
    // without a directory part, or one directly under the root, needs none.
    if (slash != std::string::npos && slash > 0 && !FileManager::createDirectoryAtPath(path_.substr(0, slash), true, error))
        return false;
    // Another process sharing the home saves under the same lock: what it saved since this one
    // read the file is read again and kept, with this process's own changes written over it.
    FileLock fileLock(path_ + ".lock", FileLock::Kind::Exclusive, "the preferences' lock file");
    if (!fileLock.held()) {
        if (error) {
            *error = fileLock.busy() ? kx::Error::make("NSCocoaErrorDomain", FileManager::kWriteUnknownError,
                                                       "\"" + path_ + "\": " + fileLock.reason())
                                     : FileManager::errorFor(fileLock.error(), true, path_);
        }
        return false;
    }
    // Used as it is only when the file cannot be read; stored_ already contains the pending
    // changes.
    kx::Ref<kx::Dictionary> merged = stored_;
    if (auto current = readDomain(path_)) {
        merged = *current;
        // With {a: 1, b: 2} in the file and pending changes {a: null, c: 3}, the result is {b: 2,
        // c: 3}. A file deleted meanwhile reads as empty, so just the pending values are written.
        for (const auto& [k, change] : *changes_) {
            if (change.isNull()) {
                merged->removeObjectForKey(k);
            } else {
                merged->setObjectForKey(change, k);
            }
        }
        unreadableFile_ = false;
    } else {
        unreadableFile_ = true;
    }
    std::string why;
    // Encoded before any file is moved or replaced, so a failure here leaves the disk as it was.
    auto data = PropertyList::write(kx::Value(merged), &why);
    if (!data) {
        if (error) *error = kx::Error::make("NSCocoaErrorDomain", FileManager::kWriteUnknownError, why);
        return false;
    }
    // A file that could not be read is kept aside rather than overwritten: while it cannot be
    // moved, nothing is written over it.
    if (unreadableFile_) {
        // One set-aside copy is kept: an earlier one makes way for the newer.
        if (FileManager::fileExistsAtPath(path_ + ".unreadable") &&
            !FileManager::removeItemAtPath(path_ + ".unreadable", error))
            return false;
        if (FileManager::fileExistsAtPath(path_) && !FileManager::moveItemAtPath(path_, path_ + ".unreadable", error))
            return false;
        unreadableFile_ = false;
    }
    // Memory is brought up to date only after the write has succeeded.
    if (!FileManager::writeData(*data, path_, true, error)) return false;
    // What the file now holds is what this process reads from here on.
    stored_ = merged;
    changes_ = kx::Dictionary::make(true);
    dirty_ = false;
    return true;
}

}  // namespace plat
