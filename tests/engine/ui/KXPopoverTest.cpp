// Popovers: the bubble placed by its arrow rules on phone and tablet, shown over the key view
// with a fade, dismissed by a touch outside it (or kept, as the delegate and the passthrough
// views say), and fades that end after a later change of mind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/KXPopoverContainerView.h"
#include "engine/ui/KXPopoverController.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/UiFixture.h"
#include "platform/ui/ViewController.h"

namespace kx {
namespace {

struct Content : plat::ViewController {
    std::vector<std::string> calls;
    void viewWillAppear(bool animated) override { calls.push_back(std::string("willAppear ") + (animated ? "1" : "0")); }
    void viewDidAppear(bool animated) override { calls.push_back(std::string("didAppear ") + (animated ? "1" : "0")); }
    void viewWillDisappear(bool animated) override {
        calls.push_back(std::string("willDisappear ") + (animated ? "1" : "0"));
    }
    void viewDidDisappear(bool animated) override {
        calls.push_back(std::string("didDisappear ") + (animated ? "1" : "0"));
    }
};

struct PopoverListener : KXPopoverControllerDelegate {
    int dismissed = 0;
    int asked = 0;
    bool allow = true;
    void popoverControllerDidDismissKXPopover(KXPopoverController&) override { ++dismissed; }
    bool popoverControllerShouldDismissKXPopover(KXPopoverController&) override {
        ++asked;
        return allow;
    }
};

class PopoverTest : public plat::test::UiTest {
protected:
    void SetUp() override {
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        plat::Image::clearNamedCache();
        UiTest::SetUp();
    }
    void TearDown() override {
        UiTest::TearDown();
        plat::Device::resetProfile();
        plat::Bundle::setMainBundlePath(".");
    }
    static Ref<KXPopoverContainerView> bubble(plat::Size content, plat::Rect anchor, plat::Rect area,
                                              unsigned directions) {
        return std::make_shared<KXPopoverContainerView>(content, anchor, area, directions,
                                                        std::make_shared<KXPopoverContainerViewProperties>());
    }
    // The arrow's tip, in the coordinates the anchor was given in.
    static plat::Point arrowTip(const KXPopoverContainerView& v) {
        plat::Rect a = v.arrowRect().offsetBy(v.frame().origin.x, v.frame().origin.y);
        switch (v.arrowDirection()) {
            case KXPopoverArrowDirectionUp: return {a.midX(), a.minY()};
            case KXPopoverArrowDirectionDown: return {a.midX(), a.maxY()};
            case KXPopoverArrowDirectionLeft: return {a.minX(), a.midY()};
            default: return {a.maxX(), a.midY()};
        }
    }
};

TEST_F(PopoverTest, TheBubbleFollowsItsArrowRules) {
    struct Case {
        const char* name;
        plat::Size content;
        plat::Rect anchor, area;
        unsigned directions;
        unsigned chosen;
    };
    const plat::Rect phone{0, 20, 320, 460}, tablet{0, 20, 768, 1004};
    const Case cases[] = {
        {"phone, below a button at the top", {200, 100}, {100, 40, 40, 30}, phone, KXPopoverArrowDirectionAny,
         KXPopoverArrowDirectionUp},
        {"phone, above a button at the bottom", {200, 100}, {100, 430, 40, 30}, phone, KXPopoverArrowDirectionAny,
         KXPopoverArrowDirectionDown},
        {"phone, near the right edge", {200, 100}, {300, 40, 20, 20}, phone, KXPopoverArrowDirectionUp,
         KXPopoverArrowDirectionUp},
        {"phone, taller than the screen", {200, 600}, {100, 40, 40, 30}, phone, KXPopoverArrowDirectionUp,
         KXPopoverArrowDirectionUp},
        {"tablet, beside a button at the left", {300, 400}, {10, 500, 40, 40}, tablet,
         KXPopoverArrowDirectionLeft | KXPopoverArrowDirectionRight, KXPopoverArrowDirectionLeft},
        {"tablet, beside a button at the right", {300, 400}, {700, 500, 40, 40}, tablet,
         KXPopoverArrowDirectionLeft | KXPopoverArrowDirectionRight, KXPopoverArrowDirectionRight},
        {"an area that does not start at zero", {150, 100}, {105, 40, 20, 20}, {100, 20, 220, 460},
         KXPopoverArrowDirectionUp, KXPopoverArrowDirectionUp},
    };
    for (const Case& c : cases) {
        auto v = bubble(c.content, c.anchor, c.area, c.directions);
        EXPECT_EQ(v->arrowDirection(), c.chosen) << c.name;
        const plat::Rect frame = v->frame();
        const plat::Rect body = v->bgRect().offsetBy(frame.origin.x, frame.origin.y);
        // The body stays in the area, the arrow points at the anchor's edge, and the arrow
        // keeps its distance from the body's ends.
        EXPECT_TRUE(c.area.contains(body)) << c.name;
        // Where the area has room the bubble is moved, never cut.
        if (c.content.height < 400) {
            EXPECT_EQ(v->contentSize(), c.content) << c.name;
        }
        const plat::Point tip = arrowTip(*v);
        const auto& p = *v->properties();
        if (c.chosen == KXPopoverArrowDirectionUp || c.chosen == KXPopoverArrowDirectionDown) {
            const double expectedY = c.chosen == KXPopoverArrowDirectionUp ? c.anchor.maxY() : c.anchor.minY();
            EXPECT_DOUBLE_EQ(tip.y, expectedY) << c.name;
            EXPECT_GE(v->arrowRect().minX(), v->bgRect().minX() + p.leftBgMargin + p.arrowMargin) << c.name;
            EXPECT_LE(v->arrowRect().maxX(), v->bgRect().maxX() - p.rightBgMargin - p.arrowMargin) << c.name;
        } else {
            const double expectedX = c.chosen == KXPopoverArrowDirectionLeft ? c.anchor.maxX() : c.anchor.minX();
            EXPECT_DOUBLE_EQ(tip.x, expectedX) << c.name;
        }
    }

    // Up only with room: the frame starts at the anchor's bottom, the arrow centred on it.
    auto below = bubble({200, 100}, {100, 40, 40, 30}, phone, KXPopoverArrowDirectionUp);
    EXPECT_DOUBLE_EQ(below->frame().origin.y, 70);
    EXPECT_DOUBLE_EQ(arrowTip(*below).x, 120);
    EXPECT_EQ(below->contentSize(), (plat::Size{200, 100}));
    // Near the right edge the arrow slides right, as far as the margins let it.
    auto right = bubble({200, 100}, {300, 40, 20, 20}, phone, KXPopoverArrowDirectionUp);
    EXPECT_DOUBLE_EQ(right->frame().maxX(), 320);
    EXPECT_DOUBLE_EQ(right->arrowRect().maxX(), right->bgRect().maxX() - 6 - 1);
    EXPECT_LT(arrowTip(*right).x, 310) << "pinned by the margins short of the anchor's middle";
    // Too tall: shortened to the area's bottom, the content shrinking with it.
    auto tall = bubble({200, 600}, {100, 40, 40, 30}, phone, KXPopoverArrowDirectionUp);
    EXPECT_DOUBLE_EQ(tall->bgRect().maxY() + tall->frame().origin.y, 480);
    EXPECT_LT(tall->contentSize().height, 600);
    // No direction permitted: no arrow.
    auto none = bubble({200, 100}, {100, 40, 40, 30}, phone, 0);
    EXPECT_EQ(none->arrowDirection(), KXPopoverArrowDirectionUnknown);
    EXPECT_FALSE(none->arrowImage());
}

class PresentedPopover : public PopoverTest {
protected:
    void SetUp() override {
        PopoverTest::SetUp();
        root = addView(window, window->bounds());
        button = addView(root, plat::Rect(100, 40, 40, 30));
        passthrough = addView(root, plat::Rect(0, 400, 320, 80));
        inner = addView(passthrough, plat::Rect(10, 10, 50, 50));
        content = std::make_shared<Content>();
        content->setPreferredContentSize({200, 100});
        popover = std::make_shared<KXPopoverController>(content);
        listener = std::make_shared<PopoverListener>();
        popover->setDelegate(listener);
    }
    void present(bool animated) {
        popover->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(button->bounds(), button,
                                                                            KXPopoverArrowDirectionAny, animated);
    }
    Ref<plat::View> root, button, passthrough, inner;
    std::shared_ptr<Content> content;
    Ref<KXPopoverController> popover;
    std::shared_ptr<PopoverListener> listener;
};

TEST_F(PresentedPopover, AnOutsideTouchDismissesItWithAFade) {
    present(true);
    ASSERT_TRUE(popover->view());
    EXPECT_EQ(popover->popoverArrowDirection(), KXPopoverArrowDirectionUp);
    EXPECT_EQ(popover->backgroundView()->superview(), root);
    EXPECT_EQ(content->view()->superview(), popover->view());
    EXPECT_DOUBLE_EQ(popover->view()->frame().origin.y, 70);
    EXPECT_FALSE(popover->isPopoverVisible());
    clock->advance(0.3);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(content->calls, (std::vector<std::string>{"willAppear 1", "didAppear 1"}));

    // A touch on the content stays in the bubble.
    const plat::Rect contentFrame = content->view()->convertRectToView(content->view()->bounds(), nullptr);
    app->tap({contentFrame.midX(), contentFrame.midY()});
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(listener->asked, 0);

    app->tap({300, 300});
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(listener->dismissed, 0) << "told once the fade is over";
    clock->advance(0.3);
    EXPECT_EQ(listener->dismissed, 1);
    EXPECT_FALSE(popover->view());
    EXPECT_EQ(root->subviews().size(), 2u) << "bubble and background are gone";
    EXPECT_EQ(content->calls, (std::vector<std::string>{"willAppear 1", "didAppear 1", "willDisappear 1",
                                                        "didDisappear 1"}));
}

TEST_F(PresentedPopover, PassthroughViewsAndTheDelegateKeepItOpen) {
    popover->setPassthroughViews({passthrough});
    present(false);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(content->calls, (std::vector<std::string>{"willAppear 0", "didAppear 0"}));
    // A subview of a passthrough view gets the touch; the popover stays.
    EXPECT_EQ(window->hitTestWithEvent({30, 430}, nullptr), inner);
    app->tap({30, 430});
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(listener->asked, 0);
    // Elsewhere the background takes it and asks the delegate, which says no.
    listener->allow = false;
    EXPECT_EQ(window->hitTestWithEvent({300, 300}, nullptr), popover->backgroundView());
    app->tap({300, 300});
    EXPECT_EQ(listener->asked, 1);
    clock->advance(1);
    EXPECT_TRUE(popover->isPopoverVisible());
    // Dismissed by the program: faded, and the delegate is not told.
    popover->dismissPopoverAnimated(true);
    clock->advance(1);
    EXPECT_FALSE(popover->view());
    EXPECT_EQ(listener->dismissed, 0);
}

TEST_F(PresentedPopover, FadesEndingLateChangeNothing) {
    // Dismissed during the fade-in: it never turns visible nor appears after disappearing.
    present(true);
    clock->advance(0.1);
    popover->dismissPopoverAnimated(false);
    clock->advance(1);
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(content->calls, (std::vector<std::string>{"willAppear 1", "willDisappear 0", "didDisappear 0"}));

    // Destroyed during the fade-out: nothing stays on screen and nothing is called on it.
    content->calls.clear();
    present(false);
    app->tap({300, 300});
    popover.reset();
    clock->advance(1);
    EXPECT_EQ(root->subviews().size(), 3u - 1u);
    EXPECT_EQ(listener->dismissed, 0);
}

TEST_F(PresentedPopover, ABarButtonItemAnchorsIt) {
    auto custom = addView(root, plat::Rect(250, 20, 44, 44));
    auto item = plat::BarButtonItem::withCustomView(custom);
    EXPECT_EQ(UIBarButtonItemKXPopover::frameInView(*item, root.get()), (plat::Rect{250, 20, 44, 44}));
    EXPECT_EQ(UIBarButtonItemKXPopover::superview(*item), root);
    popover->presentPopoverFromBarButtonItemPermittedArrowDirectionsAnimated(item, KXPopoverArrowDirectionUp, false);
    ASSERT_TRUE(popover->view());
    EXPECT_DOUBLE_EQ(popover->view()->frame().origin.y, 64);
    EXPECT_LE(popover->view()->frame().maxX(), 320);
}

}  // namespace
}  // namespace kx
