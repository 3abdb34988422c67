/*
 * Checks how NumberFormatter writes numbers and reads them back in several styles and locales. The
 * style and locale decide digits, grouping and symbols; later setters override single parts of
 * that, and setting a style again brings its own values back. Parsing returns an optional that is
 * empty when the text as a whole does not fit. Tests that do not depend on the process-wide locale
 * set one themselves.
 */
#include <gtest/gtest.h>

#include <optional>

#include "support/ScopedIntlSettings.h"
#include "platform/foundation/NumberFormatter.h"

using plat::Locale;
using plat::NumberFormatter;
using Style = NumberFormatter::Style;

namespace {

std::string show(const char* locale, Style style, const kx::Value& v) {
    NumberFormatter f;
    f.setLocale(Locale(locale));
    f.setNumberStyle(style);
    return f.stringFromNumber(v).value_or("<none>");
}

}  // namespace

// Texts are ICU 72's: German currency and percent put a no-break space before the sign.
TEST(NumberFormatter, StylesInLocales) {
    struct Case {
        const char* locale;
        Style style;
        kx::Value value;
        const char* expected;
    } cases[] = {
        {"en_US", Style::None, 1234.5, "1234"},  // half-even, no grouping
        {"en_US", Style::None, 1235.5, "1236"},
        {"en_US", Style::None, -0.4, "-0"},
        {"en_US", Style::Decimal, -1234.5678, "-1,234.568"},
        {"en_US", Style::Decimal, 1000000, "1,000,000"},
        {"en_US", Style::Currency, 1234.5, "$1,234.50"},
        {"en_US", Style::Currency, -5, "-$5.00"},
        {"en_US", Style::Percent, 0.5, "50%"},
        {"en_US", Style::Scientific, 1234.5678, "1.2345678E3"},
        {"en_US", Style::SpellOut, 1234, "one thousand two hundred thirty-four"},
        {"de_DE", Style::None, 1234.5, "1234"},
        {"de_DE", Style::Decimal, -1234.5678, "-1.234,568"},
        {"de_DE", Style::Currency, 1234.5, "1.234,50\u00a0€"},
        {"de_DE", Style::Percent, 0.5, "50\u00a0%"},
        {"de_DE", Style::Scientific, 1234.5678, "1,2345678E3"},
        {"de_DE", Style::SpellOut, 21, "ein\u00adund\u00adzwanzig"},
        {"fr_FR", Style::Decimal, 1234.5, "1\u202f234,5"},
        {"ja_JP", Style::Currency, 1234.5, "￥1,234"},
    };
    // Ties go to the even neighbour: 1234.5 gives 1234 and 1235.5 gives 1236. A negative value
    // that rounds to zero keeps its sign, so -0.4 gives -0. Yen have no decimals, so there 1234.5
    // rounds to 1,234. Percent multiplies by a hundred.
    for (const auto& c : cases)
        EXPECT_EQ(show(c.locale, c.style, c.value), c.expected) << c.locale << " " << int(c.style) << " "
                                                                << c.value.description();
}

// Every kind of number keeps its precision; anything else is no number.
TEST(NumberFormatter, ValueKinds) {
    // The first integer is 2^53 + 1. Passing through a double would turn it into
    // 9,007,199,254,740,992, so its last digit proves that integers take their own path, as the
    // long decimal does for Decimal. Text is refused even when it looks like a number.
    struct Case {
        kx::Value value;
        std::optional<std::string> expected;
    } cases[] = {
        {kx::Value(std::int64_t{9007199254740993}), "9,007,199,254,740,993"},  // not a double
        {kx::Value(*kx::Decimal::parse("0.1")), "0.1"},
        {kx::Value(*kx::Decimal::parse("12345678901234567890.5")), "12,345,678,901,234,567,890.5"},
        {kx::Value(true), "1"},
        {kx::Value(0.0), "0"},
        {kx::Value("12"), std::nullopt},
        {kx::Value(), std::nullopt},
        {kx::Value::null(), std::nullopt},
    };
    // One formatter serves all rows, since formatting a value does not change its settings.
    NumberFormatter f;
    f.setLocale(Locale("en_US"));
    f.setNumberStyle(Style::Decimal);
    for (const auto& c : cases) EXPECT_EQ(f.stringFromNumber(c.value), c.expected) << c.value.description();
}

TEST(NumberFormatter, ParsesWholeTextOnly) {
    struct Case {
        const char* locale;
        Style style;
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"en_US", Style::Decimal, "1,234.5", 1234.5},
        {"en_US", Style::Decimal, "1234.5", 1234.5},
        {"en_US", Style::Decimal, "-5", -5},
        {"en_US", Style::Decimal, "1.234,5", std::nullopt},
        {"en_US", Style::Decimal, "12abc", std::nullopt},
        {"en_US", Style::Decimal, "1,2,3,4", std::nullopt},
        {"en_US", Style::Decimal, "$5", std::nullopt},
        {"en_US", Style::Decimal, "", std::nullopt},
        {"en_US", Style::Decimal, "12 ", std::nullopt},
        {"en_US", Style::Currency, "$1,234.50", 1234.5},
        {"en_US", Style::Currency, "-$5.00", -5},
        {"en_US", Style::Currency, "1234.5", std::nullopt},
        {"en_US", Style::Percent, "50%", 0.5},
        {"en_US", Style::Percent, "50", std::nullopt},
        {"en_US", Style::SpellOut, "forty-two", 42},
        {"en_US", Style::None, "42", 42},
        {"de_DE", Style::Decimal, "1.234,5", 1234.5},
        {"de_DE", Style::Decimal, "1234,5", 1234.5},
        {"de_DE", Style::Decimal, "1,234.5", std::nullopt},
        {"de_DE", Style::Currency, "1.234,50\u00a0€", 1234.5},
        {"de_DE", Style::Percent, "50\u00a0%", 0.5},
    };
    // Grouping may be left out, but where it appears it must fit: "1,2,3,4" is refused and
    // "1234.5" accepted. The sign of a currency or percent style is required, so "50" is no
    // percentage, while "50%" reads as 0.5.
    for (const auto& c : cases) {
        NumberFormatter f;
        f.setLocale(Locale(c.locale));
        f.setNumberStyle(c.style);
        auto n = f.numberFromString(c.text);
        SCOPED_TRACE(std::string(c.locale) + " [" + c.text + "]");
        // Stops the row when only one side has a value. After it, a parsed number implies an
        // expected one, so both can be dereferenced below.
        ASSERT_EQ(n.has_value(), c.expected.has_value());
        if (n) {
            EXPECT_EQ(n->doubleValue(), *c.expected);
        }
    }
}

