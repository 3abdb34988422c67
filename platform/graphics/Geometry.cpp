/*
 * Does the arithmetic of rectangles and affine transforms and converts geometry values to and from
 * text. Rectangles may be stored with negative sizes; the edge accessors sort that out, and most
 * operations build on them and return non-negative sizes. The null rectangle, marked by an
 * infinite origin, is handled before any arithmetic, where infinities could turn into NaN.
 * Transforms multiply points as row vectors, which fixes the order in which they combine. The text
 * readers pick out numbers and ignore punctuation, so they accept what toString writes for finite
 * values.
 */
#include "platform/graphics/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace plat {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// The platform's infinite rectangle: a huge square centred on the origin.
constexpr double kHuge = 8.98846567431158e307;
}  // namespace

Rect Rect::null() { return Rect(kInf, kInf, 0, 0); }
// The origin is finite, so isNull, which looks at the origin alone, does not take this for the
// null rectangle.
Rect Rect::infinite() { return Rect(-kHuge, -kHuge, 2 * kHuge, 2 * kHuge); }

// With a negative width the origin is the right edge: x = 10 and width = -4 give minX 6 and maxX
// 10. midX needs no such case, since 10 + -4 / 2 is 8 either way.
double Rect::minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
double Rect::maxX() const { return size.width < 0 ? origin.x : origin.x + size.width; }
double Rect::midX() const { return origin.x + size.width / 2; }
double Rect::minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
double Rect::maxY() const { return size.height < 0 ? origin.y : origin.y + size.height; }
double Rect::midY() const { return origin.y + size.height / 2; }
double Rect::width() const { return std::fabs(size.width); }
double Rect::height() const { return std::fabs(size.height); }

bool Rect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
bool Rect::isInfinite() const { return *this == infinite(); }
// A negative width or height does not make a rectangle empty; only a zero one or the null
// rectangle does.
bool Rect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

Rect Rect::standardized() const {
    if (isNull()) return *this;
    return Rect(minX(), minY(), width(), height());
}

