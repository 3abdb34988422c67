/*
 * Answers 401 and 407 challenges with Basic, Digest or NTLM credentials. An object is made from
 * the first challenge; applyCredentials writes the authorization field into a request, and
 * updateWithResponse reads the next challenge to decide whether another try makes sense. NTLM
 * needs that cycle twice: the first apply sends an opening message, the update stores the server's
 * challenge, and the second apply answers it. The scheme, its parameters and the progress made are
 * shared state under lock_. Once an object has become invalid, nothing here makes it valid again.
 */
#include "platform/net/HTTPAuthentication.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/foundation/Digest.h"
#include "platform/foundation/URL.h"
#include "platform/net/HTTPMessage.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace plat {

KX_CLASS_NAMED(HTTPAuthentication, "CFHTTPAuthentication", kx::Object) {}

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lower case matters: Digest hashes this text again, so capital letters would change the result.
std::string hex(const kx::Data& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < d.size(); ++i) {
        out += digits[d.bytes()[i] >> 4];
        out += digits[d.bytes()[i] & 15];
    }
    return out;
}

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 4 bytes of input need 4 *
    // (6 / 3) = 8 characters plus that one. The resize below cuts it off.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    // Base64 comes in groups of four characters; other lengths are refused before the decoder sees
    // them.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so each '=' takes one off: "TQ=="
    // gives 3 bytes, of which 1 is real.
    std::size_t size = static_cast<std::size_t>(n);
    if (text.ends_with("==")) size -= 2;
    else if (text.ends_with("=")) size -= 1;
    out.resize(size);
    return out;
}

std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
    return out;
}

// MD4, which NTLM's password hash is made of (OpenSSL keeps it out of its default provider).
std::string md4(std::string_view input) {
    auto rotl = [](std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); };
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::string msg(input);
    std::uint64_t bits = static_cast<std::uint64_t>(input.size()) * 8;
    // Padding makes whole blocks of 64 bytes: a 0x80 byte, zeros up to 56, then the bit length in
    // 8 bytes, lowest first. For 3 bytes of input that is 3 + 1 + 52 + 8 = 64.
    msg += '\x80';
    while (msg.size() % 64 != 56) msg += '\0';
    for (int i = 0; i < 8; ++i) msg += static_cast<char>((bits >> (8 * i)) & 0xff);
    for (std::size_t off = 0; off < msg.size(); off += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + off + 4 * i);
            // The top byte is widened to unsigned first, since shifting an int of 0x80 or more by
            // 24 would run into the sign bit.
            x[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        auto F = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); };
        auto G = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); };
        auto H = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };
        static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t t = rotl(a + F(b, c, d) + x[i], r1[i % 4]);
            // The four registers trade roles after each step, so one formula serves all 16 steps
            // of a round.
            a = d; d = c; c = b; b = t;
        }
        // The second and third rounds read the same 16 words in another order, given by these
        // index tables.
        static const int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t t = rotl(a + G(b, c, d) + x[o2[i]] + 0x5a827999, r2[i % 4]);
            a = d; d = c; c = b; b = t;
        }
        static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t t = rotl(a + H(b, c, d) + x[o3[i]] + 0x6ed9eba1, r3[i % 4]);
            a = d; d = c; c = b; b = t;
        }
        // Each block adds to the running state, so the next block starts from the sum and the
        // blocks depend on their order.
        h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    }
    std::string out;
    for (auto v : h)
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// UTF-8 to UTF-16 little-endian (NTLM's wire form of names and passwords).
std::string utf16le(std::string_view s) {
    std::string out;
    auto put = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xff);
        out += static_cast<char>((u >> 8) & 0xff);
    };
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int extra;
        // The lead byte tells how many continuation bytes follow, each of which adds six bits.
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c >> 5) == 6) { cp = c & 0x1f; extra = 1; }
        else if ((c >> 4) == 14) { cp = c & 0x0f; extra = 2; }
        else { cp = c & 0x07; extra = 3; }
        ++i;
        // The bound on i stops a sequence that is cut off at the end of the text from reading past
        // it.
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
        // Code points past 0xFFFF need two units: 0x1F600 leaves 0xF600, which gives 0xD83D and
        // 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xd800 + (cp >> 10));
            put(0xdc00 + (cp & 0x3ff));
        } else {
            put(cp);
        }
    }
    return out;
}

