// The settings store: small named values a configuration keeps in the user preferences, the
// secret ones in the keychain with only a marker left in the preferences. The store has no
// state of its own; the key forms and the marker are a stored format that the settings macro
// reads too.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXKeychainUtils.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

namespace {

constexpr const char* kSecuredMarker = "[SECURED]";

enum class KeyUse { Read, Save, Clear };

std::shared_ptr<plat::UserDefaults> defaults() { return plat::UserDefaults::standardUserDefaults(); }

Value account() { return Value(KXAppDelegate::appDelegate()->appId); }

// The uid part of the per-configuration form: the shown configuration's, or "(null)" when
// none is shown (a stored form other readers know).
std::string configPart(const KXConfigManager& manager) {
    std::optional<Value> uid = manager.currentConfigUid();
    if (!uid || !uid->isString()) return "(null)";
    return uid->str();
}

// The preference key of a setting; none for a missing key, or for an engine key when saving
// or clearing (refused with a warning).
std::optional<std::string> preferenceKey(const std::string& configUid, const Value& key, bool shared, KeyUse use) {
    if (!key.isString() || key.str().empty()) return std::nullopt;
    const std::string& k = key.str();
    if (k.starts_with("kx_")) {
        if (use == KeyUse::Save) {
            _KXLogVerbose(kKXLogWarning, "Attempt to set a system key rejected: %@", key);
            return std::nullopt;
        }
        if (use == KeyUse::Clear) {
            _KXLogVerbose(kKXLogWarning, "Attempt to clear a system key rejected: %@", key);
            return std::nullopt;
        }
        return k;
    }
    if (shared) return "kx_setting_" + k;
    return "kx_setting_" + configUid + "_" + k;
}

Value descriptionOf(const Ref<Error>& error) { return error ? Value(error->localizedDescription()) : Value(); }
Value reasonOf(const Ref<Error>& error) { return error ? error->localizedFailureReason() : Value(); }

// Stores the value's text in the keychain item of the preference key; logs a failure, and
// gives the keychain's error in `why`.
bool storeSecret(const Value& value, const std::string& pref, std::string* why = nullptr) {
    Ref<Error> error;
    Value text = value.isString() ? value : Value(value.description());
    if (KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting(account(), text, Value(pref), true,
                                                                             &error)) {
        return true;
    }
    _KXLogVerbose(kKXLogCritical, "Error storing item in keychain.\nError: %@\nReason: %@", descriptionOf(error),
                  reasonOf(error));
    if (why) *why = "the keychain refused it (" + (error ? error->localizedDescription() : std::string("unknown error")) + ")";
    return false;
}

// The stored entry, the secret behind a marker resolved. `failed` tells a keychain error.
Value readEntry(const std::string& pref, bool* failed) {
    Value entry = defaults()->objectForKey(pref);
    if (entry.isAbsent()) return {};
    if (!KXEqual(entry, Value(kSecuredMarker))) return entry;
    Ref<Error> error;
    Value secret = KXKeychainUtils::getPasswordForUsernameAndServiceName(account(), Value(pref), &error);
    if (error) {
        _KXLogVerbose(kKXLogWarning, "Error retrieving item from keychain.\nError: %@\nReason: %@",
                      descriptionOf(error), reasonOf(error));
        if (failed) *failed = true;
        return {};
    }
    return secret;
}

// Whether the preferences can hold the value: a configured value may be anything (a
// definition, a record), and one they cannot hold is refused, named with its key.
bool storable(const Value& value, const std::string& pref) {
    std::string why;
    if (plat::PropertyList::isValid(value, &why)) return true;
    _KXLogVerbose(kKXLogCritical, "Setting %@ not saved: its value cannot be kept in the preferences (%@)", pref, why);
    return false;
}

// Removes the keychain item behind a marker; logs a failure.
void deleteSecret(const std::string& pref) {
    Ref<Error> error;
    if (!KXKeychainUtils::deleteItemForUsernameAndServiceName(account(), Value(pref), &error) && error) {
        _KXLogVerbose(kKXLogWarning, "Error deleting item from keychain.\nError: %@\nReason: %@", descriptionOf(error),
                      reasonOf(error));
    }
}

bool isMarker(const Value& entry) { return KXEqual(entry, Value(kSecuredMarker)); }

// What a preference held before a change, and its secret when it was a marker: what is put
// back when the preferences' file does not take the change.
struct Before {
    std::string pref;
    Value entry;
    Value secret;
    bool secretWritten = false;  // the change wrote the keychain item
};

Before before(const std::string& pref) {
    Before b{pref, defaults()->objectForKey(pref), {}};
    if (isMarker(b.entry)) b.secret = readEntry(pref, nullptr);
    return b;
}

// Writes the preferences out. A change the file did not take is taken back, entries and the
// keychain items the change wrote alike, so that this life reads what the next one will; the
// reason is logged and handed to `why`. Keychain items of entries the change removed are
// deleted only once the file no longer names them.
bool commit(const std::vector<Before>& changed, const std::vector<std::string>& removedSecrets, std::string* why) {
    auto prefs = defaults();
    Ref<Error> error;
    if (prefs->synchronize(&error)) {
        for (const std::string& pref : removedSecrets) deleteSecret(pref);
        return true;
    }
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
        if (it->entry.isAbsent()) {
            prefs->removeObjectForKey(it->pref);
        } else {
            prefs->setObjectForKey(it->entry, it->pref);
        }
        if (!it->secretWritten) continue;
        if (isMarker(it->entry) && it->secret.isPresent()) {
            storeSecret(it->secret, it->pref);
        } else if (!isMarker(it->entry)) {
            deleteSecret(it->pref);
        }
    }
    const std::string reason =
        "the preferences could not be written (" + (error ? error->localizedDescription() : std::string("unknown error")) + ")";
    _KXLogVerbose(kKXLogCritical, "Settings not saved: %@", Value(reason));
    if (why) *why = reason;
    return false;
}

}  // namespace

