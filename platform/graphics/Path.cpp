/*
 * Builds vector paths as a flat list of elements and answers geometric questions about them:
 * bounds, line approximation and hit testing. Every point is transformed before it is stored, so
 * the list holds final coordinates. The shape builders go through the move, line and curve calls,
 * which end in one append routine that keeps two rules: the first element is a move, and whatever
 * follows a close is a move. The readers walk the list carrying the current point and subpath
 * start, and rely on those rules when they add to the latest subpath.
 */
#include "platform/graphics/Path.h"

#include <algorithm>
#include <cmath>
#include "platform/runtime/CheckedInteger.h"

namespace plat {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Control-point distance of a quarter circle drawn with one cubic curve.
constexpr double kKappa = 0.5522847498307936;

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The weights sum to 1, and t = 0 and t = 1 give p0 and p2 exactly, so consecutive pieces meet
// without a gap.
Point quadAt(Point p0, Point p1, Point p2, double t) {
    double u = 1 - t;
    return {u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
}

Point cubicAt(Point p0, Point p1, Point p2, Point p3, double t) {
    double u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

// Parameters in (0, 1) where one coordinate of a cubic has a turning point.
void cubicExtrema(double p0, double p1, double p2, double p3, std::vector<double>& out) {
    // Derivative / 3: a t^2 + b t + c.
    double a = -p0 + 3 * p1 - 3 * p2 + p3;
    // For 0, 10, 10, 0 the terms are a = 0, b = -20 and c = 10, so the linear branch below finds t
    // = 0.5, where the coordinate reaches 7.5.
    double b = 2 * (p0 - 2 * p1 + p2);
    double c = p1 - p0;
    auto keep = [&](double t) {
        if (t > 0 && t < 1) out.push_back(t);
    };
    // With a near 0 the derivative is linear and the quadratic formula would divide by almost
    // nothing. If b is near 0 as well, there is no single turning point to report.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) keep(-c / b);
        return;
    }
    double disc = b * b - 4 * a * c;
    // No real root means the coordinate runs in one direction throughout, so its end points
    // already bound it.
    if (disc < 0) return;
    double s = std::sqrt(disc);
    keep((-b + s) / (2 * a));
    keep((-b - s) / (2 * a));
}

}  // namespace

int PathElement::pointCount() const {
    switch (type) {
        case PathElementType::MoveToPoint:
        case PathElementType::AddLineToPoint: return 1;
        case PathElementType::AddQuadCurveToPoint: return 2;
        case PathElementType::AddCurveToPoint: return 3;
        case PathElementType::CloseSubpath: return 0;
    }
    // Reached only by a value outside the enumeration, which then counts as having no points.
    return 0;
}

bool PathElement::operator==(const PathElement& o) const {
    if (type != o.type) return false;
    // Compares just the points the type uses, so whatever sits in the unused slots cannot make
    // equal elements differ.
    for (int i = 0; i < pointCount(); ++i) {
        if (!(points[i] == o.points[i])) return false;
    }
    return true;
}

// Callers pass no more than three points, the capacity of an element. The element is built first
// and pushed last, so that a move it needs can be recorded ahead of it.
void Path::append(PathElementType type, std::initializer_list<Point> pts, const AffineTransform& m) {
    PathElement e;
    e.type = type;
    int i = 0;
    for (Point p : pts) e.points[i++] = m.apply(p);
    if (type == PathElementType::MoveToPoint) {
        // Kept already transformed, and left alone by a close, because both currentPoint() and a
        // drawing element after the close read it.
        subpathStart_ = e.points[0];
    } else if (type != PathElementType::CloseSubpath) {
        // A drawing element needs a current point: without one it starts its own subpath; right
        // after a close it continues from the closed subpath's start as a new subpath.
        if (elements_.empty()) {
            // The point has been through `m` already, so the nested call passes a default
            // transform; passing `m` would apply it twice. For a curve this point is its first
            // control point.
            append(PathElementType::MoveToPoint, {e.points[0]}, {});
        } else if (elements_.back().type == PathElementType::CloseSubpath) {
            // After a subpath closed at (0, 0), a line to (5, 5) records a move to (0, 0) and then
            // the line.
            append(PathElementType::MoveToPoint, {subpathStart_}, {});
        }
    } else if (elements_.empty() || elements_.back().type == PathElementType::CloseSubpath) {
        return;  // nothing open to close
    }
    elements_.push_back(e);
}

void Path::moveTo(Point p, const AffineTransform& m) { append(PathElementType::MoveToPoint, {p}, m); }
void Path::lineTo(Point p, const AffineTransform& m) { append(PathElementType::AddLineToPoint, {p}, m); }
void Path::quadTo(Point control, Point end, const AffineTransform& m) {
    append(PathElementType::AddQuadCurveToPoint, {control, end}, m);
}
void Path::curveTo(Point c1, Point c2, Point end, const AffineTransform& m) {
    append(PathElementType::AddCurveToPoint, {c1, c2, end}, m);
}
void Path::close() { append(PathElementType::CloseSubpath, {}, {}); }

Point Path::currentPoint() const {
    if (elements_.empty()) return {};
    const PathElement& last = elements_.back();
    if (last.type == PathElementType::CloseSubpath) return subpathStart_;
    // A close has returned above, and the other types use at least one point, so the index cannot
    // go below 0. For curves this is the end point, not a control point.
    return last.points[last.pointCount() - 1];
}

void Path::addRect(const Rect& r, const AffineTransform& m) {
    moveTo({r.minX(), r.minY()}, m);
    lineTo({r.maxX(), r.minY()}, m);
    lineTo({r.maxX(), r.maxY()}, m);
    lineTo({r.minX(), r.maxY()}, m);
    // The fourth side comes from the close, so a rectangle is five elements: a move, three lines
    // and a close.
    close();
}

void Path::addRects(const std::vector<Rect>& rects, const AffineTransform& m) {
    for (const Rect& r : rects) addRect(r, m);
}

void Path::addLines(const std::vector<Point>& points, const AffineTransform& m) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0) moveTo(points[i], m);
        else lineTo(points[i], m);
    }
}

