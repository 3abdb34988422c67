/*
 * Holds a vector path together with its stroke and fill attributes, and builds, draws, copies and
 * archives it. The building methods append to mCGPath and pass mTransform along, so the stored
 * points are already transformed. The drawing methods fetch the current graphics context and do
 * nothing when there is none; strokes go through one helper that sets the attributes inside a
 * saved state, while fills and clips pick their rule from mUsesEvenOddFillRule. Archiving writes
 * the path as a list of typed elements, and decoding replays that list through the same building
 * methods.
 */
#include "engine/ui/KXBezierPath.h"

#include <algorithm>
#include <optional>

#include "platform/graphics/GraphicsContext.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXBezierPath, Object) {
    c.accessor("flatness", &KXBezierPath::flatness, &KXBezierPath::setFlatness);
    c.accessor("lineWidth", &KXBezierPath::lineWidth, &KXBezierPath::setLineWidth);
    c.accessor("miterLimit", &KXBezierPath::miterLimit, &KXBezierPath::setMiterLimit);
    c.accessor("lineCapStyle", &KXBezierPath::lineCapStyle, &KXBezierPath::setLineCapStyle);
    c.accessor("lineJoinStyle", &KXBezierPath::lineJoinStyle, &KXBezierPath::setLineJoinStyle);
    c.accessor("usesEvenOddFillRule", &KXBezierPath::usesEvenOddFillRule, &KXBezierPath::setUsesEvenOddFillRule);
    // Backed by encodeWithCoder and initWithCoder for coding and by copy for copying.
    c.conforms("NSCoding");
    c.conforms("NSCopying");
}

namespace {

// The encoder and the decoder share these keys; a changed string makes archives written before it
// unreadable under the new one.
constexpr const char* kElementsKey = "KXBezierPath";
constexpr const char* kFlatnessKey = "KXBezierPathFlatness";
constexpr const char* kLineWidthKey = "KXBezierPathLineWidth";
constexpr const char* kMiterLimitKey = "KXBezierPathMiterLimit";
constexpr const char* kLineCapKey = "KXBezierPathLineCapStyle";
constexpr const char* kLineJoinKey = "KXBezierPathLineJoinStyle";
constexpr const char* kEvenOddKey = "KXBezierPathUsesEvenOddFillRule";
constexpr const char* kDashCountKey = "KXBezierPathDashCount";
constexpr const char* kDashPhaseKey = "KXBezierPathDashPhase";
constexpr const char* kDashPatternKey = "KXBezierPathDashPattern";
constexpr const char* kElementTypeKey = "KXBezierPathElementType";
// The index is the position in the element's points: control points come first and the end point
// last, an order that initWithCoder relies on.
const char* const kPointKeys[3] = {"point0", "point1", "point2"};

// Appends one element's dictionary to the archive's element array.
void KXBezierPathEncoder(Array& elements, const plat::PathElement& element) {
    auto dict = Dictionary::make();
    // The type goes out as the enum's number, and initWithCoder switches on the literals 0 to 4,
    // so the enum's values must not be renumbered.
    dict->setObjectForKey(Value(static_cast<std::int64_t>(element.type)), Value(std::string(kElementTypeKey)));
    for (int i = 0; i < element.pointCount(); ++i) {
        dict->setObjectForKey(Value(plat::toString(element.points[i])), Value(std::string(kPointKeys[i])));
    }
    elements.addObject(Value(dict));
}

// Does not own the destination, which has to outlive the walk over the source path; applyTransform
// keeps both on its stack.
struct TransformerRecord {
    plat::Path* destination;
    plat::AffineTransform transform;
};

// Re-adds one element to the destination with the transform applied.
void KXBezierPathTransformer(TransformerRecord& record, const plat::PathElement& e) {
    plat::Path& p = *record.destination;
    const plat::AffineTransform& t = record.transform;
    switch (e.type) {
        case plat::PathElementType::MoveToPoint: p.moveTo(e.points[0], t); break;
        case plat::PathElementType::AddLineToPoint: p.lineTo(e.points[0], t); break;
        case plat::PathElementType::AddQuadCurveToPoint: p.quadTo(e.points[0], e.points[1], t); break;
        case plat::PathElementType::AddCurveToPoint: p.curveTo(e.points[0], e.points[1], e.points[2], t); break;
        case plat::PathElementType::CloseSubpath: p.close(); break;
    }
}

// Values other than 1 and 2 become butt, so any integer from a setter or an archive is usable. The
// default 0 is butt too.
plat::LineCap lineCap(int v) {
    return v == 1 ? plat::LineCap::Round : v == 2 ? plat::LineCap::Square : plat::LineCap::Butt;
}
// Works like lineCap: 1 is round, 2 is bevel, and everything else, the default 0 included, is
// miter.
plat::LineJoin lineJoin(int v) {
    return v == 1 ? plat::LineJoin::Round : v == 2 ? plat::LineJoin::Bevel : plat::LineJoin::Miter;
}

// Strokes the path with its line attributes, and the blend mode and alpha when given, inside
// a saved state: the context is left as it was.
void strokeInSavedState(const KXBezierPath& path, std::optional<plat::BlendMode> mode, double alpha) {
    auto* ctx = plat::currentContext();
    if (!ctx) return;
    ctx->saveGState();
    ctx->setLineWidth(path.lineWidth());
    ctx->setMiterLimit(path.miterLimit());
    ctx->setFlatness(path.flatness());
    ctx->setLineCap(lineCap(path.lineCapStyle()));
    ctx->setLineJoin(lineJoin(path.lineJoinStyle()));
    // The path's own dash: one set while no context was current (at build time, on a copy,
    // after decoding) would otherwise never reach the stroke.
    int dashCount = 0;
    float phase = 0;
    // The getter is called twice: first without a buffer to learn the count and the phase, then
    // with a buffer of exactly that size.
    path.getLineDashCountPhase(nullptr, &dashCount, &phase);
    if (dashCount > 0) {
        std::vector<float> dash(static_cast<std::size_t>(dashCount));
        path.getLineDashCountPhase(dash.data(), nullptr, nullptr);
        ctx->setLineDash(phase, std::vector<double>(dash.begin(), dash.end()));
    }
    // Without a mode the alpha argument is ignored too, and the stroke keeps the blend mode and
    // alpha the context already has.
    if (mode) {
        ctx->setBlendMode(*mode);
        ctx->setAlpha(alpha);
    }
    ctx->addPath(path.CGPath());
    ctx->strokePath();
    ctx->restoreGState();
}

}  // namespace

