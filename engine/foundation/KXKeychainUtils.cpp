/*
 * Reads, stores and removes passwords as keychain items, and turns the keychain's status codes
 * into errors of one domain. A store begins with a read, whose outcome picks the next step: a
 * password found is kept or updated, an item without a usable one is removed and added anew, and
 * other read errors end the store. No state is kept between calls, and each public method clears
 * the caller's error before anything else.
 */
#include "engine/foundation/KXKeychainUtils.h"

#include "platform/device/Keychain.h"
#include "platform/runtime/Error.h"

namespace kx {

namespace {

// Tests the type alone: an empty string counts as given and goes on to the keychain.
bool missing(const Value& v) { return !v.isString(); }

// `doing` is what the store was asked: "read" or "written".
void setError(Ref<Error>* error, std::int64_t code, const char* doing = "written") {
    if (!error) return;
    // A store the system would not let us read or change says the system's reason.
    if (std::string why = code == plat::Keychain::kIO ? plat::Keychain::lastFailure() : std::string(); !why.empty()) {
        *error = Error::make(kKXKeychainUtilsErrorDomain, code, std::string("The keychain could not be ") + doing + ": " + why);
        return;
    }
    // A kIO for which the keychain gives no reason falls through to here and ends in the plain
    // error below.
    if (code == plat::Keychain::kBusy) {
        *error = Error::make(kKXKeychainUtilsErrorDomain, code,
                             std::string("The keychain could not be ") + doing + ": another process holds it");
        return;
    }
    *error = Error::make(kKXKeychainUtilsErrorDomain, code);
}

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // Must come before the inner loop, which reads up to s[i + len - 1] without checking the
        // size again.
        if (len == 0 || i + len > s.size()) return false;
        // Keeps the lead byte's payload bits: for 0xC3 0xA9 the mask is 0x1F and cp starts at 3,
        // then the loop makes it (3 << 6) | 0x29 = 0xE9.
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses surrogates and forms longer than the value needs: 0xE0 0x80 0xAF decodes to
        // 0x2F, which is under 0x800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

// Without an error pointer a caller cannot tell a failed read from an item never stored: both
// return absent.
Value KXKeychainUtils::getPasswordForUsernameAndServiceName(const Value& username, const Value& serviceName,
                                                            Ref<Error>* error) {
    if (error) *error = nullptr;
    if (missing(username) || missing(serviceName)) {
        setError(error, kKXKeychainMissingArgument);
        return {};
    }
    plat::KeychainQuery query;
    query.service = *serviceName.string();
    query.account = *username.string();

    int status = plat::Keychain::copyMatching(query, nullptr);
    if (status == plat::Keychain::kItemNotFound) return {};
    if (status != plat::Keychain::kSuccess) {
        setError(error, status, "read");
        return {};
    }
    plat::KeychainItem item;
    status = plat::Keychain::copyMatching(query, &item);
    if (status == plat::Keychain::kSuccess && item.data) {
        // Bytes that are not UTF-8 cannot be the password we stored; treating them as a
        // missing password lets a later store replace the item instead of colliding with it.
        if (validUtf8(item.data->view())) return Value(std::string(item.data->view()));
        setError(error, kKXKeychainNoPassword);
        return {};
    }
    // Success without data, and an item gone since the first query, get the same code.
    if (status == plat::Keychain::kSuccess || status == plat::Keychain::kItemNotFound) {
        setError(error, kKXKeychainNoPassword);
        return {};
    }
    setError(error, status, "read");
    return {};
}

bool KXKeychainUtils::storeUsernameAndPasswordForServiceNameUpdateExisting(const Value& username,
                                                                           const Value& password,
                                                                           const Value& serviceName,
                                                                           bool updateExisting, Ref<Error>* error) {
    if (error) *error = nullptr;
    if (missing(username) || missing(password) || missing(serviceName)) {
        setError(error, kKXKeychainMissingArgument);
        return false;
    }
    // A local error, so that the read's outcome steers the store even when the caller passed no
    // pointer.
    Ref<Error> readError;
    Value existing = getPasswordForUsernameAndServiceName(username, serviceName, &readError);
    // Happens whatever updateExisting says, since there is no usable password to preserve.
    if (readError && readError->code() == kKXKeychainNoPassword) {
        if (!deleteItemForUsernameAndServiceName(username, serviceName, &readError)) {
            if (error) *error = readError;
            return false;
        }
        existing = Value();
    } else if (readError) {
        // Going on would take an item that could not be read for one that does not exist, and add
        // it.
        if (error) *error = readError;
        return false;
    }

    // True does not prove that the given password is stored: with "a" kept, "b" given and
    // updateExisting false, "a" stays.
    if (existing.isPresent() && (existing == password || !updateExisting)) return true;

    const std::string& service = *serviceName.string();
    const std::string& account = *username.string();
    const Data bytes = Data::fromString(*password.string());
    int status;
    // A password still present here differs from the new one and may be replaced.
    if (existing.isPresent()) {
        plat::KeychainQuery query;
        query.service = service;
        query.label = service;
        query.account = account;
        status = plat::Keychain::update(query, bytes);
    } else {
        status = plat::Keychain::add(plat::KeychainItem{service, account, service, bytes});
    }
    if (status != plat::Keychain::kSuccess) {
        setError(error, status);
        return false;
    }
    return true;
}

bool KXKeychainUtils::deleteItemForUsernameAndServiceName(const Value& username, const Value& serviceName,
                                                          Ref<Error>* error) {
    if (error) *error = nullptr;
    if (missing(username) || missing(serviceName)) {
        setError(error, kKXKeychainMissingArgument);
        return false;
    }
    plat::KeychainQuery query;
    query.service = *serviceName.string();
    query.account = *username.string();
    const int status = plat::Keychain::remove(query);
    if (status != plat::Keychain::kSuccess) {
        setError(error, status);
        return false;
    }
    return true;
}

}  // namespace kx