bool KXConfigManager::saveSettingValueForKeySharedUseKeychain(const Value& value, const Value& key, bool shared,
                                                              bool useKeychain, std::string* why) {
    std::optional<std::string> pref = preferenceKey(configPart(*this), key, shared, KeyUse::Save);
    if (!pref || value.isNil()) return false;
    Value stored = value;
    if (!useKeychain && !storable(value, *pref)) {
        if (why) *why = "its value cannot be kept in the preferences";
        return false;
    }
    Before was = before(*pref);
    if (useKeychain) {
        // A failed store leaves the old entry and item as they were.
        if (!storeSecret(value, *pref, why)) return false;
        was.secretWritten = true;
        stored = Value(kSecuredMarker);
    }
    defaults()->setObjectForKey(stored, *pref);
    return commit({was}, {}, why);
}

Value KXConfigManager::getSettingValueForKeyShared(const Value& key, bool shared) {
    std::optional<std::string> pref = preferenceKey(configPart(*this), key, shared, KeyUse::Read);
    if (!pref) return {};
    return readEntry(*pref, nullptr);
}

bool KXConfigManager::clearSettingValueForKeyShared(const Value& key, bool shared, std::string* why) {
    std::optional<std::string> pref = preferenceKey(configPart(*this), key, shared, KeyUse::Clear);
    if (!pref) return false;
    Before was = before(*pref);
    defaults()->removeObjectForKey(*pref);
    std::vector<std::string> removedSecrets;
    if (isMarker(was.entry)) removedSecrets.push_back(*pref);
    return commit({was}, removedSecrets, why);
}

bool KXConfigManager::saveSettingsSharedUseKeychainForKeys(const Ref<Dictionary>& settings, bool shared,
                                                           const Ref<Array>& keychainKeys, std::string* why) {
    std::unordered_set<std::string> secured;
    if (keychainKeys) {
        for (const Value& k : *keychainKeys) {
            if (k.isString()) secured.insert(k.str());
        }
    }
    if (!settings || settings->empty()) return true;
    std::string uid = configPart(*this);
    auto prefs = defaults();
    bool all = true;
    std::vector<Before> changed;
    std::vector<std::string> removedSecrets;
    for (const auto& [key, value] : *settings) {
        std::optional<std::string> pref = preferenceKey(uid, key, shared, KeyUse::Save);
        if (value.isNil()) continue;
        if (!pref) {
            all = false;
            continue;
        }
        if (key.isString() && secured.contains(key.str())) {
            // A value the keychain refused keeps the entry it had: a marker over an item that
            // was never written would lose the old value, and the secret's text must not land
            // in the preferences instead. The refusal is logged by the store.
            Before was = before(*pref);
            if (storeSecret(value, *pref)) {
                was.secretWritten = true;
                changed.push_back(std::move(was));
                prefs->setObjectForKey(Value(kSecuredMarker), *pref);
            } else {
                all = false;
            }
        } else if (storable(value, *pref)) {
            changed.push_back(before(*pref));
            prefs->setObjectForKey(value, *pref);
        } else {
            all = false;
        }
    }
    if (!commit(changed, removedSecrets, why)) return false;
    return all;
}

Ref<Dictionary> KXConfigManager::getSettingsForKeysShared(const Ref<Array>& keys, bool shared) {
    Ref<Dictionary> result = Dictionary::make();
    if (!keys || keys->empty()) return result;
    std::string uid = configPart(*this);
    bool failed = false;
    for (const Value& key : *keys) {
        std::optional<std::string> pref = preferenceKey(uid, key, shared, KeyUse::Read);
        if (!pref) continue;
        Value value = readEntry(*pref, &failed);
        if (value.isPresent()) result->setObjectForKey(value, Value(*pref));
    }
    return failed ? nullptr : result;
}

bool KXConfigManager::clearSettingsForKeysShared(const Ref<Array>& keys, bool shared, std::string* why) {
    if (!keys || keys->empty()) return true;
    std::string uid = configPart(*this);
    bool all = true;
    std::vector<Before> changed;
    std::vector<std::string> removedSecrets;
    for (const Value& key : *keys) {
        if (std::optional<std::string> pref = preferenceKey(uid, key, shared, KeyUse::Clear)) {
            changed.push_back(before(*pref));
            if (isMarker(changed.back().entry)) removedSecrets.push_back(*pref);
            defaults()->removeObjectForKey(*pref);
        } else {
            all = false;
        }
    }
    if (!commit(changed, removedSecrets, why)) return false;
    return all;
}

}  // namespace kx
