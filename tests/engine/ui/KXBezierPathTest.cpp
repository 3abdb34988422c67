/*
 * Checks path building, hit testing, archiving and drawing of KXBezierPath against the elements of
 * its CGPath, the keys in its archive and the pixels of a small bitmap context. Geometry tests
 * compare element counts and points worked out by hand. Archive tests send a path through the
 * keyed archiver and back, or decode a hand-built dictionary. Drawing tests push a context, draw
 * and pop it again, since drawing goes to whichever context is current at that moment.
 */
#include "engine/ui/KXBezierPath.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/PropertyList.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

using kx::KXBezierPath;
using kx::Ref;
using plat::PathElementType;
using plat::Point;
using plat::Rect;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Reduces a path to its element kinds, for checks in which the points do not matter.
std::vector<PathElementType> types(const KXBezierPath& p) {
    std::vector<PathElementType> out;
    for (const auto& e : p.CGPath().elements()) out.push_back(e.type);
    return out;
}

// Archives the path to bytes and decodes it again. If keys is given, it receives the root object's
// dictionary as stored, so a test can look at the archive's key names. Returns null when archiving
// fails or another class comes back, so callers assert on the result before using it.
Ref<KXBezierPath> roundTrip(const Ref<KXBezierPath>& path, kx::Ref<kx::Dictionary>* keys = nullptr) {
    auto data = plat::KeyedArchiver::archivedDataWithRootObject(path);
    // gtest's ASSERT macros need a function returning void, so the failure is recorded here and
    // the early return is written out.
    EXPECT_TRUE(data);
    if (!data) return nullptr;
    if (keys) {
        auto archive = plat::PropertyList::read(*data)->dictionary();
        *keys = archive->objectForKey("$top").dictionary()->objectForKey("root").dictionary();
    }
    return std::dynamic_pointer_cast<KXBezierPath>(plat::KeyedUnarchiver::unarchiveObjectWithData(*data));
}

}  // namespace

TEST(KXBezierPath, NewPathDefaults) {
    auto p = KXBezierPath::bezierPath();
    EXPECT_TRUE(p->isEmpty());
    // Compared in float precision, where 0.6 held as a float still equals the literal.
    EXPECT_FLOAT_EQ(p->lineWidth(), 1.0);
    EXPECT_FLOAT_EQ(p->miterLimit(), 10.0);
    EXPECT_FLOAT_EQ(p->flatness(), 0.6);
    EXPECT_EQ(p->lineCapStyle(), 0);
    EXPECT_EQ(p->lineJoinStyle(), 0);
    EXPECT_FALSE(p->usesEvenOddFillRule());
    // Starts at -1 so that the check proves the call wrote a zero. The pattern and phase may be
    // left out by passing null.
    int count = -1;
    p->getLineDashCountPhase(nullptr, &count, nullptr);
    EXPECT_EQ(count, 0);
    // Key-value coding reaches the scalar attributes.
    p->setValueForKey(kx::Value(3.5), "lineWidth");
    EXPECT_EQ(p->valueForKey("lineWidth"), kx::Value(3.5));
    p->setValueForKey(kx::Value(true), "usesEvenOddFillRule");
    EXPECT_TRUE(p->usesEvenOddFillRule());
}