void Path::addEllipse(const Rect& r, const AffineTransform& m) {
    double cx = r.midX(), cy = r.midY();
    double rx = r.width() / 2, ry = r.height() / 2;
    // Each control point lies this far from the axis point it belongs to, along the tangent there.
    // A width of 200 gives rx = 100 and kx of about 55.23.
    double kx = rx * kKappa, ky = ry * kKappa;
    moveTo({cx + rx, cy}, m);
    curveTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry}, m);
    curveTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy}, m);
    curveTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry}, m);
    curveTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy}, m);
    close();
}

void Path::addRoundedRect(const Rect& rect, double cw, double ch, const AffineTransform& m) {
    Rect r = rect.standardized();
    // Each radius is limited separately. A 100 by 40 rectangle with radii 30 and 30 keeps 30
    // across but gets 20 down, and its vertical sides become lines of zero length that are still
    // recorded.
    cw = std::min(cw, r.size.width / 2);
    ch = std::min(ch, r.size.height / 2);
    if (cw <= 0 || ch <= 0) {
        addRect(r, m);
        return;
    }
    double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    double kx = cw * kKappa, ky = ch * kKappa;
    // Starts after the first corner's curve, on the minY side, and goes round so that the last
    // curve ends here again; the close then adds no visible edge.
    moveTo({x0 + cw, y0}, m);
    lineTo({x1 - cw, y0}, m);
    curveTo({x1 - cw + kx, y0}, {x1, y0 + ch - ky}, {x1, y0 + ch}, m);
    lineTo({x1, y1 - ch}, m);
    curveTo({x1, y1 - ch + ky}, {x1 - cw + kx, y1}, {x1 - cw, y1}, m);
    lineTo({x0 + cw, y1}, m);
    curveTo({x0 + cw - kx, y1}, {x0, y1 - ch + ky}, {x0, y1 - ch}, m);
    lineTo({x0, y0 + ch}, m);
    curveTo({x0, y0 + ch - ky}, {x0 + cw - kx, y0}, {x0 + cw, y0}, m);
    close();
}

