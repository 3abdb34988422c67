#pragma once
// Secrets kept as generic-password items of the keychain, addressed by user name (account)
// and service name. Errors are in "KXKeychainUtilsErrorDomain": -2000 a user name, password
// or service name is missing; -1999 the item exists but carries no password; any other code
// is the keychain's own status.
#include <cstdint>

#include "platform/runtime/Value.h"

namespace kx {

class Error;

inline constexpr const char* kKXKeychainUtilsErrorDomain = "KXKeychainUtilsErrorDomain";
inline constexpr std::int64_t kKXKeychainMissingArgument = -2000;
inline constexpr std::int64_t kKXKeychainNoPassword = -1999;

class KXKeychainUtils {
public:
    // The password, or absent. An item that was never stored is absent with no error.
    // Arguments that are absent or not strings count as missing.
    static Value getPasswordForUsernameAndServiceName(const Value& username, const Value& serviceName,
                                                      Ref<Error>* error = nullptr);
    // YES also when nothing needed writing (same password, or an existing one that may not
    // be updated).
    [[nodiscard]] static bool storeUsernameAndPasswordForServiceNameUpdateExisting(const Value& username, const Value& password,
                                                                     const Value& serviceName, bool updateExisting,
                                                                     Ref<Error>* error = nullptr);
    [[nodiscard]] static bool deleteItemForUsernameAndServiceName(const Value& username, const Value& serviceName,
                                                    Ref<Error>* error = nullptr);
};

}  // namespace kx