TEST(KXBezierPath, RoundedRectangles) {
    const Rect r(10, 20, 100, 40);
    // One row: a ready path with the expected number of elements and how many of them are
    // quadratic curves.
    struct Case {
        const char* what;
        Ref<KXBezierPath> path;
        std::size_t elements;  // 0: nothing appended
        int quadCurves;
    };
    // A plain rectangle has 5 elements and each rounded corner adds one curve: 5 + 4 = 9 for all
    // corners, 5 + 2 = 7 for the top two. A radius of zero or less on either axis falls back to
    // the plain rectangle.
    const Case cases[] = {
        {"all corners", KXBezierPath::bezierPathWithRoundedRectCornerRadius(r, 8), 9, 4},
        {"radius 0 is a rectangle", KXBezierPath::bezierPathWithRoundedRectCornerRadius(r, 0), 5, 0},
        {"one radius 0 is a rectangle", KXBezierPath::bezierPathWithRoundedRectXRadiusYRadius(r, 5, 0), 5, 0},
        {"negative radius is a rectangle", KXBezierPath::bezierPathWithRoundedRectCornerRadius(r, -3), 5, 0},
        {"zero rect appends nothing", KXBezierPath::bezierPathWithRoundedRectCornerRadius(Rect::zero(), 8), 0, 0},
        {"top corners only",
         KXBezierPath::bezierPathWithRoundedRectByRoundingCornersCornerRadii(
             r, kx::KXRectCornerTopLeft | kx::KXRectCornerTopRight, {8, 8}),
         7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.path->CGPath().elements().size(), c.elements);
        int quads = 0;
        for (auto t : types(*c.path)) quads += t == PathElementType::AddQuadCurveToPoint;
        EXPECT_EQ(quads, c.quadCurves);
        // An empty path has no outline to compare, so the bounds are checked only where something
        // was appended. Rounding must not change the outer rectangle.
        if (c.elements) {
            EXPECT_EQ(c.path->bounds(), r);
        }
    }

    // The outline: start on the top edge after the top-left corner, then down the left side.
    auto p = KXBezierPath::bezierPathWithRoundedRectCornerRadius(r, 8);
    const auto& e = p->CGPath().elements();
    // The start is 10 + 8 = 18 on the top edge. The corner curve ends at 20 + 8 = 28 on the left
    // edge, and the line then runs down to 60 - 8 = 52.
    EXPECT_EQ(e[0].points[0], (Point{18, 20}));
    EXPECT_EQ(e[1].points[0], (Point{10, 20}));  // control point at the corner
    EXPECT_EQ(e[1].points[1], (Point{10, 28}));
    EXPECT_EQ(e[2].points[0], (Point{10, 52}));

    // Radii beyond half the sides are limited to the halves: a stadium of 100 x 40.
    auto big = KXBezierPath::bezierPathWithRoundedRectXRadiusYRadius(r, 500, 500);
    // The radii become 50 and 20, so the start moves to 10 + 50 = 60 and the first curve ends
    // halfway down, at 20 + 20 = 40.
    EXPECT_EQ(big->CGPath().elements()[0].points[0], (Point{60, 20}));
    EXPECT_EQ(big->CGPath().elements()[1].points[1], (Point{10, 40}));
    // This point lies inside the rectangle but outside the rounded corner.
    EXPECT_FALSE(big->containsPoint({12, 22}));
    EXPECT_TRUE(big->containsPoint({60, 40}));
}

TEST(KXBezierPath, BuildingOperations) {
    auto p = KXBezierPath::bezierPath();
    p->moveToPoint({10, 10});
    p->relativeLineToPoint({5, 0});
    p->addRelativeCurveToPointControlPoint1ControlPoint2({10, 10}, {0, 5}, {10, 5});
    // Relative points count from the current point: 10 + 5 = 15 after the line, then 15 + 10 = 25
    // and 10 + 10 = 20. The control points are relative to the same start, not to each other,
    // hence 15,15 below.
    EXPECT_EQ(p->currentPoint(), (Point{25, 20}));
    EXPECT_EQ(p->CGPath().elements()[2].points[0], (Point{15, 15}));
    p->relativeMoveToPoint({-25, 0});
    EXPECT_EQ(p->currentPoint(), (Point{0, 20}));
    const Point pts[] = {{0, 0}, {1, 1}, {2, 0}};
    p->appendBezierPathWithPointsCount(pts, 3);
    EXPECT_EQ(p->currentPoint(), (Point{2, 0}));

    auto other = KXBezierPath::bezierPathWithRect(Rect(100, 100, 1, 1));
    p->appendBezierPath(*other);
    p->appendPath(*p);  // appending itself doubles it once
    // Four elements from the calls above, three from the points and five from the rectangle make
    // 12, doubled once to 24. Appending must work from the elements present at the start, or it
    // would chase its own tail.
    EXPECT_EQ(p->CGPath().elements().size(), 2 * (4 + 3 + 5));

    p->removeAllPoints();
    EXPECT_TRUE(p->isEmpty());

    // applyTransform rewrites every point; the path's own transform stays identity.
    auto q = KXBezierPath::bezierPath();
    q->moveToPoint({1, 2});
    q->addQuadCurveToPointControlPoint({5, 6}, {3, 4});
    q->addCurveToPointControlPoint1ControlPoint2({11, 12}, {7, 8}, {9, 10});
    q->closePath();
    q->applyTransform(plat::AffineTransform::makeScale(2, 3));
    const auto& e = q->CGPath().elements();
    // Control points are stored ahead of the end point, so index 0 is the control and index 1 the
    // end of this curve. Scaling by 2 and 3 takes 3,4 to 6,12.
    EXPECT_EQ(e[1].points[0], (Point{6, 12}));   // control
    EXPECT_EQ(e[1].points[1], (Point{10, 18}));  // end
    EXPECT_EQ(e[2].points[2], (Point{22, 36}));
    q->moveToPoint({1, 1});
    // A point added after the transform is not scaled, which it would be if the path had kept the
    // matrix.
    EXPECT_EQ(q->currentPoint(), (Point{1, 1}));

    auto arc = KXBezierPath::bezierPathWithArcCenterRadiusStartAngleEndAngleClockwise({0, 0}, 10, 0, kPi, false);
    // Half a turn from 10,0 ends at -10,0. The sine and cosine are not exact, hence the tolerance.
    EXPECT_NEAR(arc->currentPoint().x, -10, 1e-9);
    // Increasing angle runs through +y: the lower half on screen.
    EXPECT_NEAR(arc->bounds().maxY(), 10, 1e-9);
    EXPECT_NEAR(arc->bounds().minY(), 0, 1e-9);
}