TEST(NumberFormatter, WholeNumbersParseAsIntegers) {
    NumberFormatter f;
    f.setLocale(Locale("en_US"));
    f.setNumberStyle(Style::Decimal);
    // The value needs more precision than a double has, so it comes back exact only if it was read
    // as an integer. Text with a fraction comes back as a real.
    auto whole = f.numberFromString("9,007,199,254,740,993");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->isInteger());
    EXPECT_EQ(whole->int64Value(), 9007199254740993);
    auto real = f.numberFromString("2.5");
    ASSERT_TRUE(real);
    EXPECT_TRUE(real->isReal());
}

TEST(NumberFormatter, DigitsGroupingAndPattern) {
    NumberFormatter f;
    f.setLocale(Locale("en_US"));
    f.setNumberStyle(Style::Decimal);
    // The settings work together: two fraction digits at least and at most, and at least three
    // integer digits, so 7 is padded to 007. The tie in 2.125 is a true one, as a double holds
    // that number exactly.
    f.setMinimumFractionDigits(2);
    f.setMaximumFractionDigits(2);
    f.setMinimumIntegerDigits(3);
    EXPECT_EQ(*f.stringFromNumber(7.005), "007.00");  // 7.005 is just below, as a double
    EXPECT_EQ(*f.stringFromNumber(2.125), "002.12");  // half-even
    f.setUsesGroupingSeparator(false);
    EXPECT_EQ(*f.stringFromNumber(1234567), "1234567.00");
    EXPECT_FALSE(f.usesGroupingSeparator());

    // A style brings back its own digits and grouping.
    f.setNumberStyle(Style::Decimal);
    // Setting the style discarded the changes made above. The text without decimals shows that the
    // minimum of two fraction digits is gone as well.
    EXPECT_EQ(f.maximumFractionDigits(), 3);
    EXPECT_EQ(*f.stringFromNumber(1234567), "1,234,567");

    f.setPositiveFormat("#,##0.00");
    EXPECT_EQ(f.positiveFormat(), "#,##0.00");
    EXPECT_EQ(*f.stringFromNumber(1234.5), "1,234.50");
    EXPECT_EQ(*f.stringFromNumber(-3), "-3.00");
    // Too many integer digits are cut from the left, not refused: 1234.5 keeps 34 and its two
    // decimals.
    f.setMaximumIntegerDigits(2);
    EXPECT_EQ(*f.stringFromNumber(1234.5), "34.50");
}

TEST(NumberFormatter, CurrencyCodeAndSymbol) {
    NumberFormatter f;
    f.setLocale(Locale("en_US"));
    f.setNumberStyle(Style::Currency);
    EXPECT_EQ(f.currencyCode(), "USD");
    EXPECT_EQ(f.currencySymbol(), "$");
    // A new code brings its own symbol and number of decimals. Yen have none, so 3.5 is a tie
    // between 3 and 4 and goes to the even 4.
    f.setCurrencyCode("EUR");
    EXPECT_EQ(*f.stringFromNumber(3.5), "€3.50");
    f.setCurrencyCode("JPY");
    EXPECT_EQ(*f.stringFromNumber(3.5), "¥4");  // the currency's own digits
    f.setCurrencyCode("USD");
    // The space is part of the symbol. It is written out as given, and parsing expects it back.
    f.setCurrencySymbol("US$ ");
    EXPECT_EQ(*f.stringFromNumber(3.5), "US$ 3.50");
    EXPECT_EQ(f.numberFromString("US$ 3.50")->doubleValue(), 3.5);
    // The separators follow the new locale although the style was set before it.
    f.setLocale(Locale("de_DE"));
    EXPECT_EQ(f.decimalSeparator(), ",");
    EXPECT_EQ(f.groupingSeparator(), ".");
}

TEST(NumberFormatter, NewFormatterTakesCurrentLocale) {
    intl_test::ScopedIntlSettings restore;
    // Set before the formatter is made, which then gets a style but no locale of its own. The same
    // locale must serve both writing and reading.
    Locale::setCurrent(Locale("de_DE"));
    NumberFormatter f;
    f.setNumberStyle(Style::Decimal);
    EXPECT_EQ(*f.stringFromNumber(1234.5), "1.234,5");
    EXPECT_EQ(f.numberFromString("1.234,5")->doubleValue(), 1234.5);
}
