/*
 * Draws a ring of twelve strokes and ties the view's hidden flag to whether it is animating.
 * Starting, stopping and changing hidesWhenStopped_ adjust that flag, while changes of style,
 * colour or animation ask for a redraw. drawRect then works everything out afresh from the bounds,
 * color() and animating_.
 */
#include "platform/ui/ActivityIndicator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/graphics/GraphicsContext.h"

namespace plat {

KX_CLASS_NAMED(ActivityIndicator, "UIActivityIndicatorView", View) {
    c.accessor("activityIndicatorViewStyle", &ActivityIndicator::styleValue, &ActivityIndicator::setStyleValue);
    c.accessor("hidesWhenStopped", &ActivityIndicator::hidesWhenStopped, &ActivityIndicator::setHidesWhenStopped);
    c.getter("animating", &ActivityIndicator::isAnimating);
}

ActivityIndicator::ActivityIndicator() : ActivityIndicator(Rect{}) {}

ActivityIndicator::ActivityIndicator(const Rect& frame) : View(frame) {
    setOpaque(false);
    setUserInteractionEnabled(false);
    // Matches the initial state: not animating, and hidden when stopped.
    setHidden(true);
}

ActivityIndicator::ActivityIndicator(ActivityIndicatorStyle style) : ActivityIndicator(Rect{}) {
    style_ = style;
    // style_ must be set first because sizeThatFits reads it.
    setFrame(Rect{Point{}, sizeThatFits(Size{})});
}

ActivityIndicator::~ActivityIndicator() = default;

void ActivityIndicator::setStyle(ActivityIndicatorStyle style) {
    style_ = style;
    setNeedsDisplay();
}

Color ActivityIndicator::color() const {
    // A set colour wins over the style; passing an empty optional to setColor brings the style's
    // colour back.
    if (color_) return *color_;
    return style_ == ActivityIndicatorStyle::Gray ? Color::grayColor() : Color::whiteColor();
}

void ActivityIndicator::setColor(const std::optional<Color>& color) {
    color_ = color;
    setNeedsDisplay();
}

void ActivityIndicator::setHidesWhenStopped(bool on) {
    hidesWhenStopped_ = on;
    // While animating, only the setting is stored and stopAnimating applies it later. When stopped
    // it acts at once, so false reveals the idle indicator.
    if (!animating_) setHidden(on);
}

void ActivityIndicator::startAnimating() {
    animating_ = true;
    setHidden(false);
    setNeedsDisplay();
}

void ActivityIndicator::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
    setNeedsDisplay();
}

Size ActivityIndicator::sizeThatFits(Size) const {
    return style_ == ActivityIndicatorStyle::WhiteLarge ? Size{37, 37} : Size{20, 20};
}

void ActivityIndicator::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    Rect b = bounds();
    // The shorter side decides, so the ring fits a frame that is not square. A 20 by 20 view gives
    // radius 10, line width 2 and spokes from 4.5 to 9 off the centre.
    double radius = std::min(b.size.width, b.size.height) / 2;
    if (radius <= 0) return;
    Point c{b.midX(), b.midY()};
    Color base = color();
    ctx->saveGState();
    ctx->setLineWidth(std::max(1.5, radius * 0.2));
    ctx->setLineCap(LineCap::Round);
    constexpr int kSpokes = 12;
    for (int i = 0; i < kSpokes; ++i) {
        double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * i / kSpokes;
        // Runs from 1.0 at the first spoke through 0.625 at i = 6 to 0.3125 at i = 11. A stopped
        // ring uses 0.5 throughout; both scale the colour's own alpha.
        double fade = 1.0 - 0.75 * static_cast<double>(i) / kSpokes;
        ctx->setStrokeColor(base.withAlpha(base.alpha * (animating_ ? fade : 0.5)));
        double inner = radius * 0.45, outer = radius * 0.9;
        ctx->strokeLineSegments({{c.x + inner * std::cos(angle), c.y + inner * std::sin(angle)},
                                 {c.x + outer * std::cos(angle), c.y + outer * std::sin(angle)}});
    }
    ctx->restoreGState();
}

}  // namespace plat
