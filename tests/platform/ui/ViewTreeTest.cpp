/*
 * Checks the tree of views: the order and ownership of subviews, moves between superviews and
 * windows, access by key, autoresizing, coordinates, hit testing and the first responder. Views
 * are marked with number tags, so an order or a hit can be compared as plain numbers. Superviews
 * hold their subviews, while a subview finds its superview only as long as that one lives, and
 * several tests release a view to show this. Most checks follow at once from the call before them,
 * without a turn of the run loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/Control.h"
#include "platform/ui/View.h"

namespace plat::test {
namespace {

// Lists the direct subviews only, from back to front: the last tag belongs to the view drawn on
// top.
std::vector<long> tags(const View& v) {
    std::vector<long> out;
    for (auto& s : v.subviews()) out.push_back(s->tag());
    return out;
}

// The caller holds the only reference to the new view, and it has no superview yet.
kx::Ref<View> tagged(long tag) {
    auto v = std::make_shared<View>();
    v->setTag(tag);
    return v;
}

using ViewTree = UiTest;

TEST_F(ViewTree, SubviewOrderOperations) {
    auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto a = tagged(1), b = tagged(2), c = tagged(3), d = tagged(4), e = tagged(5);
    root->addSubview(a);
    root->addSubview(b);
    // Index 0 is the back, so the new view goes before the two that were added at the front.
    root->insertSubviewAtIndex(c, 0);
    EXPECT_EQ(tags(*root), (std::vector<long>{3, 1, 2}));
    // Above means directly after the sibling in the list, not at the very front: 4 lands between 1
    // and 2.
    root->insertSubviewAboveSubview(d, a);
    EXPECT_EQ(tags(*root), (std::vector<long>{3, 1, 4, 2}));
    root->insertSubviewBelowSubview(e, c);
    EXPECT_EQ(tags(*root), (std::vector<long>{5, 3, 1, 4, 2}));
    // Moving a subview already in place: above a later sibling, below an earlier one.
    root->insertSubviewAboveSubview(e, a);
    // The moved view leaves the list first, giving 3, 1, 4, 2, and is then put behind tag 1. With
    // the index taken before the removal it would land one place too far, as 3, 1, 4, 5, 2.
    EXPECT_EQ(tags(*root), (std::vector<long>{3, 1, 5, 4, 2}));
    root->bringSubviewToFront(c);
    EXPECT_EQ(tags(*root), (std::vector<long>{1, 5, 4, 2, 3}));
    root->sendSubviewToBack(b);
    EXPECT_EQ(tags(*root), (std::vector<long>{2, 1, 5, 4, 3}));
    // Swaps the two end views and leaves the ones between them in place, unlike the moves above,
    // which shift their neighbours.
    root->exchangeSubviewAtIndexWithSubviewAtIndex(0, 4);
    EXPECT_EQ(tags(*root), (std::vector<long>{3, 1, 5, 4, 2}));
    d->removeFromSuperview();
    EXPECT_EQ(tags(*root), (std::vector<long>{3, 1, 5, 2}));
    EXPECT_EQ(d->superview(), nullptr);
    EXPECT_EQ(a->superview(), root);

    try {
        // Four subviews are left after the removal, so 4 is the first index past the end, although
        // 0 is good.
        root->exchangeSubviewAtIndexWithSubviewAtIndex(0, 4);
        ADD_FAILURE() << "an index past the end must raise";
    } catch (const kx::Exception& ex) {
        EXPECT_EQ(ex.name(), kx::kNSRangeException);
    }
}

TEST_F(ViewTree, MovingBetweenSuperviewsAndCycles) {
    auto one = tagged(1), two = tagged(2), child = tagged(3), grandchild = tagged(4);
    one->addSubview(child);
    child->addSubview(grandchild);
    two->addSubview(child);  // moves
    EXPECT_TRUE(one->subviews().empty());
    EXPECT_EQ(child->superview(), two);
    // The search goes through the whole subtree, so it finds the grandchild two levels down. It
    // also starts with the view itself, as the check with tag 2 shows.
    EXPECT_EQ(two->viewWithTag(4), grandchild);
    EXPECT_EQ(one->viewWithTag(4), nullptr);
    EXPECT_EQ(two->viewWithTag(2), two);
    EXPECT_TRUE(grandchild->isDescendantOfView(two.get()));

    // The two shapes of a cycle: a view added to itself, and the top view added below its own
    // grandchild. The second can be found only by walking up the whole line of superviews.
    for (auto& [parent, sub] : std::vector<std::pair<kx::Ref<View>, kx::Ref<View>>>{{child, child}, {grandchild, two}}) {
        try {
            parent->addSubview(sub);
            ADD_FAILURE() << "a cycle must raise";
        } catch (const kx::Exception& ex) {
            EXPECT_EQ(ex.name(), kx::kNSInvalidArgumentException);
        }
    }
    // The check for a cycle has to come before the view is taken from its old superview, or a
    // refusal would leave the child with no superview at all.
    EXPECT_EQ(child->superview(), two) << "a refused move leaves the tree as it was";

    // A superview released first leaves its subviews without a superview, not dangling.
    two.reset();
    // The variable held the last reference to the superview, so resetting it destroys that view
    // while the child lives on through its own variable.
    EXPECT_EQ(child->superview(), nullptr);
    EXPECT_EQ(child->window(), nullptr);
    EXPECT_EQ(child->convertPointToView(Point{1, 2}, nullptr), (Point{1, 2}));
}

TEST_F(ViewTree, AViewBuildsItsSubviewsWhileBeingMade) {
    struct Built : View {
        // Made by the member initializer, so it already exists when the constructor body adds it.
        kx::Ref<View> part = tagged(7);
        kx::Ref<View> partSuperviewWhileMade;
        Built() {
            addSubview(part);
            // Read during construction on purpose. Shared ownership starts only when make_shared
            // has finished the object, so no reference to the superview can be handed out yet and
            // the answer is null.
            partSuperviewWhileMade = part->superview();
        }
    };
    auto built = std::make_shared<Built>();
    EXPECT_EQ(built->partSuperviewWhileMade, nullptr) << "no shared reference to a view still being made";
    // The link made in the constructor works as soon as the view is owned, without adding the part
    // again.
    EXPECT_EQ(built->part->superview(), built);
    EXPECT_EQ(built->viewWithTag(7), built->part);
    window->addSubview(built);
    EXPECT_EQ(built->part->window(), window);

    // A view whose making fails after it took a subview leaves that subview without a
    // superview, not pointing at the freed view.
    struct Failing : View {
        explicit Failing(const kx::Ref<View>& part) {
            addSubview(part);
            // The base View is complete when this is thrown, so its destructor runs during
            // unwinding. That is where the subview must lose its link to the view being destroyed.
            kx::throwException(kx::kNSInvalidArgumentException, "made badly");
        }
    };
    auto orphan = tagged(8);
    EXPECT_THROW(std::make_shared<Failing>(orphan), kx::Exception);
    EXPECT_EQ(orphan->superview(), nullptr);
    EXPECT_EQ(orphan->window(), nullptr);
    EXPECT_EQ(orphan->convertPointToView(Point{1, 2}, nullptr), (Point{1, 2}));
    // The subview is still usable after the failure and can join another superview as if nothing
    // had happened.
    window->addSubview(orphan);
    EXPECT_EQ(orphan->superview(), window);
}

TEST_F(ViewTree, WindowMovesAreReportedToTheWholeSubtree) {
    struct Watcher : View {
        // Not owned, and used by the two hooks without a null check, so it must be set before the
        // view enters a window.
        std::vector<std::string>* log = nullptr;
        // The argument is the window to come, null on leaving. The hook below asks the view
        // itself, which by then must already give the new answer.
        void willMoveToWindow(Window* w) override { log->push_back(std::to_string(tag()) + (w ? " will in" : " will out")); }
        void didMoveToWindow() override { log->push_back(std::to_string(tag()) + (window() ? " did in" : " did out")); }
    };
    std::vector<std::string> log;
    auto outer = std::make_shared<Watcher>();
    auto inner = std::make_shared<Watcher>();
    // Both views write to the same log, which is what makes the order between them visible.
    outer->log = inner->log = &log;
    outer->setTag(1);
    inner->setTag(2);
    outer->addSubview(inner);
    // Joining a superview that is in no window changes no window, so neither hook runs.
    EXPECT_TRUE(log.empty());
    window->addSubview(outer);
    // The "will" call reaches the entire subtree before the first "did" call, from the top down in
    // both passes. Leaving keeps the same order, superview first.
    EXPECT_EQ(log, (std::vector<std::string>{"1 will in", "2 will in", "1 did in", "2 did in"}));
    log.clear();
    outer->removeFromSuperview();
    EXPECT_EQ(log, (std::vector<std::string>{"1 will out", "2 will out", "1 did out", "2 did out"}));
    EXPECT_EQ(inner->window(), nullptr);
}

TEST_F(ViewTree, CreatedByNameAndReadByKey) {
    const kx::Class* cls = kx::Class::named("UIView");
    ASSERT_NE(cls, nullptr);
    for (const char* name : {"UIWindow", "UIControl", "UIApplication", "UIResponder", "UITouch", "UIEvent"}) {
        EXPECT_NE(kx::Class::named(name), nullptr) << name;
    }
    // Made from the class object alone, so the result has to be cast to View before its own
    // methods can be used.
    auto obj = cls->create();
    auto view = std::dynamic_pointer_cast<View>(obj);
    ASSERT_NE(view, nullptr);
    // The text is read as origin and size. The other geometry follows from it: the centre is 10 +
    // 30 / 2 = 25 and 20 + 40 / 2 = 40, and the bounds start at zero with the same size.
    view->setValueForKey("{{10, 20}, {30, 40}}", "frame");
    EXPECT_EQ(view->frame(), Rect(10, 20, 30, 40));
    EXPECT_EQ(view->valueForKey("center"), kx::Value("{25, 40}"));
    EXPECT_EQ(view->valueForKey("bounds"), kx::Value("{{0, 0}, {30, 40}}"));
    view->setValueForKey(7, "tag");
    view->setValueForKey(true, "hidden");
    view->setValueForKey(0.5, "alpha");
    // 18 is 2 + 16, the flags for flexible width and height together, as the check below spells
    // out.
    view->setValueForKey(18, "autoresizingMask");
    view->setValueForKey("red", "backgroundColor");
    view->setValueForKey(false, "userInteractionEnabled");
    view->setValueForKey(true, "clipsToBounds");
    EXPECT_EQ(view->tag(), 7);
    // A flag must come back as a boolean and not as a number that happens to be 1.
    EXPECT_TRUE(view->valueForKey("hidden").isBoolean());
    EXPECT_TRUE(view->valueForKey("hidden").boolValue());
    EXPECT_EQ(view->valueForKey("alpha").doubleValue(), 0.5);
    EXPECT_EQ(view->autoresizingMask(), AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    EXPECT_EQ(view->backgroundColor(), Color::redColor());
    EXPECT_EQ(unboxColor(view->valueForKey("backgroundColor")), Color::redColor());
    EXPECT_FALSE(view->isUserInteractionEnabled());
    // Clipping is kept by the layer, so setting the key on the view has to reach it there.
    EXPECT_TRUE(view->layer().masksToBounds());
    // An empty value is allowed and removes the colour, while a number is refused with an
    // exception. The two cases must not be treated alike.
    view->setValueForKey(kx::Value(), "backgroundColor");
    EXPECT_EQ(view->backgroundColor(), std::nullopt);
    try {
        view->setValueForKey(3, "backgroundColor");
        ADD_FAILURE() << "a number is no colour";
    } catch (const kx::Exception& ex) {
        EXPECT_EQ(ex.name(), kx::kNSInvalidArgumentException);
    }
}

// ---- autoresizing

struct ResizeCase {
    // Names the case in the trace when a check fails, since all cases run through the same loop.
    const char* name;
    unsigned mask;
    Rect frame;     // in a 100 × 100 superview
    Size newSize;   // the superview's new size
    Rect expected;
};

TEST_F(ViewTree, AutoresizingSharesTheChangeAmongFlexibleParts) {
    constexpr unsigned L = AutoresizingFlexibleLeftMargin, W = AutoresizingFlexibleWidth,
                       R = AutoresizingFlexibleRightMargin, T = AutoresizingFlexibleTopMargin,
                       H = AutoresizingFlexibleHeight, B = AutoresizingFlexibleBottomMargin;
    // Horizontally the child has margins 20 and 20 around a width of 60; the superview
    // grows by 100. Vertically 10 above, 40 high, 50 below; it grows by 60.
    const Rect f(20, 10, 60, 40);
    const Size grown{200, 160};
    // Flexible parts share the change in proportion to their old sizes. For left and width, 100 is
    // split 20:60, so the margin gets 25 and the width 75: x is 45 and the width 135. For top and
    // height, 60 is split 10:40 into 12 and 48, giving y 22 and height 88. When shrinking by 20
    // the same rule takes the change away. Two parts of size zero have no proportion to follow and
    // get 50 each.
    const ResizeCase cases[] = {
        {"none", 0, f, grown, f},
        {"width", W, f, grown, Rect(20, 10, 160, 40)},
        {"left", L, f, grown, Rect(120, 10, 60, 40)},
        {"right", R, f, grown, f},
        {"left+right keeps the centre", L | R, f, grown, Rect(70, 10, 60, 40)},
        {"left+width by 20:60", L | W, f, grown, Rect(45, 10, 135, 40)},
        {"width+right by 60:20", W | R, f, grown, Rect(20, 10, 135, 40)},
        {"all three by 20:60:20", L | W | R, f, grown, Rect(40, 10, 120, 40)},
        {"height", H, f, grown, Rect(20, 10, 60, 100)},
        {"top", T, f, grown, Rect(20, 70, 60, 40)},
        {"bottom", B, f, grown, f},
        {"top+bottom by 10:50", T | B, f, grown, Rect(20, 20, 60, 40)},
        {"top+height by 10:40", T | H, f, grown, Rect(20, 22, 60, 88)},
        {"all vertical by 10:40:50", T | H | B, f, grown, Rect(20, 16, 60, 64)},
        {"width and height together", W | H, f, grown, Rect(20, 10, 160, 100)},
        {"shrinking", W | H, f, Size{80, 80}, Rect(20, 10, 40, 20)},
        // Flexible parts of zero extent share the change evenly.
        {"zero parts share evenly", L | W, Rect(0, 0, 0, 0), grown, Rect(50, 0, 50, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case, so a change in size from one case cannot add to the next.
        auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
        auto child = std::make_shared<View>(c.frame);
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // The resizing happens inside this call, so the mask and the superview must be set before
        // it.
        parent->setFrame(Rect(Point{0, 0}, c.newSize));
        // Compared with a small tolerance, because the shares come from divisions and may be off
        // in the last digits.
        EXPECT_DOUBLE_EQ(child->frame().origin.x, c.expected.origin.x);
        EXPECT_DOUBLE_EQ(child->frame().origin.y, c.expected.origin.y);
        EXPECT_DOUBLE_EQ(child->frame().size.width, c.expected.size.width);
        EXPECT_DOUBLE_EQ(child->frame().size.height, c.expected.size.height);
    }
}

TEST_F(ViewTree, AutoresizingCascadesAndCanBeTurnedOff) {
    auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto child = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto grandchild = std::make_shared<View>(Rect(10, 10, 80, 80));
    child->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    grandchild->setAutoresizingMask(AutoresizingFlexibleWidth);
    parent->addSubview(child);
    child->addSubview(grandchild);
    // Changing the bounds resizes subviews just as changing the frame does. The child grows by
    // 200, which then passes on to the grandchild: its width goes from 80 to 280, and its height
    // is not flexible.
    parent->setBounds(Rect(0, 0, 300, 100));
    EXPECT_EQ(child->frame(), Rect(0, 0, 300, 100));
    EXPECT_EQ(grandchild->frame(), Rect(10, 10, 280, 80));

    // Stops the child from resizing its own subviews, not from being resized itself. The child
    // still shrinks to 200 while the grandchild keeps its 280.
    child->setAutoresizesSubviews(false);
    parent->setFrame(Rect(0, 0, 200, 100));
    EXPECT_EQ(child->frame(), Rect(0, 0, 200, 100));
    EXPECT_EQ(grandchild->frame(), Rect(10, 10, 280, 80));
    // Moving without resizing changes nothing below.
    child->setAutoresizesSubviews(true);
    // Only the origin differs from the frame before, so no change in size reaches the child or the
    // grandchild, even with resizing switched on again.
    parent->setFrame(Rect(50, 50, 200, 100));
    EXPECT_EQ(grandchild->frame(), Rect(10, 10, 280, 80));
}

// ---- coordinates

TEST_F(ViewTree, ConvertsBetweenViewsWindowsAndScrolledBounds) {
    auto a = addView(window, Rect(10, 20, 100, 100));
    // Bounds that do not start at zero shift what lies inside: a subview at y 5 shows at 5 - 10 +
    // 20 = 15 in the window.
    a->setBounds(Rect(0, 10, 100, 100));  // scrolled down by 10
    auto b = addView(a, Rect(5, 5, 50, 50));
    auto c = addView(window, Rect(200, 300, 10, 10));

    // From b to a adds (5, 5), giving (6, 6). Leaving a takes off its bounds origin (0, 10) and
    // adds its frame origin (10, 20), which gives (16, 16).
    EXPECT_EQ(b->convertPointToView(Point{1, 1}, nullptr), (Point{16, 16}));
    EXPECT_EQ(b->convertPointFromView(Point{16, 16}, nullptr), (Point{1, 1}));
    // The way between two branches goes up to the window and down again: (16, 16) less the origin
    // (200, 300) of c. The line after it goes the opposite way and must give back the starting
    // point.
    EXPECT_EQ(b->convertPointToView(Point{1, 1}, c.get()), (Point{-184, -284}));
    EXPECT_EQ(c->convertPointToView(Point{-184, -284}, b.get()), (Point{1, 1}));
    // Stops in a's own coordinates, where the scrolled origin has not been taken off yet, so the
    // result is (6, 6) and not (6, -4).
    EXPECT_EQ(b->convertPointToView(Point{1, 1}, a.get()), (Point{6, 6}));
    EXPECT_EQ(a->convertPointFromView(Point{1, 1}, b.get()), (Point{6, 6}));
    EXPECT_EQ(b->convertRectToView(Rect(0, 0, 50, 50), nullptr), Rect(15, 15, 50, 50));
    EXPECT_EQ(c->convertRectFromView(Rect(15, 15, 50, 50), nullptr), Rect(-185, -285, 50, 50));
    EXPECT_EQ(window->convertPointToView(Point{3, 4}, nullptr), (Point{3, 4}));

    // Between two windows, through the screen.
    auto other = std::make_shared<Window>(Rect(0, 100, 320, 200));
    other->makeKeyAndVisible();
    auto d = addView(other, Rect(10, 10, 20, 20));
    // The point is (10, 10) in its window, which starts at y 100, so it is (10, 110) on the
    // screen. The corner of b is at (15, 15) there, which leaves (-5, 95).
    EXPECT_EQ(d->convertPointToView(Point{0, 0}, b.get()), (Point{10 - 15, 110 - 15}));
}

// ---- hit testing

TEST_F(ViewTree, HitTestingSkipsHiddenTransparentAndDisabledViews) {
    auto back = addView(window, Rect(0, 0, 100, 100));
    back->setTag(1);
    struct Case {
        const char* name;
        std::function<void(View&)> change;
        // Says whether the touch should reach the front view's branch or fall through to the view
        // behind.
        bool frontHit;
    };
    // The limit for alpha is 0.01 itself: that value can still be hit, and 0.0099 cannot.
    const Case cases[] = {
        {"plain", [](View&) {}, true},
        {"hidden", [](View& v) { v.setHidden(true); }, false},
        {"alpha 0", [](View& v) { v.setAlpha(0); }, false},
        {"alpha just under 0.01", [](View& v) { v.setAlpha(0.0099); }, false},
        {"alpha 0.01", [](View& v) { v.setAlpha(0.01); }, true},
        {"interaction disabled", [](View& v) { v.setUserInteractionEnabled(false); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto front = addView(window, Rect(0, 0, 100, 100));
        front->setTag(2);
        // The front view's child covers the point too: what hides the parent hides it.
        auto inner = addView(front, Rect(0, 0, 50, 50));
        inner->setTag(3);
        // Changes the front view only. Its child stays visible and enabled, so a miss shows that
        // the search stops at the parent.
        c.change(*front);
        auto hit = window->hitTestWithEvent(Point{10, 10}, nullptr);
        ASSERT_NE(hit, nullptr);
        // A hit gives 3 and not 2, because the deepest view under the point wins. Otherwise the
        // back view with tag 1 answers.
        EXPECT_EQ(hit->tag(), c.frontHit ? 3 : 1);
        // Takes the front view away again, or the one from this case would lie behind the next and
        // catch the touches meant to reach tag 1.
        front->removeFromSuperview();
    }

    // A disabled control lets the touch through to what lies behind; enabled, it takes it.
    auto control = addView<Control>(window, Rect(0, 0, 100, 100));
    control->setTag(4);
    control->setEnabled(false);
    EXPECT_EQ(window->hitTestWithEvent(Point{10, 10}, nullptr)->tag(), 1);
    control->setEnabled(true);
    EXPECT_EQ(window->hitTestWithEvent(Point{10, 10}, nullptr)->tag(), 4);
    control->removeFromSuperview();

    // A subview reaching outside its superview is not hit outside the superview's bounds.
    auto spill = addView(back, Rect(80, 80, 100, 100));
    spill->setTag(5);
    // The subview covers 80 to 180 both ways, but its superview ends at 100. The point (90, 90) is
    // in both. The point (150, 150) is only in the subview, so the search does not enter that
    // branch and the window itself is the answer.
    EXPECT_EQ(window->hitTestWithEvent(Point{90, 90}, nullptr)->tag(), 5);
    EXPECT_EQ(window->hitTestWithEvent(Point{150, 150}, nullptr), window);
    // Edges: the max edge is outside.
    EXPECT_EQ(back->pointInsideWithEvent(Point{0, 0}, nullptr), true);
    EXPECT_EQ(back->pointInsideWithEvent(Point{100, 50}, nullptr), false);
}

TEST_F(ViewTree, FirstResponderMovesAndLeavesWithTheWindow) {
    struct Field : View {
        using View::View;
        // Lets a test make the view hold on to the first responder place.
        bool refuse = false;
        bool canBecomeFirstResponder() const override { return true; }
        bool canResignFirstResponder() const override { return !refuse; }
    };
    auto f1 = addView<Field>(window, Rect(0, 0, 10, 10));
    auto f2 = addView<Field>(window, Rect(0, 0, 10, 10));
    auto plain = addView(window, Rect(0, 0, 10, 10));
    // A plain view does not accept the place unless it overrides canBecomeFirstResponder, as Field
    // does.
    EXPECT_FALSE(plain->becomeFirstResponder());
    EXPECT_TRUE(f1->becomeFirstResponder());
    EXPECT_EQ(window->findFirstResponder(), f1);
    f1->refuse = true;
    // Taking the place first asks the holder to give it up. If that fails, the holder keeps it and
    // the newcomer gets false.
    EXPECT_FALSE(f2->becomeFirstResponder()) << "the holder refuses to resign";
    EXPECT_TRUE(f1->isFirstResponder());
    EXPECT_FALSE(window->endEditing(false));
    // With true the holder is made to resign even though it refuses; with false, just before, its
    // refusal counted.
    EXPECT_TRUE(window->endEditing(true));
    EXPECT_FALSE(f1->isFirstResponder());
    // Works although the first field still refuses to resign, because nobody holds the place now
    // and so nobody is asked.
    EXPECT_TRUE(f2->becomeFirstResponder());
    f2->removeFromSuperview();
    EXPECT_FALSE(f2->isFirstResponder()) << "a view leaving the window gives the place up";
    // The place is empty after the removal and does not pass on to another view in the window.
    EXPECT_EQ(Responder::currentFirstResponder(), nullptr);
    EXPECT_FALSE(f2->becomeFirstResponder()) << "nor can it take it outside a window";
}

}  // namespace
}  // namespace plat::test