KXBezierPath::KXBezierPath() { _setDefauults(); }

// Resets the attributes, the dash and the transform but leaves mCGPath alone, which is why
// initWithCoder empties the path itself.
void KXBezierPath::_setDefauults() {
    mFlatness = 0.6f;
    mLineWidth = 1.0f;
    mMiterLimit = 10.0f;
    mLineCapStyle = 0;
    mLineJoinStyle = 0;
    mUsesEvenOddFillRule = false;
    mTransform = plat::AffineTransform::identity();
    mDashPattern.clear();
    mDashCount = 0;
    mDashPhase = 0;
}

// ---- Class operations ---------------------------------------------------------------------

Ref<KXBezierPath> KXBezierPath::bezierPath() { return std::make_shared<KXBezierPath>(); }

// Like the other factories, starts from a path with default attributes and an identity transform
// and leaves the geometry to the matching append method.
Ref<KXBezierPath> KXBezierPath::bezierPathWithRect(const plat::Rect& rect) {
    auto p = bezierPath();
    p->appendBezierPathWithRect(rect);
    return p;
}

Ref<KXBezierPath> KXBezierPath::bezierPathWithOvalInRect(const plat::Rect& rect) {
    auto p = bezierPath();
    p->appendBezierPathWithOvalInRect(rect);
    return p;
}

// One radius for both axes; the append method limits each axis on its own, so on a flat rect the
// corners can still come out elliptical.
Ref<KXBezierPath> KXBezierPath::bezierPathWithRoundedRectCornerRadius(const plat::Rect& rect, double radius) {
    return bezierPathWithRoundedRectByRoundingCornersCornerRadii(rect, KXRectCornerAllCorners, {radius, radius});
}

Ref<KXBezierPath> KXBezierPath::bezierPathWithRoundedRectByRoundingCornersCornerRadii(const plat::Rect& rect,
                                                                                      unsigned corners,
                                                                                      plat::Size radii) {
    auto p = bezierPath();
    p->appendBezierPathWithRoundedRectByRoundingCornersCornerRadii(rect, corners, radii);
    return p;
}

Ref<KXBezierPath> KXBezierPath::bezierPathWithArcCenterRadiusStartAngleEndAngleClockwise(
    plat::Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    auto p = bezierPath();
    p->appendBezierPathWithArcWithCenterRadiusStartAngleEndAngleClockwise(center, radius, startAngle, endAngle,
                                                                          clockwise);
    return p;
}

