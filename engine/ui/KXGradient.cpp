/*
 * Builds colour gradients and paints them into the current graphics context, clipped to a
 * rectangle or path where one is given. The creation functions all end in
 * createWithColorsAtLocationsColorSpace, which checks the stops and makes the platform gradient
 * that the drawing methods use. Linear drawing at an angle gets its end points from
 * linearEndPoints. The stop queries read the platform gradient's colours together with the stored
 * locations, so they match what is drawn even after setColors.
 */
#include "engine/ui/KXGradient.h"

#include <cmath>

#include "engine/ui/KXBezierPath.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"

namespace kx {

KX_CLASS(KXGradient, Object) { c.getter("numberOfColorStops", &KXGradient::numberOfColorStops); }

namespace {
constexpr double kPi = 3.14159265358979323846;
}

Ref<KXGradient> KXGradient::initWithStartingColorEndingColor(const plat::Color& start, const plat::Color& end) {
    return initWithColors({start, end});
}

Ref<KXGradient> KXGradient::initWithColors(const std::vector<plat::Color>& colors) {
    std::vector<double> locations;
    std::size_t n = colors.size();
    // Three colours land at 0, 0.5 and 1. The test for n > 1 keeps a single colour from dividing
    // by zero.
    for (std::size_t i = 0; i < n; ++i) locations.push_back(n > 1 ? double(i) / double(n - 1) : 0.0);
    return initWithColorsAtLocationsColorSpace(colors, locations.data(), nullptr);
}

Ref<KXGradient> KXGradient::initWithColorsAndLocations(std::initializer_list<std::pair<plat::Color, double>> stops) {
    std::vector<plat::Color> colors;
    std::vector<double> locations;
    for (const auto& [color, location] : stops) {
        colors.push_back(color);
        locations.push_back(location);
    }
    // Both vectors are filled in the same loop, so they have equal length, as the callee needs
    // when it reads one location per colour through a bare pointer.
    return initWithColorsAtLocationsColorSpace(colors, locations.data(), nullptr);
}

Ref<KXGradient> KXGradient::initWithColorsAtLocationsColorSpace(const std::vector<plat::Color>& colors,
                                                                const double* locations,
                                                                const Ref<plat::ColorSpace>& colorSpace) {
    auto g = std::make_shared<KXGradient>();
    // A gradient that fails the checks is dropped here, so callers get either a usable object or
    // null.
    if (!g->createWithColorsAtLocationsColorSpace(colors, locations, colorSpace)) return nullptr;
    return g;
}

bool KXGradient::createWithColorsAtLocationsColorSpace(const std::vector<plat::Color>& colors, const double* locations,
                                                       const Ref<plat::ColorSpace>& colorSpace) {
    mColors = colors;
    mNumberOfColorStops = unsigned(colors.size());
    // A null pointer leaves the locations empty, which the size check below turns into a failure
    // when there are colours.
    mLocations.assign(locations, locations ? locations + colors.size() : locations);
    mColorSpace = colorSpace;
    // The colour check comes first, so the default colour space is created only for stops that
    // pass it. The space serves for the RGB test alone; the platform gradient is made from colours
    // and locations.
    if (colors.empty() || mLocations.size() != colors.size() || !this->colorSpace()->isRGB()) return false;
    mCGGradient = plat::Gradient(mColors, mLocations);
    return mCGGradient.valid();
}

Ref<plat::ColorSpace> KXGradient::colorSpace() {
    if (!mColorSpace) mColorSpace = plat::ColorSpace::deviceRGB();
    return mColorSpace;
}

// ---- Drawing ------------------------------------------------------------------------------

void KXGradient::drawFromPointToPointOptions(plat::Point start, plat::Point end, unsigned options) {
    if (auto* ctx = plat::currentContext()) ctx->drawLinearGradient(mCGGradient, start, end, options);
}

void KXGradient::drawFromCenterRadiusToCenterRadiusOptions(plat::Point startCenter, double startRadius,
                                                           plat::Point endCenter, double endRadius, unsigned options) {
    if (auto* ctx = plat::currentContext()) {
        ctx->drawRadialGradient(mCGGradient, startCenter, startRadius, endCenter, endRadius, options);
    }
}

void KXGradient::drawInRectAngle(const plat::Rect& rect, double angle) {
    drawInBezierPathAngle(*KXBezierPath::bezierPathWithRect(rect), angle);
}

// Finds the line through the centre of the rectangle whose ends lie level with the outermost
// corners, measured along the gradient's direction. The first and last colours then just reach
// those corners, and no part of the rectangle lies beyond the ends.
std::pair<plat::Point, plat::Point> KXGradient::linearEndPoints(const plat::Rect& r, double angle) {
    // The two common angles run along the top or left edge instead of through the centre. The
    // colour bands are perpendicular to the line, so the picture is the same, and the coordinates
    // are free of rounding from the trigonometry.
    if (angle == 0) return {{r.minX(), r.minY()}, {r.maxX(), r.minY()}};
    if (angle == 90) return {{r.minX(), r.minY()}, {r.minX(), r.maxY()}};
    const double w = r.width(), h = r.height();
    const double theta = angle * kPi / 180;
    double dx, dy;
    // Up to 45 degrees from the horizontal the length is worked out from the width, beyond that
    // from the height, so the divisor is a cosine of at least about 0.7 and stays clear of zero.
    if (std::fabs(std::tan(theta)) <= 1) {
        // This equals w * |cos| + h * |sin|. For 100 by 50 at 45 degrees, l is about 106.07 and dx
        // and dy are both 37.5, so with the origin at 0, 0 the line runs from (12.5, -12.5) to
        // (87.5, 62.5).
        double l = w / std::fabs(std::cos(theta)) + std::fabs(std::sin(theta)) * (h - w * std::fabs(std::tan(theta)));
        dx = 0.5 * l * std::cos(theta);
        dy = 0.5 * l * std::sin(theta);
    } else {
        // Here phi is measured from the vertical, so -sin(phi) is cos(theta) and cos(phi) is
        // sin(theta): the direction is still that of the angle asked for.
        double phi = theta - kPi / 2;
        double l = h / std::fabs(std::cos(phi)) + std::fabs(std::sin(phi)) * (w - h * std::fabs(std::tan(phi)));
        dx = -0.5 * l * std::sin(phi);
        dy = 0.5 * l * std::cos(phi);
    }
    return {{r.midX() - dx, r.midY() - dy}, {r.midX() + dx, r.midY() + dy}};
}

void KXGradient::drawInBezierPathAngle(const KXBezierPath& path, double angle) {
    auto* ctx = plat::currentContext();
    if (!ctx) return;
    auto [start, end] = linearEndPoints(path.bounds(), angle);
    // The clip would limit all later drawing in this context, so it is set inside a saved state
    // and undone by the restore.
    ctx->saveGState();
    ctx->addPath(path.CGPath());
    ctx->clip(plat::FillRule::NonZero);
    // No options are needed to extend the colours past the ends, as the end points already cover
    // the path's bounds.
    ctx->drawLinearGradient(mCGGradient, start, end, 0);
    ctx->restoreGState();
}

void KXGradient::drawInRectRelativeCenterPosition(const plat::Rect& rect, plat::Point offset) {
    drawInBezierPathRelativeCenterPosition(*KXBezierPath::bezierPathWithRect(rect), offset);
}

void KXGradient::drawInBezierPathRelativeCenterPosition(const KXBezierPath& path, plat::Point offset) {
    auto* ctx = plat::currentContext();
    if (!ctx) return;
    const plat::Rect r = path.bounds();
    plat::Point c;
    double rx, ry;
    if (offset.x == 0 && offset.y == 0) {
        c = {r.midX(), r.midY()};
        rx = r.midX();
        ry = r.midY();
    } else {
        c.x = r.midX() + offset.x;
        rx = offset.x >= 0 ? c.x : r.width() - c.x;
        c.y = r.midY() + offset.y;
        ry = offset.y >= 0 ? c.y : r.height() - c.y;
    }
    double radius = std::sqrt(rx * rx + ry * ry);
    ctx->saveGState();
    ctx->addPath(path.CGPath());
    ctx->clip(plat::FillRule::NonZero);
    // Both circles share a centre and the inner radius is 0, so the first colour sits at the
    // centre and the last on the outer circle.
    ctx->drawRadialGradient(mCGGradient, c, 0, c, radius, 0);
    ctx->restoreGState();
}

// ---- Queries ------------------------------------------------------------------------------

void KXGradient::getColorLocationAtIndex(plat::Color* color, double* location, unsigned index) const {
    // The check comes before either out-pointer is written, so a bad index leaves the caller's
    // variables unchanged.
    if (index >= mNumberOfColorStops || index >= mLocations.size()) {
        throwException(kNSInternalInconsistencyException, "Index out of range");
    }
    if (color) *color = mCGGradient.colors()[index];
    if (location) *location = mLocations[index];
}

std::optional<plat::Color> KXGradient::interpolatedColorAtLocation(double t) const {
    const auto& colors = mCGGradient.colors();
    if (colors.empty() || mLocations.size() != colors.size()) return std::nullopt;
    if (t < mLocations.front() || t > mLocations.back()) return std::nullopt;
    std::size_t lower = 0;
    // Keeps the last stop at or before t. Where two stops share a location the later one wins:
    // with stops at 0, 0.5, 0.5 and 1, t = 0.5 picks the third.
    for (std::size_t i = 0; i < mLocations.size(); ++i) {
        if (mLocations[i] <= t) lower = i;
    }
    // At the last stop there is no stop beyond it: its own colour.
    if (lower + 1 >= colors.size()) return colors[lower];
    const plat::Color& a = colors[lower];
    const plat::Color& b = colors[lower + 1];
    // The weight is the position between the two stops, so that the colour matches what the
    // gradient draws there.
    double span = mLocations[lower + 1] - mLocations[lower];
    // With stops at 0 and 0.5, t = 0.25 gives a weight of 0.5, an even mix of the two colours.
    double w = span > 0 ? (t - mLocations[lower]) / span : 0;
    auto mix = [w](double x, double y) { return (1 - w) * x + w * y; };
    return plat::Color{mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), mix(a.alpha, b.alpha)};
}

