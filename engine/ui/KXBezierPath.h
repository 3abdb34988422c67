#pragma once
// The engine's drawable vector path: geometry plus the stroke and fill attributes used to draw
// it into the current drawing context. Archivable by keys, copyable.
#include <vector>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Path.h"
#include "platform/runtime/Object.h"

namespace plat {
enum class BlendMode;
}

namespace kx {

// Corners of a rounded rectangle (bits of the corner mask).
enum KXRectCorner : unsigned {
    KXRectCornerTopLeft = 1,
    KXRectCornerTopRight = 2,
    KXRectCornerBottomLeft = 4,
    KXRectCornerBottomRight = 8,
    KXRectCornerAllCorners = 15,
};

class KXBezierPath : public Object, public plat::Coding {
public:
    static const Class& staticClass();
    const Class& classInfo() const override { return staticClass(); }

    // An empty path with the default attributes.
    KXBezierPath();

    // Class operations: each a new path filled by the matching append operation.
    static Ref<KXBezierPath> bezierPath();
    static Ref<KXBezierPath> bezierPathWithRect(const plat::Rect& rect);
    static Ref<KXBezierPath> bezierPathWithOvalInRect(const plat::Rect& rect);
    static Ref<KXBezierPath> bezierPathWithRoundedRectCornerRadius(const plat::Rect& rect, double radius);
    static Ref<KXBezierPath> bezierPathWithRoundedRectByRoundingCornersCornerRadii(const plat::Rect& rect,
                                                                                   unsigned corners, plat::Size radii);
    static Ref<KXBezierPath> bezierPathWithArcCenterRadiusStartAngleEndAngleClockwise(plat::Point center, double radius,
                                                                                      double startAngle,
                                                                                      double endAngle, bool clockwise);
    static Ref<KXBezierPath> bezierPathWithCGPath(const plat::Path& path);
    static Ref<KXBezierPath> bezierPathWithRoundedRectXRadiusYRadius(const plat::Rect& rect, double xRadius,
                                                                     double yRadius);
    // Drawing in the current context without a path object.
    static void fillRect(const plat::Rect& rect);
    static void strokeRect(const plat::Rect& rect);
    static void strokeLineFromPointToPoint(plat::Point from, plat::Point to);
    static void clipRect(const plat::Rect& rect);

    // Properties.
    plat::Rect bounds() const;
    plat::Point currentPoint() const;
    bool isEmpty() const;
    // The geometry itself; setting stores a copy.
    const plat::Path& CGPath() const { return mCGPath; }
    void setCGPath(const plat::Path& path);
    double flatness() const { return mFlatness; }
    void setFlatness(double v) { mFlatness = float(v); }
    double lineWidth() const { return mLineWidth; }
    void setLineWidth(double v) { mLineWidth = float(v); }
    double miterLimit() const { return mMiterLimit; }
    void setMiterLimit(double v) { mMiterLimit = float(v); }
    int lineCapStyle() const { return mLineCapStyle; }
    void setLineCapStyle(int v) { mLineCapStyle = v; }
    int lineJoinStyle() const { return mLineJoinStyle; }
    void setLineJoinStyle(int v) { mLineJoinStyle = v; }
    bool usesEvenOddFillRule() const { return mUsesEvenOddFillRule; }
    void setUsesEvenOddFillRule(bool v) { mUsesEvenOddFillRule = v; }

    // Building; every element is transformed by the path's own transform.
    void moveToPoint(plat::Point p);
    void addLineToPoint(plat::Point p);
    void addCurveToPointControlPoint1ControlPoint2(plat::Point end, plat::Point control1, plat::Point control2);
    void addQuadCurveToPointControlPoint(plat::Point end, plat::Point control);
    void closePath();
    void removeAllPoints();
    void appendPath(const KXBezierPath& other);
    void appendBezierPathWithRect(const plat::Rect& rect);
    void appendBezierPathWithOvalInRect(const plat::Rect& rect);
    void appendBezierPathWithRoundedRectByRoundingCornersCornerRadii(const plat::Rect& rect, unsigned corners,
                                                                    plat::Size radii);
    void appendBezierPathWithArcWithCenterRadiusStartAngleEndAngleClockwise(plat::Point center, double radius,
                                                                           double startAngle, double endAngle,
                                                                           bool clockwise);
    void applyTransform(const plat::AffineTransform& t);

    // Additions.
    void lineToPoint(plat::Point p) { addLineToPoint(p); }
    void curveToPointControlPoint1ControlPoint2(plat::Point end, plat::Point c1, plat::Point c2) {
        addCurveToPointControlPoint1ControlPoint2(end, c1, c2);
    }
    void appendBezierPath(const KXBezierPath& other) { appendPath(other); }
    void relativeMoveToPoint(plat::Point offset);
    void relativeLineToPoint(plat::Point offset);
    void addRelativeCurveToPointControlPoint1ControlPoint2(plat::Point end, plat::Point control1,
                                                           plat::Point control2);
    void appendCGPath(const plat::Path& path);
    void appendBezierPathWithArcFromPointToPointRadius(plat::Point p1, plat::Point p2, double radius);
    void appendBezierPathWithArcWithCenterRadiusStartAngleEndAngle(plat::Point center, double radius,
                                                                  double startAngle, double endAngle);
    void appendBezierPathWithPointsCount(const plat::Point* points, int count);
    void appendBezierPathWithRoundedRectXRadiusYRadius(const plat::Rect& rect, double xRadius, double yRadius);
    void appendBezierPathWithRoundedRectCornerRadius(const plat::Rect& rect, double radius);

    // Dash: stores a copy of the first `count` lengths and sets the dash on the current
    // context at once. A null pattern or a count of 0 or less clears the dash.
    void setLineDashCountPhase(const float* pattern, int count, float phase);
    // Any argument may be null; `pattern` must hold the stored count of values.
    void getLineDashCountPhase(float* pattern, int* count, float* phase) const;

    // Drawing into the current context (nothing happens without one).
    void fill();
    void fillWithBlendModeAlpha(plat::BlendMode mode, double alpha);
    void stroke();
    void strokeWithBlendModeAlpha(plat::BlendMode mode, double alpha);
    void addClip();
    bool containsPoint(plat::Point p) const;

    Ref<KXBezierPath> copy() const;

    // Keyed archiving.
    void encodeWithCoder(plat::KeyedArchiver& coder) const override;
    bool initWithCoder(plat::KeyedUnarchiver& coder) override;

private:
    void _setDefauults();

    plat::Path mCGPath;
    float mFlatness = 0.6f;
    float mLineWidth = 1.0f;
    float mMiterLimit = 10.0f;
    int mLineCapStyle = 0;
    int mLineJoinStyle = 0;
    bool mUsesEvenOddFillRule = false;
    plat::AffineTransform mTransform;
    std::vector<float> mDashPattern;
    unsigned mDashCount = 0;
    float mDashPhase = 0;
};

}  // namespace kx
