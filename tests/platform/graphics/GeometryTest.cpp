/*
 * Pins down how the geometry types behave at their edges: rectangles with negative sizes, the null
 * and the zero rectangle, transforms and their order, and the text forms read back into values.
 * Most results are compared exactly, and only those that pass through a rotation get a tolerance.
 * Cases of one kind sit in a table whose loop prints a label or the input when a case fails. The
 * tests share nothing but a constant, so they can run in any order.
 */
#include "platform/graphics/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>

using plat::AffineTransform;
using plat::EdgeInsets;
using plat::Point;
using plat::Rect;
using plat::Size;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// A negative size runs back from the origin: x = 10 with width -4 covers 6 to 10, so the origin is
// the maximum edge and width() reports 4.
TEST(Geometry, EdgesOfNegativeSizesAreStandardized) {
    Rect r(10, 20, -4, -6);
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.minY(), 14);
    EXPECT_EQ(r.maxY(), 20);
    EXPECT_EQ(r.midX(), 8);
    EXPECT_EQ(r.width(), 4);
    EXPECT_EQ(r.standardized(), Rect(6, 14, 4, 6));
    // equalTo compares the area covered, while == tells the two stored forms apart. EXPECT_EQ uses
    // ==, so the expected rectangles in these tests must have the very form the method returns.
    EXPECT_TRUE(r.equalTo(Rect(6, 14, 4, 6)));
    EXPECT_FALSE(r == Rect(6, 14, 4, 6));
}

