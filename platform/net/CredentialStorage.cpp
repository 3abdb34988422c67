#include "platform/net/CredentialStorage.h"

#include <map>
#include <mutex>

#include "platform/device/Keychain.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

constexpr const char* kService = "kx.credential";

plat::Mutex& sessionLock() {
    static plat::Mutex m;
    return m;
}

std::map<std::string, URLCredential>& session() {
    // Never destroyed: requests on threads the application detached may ask for credentials while
    // static objects are torn down at exit.
    static auto& s = *new std::map<std::string, URLCredential>();
    return s;
}

// One keychain service per space: the space's items never mix with another's.
std::string serviceFor(const URLProtectionSpace& space) { return std::string(kService) + " " + space.key(); }

}  // namespace

URLProtectionSpace URLProtectionSpace::server(std::string host, int port, std::string protocol,
                                              std::optional<std::string> realm) {
    URLProtectionSpace s;
    s.host = std::move(host);
    s.port = port;
    s.protocol = std::move(protocol);
    s.realm = std::move(realm);
    return s;
}

URLProtectionSpace URLProtectionSpace::proxy(std::string host, int port, std::optional<std::string> realm) {
    URLProtectionSpace s;
    s.host = std::move(host);
    s.port = port;
    s.proxyType = "HTTP";
    s.realm = std::move(realm);
    return s;
}

std::string URLProtectionSpace::key() const {
    // Every part is length-prefixed so that no choice of texts makes two spaces collide.
    std::string out;
    auto part = [&](const std::string& s) { out += std::to_string(s.size()) + ":" + s + ";"; };
    part(proxyType.empty() ? protocol : "proxy-" + proxyType);
    part(host);
    part(std::to_string(port));
    part(realm ? "r" + *realm : std::string("-"));
    part(authenticationMethod);
    return out;
}

std::optional<URLCredential> CredentialStorage::defaultCredentialForProtectionSpace(const URLProtectionSpace& space,
                                                                                    int* status) {
    if (status) *status = Keychain::kSuccess;
    std::string key = space.key();
    {
        std::lock_guard l(sessionLock());
        auto it = session().find(key);
        if (it != session().end()) return it->second;
    }
    KeychainItem item;
    KeychainQuery q;
    q.service = serviceFor(space);
    const int found = Keychain::copyMatching(q, &item);
    if (found != Keychain::kSuccess) {
        if (status && found != Keychain::kItemNotFound) *status = found;
        return std::nullopt;
    }
    URLCredential c;
    c.user = item.account;
    c.password = item.data ? std::string(item.data->view()) : std::string();
    c.persistence = URLCredential::Persistence::Permanent;
    return c;
}

int CredentialStorage::setDefaultCredentialForProtectionSpace(const URLCredential& credential,
                                                              const URLProtectionSpace& space) {
    if (credential.persistence != URLCredential::Persistence::Permanent) {
        // The kept one goes first: a failure leaves the space as it was.
        const int removed = removeCredentialForProtectionSpace(space);
        if (removed != Keychain::kSuccess || credential.persistence == URLCredential::Persistence::None) return removed;
        std::lock_guard l(sessionLock());
        session()[space.key()] = credential;
        return Keychain::kSuccess;
    }
    KeychainItem item;
    item.service = serviceFor(space);
    item.account = credential.user;
    item.data = kx::Data::fromString(credential.password);
    KeychainQuery q;
    q.service = item.service;
    // The old credential and the new one change places in one hold of the store: another
    // process never finds the space empty, and a store that refuses keeps the old one.
    const int status = Keychain::replace(q, item);
    if (status == Keychain::kSuccess) {
        std::lock_guard l(sessionLock());
        session().erase(space.key());
    }
    return status;
}

int CredentialStorage::removeCredentialForProtectionSpace(const URLProtectionSpace& space) {
    {
        std::lock_guard l(sessionLock());
        session().erase(space.key());
    }
    KeychainQuery q;
    q.service = serviceFor(space);
    const int status = Keychain::remove(q);
    return status == Keychain::kItemNotFound ? Keychain::kSuccess : status;
}

void CredentialStorage::resetSessionCredentials() {
    std::lock_guard l(sessionLock());
    session().clear();
}

}  // namespace plat