std::string asciiUpper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void le16(std::string& out, std::size_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
// A read that would pass the end gives 0, so fields of a short message come out as zero; read16
// does the same.
std::uint32_t read32(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t read16(std::string_view s, std::size_t at) {
    if (at + 2 > s.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::uint32_t kNTLMFlags = 0x00000001 /* unicode */ | 0x00000004 /* request target */ |
                                     0x00000200 /* NTLM */ | 0x00008000 /* always sign */ |
                                     0x00080000 /* extended session security */ | 0x00800000 /* target info */;

std::string ntlmNegotiate() {
    // The length is passed because the signature holds a NUL, at which a plain literal would end.
    std::string m("NTLMSSP\0", 8);
    le32(m, 1);
    le32(m, kNTLMFlags);
    m.append(16, '\0');  // no domain, no workstation
    return m;
}

std::string ntlmAuthenticate(const std::string& serverChallenge, const std::string& targetInfo,
                             const std::string& user, const std::string& password, const std::string& domain) {
    std::string ntHash = md4(utf16le(password));
    // Only the user name is put in upper case; the domain goes in as given. The resulting key
    // signs both responses below.
    std::string v2Hash(hmacMD5(ntHash, utf16le(asciiUpper(user) + domain)).view());
    std::string clientChallenge = randomBytes(8);
    // Time in 100 ns steps since 1601.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Microseconds times 10 are 100 ns steps since 1970; the constant adds the steps from 1601 to
    // 1970.
    std::uint64_t stamp = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) * 10 +
                          116444736000000000ULL;
    std::string blob("\x01\x01\0\0\0\0\0\0", 8);
    for (int i = 0; i < 8; ++i) blob += static_cast<char>((stamp >> (8 * i)) & 0xff);
    blob += clientChallenge;
    blob.append(4, '\0');
    blob += targetInfo;
    blob.append(4, '\0');
    // The proof covers the server's challenge and the blob, but only the blob is sent along, since
    // the server knows its own challenge.
    std::string proof(hmacMD5(v2Hash, serverChallenge + blob).view());
    std::string nt = proof + blob;
    std::string lm = std::string(hmacMD5(v2Hash, serverChallenge + clientChallenge).view()) + clientChallenge;
    std::string d16 = utf16le(domain), u16 = utf16le(user), w16 = utf16le("KX");

    std::string m("NTLMSSP\0", 8);
    le32(m, 3);
    // The payload starts right after the fixed part: 8 bytes of signature, 4 of type, six fields
    // of 8 bytes and 4 of flags make 64.
    std::size_t offset = 64;
    // Writes a field's length twice and its offset, then moves the offset on by the length. It
    // must therefore be called in the order in which the payload is appended.
    auto field = [&](const std::string& value) {
        le16(m, value.size());
        le16(m, value.size());
        le32(m, static_cast<std::uint32_t>(offset));
        offset += value.size();
    };
    field(lm);
    field(nt);
    field(d16);
    field(u16);
    field(w16);
    field(std::string());  // no session key
    le32(m, kNTLMFlags);
    // Same order as the field() calls above; another order would make the offsets point at the
    // wrong values.
    m += lm + nt + d16 + u16 + w16;
    return m;
}

// "name=value, name="quoted value", ..." after the scheme word.
std::map<std::string, std::string> parseParams(std::string_view text) {
    // Names are stored in lower case and a repeated name keeps its last value. A quoted value may
    // hold commas: realm="a, b", qop=auth gives "a, b" and "auth".
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
        std::size_t nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ',') ++i;
        std::string name = lower(std::string(text.substr(nameStart, i - nameStart)));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // A word without '=' is dropped; the next pass goes on from the comma or ends with the
        // text.
        if (i >= text.size() || text[i] != '=') {
            continue;
        }
        ++i;
        while (i < text.size() && text[i] == ' ') ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                // A backslash is skipped and the character after it taken as it is, so an escaped
                // quote does not end the value.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value += text[i++];
            }
            // Steps over the closing quote. If there was none, i is now past the end, which the
            // loop conditions allow for.
            ++i;
        } else {
            std::size_t start = i;
            while (i < text.size() && text[i] != ',') ++i;
            value = std::string(text.substr(start, i - start));
            while (!value.empty() && value.back() == ' ') value.pop_back();
        }
        if (!name.empty()) out[name] = value;
    }
    return out;
}

