/*
 * Asks a sample bundle for its info dictionary, resource paths and localized strings, then feeds
 * the strings parser malformed and unusual text directly. The expected values mirror the files of
 * the sample bundle, so the two must change together. The language is set on a bundle before it is
 * asked for a path or a string, because it decides which folders and tables answer. Failed lookups
 * come back as absent values, empty strings, no path or the key itself, while a failed parse gives
 * no table and a message.
 */
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include "TestFolder.h"
#include "platform/foundation/StringsFile.h"
#include "platform/runtime/Dictionary.h"

using plat::Bundle;

namespace {

const std::string kBundle = std::string(KX_FIXTURES_DIR) + "/files/Sample.bundle";

}  // namespace

TEST(Bundle, InfoDictionaryAndAccessors) {
    // The trailing slash is dropped, so bundlePath equals the path without it and paths built from
    // it hold no double slash.
    Bundle bundle(kBundle + "/");
    EXPECT_EQ(bundle.bundlePath(), kBundle);
    EXPECT_EQ(bundle.bundleIdentifier(), "com.example.sample");
    EXPECT_EQ(bundle.bundleVersion(), "1.2.3");
    EXPECT_EQ(bundle.bundleName(), "Sample");
    // The value keeps its type from the property list: the number 2, not the text "2".
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("KXUpdateMode"), kx::Value(2));
    EXPECT_TRUE(bundle.objectForInfoDictionaryKey("Missing").isAbsent());

    // A folder that yields no info entries still makes a usable bundle: the dictionary is there
    // but empty, and the identifier is an empty string.
    Bundle empty(kBundle + "/images");
    EXPECT_EQ(empty.infoDictionary()->count(), 0u);
    EXPECT_EQ(empty.bundleIdentifier(), "");
}

TEST(Bundle, ResourcePaths) {
    Bundle bundle(kBundle);
    bundle.setLocalization("fr_CA");
    struct Case {
        const char* name;
        const char* type;
        const char* subdirectory;
        std::optional<std::string> expected;
    };
    // The type may come with its point, without it, or as part of the name: both "logo" rows under
    // images reach the same file. Without the subdirectory "logo" is not found, as the search does
    // not go down into folders by itself. An empty name finds nothing, even with a type that
    // exists.
    const Case cases[] = {
        {"Info", "plist", "", kBundle + "/Info.plist"},
        {"Root", "plist", "Settings.bundle", kBundle + "/Settings.bundle/Root.plist"},
        {"logo", ".png", "images", kBundle + "/images/logo.png"},
        {"logo.png", "", "images", kBundle + "/images/logo.png"},
        {"guide", "txt", "", kBundle + "/fr.lproj/guide.txt"},  // found through the base language
        {"logo", "png", "", std::nullopt},
        {"Root", "plist", "Nowhere", std::nullopt},
        {"", "plist", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bundle.pathForResource(c.name, c.type, c.subdirectory), c.expected) << c.name << "." << c.type;
}

TEST(Bundle, LocalizedStringsMergeTopLevelAndLanguageTables) {
    struct Case {
        const char* language;
        const char* key;
        const char* expected;
    };
    // The language's own table goes first, then the top-level one, and a key found in neither
    // answers with itself. So "ja" has its own strOK but gives "Cancel" for strCancel, and
    // strMissing comes back as "strMissing".
    const Case cases[] = {
        {"en", "strOK", "OK"},
        {"en", "strCancel", "Cancel"},
        {"en", "fmtOptIn", "Allow %@ to send \"usage\" data?"},
        {"en", "strMultiline", "first\nsecond\ttabbed \\ backslash"},
        {"en", "strUnicode", "caf\xC3\xA9 \xF0\x9F\x98\x80 ok"},
        {"en", "strBare", "bare_value"},
        {"en", "strSelf", "strSelf"},
        {"en", "strMissing", "strMissing"},
        {"fr", "strOK", "D'accord"},  // UTF-16 table with a byte-order mark
        {"fr", "strAccent", "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xC3\xA9l\xC3\xA8ve \xF0\x9F\x98\x80"},
        {"fr", "strOnlyTop", "top"},  // the top-level table still answers
        {"fr_FR", "strCancel", "Annuler"},
        {"de", "strCancel", "Abbrechen"},  // XML property list
        {"ja", "strOK", "\xE4\xBA\x86\xE8\xA7\xA3"},  // binary property list
        {"ja", "strCancel", "Cancel"},
    };
    for (const auto& c : cases) {
        // A new bundle for each row keeps strings looked up under one language from answering for
        // the next.
        Bundle bundle(kBundle);
        bundle.setLocalization(c.language);
        EXPECT_EQ(bundle.localizedString(c.key), c.expected) << c.language << " " << c.key;
    }
    Bundle bundle(kBundle);
    bundle.setLocalization("en");
    // A given fallback takes the place of the key as the answer to a failed lookup; it does not
    // override a string that is found.
    EXPECT_EQ(bundle.localizedString("strMissing", "fallback"), "fallback");
    EXPECT_EQ(bundle.localizedString("strOK", "fallback"), "OK");
}

TEST(StringsFile, TextFormErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"\"a\" = \"b\"\n\"c\" = \"d\";", "line 2: expected ';' after the value"},
        {"\"a\" = \"unterminated;\n", "line 2: unterminated string"},
        {"/* open comment", "line 1: unterminated comment"},
        {"\"a\" \"b\";", "line 1: expected '=' or ';' after the key"},
        {"= \"b\";", "line 1: expected a quoted string"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(plat::StringsFile::parse(kx::Data::fromString(c.text), &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // UTF-16 big-endian without a byte-order mark, and an empty file.
    const std::string be("\0\"\0k\0\"\0=\0\"\0v\0\"\0;", 16);
    auto table = plat::StringsFile::parse(kx::Data::fromString(be));
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)->objectForKey("k"), kx::Value("v"));
    auto empty = plat::StringsFile::parse(kx::Data());
    // Empty input is a valid table without entries, not an error.
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)->count(), 0u);
}