// Takes the geometry only; line width, dash and the other attributes stay at their defaults.
Ref<KXBezierPath> KXBezierPath::bezierPathWithCGPath(const plat::Path& path) {
    auto p = bezierPath();
    p->setCGPath(path);
    return p;
}

Ref<KXBezierPath> KXBezierPath::bezierPathWithRoundedRectXRadiusYRadius(const plat::Rect& rect, double xRadius,
                                                                        double yRadius) {
    return bezierPathWithRoundedRectByRoundingCornersCornerRadii(rect, KXRectCornerAllCorners, {xRadius, yRadius});
}

// Fills straight into the current context with its present fill colour; no path object or
// attribute of this class takes part.
void KXBezierPath::fillRect(const plat::Rect& rect) {
    if (auto* ctx = plat::currentContext()) ctx->fillRect(rect);
}

void KXBezierPath::strokeRect(const plat::Rect& rect) {
    if (auto* ctx = plat::currentContext()) ctx->strokeRect(rect);
}

void KXBezierPath::strokeLineFromPointToPoint(plat::Point from, plat::Point to) {
    auto* ctx = plat::currentContext();
    if (!ctx) return;
    // Drops whatever path the context was collecting, so that only this line is stroked. Width,
    // dash and colour are those already set on the context.
    ctx->beginPath();
    ctx->moveToPoint(from);
    ctx->addLineToPoint(to);
    ctx->strokePath();
}

void KXBezierPath::clipRect(const plat::Rect& rect) {
    auto* ctx = plat::currentContext();
    if (!ctx) return;
    // Starts a new path so that leftovers in the context do not become part of the clip. No state
    // is saved here: the clip lasts until the caller restores one saved earlier.
    ctx->beginPath();
    ctx->addRect(rect);
    ctx->clip(plat::FillRule::NonZero);
}

// ---- Properties ---------------------------------------------------------------------------

plat::Rect KXBezierPath::bounds() const { return mCGPath.boundingBox(); }
plat::Point KXBezierPath::currentPoint() const { return mCGPath.currentPoint(); }
bool KXBezierPath::isEmpty() const { return mCGPath.isEmpty(); }
void KXBezierPath::setCGPath(const plat::Path& path) { mCGPath = path; }

// ---- Building -----------------------------------------------------------------------------

void KXBezierPath::moveToPoint(plat::Point p) { mCGPath.moveTo(p, mTransform); }
void KXBezierPath::addLineToPoint(plat::Point p) { mCGPath.lineTo(p, mTransform); }
// The end point comes first in this signature but last in the platform call, so the arguments are
// reordered. The quadratic version below does the same.
void KXBezierPath::addCurveToPointControlPoint1ControlPoint2(plat::Point end, plat::Point c1, plat::Point c2) {
    mCGPath.curveTo(c1, c2, end, mTransform);
}
void KXBezierPath::addQuadCurveToPointControlPoint(plat::Point end, plat::Point control) {
    mCGPath.quadTo(control, end, mTransform);
}
void KXBezierPath::closePath() { mCGPath.close(); }
// Only the geometry goes; the attributes, the dash and mTransform stay for the next points.
void KXBezierPath::removeAllPoints() { mCGPath = plat::Path(); }
void KXBezierPath::appendPath(const KXBezierPath& other) {
    // A copy first, so that appending a path to itself doubles it once.
    plat::Path source = other.CGPath();
    mCGPath.addPath(source, mTransform);
}
void KXBezierPath::appendBezierPathWithRect(const plat::Rect& rect) { mCGPath.addRect(rect, mTransform); }
void KXBezierPath::appendBezierPathWithOvalInRect(const plat::Rect& rect) { mCGPath.addEllipse(rect, mTransform); }