// The highest rank is preferred, and 0 marks a scheme not known here. Negotiate stands last
// because applyCredentials cannot answer it, so it is chosen only when no other known scheme is
// offered.
int rank(const std::string& scheme) {
    if (scheme == "ntlm") return 4;
    if (scheme == "digest") return 3;
    if (scheme == "basic") return 2;
    if (scheme == "negotiate") return 1;
    return 0;
}

struct Challenge {
    std::string scheme;  // lower case
    std::string rest;
};

std::optional<Challenge> bestChallenge(const HTTPMessage& response, bool proxy) {
    std::string field = proxy ? "proxy-authenticate" : "www-authenticate";
    std::optional<Challenge> best;
    for (const auto& [name, value] : response.headerFields()) {
        if (lower(name) != field) continue;
        std::size_t start = value.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        std::size_t end = value.find_first_of(" \t", start);
        std::string scheme = lower(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // A scheme word directly followed by a comma would otherwise not be recognised.
        if (scheme.ends_with(",")) scheme.pop_back();
        if (!rank(scheme)) continue;
        // The strict comparison keeps the first of several challenges of equal rank.
        if (!best || rank(scheme) > rank(best->scheme)) {
            best = Challenge{scheme, end == std::string::npos ? std::string() : value.substr(end + 1)};
        }
    }
    return best;
}

// Expects a scheme that rank() knows, in lower case; whatever is not one of the first three comes
// out as Negotiate.
std::string canonicalScheme(const std::string& lowered) {
    if (lowered == "ntlm") return kHTTPAuthenticationSchemeNTLM;
    if (lowered == "digest") return kHTTPAuthenticationSchemeDigest;
    if (lowered == "basic") return kHTTPAuthenticationSchemeBasic;
    return kHTTPAuthenticationSchemeNegotiate;
}

// A missing entry and one that is not a string both read as empty text.
std::string text(const kx::Dictionary& d, const char* key) {
    kx::Value v = d.objectForKey(key);
    return v.isString() ? v.str() : std::string();
}

}  // namespace

kx::Ref<HTTPAuthentication> HTTPAuthentication::fromResponse(const HTTPMessage& response) {
    int status = response.statusCode();
    if (status != 401 && status != 407) return nullptr;
    auto a = std::make_shared<HTTPAuthentication>();
    // The status decides which header pair is used from here on: 407 reads and answers the proxy
    // fields, 401 the server's.
    a->proxy_ = status == 407;
    if (!a->parseChallenge(response)) return nullptr;
    return a;
}

// Takes no lock itself: updateWithResponse already holds lock_, and in fromResponse no one else
// has the object yet.
bool HTTPAuthentication::parseChallenge(const HTTPMessage& response) {
    auto c = bestChallenge(response, proxy_);
    if (!c) return false;
    method_ = canonicalScheme(c->scheme);
    params_.clear();
    token_.clear();
    if (c->scheme == "ntlm" || c->scheme == "negotiate") {
        std::size_t start = c->rest.find_first_not_of(" \t");
        // The token ends at a space, tab or comma. Without one the count is larger than the rest
        // of the text, and substr stops at the end.
        if (start != std::string::npos) token_ = c->rest.substr(start, c->rest.find_first_of(" \t,", start) - start);
    } else {
        params_ = parseParams(c->rest);
    }
    return true;
}

bool HTTPAuthentication::isValid(int* errorCode) const {
    std::lock_guard l(lock_);
    // The code is read under the same lock as the flag, so the two belong together.
    if (errorCode) *errorCode = error_;
    return valid_;
}

std::string HTTPAuthentication::method() const {
    std::lock_guard l(lock_);
    return method_;
}

std::optional<std::string> HTTPAuthentication::realm() const {
    std::lock_guard l(lock_);
    // For these schemes parseChallenge stores a token and no parameters, so there is no realm to
    // give.
    if (method_ == kHTTPAuthenticationSchemeNTLM || method_ == kHTTPAuthenticationSchemeNegotiate) return std::nullopt;
    auto it = params_.find("realm");
    if (it == params_.end()) return std::nullopt;
    return it->second;
}

