#pragma once
// User preferences: a persistent domain kept in "Library/Preferences/<bundle id>.plist" and a
// registration domain kept in memory that answers for keys never stored. Values are kept as
// immutable property-list copies, so what a caller later does to its own containers does not
// reach the store. Every operation may be called from any thread.
//
// Several processes may share a home: a save takes the file's lock (FileLock.h), reads the file
// again and writes this process's own changes over what it holds, so that what another process
// saved meanwhile stays saved; the keys of the file that this process did not change are taken
// as they are there.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace kx {
class Array;
class Dictionary;
class Error;
}  // namespace kx

namespace plat {

class UserDefaults {
public:
    // Reads the persistent domain from `path` when the file exists.
    explicit UserDefaults(std::string path);
    // Unsaved changes are written.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The main bundle's preferences in the application's home.
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    // Saves and drops the shared instance; the next call reads the file again.
    static void resetStandardUserDefaults();

    const std::string& path() const { return path_; }

    // The stored value, else the registered one, else absent.
    kx::Value objectForKey(std::string_view key) const;
    // A string, or a number's text; else absent.
    kx::Value stringForKey(std::string_view key) const;
    // Numbers by value, strings by their leading number; else 0.
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    // Numbers: non-zero; strings: "YES" or "true" in any case, or a non-zero leading integer.
    bool boolForKey(std::string_view key) const;
    kx::Ref<kx::Array> arrayForKey(std::string_view key) const;
    kx::Ref<kx::Dictionary> dictionaryForKey(std::string_view key) const;
    kx::Value dataForKey(std::string_view key) const;

    // Absent removes the key. Throws NSInvalidArgumentException, as the platform does, for a
    // value that is not a property list.
    void setObjectForKey(const kx::Value& value, std::string_view key);
    void removeObjectForKey(std::string_view key);
    // Adds to the registration domain (never saved).
    void registerDefaults(const kx::Dictionary& defaults);

    // Registered and stored entries together, stored ones winning.
    kx::Ref<kx::Dictionary> dictionaryRepresentation() const;
    // Only what is stored, in the order it was first stored: enumerate this to walk the
    // application's own preferences.
    kx::Ref<kx::Dictionary> persistentDomain() const;

    // Writes unsaved changes atomically, merged into the file as it is now; NO when the file
    // cannot be written (the changes stay in memory and are tried again next time, and the
    // file keeps what it had), with the file's error in `error`.
    [[nodiscard]] bool synchronize(kx::Ref<kx::Error>* error = nullptr);

    // A save nobody waits on (at exit, as the instance goes): a failure can only be told, on
    // the standard error.
    void saveUnattended();

private:
    bool saveLocked(kx::Ref<kx::Error>* error);

    std::string path_;
    mutable plat::Mutex lock_;
    kx::Ref<kx::Dictionary> stored_;
    // What this process set (a value) or removed (the null placeholder) since its last save.
    kx::Ref<kx::Dictionary> changes_;
    kx::Ref<kx::Dictionary> registered_;
    bool dirty_ = false;
    bool unreadableFile_ = false;
};

}  // namespace plat
