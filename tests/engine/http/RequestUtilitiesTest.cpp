/*
 * Runs tables of inputs through the request class's static helpers and compares the results with
 * fixed text or numbers; no request is started. A missing result has its own mark in each table: a
 * null version part, the text "nil" that gmt returns, or output variables that keep their starting
 * values. Device and locale details are read at run time, so the expected agent fits the machine
 * the test runs on.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "engine/http/KXHTTPRequest.h"
#include "platform/device/Device.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Dictionary.h"

namespace kx {
namespace {

// Gives a date as text with locale and time zone fixed, so the result does not depend on the
// machine's settings. An empty date becomes "nil", which lets a table expect a failed parse in the
// same column as a real date.
std::string gmt(const std::optional<Date>& d) {
    if (!d) return "nil";
    plat::DateFormatter f;
    f.setLocale(plat::Locale::posix());
    f.setTimeZone(plat::TimeZone::gmt());
    f.setDateFormat("yyyy-MM-dd HH:mm:ss");
    return f.stringFromDate(*d);
}

// Equal short version and build are written once ("2.1"), different ones as "2.1 rv:57", and a
// single one stands alone. Without either name there is no agent, even when the versions are
// present.
TEST(KXHTTPRequestUtilities, UserAgentFromTheInformationDictionary) {
    struct Case {
        Value display, name, shortVersion, build;
        const char* versionPart;  // nullptr: no agent at all
        const char* namePart;
    } cases[] = {
        {"App", {}, "2.1", "2.1", "2.1", "App"},
        {"App", {}, "2.1", "57", "2.1 rv:57", "App"},
        {{}, "Bundle", "2.1", {}, "2.1", "Bundle"},
        {{}, "Bundle", {}, "57", "57", "Bundle"},
        {{}, {}, "1", "1", nullptr, nullptr},
    };
    auto device = plat::Device::current();
    for (const auto& c : cases) {
        auto info = Dictionary::make();
        // The value is the first argument and the key the second. Absent values are left out, so
        // the helper meets a missing key.
        if (c.display.isPresent()) info->setObjectForKey(c.display, Value("CFBundleDisplayName"));
        if (c.name.isPresent()) info->setObjectForKey(c.name, Value("CFBundleName"));
        if (c.shortVersion.isPresent()) info->setObjectForKey(c.shortVersion, Value("CFBundleShortVersionString"));
        if (c.build.isPresent()) info->setObjectForKey(c.build, Value("CFBundleVersion"));
        Value agent = KXHTTPRequest::userAgentFromInfo(info);
        if (!c.versionPart) {
            EXPECT_TRUE(agent.isAbsent());
            // namePart is null in this case as well, and a std::string must not be built from it.
            continue;
        }
        std::string expected = std::string(c.namePart) + " " + c.versionPart + " (" + device.model() + "; " +
                               device.systemName() + " " + device.systemVersion() + "; " +
                               plat::Locale::current().identifier() + ")";
        EXPECT_EQ(agent.str(), expected);
    }
}

// The weekday and the seconds may each be left out, and missing seconds count as 00. The dashed
// form with a two-digit year is turned down, as is plain text.
TEST(KXHTTPRequestUtilities, RFC1123DatesInTheirThreeForms) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37"},
        {"06 Nov 1994 08:49 GMT", "1994-11-06 08:49:00"},
        {"Sun, 06 Nov 1994 08:49 GMT", "1994-11-06 08:49:00"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "nil"},
        {"yesterday", "nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gmt(KXHTTPRequest::dateFromRFC1123String(c.text)), c.expected);
    }
}

TEST(KXHTTPRequestUtilities, ExpiryFromCacheControlThenExpires) {
    // The expiry is compared with a "now" read again later, so time must not move in between.
    auto clock = plat::ManualClock::install();
    struct Case {
        const char* cacheControl;
        const char* expires;
        // A value above zero wins over the headers: 30 against max-age=600 gives 30 seconds. With
        // 0 the headers decide.
        double maxAge;
        std::optional<double> inSeconds;  // from now; nullopt: the Expires date or nil
        // Used when inSeconds is empty. A max-age of 0 sets no expiry of its own, so that case
        // falls through to the Expires date.
        const char* absolute;
    } cases[] = {
        {"Max-Age=600", nullptr, 0, 600, nullptr},
        {"public, max-age = 90", nullptr, 0, 90, nullptr},
        {"max-age=0", "Sun, 06 Nov 1994 08:49:37 GMT", 0, std::nullopt, "1994-11-06 08:49:37"},
        {nullptr, nullptr, 0, std::nullopt, "nil"},
        {"max-age=600", nullptr, 30, 30, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cacheControl ? c.cacheControl : "(none)");
        auto r = KXHTTPRequest::requestWithURL(plat::URL::withString("http://127.0.0.1/"));
        auto headers = Dictionary::make();
        if (c.cacheControl) headers->setObjectForKey(Value(c.cacheControl), Value("Cache-Control"));
        if (c.expires) headers->setObjectForKey(Value(c.expires), Value("Expires"));
        r->setResponseHeaders(headers);
        auto d = KXHTTPRequest::expiryDateForRequestMaxAge(*r, c.maxAge);
        if (c.inSeconds) {
            ASSERT_TRUE(d);
            // Both sides count seconds from the same reference date, so the difference is the
            // lifetime itself, such as 90 for "max-age = 90" with its spaces.
            EXPECT_DOUBLE_EQ(d->sinceReferenceDate - plat::Clock::date().sinceReferenceDate, *c.inSeconds);
        } else {
            EXPECT_EQ(gmt(d), c.absolute);
        }
    }
    // The clock is reached through static calls and so is shared with the other tests; the manual
    // one must not stay in place after this one.
    plat::Clock::install(nullptr);
}

// The helper writes only what it finds. A missing or unknown charset leaves the encoding at 999,
// and an absent content type leaves both outputs untouched. Spaces around the type are trimmed: "
// text/xml ; format=flowed" gives "text/xml".
TEST(KXHTTPRequestUtilities, ContentTypeGivesMimeTypeAndCharset) {
    struct Case {
        Value contentType;
        const char* mime;
        unsigned encoding;
    } cases[] = {
        {"text/html; charset=ISO-8859-1", "text/html", kKXISOLatin1StringEncoding},
        {"text/plain", "text/plain", 999},
        {"application/json;charset=utf-8", "application/json", kKXUTF8StringEncoding},
        {"text/html; charset=klingon", "text/html", 999},
        {" text/xml ; format=flowed", "text/xml", 999},
        {{}, "unchanged", 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType.description());
        std::string mime = "unchanged";
        unsigned encoding = 999;
        KXHTTPRequest::parseMimeTypeAndResponseEncodingFromContentType(&mime, &encoding, c.contentType);
        EXPECT_EQ(mime, c.mime);
        EXPECT_EQ(encoding, c.encoding);
    }
}

TEST(KXHTTPRequestUtilities, Base64AndMimeTypes) {
    // Three bytes fill one group of four characters; a single byte needs two padding signs.
    EXPECT_EQ(KXHTTPRequest::base64forData(Data::fromString("abc")), "YWJj");
    EXPECT_EQ(KXHTTPRequest::base64forData(Data::fromString("a")), "YQ==");
    EXPECT_EQ(KXHTTPRequest::base64forData(Data()), "");

    // A path with no file behind it gives no type at all, although its extension is a known one.
    // The generic type below is for a file that exists with an unknown extension.
    EXPECT_TRUE(KXHTTPRequest::mimeTypeForFileAtPath("/nonexistent/file.png").isAbsent());
    std::string path = std::string(::testing::TempDir()) + "kxmime.zzqq";
    std::ofstream(path) << "x";
    EXPECT_EQ(KXHTTPRequest::mimeTypeForFileAtPath(path).str(), "application/octet-stream");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kx
