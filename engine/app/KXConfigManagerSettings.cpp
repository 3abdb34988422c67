// The settings store: small named values a configuration keeps in the user preferences, the
// secret ones in the keychain with only a marker left in the preferences.
#include <optional>
#include <string>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXKeychainUtils.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

namespace {

constexpr const char* kSecuredMarker = "[SECURED]";

// The preference key of a setting; none for a missing key, or for an engine key when saving.
std::optional<std::string> preferenceKey(const KXConfigManager& manager, const Value& key, bool shared, bool forWrite) {
    if (!key.isString() || key.str().empty()) return std::nullopt;
    const std::string& k = key.str();
    if (k.starts_with("kx_")) {
        if (forWrite) {
            _KXLogVerbose(kKXLogWarning, "Attempt to set a system key rejected: %@", key);
            return std::nullopt;
        }
        return k;
    }
    if (shared) return "kx_setting_" + k;
    std::optional<Value> uid = manager.currentConfigUid();
    if (!uid || !uid->isString() || uid->str().empty()) return std::nullopt;
    return "kx_setting_" + uid->str() + "_" + k;
}

}  // namespace

void KXConfigManager::saveSettingValueForKeySharedUseKeychain(const Value& value, const Value& key, bool shared,
                                                              bool useKeychain) {
    std::optional<std::string> pref = preferenceKey(*this, key, shared, true);
    if (!pref || value.isAbsent()) return;
    Value stored = value;
    if (useKeychain) {
        Ref<Error> error;
        Value text = value.isString() ? value : Value(value.description());
        if (!KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting(
                Value(KXAppDelegate::appDelegate()->appId), text, Value(*pref), true, &error)) {
            _KXLogVerbose(kKXLogCritical, "Error storing item in keychain.\nError: %@\nReason: %@",
                          error ? Value(error->localizedDescription()) : Value(),
                          error ? error->localizedFailureReason() : Value());
            return;
        }
        stored = Value(kSecuredMarker);
    }
    auto defaults = plat::UserDefaults::standardUserDefaults();
    defaults->setObjectForKey(stored, *pref);
    defaults->synchronize();
}

Value KXConfigManager::getSettingValueForKeyShared(const Value& key, bool shared) {
    std::optional<std::string> pref = preferenceKey(*this, key, shared, false);
    if (!pref) return {};
    Value entry = plat::UserDefaults::standardUserDefaults()->objectForKey(*pref);
    if (entry.isAbsent()) return {};
    if (KXEqual(entry, Value(kSecuredMarker))) {
        Ref<Error> error;
        Value secret = KXKeychainUtils::getPasswordForUsernameAndServiceName(Value(KXAppDelegate::appDelegate()->appId),
                                                                            Value(*pref), &error);
        if (error) {
            _KXLogVerbose(kKXLogWarning, "Error retrieving item from keychain.\nError: %@\nReason: %@",
                          Value(error->localizedDescription()), error->localizedFailureReason());
            return {};
        }
        return secret;
    }
    return entry;
}

void KXConfigManager::clearSettingValueForKeyShared(const Value& key, bool shared) {
    std::optional<std::string> pref = preferenceKey(*this, key, shared, true);
    if (!pref) return;
    auto defaults = plat::UserDefaults::standardUserDefaults();
    if (KXEqual(defaults->objectForKey(*pref), Value(kSecuredMarker))) {
        // The secret goes with its marker: nothing may be left to read back later.
        Ref<Error> error;
        if (!KXKeychainUtils::deleteItemForUsernameAndServiceName(Value(KXAppDelegate::appDelegate()->appId),
                                                                  Value(*pref), &error) &&
            error) {
            _KXLogVerbose(kKXLogWarning, "Error removing item from keychain.\nError: %@\nReason: %@",
                          Value(error->localizedDescription()), error->localizedFailureReason());
        }
    }
    defaults->removeObjectForKey(*pref);
    defaults->synchronize();
}

void KXConfigManager::saveSettingsSharedUseKeychainForKeys(const Ref<Dictionary>& settings, bool shared,
                                                           const Ref<Array>& keychainKeys) {
    if (!settings) return;
    for (const auto& [key, value] : *settings) {
        bool secure = keychainKeys && keychainKeys->containsObject(key);
        saveSettingValueForKeySharedUseKeychain(value, key, shared, secure);
    }
}

void KXConfigManager::clearSettingsForKeysShared(const Ref<Array>& keys, bool shared) {
    if (!keys) return;
    for (const Value& key : *keys) clearSettingValueForKeyShared(key, shared);
}

}  // namespace kx