bool HTTPAuthentication::requiresAccountDomain() const { return method() == kHTTPAuthenticationSchemeNTLM; }
bool HTTPAuthentication::requiresUserNameAndPassword() const {
    return method() != kHTTPAuthenticationSchemeNegotiate;
}
// The NTLM exchange spans two requests, with ntlmLeg_ and the server's challenge carried from one
// to the next, so they cannot be reordered.
bool HTTPAuthentication::requiresOrderedRequests() const { return method() == kHTTPAuthenticationSchemeNTLM; }

void HTTPAuthentication::updateWithResponse(const HTTPMessage& response) {
    std::lock_guard l(lock_);
    // An invalid object keeps its first error code, whatever arrives later.
    if (!valid_) return;
    auto invalidate = [&](int code) {
        valid_ = false;
        error_ = code;
    };
    auto c = bestChallenge(response, proxy_);
    if (!c || canonicalScheme(c->scheme) != method_) {
        // The server no longer offers what was answered: the credentials were not taken.
        if (applied_) invalidate(kErrorBadPassword);
        else invalidate(kErrorBadParameter);
        return;
    }
    // Nothing has been answered yet, so this is no refusal: the new challenge simply replaces the
    // old one.
    if (!applied_) {
        parseChallenge(response);
        return;
    }
    if (method_ == kHTTPAuthenticationSchemeDigest) {
        auto params = parseParams(c->rest);
        auto stale = params.find("stale");
        bool sameRealm = params["realm"] == params_["realm"];
        // A stale answer in the same realm turns down the nonce and not the password. The new
        // parameters are taken and their count starts again, so the same credentials can be
        // applied once more.
        if (stale != params.end() && lower(stale->second) == "true" && sameRealm) {
            params_ = params;
            nonceCount_ = 0;
            return;
        }
        invalidate(kErrorBadPassword);
        return;
    }
    if (method_ == kHTTPAuthenticationSchemeNTLM) {
        std::size_t start = c->rest.find_first_not_of(" \t");
        std::string token =
            start == std::string::npos ? std::string() : c->rest.substr(start, c->rest.find_first_of(" \t,", start) - start);
        // Only a token that follows our first message can be the server's challenge. Without a
        // token, or after the final answer, the challenge means that the credentials were refused.
        if (ntlmLeg_ == 1 && !token.empty()) {
            auto message = unbase64(token);
            // At least 32 bytes are needed because the server's challenge lies in bytes 24 to 31;
            // the type at byte 8 must be 2.
            if (!message || message->size() < 32 || message->compare(0, 8, std::string("NTLMSSP\0", 8)) != 0 ||
                read32(*message, 8) != 2) {
                invalidate(kErrorBadParameter);
                return;
            }
            ntlmServerChallenge_ = message->substr(24, 8);
            ntlmTargetInfo_.clear();
            // The length at 40 and the offset at 44 exist only from 48 bytes on. If they point
            // outside the message, the target information stays empty.
            if (message->size() >= 48) {
                std::size_t length = read16(*message, 40), offset = read32(*message, 44);
                if (offset + length <= message->size()) ntlmTargetInfo_ = message->substr(offset, length);
            }
            token_ = token;
            return;
        }
        invalidate(kErrorBadPassword);
        return;
    }
    // Basic (and anything else): a second challenge after an answer is a refusal.
    invalidate(kErrorBadPassword);
}

