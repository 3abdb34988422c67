#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/NSStringAdditions.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Array.h"

namespace {

namespace S = kx::NSStringAdditions;
using kx::Value;

TEST(NSStringAdditions, EmptinessAndDescriptions) {
    EXPECT_TRUE(S::isEmpty(Value()));
    EXPECT_TRUE(S::isEmpty(Value("")));
    EXPECT_FALSE(S::isEmpty(Value(" ")));
    EXPECT_FALSE(S::isEmpty(Value::null()));
    EXPECT_FALSE(S::isEmpty(Value(0)));

    EXPECT_EQ(S::descriptiveString(Value()), "[nil]");
    EXPECT_EQ(S::descriptiveString(Value::null()), "[null]");
    EXPECT_EQ(S::descriptiveString(Value("")), "[empty]");
    EXPECT_EQ(S::descriptiveString(Value(" x ")), " x ");

    EXPECT_EQ(S::stringByJoiningStringArray(*kx::Array::of({"ab", "", "c"})), "abc");
    EXPECT_EQ(S::stringByJoiningStringArray(*kx::Array::make()), "");
}

TEST(NSStringAdditions, SubstringsAndTrimming) {
    EXPECT_TRUE(S::hasSubstring("Hello", "ell"));
    EXPECT_FALSE(S::hasSubstring("Hello", "ELL"));
    EXPECT_FALSE(S::hasSubstring("Hello", ""));

    struct Case {
        const char* text;
        const char* pattern;
        std::size_t count;
    } counts[] = {
        {"aaaa", "aa", 2},  // matches do not overlap
        {"aaa", "aa", 1},
        {"abcabc", "bc", 2},
        {"abc", "", 0},
        {"ab", "abc", 0},
        {"", "a", 0},
    };
    for (const auto& c : counts) EXPECT_EQ(S::countOfSubstring(c.text, c.pattern), c.count) << c.text;

    EXPECT_EQ(S::trimWhitespace(" \t\n value \r\n"), "value");
}

TEST(NSStringAdditions, SafeFileName) {
    const std::string ext14 = "abcdefghijklmn";
    const std::string ext15 = "abcdefghijklmno";
    struct Case {
        std::string url;
        std::string expected;
    } cases[] = {
        {"http://www.example.com/images/logo.png", "example-com-images-logo.png"},
        {"https://host.example/a.b/file", "host-example-a-b-file"},
        {"http://h.com/x." + ext14, "h-com-x." + ext14},
        {"http://h.com/x." + ext15, "h-com-x-" + ext15},
        {"http://h.com/dir.d/", "h-com-dir.d"},  // dropping the extension drops the slash too
        {"http://h:8080/p?q=1.5", "h-8080-p?q=1.5"},
        {"http://h.com/a.png?v=2", "h-com-a.png?v=2"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(S::safeFileName(c.url), c.expected) << c.url;
}

TEST(NSStringAdditions, SafeFileNameKeepsTheLast254Characters) {
    // 296 letters and ".png": 300 characters after the scheme is dropped.
    const std::string longName = S::safeFileName("http://" + std::string(296, 'a') + ".png");
    EXPECT_EQ(longName, std::string(250, 'a') + ".png");

    EXPECT_EQ(S::safeFileName(std::string(254, 'b')), std::string(254, 'b'));
    EXPECT_EQ(S::safeFileName("c" + std::string(254, 'b')), std::string(254, 'b'));

    // The cut would fall inside U+1F600: the tail starts after it instead of with half of it.
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string cut = S::safeFileName("a" + emoji + std::string(253, 'b'));
    EXPECT_EQ(cut, std::string(253, 'b'));
    EXPECT_TRUE(plat::isValidUTF8(cut));
}

// The name is created as a file: 200 characters of two bytes each are too long for the file
// system although they are fewer than 255 characters.
TEST(NSStringAdditions, SafeFileNameFitsTheFileSystem) {
    const std::string folder = (std::filesystem::temp_directory_path() / ("kx-safe-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    std::string e200;
    for (int i = 0; i < 200; ++i) e200 += "\xC3\xA9";
    std::string e300;
    for (int i = 0; i < 300; ++i) e300 += "\xC3\xA9";
    struct Case {
        std::string url;
        std::string expected;
    } cases[] = {
        {"http://h/" + e200, e200.substr(146)},          // the last 127 of them
        {"http://h/" + e300 + ".png", e300.substr(0, 250) + ".png"},  // 125 and the extension
        {"http://h/" + std::string(300, 'a'), std::string(254, 'a')},
    };
    for (const auto& c : cases) {
        const std::string name = S::safeFileName(c.url);
        EXPECT_EQ(name, c.expected);
        std::ofstream file(folder + "/" + name);
        EXPECT_TRUE(file.good()) << name.size() << " bytes";
    }
    std::filesystem::remove_all(folder);
}

TEST(NSStringAdditions, DisplayForms) {
    struct Case {
        const char* identifier;
        const char* pretty;
        const char* title;
    } cases[] = {
        {"firstName_value", "First name value", "First Name Value"},
        {"", "", ""},
        {"URLString", "Urlstring", "Urlstring"},
        {"already spaced", "Already spaced", "Already Spaced"},
        {"\xC3\xA9mile_zola", "\xC3\x89mile zola", "\xC3\x89mile Zola"},
        {"aBcD", "A bc d", "A Bc D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S::prettify(c.identifier), c.pretty) << c.identifier;
        EXPECT_EQ(S::prettifyTitleCase(c.identifier), c.title) << c.identifier;
    }
}

TEST(NSStringAdditions, StripsTagsExceptPreservedOnes) {
    const std::string html = "<p class=\"x\">Some <b>bold</b> and <i>it</i><br/>end</p>";
    using V = std::vector<std::string>;
    struct Case {
        V preserved;
        const char* expected;
    } cases[] = {
        {{}, "Some bold and itend"},
        {{"b"}, "Some <b>bold</b> and itend"},
        {{"br/", "p"}, "<p class=\"x\">Some bold and it<br/>end</p>"},
        {{"br"}, "Some bold and itend"},
    };
    for (const auto& c : cases) EXPECT_EQ(S::stringByStrippingTagsWhilePreserving(html, c.preserved), c.expected);

    // Every occurrence of a removed tag goes, and text outside tags stays untouched.
    EXPECT_EQ(S::stringByStrippingTagsWhilePreserving("<i>a</i> 1 > 0 <i>b</i>", V{}), "a 1 > 0 b");
    EXPECT_EQ(S::stringByStrippingTagsWhilePreserving("no tags", V{}), "no tags");
}

TEST(NSStringAdditions, ReplacesDelimitedSpans) {
    const auto replace = S::stringByReplacingCharactersBetweenDelimiter1AndDelimiter2WithStringRemoveDelimiters;
    EXPECT_EQ(replace("a[1]b[22]c", "[", "]", "X", true), "aXbXc");
    EXPECT_EQ(replace("a[1]b[22]c", "[", "]", "X", false), "a[X]b[X]c");
    EXPECT_EQ(replace("a{{x}}b{{y", "{{", "}}", "Y", true), "aYb{{y");
    EXPECT_EQ(replace("a]b[c", "[", "]", "X", true), "a]b[c");
    EXPECT_EQ(replace("[[x]]", "[", "]", "X", true), "X]");
    // A replacement holding the delimiter is not scanned again.
    EXPECT_EQ(replace("[a][b]", "[", "]", "[]", false), "[[]][[]]");
    EXPECT_EQ(replace("abc", "", "]", "X", true), "abc");
}

TEST(NSStringAdditions, ConvertsDecimalCharacterReferences) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"&#65;-&#66;-&#65;", "A-B-A"},
        {"&#233;t&#233;", "\xC3\xA9t\xC3\xA9"},
        {"smile &#128512;!", "smile \xF0\x9F\x98\x80!"},  // above U+FFFF: the whole character
        {"&#abc; &#65;", "&#abc; A"},                      // not a number: left as written
        {"&#x41;", "&#x41;"},                              // hexadecimal is not recognised
        {"&#;", "&#;"},
        {"&#1114112;", "&#1114112;"},  // beyond Unicode
        {"&#55357;", "&#55357;"},      // a lone surrogate is no character
        {"&#65", "&#65"},
        {"plain", "plain"},
        // "&#38;" is how markup writes a literal "&": what it yields is text, not a reference.
        {"&#38;#65; &#65;", "&#65; A"},
        {"&#65;&#38;#66;&#66;", "A&#66;B"},
        {"AT&#T &#65;", "AT&#T A"},               // a stray "&#" hides no reference after it
        {"&#65abc; &#1 Main St;", "&#65abc; &#1 Main St;"},  // text after the digits is no number
        {"&# 65;&#+66;", "AB"},
        {"&#-65;", "&#-65;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
    };
    for (const auto& c : cases) EXPECT_EQ(S::stringByConvertingEntities(c.text), c.expected) << c.text;
}

TEST(NSStringAdditions, URLEncodings) {
    EXPECT_EQ(S::stringByURLEncoding("a b&c=d/e?f%g#h[i]"), "a%20b%26c%3Dd%2Fe%3Ff%25g%23h%5Bi%5D");
    EXPECT_EQ(S::stringByURLEncoding("!*'();:@&=+$,/?%#[]"),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    EXPECT_EQ(S::stringByURLEncoding("-_.~az09"), "-_.~az09");
    EXPECT_EQ(S::stringByURLEncoding("\xC3\xA9"), "%C3%A9");

    EXPECT_EQ(S::stringByURLDecoding("a%20b%C3%A9"), "a b\xC3\xA9");
    EXPECT_EQ(S::stringByURLDecoding("a+b"), "a+b");
    EXPECT_EQ(S::stringByURLDecoding("%zz"), std::nullopt);
    EXPECT_EQ(S::stringByURLDecoding("%FE"), std::nullopt);

    EXPECT_EQ(kx::URL::stringByEscapingHTTPReserved("a;b?c:d@e&f=g+h$i,j/k l"),
              "a%3Bb%3Fc%3Ad%40e%26f%3Dg%2Bh%24i%2Cj/k%20l");
}

TEST(NSStringAdditions, EncodesOnlyWhenNotAlreadyEncoded) {
    struct Case {
        const char* text;
        const char* ifNeeded;
        const char* protectedIfNeeded;
    } cases[] = {
        {"a b", "a%20b", "a%20b"},
        {"a%20b", "a%20b", "a%20b"},  // taken as already encoded
        {"x=1&y=2", "x%3D1%26y%3D2", "x=1&y=2"},
        {"http://h/a b?x=1", "http%3A%2F%2Fh%2Fa%20b%3Fx%3D1", "http://h/a%20b?x=1"},
        // A "%" that starts no valid escape cannot be encoded text: it is escaped, so the
        // result is always usable in a URL.
        {"50% off", "50%25%20off", "50%25%20off"},
        {"%41%", "%2541%25", "%2541%25"},
        // Well-formed escapes of bytes that are not UTF-8 are encoded text all the same;
        // escaping them again would send "%E9" itself.
        {"caf%E9", "caf%E9", "caf%E9"},
        {"q=%E9 x", "q=%E9 x", "q=%E9 x"},
        // A fragment stays one (a second "#" is part of it), and so do an IPv6 host's brackets.
        {"http://h/dir#frag", "http%3A%2F%2Fh%2Fdir%23frag", "http://h/dir#frag"},
        {"page.html#a b#c", "page.html%23a%20b%23c", "page.html#a%20b%23c"},
        {"http://[::1]:8080/x y", "http%3A%2F%2F%5B%3A%3A1%5D%3A8080%2Fx%20y", "http://[::1]:8080/x%20y"},
        {"http://h/[x]", "http%3A%2F%2Fh%2F%5Bx%5D", "http://h/%5Bx%5D"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S::stringByURLEncodingIfNeeded(c.text), c.ifNeeded) << c.text;
        EXPECT_EQ(S::stringByProtectedURLEncodingIfNeeded(c.text), c.protectedIfNeeded) << c.text;
    }
}

TEST(NSStringAdditions, RotationAndScramble) {
    const std::string text = "Hello, World 123!";
    struct Case {
        unsigned amount;
        const char* expected;
    } cases[] = {
        {13, "Uryyb, Jbeyq 123!"},
        {5, "Hello, World 678!"},
        {18, "Uryyb, Jbeyq 678!"},
        {47, "w6==@[ (@C=5 `abP"},
        {0, "w6==@[ (@C=5 `abP"},
        {7, "w6==@[ (@C=5 `abP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S::rotateBy(text, c.amount), c.expected) << c.amount;
        // Every rotation is its own inverse.
        EXPECT_EQ(S::rotateBy(c.expected, c.amount), text) << c.amount;
        EXPECT_EQ(S::rotateCharBy(u' ', c.amount), u' ');
    }
    EXPECT_EQ(S::rotateCharBy(u'~', 1), u'O');
    EXPECT_EQ(S::rotateCharBy(u'\u00E9', 1), u'\u00E9');
    EXPECT_EQ(S::rotateBy("\xC3\xA9z9", 18), "\xC3\xA9m4");

    EXPECT_EQ(S::scramble("abcde"), "badce");
    EXPECT_EQ(S::scramble("abcdef"), "badcfe");
    EXPECT_EQ(S::scramble("a"), "a");
    EXPECT_EQ(S::scramble(""), "");
    EXPECT_EQ(S::scramble(S::scramble("obfuscated")), "obfuscated");
}

}  // namespace
