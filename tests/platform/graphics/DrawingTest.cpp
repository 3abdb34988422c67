/*
 * Draws into small bitmaps and compares single pixels with colours worked out by hand, then does
 * the same for images that are turned, encoded, cropped or looked up by name. Pixels are counted
 * from the top left, while drawing uses points, so the expected positions depend on the context's
 * scale. Images draw into the current context, which comes from one stack shared by the tests. A
 * test that pushes or begins a context has to take it off again, or later checks for an empty
 * stack fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"

using plat::BlendMode;
using plat::Color;
using plat::Gradient;
using plat::GraphicsContext;
using plat::Image;
using plat::Path;
using plat::Point;
using plat::Rect;
using plat::Size;

namespace {

constexpr double kPi = 3.14159265358979323846;

::testing::AssertionResult colorNear(const Color& actual, const Color& expected, double tol = 0.02) {
    // The distance is the largest difference in a single channel, not a sum, so all four channels
    // may be off by the tolerance at once. The default of 0.02 is about 5 steps out of 255.
    double d = std::max({std::fabs(actual.red - expected.red), std::fabs(actual.green - expected.green),
                         std::fabs(actual.blue - expected.blue), std::fabs(actual.alpha - expected.alpha)});
    if (d <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.description() << " is not " << expected.description();
}

// A 2 x 4 pixel image: the top two rows red, the bottom two blue.
kx::Ref<Image> redOverBlue(double scale = 1) {
    std::vector<std::uint32_t> px(8);
    // Alpha is the top byte, then red, green and blue. With two pixels to a row, index 4 is the
    // start of the third row.
    for (int i = 0; i < 8; ++i) px[i] = i < 4 ? 0xffff0000u : 0xff0000ffu;
    return std::make_shared<Image>(2, 4, scale, px, true);
}

const Color kRed = Color::redColor();
const Color kBlue = Color::blueColor();
const Color kClear = Color::clearColor();

}  // namespace

TEST(Drawing, FillsLandInUserSpaceAtTheContextScale) {
    GraphicsContext ctx(Size{10, 10}, 2);
    EXPECT_EQ(ctx.pixelWidth(), 20);
    ctx.setFillColor(kRed);
    // At scale 2 this covers pixel columns 4 to 11 and rows 6 to 9, so the checks below take the
    // first and last covered pixels and the neighbours just outside.
    ctx.fillRect(Rect(2, 3, 4, 2));
    EXPECT_TRUE(colorNear(ctx.pixelAt(4, 6), kRed));     // point (2, 3)
    EXPECT_TRUE(colorNear(ctx.pixelAt(11, 9), kRed));    // point (5.5, 4.5)
    EXPECT_TRUE(colorNear(ctx.pixelAt(12, 6), kClear));  // point (6, 3): the right edge is out
    EXPECT_TRUE(colorNear(ctx.pixelAt(3, 6), kClear));

    // The transform moves later drawing; state restore puts it back.
    ctx.saveGState();
    ctx.translateCTM(5, 0);
    ctx.scaleCTM(1, 2);
    ctx.setFillColor(kBlue);
    // The unit square becomes x 5 to 6 and y 0 to 2 in points, which is columns 10 and 11 and rows
    // 0 to 3. Row 3 is blue only if the vertical scale was applied.
    ctx.fillRect(Rect(0, 0, 1, 1));
    ctx.restoreGState();
    EXPECT_TRUE(colorNear(ctx.pixelAt(10, 3), kBlue));  // point (5, 1.5): scaled to height 2
    // The context's scale of 2 does not show up in the transform that callers read.
    EXPECT_EQ(ctx.getCTM(), plat::AffineTransform::identity());
    EXPECT_TRUE(colorNear(ctx.fillColor(), kBlue) == false);
    // An unbalanced restore is ignored.
    ctx.restoreGState();
    EXPECT_EQ(ctx.fillColor(), kRed);
}

TEST(Drawing, ClipsIntersectAndRestore) {
    GraphicsContext ctx(Size{20, 20}, 1);
    ctx.saveGState();
    ctx.clipToRect(Rect(0, 0, 10, 20));
    Path circle;
    circle.addEllipse(Rect(0, 0, 20, 20));
    ctx.clipToPath(circle);
    // The box of the circle is the full 20 x 20, so the rectangle alone decides the intersection's
    // width of 10.
    EXPECT_EQ(ctx.clipBoundingBox(), Rect(0, 0, 10, 20));
    ctx.setFillColor(kRed);
    ctx.fillRect(Rect(0, 0, 20, 20));
    ctx.restoreGState();
    EXPECT_TRUE(colorNear(ctx.pixelAt(5, 10), kRed));
    EXPECT_TRUE(colorNear(ctx.pixelAt(15, 10), kClear));  // outside the rectangle
    // The centre of this pixel is 8.5 away from the circle's centre on both axes, about 12 in a
    // straight line, which is more than the radius of 10.
    EXPECT_TRUE(colorNear(ctx.pixelAt(1, 1), kClear));    // outside the circle
    EXPECT_EQ(ctx.clipBoundingBox(), Rect(0, 0, 20, 20));

    // The infinite rectangle leaves the clip alone, the null one takes everything away.
    ctx.saveGState();
    ctx.clipToRect(Rect::infinite());
    EXPECT_EQ(ctx.clipBoundingBox(), Rect(0, 0, 20, 20));
    ctx.clipToRect(Rect::null());
    EXPECT_TRUE(ctx.clipBoundingBox().isEmpty());
    // The restore above also brought back the default black fill, so paint getting through the
    // empty clip would show as an opaque pixel.
    ctx.fillRect(Rect(0, 0, 20, 20));
    ctx.restoreGState();
    EXPECT_TRUE(colorNear(ctx.pixelAt(15, 10), kClear));

    // Even-odd clip of two nested squares leaves a frame.
    Path frame;
    frame.addRect(Rect(0, 0, 20, 20));
    frame.addRect(Rect(5, 5, 10, 10));
    // A point in the inner square lies inside both squares, an even count, and is left out; a
    // point in the frame lies inside one. The pixel tested in the hole, (12, 10), was outside the
    // earlier red fill and so is still clear.
    ctx.clipToPath(frame, plat::FillRule::EvenOdd);
    ctx.setFillColor(kBlue);
    ctx.fillRect(Rect(0, 0, 20, 20));
    EXPECT_TRUE(colorNear(ctx.pixelAt(2, 2), kBlue));
    EXPECT_TRUE(colorNear(ctx.pixelAt(12, 10), kClear));
}

TEST(Drawing, BlendModesAndAlpha) {
    struct Case {
        const char* what;
        Color base;
        BlendMode mode;
        double alpha;
        Color top;
        Color expected;
    };
    // Worked by hand: normal gives 0.5 x 1 + 0.5 x 0 = 0.5, multiply takes the product channel by
    // channel, and screen gives 1 - 0.5 x 0.5 = 0.75. Destination in scales the base by the
    // source's alpha of 0.5 and ignores the source's colour.
    const Case cases[] = {
        {"normal at half alpha", Color::blackColor(), BlendMode::Normal, 0.5, Color::whiteColor(), Color::white(0.5)},
        {"multiply", Color::rgba(1, 1, 0), BlendMode::Multiply, 1, Color::rgba(0, 1, 1), Color::rgba(0, 1, 0)},
        {"copy replaces, alpha included", kRed, BlendMode::Copy, 1, kBlue.withAlpha(0.5), kBlue.withAlpha(0.5)},
        {"destination in keeps the base where the source is", kRed, BlendMode::DestinationIn, 1,
         Color::whiteColor().withAlpha(0.5), kRed.withAlpha(0.5)},
        {"source atop paints only over the base", kRed, BlendMode::SourceAtop, 1, kBlue, kBlue},
        {"clear", kRed, BlendMode::Clear, 1, kBlue, kClear},
        {"screen", Color::white(0.5), BlendMode::Screen, 1, Color::white(0.5), Color::white(0.75)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new context for each row keeps the mode and alpha of one case out of the next. The
        // base has to be filled before they are set, so that it lands with the defaults.
        GraphicsContext ctx(Size{4, 4}, 1);
        ctx.setFillColor(c.base);
        ctx.fillRect(Rect(0, 0, 4, 4));
        ctx.setBlendMode(c.mode);
        ctx.setAlpha(c.alpha);
        ctx.setFillColor(c.top);
        ctx.fillRect(Rect(0, 0, 4, 4));
        EXPECT_TRUE(colorNear(ctx.pixelAt(2, 2), c.expected));
    }
    // Source atop over nothing leaves nothing.
    GraphicsContext empty(Size{4, 4}, 1);
    empty.setBlendMode(BlendMode::SourceAtop);
    // The source is the default opaque black, so a clear result comes from the empty base and not
    // from a clear source.
    empty.fillRect(Rect(0, 0, 4, 4));
    EXPECT_TRUE(colorNear(empty.pixelAt(1, 1), kClear));
}

TEST(Drawing, TransparencyLayersFadeAsOne) {
    auto overlapping = [](GraphicsContext& ctx) {
        ctx.setFillColor(kRed);
        ctx.fillRect(Rect(0, 0, 6, 4));
        // The two rectangles overlap in columns 2 to 5. Column 1 is covered once and column 4
        // twice, which is why those two are sampled.
        ctx.fillRect(Rect(2, 0, 6, 4));
    };
    // Without a layer the overlap is drawn twice at half alpha.
    GraphicsContext plain(Size{8, 4}, 1);
    plain.setAlpha(0.5);
    overlapping(plain);
    EXPECT_TRUE(colorNear(plain.pixelAt(1, 1), kRed.withAlpha(0.5)));
    // The second coat covers half of what the first left open: 0.5 + 0.5 x 0.5 = 0.75.
    EXPECT_TRUE(colorNear(plain.pixelAt(4, 1), kRed.withAlpha(0.75)));

    // In a layer both parts come out at the layer's alpha.
    GraphicsContext layered(Size{8, 4}, 1);
    layered.setAlpha(0.5);
    layered.beginTransparencyLayer();
    // The layer starts at full alpha and the 0.5 set outside is applied once, when the layer ends.
    // If it also applied inside, the result would be faded twice.
    EXPECT_EQ(layered.alpha(), 1);
    layered.saveGState();  // left open: the end of the layer closes it
    overlapping(layered);
    layered.restoreGState();
    layered.restoreGState();  // cannot reach past the layer's begin
    // Nothing restores this save, so ending the layer has to unwind it before the outer alpha of
    // 0.5 and the outer fill colour can come back.
    layered.saveGState();
    layered.endTransparencyLayer();
    EXPECT_EQ(layered.alpha(), 0.5);
    EXPECT_TRUE(colorNear(layered.pixelAt(1, 1), kRed.withAlpha(0.5)));
    EXPECT_TRUE(colorNear(layered.pixelAt(4, 1), kRed.withAlpha(0.5)));
    layered.endTransparencyLayer();  // no layer open: ignored
    EXPECT_EQ(layered.fillColor(), Color::blackColor());  // the colour set inside has ended
    layered.setFillColor(kRed);
    layered.fillRect(Rect(0, 0, 1, 1));
    // This pixel already held red at 0.5 from the layer, and the restored alpha of 0.5 adds half
    // of the rest, giving 0.75.
    EXPECT_TRUE(colorNear(layered.pixelAt(0, 0), kRed.withAlpha(0.75)));
}

TEST(Drawing, LinearGradientStopsAndExtension) {
    // Two stops share the location 0.5, so the colour jumps from white to red there with no blend
    // between them.
    const Gradient threeStops({Color::blackColor(), Color::whiteColor(), kRed, kBlue}, {0, 0.5, 0.5, 1});
    struct Case {
        const char* what;
        unsigned options;
        int x;
        Color expected;
    };
    const Case cases[] = {
        {"first stop", 0, 10, Color::blackColor()},
        {"between black and white", 0, 35, Color::white(0.5)},
        {"hard step after the middle", 0, 61, Color::rgba(0.98, 0, 0.02)},
        {"towards the last stop", 0, 100, Color::rgba(0.19, 0, 0.81)},
        {"before the start, not extended", 0, 5, kClear},
        {"after the end, not extended", 0, 115, kClear},
        {"before the start, extended", plat::GradientDrawsBeforeStartLocation, 5, Color::blackColor()},
        {"after the end, only before extended", plat::GradientDrawsBeforeStartLocation, 115, kClear},
        {"after the end, extended", plat::GradientDrawsAfterEndLocation, 115, kBlue},
        {"before the start, only after extended", plat::GradientDrawsAfterEndLocation, 5, kClear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphicsContext ctx(Size{120, 4}, 1);
        ctx.drawLinearGradient(threeStops, Point{10, 0}, Point{110, 0}, c.options);
        // Column x is sampled at x + 0.5, and the gradient is 100 long from 10. Column 61 is at
        // 0.515, which is 0.03 of the way from red to blue; column 100 is at 0.905, or 0.81 of
        // that way. The wider tolerance absorbs the half pixel.
        EXPECT_TRUE(colorNear(ctx.pixelAt(c.x, 2), c.expected, 0.03));
    }
}

TEST(Drawing, RadialGradient) {
    GraphicsContext ctx(Size{100, 100}, 1);
    // With no locations given, the two colours sit at the ends, red at the inner radius and blue
    // at the outer one.
    const Gradient g({kRed, kBlue});
    ctx.drawRadialGradient(g, Point{50, 50}, 0, Point{50, 50}, 40, 0);
    EXPECT_TRUE(colorNear(ctx.pixelAt(50, 50), kRed, 0.05));
    // The pixel's centre is about 20.5 from the middle, roughly half of the radius of 40, so red
    // and blue are nearly equal. The corner at (2, 2) is about 67 away, beyond the outer circle,
    // and is painted only when the end is extended.
    EXPECT_TRUE(colorNear(ctx.pixelAt(70, 50), Color::rgba(0.5, 0, 0.5), 0.05));
    EXPECT_TRUE(colorNear(ctx.pixelAt(2, 2), kClear));
    GraphicsContext extended(Size{100, 100}, 1);
    extended.drawRadialGradient(g, Point{50, 50}, 0, Point{50, 50}, 40, plat::GradientDrawsAfterEndLocation);
    EXPECT_TRUE(colorNear(extended.pixelAt(2, 2), kBlue));
}

TEST(Drawing, ImagesFollowTheBottomUpConvention) {
    auto img = redOverBlue();
    // The context's own image drawing puts the image's first row at the bottom of the rectangle.
    GraphicsContext raw(Size{20, 40}, 1);
    raw.drawImage(Rect(0, 0, 20, 40), *img);
    EXPECT_TRUE(colorNear(raw.pixelAt(10, 5), kBlue));
    EXPECT_TRUE(colorNear(raw.pixelAt(10, 35), kRed));

    // Flipping the transform first, as drawing code on the platform does, shows it upright.
    GraphicsContext flipped(Size{20, 40}, 1);
    // Together the two calls map y to 40 - y. The translation has to come first: in the other
    // order the result would be -(y + 40), which puts the image off the bitmap.
    flipped.translateCTM(0, 40);
    flipped.scaleCTM(1, -1);
    flipped.drawImage(Rect(0, 0, 20, 40), *img);
    EXPECT_TRUE(colorNear(flipped.pixelAt(10, 5), kRed));
    EXPECT_TRUE(colorNear(flipped.pixelAt(10, 35), kBlue));

    // The image's own drawing is upright, and sized in points.
    GraphicsContext upright(Size{20, 40}, 2);
    // The image's own drawing methods take no context and use the current one, so it has to be
    // pushed first and popped afterwards.
    plat::pushContext(upright);
    // At scale 2 on both sides the image maps pixel for pixel to columns 10 and 11 and rows 20 to
    // 23. Rows 20 and 21 are red, 22 and 23 blue, and row 24 is the first one outside.
    redOverBlue(2)->drawAtPoint(Point{5, 10});  // 1 x 2 points
    plat::popContext();
    EXPECT_TRUE(colorNear(upright.pixelAt(10, 20), kRed));
    EXPECT_TRUE(colorNear(upright.pixelAt(10, 23), kBlue));
    EXPECT_TRUE(colorNear(upright.pixelAt(10, 24), kClear));
    EXPECT_TRUE(colorNear(upright.pixelAt(12, 20), kClear));
}

TEST(Drawing, BitmapContextsHaveTheirOriginAtTheBottom) {
    EXPECT_EQ(GraphicsContext::makeBitmapContext(0, 4), nullptr);
    auto ctx = GraphicsContext::makeBitmapContext(20, 40, true);
    ASSERT_TRUE(ctx);
    // The flip that puts the origin at the bottom is not visible in the transform, so callers
    // start from identity here as well.
    EXPECT_EQ(ctx->getCTM(), plat::AffineTransform::identity());
    EXPECT_EQ(ctx->pixelAt(3, 3), Color::blackColor());  // opaque starts black
    // Images come out upright here.
    ctx->drawImage(Rect(0, 0, 20, 40), *redOverBlue());
    EXPECT_TRUE(colorNear(ctx->pixelAt(10, 5), kRed));
    EXPECT_TRUE(colorNear(ctx->pixelAt(10, 35), kBlue));
    // y grows upwards: a rectangle at the origin lands at the bottom of the bitmap, and a
    // positive shadow height moves the shadow up.
    ctx->setShadow(Size{0, 5}, 0, Color::whiteColor());
    ctx->setFillColor(Color::greenColor());
    ctx->fillRect(Rect(0, 0, 10, 10));
    EXPECT_TRUE(colorNear(ctx->pixelAt(5, 35), Color::greenColor()));
    // The square fills rows 30 to 39 and its shadow, moved up by 5, rows 25 to 34. Row 27 is
    // therefore shadow alone, and without a shadow it would still be the blue of the image.
    EXPECT_TRUE(colorNear(ctx->pixelAt(5, 27), Color::whiteColor()));
    auto img = ctx->makeImage();
    EXPECT_EQ(img->scale(), 1);
    EXPECT_EQ(img->size(), (Size{20, 40}));
}

TEST(Drawing, MaskClipUsesTheImageLikeAnImage) {
    // A mask whose top half is opaque, laid over the context the platform's way: translate
    // by the height and flip, then clip and fill (the alpha-as-colour drawing).
    std::vector<std::uint32_t> px(4 * 4, 0);
    // The first 8 of 16 pixels are the top two rows. They are black and the fill is red, so the
    // red result shows that the mask contributes its alpha and not its colour.
    for (int i = 0; i < 8; ++i) px[i] = 0xff000000u;
    Image mask(4, 4, 1, px, false);
    GraphicsContext ctx(Size{4, 4}, 1);
    ctx.saveGState();
    ctx.translateCTM(0, 4);
    ctx.scaleCTM(1, -1);
    // The mask is placed by the transform in force at this call, so the flip has to come before
    // it.
    ctx.clipToMask(Rect(0, 0, 4, 4), mask);
    ctx.setFillColor(kRed);
    ctx.fillRect(Rect(0, 0, 4, 4));
    ctx.restoreGState();
    EXPECT_TRUE(colorNear(ctx.pixelAt(1, 0), kRed));
    EXPECT_TRUE(colorNear(ctx.pixelAt(1, 3), kClear));
    // Restored: the mask no longer applies.
    ctx.setFillColor(kBlue);
    ctx.fillRect(Rect(0, 0, 4, 4));
    EXPECT_TRUE(colorNear(ctx.pixelAt(1, 3), kBlue));

    // Without the flip, the mask lands upside down.
    GraphicsContext plain(Size{4, 4}, 1);
    plain.clipToMask(Rect(0, 0, 4, 4), mask);
    plain.setFillColor(kRed);
    plain.fillRect(Rect(0, 0, 4, 4));
    EXPECT_TRUE(colorNear(plain.pixelAt(1, 3), kRed));
    EXPECT_TRUE(colorNear(plain.pixelAt(1, 0), kClear));
}

TEST(Drawing, StrokeAttributesAndShadow) {
    GraphicsContext ctx(Size{40, 40}, 1);
    ctx.setStrokeColor(kRed);
    ctx.setLineWidth(4);
    // Ten on and ten off puts the first dash at x 0 to 10 and the first gap at 10 to 20. The width
    // of 4 around y = 10 covers rows 8 to 11, so row 9 is inside and row 13 outside.
    ctx.setLineDash(0, {10, 10});
    Path line;
    line.moveTo({0, 10});
    line.lineTo({40, 10});
    ctx.strokePath(line);
    EXPECT_TRUE(colorNear(ctx.pixelAt(5, 9), kRed));
    EXPECT_TRUE(colorNear(ctx.pixelAt(15, 9), kClear));  // in a gap
    EXPECT_TRUE(colorNear(ctx.pixelAt(5, 13), kClear));  // beyond half the width

    // A hard shadow (no blur) offset down and right, under the shape.
    GraphicsContext shadowed(Size{40, 40}, 2);
    shadowed.setShadow(Size{5, 5}, 0, Color::blackColor());
    shadowed.setFillColor(kRed);
    // The shape covers points 5 to 15 and the shadow 10 to 20, which is pixels 20 to 39. The
    // offset has to be in points: five pixels would end the shadow at pixel 34 and leave pixel 36
    // clear.
    shadowed.fillRect(Rect(5, 5, 10, 10));
    EXPECT_TRUE(colorNear(shadowed.pixelAt(16, 16), kRed));
    EXPECT_TRUE(colorNear(shadowed.pixelAt(36, 36), Color::blackColor()));  // point (18, 18)
    EXPECT_TRUE(colorNear(shadowed.pixelAt(36, 6), kClear));
    // A blurred shadow fades out beyond the shape's edge.
    GraphicsContext blurred(Size{40, 40}, 1);
    blurred.setShadow(Size{0, 0}, 8, Color::blackColor());
    blurred.fillRect(Rect(10, 10, 20, 20));
    // The shape ends at x = 30, so these two pixels are 1.5 and 6.5 beyond its edge. Only their
    // order and rough strength are checked, not the exact falloff.
    double near = blurred.pixelAt(31, 20).alpha, far = blurred.pixelAt(36, 20).alpha;
    EXPECT_GT(near, 0.2);
    EXPECT_LT(far, near);
    EXPECT_GT(far, 0.0);
    blurred.clearShadow();
}

TEST(Drawing, UnusableSizesGiveAnEmptyBitmap) {
    // Negative, NaN, oversized and zero sizes all have to end up with no pixels, whichever of the
    // two sides is at fault.
    for (Size s : {Size{-5, 10}, Size{std::nan(""), 10}, Size{1e9, 1}, Size{0, 0}, Size{0, 10}, Size{10, 0}}) {
        GraphicsContext ctx(s, 2);
        EXPECT_EQ(ctx.pixelWidth() * ctx.pixelHeight(), 0);
        // The context stays usable: drawing does nothing and reading a pixel gives clear.
        ctx.fillRect(Rect(0, 0, 10, 10));
        EXPECT_EQ(ctx.pixelAt(0, 0), Color::clearColor());
        // A view of no width but some height is drawn into such a bitmap: its image has no pixels.
        for (const auto& image : {ctx.makeImage(), ctx.takeImage()}) {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->pixelWidth() * image->pixelHeight(), 0);
            EXPECT_TRUE(image->pixels().empty());
        }
    }
    plat::beginImageContext(Size{0, 0}, false, 1);
    // Unlike makeImage, this function answers an empty bitmap with null. The end below is still
    // needed to pair with the begin.
    EXPECT_EQ(plat::imageFromCurrentImageContext(), nullptr);
    plat::endImageContext();
    EXPECT_EQ(plat::currentContext(), nullptr);
}

TEST(Drawing, NumbersThatAreNotUsableLeaveTheContextWorking) {
    const double nan = std::nan("");
    GraphicsContext ctx(Size{10, 10}, 1);
    // None of these four changes may reach the transform, which is compared with identity further
    // down. A NaN or an infinity would spread to later coordinates, and a zero scale would flatten
    // drawing to a line with no way back.
    ctx.translateCTM(nan, 0);
    ctx.rotateCTM(INFINITY);
    ctx.scaleCTM(0, 1);
    ctx.concatCTM(plat::AffineTransform{nan, 0, 0, 1, 0, 0});
    // These calls only have to return without harm to later drawing: a NaN end point, a negative
    // radius, a NaN width and a dash pattern whose total length is zero, with which a line could
    // never be walked to its end.
    ctx.drawLinearGradient(Gradient({kRed, kBlue}), Point{nan, 0}, Point{1, 1});
    ctx.drawRadialGradient(Gradient({kRed, kBlue}), Point{5, 5}, -1, Point{5, 5}, 3);
    ctx.setLineWidth(nan);
    ctx.setLineDash(0, {0, 0});
    Path line;
    line.moveTo({0, 5});
    line.lineTo({10, 5});
    ctx.strokePath(line);
    EXPECT_EQ(ctx.getCTM(), plat::AffineTransform::identity());
    ctx.setFillColor(kRed);
    ctx.fillRect(Rect(0, 0, 3, 3));
    EXPECT_TRUE(colorNear(ctx.pixelAt(1, 1), kRed));
    // A zero line width draws the thinnest line there is, not nothing.
    ctx.setLineWidth(0);
    ctx.setStrokeColor(kBlue);
    Path hairline;
    // The line runs through the middle of pixel row 8. At y = 8 it would lie on the border between
    // rows 7 and 8, and a thin line could be split between them.
    hairline.moveTo({0, 8.5});
    hairline.lineTo({10, 8.5});
    ctx.strokePath(hairline);
    EXPECT_TRUE(colorNear(ctx.pixelAt(5, 8), kBlue));
}

TEST(Drawing, ImageContextStack) {
    EXPECT_EQ(plat::currentContext(), nullptr);
    EXPECT_EQ(plat::imageFromCurrentImageContext(), nullptr);
    plat::beginImageContext(Size{3, 2}, false, 2);
    GraphicsContext* outer = plat::currentContext();
    ASSERT_NE(outer, nullptr);
    outer->setFillColor(kRed);
    outer->fillRect(Rect(0, 0, 3, 2));
    // Contexts nest: this one hides the outer one until its own end. Being opaque, it starts black
    // without any drawing, as the pixel check below expects.
    plat::beginImageContext(Size{1, 1}, true, 1);
    EXPECT_NE(plat::currentContext(), outer);
    auto inner = plat::imageFromCurrentImageContext();
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->isOpaque());
    EXPECT_TRUE(colorNear(inner->pixelAt(0, 0), Color::blackColor()));
    plat::endImageContext();
    EXPECT_EQ(plat::currentContext(), outer);
    // The picture is fetched while its context is still open, and it stays valid after the end, as
    // the checks further down use it.
    auto img = plat::imageFromCurrentImageContext();
    plat::endImageContext();
    EXPECT_EQ(plat::currentContext(), nullptr);
    plat::endImageContext();  // nothing to end: ignored
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), (Size{3, 2}));
    EXPECT_EQ(img->scale(), 2);
    EXPECT_EQ(img->pixelWidth(), 6);
    // At scale 2 the 3 x 2 points are 6 x 4 pixels, so (5, 3) is the last one and shows that the
    // fill reached the far corner.
    EXPECT_TRUE(colorNear(img->pixelAt(5, 3), kRed));

    // A pushed context that is not an image context yields no image.
    GraphicsContext plain(Size{1, 1}, 1);
    plat::pushContext(plain);
    EXPECT_EQ(plat::imageFromCurrentImageContext(), nullptr);
    // Ending an image context does not remove a context that was pushed by hand. Only popContext
    // takes that one off, so the two pairs cannot be mixed.
    plat::endImageContext();
    EXPECT_EQ(plat::currentContext(), &plain);
    plat::popContext();
}

TEST(Drawing, StretchableImagesDrawNinePatch) {
    // 3 x 3 pixels: distinct corners, a green middle.
    const std::uint32_t R = 0xffff0000u, B = 0xff0000ffu, G = 0xff00ff00u, W = 0xffffffffu, K = 0xff000000u;
    std::vector<std::uint32_t> px{R, W, B, W, G, W, K, W, R};
    auto plainImg = std::make_shared<Image>(3, 3, 1, px, true);
    // Only the left and top caps are given. The stretching part is one pixel, which leaves 3 - 1 -
    // 1 = 1 for the right and bottom insets.
    auto caps = plainImg->stretchable(1, 1);
    EXPECT_EQ(caps->leftCapWidth(), 1);
    EXPECT_EQ(caps->capInsets(), (plat::EdgeInsets{1, 1, 1, 1}));
    struct Case {
        const char* what;
        kx::Ref<Image> image;
    };
    for (const Case& c : {Case{"caps", caps}, Case{"insets", plainImg->resizable({1, 1, 1, 1})}}) {
        SCOPED_TRACE(c.what);
        GraphicsContext ctx(Size{30, 20}, 1);
        plat::pushContext(ctx);
        // The corners keep their size of one pixel, so columns 1 to 28 and rows 1 to 18 are all
        // the stretched green middle. That is why (1, 1) is already green.
        c.image->drawInRect(Rect(0, 0, 30, 20));
        plat::popContext();
        EXPECT_TRUE(colorNear(ctx.pixelAt(0, 0), kRed));
        EXPECT_TRUE(colorNear(ctx.pixelAt(29, 0), kBlue));
        EXPECT_TRUE(colorNear(ctx.pixelAt(0, 19), Color::blackColor()));
        EXPECT_TRUE(colorNear(ctx.pixelAt(15, 10), Color::greenColor()));
        EXPECT_TRUE(colorNear(ctx.pixelAt(0, 10), Color::whiteColor()));  // the edges stretch
        EXPECT_TRUE(colorNear(ctx.pixelAt(15, 0), Color::whiteColor()));
        EXPECT_TRUE(colorNear(ctx.pixelAt(1, 1), Color::greenColor()));
    }
    // Without caps the corner pixel is scaled up with the rest.
    GraphicsContext ctx(Size{30, 30}, 1);
    plat::pushContext(ctx);
    plainImg->drawInRect(Rect(0, 0, 30, 30));
    plat::popContext();
    // Each source pixel now covers a 10 x 10 block, and (3, 3) lies in the first one. It sits on
    // the outer side of that block's centre, so smoothing towards the neighbours does not touch
    // it.
    EXPECT_TRUE(colorNear(ctx.pixelAt(3, 3), kRed));
}

TEST(Images, OrientationTurnsThePictureWhenDrawn) {
    // 3 x 2 pixels, each a different colour.
    const std::vector<std::uint32_t> px{0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu, 0xff000000u, 0xffffff00u};
    auto raw = std::make_shared<Image>(3, 2, 1, px, true);
    // Being constants set from literals, these can be read in the lambdas below without a capture.
    const int w = 3, h = 2;
    using O = plat::ImageOrientation;
    struct Case {
        O orientation;
        // The stored pixel shown at display pixel (u, v).
        std::function<std::pair<int, int>(int, int)> source;
    };
    // For Right the display is 2 wide and 3 high. Display pixel (1, 0) comes from stored (0, 2 - 1
    // - 1) = (0, 0), so the stored top left corner is shown at the top right, a quarter turn
    // clockwise. Left turns the other way, and the mirrored entries add a reflection.
    const Case cases[] = {
        {O::Up, [](int u, int v) { return std::pair{u, v}; }},
        {O::Down, [](int u, int v) { return std::pair{w - 1 - u, h - 1 - v}; }},
        {O::Left, [](int u, int v) { return std::pair{w - 1 - v, u}; }},
        {O::Right, [](int u, int v) { return std::pair{v, h - 1 - u}; }},
        {O::UpMirrored, [](int u, int v) { return std::pair{w - 1 - u, v}; }},
        {O::DownMirrored, [](int u, int v) { return std::pair{u, h - 1 - v}; }},
        {O::LeftMirrored, [](int u, int v) { return std::pair{v, u}; }},
        {O::RightMirrored, [](int u, int v) { return std::pair{w - 1 - v, h - 1 - u}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.orientation));
        auto img = raw->withOrientation(c.orientation);
        Size shown = img->size();
        // Quarter turns swap the sides, so a shown width of 2 marks them. The canvas and the loops
        // below follow the shown size, not the stored one.
        bool sideways = shown.width == 2;
        EXPECT_EQ(shown, sideways ? (Size{2, 3}) : (Size{3, 2}));
        // Drawn 40 times larger, so that smoothing hardly reaches the middle of a shown pixel.
        GraphicsContext ctx(Size{shown.width * 40, shown.height * 40}, 1);
        plat::pushContext(ctx);
        img->drawInRect(Rect(0, 0, shown.width * 40, shown.height * 40));
        plat::popContext();
        for (int v = 0; v < int(shown.height); ++v) {
            for (int u = 0; u < int(shown.width); ++u) {
                auto [x, y] = c.source(u, v);
                // The sample is the centre of the enlarged pixel: for u = 1 that is column 1 x 40
                // + 20 = 60, 20 away from the nearest border.
                EXPECT_TRUE(colorNear(ctx.pixelAt(u * 40 + 20, v * 40 + 20), raw->pixelAt(x, y), 0.05)) << u << "," << v;
            }
        }
    }
    // Encoding writes the stored pixels as they are.
    auto decoded = Image::fromData(raw->withOrientation(O::Right)->pngData());
    // Shown turned, the picture would be 2 wide. The width of 3 means the rows were not turned,
    // and the orientation is not kept in the file either, so it comes back as Up.
    EXPECT_EQ(decoded->pixelWidth(), 3);
    EXPECT_EQ(decoded->orientation(), O::Up);
}

TEST(Images, EncodeAndDecode) {
    // Translucent pixels survive PNG exactly (premultiplied values that are whole in 8 bits).
    std::vector<std::uint32_t> px{0xff102030u, 0x80400000u, 0x00000000u, 0xffffffffu};
    Image img(2, 2, 1, px, false);
    kx::Data png = img.pngData();
    ASSERT_FALSE(png.empty());
    // The second argument is the scale, so 2 x 2 pixels are 1 x 1 points.
    auto back = Image::fromData(png, 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels(), img.pixels());
    EXPECT_EQ(back->size(), (Size{1, 1}));

    // JPEG is lossy: a flat colour comes back close.
    std::vector<std::uint32_t> flat(16 * 16, 0xff3366ccu);
    Image square(16, 16, 1, flat, true);
    kx::Data jpeg = square.jpegData(0.9);
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(jpeg.bytes()[0], 0xff);
    auto decoded = Image::fromData(jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isOpaque());
    EXPECT_EQ(decoded->pixelWidth(), 16);
    EXPECT_TRUE(colorNear(decoded->pixelAt(8, 8), Color::rgba(0x33 / 255.0, 0x66 / 255.0, 0xcc / 255.0), 0.03));

    // Anything else, or a cut-off file, is no image.
    EXPECT_EQ(Image::fromData(kx::Data::fromString("GIF89a....")), nullptr);
    EXPECT_EQ(Image::fromData(kx::Data()), nullptr);
    // Half a file still has a valid start, so the decoder must notice the missing end and not
    // return a partly filled image.
    EXPECT_EQ(Image::fromData(kx::Data(png.bytes(), png.size() / 2)), nullptr);
    EXPECT_EQ(Image::fromData(kx::Data(jpeg.bytes(), 40)), nullptr);

    // The Exif orientation of a camera picture comes through, in either byte order.
    auto withExif = [&jpeg](bool little, std::uint8_t value) {
        std::vector<std::uint8_t> tiff = little ? std::vector<std::uint8_t>{'I', 'I', 0x2a, 0, 8, 0, 0, 0, 1, 0,
                                                                             0x12, 0x01, 3, 0, 1, 0, 0, 0, value, 0, 0, 0,
                                                                             0, 0, 0, 0}
                                                : std::vector<std::uint8_t>{'M', 'M', 0, 0x2a, 0, 0, 0, 8, 0, 1,
                                                                             0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, value, 0, 0,
                                                                             0, 0, 0, 0};
        std::vector<std::uint8_t> segment{'E', 'x', 'i', 'f', 0, 0};
        segment.insert(segment.end(), tiff.begin(), tiff.end());
        // The new segment goes straight after the two-byte start marker, and the rest of the
        // original picture follows unchanged.
        std::vector<std::uint8_t> out(jpeg.bytes(), jpeg.bytes() + 2);
        // The length field counts its own two bytes: 6 of prefix, 26 of TIFF data and 2 make 34,
        // written high byte first in either byte order of the data.
        std::size_t length = segment.size() + 2;
        out.insert(out.end(), {0xff, 0xe1, std::uint8_t(length >> 8), std::uint8_t(length & 0xff)});
        out.insert(out.end(), segment.begin(), segment.end());
        out.insert(out.end(), jpeg.bytes() + 2, jpeg.bytes() + jpeg.size());
        return Image::fromData(kx::Data(out));
    };
    struct ExifCase {
        bool little;
        std::uint8_t value;
        plat::ImageOrientation orientation;
    };
    // Exif orientation values run from 1 to 8. The 9 is out of range and has to fall back to Up,
    // without making the whole picture unreadable.
    for (const ExifCase& c : {ExifCase{false, 6, plat::ImageOrientation::Right}, ExifCase{true, 8, plat::ImageOrientation::Left},
                              ExifCase{true, 3, plat::ImageOrientation::Down}, ExifCase{false, 9, plat::ImageOrientation::Up}}) {
        auto oriented = withExif(c.little, c.value);
        ASSERT_TRUE(oriented);
        EXPECT_EQ(oriented->orientation(), c.orientation) << int(c.value);
    }

    // Headers claiming huge pictures are refused before any pixels are allocated.
    std::vector<std::uint8_t> bigPng(png.bytes(), png.bytes() + png.size());
    bigPng[16] = bigPng[20] = 0;
    bigPng[17] = bigPng[21] = 0x7f;  // 32512 x 32512
    EXPECT_EQ(Image::fromData(kx::Data(bigPng)), nullptr);
    std::vector<std::uint8_t> bigJpeg(jpeg.bytes(), jpeg.bytes() + jpeg.size());
    // The search starts after the start marker and stops early enough that i + 8, the last byte of
    // the width, is still inside the data.
    for (std::size_t i = 2; i + 8 < bigJpeg.size(); ++i) {
        if (bigJpeg[i] == 0xff && bigJpeg[i + 1] == 0xc0) {  // start of frame: height, width at +5
            // These are the high bytes of two big-endian numbers. With a side of 16, or 0x0010,
            // the header then claims 0xff10 = 65296 for both height and width.
            bigJpeg[i + 5] = bigJpeg[i + 7] = 0xff;
            break;
        }
    }
    EXPECT_EQ(Image::fromData(kx::Data(bigJpeg)), nullptr);

    // The rectangle is cut to the bitmap: from 12 to the edge at 16 leaves 4 pixels. One that lies
    // fully outside gives null.
    auto part = decoded->cropped(Rect(12, 12, 10, 10));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->pixelWidth(), 4);
    EXPECT_EQ(decoded->cropped(Rect(20, 20, 5, 5)), nullptr);
    // The whole bitmap, asked for by a rect reaching past it: the same pixels, plain.
    auto dressed = decoded->stretchable(2, 2)->withOrientation(plat::ImageOrientation::Right);
    auto whole = dressed->cropped(Rect(-5, -5, 100, 100));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->pixels(), decoded->pixels());
    EXPECT_EQ(whole->pixelWidth(), decoded->pixelWidth());
    EXPECT_EQ(whole->scale(), decoded->scale());
    EXPECT_EQ(whole->orientation(), plat::ImageOrientation::Up);
    EXPECT_FALSE(whole->isStretchable());
    EXPECT_EQ(whole->leftCapWidth(), 0);
}

TEST(Images, NamedImagesPreferTheScreenScale) {
    // The process id in the name keeps test runs going on at the same time from sharing or
    // deleting each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("kx-images-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Images");
    auto write = [&](const std::string& name, int pixels) {
        Image img(pixels, pixels, 1, std::vector<std::uint32_t>(std::size_t(pixels) * pixels, 0xff00ff00u), true);
        // A failed assertion here leaves only this lambda, and the test itself goes on with the
        // file missing.
        ASSERT_TRUE(plat::FileManager::writeData(img.pngData(), (dir / name).string(), true));
    };
    write("Images/Logo.png", 10);
    write("Images/Logo@2x.png", 20);
    write("Images/Only@2x.png", 8);
    write("Plain.png", 3);
    plat::Bundle bundle(dir.string());
    // Named images are cached beyond a single call, so the cache is emptied before the first
    // lookup and again before the files are removed.
    Image::clearNamedCache();

    struct Case {
        const char* name;
        double screenScale;
        int pixels;  // 0: no image
        double scale;
    };
    // The file whose scale matches the screen is preferred, with or without the extension in the
    // name. Failing that, another scale is used and the image keeps the scale of its file: Only
    // exists at 2, so a screen of 1 still gets 8 pixels at scale 2. A missing file and an empty
    // name give null.
    const Case cases[] = {
        {"Images/Logo", 2, 20, 2},   {"Images/Logo.png", 2, 20, 2}, {"Images/Logo", 1, 10, 1},
        {"Images/Logo", 3, 20, 2},   {"Images/Only", 1, 8, 2},      {"Images/Only", 3, 8, 2},      {"Plain", 2, 3, 1},
        {"Images/Missing", 2, 0, 0}, {"", 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.screenScale));
        auto img = Image::named(c.name, bundle, c.screenScale);
        if (c.pixels == 0) {
            EXPECT_EQ(img, nullptr);
            continue;
        }
        ASSERT_TRUE(img);
        EXPECT_EQ(img->pixelWidth(), c.pixels);
        EXPECT_EQ(img->scale(), c.scale);
    }
    // A device variant wins over the plain one at the same scale, and only for that device.
    write("Images/Logo~ipad.png", 12);
    EXPECT_EQ(Image::named("Images/Logo", bundle, 1, "~ipad")->pixelWidth(), 12);
    EXPECT_EQ(Image::named("Images/Logo", bundle, 1, "~iphone")->pixelWidth(), 10);
    // Scale comes before device: the variant exists only at scale 1, so a screen of 2 gets the 20
    // pixel file.
    EXPECT_EQ(Image::named("Images/Logo", bundle, 2, "~ipad")->pixelWidth(), 20);
    // This compares pointers, not pixels: the second lookup has to return the very same image from
    // the cache.
    EXPECT_EQ(Image::named("Images/Logo", bundle, 2), Image::named("Images/Logo", bundle, 2));
    EXPECT_EQ(Image::named("Images/Logo", bundle, 2)->size(), (Size{10, 10}));
    Image::clearNamedCache();
    std::filesystem::remove_all(dir);
}