// Each false return comes before the header field is set, so the request is then unchanged, and
// the object stays as valid as it was.
bool HTTPAuthentication::applyCredentials(HTTPMessage& request, const kx::Dictionary& credentials) {
    std::lock_guard l(lock_);
    if (!valid_ || !request.isRequest()) return false;
    kx::Value userValue = credentials.objectForKey(kHTTPAuthenticationUsername);
    kx::Value passValue = credentials.objectForKey(kHTTPAuthenticationPassword);
    if (!userValue.isString() || !passValue.isString()) return false;
    std::string user = userValue.str(), password = passValue.str();
    std::string field = proxy_ ? "Proxy-Authorization" : "Authorization";
    std::string value;
    if (method_ == kHTTPAuthenticationSchemeBasic) {
        value = "Basic " + base64(user + ":" + password);
    } else if (method_ == kHTTPAuthenticationSchemeDigest) {
        // The server's own spelling is kept to be sent back; the lower-case copy serves only for
        // comparing.
        std::string algorithm = params_.count("algorithm") ? params_["algorithm"] : "MD5";
        std::string algo = lower(algorithm);
        if (algo != "md5" && algo != "md5-sess") return false;
        std::string realm = params_["realm"], nonce = params_["nonce"];
        // These go back quoted into a field of ours: a control character would end or split it.
        auto plain = [](const std::string& t) {
            return std::none_of(t.begin(), t.end(), [](char ch) {
                const auto u = static_cast<unsigned char>(ch);
                return (u < 0x20 && u != '\t') || u == 0x7F;
            });
        };
        const auto opaque = params_.find("opaque");
        if (!plain(user) || !plain(realm) || !plain(nonce) || (opaque != params_.end() && !plain(opaque->second)))
            return false;
        std::string qop;
        if (params_.count("qop")) {
            // "auth" when offered (alone or in a list); "auth-int" alone is not answered.
            std::string offered = lower(params_["qop"]);
            // Walks the comma-separated list: "auth-int, auth" gives "auth-int", which is passed
            // over, and then "auth".
            std::size_t pos = 0;
            while (pos != std::string::npos) {
                std::size_t next = offered.find(',', pos);
                std::string item = offered.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
                item.erase(0, item.find_first_not_of(' '));
                // For an item of nothing but spaces find_last_not_of gives npos, and npos + 1
                // wraps to 0, so the item ends up empty.
                item.erase(item.find_last_not_of(' ') + 1);
                if (item == "auth") qop = "auth";
                pos = next == std::string::npos ? next : next + 1;
            }
            if (qop.empty()) return false;
        }
        // This text is both hashed and sent as the uri parameter; the two must agree or the server
        // computes another response.
        std::string uri = request.url()->rawPath().empty() ? "/" : request.url()->rawPath();
        if (request.url()->query()) uri += "?" + *request.url()->query();
        std::string cnonce = hex(kx::Data::fromString(randomBytes(8)));
        char nc[9];
        // Counts the uses of the current nonce, starting at 00000001; eight digits and the closing
        // NUL fill the 9 bytes.
        std::snprintf(nc, sizeof nc, "%08x", ++nonceCount_);
        std::string ha1 = hex(md5(user + ":" + realm + ":" + password));
        // The session variant mixes both nonces into the first hash, so it changes with each
        // request.
        if (algo == "md5-sess") ha1 = hex(md5(ha1 + ":" + nonce + ":" + cnonce));
        std::string ha2 = hex(md5(request.method() + ":" + uri));
        // Without qop the older form applies, which leaves out the count and the client nonce;
        // these are then not sent either.
        std::string response = qop.empty() ? hex(md5(ha1 + ":" + nonce + ":" + ha2))
                                            : hex(md5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2));
        // Escapes quotes and backslashes for the header only; the hashes above are made from the
        // unescaped text.
        auto quote = [](const std::string& s) {
            std::string out = "\"";
            for (char ch : s) {
                if (ch == '"' || ch == '\\') out += '\\';
                out += ch;
            }
            return out + "\"";
        };
        value = "Digest username=" + quote(user) + ", realm=" + quote(realm) + ", nonce=" + quote(nonce) +
                ", uri=" + quote(uri) + ", algorithm=" + algorithm + ", response=" + quote(response);
        if (!qop.empty()) value += ", qop=" + qop + ", nc=" + nc + ", cnonce=" + quote(cnonce);
        if (params_.count("opaque")) value += ", opaque=" + quote(params_["opaque"]);
    } else if (method_ == kHTTPAuthenticationSchemeNTLM) {
        // The final message needs the challenge that updateWithResponse stored; in any other state
        // the exchange starts from the first message.
        if (ntlmLeg_ == 1 && !ntlmServerChallenge_.empty()) {
            value = "NTLM " + base64(ntlmAuthenticate(ntlmServerChallenge_, ntlmTargetInfo_, user, password,
                                                      text(credentials, kHTTPAuthenticationAccountDomain)));
            // The leg holds the type of the last message sent. At 3 a further challenge counts as
            // a refusal.
            ntlmLeg_ = 3;
        } else {
            value = "NTLM " + base64(ntlmNegotiate());
            ntlmLeg_ = 1;
            // Drops an old challenge, so that the final message can only answer one that arrives
            // after this opening.
            ntlmServerChallenge_.clear();
        }
    } else {
        return false;
    }
    request.setHeaderField(field, value);
    // From now on updateWithResponse takes a new challenge as the verdict on these credentials and
    // not as a first offer.
    applied_ = true;
    return true;
}

}  // namespace plat