TEST(Geometry, UnionAndIntersection) {
    struct Case {
        const char* what;
        Rect a, b, unionRect, intersection;
    };
    const Rect null = Rect::null();
    const Case cases[] = {
        // The zero rectangle is a real rectangle at the origin: it stretches a union to (0, 0).
        {"zero rect joins", Rect::zero(), Rect(10, 10, 5, 5), Rect(0, 0, 15, 15), null},
        {"null rect is ignored", null, Rect(10, 10, 5, 5), Rect(10, 10, 5, 5), null},
        {"both null", null, null, null, null},
        {"overlap", Rect(0, 0, 10, 10), Rect(5, 5, 10, 10), Rect(0, 0, 15, 15), Rect(5, 5, 5, 5)},
        {"touching edges share no area", Rect(0, 0, 10, 10), Rect(10, 0, 10, 10), Rect(0, 0, 20, 10), null},
        {"apart", Rect(0, 0, 1, 1), Rect(5, 5, 1, 1), Rect(0, 0, 6, 6), null},
        {"negative size standardized", Rect(10, 10, -10, -10), Rect(5, 5, 10, 10), Rect(0, 0, 15, 15), Rect(5, 5, 5, 5)},
        {"inside", Rect(0, 0, 10, 10), Rect(2, 3, 4, 5), Rect(0, 0, 10, 10), Rect(2, 3, 4, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rect u = c.a.unionWith(c.b);
        Rect i = c.a.intersection(c.b);
        // Null results are recognised by isNull(), so the table relies on no particular
        // coordinates inside a null rectangle.
        if (c.unionRect.isNull()) EXPECT_TRUE(u.isNull());
        else EXPECT_EQ(u, c.unionRect);
        if (c.intersection.isNull()) {
            EXPECT_TRUE(i.isNull());
            EXPECT_FALSE(c.a.intersects(c.b));
        } else {
            EXPECT_EQ(i, c.intersection);
        }
    }
    // Both rectangles are empty but only one is null, so isEmpty() cannot stand in for isNull()
    // when deciding whether a rectangle takes part in a union.
    EXPECT_TRUE(null.isEmpty());
    EXPECT_FALSE(Rect::zero().isNull());
    EXPECT_TRUE(Rect::zero().isEmpty());
}

TEST(Geometry, ContainmentIsHalfOpen) {
    const Rect r(0, 0, 10, 10);
    struct Case {
        Point p;
        bool inside;
    };
    const Case cases[] = {
        {{0, 0}, true},     {{9.999, 9.999}, true}, {{10, 5}, false}, {{5, 10}, false},
        {{-0.001, 5}, false}, {{5, 5}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(r.contains(c.p), c.inside) << plat::toString(c.p);
    // With no width the minimum and maximum edge are both 0, and no x is at once >= 0 and < 0.
    EXPECT_FALSE(Rect(0, 0, 0, 10).contains(Point{0, 0}));
    EXPECT_FALSE(Rect::null().contains(Point{0, 0}));
    // The negative size is standardized first, so this covers 0 to 10 and its minimum corner
    // counts as inside.
    EXPECT_TRUE(Rect(10, 10, -10, -10).contains(Point{0, 0}));
    // Rectangle in rectangle may share the maximum edges, unlike a point. The next one reaches x =
    // 1 + 10 = 11 and so sticks out.
    EXPECT_TRUE(r.contains(Rect(0, 0, 10, 10)));
    EXPECT_FALSE(r.contains(Rect(1, 1, 10, 1)));
}

TEST(Geometry, InsetOffsetIntegralDivide) {
    EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(2, 3), Rect(2, 3, 6, 4));
    EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(-1, -1), Rect(-1, -1, 12, 12));
    // Taking 6 from both sides of a width of 10 would leave -2. The result is null, since a
    // negative width would read as a real rectangle 2 wide.
    EXPECT_TRUE(Rect(0, 0, 10, 10).insetBy(6, 0).isNull());
    EXPECT_TRUE(Rect::null().offsetBy(5, 5).isNull());
    EXPECT_EQ(Rect(1, 1, 2, 2).offsetBy(-1, 2), Rect(0, 3, 2, 2));
    // The edges move outwards, not the size: x from 0.5 to 2.6 becomes 0 to 3, and y from 1.2 to
    // 4.1 becomes 1 to 5, hence a height of 4.
    EXPECT_EQ(Rect(0.5, 1.2, 2.1, 2.9).integral(), Rect(0, 1, 3, 4));
    EXPECT_EQ(Rect(-0.5, -0.5, 1, 1).integral(), Rect(-1, -1, 2, 2));
    // The insets are in the order top, left, bottom, right: x = 2, y = 1, width 100 - 2 - 4 = 94,
    // height 50 - 1 - 3 = 46.
    EXPECT_EQ(plat::insetRect(Rect(0, 0, 100, 50), EdgeInsets{1, 2, 3, 4}), Rect(2, 1, 94, 46));

    Rect slice, rest;
    Rect(0, 0, 100, 40).divide(&slice, &rest, 30, plat::RectEdge::MaxX);
    EXPECT_EQ(slice, Rect(70, 0, 30, 40));
    EXPECT_EQ(rest, Rect(0, 0, 70, 40));
    // Asking for 60 of a height of 40 gives the whole rectangle as the slice, and a rest of zero
    // height at the far edge instead of a null one.
    Rect(0, 0, 100, 40).divide(&slice, &rest, 60, plat::RectEdge::MinY);
    EXPECT_EQ(slice, Rect(0, 0, 100, 40));
    EXPECT_EQ(rest, Rect(0, 40, 100, 0));
}

TEST(Geometry, TransformsComposeInThePlatformOrder) {
    // Translate then scale: the scale applies first to a point.
    AffineTransform t = AffineTransform::makeTranslation(10, 20).scaled(2, 3);
    EXPECT_EQ(t.apply(Point{1, 1}), (Point{12, 23}));
    // concat: this transform first, then the argument.
    AffineTransform u = AffineTransform::makeScale(2, 3).concat(AffineTransform::makeTranslation(10, 20));
    EXPECT_EQ(u.apply(Point{1, 1}), (Point{12, 23}));
    EXPECT_EQ(u, t);

    // A positive quarter turn takes the x axis to the y axis. kPi is rounded, so the cosine is not
    // exactly 0 and the check needs a tolerance.
    Point r = AffineTransform::makeRotation(kPi / 2).apply(Point{1, 0});
    EXPECT_NEAR(r.x, 0, 1e-12);
    EXPECT_NEAR(r.y, 1, 1e-12);

    AffineTransform m = AffineTransform::makeRotation(0.3).translated(5, -2).scaled(2, 0.5);
    Point back = m.inverted().apply(m.apply(Point{3, 4}));
    EXPECT_NEAR(back.x, 3, 1e-12);
    EXPECT_NEAR(back.y, 4, 1e-12);
    // A scale of 0 loses x for good. inverted() then hands back the same transform, so a caller
    // that needs a true inverse must ask isInvertible() first.
    AffineTransform singular = AffineTransform::makeScale(0, 1);
    EXPECT_FALSE(singular.isInvertible());
    EXPECT_EQ(singular.inverted(), singular);

    // A size has no position, so the translation by (10, 20) is left out.
    EXPECT_EQ(t.apply(Size{1, 1}), (Size{2, 3}));
    // The result is the upright box around the turned corners: (0, 2) lands at x = -sqrt(2) and
    // (2, 0) at x = sqrt(2), which makes the width 2 * sqrt(2).
    Rect box = AffineTransform::makeRotation(kPi / 4).apply(Rect(0, 0, 2, 2));
    EXPECT_NEAR(box.minX(), -std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(box.width(), 2 * std::sqrt(2.0), 1e-12);
    EXPECT_TRUE(t.apply(Rect::null()).isNull());
}

TEST(Geometry, TextForms) {
    EXPECT_EQ(plat::toString(Point{1.5, -2}), "{1.5, -2}");
    EXPECT_EQ(plat::toString(Size{320, 480}), "{320, 480}");
    EXPECT_EQ(plat::toString(Rect(0, 20, 320, 460)), "{{0, 20}, {320, 460}}");
    EXPECT_EQ(plat::toString(EdgeInsets{1, 2, 3, 4}), "{1, 2, 3, 4}");
    EXPECT_EQ(plat::toString(Point{0.1, 1e-7}), "{0.1, 1e-07}");

    struct Case {
        const char* text;
        Rect rect;
    };
    // Spaces are optional and exponents are read. Numbers that are absent become 0, and text
    // without any gives the zero rectangle, not the null one.
    const Case cases[] = {
        {"{{0, 20}, {320, 460}}", Rect(0, 20, 320, 460)},
        {"{{-1.5,2},{3,4e1}}", Rect(-1.5, 2, 3, 40)},
        {"{{1, 2}}", Rect(1, 2, 0, 0)},
        {"garbage", Rect::zero()},
        {"", Rect::zero()},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::rectFromString(c.text), c.rect) << c.text;
    EXPECT_EQ(plat::pointFromString("{3, 4}"), (Point{3, 4}));
    EXPECT_EQ(plat::sizeFromString("{ 7 , 8 }"), (Size{7, 8}));

    // Every double survives the text form exactly.
    const double values[] = {0.1, 1.0 / 3, -123456.789012345, 1e300, 5e-324};
    // 5e-324 is the smallest positive double and 1.0 / 3 has no finite binary form, so a text form
    // with too few digits would fail here.
    for (double v : values) {
        Point p{v, -v};
        EXPECT_EQ(plat::pointFromString(plat::toString(p)), p) << plat::toString(p);
    }
}
