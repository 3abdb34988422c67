/*
 * Pins how fonts are found by name and what they then report: names, style, metrics, size, family
 * membership, equality and values read by key. A lookup by an unknown name returns null rather
 * than a substitute, and the regular system font has to equal Helvetica of the same size. The
 * tests share no state, so they can run in any order.
 */
#include "platform/graphics/Font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/runtime/Class.h"

using plat::Font;

TEST(Font, KnownNamesResolveToTheirFaceAndFamily) {
    // A row gives the name asked for and what the font must report. The two names differ just for
    // "Arial", where a family name goes in and the face name ArialMT comes out. Medium and Light
    // weights count as not bold.
    struct Case {
        const char* name;
        const char* fontName;
        const char* family;
        bool bold, italic;
    };
    const Case cases[] = {
        {"Helvetica", "Helvetica", "Helvetica", false, false},
        {"Helvetica-Bold", "Helvetica-Bold", "Helvetica", true, false},
        {"Helvetica-Oblique", "Helvetica-Oblique", "Helvetica", false, true},
        {"Helvetica-BoldOblique", "Helvetica-BoldOblique", "Helvetica", true, true},
        {"HelveticaNeue-Medium", "HelveticaNeue-Medium", "Helvetica Neue", false, false},
        {"HelveticaNeue-Light", "HelveticaNeue-Light", "Helvetica Neue", false, false},
        {"ArialMT", "ArialMT", "Arial", false, false},
        {"Arial-BoldMT", "Arial-BoldMT", "Arial", true, false},
        // A family name the platform also takes gives the family's regular face.
        {"Arial", "ArialMT", "Arial", false, false},
        {"TimesNewRomanPSMT", "TimesNewRomanPSMT", "Times New Roman", false, false},
        {"TimesNewRomanPS-BoldItalicMT", "TimesNewRomanPS-BoldItalicMT", "Times New Roman", true, true},
        {"Courier", "Courier", "Courier", false, false},
        {"CourierNewPS-BoldMT", "CourierNewPS-BoldMT", "Courier New", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = Font::fontWithNameSize(c.name, 12);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->fontName(), c.fontName);
        EXPECT_EQ(f->familyName(), c.family);
        EXPECT_EQ(f->pointSize(), 12);
        EXPECT_EQ(f->isBold(), c.bold);
        EXPECT_EQ(f->isItalic(), c.italic);
    }
}

TEST(Font, UnknownNamesGiveNoFont) {
    // Matching is exact: the trailing space in the last name is enough to miss. "Liberation Sans"
    // is refused too, although the metrics expected of Helvetica are that face's.
    for (const char* name : {"", "Helvetica-Nope", "Comic Sans MS", "Liberation Sans", "DejaVu Sans", "Helvetica "}) {
        EXPECT_EQ(Font::fontWithNameSize(name, 12), nullptr) << '"' << name << '"';
    }
}

