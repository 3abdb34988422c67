/*
 * Tests percent escaping and its inverse on UTF-8 text. Escaping works byte by byte and yields a
 * string, while unescaping yields an optional that is empty when an escape is malformed or the
 * decoded bytes are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/foundation/PercentEscapes.h"

namespace {

TEST(PercentEscapes, EscapesIllegalCharactersAlwaysAndLegalOnesOnRequest) {
    // The text is a std::string because one row holds a NUL in the middle, where a const char*
    // would end. Reserved characters such as "&" and "=" stay as they are unless alsoEscape names
    // them: "a=b&c" with "&=" gives "a%3Db%26c".
    struct Case {
        std::string text;
        const char* alsoEscape;
        const char* expected;
    } cases[] = {
        {"a b", "", "a%20b"},
        {"100%", "", "100%25"},
        {"a#b", "", "a%23b"},
        {"<>\"{}|\\^`[]", "", "%3C%3E%22%7B%7D%7C%5C%5E%60%5B%5D"},
        {"tab\tnl\n", "", "tab%09nl%0A"},
        {"-_.!~*'()", "", "-_.!~*'()"},
        {"http://h/p?a=1&b=2;c:d@e+$,", "", "http://h/p?a=1&b=2;c:d@e+$,"},
        {"a=b&c", "&=", "a%3Db%26c"},
        {"\xC3\xBC", "", "%C3%BC"},
        {"\xF0\x9F\x98\x80", "", "%F0%9F%98%80"},
        {std::string("nul\0x", 5), "", "nul%00x"},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::addPercentEscapes(c.text, c.alsoEscape), c.expected) << c.text;
}

TEST(PercentEscapes, UnescapingRefusesMalformedEscapesAndNonUTF8) {
    // Decoding is a single pass, so "%2525" gives "%25" and not "%". A plus sign is not turned
    // into a space. The optional keeps an empty result apart from a refusal.
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"a%20b", "a b"},
        {"%C3%BC%c3%bc", "\xC3\xBC\xC3\xBC"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"a+b", "a+b"},
        {"%2525", "%25"},
        {"", ""},
        {"%", std::nullopt},
        {"abc%2", std::nullopt},
        {"%zz", std::nullopt},
        {"%2G", std::nullopt},
        {"%FF", std::nullopt},
        {"%C3", std::nullopt},
        {"%C0%AF", std::nullopt},
        {"%ED%A0%80", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::replacePercentEscapes(c.text), c.expected) << c.text;
}

TEST(PercentEscapes, RoundTripsAnyText) {
    std::string all;
    // Bytes 1 to 127 include "%" itself, which must be escaped for the round trip to hold.
    for (int b = 1; b < 128; ++b) all += static_cast<char>(b);
    // Higher bytes are added as whole characters, since unescaping refuses stray ones.
    all += "\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(plat::replacePercentEscapes(plat::addPercentEscapes(all, "/?&=")), all);
}

}  // namespace