// ---- Ready-made gradients -----------------------------------------------------------------

namespace {

// The two middle stops share location 0.5, so the colour jumps there instead of blending, which
// gives a hard edge across the middle.
Ref<KXGradient> fourStops(const plat::Color (&c)[4]) {
    static const double locations[4] = {0.0, 0.5, 0.5, 1.0};
    return KXGradient::initWithColorsAtLocationsColorSpace({c[0], c[1], c[2], c[3]}, locations, nullptr);
}

plat::Color grey(double g) { return plat::Color::white(g); }

}  // namespace

Ref<KXGradient> KXGradient::aquaSelectedGradient() {
    const plat::Color c[4] = {plat::Color::rgba(0.58, 0.86, 0.98), plat::Color::rgba(0.42, 0.68, 0.68),
                              plat::Color::rgba(0.64, 0.8, 0.94), plat::Color::rgba(0.56, 0.7, 0.9)};
    return fourStops(c);
}

Ref<KXGradient> KXGradient::aquaNormalGradient() {
    // The first half darkens from 0.95 to 0.83, then the shade jumps back to 0.95 and eases to
    // 0.92.
    const plat::Color c[4] = {grey(0.95), grey(0.83), grey(0.95), grey(0.92)};
    return fourStops(c);
}

Ref<KXGradient> KXGradient::aquaPressedGradient() {
    const plat::Color c[4] = {grey(0.8), grey(0.64), grey(0.8), grey(0.77)};
    return fourStops(c);
}

// The two-stop gradients from here on put the darker shade first, so drawn at 90 degrees they grow
// lighter from top to bottom. Each call builds a new object.
Ref<KXGradient> KXGradient::unifiedSelectedGradient() { return initWithStartingColorEndingColor(grey(0.85), grey(0.95)); }
Ref<KXGradient> KXGradient::unifiedNormalGradient() { return initWithStartingColorEndingColor(grey(0.75), grey(0.9)); }
Ref<KXGradient> KXGradient::unifiedPressedGradient() { return initWithStartingColorEndingColor(grey(0.6), grey(0.75)); }
Ref<KXGradient> KXGradient::unifiedDarkGradient() { return initWithStartingColorEndingColor(grey(0.68), grey(0.83)); }
Ref<KXGradient> KXGradient::sourceListSelectedGradient() {
    return initWithStartingColorEndingColor(plat::Color::rgba(0.06, 0.37, 0.85), plat::Color::rgba(0.3, 0.6, 0.92));
}
Ref<KXGradient> KXGradient::sourceListUnselectedGradient() {
    return initWithStartingColorEndingColor(grey(0.43), grey(0.6));
}

}  // namespace kx