// Draws each rounded corner as one quadratic curve whose control point is the rect's own corner,
// so the result is close to an ellipse arc but not exact. For a 100 x 20 rect at the origin with
// radii of 5 the outline runs (5,0), (0,5), (0,15), (5,20), (95,20), (100,15), (100,5), (95,0) and
// closes back to (5,0).
void KXBezierPath::appendBezierPathWithRoundedRectByRoundingCornersCornerRadii(const plat::Rect& rect, unsigned corners,
                                                                              plat::Size radii) {
    if (rect == plat::Rect::zero()) return;
    // Radii are limited to half the side so that neighbouring curves meet at most and never cross:
    // 15 by 15 on a 100 x 20 rect becomes 15 by 10.
    double rx = std::min(radii.width, rect.width() / 2);
    double ry = std::min(radii.height, rect.height() / 2);
    // A radius of zero or less on either axis would leave no curve to draw, so the whole rect gets
    // square corners.
    if (rx <= 0 || ry <= 0) {
        appendBezierPathWithRect(rect);
        return;
    }
    const double minX = rect.minX(), maxX = rect.maxX(), minY = rect.minY(), maxY = rect.maxY();
    plat::Path t;
    // The outline starts on the top edge, just right of this corner, or at the corner itself when
    // it stays square. It then goes down the left side, along the bottom and up the right side.
    if (corners & KXRectCornerTopLeft) {
        t.moveTo({minX + rx, minY});
        t.quadTo({minX, minY}, {minX, minY + ry});
    } else {
        t.moveTo({minX, minY});
    }
    if (corners & KXRectCornerBottomLeft) {
        t.lineTo({minX, maxY - ry});
        t.quadTo({minX, maxY}, {minX + rx, maxY});
    } else {
        t.lineTo({minX, maxY});
    }
    if (corners & KXRectCornerBottomRight) {
        t.lineTo({maxX - rx, maxY});
        t.quadTo({maxX, maxY}, {maxX, maxY - ry});
    } else {
        t.lineTo({maxX, maxY});
    }
    if (corners & KXRectCornerTopRight) {
        t.lineTo({maxX, minY + ry});
        t.quadTo({maxX, minY}, {maxX - rx, minY});
    } else {
        t.lineTo({maxX, minY});
    }
    // Closing draws the rest of the top edge, from the top right corner back to the starting
    // point.
    t.close();
    // The outline was built without a transform, so mTransform is applied exactly once, here.
    mCGPath.addPath(t, mTransform);
}

void KXBezierPath::appendBezierPathWithArcWithCenterRadiusStartAngleEndAngleClockwise(plat::Point center,
                                                                                     double radius,
                                                                                     double startAngle,
                                                                                     double endAngle,
                                                                                     bool clockwise) {
    mCGPath.addArc(center, radius, startAngle, endAngle, clockwise, mTransform);
}

// Changes the points already in the path; mTransform and points added later are not affected. The
// result is built in a separate path because the old one is still being read during the walk.
void KXBezierPath::applyTransform(const plat::AffineTransform& t) {
    plat::Path transformed;
    TransformerRecord record{&transformed, t};
    mCGPath.apply([&record](const plat::PathElement& e) { KXBezierPathTransformer(record, e); });
    setCGPath(transformed);
}

void KXBezierPath::relativeMoveToPoint(plat::Point offset) {
    // Read before the move, which changes the current point: from (10,10) an offset of (5,0) asks
    // for (15,10).
    plat::Point c = currentPoint();
    moveToPoint({c.x + offset.x, c.y + offset.y});
}

void KXBezierPath::relativeLineToPoint(plat::Point offset) {
    plat::Point c = currentPoint();
    addLineToPoint({c.x + offset.x, c.y + offset.y});
}

void KXBezierPath::addRelativeCurveToPointControlPoint1ControlPoint2(plat::Point end, plat::Point c1, plat::Point c2) {
    // The end point and both control points are offsets from this one point; they do not build on
    // each other.
    plat::Point c = currentPoint();
    addCurveToPointControlPoint1ControlPoint2({c.x + end.x, c.y + end.y}, {c.x + c1.x, c.y + c1.y},
                                              {c.x + c2.x, c.y + c2.y});
}

void KXBezierPath::appendCGPath(const plat::Path& path) {
    // The argument may refer to this object's own path, so it is copied before that path grows.
    plat::Path source = path;
    mCGPath.addPath(source, mTransform);
}

void KXBezierPath::appendBezierPathWithArcFromPointToPointRadius(plat::Point p1, plat::Point p2, double radius) {
    mCGPath.addArcToPoint(p1, p2, radius, mTransform);
}

void KXBezierPath::appendBezierPathWithArcWithCenterRadiusStartAngleEndAngle(plat::Point center, double radius,
                                                                            double startAngle, double endAngle) {
    // The variant without a direction always passes false for clockwise.
    appendBezierPathWithArcWithCenterRadiusStartAngleEndAngleClockwise(center, radius, startAngle, endAngle, false);
}

void KXBezierPath::appendBezierPathWithPointsCount(const plat::Point* points, int count) {
    // A null array or a count of zero or less leaves the path unchanged.
    if (!points || count <= 0) return;
    mCGPath.addLines(std::vector<plat::Point>(points, points + count), mTransform);
}