TEST(KXBezierPath, FigureEightHitTestsByFillRule) {
    // One outline circling twice around the centre: wound twice inside the inner loop.
    auto p = KXBezierPath::bezierPath();
    p->appendBezierPathWithArcWithCenterRadiusStartAngleEndAngle({50, 50}, 40, 0, 2 * kPi);
    p->appendBezierPathWithArcWithCenterRadiusStartAngleEndAngle({50, 50}, 20, 0, 2 * kPi);
    // The centre is wound twice in the same direction: inside under the non-zero rule, outside
    // under even-odd because two is even.
    EXPECT_TRUE(p->containsPoint({50, 50}));
    p->setUsesEvenOddFillRule(true);
    EXPECT_FALSE(p->containsPoint({50, 50}));
    // This point is 35 from the centre, between the radii 20 and 40, so it is enclosed once. The
    // next one is 45 away and outside both.
    EXPECT_TRUE(p->containsPoint({50, 15}));
    EXPECT_FALSE(p->containsPoint({50, 95}));
}

TEST(KXBezierPath, ArchiveRoundTrip) {
    auto p = KXBezierPath::bezierPath();
    p->moveToPoint({0.1, 2});
    p->addLineToPoint({10, 20.25});
    // One third has no short decimal form, so it shows whether the points are written with enough
    // digits to come back exactly.
    p->addQuadCurveToPointControlPoint({30, 40}, {20, 1.0 / 3});
    p->addCurveToPointControlPoint1ControlPoint2({60, 70}, {40, 50}, {-50, 60});
    p->closePath();
    p->setLineWidth(2.5);
    p->setMiterLimit(4);
    p->setFlatness(0.3);
    p->setLineCapStyle(1);
    p->setLineJoinStyle(2);
    p->setUsesEvenOddFillRule(true);

    kx::Ref<kx::Dictionary> keys;
    auto back = roundTrip(p, &keys);
    ASSERT_TRUE(back);
    // Compares the whole geometry exactly, not within a tolerance.
    EXPECT_EQ(back->CGPath(), p->CGPath());
    EXPECT_FLOAT_EQ(back->lineWidth(), 2.5);
    EXPECT_FLOAT_EQ(back->miterLimit(), 4);
    EXPECT_FLOAT_EQ(back->flatness(), 0.3);
    EXPECT_EQ(back->lineCapStyle(), 1);
    EXPECT_EQ(back->lineJoinStyle(), 2);
    EXPECT_TRUE(back->usesEvenOddFillRule());

    // The archive's shape: element dictionaries with point strings; no dash keys.
    auto elements = keys->objectForKey("KXBezierPath").array();
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->count(), 5u);
    auto quad = elements->objectAtIndex(2).dictionary();
    EXPECT_EQ(quad->objectForKey("KXBezierPathElementType"), kx::Value(2));
    // The control point is point0 and the end point is point1, in the same order as in the path's
    // elements.
    EXPECT_EQ(quad->objectForKey("point0"), kx::Value("{20, 0.3333333333333333}"));
    EXPECT_EQ(quad->objectForKey("point1"), kx::Value("{30, 40}"));
    // Closing the path has no points, so the dictionary holds the element type and nothing else.
    EXPECT_EQ(elements->objectAtIndex(4).dictionary()->count(), 1u);
    EXPECT_EQ(keys->objectForKey("KXBezierPathUsesEvenOddFillRule"), kx::Value(true));
    for (const char* key : {"KXBezierPathDashCount", "KXBezierPathDashPhase", "KXBezierPathDashPattern"}) {
        EXPECT_FALSE(keys->contains(key)) << key;
    }
}

