/*
 * Computes MD5 and SHA-1 digests, plain or keyed, through OpenSSL. The public functions choose the
 * algorithm and hand the bytes to one of two shared helpers, which return the result as data. A
 * failure in OpenSSL raises an exception, so callers get no empty digest in its place.
 */
#include "platform/foundation/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/runtime/Exception.h"

namespace plat {

namespace {

kx::Data digest(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1) {
        kx::throwException(kx::kNSInternalInconsistencyException, "message digest failed");
    }
    // OpenSSL sets the length to the digest's own size, so 16 bytes are copied for MD5 and 20 for
    // SHA-1, not the whole buffer.
    return kx::Data(out, length);
}

kx::Data hmac(const EVP_MD* md, std::string_view key, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key is a valid HMAC key; hand OpenSSL a real pointer for it all the same.
    static const unsigned char kNoKey = 0;
    const void* keyBytes = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
    static const unsigned char kNoData = 0;
    const auto* data = bytes.empty() ? &kNoData : reinterpret_cast<const unsigned char*>(bytes.data());
    // The sizes passed are still zero for empty input, so the placeholder bytes are not read.
    if (!HMAC(md, keyBytes, static_cast<int>(key.size()), data, bytes.size(), out, &length)) {
        kx::throwException(kx::kNSInternalInconsistencyException, "keyed digest failed");
    }
    return kx::Data(out, length);
}

}  // namespace

kx::Data md5(std::string_view bytes) { return digest(EVP_md5(), bytes); }
kx::Data sha1(std::string_view bytes) { return digest(EVP_sha1(), bytes); }
kx::Data hmacMD5(std::string_view key, std::string_view bytes) { return hmac(EVP_md5(), key, bytes); }
kx::Data hmacSHA1(std::string_view key, std::string_view bytes) { return hmac(EVP_sha1(), key, bytes); }

}  // namespace plat