void KXBezierPath::appendBezierPathWithRoundedRectXRadiusYRadius(const plat::Rect& rect, double xRadius,
                                                                 double yRadius) {
    appendBezierPathWithRoundedRectByRoundingCornersCornerRadii(rect, KXRectCornerAllCorners, {xRadius, yRadius});
}

void KXBezierPath::appendBezierPathWithRoundedRectCornerRadius(const plat::Rect& rect, double radius) {
    appendBezierPathWithRoundedRectByRoundingCornersCornerRadii(rect, KXRectCornerAllCorners, {radius, radius});
}

// ---- Dash ---------------------------------------------------------------------------------

void KXBezierPath::setLineDashCountPhase(const float* pattern, int count, float phase) {
    mDashPattern.clear();
    // Either case means no dash. The count must be zero before the assign below, which then copies
    // an empty range even from a null pointer. It also keeps mDashCount equal to the size of
    // mDashPattern.
    if (!pattern || count <= 0) count = 0;
    mDashCount = unsigned(count);
    mDashPhase = phase;
    mDashPattern.assign(pattern, pattern + count);
    // The dash also goes to the current context at once, outside any saved state, so lines stroked
    // directly on that context use it as well. Copying or decoding a dashed path has the same
    // effect.
    if (auto* ctx = plat::currentContext()) {
        ctx->setLineDash(phase, std::vector<double>(mDashPattern.begin(), mDashPattern.end()));
    }
}

// Each pointer may be null to skip that value. The pattern buffer must have room for the full
// count, so a caller asks for the count first.
void KXBezierPath::getLineDashCountPhase(float* pattern, int* count, float* phase) const {
    if (count) *count = int(mDashCount);
    if (phase) *phase = mDashPhase;
    if (pattern) std::copy(mDashPattern.begin(), mDashPattern.end(), pattern);
}

// ---- Drawing ------------------------------------------------------------------------------

void KXBezierPath::fill() {
    auto* ctx = plat::currentContext();
    if (!ctx) return;
    ctx->addPath(mCGPath);
    // The rule matters where outlines overlap: for a square inside a larger one drawn in the same
    // direction, non-zero fills both, while even-odd leaves the inner one as a hole.
    ctx->fillPath(mUsesEvenOddFillRule ? plat::FillRule::EvenOdd : plat::FillRule::NonZero);
}

void KXBezierPath::fillWithBlendModeAlpha(plat::BlendMode mode, double alpha) {
    auto* ctx = plat::currentContext();
    if (!ctx) return;
    // Inside a saved state, so that later drawing is not blended or faded by this fill.
    ctx->saveGState();
    ctx->setBlendMode(mode);
    ctx->setAlpha(alpha);
    // Runs inside the state saved above, so it picks up the blend mode and the alpha just set.
    fill();
    ctx->restoreGState();
}

// Passing no mode keeps the context's own blending; the 1 is then unused.
void KXBezierPath::stroke() { strokeInSavedState(*this, std::nullopt, 1); }

void KXBezierPath::strokeWithBlendModeAlpha(plat::BlendMode mode, double alpha) {
    strokeInSavedState(*this, mode, alpha);
}

void KXBezierPath::addClip() {
    auto* ctx = plat::currentContext();
    if (!ctx) return;
    ctx->addPath(mCGPath);
    // The clip stays on the context after the return, so callers save the state before and restore
    // it once the clipped drawing is done.
    ctx->clip(mUsesEvenOddFillRule ? plat::FillRule::EvenOdd : plat::FillRule::NonZero);
}

bool KXBezierPath::containsPoint(plat::Point p) const {
    // Uses the same rule as fill and addClip, so a hole left by even-odd filling does not count as
    // inside.
    return mCGPath.contains(p, mUsesEvenOddFillRule ? plat::FillRule::EvenOdd : plat::FillRule::NonZero, mTransform);
}

// ---- Copying and archiving ----------------------------------------------------------------

Ref<KXBezierPath> KXBezierPath::copy() const {
    auto p = std::make_shared<KXBezierPath>();
    p->setCGPath(mCGPath);
    p->setFlatness(mFlatness);
    p->setLineCapStyle(mLineCapStyle);
    p->setLineJoinStyle(mLineJoinStyle);
    p->setLineWidth(mLineWidth);
    p->setMiterLimit(mMiterLimit);
    p->setUsesEvenOddFillRule(mUsesEvenOddFillRule);
    // Skipped without a dash: a new path has none anyway, and the call would reset the dash of a
    // current context.
    if (mDashCount != 0) p->setLineDashCountPhase(mDashPattern.data(), int(mDashCount), mDashPhase);
    return p;
}