namespace {

// Appends cubic curves for a circular arc from `start` sweeping `sweep` radians (no more than a
// quarter turn per curve).
void arcCurves(Path& path, Point c, double r, double start, double sweep, const AffineTransform& m) {
    // Emits curves alone, so the path's current point must already be the arc's start. The small
    // subtraction keeps rounding from turning a full turn into five curves instead of four; a
    // sweep of 3/4 pi gives two curves of 3/8 pi each.
    int n = std::max(1, kx::checkedInteger<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    double step = sweep / n;
    // Control-point distance for a unit circle: a quarter turn gives about 0.5523, the same as
    // kKappa. A negative step makes it negative too, which points the controls the right way for a
    // decreasing angle.
    double h = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < n; ++i) {
        double a1 = start + step * i, a2 = a1 + step;
        double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
        path.curveTo({c.x + r * (c1 - h * s1), c.y + r * (s1 + h * c1)},
                     {c.x + r * (c2 + h * s2), c.y + r * (s2 - h * c2)}, {c.x + r * c2, c.y + r * s2}, m);
    }
}

}  // namespace

void Path::addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise,
                  const AffineTransform& m) {
    double d = endAngle - startAngle;
    if (!clockwise) {
        if (d >= 2 * kPi) d = 2 * kPi;
        else {
            // fmod keeps the sign of its first operand, so a negative remainder needs one more
            // turn. From 0 to -pi/2 in the increasing direction becomes a sweep of 3/2 pi.
            d = std::fmod(d, 2 * kPi);
            if (d < 0) d += 2 * kPi;
        }
    } else {
        if (d <= -2 * kPi) d = -2 * kPi;
        else {
            // The mirror case: the sweep ends up at or below 0, so going from 0 to pi/2 clockwise
            // becomes -3/2 pi.
            d = std::fmod(d, 2 * kPi);
            if (d > 0) d -= 2 * kPi;
        }
    }
    Point start{center.x + radius * std::cos(startAngle), center.y + radius * std::sin(startAngle)};
    // An open subpath is joined to the arc by a line. After a close the arc begins its own
    // subpath, since a line there would set out from the closed subpath's start.
    if (hasCurrentPoint() && elements_.back().type != PathElementType::CloseSubpath) lineTo(start, m);
    else moveTo(start, m);
    // With equal angles or no radius, just the move or line to the start remains.
    if (d != 0 && radius > 0) arcCurves(*this, center, radius, startAngle, d, m);
}

