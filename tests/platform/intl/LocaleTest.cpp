/*
 * Checks how Locale splits identifiers, where the current locale and the preferred languages come
 * from, and which number and currency symbols a locale gives. The current locale and the language
 * list are process-wide, and one test also changes LANG, so the tests that touch them hold a
 * ScopedIntlSettings object.
 */
#include <gtest/gtest.h>

#include "support/ScopedIntlSettings.h"
#include "platform/foundation/Locale.h"

using plat::Locale;

TEST(Locale, IdentifierParts) {
    struct Case {
        const char* given;
        const char* identifier;
        const char* language;
        const char* country;
    } cases[] = {
        {"en_US", "en_US", "en", "US"},
        {"de-DE", "de_DE", "de", "DE"},
        {"en_US_POSIX", "en_US_POSIX", "en", "US"},
        {"fr", "fr", "fr", ""},
    };
    // A hyphen in the given text becomes an underscore, as de-DE shows. The POSIX suffix stays in
    // the identifier but is not part of the country, and a missing country gives an empty string.
    for (const auto& c : cases) {
        Locale l(c.given);
        EXPECT_EQ(l.identifier(), c.identifier) << c.given;
        EXPECT_EQ(l.languageCode(), c.language) << c.given;
        EXPECT_EQ(l.countryCode(), c.country) << c.given;
    }
    EXPECT_EQ(Locale().identifier(), "en_US_POSIX");
}

TEST(Locale, CurrentComesFromLangUnlessSet) {
    intl_test::ScopedIntlSettings restore;
    struct Case {
        const char* lang;  // null: unset
        const char* expected;
    } cases[] = {
        {"de_DE.UTF-8", "de_DE"}, {"fr_CA@euro", "fr_CA"}, {"ja_JP", "ja_JP"},
        {"C", "en_US"},           {"POSIX", "en_US"},      {"", "en_US"},
        {nullptr, "en_US"},
    };
    for (const auto& c : cases) {
        if (c.lang) setenv("LANG", c.lang, 1);
        else unsetenv("LANG");
        // Drops any locale set earlier, so that current() works from the LANG just written. The
        // encoding and the @ suffix are cut off; C, POSIX, an empty value and an unset variable
        // give en_US.
        Locale::resetCurrent();
        EXPECT_EQ(Locale::current().identifier(), c.expected) << (c.lang ? c.lang : "(unset)");
    }
    Locale::setCurrent(Locale("ja_JP"));
    // A locale set by the program wins over LANG, even when LANG changes afterwards.
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(Locale::current().identifier(), "ja_JP");
}

TEST(Locale, PreferredLanguagesFollowCurrentUnlessSet) {
    intl_test::ScopedIntlSettings restore;
    Locale::setCurrent(Locale("fr_CA"));
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"fr"});
    Locale::setPreferredLanguages({"de", "en"});
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"de", "en"}));
    // After the reset the list follows the current locale again, reduced to its language: ja_JP
    // gives ja.
    Locale::resetPreferredLanguages();
    Locale::setCurrent(Locale("ja_JP"));
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"ja"});
}

TEST(Locale, NumberAndCurrencySymbols) {
    struct Case {
        const char* id;
        const char* decimal;
        const char* grouping;
        const char* code;
        const char* symbol;
    } cases[] = {
        {"en_US", ".", ",", "USD", "$"},
        {"de_DE", ",", ".", "EUR", "€"},
        {"fr_FR", ",", "\u202f", "EUR", "€"},
        {"ja_JP", ".", ",", "JPY", "￥"},
        {"fr", ",", "\u202f", "", "¤"},  // no country, no currency
    };
    // The separators need only a language, but the currency comes from the country. Plain fr
    // therefore has an empty code and the generic sign ¤.
    for (const auto& c : cases) {
        Locale l(c.id);
        EXPECT_EQ(l.decimalSeparator(), c.decimal) << c.id;
        EXPECT_EQ(l.groupingSeparator(), c.grouping) << c.id;
        EXPECT_EQ(l.currencyCode(), c.code) << c.id;
        EXPECT_EQ(l.currencySymbol(), c.symbol) << c.id;
    }
}