TEST(KXBezierPath, DashArchivesAndCopies) {
    auto p = KXBezierPath::bezierPathWithRect(Rect(0, 0, 4, 4));
    // These values and the phase are exact in binary, so they can be compared without a tolerance
    // after the round trip.
    const float dash[] = {3, 1.5f};
    p->setLineDashCountPhase(dash, 2, 0.5f);

    kx::Ref<kx::Dictionary> keys;
    auto back = roundTrip(p, &keys);
    ASSERT_TRUE(back);
    EXPECT_EQ(keys->objectForKey("KXBezierPathDashCount"), kx::Value(2));
    EXPECT_EQ(keys->objectForKey("KXBezierPathDashPhase"), kx::Value(0.5));
    EXPECT_EQ(keys->objectForKey("KXBezierPathDashPattern").array()->count(), 2u);
    // Room for the two entries the dash has; the count comes back separately.
    float pattern[2] = {};
    int count = 0;
    float phase = 0;
    back->getLineDashCountPhase(pattern, &count, &phase);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(phase, 0.5f);
    EXPECT_EQ(pattern[1], 1.5f);

    auto copy = p->copy();
    EXPECT_NE(copy.get(), p.get());
    EXPECT_EQ(copy->CGPath(), p->CGPath());
    copy->getLineDashCountPhase(pattern, &count, &phase);
    EXPECT_EQ(count, 2);
    copy->moveToPoint({9, 9});
    EXPECT_NE(copy->CGPath(), p->CGPath());  // the geometry was copied, not shared

    // The dash is set on the current context at once.
    plat::GraphicsContext ctx(plat::Size{4, 4}, 1);
    plat::pushContext(ctx);
    // Passing a count of 1 takes only the first entry of the array, so the context ends up with
    // the single length 3.
    p->setLineDashCountPhase(dash, 1, 2);
    plat::popContext();
    EXPECT_EQ(ctx.lineDash(), std::vector<double>{3});
    EXPECT_EQ(ctx.lineDashPhase(), 2);
}

TEST(KXBezierPath, DecodingTrustsOnlyWhatTheArchiveHolds) {
    // A dash count larger than the pattern it comes with, an unknown element type and an
    // element without its points.
    auto elements = kx::Array::of({kx::Value(kx::Dictionary::of({{kx::Value("KXBezierPathElementType"), kx::Value(0)},
                                                                {kx::Value("point0"), kx::Value("{1, 2}")}})),
                                  kx::Value(kx::Dictionary::of({{kx::Value("KXBezierPathElementType"), kx::Value(9)}})),
                                  kx::Value(kx::Dictionary::of({{kx::Value("KXBezierPathElementType"), kx::Value(1)}}))});
    auto keys = kx::Dictionary::of({{kx::Value("$class"), kx::Value("KXBezierPath")},
                                    {kx::Value("KXBezierPath"), kx::Value(elements)},
                                    {kx::Value("KXBezierPathLineWidth"), kx::Value(2.0)},
                                    {kx::Value("KXBezierPathDashCount"), kx::Value(1000)},
                                    {kx::Value("KXBezierPathDashPhase"), kx::Value(1.0)},
                                    {kx::Value("KXBezierPathDashPattern"), kx::Value(kx::Array::of({kx::Value(4.0)}))}});
    // Decodes the dictionary directly, without going through archive bytes, which lets the test
    // supply combinations an archived path would not contain.
    auto p = std::dynamic_pointer_cast<KXBezierPath>(plat::KeyedUnarchiver::decodeRoot(kx::Value(keys)));
    ASSERT_TRUE(p);
    // The element of unknown type 9 is dropped. The line without a point is kept and ends at 0,0,
    // as the current point shows.
    EXPECT_EQ(types(*p), (std::vector<PathElementType>{PathElementType::MoveToPoint, PathElementType::AddLineToPoint}));
    EXPECT_EQ(p->currentPoint(), (Point{0, 0}));
    int count = 0;
    float pattern[1] = {};
    p->getLineDashCountPhase(pattern, &count, nullptr);
    // The stored count of 1000 is cut to the one entry really present, which also keeps the read
    // within the one-element buffer.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(pattern[0], 4.0f);

    EXPECT_EQ(plat::KeyedUnarchiver::unarchiveObjectWithData(kx::Data::fromString("not an archive")), nullptr);
}

