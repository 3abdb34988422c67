#include "platform/graphics/Path.h"

#include <gtest/gtest.h>

#include <cmath>

using plat::AffineTransform;
using plat::FillRule;
using plat::Path;
using plat::PathElementType;
using plat::Point;
using plat::Rect;

namespace {

constexpr double kPi = 3.14159265358979323846;

void expectRectNear(const Rect& a, const Rect& b, double tol = 1e-9) {
    EXPECT_NEAR(a.minX(), b.minX(), tol);
    EXPECT_NEAR(a.minY(), b.minY(), tol);
    EXPECT_NEAR(a.maxX(), b.maxX(), tol);
    EXPECT_NEAR(a.maxY(), b.maxY(), tol);
}

std::vector<PathElementType> types(const Path& p) {
    std::vector<PathElementType> out;
    for (const auto& e : p.elements()) out.push_back(e.type);
    return out;
}

// Two overlapping squares drawn in the same direction: the overlap is wound twice.
Path overlappingSquares() {
    Path p;
    p.addRect(Rect(0, 0, 20, 20));
    p.addRect(Rect(10, 10, 20, 20));
    return p;
}

// A figure eight: one closed loop crossing itself at (10, 10).
Path bowTie() {
    Path p;
    p.moveTo({0, 0});
    p.lineTo({20, 20});
    p.lineTo({20, 0});
    p.lineTo({0, 20});
    p.close();
    return p;
}

}  // namespace

TEST(Path, ElementsAndCurrentPoint) {
    Path p;
    EXPECT_TRUE(p.isEmpty());
    EXPECT_TRUE(p.boundingBox().isNull());
    p.moveTo({1, 2});
    EXPECT_FALSE(p.isEmpty());
    p.lineTo({3, 4});
    p.quadTo({5, 6}, {7, 8});
    p.curveTo({9, 10}, {11, 12}, {13, 14});
    EXPECT_EQ(p.currentPoint(), (Point{13, 14}));
    p.close();
    EXPECT_EQ(p.currentPoint(), (Point{1, 2}));
    // Drawing on after a close starts a new subpath at the closed one's start.
    p.lineTo({0, 0});
    EXPECT_EQ(types(p), (std::vector<PathElementType>{PathElementType::MoveToPoint, PathElementType::AddLineToPoint,
                                                      PathElementType::AddQuadCurveToPoint, PathElementType::AddCurveToPoint,
                                                      PathElementType::CloseSubpath, PathElementType::MoveToPoint,
                                                      PathElementType::AddLineToPoint}));
    EXPECT_EQ(p.elements()[5].points[0], (Point{1, 2}));

    Path lone;
    lone.lineTo({4, 4});
    EXPECT_EQ(types(lone), (std::vector<PathElementType>{PathElementType::MoveToPoint, PathElementType::AddLineToPoint}));
    lone.close();
    lone.close();
    EXPECT_EQ(lone.elements().size(), 3u);
}

