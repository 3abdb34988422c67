/*
 * Checks the functions that turn a Data into base64 text, digests and hex text or test it for a
 * prefix, along with the decoder that reads base64 back. Where the inputs form a table, each check
 * streams its input, so a failure names its case. Results are compared with fixed texts as well as
 * by a round trip, because a round trip alone would miss an error that both directions share.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/NSDataAdditions.h"

namespace {

namespace D = kx::NSDataAdditions;
using kx::Data;

// RFC 4648 section 10.
TEST(NSDataAdditions, Base64MatchesRFC4648) {
    struct Case {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(D::base64Encoding(Data::fromString(c.bytes)), c.text) << c.bytes;
        EXPECT_EQ(D::dataWithBase64EncodedString(c.text), Data::fromString(c.bytes)) << c.text;
    }
}

TEST(NSDataAdditions, Base64LineBreaks) {
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    const Data all(bytes);

    // 76: four full lines of 76 characters, then the last 40 without a line feed.
    const std::string wrapped = D::base64EncodingWithLineLength(all, 76);
    // 256 bytes make 86 groups, 344 characters: 4 * 76 = 304 fill the first lines and 40 remain.
    // The loop measures the stretch before each line feed, and a last line without one is measured
    // to the end of the text.
    std::vector<std::size_t> lineLengths;
    for (std::size_t start = 0; start < wrapped.size();) {
        const std::size_t lf = wrapped.find('\n', start);
        lineLengths.push_back((lf == std::string::npos ? wrapped.size() : lf) - start);
        start = lf == std::string::npos ? wrapped.size() : lf + 1;
    }
    EXPECT_EQ(lineLengths, (std::vector<std::size_t>{76, 76, 76, 76, 40}));
    EXPECT_NE(wrapped.back(), '\n');
    EXPECT_EQ(D::dataWithBase64EncodedString(wrapped), all);

    // Lines hold whole groups: the feed comes after the group that reaches or passes the length.
    EXPECT_EQ(D::base64EncodingWithLineLength(Data::fromString("foobarfoobarfoo"), 10), "Zm9vYmFyZm9v\nYmFyZm9v");
    // Two groups reach 8 exactly, so the feed is written even though no text follows it.
    EXPECT_EQ(D::base64EncodingWithLineLength(Data::fromString("foobar"), 8), "Zm9vYmFy\n");
    EXPECT_EQ(D::base64EncodingWithLineLength(Data::fromString("foobar"), 1), "Zm9v\nYmFy\n");
    // Zero means one unbroken line, not a feed after every group.
    EXPECT_EQ(D::base64EncodingWithLineLength(Data::fromString("foobar"), 0), "Zm9vYmFy");
}

TEST(NSDataAdditions, Base64DecodingSkipsForeignBytes) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"Zm9v\n", "foo"},
        {"Zm9v\r\nYmFy\n", "foobar"},
        {"Zm9vYg", "foob"},          // padding is optional
        {"Zm9vY", "foo"},            // a lone last character gives nothing
        {"Z m9=v!Y\xC3\xA9g==", "foob"},
        {"====", ""},
        {"", ""},
    };
    // Characters of the alphabet count wherever they stand: the row with stray bytes reduces to
    // Zm9vYg, so an "=" in the middle does not end the input.
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> decoded = kx::NewBase64Decode(c.text);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes) << c.text;
    }
}

TEST(NSDataAdditions, Prefixes) {
    const Data abc = Data::fromString("abc");
    struct Case {
        const char* prefix;
        bool expected;
    } cases[] = {{"ab", true}, {"abc", true}, {"", false}, {"abcd", false}, {"b", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(D::hasPrefix(abc, Data::fromString(c.prefix)), c.expected) << c.prefix;
        EXPECT_EQ(D::hasPrefixBytesLength(abc, c.prefix, std::string(c.prefix).size()), c.expected) << c.prefix;
    }
    // A null pointer gives false even with a length of 2, and an empty prefix matches nothing, not
    // even empty data.
    EXPECT_FALSE(D::hasPrefixBytesLength(abc, nullptr, 2));
    EXPECT_FALSE(D::hasPrefix(Data(), Data()));
}

TEST(NSDataAdditions, DigestsAndHexText) {
    const Data abc = Data::fromString("abc");
    EXPECT_EQ(D::hexStringValue(D::md5Digest(abc)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(D::hexStringValue(D::sha1Digest(abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // RFC 2202 case 2; the key ends at its first NUL, as a C string would.
    const Data message = Data::fromString("what do ya want for nothing?");
    EXPECT_EQ(D::hexStringValue(D::md5HMacWithKey(message, "Jefe")), "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(D::hexStringValue(D::sha1HMacWithKey(message, "Jefe")), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // The explicit length 9 keeps the NUL and the text after it in the key; without it the string
    // would stop at four characters and both sides would be the same key.
    EXPECT_EQ(D::sha1HMacWithKey(message, std::string("Jefe\0tail", 9)), D::sha1HMacWithKey(message, "Jefe"));
    EXPECT_EQ(D::md5HMacWithKey(message, std::string("Jefe\0tail", 9)), D::md5HMacWithKey(message, "Jefe"));

    const std::uint8_t raw[] = {0x00, 0x0f, 0xa0, 0xff};
    // Each byte gives two lowercase digits, so leading zeros stay: 0x0f becomes "0f".
    EXPECT_EQ(D::hexStringValue(Data(raw, sizeof raw)), "000fa0ff");
    EXPECT_EQ(D::hexStringValue(Data()), "");
}

}  // namespace