TEST(KXBezierPath, DrawingUsesAndKeepsTheContextState) {
    plat::GraphicsContext ctx(plat::Size{40, 40}, 1);
    plat::pushContext(ctx);
    ctx.setStrokeColor(plat::Color::redColor());
    ctx.setFillColor(plat::Color::blueColor());
    // Set to a width unlike the path's own 2, so that it shows which of the two a stroke uses and
    // whether the context gets its own back.
    ctx.setLineWidth(7);

    auto frame = KXBezierPath::bezierPathWithRect(Rect(0, 0, 40, 40));
    frame->appendBezierPathWithRect(Rect(10, 10, 20, 20));
    frame->setUsesEvenOddFillRule(true);
    frame->fill();
    EXPECT_EQ(ctx.pixelAt(5, 5), plat::Color::blueColor());
    // The inner rectangle is enclosed twice, so the even-odd rule leaves a hole there.
    EXPECT_EQ(ctx.pixelAt(20, 20), plat::Color::clearColor());

    auto line = KXBezierPath::bezierPath();
    line->moveToPoint({0, 20});
    line->addLineToPoint({40, 20});
    line->setLineWidth(2);
    line->setLineCapStyle(2);
    line->stroke();
    // The stroke applies the path's width and cap for its own drawing only; the context must
    // afterwards hold the values it had before.
    EXPECT_EQ(ctx.lineWidth(), 7);
    EXPECT_EQ(ctx.lineCap(), plat::LineCap::Butt);
    EXPECT_EQ(ctx.pixelAt(20, 20), plat::Color::redColor());
    // A width of 2 around y 20 covers 19 to 21. A width of 7 would reach 23.5 and colour this row
    // too.
    EXPECT_EQ(ctx.pixelAt(20, 22), plat::Color::clearColor());  // width 2, not the context's 7

    line->strokeWithBlendModeAlpha(plat::BlendMode::Normal, 0.5);
    EXPECT_EQ(ctx.alpha(), 1);
    frame->fillWithBlendModeAlpha(plat::BlendMode::Multiply, 0.25);
    EXPECT_EQ(ctx.alpha(), 1) << "the fill's alpha does not outlive it";
    EXPECT_EQ(ctx.blendMode(), plat::BlendMode::Normal);

    // Clipping changes the graphics state, so it is bracketed by save and restore to keep it from
    // limiting later drawing.
    ctx.saveGState();
    KXBezierPath::bezierPathWithOvalInRect(Rect(0, 0, 40, 40))->addClip();
    KXBezierPath::fillRect(Rect(0, 0, 40, 40));
    ctx.restoreGState();
    // Blue has replaced the red line at the centre, so the fill did reach the inside of the clip.
    EXPECT_EQ(ctx.pixelAt(20, 20), plat::Color::blueColor());
    plat::popContext();

    // Without a current context drawing does nothing (and does not crash).
    frame->fill();
    frame->stroke();
    KXBezierPath::strokeLineFromPointToPoint({0, 0}, {1, 1});
}

// A dash set while no context is current (when the path is built, copied or decoded) is drawn:
// a dashed horizontal line leaves gaps along its length, a solid one none.
TEST(KXBezierPath, ADashSetWithoutAContextIsStroked) {
    // At y 10.5 the default width of 1 covers exactly pixel row 10, with no half-covered rows to
    // confuse the count.
    auto line = KXBezierPath::bezierPath();
    line->moveToPoint({0, 10.5});
    line->addLineToPoint({40, 10.5});
    const float dash[] = {4, 4};
    line->setLineDashCountPhase(dash, 2, 0);
    // One row: a path obtained in the way named by how, and whether its stroke should show gaps.
    struct Case {
        const char* how;
        Ref<KXBezierPath> path;
        bool dashed;
    };
    auto solid = KXBezierPath::bezierPath();
    solid->moveToPoint({0, 10.5});
    solid->addLineToPoint({40, 10.5});
    // The paths are made here while no context is pushed, so the dash has to be carried by the
    // path itself. The solid line is the control: it must show no gap, which also proves that
    // strokes reach row 10.
    const Case cases[] = {{"built", line, true},
                          {"copied", line->copy(), true},
                          {"decoded", roundTrip(line), true},
                          {"solid", solid, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.path) << c.how;
        // A new context for each case, so a dash left by the previous stroke cannot make this one
        // look right.
        plat::GraphicsContext ctx(plat::Size{40, 20}, 1);
        plat::pushContext(ctx);
        ctx.setStrokeColor(plat::Color::redColor());
        c.path->stroke();
        plat::popContext();
        int gaps = 0;
        // Counts pixels that are mostly unpainted. The outermost columns are left out so that the
        // ends of the line do not count as gaps.
        for (int x = 1; x < 39; ++x) gaps += ctx.pixelAt(x, 10).alpha < 0.5;
        EXPECT_EQ(gaps > 0, c.dashed) << c.how;
    }
}