void KXBezierPath::encodeWithCoder(plat::KeyedArchiver& coder) const {
    auto elements = Array::make();
    // Writes the stored points, in which mTransform is already included; the transform itself is
    // not archived.
    mCGPath.apply([&elements](const plat::PathElement& e) { KXBezierPathEncoder(*elements, e); });
    coder.encodeObject(Value(elements), kElementsKey);
    coder.encodeFloat(mFlatness, kFlatnessKey);
    coder.encodeFloat(mLineWidth, kLineWidthKey);
    coder.encodeFloat(mMiterLimit, kMiterLimitKey);
    coder.encodeInteger(mLineCapStyle, kLineCapKey);
    coder.encodeInteger(mLineJoinStyle, kLineJoinKey);
    coder.encodeBool(mUsesEvenOddFillRule, kEvenOddKey);
    // The dash keys are written only for a dashed path, so the decoder depends on an absent count
    // reading as 0.
    if (mDashCount != 0) {
        coder.encodeInteger(mDashCount, kDashCountKey);
        coder.encodeFloat(mDashPhase, kDashPhaseKey);
        auto pattern = Array::make();
        for (float f : mDashPattern) pattern->addObject(Value(double(f)));
        coder.encodeObject(Value(pattern), kDashPatternKey);
    }
}

bool KXBezierPath::initWithCoder(plat::KeyedUnarchiver& coder) {
    mCGPath = plat::Path();
    // Besides clearing an old dash, this makes the transform the identity, so the archived points
    // go back in unchanged. It has to run before the decoded attributes are assigned, or it would
    // overwrite them.
    _setDefauults();
    Value elements = coder.decodeObjectForKey(kElementsKey);
    mFlatness = coder.decodeFloatForKey(kFlatnessKey);
    mLineWidth = coder.decodeFloatForKey(kLineWidthKey);
    mMiterLimit = coder.decodeFloatForKey(kMiterLimitKey);
    mLineCapStyle = int(coder.decodeIntegerForKey(kLineCapKey));
    mLineJoinStyle = int(coder.decodeIntegerForKey(kLineJoinKey));
    mUsesEvenOddFillRule = coder.decodeBoolForKey(kEvenOddKey);

    if (auto list = elements.array()) {
        for (std::size_t i = 0; i < list->count(); ++i) {
            auto element = list->objectAtIndex(i).dictionary();
            // Entries that are not dictionaries, or have no numeric type, are passed over and the
            // rest of the path still loads.
            if (!element) continue;
            Value type = element->objectForKey(kElementTypeKey);
            if (!type.isNumber()) continue;
            auto point = [&element](int k) { return plat::pointFromString(element->objectForKey(kPointKeys[k]).str()); };
            switch (type.int64Value()) {
                case 0: moveToPoint(point(0)); break;
                case 1: addLineToPoint(point(0)); break;
                // The archive holds the control points before the end point, while these methods
                // take the end point first; hence point(1) before point(0) here, and point(2)
                // first for the cubic curve.
                case 2: addQuadCurveToPointControlPoint(point(1), point(0)); break;
                case 3: addCurveToPointControlPoint1ControlPoint2(point(2), point(0), point(1)); break;
                case 4: closePath(); break;
                default: break;
            }
        }
    }

    std::int64_t dashCount = coder.decodeIntegerForKey(kDashCountKey);
    if (dashCount != 0) {
        float phase = coder.decodeFloatForKey(kDashPhaseKey);
        std::vector<float> lengths;
        if (auto pattern = coder.decodeObjectForKey(kDashPatternKey).array()) {
            // Never more values than the archive holds, whatever count it claims.
            std::size_t n = std::min<std::size_t>(pattern->count(), dashCount > 0 ? std::size_t(dashCount) : 0);
            for (std::size_t i = 0; i < n; ++i) {
                const Value& v = pattern->objectAtIndex(i);
                // An entry that is not a number becomes 0 instead of being dropped, so the later
                // lengths keep their places in the on and off sequence.
                lengths.push_back(v.isNumber() ? float(v.doubleValue()) : 0.0f);
            }
        }
        // Passes the number of values really read, not the claimed count. With none read, the
        // setter stores an empty pattern, which strokes as no dash.
        setLineDashCountPhase(lengths.data(), int(lengths.size()), phase);
    }
    return true;
}

}  // namespace kx