TEST(Path, BoundingBoxes) {
    struct Case {
        const char* what;
        Path path;
        Rect box;
        Rect tight;
    };
    Path cubic;
    cubic.moveTo({0, 0});
    cubic.curveTo({0, 40}, {40, 40}, {40, 0});  // peaks at y = 30
    Path quad;
    quad.moveTo({0, 0});
    quad.quadTo({10, 20}, {20, 0});  // peaks at y = 10
    Path circle;
    circle.addEllipse(Rect(10, 10, 20, 10));
    Path arc;
    arc.addArc({0, 0}, 10, 0, kPi / 2, false);
    Path rect;
    rect.addRect(Rect(5, 5, -5, 10));

    const Case cases[] = {
        {"cubic", cubic, Rect(0, 0, 40, 40), Rect(0, 0, 40, 30)},
        {"quadratic", quad, Rect(0, 0, 20, 20), Rect(0, 0, 20, 10)},
        {"ellipse", circle, Rect(10, 10, 20, 10), Rect(10, 10, 20, 10)},
        {"quarter arc", arc, Rect(0, 0, 10, 10), Rect(0, 0, 10, 10)},
        {"negative rect", rect, Rect(0, 5, 5, 10), Rect(0, 5, 5, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRectNear(c.path.boundingBox(), c.box, 1e-6);
        expectRectNear(c.path.tightBoundingBox(), c.tight, 1e-6);
    }
}

TEST(Path, ArcsRunInEitherDirection) {
    // Angle grows from the x axis towards the y axis; `clockwise` means decreasing angle.
    Path ccw;
    ccw.addArc({0, 0}, 10, 0, kPi / 2, false);
    EXPECT_NEAR(ccw.currentPoint().x, 0, 1e-9);
    EXPECT_NEAR(ccw.currentPoint().y, 10, 1e-9);
    expectRectNear(ccw.tightBoundingBox(), Rect(0, 0, 10, 10), 1e-6);

    // The same end points the other way round sweep three quarters of the circle.
    Path cw;
    cw.addArc({0, 0}, 10, 0, kPi / 2, true);
    expectRectNear(cw.tightBoundingBox(), Rect(-10, -10, 20, 20), 1e-6);

    // A sweep of a full turn or more is the whole circle; the arc joins the current point.
    Path full;
    full.moveTo({-20, 0});
    full.addArc({0, 0}, 10, 0, 5 * kPi, false);
    EXPECT_EQ(full.elements()[1].type, PathElementType::AddLineToPoint);
    expectRectNear(full.tightBoundingBox(), Rect(-20, -10, 30, 20), 1e-6);
    EXPECT_NEAR(full.currentPoint().x, 10, 1e-9);

    // Points on the arc stay at the radius (the cubic approximation is close).
    for (const auto& poly : full.flattened(0.01)) {
        for (std::size_t i = 2; i < poly.size(); ++i) EXPECT_NEAR(std::hypot(poly[i].x, poly[i].y), 10, 0.01);
    }
}

TEST(Path, ArcToPointIsTangentToBothLines) {
    Path p;
    p.moveTo({0, 0});
    p.addArcToPoint({10, 0}, {10, 10}, 4);
    // Tangent points: (6, 0) on the first line, (10, 4) on the second.
    EXPECT_EQ(p.elements()[1].type, PathElementType::AddLineToPoint);
    EXPECT_NEAR(p.elements()[1].points[0].x, 6, 1e-9);
    EXPECT_NEAR(p.currentPoint().x, 10, 1e-9);
    EXPECT_NEAR(p.currentPoint().y, 4, 1e-9);
    expectRectNear(p.tightBoundingBox(), Rect(0, 0, 10, 4), 1e-6);

    // Points in a line, or radius 0: a plain line to the corner point.
    Path straight;
    straight.moveTo({0, 0});
    straight.addArcToPoint({10, 0}, {20, 0}, 4);
    EXPECT_EQ(straight.currentPoint(), (Point{10, 0}));
    EXPECT_EQ(straight.elements().size(), 2u);
}

TEST(Path, RoundedRectKeepsItsRadiiWithinHalfTheSides) {
    Path p;
    p.addRoundedRect(Rect(0, 0, 40, 20), 30, 30);
    expectRectNear(p.tightBoundingBox(), Rect(0, 0, 40, 20), 1e-6);
    // Radii limited to 20 x 10: the corner (1, 1) is outside, the middle of the top edge is in.
    EXPECT_FALSE(p.contains({1, 1}));
    EXPECT_TRUE(p.contains({20, 0.5}));
    Path plain;
    plain.addRoundedRect(Rect(0, 0, 40, 20), 0, 5);
    EXPECT_EQ(plain.elements().size(), 5u);
    EXPECT_TRUE(plain.contains({0.1, 0.1}));
}

TEST(Path, HitTestingByFillRule) {
    struct Case {
        const char* what;
        Path path;
        Point point;
        bool nonZero;
        bool evenOdd;
    };
    Path donut;  // outer and inner circles in opposite directions
    donut.addArc({50, 50}, 40, 0, 2 * kPi, false);
    donut.close();
    donut.addArc({50, 50}, 20, 0, -2 * kPi, true);
    donut.close();
    Path sameWay;  // both circles the same way round
    sameWay.addEllipse(Rect(10, 10, 80, 80));
    sameWay.addEllipse(Rect(30, 30, 40, 40));
    Path open;  // an open subpath is filled as if closed
    open.moveTo({0, 0});
    open.lineTo({10, 0});
    open.lineTo({10, 10});

    const Case cases[] = {
        {"square overlap", overlappingSquares(), {15, 15}, true, false},
        {"square single", overlappingSquares(), {5, 5}, true, true},
        {"outside both", overlappingSquares(), {25, 5}, false, false},
        {"bow tie right lobe", bowTie(), {15, 10}, true, true},
        {"bow tie left lobe", bowTie(), {5, 10}, true, true},
        {"bow tie notch", bowTie(), {10, 5}, false, false},
        {"bow tie outside", bowTie(), {10, 25}, false, false},
        {"donut hole", donut, {50, 50}, false, false},
        {"donut ring", donut, {50, 15}, true, true},
        {"nested same way, centre", sameWay, {50, 50}, true, false},
        {"open triangle", open, {8, 2}, true, true},
        {"open triangle, other side", open, {2, 8}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.path.contains(c.point, FillRule::NonZero), c.nonZero);
        EXPECT_EQ(c.path.contains(c.point, FillRule::EvenOdd), c.evenOdd);
    }
}

TEST(Path, FigureEightLobesDependOnTheRule) {
    // Both lobes of a self-crossing loop wound the same way: a single ring drawn twice around.
    Path eight;
    eight.addArc({30, 30}, 20, 0, 2 * kPi, false);
    eight.addArc({30, 30}, 10, 0, 2 * kPi, false);
    EXPECT_TRUE(eight.contains({30, 30}, FillRule::NonZero));
    EXPECT_FALSE(eight.contains({30, 30}, FillRule::EvenOdd));
    EXPECT_TRUE(eight.contains({30, 12}, FillRule::EvenOdd));
}

TEST(Path, TransformsApplyToEveryPoint) {
    const AffineTransform t = AffineTransform::makeTranslation(100, 0).scaled(2, 2);
    Path p;
    p.moveTo({1, 1});
    p.quadTo({2, 2}, {3, 1});
    p.curveTo({4, 0}, {5, 0}, {6, 1});
    p.close();
    Path moved = p.transformed(t);
    ASSERT_EQ(moved.elements().size(), 4u);
    EXPECT_EQ(moved.elements()[1].points[0], (Point{104, 4}));
    EXPECT_EQ(moved.elements()[2].points[2], (Point{112, 2}));
    EXPECT_EQ(moved.currentPoint(), (Point{102, 2}));

    // Appending through a transform and hit testing through one.
    Path square;
    square.addRect(Rect(0, 0, 10, 10), t);
    expectRectNear(square.boundingBox(), Rect(100, 0, 20, 20));
    Path unit;
    unit.addRect(Rect(0, 0, 10, 10));
    EXPECT_TRUE(unit.contains({115, 15}, FillRule::NonZero, t));
    EXPECT_FALSE(unit.contains({5, 5}, FillRule::NonZero, t));
}
