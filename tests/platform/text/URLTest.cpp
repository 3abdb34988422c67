#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/runtime/Class.h"

namespace {

using plat::URL;
using Opt = std::optional<std::string>;

TEST(URL, ParsesComponents) {
    struct Case {
        const char* text;
        Opt scheme;
        Opt host;
        std::optional<int> port;
        Opt user;
        Opt password;
        std::string path;
        std::string rawPath;
        Opt query;
        Opt fragment;
    } cases[] = {
        {"http://user:p%40ss@example.com:8080/a%20b/c/?q=1&r=%20#frag", "http", "example.com", 8080, "user", "p@ss",
         "/a b/c", "/a%20b/c/", "q=1&r=%20", "frag"},
        {"https://[::1]:443/", "https", "::1", 443, {}, {}, "/", "/", {}, {}},
        {"http://example.com", "http", "example.com", {}, {}, {}, "", "", {}, {}},
        {"http://host:/p", "http", "host", {}, {}, {}, "/p", "/p", {}, {}},
        {"http://a/?", "http", "a", {}, {}, {}, "/", "/", "", {}},
        {"http://a/#", "http", "a", {}, {}, {}, "/", "/", {}, ""},
        {"http://a/b;type=png?x", "http", "a", {}, {}, {}, "/b", "/b;type=png", "x", {}},
        {"mailto:someone@example.com", "mailto", {}, {}, {}, {}, "someone@example.com", "someone@example.com", {}, {}},
        {"relative/path?x", {}, {}, {}, {}, {}, "relative/path", "relative/path", "x", {}},
        {"file:///tmp/a%20b", "file", "", {}, {}, {}, "/tmp/a b", "/tmp/a%20b", {}, {}},
        {"file://localhost/tmp/a%20b", "file", "localhost", {}, {}, {}, "/tmp/a b", "/tmp/a%20b", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = URL::withString(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->user(), c.user);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->rawPath(), c.rawPath);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
    }
}

TEST(URL, RefusesTextAURLCannotHold) {
    const char* rejected[] = {
        "",
        "http://exa mple.com/",
        "http://a/b c",
        " http://a/",
        "http://a/%zz",
        "http://a/%4",
        "http://a/100%",
        "http://a:port/",
        "http://a:99999/",
        "http://a:-1/",
        "http://a/\xC3\xBC",
        "http://a/\"q\"",
        "http://a/#x#y",
        "http://a/<b>",
        "http://a/{x}",
        "http://a|b/",
        "http://a/\\b",
        "http://a/\tb",
        "http://[::1/",
        "http://[zz]/",
        "http://a/[x]",
        "http://a/?q=[1]",
    };
    for (const char* text : rejected) EXPECT_FALSE(URL::withString(text)) << text;
}

// RFC 3986 section 5.4, normal and abnormal examples.
TEST(URL, ResolvesReferencesAgainstABase) {
    const auto base = URL::withString("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* expected;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"https://other.example/x?y", "https://other.example/x?y"},
    };
    for (const auto& c : cases) {
        const auto url = URL::withString(c.reference, base);
        ASSERT_TRUE(url) << c.reference;
        EXPECT_EQ(url->absoluteString(), c.expected) << c.reference;
        EXPECT_EQ(url->relativeString(), c.reference);
        EXPECT_EQ(url->baseURL(), base);
    }

    // A redirect to a path on a host without one.
    const auto redirected = URL::withString("next%20page?a=1", URL::withString("http://h.example:8080"));
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected->absoluteString(), "http://h.example:8080/next%20page?a=1");
    EXPECT_EQ(redirected->host(), "h.example");
    EXPECT_EQ(redirected->port(), 8080);
    EXPECT_EQ(redirected->path(), "/next page");
    EXPECT_EQ(redirected->absoluteURL()->absoluteString(), redirected->absoluteString());
    EXPECT_FALSE(redirected->absoluteURL()->baseURL());

    EXPECT_FALSE(URL::withString("bad path", base));

    // Behind a base without an authority, a path that comes out starting with "//" must not read
    // back as a host: "s:/a/b" and "..//evil/x" make "s:/.//evil/x", not "s://evil/x".
    for (const char* reference : {"..//evil/x", "/.//evil/x", "../..//evil/x"}) {
        const auto url = URL::withString(reference, URL::withString("s:/a/b"));
        ASSERT_TRUE(url) << reference;
        EXPECT_EQ(url->absoluteString(), "s:/.//evil/x") << reference;
        EXPECT_FALSE(url->host()) << reference;
        const auto again = URL::withString(url->absoluteString());
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->host()) << reference;
    }
    // Behind a base without a scheme, a first segment holding ":" must not read back as a scheme.
    const auto relative = URL::withString("../y://#6", URL::withString("fil$h:bp"));
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->absoluteString(), "./y://#6");
    const auto reread = URL::withString(relative->absoluteString());
    ASSERT_TRUE(reread);
    EXPECT_FALSE(reread->scheme());
    EXPECT_EQ(reread->absoluteString(), relative->absoluteString());
}

TEST(URL, FileURLs) {
    const auto file = URL::fileURLWithPath("/tmp/a b#c?;d%.txt", false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->absoluteString(), "file:///tmp/a%20b%23c%3F%3Bd%25.txt");
    EXPECT_TRUE(file->isFileURL());
    EXPECT_EQ(file->path(), "/tmp/a b#c?;d%.txt");

    const auto unicode = URL::fileURLWithPath("/tmp/\xC3\xA9t\xC3\xA9", false);
    ASSERT_TRUE(unicode);
    EXPECT_EQ(unicode->absoluteString(), "file:///tmp/%C3%A9t%C3%A9");
    EXPECT_EQ(unicode->path(), "/tmp/\xC3\xA9t\xC3\xA9");

    // A directory found on disk gets its trailing slash; the path reads without it.
    const std::string dir = std::filesystem::temp_directory_path().string();
    const auto folder = URL::fileURLWithPath(dir);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->absoluteString().back(), '/');
    EXPECT_EQ(folder->path(), std::filesystem::path(dir).lexically_normal().string());

    const auto relative = URL::fileURLWithPath("x.txt", false);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->path(), (std::filesystem::current_path() / "x.txt").string());

    EXPECT_FALSE(URL::fileURLWithPath("", false));
    EXPECT_TRUE(URL::withString("FILE:///x")->isFileURL());
    EXPECT_FALSE(URL::withString("http://a/file")->isFileURL());
}

TEST(URL, IsAnObjectEqualByAbsoluteString) {
    const auto direct = URL::withString("http://a/b/c");
    const auto resolved = URL::withString("c", URL::withString("http://a/b/x"));
    ASSERT_TRUE(direct && resolved);
    EXPECT_TRUE(direct->isEqual(*resolved));
    EXPECT_EQ(direct->hash(), resolved->hash());
    EXPECT_FALSE(direct->isEqual(*URL::withString("http://a/b/d")));
    EXPECT_EQ(kx::Value(direct), kx::Value(resolved));

    EXPECT_EQ(kx::Value(direct).description(), "http://a/b/c");
    EXPECT_EQ(resolved->descriptionText(), "c -- http://a/b/x");

    // Readable by key, as configurations and logs reach it.
    ASSERT_NE(kx::Class::named("NSURL"), nullptr);
    EXPECT_EQ(direct->valueForKey("host").str(), "a");
    EXPECT_EQ(direct->valueForKey("path").str(), "/b/c");
    EXPECT_TRUE(direct->valueForKey("query").isAbsent());
}

}  // namespace
