#pragma once
// The platform's shared credential storage: one default credential (user name and password)
// per protection space (host, port, protocol or proxy kind, realm). Permanent credentials
// live in the keychain file of the application's home, never in the preferences; a
// credential for the session only is kept in memory. Thread-safe.
#include <optional>
#include <string>

namespace plat {

struct URLProtectionSpace {
    std::string host;
    int port = 0;
    std::string protocol;   // "http", "https"; empty for a proxy
    std::string proxyType;  // "HTTP" for a proxy space, else empty
    std::optional<std::string> realm;
    std::string authenticationMethod = "NSURLAuthenticationMethodDefault";

    static URLProtectionSpace server(std::string host, int port, std::string protocol,
                                     std::optional<std::string> realm);
    static URLProtectionSpace proxy(std::string host, int port, std::optional<std::string> realm);
    // The text that names the space in the store.
    std::string key() const;
};

struct URLCredential {
    enum class Persistence { None, ForSession, Permanent };
    std::string user;
    std::string password;
    Persistence persistence = Persistence::Permanent;
};

// Where the keychain cannot be read or written (another process holds it past the wait's bound,
// its file is damaged) the keychain's status is answered: a lookup that failed is not "none kept",
// and a change that failed is not made.
class CredentialStorage {
public:
    // None kept, or none read: `status` (when given) tells which, Keychain::kSuccess for none kept.
    static std::optional<URLCredential> defaultCredentialForProtectionSpace(const URLProtectionSpace& space,
                                                                            int* status = nullptr);
    // Replaces the space's default credential (a credential of persistence None is not kept);
    // on failure the credential kept before stays.
    [[nodiscard]] static int setDefaultCredentialForProtectionSpace(const URLCredential& credential, const URLProtectionSpace& space);
    // Keychain::kSuccess also when none was kept.
    [[nodiscard]] static int removeCredentialForProtectionSpace(const URLProtectionSpace& space);
    // Forgets what is kept for the session (tests).
    static void resetSessionCredentials();
};

}  // namespace plat
