/*
 * Checks how Set-Cookie text becomes cookies, how a jar selects, replaces, expires and limits
 * them, and how file names map to MIME types. Most cookie tests pass a field through parse(),
 * store the result in a jar of their own and ask for it back by URL or as a Cookie field; one
 * takes its fields from a test HTTP server instead. The test that lets time pass installs a manual
 * clock and has to put the real one back.
 */
#include <gtest/gtest.h>

#include "StreamHelpers.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"
#include "platform/net/Cookie.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/MimeTypes.h"
#include "platform/runtime/Dictionary.h"

namespace plat {
namespace {

kx::Ref<URL> url(const char* s) { return URL::withString(s); }

// The from address plays the page that answered: it must parse, as the result is dereferenced, and
// it supplies the default domain and path.
CookieStorage::Cookies parse(const std::string& setCookie, const char* from) {
    return CookieStorage::cookiesWithResponseHeaderFields({{"Set-Cookie", setCookie}}, *url(from));
}

TEST(Cookies, ParsedFromSetCookie) {
    // A count of 0 leaves the later columns unread, and an empty expiresUnix means a session
    // cookie. The default path is the page's directory, so "/dir/page" gives "/dir" and "/a/b"
    // gives "/a"; both date forms give 2139722880, the two-digit 37 being read as 2037.
    struct Case {
        const char* name;
        std::string field;
        const char* from;
        std::size_t count;
        std::string domain, path;
        bool secure, httpOnly;
        std::optional<double> expiresUnix;
    };
    const Case cases[] = {
        {"host only, default path", "a=1", "http://Example.com/dir/page", 1, "example.com", "/dir", false, false, {}},
        {"domain and flags", "b=2; Domain=.example.com; Path=/; Secure; HttpOnly", "http://www.example.com/", 1,
         ".example.com", "/", true, true, {}},
        {"foreign domain refused", "c=3; Domain=other.com", "http://example.com/", 0, "", "", false, false, {}},
        {"expires", "d=4; Expires=Wed, 21 Oct 2037 07:28:00 GMT", "http://example.com/", 1, "example.com", "/", false,
         false, 2139722880.0},
        {"old date form", "d=4; expires=Wednesday, 21-Oct-37 07:28:00 GMT", "http://example.com/", 1, "example.com", "/",
         false, false, 2139722880.0},
        {"relative path ignored", "e=5; Path=sub", "http://example.com/a/b", 1, "example.com", "/a", false, false, {}},
        {"no pair", "novalue", "http://example.com/", 0, "", "", false, false, {}},
        {"empty name", "=x", "http://example.com/", 0, "", "", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cookies = parse(c.field, c.from);
        ASSERT_EQ(cookies.size(), c.count);
        if (c.count == 0) continue;
        const Cookie& k = *cookies[0];
        EXPECT_EQ(k.domain(), c.domain);
        EXPECT_EQ(k.path(), c.path);
        EXPECT_EQ(k.isSecure(), c.secure);
        EXPECT_EQ(k.isHTTPOnly(), c.httpOnly);
        EXPECT_EQ(k.isSessionOnly(), !c.expiresUnix);
        if (c.expiresUnix) {
            EXPECT_DOUBLE_EQ(k.expiresDate()->unixTime(), *c.expiresUnix);
        }
    }
}

TEST(Cookies, JoinedFieldsAndMaxAge) {
    // Installed before parsing, because Max-Age=60 becomes a date counted from the clock's now; a
    // still clock makes the sum below exact.
    auto clock = ManualClock::install();
    auto cookies =
        parse("x=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT, y=2; Max-Age=60; Expires=Wed, 21 Oct 2037 07:28:00 GMT, z=a,b",
              "http://example.com/");
    // The field has five commas but only two of them part cookies: those inside the dates and in
    // "a,b" belong to the text around them.
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[0]->name(), "x");
    EXPECT_EQ(cookies[1]->name(), "y");
    // Max-Age wins over the Expires beside it: 60 from now, not 2037.
    EXPECT_DOUBLE_EQ(cookies[1]->expiresDate()->sinceReferenceDate, Clock::date().sinceReferenceDate + 60);
    EXPECT_EQ(cookies[2]->value(), "a,b");

    CookieStorage jar;
    jar.setCookies(cookies);
    EXPECT_EQ(jar.cookies().size(), 3u);
    clock->advance(61);
    EXPECT_EQ(jar.cookies().size(), 2u);  // y has expired
    Clock::install(nullptr);
}

TEST(Cookies, JarAnswersByURL) {
    CookieStorage jar;
    const char* from = "http://www.example.com/a/b";
    // Longer paths are sent first and equal paths in order of storing, so "mid" goes ahead of
    // "root" though it is stored last. The Secure cookie is accepted from an http page but sent
    // only over https.
    for (const char* field : {"root=1; Path=/", "deep=2; Path=/a/b", "dom=3; Domain=example.com; Path=/",
                              "safe=4; Secure; Path=/", "mid=5; Path=/a"}) {
        jar.setCookies(parse(field, from));
    }
    struct Case {
        const char* url;
        std::string header;
    };
    // Paths match by whole segments, so /a covers /a/b/c but not /ab. Without a Domain attribute a
    // cookie stays with its exact host, which leaves other.example.com only "dom".
    const Case cases[] = {
        {"http://www.example.com/a/b/c", "deep=2; mid=5; root=1; dom=3"},
        {"https://www.example.com/a", "mid=5; root=1; dom=3; safe=4"},
        {"http://www.example.com/ab", "root=1; dom=3"},
        {"http://other.example.com/a/b", "dom=3"},
        {"http://example.org/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto fields = CookieStorage::requestHeaderFieldsWithCookies(jar.cookiesForURL(*url(c.url)));
        if (c.header.empty()) {
            EXPECT_TRUE(fields.empty());
        } else {
            ASSERT_EQ(fields.size(), 1u);
            EXPECT_EQ(fields[0].first, "Cookie");
            EXPECT_EQ(fields[0].second, c.header);
        }
    }
    // Same name, domain and path replaces; an expired one removes; delete removes.
    jar.setCookies(parse("root=9; Path=/", from));
    // Five cookies become four: Max-Age=0 takes "deep" out, while the new "root" has replaced the
    // old one and still comes first.
    jar.setCookies(parse("deep=x; Path=/a/b; Max-Age=0", from));
    auto all = jar.cookies();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]->value(), "9");
    jar.deleteCookie(*all[0]);
    EXPECT_EQ(jar.cookies().size(), 3u);
}

// Answers that each set new cookies would grow every later request's Cookie field for good
// (31 answers of 200 cookies made a field of 175 KB): the jar keeps the newest within its bounds,
// a domain's cookies apart from another's, and says how many it dropped.
TEST(Cookies, TheJarIsBoundedWhereItIsWritten) {
    CookieStorage jar;
    // Joins count cookies into one field: from 200 and count 200 give "a200=v; Path=/, a201=v;
    // Path=/" and so on up to a399.
    auto batch = [](const char* prefix, int from, int count) {
        std::string field;
        for (int i = from; i < from + count; ++i) field += std::string(i > from ? ", " : "") + prefix + std::to_string(i) + "=v; Path=/";
        return field;
    };
    std::size_t dropped = 0;
    // setCookies answers how many cookies it dropped. Names do not repeat across the 31 answers,
    // a0 to a6199, so none is a replacement.
    for (int answer = 0; answer < 31; ++answer) dropped += jar.setCookies(parse(batch("a", answer * 200, 200).c_str(), "http://a.example/"));
    dropped += jar.setCookies(parse(batch("b", 0, 10).c_str(), "http://b.example/"));
    struct Case {
        const char* url;
        std::size_t cookies;
        std::string newest;
    };
    const Case cases[] = {
        {"http://a.example/", CookieStorage::kMostCookiesPerDomain, "a6199"},
        {"http://b.example/", 10, "b9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto sent = jar.cookiesForURL(*url(c.url));
        ASSERT_EQ(sent.size(), c.cookies);
        // All paths are "/", so the order is that of storing and the last one sent is the newest.
        EXPECT_EQ(sent.back()->name(), c.newest);
        const auto fields = CookieStorage::requestHeaderFieldsWithCookies(sent);
        ASSERT_EQ(fields.size(), 1u);
        // Sixteen bytes a cookie leaves room: "a6199=v" with its "; " takes nine.
        EXPECT_LT(fields[0].second.size(), CookieStorage::kMostCookiesPerDomain * 16);
    }
    EXPECT_EQ(dropped, 31u * 200u - CookieStorage::kMostCookiesPerDomain);
    // A cookie past the size of one is not stored; a replacement takes no room.
    EXPECT_EQ(jar.setCookies(parse(("big=" + std::string(CookieStorage::kMostCookieBytes, 'x')).c_str(), "http://b.example/")), 1u);
    EXPECT_EQ(jar.setCookies(parse("b0=w; Path=/", "http://b.example/")), 0u);
    EXPECT_EQ(jar.cookiesForURL(*url("http://b.example/")).size(), 10u);
    // Across many domains the whole jar stays within its bound.
    for (int host = 0; host < 100; ++host) {
        const std::string from = "http://h" + std::to_string(host) + ".example/";
        jar.setCookies(parse(batch("c", 0, 40).c_str(), from.c_str()));
    }
    // The 100 hosts offer 4000 cookies; the exact match holds only while these, with what the jar
    // held before, reach the bound.
    EXPECT_EQ(jar.cookies().size(), CookieStorage::kMostCookies);
}

// Cookies set by a real response: the header dictionary joins the fields; they come apart.
TEST(Cookies, FromAResponseHeaderDictionary) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    // Decoded, the two values are "s1=v1; Path=/" and "s2=v2; Expires=Wed, 21 Oct 2037 07:28:00
    // GMT"; the comma in the date must not be taken for a join.
    const std::string address = server.url(
        "/cookie?set=s1%3Dv1%3B%20Path%3D%2F&set=s2%3Dv2%3B%20Expires%3DWed%2C%2021%20Oct%202037%2007%3A28%3A00%20GMT");
    auto message = nettest::request("GET", address);
    nettest::Exchange ex = nettest::run(HTTPReadStream::create(*message));
    ASSERT_FALSE(ex.error);
    auto cookies = CookieStorage::cookiesWithResponseHeaderFields(*ex.response->allHeaderFields(), *url(address.c_str()));
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0]->name(), "s1");
    EXPECT_EQ(cookies[1]->name(), "s2");
    EXPECT_FALSE(cookies[1]->isSessionOnly());
}

TEST(MimeTypes, ByFileName) {
    struct Case {
        const char* path;
        const char* type;
    };
    // Only what follows the last dot of the last path component counts, whatever its letter case:
    // "dir.png/file" has no extension and "trailing." an empty one, so both get the fallback type.
    const Case cases[] = {
        {"photo.png", "image/png"},
        {"/some/dir/PHOTO.PNG", "image/png"},
        {"index.html", "text/html"},
        {"notes.txt", "text/plain"},
        {"data.json", "application/json"},
        {"archive.tar.unknownext", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"dir.png/file", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MimeTypes::typeForPath(c.path), c.type);
    }
    // An empty extension has no type here, whereas typeForPath falls back to
    // application/octet-stream.
    EXPECT_FALSE(MimeTypes::typeForExtension(""));
    EXPECT_EQ(MimeTypes::typeForExtension("Htm"), "text/html");
}

}  // namespace
}  // namespace plat