// The metrics are the faces' own tables (units per em 2048) scaled by the size, so these are
// exact: Liberation Sans ascender 1854, descender -434, line gap 67; Liberation Serif 1825,
// -443, 87; Liberation Mono 1705, -615, 0.
TEST(Font, MetricsComeFromTheFaceTables) {
    struct Case {
        const char* name;
        double size;
        double ascender, descender, leading;
    };
    // Helvetica at 17 points has an ascender of 17 × 1854 / 2048 = 15.39 and a line height of 17 ×
    // (1854 + 434 + 67) / 2048 = 19.548. The descender is negative, which is why the line height
    // subtracts it.
    const Case cases[] = {
        {"Helvetica", 17, 1854, -434, 67},
        {"Helvetica-Bold", 14, 1854, -434, 67},
        {"ArialMT", 12, 1854, -434, 67},
        {"TimesNewRomanPSMT", 17, 1825, -443, 87},
        {"Courier", 10, 1705, -615, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = Font::fontWithNameSize(c.name, c.size);
        ASSERT_TRUE(f);
        EXPECT_DOUBLE_EQ(f->ascender(), c.size * c.ascender / 2048);
        EXPECT_DOUBLE_EQ(f->descender(), c.size * c.descender / 2048);
        EXPECT_DOUBLE_EQ(f->leading(), c.size * c.leading / 2048);
        EXPECT_DOUBLE_EQ(f->lineHeight(), c.size * (c.ascender - c.descender + c.leading) / 2048);
    }
    // The platform's figure for the 17-point sans face.
    EXPECT_NEAR(Font::systemFontOfSize(17)->lineHeight(), 19.548, 0.001);
}

TEST(Font, SystemFontsAndOtherSizes) {
    auto regular = Font::systemFontOfSize(14);
    auto bold = Font::boldSystemFontOfSize(14);
    auto italic = Font::italicSystemFontOfSize(14);
    EXPECT_FALSE(regular->isBold());
    EXPECT_TRUE(bold->isBold());
    EXPECT_TRUE(italic->isItalic());
    EXPECT_EQ(bold->familyName(), regular->familyName());

    // fontWithSize gives another font of the same face. Its line height doubles exactly with the
    // size because metrics are not rounded to whole points.
    auto big = bold->fontWithSize(28);
    EXPECT_EQ(big->fontName(), bold->fontName());
    EXPECT_EQ(big->pointSize(), 28);
    EXPECT_DOUBLE_EQ(big->lineHeight(), 2 * bold->lineHeight());
    EXPECT_EQ(bold->pointSize(), 14);  // the original is unchanged
}

TEST(Font, SizesOutsideTheUsableRangeAreBounded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double size, expected;
    };
    // Negative, NaN and infinite sizes all become 0, positive infinity included, while a finite
    // size that is too large is cut to 4096. The lookup still succeeds at size 0, and the metrics
    // stay finite.
    for (Case c : {Case{-3, 0}, Case{nan, 0}, Case{-inf, 0}, Case{inf, 0}, Case{1e9, 4096}, Case{0, 0}}) {
        auto f = Font::fontWithNameSize("Helvetica", c.size);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->pointSize(), c.expected) << c.size;
        EXPECT_TRUE(std::isfinite(f->lineHeight()));
    }
}

TEST(Font, FamilyTable) {
    auto families = Font::familyNames();
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    // Only the presence of these is required; further families may be listed.
    for (const char* f : {"Arial", "Courier", "Courier New", "Helvetica", "Helvetica Neue", "Times New Roman"}) {
        EXPECT_NE(std::find(families.begin(), families.end(), f), families.end()) << f;
    }
    // Compared as a whole vector, so the order counts as well: regular, bold, italic, bold italic.
    // An unknown family gives an empty list.
    EXPECT_EQ(Font::fontNamesForFamilyName("Arial"),
              (std::vector<std::string>{"ArialMT", "Arial-BoldMT", "Arial-ItalicMT", "Arial-BoldItalicMT"}));
    EXPECT_TRUE(Font::fontNamesForFamilyName("Liberation Sans").empty());
    // Every listed name exists and belongs to its family.
    for (const auto& family : families) {
        for (const auto& name : Font::fontNamesForFamilyName(family)) {
            auto f = Font::fontWithNameSize(name, 10);
            ASSERT_TRUE(f) << name;
            EXPECT_EQ(f->familyName(), family);
        }
    }
}

TEST(Font, EqualityByFaceAndSizeAndReadableByKey) {
    auto a = Font::fontWithNameSize("Helvetica", 12);
    EXPECT_TRUE(a->isEqual(*Font::systemFontOfSize(12)));
    // Equal fonts must hash alike. Unequal ones may collide, so no difference in hash is asked for
    // below.
    EXPECT_EQ(a->hash(), Font::systemFontOfSize(12)->hash());
    EXPECT_FALSE(a->isEqual(*Font::systemFontOfSize(13)));
    EXPECT_FALSE(a->isEqual(*Font::boldSystemFontOfSize(12)));

    // The class is looked up by its runtime name, and the values are read by key as strings and
    // numbers, without going through the C++ accessors.
    const kx::Class* cls = kx::Class::named("UIFont");
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(a->isKindOf(*cls));
    EXPECT_EQ(a->valueForKey("fontName").str(), "Helvetica");
    EXPECT_EQ(a->valueForKey("pointSize").doubleValue(), 12);
}