// Null adds nothing to a union, but an empty rectangle that is not null still stretches it: (0, 0,
// 2, 2) with (5, 5, 0, 0) gives (0, 0, 5, 5).
Rect Rect::unionWith(const Rect& other) const {
    if (isNull()) return other.standardized();
    if (other.isNull()) return standardized();
    double x0 = std::min(minX(), other.minX());
    double y0 = std::min(minY(), other.minY());
    double x1 = std::max(maxX(), other.maxX());
    double y1 = std::max(maxY(), other.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::intersection(const Rect& other) const {
    if (isNull() || other.isNull()) return null();
    double x0 = std::max(minX(), other.minX());
    double y0 = std::max(minY(), other.minY());
    double x1 = std::min(maxX(), other.maxX());
    double y1 = std::min(maxY(), other.maxY());
    // Rectangles that only touch along an edge share no area.
    if (x1 < x0 || y1 < y0) return null();
    // The width tests spare rectangles that have no width to begin with. (0, 0, 2, 2) and (2, 0,
    // 2, 2) meet at x = 2 and give null, while a line (1, 0, 0, 2) inside the first is returned as
    // it is. Heights work the same way.
    if ((x1 == x0 && width() > 0 && other.width() > 0) || (y1 == y0 && height() > 0 && other.height() > 0)) {
        return null();
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool Rect::intersects(const Rect& other) const { return !intersection(other).isNull(); }

// The minimum edges belong to the rectangle and the maximum edges do not, so a point on the border
// between two neighbours falls in just one of them.
bool Rect::contains(Point p) const {
    if (isEmpty()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

// Here all four edges count as inside, so a rectangle that is not null contains itself.
bool Rect::contains(const Rect& other) const {
    if (isNull() || other.isNull()) return false;
    return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() &&
           other.maxY() <= maxY();
}

// Positive amounts shrink and negative ones grow. A width of 10 inset by 5 leaves an empty
// rectangle of width 0; inset by 6 it would be -2, which gives null.
Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    Rect s = standardized();
    s.origin.x += dx;
    s.origin.y += dy;
    s.size.width -= 2 * dx;
    s.size.height -= 2 * dy;
    if (s.size.width < 0 || s.size.height < 0) return null();
    return s;
}

Rect Rect::offsetBy(double dx, double dy) const {
    if (isNull()) return *this;
    Rect s = standardized();
    s.origin.x += dx;
    s.origin.y += dy;
    return s;
}

// Moves the edges outward, not the size: (0.5, 0.5, 1, 1) spans 0.5 to 1.5 and becomes (0, 0, 2,
// 2).
Rect Rect::integral() const {
    if (isNull()) return *this;
    double x0 = std::floor(minX()), y0 = std::floor(minY());
    double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// Cuts a strip of the given thickness off one edge and leaves the rest as the remainder. For x
// from 0 to 10, amount 3 and edge MaxX, the slice is x = 7, width 3, and the remainder x = 0,
// width 7.
void Rect::divide(Rect* slice, Rect* remainder, double amount, RectEdge edge) const {
    Rect s = standardized();
    Rect a = s, b = s;
    if (isNull()) {
        a = b = null();
    } else if (edge == RectEdge::MinX || edge == RectEdge::MaxX) {
        // The cut stays within the rectangle, so too large an amount takes it whole and a negative
        // one takes nothing. std::clamp needs a non-negative upper bound, which standardizing
        // provides.
        double cut = std::clamp(amount, 0.0, s.size.width);
        a.size.width = cut;
        b.size.width = s.size.width - cut;
        if (edge == RectEdge::MinX) b.origin.x += cut;
        else a.origin.x = s.maxX() - cut;
    } else {
        double cut = std::clamp(amount, 0.0, s.size.height);
        a.size.height = cut;
        b.size.height = s.size.height - cut;
        if (edge == RectEdge::MinY) b.origin.y += cut;
        else a.origin.y = s.maxY() - cut;
    }
    // Either output may be omitted. Both are written after the last read of this rectangle, so one
    // of them may point to it.
    if (slice) *slice = a;
    if (remainder) *remainder = b;
}

bool Rect::equalTo(const Rect& other) const {
    // Null rectangles count as equal whichever of their coordinates is infinite.
    if (isNull() || other.isNull()) return isNull() && other.isNull();
    return standardized() == other.standardized();
}

// Works on the stored origin and size without standardizing or limiting: a width of 10 with left
// and right insets of 6 becomes -2.
Rect insetRect(const Rect& r, const EdgeInsets& e) {
    return Rect(r.origin.x + e.left, r.origin.y + e.top, r.size.width - e.left - e.right,
                r.size.height - e.top - e.bottom);
}

AffineTransform AffineTransform::makeTranslation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
AffineTransform AffineTransform::makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
// The angle is in radians; a quarter turn takes (1, 0) to (0, 1), up to rounding.
AffineTransform AffineTransform::makeRotation(double angle) {
    double s = std::sin(angle), c = std::cos(angle);
    return {c, s, -s, c, 0, 0};
}

bool AffineTransform::isIdentity() const { return *this == identity(); }

// Applies this transform first and t second. Scaling by 2 and then translating by 10 takes x = 1
// to 12; the other way round gives 22.
AffineTransform AffineTransform::concat(const AffineTransform& t) const {
    return {a * t.a + b * t.c,         a * t.b + b * t.d,         c * t.a + d * t.c,
            c * t.b + d * t.d,         tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

// These three put the new step before the existing transform, so makeScale(2, 2).translated(10, 0)
// takes x = 1 to 11 and then to 22.
AffineTransform AffineTransform::translated(double x, double y) const { return makeTranslation(x, y).concat(*this); }
AffineTransform AffineTransform::scaled(double sx, double sy) const { return makeScale(sx, sy).concat(*this); }
AffineTransform AffineTransform::rotated(double angle) const { return makeRotation(angle).concat(*this); }

bool AffineTransform::isInvertible() const {
    double det = a * d - b * c;
    return det != 0 && std::isfinite(det);
}

// A transform without an inverse comes back unchanged, so callers that must tell the difference
// ask isInvertible first.
AffineTransform AffineTransform::inverted() const {
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return *this;
    AffineTransform r{d / det, -b / det, -c / det, a / det, 0, 0};
    // The old offset has to be undone through the inverted matrix, so r.a to r.d must be set
    // before this. Scale 2 with offset 10 gives scale 0.5 with offset -5, which takes 12 back to
    // 1.
    r.tx = -(tx * r.a + ty * r.c);
    r.ty = -(tx * r.b + ty * r.d);
    return r;
}

Point AffineTransform::apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
// A size has no position, so the translation is left out. Results may be negative, as after a half
// turn.
Size AffineTransform::apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }

// Returns the upright box around the four transformed corners. Under rotation it can be larger
// than the shape itself: a unit square turned by 45 degrees gives a box about 1.414 wide, so
// applying the inverse does not restore the original.
Rect AffineTransform::apply(const Rect& r) const {
    if (r.isNull()) return r;
    Point corners[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                        apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

namespace {

std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // Shorter text when it reads back to the same value ("0.1", not "0.10000000000000001").
    // An exponent only where the full form has one too ("320", never "3.2e+02").
    bool exponent = std::strchr(buf, 'e') != nullptr;
    // Tries ever more digits until the text reads back exactly. NaN equals nothing, itself
    // included, so it falls through to the full form.
    for (int digits = 1; digits < 17; ++digits) {
        char shorter[40];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, v);
        if (std::strtod(shorter, nullptr) == v && (exponent || !std::strchr(shorter, 'e'))) return shorter;
    }
    return buf;
}

// The numbers of the text in order, as many as asked for; missing ones are 0.
std::vector<double> numbers(std::string_view text, std::size_t count) {
    std::vector<double> out(count, 0.0);
    // strtod needs text that ends in a null character, which a string_view does not promise.
    std::string s(text);
    const char* p = s.c_str();
    std::size_t n = 0;
    while (*p && n < count) {
        char c = *p;
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
            char* end = nullptr;
            double v = std::strtod(p, &end);
            // A lone sign or dot starts no number and strtod does not advance; stepping over it
            // keeps the loop from running forever.
            if (end == p) {
                ++p;
                continue;
            }
            out[n++] = v;
            p = end;
        } else {
            ++p;
        }
    }
    return out;
}

}  // namespace

std::string toString(Point p) { return "{" + number(p.x) + ", " + number(p.y) + "}"; }
std::string toString(Size s) { return "{" + number(s.width) + ", " + number(s.height) + "}"; }
std::string toString(const Rect& r) { return "{" + toString(r.origin) + ", " + toString(r.size) + "}"; }
std::string toString(const EdgeInsets& e) {
    return "{" + number(e.top) + ", " + number(e.left) + ", " + number(e.bottom) + ", " + number(e.right) + "}";
}
std::string toString(const AffineTransform& t) {
    return "[" + number(t.a) + ", " + number(t.b) + ", " + number(t.c) + ", " + number(t.d) + ", " +
           number(t.tx) + ", " + number(t.ty) + "]";
}

// Missing numbers read as 0, so "{5}" gives (5, 0) and empty text the origin.
Point pointFromString(std::string_view text) {
    auto v = numbers(text, 2);
    return {v[0], v[1]};
}
Size sizeFromString(std::string_view text) {
    auto v = numbers(text, 2);
    return {v[0], v[1]};
}
// Braces and commas only separate, so "{{1, 2}, {3, 4}}" and "1 2 3 4" give the same rectangle.
Rect rectFromString(std::string_view text) {
    auto v = numbers(text, 4);
    return Rect(v[0], v[1], v[2], v[3]);
}
EdgeInsets edgeInsetsFromString(std::string_view text) {
    auto v = numbers(text, 4);
    return {v[0], v[1], v[2], v[3]};
}
// Empty text gives six zeros, which is not the identity: that transform sends every finite point
// to the origin and has no inverse.
AffineTransform affineTransformFromString(std::string_view text) {
    auto v = numbers(text, 6);
    return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

}  // namespace plat