void Path::addArcToPoint(Point p1, Point p2, double radius, const AffineTransform& m) {
    if (!hasCurrentPoint()) {
        moveTo(p1, m);
        return;
    }
    // The current point is stored transformed; work in untransformed space.
    Point p0 = m.inverted().apply(currentPoint());
    double l1 = distance(p1, p0), l2 = distance(p1, p2);
    // A zero length has no direction, and the divisions below would fail on it.
    if (radius <= 0 || l1 == 0 || l2 == 0) {
        lineTo(p1, m);
        return;
    }
    Point u1{(p0.x - p1.x) / l1, (p0.y - p1.y) / l1};
    Point u2{(p2.x - p1.x) / l2, (p2.y - p1.y) / l2};
    double cross = u1.x * u2.y - u1.y * u2.x;
    double dot = u1.x * u2.x + u1.y * u2.y;
    // Parallel directions have no corner to round: folded back on each other they make tan(half)
    // 0, and opposite ones give a bisector of length 0.
    if (std::fabs(cross) < 1e-12) {
        lineTo(p1, m);
        return;
    }
    // Rounding can push the dot product just past 1, where acos gives NaN.
    double half = std::acos(std::clamp(dot, -1.0, 1.0)) / 2;
    // Distance from p1 to both tangent points. For p0 (0, 0), p1 (10, 0), p2 (10, 10) and radius
    // 2, t is 2, the tangent points are (8, 0) and (10, 2), and the centre is (8, 2).
    double t = radius / std::tan(half);
    Point t1{p1.x + u1.x * t, p1.y + u1.y * t};
    Point t2{p1.x + u2.x * t, p1.y + u2.y * t};
    Point bis{u1.x + u2.x, u1.y + u2.y};
    double bl = std::hypot(bis.x, bis.y);
    double cd = radius / std::sin(half);
    Point c{p1.x + bis.x / bl * cd, p1.y + bis.y / bl * cd};
    lineTo(t1, m);
    double a1 = std::atan2(t1.y - c.y, t1.x - c.x);
    double a2 = std::atan2(t2.y - c.y, t2.x - c.x);
    // atan2 jumps at pi, so the difference is brought back to the short way round: from 3/4 pi to
    // -3/4 pi it is -3/2 pi, which becomes pi/2.
    double sweep = a2 - a1;
    while (sweep > kPi) sweep -= 2 * kPi;
    while (sweep < -kPi) sweep += 2 * kPi;
    arcCurves(*this, c, radius, a1, sweep, m);
}

// `other` begins with a move, so its geometry starts a subpath of its own and never extends the
// one open here.
void Path::addPath(const Path& other, const AffineTransform& m) {
    for (const PathElement& e : other.elements_) {
        switch (e.type) {
            case PathElementType::MoveToPoint: moveTo(e.points[0], m); break;
            case PathElementType::AddLineToPoint: lineTo(e.points[0], m); break;
            case PathElementType::AddQuadCurveToPoint: quadTo(e.points[0], e.points[1], m); break;
            case PathElementType::AddCurveToPoint: curveTo(e.points[0], e.points[1], e.points[2], m); break;
            case PathElementType::CloseSubpath: close(); break;
        }
    }
}

// The visitor must not add to or clear this path, because the loop holds references into the
// element list.
void Path::apply(const std::function<void(const PathElement&)>& visit) const {
    for (const PathElement& e : elements_) visit(e);
}

Rect Path::boundingBox() const {
    Rect box = Rect::null();
    for (const PathElement& e : elements_) {
        for (int i = 0; i < e.pointCount(); ++i) box = box.unionWith(Rect(e.points[i], Size{}));
    }
    return box;
}

Rect Path::tightBoundingBox() const {
    Rect box = Rect::null();
    auto add = [&box](Point p) { box = box.unionWith(Rect(p, Size{})); };
    Point current, start;
    for (const PathElement& e : elements_) {
        switch (e.type) {
            case PathElementType::MoveToPoint:
                current = start = e.points[0];
                add(current);
                break;
            case PathElementType::AddLineToPoint:
                current = e.points[0];
                add(current);
                break;
            case PathElementType::AddQuadCurveToPoint: {
                Point p0 = current, p1 = e.points[0], p2 = e.points[1];
                add(p2);
                for (int axis = 0; axis < 2; ++axis) {
                    double a = axis ? p0.y : p0.x, b = axis ? p1.y : p1.x, c = axis ? p2.y : p2.x;
                    double den = a - 2 * b + c;
                    if (std::fabs(den) > 1e-12) {
                        // Where the derivative of one coordinate is 0. For 0, 10, 0 this is t =
                        // 0.5 with the value 5, whereas boundingBox() would count the control
                        // point's 10.
                        double t = (a - b) / den;
                        if (t > 0 && t < 1) add(quadAt(p0, p1, p2, t));
                    }
                }
                current = p2;
                break;
            }
            case PathElementType::AddCurveToPoint: {
                Point p0 = current, p1 = e.points[0], p2 = e.points[1], p3 = e.points[2];
                add(p3);
                std::vector<double> ts;
                cubicExtrema(p0.x, p1.x, p2.x, p3.x, ts);
                cubicExtrema(p0.y, p1.y, p2.y, p3.y, ts);
                // Turning points of x and y share one list; each yields a point on the curve, so
                // adding it whole cannot make the box too large.
                for (double t : ts) add(cubicAt(p0, p1, p2, p3, t));
                current = p3;
                break;
            }
            case PathElementType::CloseSubpath: current = start; break;
        }
    }
    return box;
}

