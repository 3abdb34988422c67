/*
 * Checks MD5, SHA-1 and their HMAC forms against published test vectors. The digests come back as
 * raw bytes in a kx::Data, so a local helper turns them into lowercase hex before they are
 * compared with the expected text. Inputs cover the empty string, text longer than one block,
 * binary bytes and keys longer than a block.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Digest.h"

namespace {

// Writes the high four bits first, so byte 0xd4 becomes "d4" and the result has two digits per
// byte. The lookup needs unsigned bytes: a negative value shifted right would index before kHex.
std::string hex(const kx::Data& d) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < d.size(); ++i) {
        out += kHex[d.bytes()[i] >> 4];
        out += kHex[d.bytes()[i] & 0x0F];
    }
    return out;
}

struct DigestCase {
    std::string input;
    const char* md5;
};

// RFC 1321 appendix A.5.
TEST(Digest, MD5MatchesRFC1321Suite) {
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(plat::md5(c.input)), c.md5) << c.input;
        // The raw digest is 16 bytes; the 32 characters compared above are its hex form.
        EXPECT_EQ(plat::md5(c.input).size(), 16u);
    }
}

// FIPS 180 examples, including one that spans many blocks.
TEST(Digest, SHA1MatchesFIPS180Examples) {
    EXPECT_EQ(hex(plat::sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(plat::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 bytes fit in one 64-byte block, but the padding byte and 8-byte length make 65, so
    // the padding runs into a second block.
    EXPECT_EQ(hex(plat::sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes is exactly 15625 blocks of 64, which leaves the padding a block of its own.
    EXPECT_EQ(hex(plat::sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// A row fills the digest for one algorithm and leaves the other nullptr. A loop must read just the
// column its table fills, since comparing a std::string with a null pointer is undefined.
struct HmacCase {
    std::string key;
    std::string data;
    const char* md5;
    const char* sha1;
};

// RFC 2202 test cases 1, 2, 3 and 6 (keys of 16 bytes for MD5, 20 for SHA-1, and one longer
// than a block, which must be hashed first). Binary keys and data are covered.
TEST(Digest, HMACsMatchRFC2202) {
    const HmacCase md5Cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738", nullptr},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6", nullptr},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", nullptr},
    };
    for (const auto& c : md5Cases) EXPECT_EQ(hex(plat::hmacMD5(c.key, c.data)), c.md5) << c.data;

    const HmacCase sha1Cases[] = {
        {std::string(20, '\x0b'), "Hi There", nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", nullptr, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), nullptr, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First", nullptr,
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto& c : sha1Cases) EXPECT_EQ(hex(plat::hmacSHA1(c.key, c.data)), c.sha1) << c.data;
}

// HMAC pads a short key with zeros to the block size, so an empty key still gives a full-length
// digest.
TEST(Digest, EmptyKeyAndEmptyDataAreValidInputs) {
    // Reference values from Python's hmac module.
    EXPECT_EQ(hex(plat::hmacMD5("", "")), "74e6f7298a9c2d168935f58c001bad88");
    EXPECT_EQ(hex(plat::hmacSHA1("", "")), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

}  // namespace
