/*
 * Checks how colours are found by name, built from hue and printed, then how they are boxed into a
 * generic value and taken out again. The name cases run from one table. The boxing checks reuse
 * one boxed red, both compared with others and unboxed.
 */
#include "platform/graphics/Color.h"

#include <gtest/gtest.h>

#include "platform/runtime/Array.h"

using plat::Color;

TEST(Color, NamesHueAndBoxing) {
    struct Case {
        const char* name;
        std::optional<Color> color;
    };
    // The suffix is optional, since red and redColor give the same colour, but Color alone, an
    // unknown name and the empty name give no value.
    const Case cases[] = {
        {"redColor", Color::redColor()},   {"red", Color::redColor()},           {"clearColor", Color::clearColor()},
        {"lightGray", Color::white(2.0 / 3)}, {"orangeColor", Color::rgba(1, 0.5, 0)}, {"Color", std::nullopt},
        {"pink", std::nullopt},            {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Color::named(c.name), c.color) << c.name;

    EXPECT_EQ(Color::hsb(0, 1, 1), Color::redColor());
    EXPECT_EQ(Color::hsb(1.0 / 3, 1, 1), Color::greenColor());
    EXPECT_EQ(Color::hsb(2.0 / 3, 1, 1, 0.5), Color::blueColor().withAlpha(0.5));
    EXPECT_EQ(Color::hsb(0.5, 0, 0.25), Color::white(0.25));
    EXPECT_EQ(Color::hsb(1.0, 1, 1), Color::redColor());  // the hue wraps

    EXPECT_EQ(Color::blackColor().colorWithAlpha(0.2), Color::rgba(0, 0, 0, 0.2));
    EXPECT_EQ(Color::white(0.5, 1).description(), "UIDeviceRGBColorSpace 0.5 0.5 0.5 1");

    // Boxed colours compare by value, as the platform's colour objects do.
    kx::Value a = plat::boxColor(Color::redColor());
    kx::Value b = plat::boxColor(Color::redColor());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.className(), "UIColor");
    EXPECT_NE(a, plat::boxColor(Color::blueColor()));
    // An array is not a colour, even when it holds one.
    EXPECT_EQ(plat::unboxColor(kx::Value(kx::Array::of({a}))), std::nullopt);
    EXPECT_EQ(plat::unboxColor(a), Color::redColor());
    EXPECT_TRUE(plat::boxColor(std::nullopt).isAbsent());
}