std::vector<std::vector<Point>> Path::flattened(double tolerance) const {
    std::vector<std::vector<Point>> out;
    Point current, start;
    auto segments = [tolerance](double length) {
        // The length passed in is that of the control polygon, which the curve cannot exceed. A
        // length of 50 at tolerance 0.1 gives sqrt(500), so 23 pieces.
        return std::clamp(kx::checkedInteger<int>(std::ceil(std::sqrt(length / std::max(tolerance, 1e-6)))), 1, 200);
    };
    for (const PathElement& e : elements_) {
        switch (e.type) {
            case PathElementType::MoveToPoint:
                current = start = e.points[0];
                out.push_back({current});
                break;
            case PathElementType::AddLineToPoint:
                current = e.points[0];
                out.back().push_back(current);
                break;
            case PathElementType::AddQuadCurveToPoint: {
                int n = segments(distance(current, e.points[0]) + distance(e.points[0], e.points[1]));
                // Starts at 1 because the current point is already in the list; i = n lands
                // exactly on the end point.
                for (int i = 1; i <= n; ++i) out.back().push_back(quadAt(current, e.points[0], e.points[1], double(i) / n));
                current = e.points[1];
                break;
            }
            case PathElementType::AddCurveToPoint: {
                int n = segments(distance(current, e.points[0]) + distance(e.points[0], e.points[1]) +
                                 distance(e.points[1], e.points[2]));
                for (int i = 1; i <= n; ++i) {
                    out.back().push_back(cubicAt(current, e.points[0], e.points[1], e.points[2], double(i) / n));
                }
                current = e.points[2];
                break;
            }
            case PathElementType::CloseSubpath:
                out.back().push_back(start);
                current = start;
                break;
        }
    }
    return out;
}

bool Path::contains(Point p, FillRule rule, const AffineTransform& m) const {
    // Flattening happens after the transform, so its tolerance applies in the space `p` is given
    // in.
    const Path& source = m.isIdentity() ? *this : transformed(m);
    int winding = 0, crossings = 0;
    for (const auto& poly : source.flattened(0.01)) {
        if (poly.size() < 2) continue;
        // Every subpath is filled as if closed.
        for (std::size_t i = 0; i < poly.size(); ++i) {
            Point a = poly[i], b = poly[(i + 1) % poly.size()];
            // Counts edges crossed by a ray from `p` towards larger x. Treating one end as
            // inclusive counts a vertex at p.y once, and it skips horizontal edges, which would
            // divide by 0 below.
            if ((a.y <= p.y) != (b.y <= p.y)) {
                double x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
                if (x > p.x) {
                    ++crossings;
                    winding += b.y > a.y ? 1 : -1;
                }
            }
        }
    }
    // Inside two nested rectangles drawn in the same direction, winding and crossings are both 2:
    // filled under NonZero, empty under EvenOdd.
    return rule == FillRule::EvenOdd ? (crossings % 2) == 1 : winding != 0;
}

Path Path::transformed(const AffineTransform& t) const {
    Path out;
    out.addPath(*this, t);
    return out;
}

// The copy is complete before it replaces the elements it was read from.
void Path::transform(const AffineTransform& t) { *this = transformed(t); }

}  // namespace plat
