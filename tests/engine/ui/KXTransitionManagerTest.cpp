// The flip transition manager: a flip from the side its direction names, a container that
// ignores touches while it flips, and flips that overlap each ending their own.
#include <gtest/gtest.h>

#include "engine/ui/KXTransitionManager.h"
#include "platform/ui/UiFixture.h"
#include "platform/ui/ViewAnimation.h"

namespace kx {
namespace {

using FlipTest = plat::test::UiTest;

// Direction 0 flips from the left, while 1 and -3 both flip from the right, so the sign of a
// nonzero direction makes no difference here.
TEST_F(FlipTest, TheContainerFlipsFromTheNamedSideAndIgnoresTouchesMeanwhile) {
    auto manager = KXTransitionManager::sharedInstance();
    EXPECT_EQ(manager, KXTransitionManager::sharedInstance());
    struct Case {
        int direction;
        plat::AnimationTransition transition;
    };
    const Case cases[] = {{0, plat::AnimationTransition::FlipFromLeft},
                          {1, plat::AnimationTransition::FlipFromRight},
                          {-3, plat::AnimationTransition::FlipFromRight}};
    for (const Case& c : cases) {
        // The records are shared by all cases; without clearing them the second case would count
        // two transitions instead of one.
        plat::ViewAnimations::clearRecords();
        auto container = addView(window, plat::Rect(0, 0, 200, 200));
        auto front = addView(container, plat::Rect(0, 0, 200, 200));
        auto back = std::make_shared<plat::View>(plat::Rect(0, 0, 200, 200));
        // The swap of subviews happens at once: back is already the only child and front is out
        // before the clock moves. Only the end of the flip waits for the clock.
        manager->setupTransitionInViewFromViewToView(c.direction, container, front, back);
        ASSERT_EQ(plat::ViewAnimations::transitions().size(), 1u);
        EXPECT_EQ(plat::ViewAnimations::transitions()[0].transition, c.transition) << c.direction;
        EXPECT_EQ(plat::ViewAnimations::transitions()[0].duration, 0.75);
        EXPECT_EQ(container->subviews(), (std::vector<Ref<plat::View>>{back}));
        EXPECT_FALSE(front->superview());
        EXPECT_EQ(manager->quickAndDirtyContainerView(), container);

        // Touches during the flip find no view inside the container.
        EXPECT_NE(window->hitTestWithEvent({100, 100}, nullptr), back);
        // The flip lasts 0.75 s, so 0.7 falls just before its end and the further 0.1 just after
        // it.
        clock->advance(0.7);
        EXPECT_FALSE(container->isUserInteractionEnabled());
        clock->advance(0.1);
        EXPECT_TRUE(container->isUserInteractionEnabled());
        EXPECT_EQ(window->hitTestWithEvent({100, 100}, nullptr), back);
        EXPECT_FALSE(manager->quickAndDirtyContainerView());
        EXPECT_FALSE(manager->quickAndDirtyFromView());
        EXPECT_FALSE(manager->quickAndDirtyToView());
        // The next case hit-tests the same point of the same window, so this container must not
        // stay there.
        container->removeFromSuperview();
    }
}

TEST_F(FlipTest, OverlappingFlipsEachEndTheirOwn) {
    auto manager = KXTransitionManager::sharedInstance();
    auto first = addView(window, plat::Rect(0, 0, 100, 100));
    auto second = addView(window, plat::Rect(100, 0, 100, 100));
    // There is no view to flip from here; null is accepted for it.
    manager->setupTransitionInViewFromViewToView(0, first, nullptr, std::make_shared<plat::View>());
    clock->advance(0.4);
    // The first flip runs from 0 to 0.75 and the second from 0.4 to 1.15, so the checks at 0.8 and
    // 1.2 fall after one end and after both.
    manager->setupTransitionInViewFromViewToView(1, second, nullptr, std::make_shared<plat::View>());
    clock->advance(0.4);  // the first flip is over, the second is not
    EXPECT_TRUE(first->isUserInteractionEnabled());
    EXPECT_FALSE(second->isUserInteractionEnabled());
    // The manager refers to the latest flip, and the end of an earlier one must leave that
    // reference alone.
    EXPECT_EQ(manager->quickAndDirtyContainerView(), second);
    clock->advance(0.4);
    EXPECT_TRUE(second->isUserInteractionEnabled());
    EXPECT_FALSE(manager->quickAndDirtyContainerView());
}

}  // namespace
}  // namespace kx
