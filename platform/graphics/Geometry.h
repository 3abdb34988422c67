#pragma once
// Points, sizes, rectangles, edge insets and affine transforms with the platform's semantics.
//
// Coordinates are doubles. A rectangle may have a negative width or height; every query
// (minX, maxX, containment, union, intersection) reads its standardized form. The null
// rectangle (origin at infinity) is what an empty intersection gives; it is distinct from the
// zero rectangle, which is a real rectangle at the origin and so takes part in unions.
#include <optional>
#include <string>
#include <string_view>

namespace plat {

struct Point {
    double x = 0;
    double y = 0;

    static constexpr Point zero() { return {}; }
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;

    static constexpr Size zero() { return {}; }
    bool operator==(const Size&) const = default;
};

// Which edge divide() slices from.
enum class RectEdge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 };

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    constexpr Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

    static constexpr Rect zero() { return {}; }
    // The rectangle an empty intersection gives; unions ignore it.
    static Rect null();
    // A rectangle with no bounds (the platform's infinite rectangle).
    static Rect infinite();

    double minX() const;
    double midX() const;
    double maxX() const;
    double minY() const;
    double midY() const;
    double maxY() const;
    // Absolute extents (the standardized size).
    double width() const;
    double height() const;

    bool isNull() const;
    bool isInfinite() const;
    // Null, or no area (zero width or zero height).
    bool isEmpty() const;

    // The same rectangle with a non-negative width and height.
    Rect standardized() const;
    // The smallest rectangle holding both. The null rectangle is ignored; the zero rectangle
    // is not (it reaches to the origin).
    Rect unionWith(const Rect& other) const;
    // The overlap, or the null rectangle when the two share no area.
    Rect intersection(const Rect& other) const;
    bool intersects(const Rect& other) const;
    // Half-open: the min edges are inside, the max edges are not. Nothing is inside an empty
    // rectangle.
    bool contains(Point p) const;
    // Whether `other` lies wholly inside (closed edges).
    bool contains(const Rect& other) const;
    // Moves each edge inward by dx and dy (outward when negative); the null rectangle when
    // that leaves a negative size.
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
    // The smallest rectangle with whole-number edges that holds this one.
    Rect integral() const;
    // Cuts `amount` off the given edge: the cut part goes to `slice`, the rest to `remainder`.
    void divide(Rect* slice, Rect* remainder, double amount, RectEdge edge) const;
    // Equality of the standardized forms (the platform's rectangle equality).
    bool equalTo(const Rect& other) const;

    // Exact member-wise equality.
    bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    static constexpr EdgeInsets zero() { return {}; }
    bool operator==(const EdgeInsets&) const = default;
};

// The rectangle made smaller by the insets on each side (larger for negative insets).
Rect insetRect(const Rect& r, const EdgeInsets& insets);

// x' = a x + c y + tx, y' = b x + d y + ty (row-vector convention of the platform).
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static constexpr AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double tx, double ty);
    static AffineTransform makeScale(double sx, double sy);
    // Rotation by `angle` radians, from the x axis towards the y axis.
    static AffineTransform makeRotation(double angle);

    bool isIdentity() const;
    // Each of these applies the new step before this transform (the platform's
    // CGAffineTransformTranslate and friends).
    AffineTransform translated(double tx, double ty) const;
    AffineTransform scaled(double sx, double sy) const;
    AffineTransform rotated(double angle) const;
    // This transform followed by `then`.
    AffineTransform concat(const AffineTransform& then) const;
    // The inverse; the transform itself when it cannot be inverted (as the platform does).
    AffineTransform inverted() const;
    bool isInvertible() const;

    Point apply(Point p) const;
    // Sizes are vectors: the translation is not applied.
    Size apply(Size s) const;
    // The bounding box of the transformed corners; null stays null.
    Rect apply(const Rect& r) const;

    bool operator==(const AffineTransform&) const = default;
};

// The platform's text forms: "{x, y}", "{w, h}", "{{x, y}, {w, h}}",
// "{top, left, bottom, right}", "[a, b, c, d, tx, ty]". Numbers are written with enough
// digits to read back exactly; whole numbers have no decimal point.
std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);
std::string toString(const EdgeInsets& e);
std::string toString(const AffineTransform& t);

// Reading is lenient, as the platform's is: numbers are taken in order from the text and
// missing ones are 0, so malformed text gives zeros rather than an error.
Point pointFromString(std::string_view text);
Size sizeFromString(std::string_view text);
Rect rectFromString(std::string_view text);
EdgeInsets edgeInsetsFromString(std::string_view text);
AffineTransform affineTransformFromString(std::string_view text);

}  // namespace plat
