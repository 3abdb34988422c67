#pragma once
// The platform's HTTP authentication object: made from a 401 or 407 response, it knows the
// challenge's scheme and realm, and answers it by adding "Authorization" (server) or
// "Proxy-Authorization" (proxy) to a request message. Schemes answered: Basic, Digest (MD5,
// MD5-sess, qop "auth" or none) and NTLM (version 2 responses; its three legs must travel on
// one connection). Negotiate is recognised but cannot be answered with a user name and
// password.
//
// One object follows one exchange: each later challenge of the same exchange is handed to
// updateWithResponse(), which takes a fresh Digest nonce (stale=true) or NTLM's server
// challenge, and turns the object invalid (kErrorBadPassword) when the server has refused
// the credentials applied, so that a refusal is never answered with the same credentials
// again. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace kx {
class Dictionary;
}

namespace plat {

class HTTPMessage;

inline constexpr const char* kHTTPAuthenticationSchemeBasic = "Basic";
inline constexpr const char* kHTTPAuthenticationSchemeDigest = "Digest";
inline constexpr const char* kHTTPAuthenticationSchemeNTLM = "NTLM";
inline constexpr const char* kHTTPAuthenticationSchemeNegotiate = "Negotiate";
// Keys of a credentials dictionary.
inline constexpr const char* kHTTPAuthenticationUsername = "kCFHTTPAuthenticationUsername";
inline constexpr const char* kHTTPAuthenticationPassword = "kCFHTTPAuthenticationPassword";
inline constexpr const char* kHTTPAuthenticationAccountDomain = "kCFHTTPAuthenticationAccountDomain";

class HTTPAuthentication : public kx::Object {
public:
    static const kx::Class& staticClass();
    const kx::Class& classInfo() const override { return staticClass(); }

    // Error codes (the HTTP error domain's) of an invalid object.
    static constexpr int kErrorBadParameter = -1000;
    static constexpr int kErrorBadUserName = -1001;
    static constexpr int kErrorBadPassword = -1002;

    // From the response's "WWW-Authenticate" (401) or "Proxy-Authenticate" (407) fields; the
    // strongest scheme offered wins (NTLM, Digest, Basic, then Negotiate). Null when the
    // response offers none of these.
    static kx::Ref<HTTPAuthentication> fromResponse(const HTTPMessage& response);

    HTTPAuthentication() = default;  // the registry's blank instance; use fromResponse

    // False once the object can no longer answer; `errorCode` then says why.
    bool isValid(int* errorCode = nullptr) const;
    std::string method() const;
    std::optional<std::string> realm() const;
    bool isProxy() const { return proxy_; }
    // NTLM needs an account domain; Negotiate needs no user name and password.
    bool requiresAccountDomain() const;
    bool requiresUserNameAndPassword() const;
    // NTLM's legs are bound to one connection.
    bool requiresOrderedRequests() const;

    // A later challenge of the same exchange (see above).
    void updateWithResponse(const HTTPMessage& response);

    // Adds the authorization field for the credentials (user name, password and, for NTLM,
    // account domain, under the keys above) to the request. False when the object is invalid,
    // the credentials lack a user name or password, or the request is not a request.
    bool applyCredentials(HTTPMessage& request, const kx::Dictionary& credentials);

private:
    bool parseChallenge(const HTTPMessage& response);

    mutable plat::Mutex lock_;
    bool proxy_ = false;
    std::string method_;
    std::map<std::string, std::string> params_;  // Digest parameters (names lower-cased)
    std::string token_;                          // NTLM's base64 token, when the challenge had one
    bool valid_ = true;
    int error_ = 0;
    bool applied_ = false;
    int ntlmLeg_ = 0;  // 0 nothing sent, 1 negotiate sent, 3 authenticate sent
    std::string ntlmServerChallenge_;
    std::string ntlmTargetInfo_;
    unsigned nonceCount_ = 0;
};

}  // namespace plat
