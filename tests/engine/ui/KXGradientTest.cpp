/*
 * Checks KXGradient first by its numbers and then by the pixels it paints. The early tests read
 * back stops, mixed colours and the end points of a line at a given angle; the later ones paint
 * into a small bitmap and sample it where the arithmetic gives a known shade. The painting methods
 * take no context, so the draw helper makes a fresh one current, runs the caller's code and hands
 * the bitmap back. Black to white is the usual pair, because a pixel's red value then equals its
 * position along the gradient.
 */
#include "engine/ui/KXGradient.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/ui/KXBezierPath.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"

using kx::KXBezierPath;
using kx::KXGradient;
using plat::Color;
using plat::Point;
using plat::Rect;

namespace {

::testing::AssertionResult near(const Color& a, const Color& b, double tol = 0.03) {
    // The greatest difference in a single channel decides, alpha included, so clear and opaque
    // black are told apart. The default 0.03 is just under 8 steps of 255.
    double d = std::max({std::fabs(a.red - b.red), std::fabs(a.green - b.green), std::fabs(a.blue - b.blue),
                         std::fabs(a.alpha - b.alpha)});
    if (d <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.description() << " is not " << b.description();
}

std::vector<double> locations(const KXGradient& g) {
    std::vector<double> out;
    for (unsigned i = 0; i < g.numberOfColorStops(); ++i) {
        // The locations expected in these tests lie from 0 to 1, so a -1 in the result means the
        // call wrote nothing.
        double l = -1;
        g.getColorLocationAtIndex(nullptr, &l, i);
        out.push_back(l);
    }
    return out;
}

// Draws into a fresh 100 x 100 context at scale 1 and hands it back for reading.
template <class F>
std::unique_ptr<plat::GraphicsContext> draw(F&& fn) {
    // At scale 1 a pixel's index is its point, with the pixel's centre half a point further on.
    auto ctx = std::make_unique<plat::GraphicsContext>(plat::Size{100, 100}, 1);
    plat::pushContext(*ctx);
    fn(*ctx);
    plat::popContext();
    return ctx;
}

const Color kBlack = Color::blackColor();
const Color kWhite = Color::whiteColor();

}  // namespace

TEST(KXGradient, StopsFromEachInitializer) {
    EXPECT_EQ(kx::Class::named("KXGradient"), &KXGradient::staticClass());
    auto two = KXGradient::initWithStartingColorEndingColor(kBlack, kWhite);
    ASSERT_TRUE(two);
    EXPECT_EQ(locations(*two), (std::vector<double>{0, 1}));
    // Colours without locations are spread evenly, so three land at 0, 0.5 and 1. A single colour,
    // tried below, goes to 0.
    auto three = KXGradient::initWithColors({kBlack, Color::redColor(), kWhite});
    EXPECT_EQ(locations(*three), (std::vector<double>{0, 0.5, 1}));
    Color c;
    three->getColorLocationAtIndex(&c, nullptr, 1);
    EXPECT_EQ(c, Color::redColor());
    auto listed = KXGradient::initWithColorsAndLocations({{Color::redColor(), 0.0}, {kWhite, 0.5}, {Color::blueColor(), 1.0}});
    EXPECT_EQ(locations(*listed), (std::vector<double>{0, 0.5, 1}));
    auto one = KXGradient::initWithColors({kWhite});
    ASSERT_TRUE(one);
    EXPECT_EQ(locations(*one), (std::vector<double>{0}));

    // Bad input gives null instead of an exception: no colours, a location that is not a number,
    // no locations at all, or a grey colour space for these colours.
    EXPECT_EQ(KXGradient::initWithColors({}), nullptr);
    const double nan[] = {0, std::nan("")};
    EXPECT_EQ(KXGradient::initWithColorsAtLocationsColorSpace({kBlack, kWhite}, nan, nullptr), nullptr);
    EXPECT_EQ(KXGradient::initWithColorsAtLocationsColorSpace({kBlack, kWhite}, nullptr, nullptr), nullptr);
    auto gray = std::make_shared<plat::ColorSpace>("DeviceGray");
    const double ends[] = {0, 1};
    EXPECT_EQ(KXGradient::initWithColorsAtLocationsColorSpace({kBlack, kWhite}, ends, gray), nullptr);

    // The colour space defaults to device RGB on first read.
    EXPECT_EQ(two->colorSpace(), plat::ColorSpace::deviceRGB());
    // Setting the colours afterwards does not change what is drawn.
    two->setColors({Color::redColor()});
    EXPECT_EQ(two->CGGradient().colors().size(), 2u);

    try {
        // Three stops have indexes 0 to 2, so 3 is the first one out of range.
        three->getColorLocationAtIndex(nullptr, nullptr, 3);
        FAIL() << "no exception";
    } catch (const kx::Exception& e) {
        EXPECT_EQ(e.name(), kx::kNSInternalInconsistencyException);
        EXPECT_EQ(e.reason(), "Index out of range");
    }
}

TEST(KXGradient, InterpolatedColors) {
    auto bw = KXGradient::initWithStartingColorEndingColor(kBlack, kWhite);
    EXPECT_TRUE(near(*bw->interpolatedColorAtLocation(0.5), Color::white(0.5), 1e-12));
    // Outside 0 to 1 the result is null; the location is not clamped to the nearest end.
    EXPECT_FALSE(bw->interpolatedColorAtLocation(-0.01));
    EXPECT_FALSE(bw->interpolatedColorAtLocation(1.01));
    // Exactly at the last stop: its own colour.
    EXPECT_EQ(*bw->interpolatedColorAtLocation(1.0), kWhite);

    // Between inner stops the colour is mixed by the position between those two stops, as
    // the gradient draws it: a quarter of the way is halfway from 0.95 to 0.83.
    auto aqua = KXGradient::aquaNormalGradient();
    // The gradient has two stops at 0.5, first 0.83 and then 0.95, and ends at 0.92. So 0.25 gives
    // (0.95 + 0.83) / 2 = 0.89, 0.5 takes the later stop, and 0.75 gives (0.95 + 0.92) / 2 =
    // 0.935.
    EXPECT_TRUE(near(*aqua->interpolatedColorAtLocation(0.25), Color::white(0.89), 1e-9));
    EXPECT_TRUE(near(*aqua->interpolatedColorAtLocation(0.5), Color::white(0.95), 1e-9));  // after the step
    EXPECT_TRUE(near(*aqua->interpolatedColorAtLocation(0.75), Color::white(0.935), 1e-9));

    // Alpha is mixed like the other channels: a quarter of the way from 0 to 1 is 0.25.
    auto translucent = KXGradient::initWithStartingColorEndingColor(kBlack.withAlpha(0), kBlack);
    EXPECT_NEAR(translucent->interpolatedColorAtLocation(0.25)->alpha, 0.25, 1e-12);
}

TEST(KXGradient, AngleEndPoints) {
    struct Case {
        const char* what;
        Rect rect;
        double angle;
        Point start, end;
    };
    // Angles grow clockwise because y points down. At 0 and 90 the line runs along an edge from
    // the rectangle's origin, while 180 and -90 run through the middle. A shift across the
    // gradient's direction does not change the picture, but it does change these exact points.
    const Case cases[] = {
        {"0: left to right", Rect(10, 20, 100, 40), 0, {10, 20}, {110, 20}},
        {"90: top to bottom", Rect(10, 20, 100, 40), 90, {10, 20}, {10, 60}},
        {"45 in a square: corner to corner", Rect(0, 0, 100, 100), 45, {0, 0}, {100, 100}},
        {"180: right to left", Rect(0, 0, 100, 40), 180, {100, 20}, {0, 20}},
        {"-90: bottom to top", Rect(0, 0, 100, 40), -90, {50, 40}, {50, 0}},
        {"135 in a square", Rect(0, 0, 100, 100), 135, {100, 0}, {0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [start, end] = KXGradient::linearEndPoints(c.rect, c.angle);
        EXPECT_NEAR(start.x, c.start.x, 1e-9);
        EXPECT_NEAR(start.y, c.start.y, 1e-9);
        EXPECT_NEAR(end.x, c.end.x, 1e-9);
        EXPECT_NEAR(end.y, c.end.y, 1e-9);
    }
    // Any other angle: through the centre in that direction, long enough for the end lines to
    // touch the far corners (the rectangle's extent along the direction).
    const Rect wide(0, 0, 200, 100);
    for (double angle : {30.0, 60.0, -20.0, 200.0}) {
        SCOPED_TRACE(angle);
        auto [start, end] = KXGradient::linearEndPoints(wide, angle);
        double t = angle * 3.14159265358979323846 / 180;
        // The angles include a negative one and one past 180, which is why absolute values are
        // needed. For 30 degrees the extent is 200 * 0.866 + 100 * 0.5, about 223.2.
        double extent = 200 * std::fabs(std::cos(t)) + 100 * std::fabs(std::sin(t));
        EXPECT_NEAR((start.x + end.x) / 2, 100, 1e-9);
        EXPECT_NEAR((start.y + end.y) / 2, 50, 1e-9);
        EXPECT_NEAR(std::hypot(end.x - start.x, end.y - start.y), extent, 1e-9);
        // Passing the expected direction through atan2 brings both sides into the same range, so
        // 200 degrees compares as -160.
        EXPECT_NEAR(std::atan2(end.y - start.y, end.x - start.x), std::atan2(std::sin(t), std::cos(t)), 1e-9);
    }
}

TEST(KXGradient, DrawsAtAnAngleInsideAPathAndKeepsTheClip) {
    auto g = KXGradient::initWithStartingColorEndingColor(kBlack, kWhite);
    struct Case {
        const char* what;
        double angle;
        Point dark, light;
    };
    // The samples lie just inside the two ends: at angle 0, pixel 2 has its centre at 2.5 of 100,
    // giving 0.025, and pixel 97 gives 0.975.
    const Case cases[] = {
        {"0", 0, {2, 50}, {97, 50}},
        {"90", 90, {50, 2}, {50, 97}},
        {"180", 180, {97, 50}, {2, 50}},
        {"45", 45, {3, 3}, {96, 96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ctx = draw([&](plat::GraphicsContext&) { g->drawInRectAngle(Rect(0, 0, 100, 100), c.angle); });
        EXPECT_LT(ctx->pixelAt(int(c.dark.x), int(c.dark.y)).red, 0.06);
        EXPECT_GT(ctx->pixelAt(int(c.light.x), int(c.light.y)).red, 0.94);
        EXPECT_TRUE(near(ctx->pixelAt(50, 50), Color::white(0.5)));
    }

    // In a circle: nothing outside it, and the context's clip is as it was afterwards.
    auto circle = KXBezierPath::bezierPathWithOvalInRect(Rect(0, 0, 100, 100));
    auto ctx = draw([&](plat::GraphicsContext& cx) {
        g->drawInBezierPathAngle(*circle, 0);
        // The circle's bounding box is the full square, so this check alone would pass with the
        // circle still clipping. The red square settles it: it lies in the corner outside the
        // circle and shows up only if that clip is gone.
        EXPECT_EQ(cx.clipBoundingBox(), Rect(0, 0, 100, 100));
        cx.setFillColor(Color::redColor());
        cx.fillRect(Rect(0, 0, 5, 5));
    });
    EXPECT_TRUE(near(ctx->pixelAt(2, 2), Color::redColor()));
    EXPECT_TRUE(near(ctx->pixelAt(95, 5), Color::clearColor()));
    EXPECT_TRUE(near(ctx->pixelAt(50, 50), Color::white(0.5)));
    // The gradient spans the path's bounds, not the context.
    auto small = draw([&](plat::GraphicsContext&) {
        g->drawInBezierPathAngle(*KXBezierPath::bezierPathWithRect(Rect(20, 0, 40, 10)), 0);
    });
    // The path runs from 20 to 60, so 40 is its middle. Measured across the whole context, that
    // pixel would be near 0.4 and fail.
    EXPECT_TRUE(near(small->pixelAt(40, 5), Color::white(0.5)));
    EXPECT_TRUE(near(small->pixelAt(70, 5), Color::clearColor()));
}

TEST(KXGradient, RadialFromTheCentre) {
    auto g = KXGradient::initWithStartingColorEndingColor(kBlack, kWhite);
    // Offset (0, 0) at the origin: the radius is half the diagonal, reaching the corners.
    auto ctx = draw([&](plat::GraphicsContext&) { g->drawInRectRelativeCenterPosition(Rect(0, 0, 100, 60), {0, 0}); });
    const double radius = std::hypot(50, 30);
    EXPECT_LT(ctx->pixelAt(50, 30).red, 0.03);
    // The radius is about 58.3. Pixel 99 has its centre 49.5 from the middle, so its shade is
    // about 0.85.
    EXPECT_NEAR(ctx->pixelAt(99, 30).red, 49.5 / radius, 0.03);
    EXPECT_GT(ctx->pixelAt(0, 0).red, 0.95);
    EXPECT_EQ(ctx->pixelAt(0, 80), Color::clearColor());  // clipped to the rectangle

    // An offset moves the centre by points.
    auto moved = draw([&](plat::GraphicsContext&) { g->drawInRectRelativeCenterPosition(Rect(0, 0, 100, 60), {20, -10}); });
    // The centre has moved from (50, 30) to (70, 20).
    EXPECT_LT(moved->pixelAt(70, 20).red, 0.03);

    // The point-to-point forms pass the caller's options.
    auto padded = draw([&](plat::GraphicsContext&) {
        g->drawFromPointToPointOptions({40, 0}, {60, 0}, plat::GradientDrawsBeforeStartLocation | plat::GradientDrawsAfterEndLocation);
    });
    // The options extend the end colours past 40 and 60. With options 0 in the next drawing
    // nothing is painted beyond the radius of 10, so a pixel 30 points out stays clear.
    EXPECT_TRUE(near(padded->pixelAt(5, 5), kBlack));
    EXPECT_TRUE(near(padded->pixelAt(95, 5), kWhite));
    auto bare = draw([&](plat::GraphicsContext&) { g->drawFromCenterRadiusToCenterRadiusOptions({50, 50}, 0, {50, 50}, 10, 0); });
    EXPECT_EQ(bare->pixelAt(80, 50), Color::clearColor());
}

TEST(KXGradient, ReadyMadeGradients) {
    struct Case {
        const char* what;
        kx::Ref<KXGradient> g;
        unsigned stops;
        Color first, last;
    };
    const Case cases[] = {
        {"aquaSelected", KXGradient::aquaSelectedGradient(), 4, Color::rgba(0.58, 0.86, 0.98), Color::rgba(0.56, 0.7, 0.9)},
        {"aquaNormal", KXGradient::aquaNormalGradient(), 4, Color::white(0.95), Color::white(0.92)},
        {"aquaPressed", KXGradient::aquaPressedGradient(), 4, Color::white(0.8), Color::white(0.77)},
        {"unifiedSelected", KXGradient::unifiedSelectedGradient(), 2, Color::white(0.85), Color::white(0.95)},
        {"unifiedNormal", KXGradient::unifiedNormalGradient(), 2, Color::white(0.75), Color::white(0.9)},
        {"unifiedPressed", KXGradient::unifiedPressedGradient(), 2, Color::white(0.6), Color::white(0.75)},
        {"unifiedDark", KXGradient::unifiedDarkGradient(), 2, Color::white(0.68), Color::white(0.83)},
        {"sourceListSelected", KXGradient::sourceListSelectedGradient(), 2, Color::rgba(0.06, 0.37, 0.85),
         Color::rgba(0.3, 0.6, 0.92)},
        {"sourceListUnselected", KXGradient::sourceListUnselectedGradient(), 2, Color::white(0.43), Color::white(0.6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.g);
        EXPECT_EQ(c.g->numberOfColorStops(), c.stops);
        Color first, last;
        c.g->getColorLocationAtIndex(&first, nullptr, 0);
        c.g->getColorLocationAtIndex(&last, nullptr, c.stops - 1);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    EXPECT_EQ(locations(*KXGradient::aquaPressedGradient()), (std::vector<double>{0, 0.5, 0.5, 1}));
    // The hard step in the middle shows when drawn top to bottom.
    auto ctx = draw([&](plat::GraphicsContext&) { KXGradient::aquaNormalGradient()->drawInRectAngle(Rect(0, 0, 100, 100), 90); });
    // Rows 48 and 51 lie close to the step on either side. The step is 0.12 high, so a tolerance
    // of 0.02 keeps the two shades apart.
    EXPECT_TRUE(near(ctx->pixelAt(50, 48), Color::white(0.83), 0.02));
    EXPECT_TRUE(near(ctx->pixelAt(50, 51), Color::white(0.95), 0.02));
}
