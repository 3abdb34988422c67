#pragma once
// A vector path: subpaths of lines, quadratic and cubic curves, as the platform's 2-D graphics
// library keeps them. A plain value type (copying copies the geometry).
//
// Coordinates are user space of whatever context draws the path. Angles are in radians,
// measured from the x axis towards the y axis; `clockwise` has the platform's library meaning
// (decreasing angle), which on a y-down view looks counter-clockwise.
#include <functional>
#include <vector>

#include "platform/graphics/Geometry.h"

namespace plat {

// Numbered as the platform numbers (and archives) them.
enum class PathElementType { MoveToPoint = 0, AddLineToPoint = 1, AddQuadCurveToPoint = 2, AddCurveToPoint = 3, CloseSubpath = 4 };

// Which points are inside a path with crossing subpaths.
enum class FillRule { NonZero, EvenOdd };

struct PathElement {
    PathElementType type = PathElementType::MoveToPoint;
    // Move and line: points[0]. Quadratic: control, end. Cubic: control 1, control 2, end.
    Point points[3];

    // How many of `points` the type uses (0 to 3).
    int pointCount() const;
    bool operator==(const PathElement& o) const;
};

class Path {
public:
    Path() = default;

    // Each appending operation takes an optional transform that is applied to the points it
    // adds (the platform's `const CGAffineTransform *m`).
    // Starts a new subpath.
    void moveTo(Point p, const AffineTransform& m = {});
    // A line from the current point. Without a current point a drawing element first starts a
    // subpath at its own first point; right after a close it starts a new subpath at the
    // closed one's start (an explicit move is recorded in both cases).
    void lineTo(Point p, const AffineTransform& m = {});
    void quadTo(Point control, Point end, const AffineTransform& m = {});
    void curveTo(Point control1, Point control2, Point end, const AffineTransform& m = {});
    // Closes the current subpath; the current point goes back to the subpath's start.
    void close();

    // A closed rectangle: min corner, then along x, then y (the platform's winding).
    void addRect(const Rect& r, const AffineTransform& m = {});
    void addRects(const std::vector<Rect>& rects, const AffineTransform& m = {});
    // A move to the first point, then lines through the others.
    void addLines(const std::vector<Point>& points, const AffineTransform& m = {});
    // The ellipse inscribed in the rectangle, four cubic arcs, starting at (maxX, midY).
    void addEllipse(const Rect& r, const AffineTransform& m = {});
    // A rectangle with elliptical corners (radii limited to half the sides); a plain rectangle
    // when either radius is 0.
    void addRoundedRect(const Rect& r, double cornerWidth, double cornerHeight, const AffineTransform& m = {});
    // A circular arc. With a current point a line joins it to the arc's start, otherwise the
    // arc starts a subpath. A sweep of a full turn or more draws the whole circle.
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise,
                const AffineTransform& m = {});
    // An arc of `radius` tangent to the line from the current point to p1 and to the line from
    // p1 to p2, joined by a line from the current point; a line to p1 when the three points
    // are in a line or the radius is 0.
    void addArcToPoint(Point p1, Point p2, double radius, const AffineTransform& m = {});
    // Appends every element of `other`.
    void addPath(const Path& other, const AffineTransform& m = {});

    // No elements at all (a lone move makes the path non-empty, as on the platform).
    bool isEmpty() const { return elements_.empty(); }
    // The end of the last element (a subpath's start after a close); (0, 0) when empty.
    Point currentPoint() const;
    bool hasCurrentPoint() const { return !elements_.empty(); }

    const std::vector<PathElement>& elements() const { return elements_; }
    void apply(const std::function<void(const PathElement&)>& visit) const;
    void removeAll() { elements_.clear(); }

    // The box of every point, control points included; null for an empty path.
    Rect boundingBox() const;
    // The box of the curves themselves; null for an empty path.
    Rect tightBoundingBox() const;
    // Whether the point is inside the path filled with `rule`, the path being read through
    // `m` first (the platform's hit test).
    bool contains(Point p, FillRule rule = FillRule::NonZero, const AffineTransform& m = {}) const;

    // A copy with every point transformed.
    Path transformed(const AffineTransform& t) const;
    void transform(const AffineTransform& t);

    // Lines approximating the path within `tolerance`, one point list per subpath (closed
    // subpaths repeat their first point at the end).
    std::vector<std::vector<Point>> flattened(double tolerance = 0.1) const;

    bool operator==(const Path& other) const { return elements_ == other.elements_; }

private:
    void append(PathElementType type, std::initializer_list<Point> pts, const AffineTransform& m);

    std::vector<PathElement> elements_;
    Point subpathStart_;
};

}  // namespace plat
