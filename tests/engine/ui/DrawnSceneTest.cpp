// A drawn background the way the engine's badges and grouped cells draw theirs, checked
// against a reference picture.
#include <gtest/gtest.h>

#include "engine/ui/KXBezierPath.h"
#include "engine/ui/KXGradient.h"
#include "platform/graphics/GraphicsContext.h"
#include "support/ReferenceImage.h"

using kx::KXBezierPath;
using kx::KXGradient;
using plat::Color;
using plat::Rect;

TEST(DrawnScene, BadgesAndGradientsInPaths) {
    plat::beginImageContext(plat::Size{200, 120}, false, 2);
    plat::GraphicsContext& ctx = *plat::currentContext();
    ctx.setFillColor(Color::white(0.93));
    KXBezierPath::fillRect(Rect(0, 0, 200, 120));

    // A badge: shadowed outline, gradient fill at an angle, border.
    auto outline = KXBezierPath::bezierPathWithRoundedRectCornerRadius(Rect(12, 12, 80, 36), 18);
    ctx.saveGState();
    ctx.setShadow(plat::Size{0, 2}, 3, Color::blackColor());
    ctx.setFillColor(Color::redColor());
    outline->fill();
    ctx.restoreGState();
    KXGradient::initWithStartingColorEndingColor(Color::rgba(1, 0.45, 0.45), Color::rgba(0.7, 0, 0))
        ->drawInBezierPathAngle(*outline, 60);
    ctx.setStrokeColor(Color::whiteColor());
    outline->setLineWidth(2.5);
    outline->stroke();

    // Top corners only, an aqua step gradient top to bottom.
    auto tab = KXBezierPath::bezierPathWithRoundedRectByRoundingCornersCornerRadii(
        Rect(108, 12, 80, 36), kx::KXRectCornerTopLeft | kx::KXRectCornerTopRight, plat::Size{10, 10});
    KXGradient::aquaSelectedGradient()->drawInBezierPathAngle(*tab, 90);
    ctx.setStrokeColor(Color::rgba(0.2, 0.4, 0.6));
    tab->stroke();

    // A radial fill in an oval and a dashed even-odd ring.
    auto oval = KXBezierPath::bezierPathWithOvalInRect(Rect(12, 62, 80, 48));
    KXGradient::initWithColors({Color::yellowColor(), Color::orangeColor(), Color::purpleColor()})
        ->drawInBezierPathRelativeCenterPosition(*oval, {-15, -8});
    auto ring = KXBezierPath::bezierPathWithOvalInRect(Rect(120, 62, 48, 48));
    ring->appendBezierPathWithOvalInRect(Rect(132, 74, 24, 24));
    ring->setUsesEvenOddFillRule(true);
    ctx.setFillColor(Color::rgba(0.1, 0.6, 0.3));
    ring->fill();
    const float dash[] = {4, 3};
    ring->setLineDashCountPhase(dash, 2, 0);
    ctx.setStrokeColor(Color::blackColor());
    ring->stroke();

    EXPECT_TRUE(kxtest::matchesReference(ctx, "badges"));
    plat::endImageContext();
}
