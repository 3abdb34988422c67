// Whole scenes checked against reference pictures (tests/fixtures/graphics).
#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "support/ReferenceImage.h"

using plat::Color;
using plat::GraphicsContext;
using plat::Image;
using plat::Path;
using plat::Point;
using plat::Rect;
using plat::Size;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A 16 x 16 picture: a red quarter at the top left, a blue bottom half, translucent elsewhere.
kx::Ref<Image> marker() {
    std::vector<std::uint32_t> px(16 * 16, 0x80008000u);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (y >= 8) px[std::size_t(y) * 16 + x] = 0xff0000ffu;
            else if (x < 8) px[std::size_t(y) * 16 + x] = 0xffff0000u;
        }
    }
    return std::make_shared<Image>(16, 16, 1, px, false);
}

// A button-like picture with rounded corners for stretching.
kx::Ref<Image> buttonImage() {
    GraphicsContext ctx(Size{21, 21}, 1);
    Path p;
    p.addRoundedRect(Rect(0.5, 0.5, 20, 20), 6, 6);
    ctx.drawLinearGradient(plat::Gradient({Color::rgba(0.55, 0.75, 1), Color::rgba(0.1, 0.35, 0.85)}), Point{0, 0},
                           Point{0, 21});
    ctx.setFillColor(Color::clearColor());
    ctx.saveGState();
    ctx.setBlendMode(plat::BlendMode::DestinationIn);
    ctx.setFillColor(Color::blackColor());
    ctx.fillPath(p);
    ctx.restoreGState();
    ctx.setStrokeColor(Color::rgba(0, 0.15, 0.5));
    ctx.strokePath(p);
    return ctx.makeImage();
}

}  // namespace

TEST(ReferenceScenes, ShapesGradientsShadows) {
    GraphicsContext ctx(Size{160, 120}, 2);
    ctx.setFillColor(Color::white(0.96));
    ctx.fillRect(Rect(0, 0, 160, 120));

    // A rounded card with a soft shadow, filled with a vertical gradient and outlined.
    Path card;
    card.addRoundedRect(Rect(10, 10, 80, 50), 10, 10);
    ctx.saveGState();
    ctx.setShadow(Size{0, 3}, 4, Color::blackColor().withAlpha(0.5));
    ctx.setFillColor(Color::whiteColor());
    ctx.fillPath(card);
    ctx.restoreGState();
    ctx.saveGState();
    ctx.clipToPath(card);
    ctx.drawLinearGradient(plat::Gradient({Color::rgba(1, 0.85, 0.3), Color::rgba(0.9, 0.4, 0.1)}), Point{0, 10},
                           Point{0, 60});
    ctx.restoreGState();
    ctx.setStrokeColor(Color::rgba(0.5, 0.2, 0));
    ctx.setLineWidth(1.5);
    ctx.strokePath(card);

    // A dashed circle with round caps.
    Path circle;
    circle.addArc({125, 35}, 22, 0, 2 * kPi, false);
    ctx.saveGState();
    ctx.setLineWidth(3);
    ctx.setLineCap(plat::LineCap::Round);
    ctx.setLineDash(0, {6, 5});
    ctx.setStrokeColor(Color::rgba(0.1, 0.5, 0.2));
    ctx.strokePath(circle);
    ctx.restoreGState();

    // A five-pointed star filled with both rules, side by side.
    for (int i = 0; i < 2; ++i) {
        Path star;
        Point c{35.0 + 60 * i, 92};
        for (int k = 0; k < 5; ++k) {
            double a = -kPi / 2 + k * 4 * kPi / 5;
            Point p{c.x + 22 * std::cos(a), c.y + 22 * std::sin(a)};
            if (k == 0) star.moveTo(p);
            else star.lineTo(p);
        }
        star.close();
        ctx.setFillColor(Color::rgba(0.3, 0.2, 0.7));
        ctx.fillPath(star, i == 0 ? plat::FillRule::NonZero : plat::FillRule::EvenOdd);
    }

    // A radial glow, translucent, with a multiply blend over the scene.
    ctx.saveGState();
    ctx.setBlendMode(plat::BlendMode::Multiply);
    ctx.setAlpha(0.8);
    ctx.drawRadialGradient(plat::Gradient({Color::rgba(0.2, 0.6, 1), Color::rgba(0.2, 0.6, 1).withAlpha(0)}),
                           Point{140, 95}, 0, Point{140, 95}, 22);
    ctx.restoreGState();

    EXPECT_TRUE(kxtest::matchesReference(ctx, "shapes"));
}

TEST(ReferenceScenes, ImagesStretchingAndMasks) {
    GraphicsContext ctx(Size{160, 100}, 2);
    ctx.setFillColor(Color::whiteColor());
    ctx.fillRect(Rect(0, 0, 160, 100));
    plat::pushContext(ctx);
    auto img = marker();
    // Upright through the image's own drawing, bottom-up through the context's.
    img->drawInRect(Rect(10, 10, 32, 32));
    ctx.drawImage(Rect(50, 10, 32, 32), *img);
    // The bottom-up drawing in a flipped transform comes out upright again.
    ctx.saveGState();
    ctx.translateCTM(90, 42);
    ctx.scaleCTM(1, -1);
    ctx.drawImage(Rect(0, 0, 32, 32), *img);
    ctx.restoreGState();
    // The picture's alpha as a mask, filled with one colour.
    ctx.saveGState();
    ctx.translateCTM(130, 42);
    ctx.scaleCTM(1, -1);
    ctx.clipToMask(Rect(0, 0, 32, 32), *img);
    ctx.setFillColor(Color::rgba(0.8, 0.1, 0.6));
    ctx.fillRect(Rect(0, 0, 32, 32));
    ctx.restoreGState();
    // A stretched button: corners kept, middle stretched.
    auto button = buttonImage()->stretchable(10, 10);
    button->drawInRect(Rect(10, 55, 140, 32));
    button->drawInRect(Rect(10, 92, 6, 6), plat::BlendMode::Normal, 0.5);
    plat::popContext();
    EXPECT_TRUE(kxtest::matchesReference(ctx, "images"));
}
