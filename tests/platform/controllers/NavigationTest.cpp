// Lazy views, the navigation stack and what its bar shows, and a navigation screen on screen.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Recorder.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/UiFixture.h"

namespace plat::test {
namespace {

// Pixels come back as 8-bit values.
bool near(const Color& a, const Color& b) {
    // The limit is one and a half steps of 1/255, so a channel may be off by one step but not by
    // two. For example 0.97 is 247.35 steps and comes back as 247, well inside the limit.
    auto d = [](double x, double y) { return std::abs(x - y) < 1.5 / 255; };
    return d(a.red, b.red) && d(a.green, b.green) && d(a.blue, b.blue) && d(a.alpha, b.alpha);
}

// Screens made by one test share a log, as the Screen constructor requires one. These tests look
// at load counts, frames and links instead of reading it.
struct Navigation : UiTest {
    std::shared_ptr<Log> log = std::make_shared<Log>();
    kx::Ref<Screen> screen(const char* name) { return std::make_shared<Screen>(name, log); }
};

// Writes the will and did calls with the screen's title, and adds "animated" only when the flag is
// set, so a comparison checks the flag too.
struct DelegateLog : NavigationControllerDelegate {
    Log calls;
    void navigationControllerWillShowViewControllerAnimated(NavigationController&, ViewController& vc,
                                                            bool animated) override {
        calls.push_back("will " + vc.title() + (animated ? " animated" : ""));
    }
    void navigationControllerDidShowViewControllerAnimated(NavigationController&, ViewController& vc,
                                                           bool animated) override {
        calls.push_back("did " + vc.title() + (animated ? " animated" : ""));
    }
};

TEST_F(Navigation, ViewLoadsOnceOnFirstUseAndKnowsItsController) {
    auto a = screen("A");
    EXPECT_FALSE(a->isViewLoaded());
    auto nav = NavigationController::withRootViewController(a);
    auto b = screen("B");
    nav->pushViewControllerAnimated(b, false);
    EXPECT_FALSE(a->isViewLoaded()) << "a stack off screen loads no views";
    EXPECT_FALSE(b->isViewLoaded());

    // The first call to view() loads it and the second returns the same object, so both counters
    // stay at one.
    auto v = a->view();
    EXPECT_EQ(a->view(), v);
    EXPECT_EQ(a->loads, 1);
    EXPECT_EQ(a->didLoads, 1);
    EXPECT_EQ(v->frame(), Rect(0, 20, 320, 460)) << "the application frame";
    EXPECT_EQ(v->nextResponder(), a.get()) << "the controller sits between its view and the superview";

    // No turn is needed: the pushed screen's view is loaded and placed during this call, while A
    // keeps the single load it had.
    window->setRootViewController(nav);
    EXPECT_EQ(b->loads, 1) << "the top screen's view loads when it goes on screen";
    EXPECT_EQ(a->loads, 1);
    EXPECT_EQ(b->view()->superview(), nav->view());
    // The controller's view has a height of 460, and the bar's 44 leaves 416.
    EXPECT_EQ(b->view()->frame(), Rect(0, 44, 320, 416)) << "below the bar";
    // Once its view is inside the navigation controller's view, the screen passes events on to
    // that view.
    EXPECT_EQ(b->nextResponder(), nav->view().get());
    EXPECT_EQ(b->navigationController(), nav);
    EXPECT_EQ(b->parentViewController(), nav);

    // A view set by hand is not replaced by loading.
    auto c = screen("C");
    auto own = std::make_shared<View>(Rect(0, 0, 10, 10));
    // Setting a view counts as having one, so reading it later runs neither the load nor the
    // did-load step.
    c->setView(own);
    EXPECT_EQ(c->view(), own);
    EXPECT_EQ(c->loads, 0);
    EXPECT_EQ(c->didLoads, 0);
}

TEST_F(Navigation, StackOperationsAndTheBar) {
    auto a = screen("A"), b = screen("B"), c = screen("C"), d = screen("D");
    auto nav = NavigationController::withRootViewController(a);
    auto delegate = std::make_shared<DelegateLog>();
    nav->setDelegate(delegate);
    window->setRootViewController(nav);
    turn();
    auto bar = nav->navigationBar();
    using Stack = std::vector<kx::Ref<ViewController>>;

    nav->pushViewControllerAnimated(b, true);
    nav->pushViewControllerAnimated(c, false);
    EXPECT_EQ(nav->viewControllers(), (Stack{a, b, c}));
    // Each screen on the stack contributes one item to the bar, so the counts have to match.
    EXPECT_EQ(bar->items().size(), 3u);
    turn();
    EXPECT_EQ(bar->titleText(), "C");
    // Stops here if there is no back button, since the next line uses it.
    ASSERT_NE(bar->backButtonItem(), nullptr);
    EXPECT_EQ(bar->backButtonItem()->title(), "B") << "the back button names the screen below";
    EXPECT_NE(Window::dumpTree(*bar).find("text=\"C\""), std::string::npos) << Window::dumpTree(*bar);

    // Titles and items set later reach the bar.
    c->setTitle("Details");
    // The back item is set on B, the screen below, because the back button describes where it
    // leads. C's own item supplies the title and the right button.
    b->navigationItem()->setBackBarButtonItem(BarButtonItem::withTitle("List", BarButtonItemStyle::Plain));
    c->navigationItem()->setRightBarButtonItem(BarButtonItem::withTitle("Edit", BarButtonItemStyle::Bordered));
    // The bar shows changed titles and items after a turn, so they are read only then.
    turn();
    EXPECT_EQ(bar->titleText(), "Details");
    EXPECT_EQ(bar->backButtonItem()->title(), "List");
    EXPECT_EQ(c->navigationItem()->rightBarButtonItem()->view()->superview(), bar);

    // The popped screen is returned and loses its parent at once, while its bar button's view
    // leaves the bar by the next turn. The test still holds C, so both can be looked at.
    EXPECT_EQ(nav->popViewControllerAnimated(true), c);
    EXPECT_EQ(c->parentViewController(), nullptr);
    turn();
    EXPECT_EQ(c->navigationItem()->rightBarButtonItem()->view()->superview(), nullptr) << "the popped item's views go";
    EXPECT_EQ(bar->titleText(), "B");

    nav->pushViewControllerAnimated(c, false);
    nav->pushViewControllerAnimated(d, false);
    // The stack is A, B, C, D. The removed screens come back in stack order, lowest first, so C
    // comes before D.
    EXPECT_EQ(nav->popToViewControllerAnimated(b, false), (Stack{c, d}));
    // Popping to the screen already on top is no error and returns an empty list.
    EXPECT_EQ(nav->popToViewControllerAnimated(b, false), Stack{}) << "already there";
    EXPECT_EQ(nav->popToRootViewControllerAnimated(false), (Stack{b}));
    EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr) << "the root stays";
    EXPECT_EQ(nav->viewControllers(), (Stack{a}));
    turn();
    EXPECT_EQ(bar->backButtonItem(), nullptr) << "no back button on the root";

    // Errors leave the stack as it was.
    struct Bad {
        // A call that must throw, with a name that SCOPED_TRACE prints if it does not.
        const char* name;
        std::function<void()> call;
    };
    // Gives a screen that already belongs to another navigation controller, for the row that tries
    // to push it.
    auto other = NavigationController::withRootViewController(screen("X"));
    // At this point the stack holds only A. Pushing A again would therefore be a repeat, and D,
    // popped earlier, is no longer on the stack.
    const std::vector<Bad> bad = {
        {"push null", [&] { nav->pushViewControllerAnimated(nullptr, false); }},
        {"push twice", [&] { nav->pushViewControllerAnimated(a, false); }},
        {"push one with another parent", [&] { nav->pushViewControllerAnimated(other->topViewController(), false); }},
        {"pop to a stranger", [&] { nav->popToViewControllerAnimated(d, false); }},
        {"set with a repeat", [&] { nav->setViewControllers({b, b}); }},
    };
    for (const auto& k : bad) {
        SCOPED_TRACE(k.name);
        EXPECT_THROW(k.call(), kx::Exception);
        // The stack is compared after each failing call, so a call that changed it before throwing
        // is caught in its own row.
        EXPECT_EQ(nav->viewControllers(), (Stack{a}));
    }
    EXPECT_EQ(bar->items().size(), 1u);

    // The bar's back button pops.
    nav->setViewControllersAnimated({a, b}, false);
    turn();
    // Drops what the earlier changes reported, so only the tap's will and did calls remain.
    delegate->calls.clear();
    // Returns true when there was a screen to go back to. The same call on the root returns false
    // below, as there is no back button to tap.
    EXPECT_TRUE(bar->tapBackButton());
    turn();
    EXPECT_EQ(nav->viewControllers(), (Stack{a}));
    EXPECT_EQ(delegate->calls, (Log{"will A animated", "did A animated"}));
    EXPECT_FALSE(bar->tapBackButton());
}

TEST_F(Navigation, HiddenBarsGiveTheirRoomToTheScreen) {
    auto a = screen("A");
    auto nav = NavigationController::withRootViewController(a);
    window->setRootViewController(nav);
    EXPECT_TRUE(nav->isToolbarHidden());
    // The screen is laid out again within the call, so the frames are checked without a turn.
    nav->setNavigationBarHidden(true);
    EXPECT_TRUE(nav->navigationBar()->isHidden());
    // With the bar gone the screen gets the full 460 instead of 416.
    EXPECT_EQ(a->view()->frame(), Rect(0, 0, 320, 460));
    nav->setToolbarHidden(false);
    // The toolbar takes 44 from the bottom: 460 less 44 leaves 416, which is also where the
    // toolbar starts.
    EXPECT_EQ(a->view()->frame(), Rect(0, 0, 320, 416));
    EXPECT_EQ(nav->toolbar()->frame(), Rect(0, 416, 320, 44));
    a->setToolbarItems({BarButtonItem::withTitle("Share", BarButtonItemStyle::Bordered)});
    // The toolbar shows the items of the screen on top, even when they are set after the toolbar
    // appears.
    EXPECT_EQ(nav->toolbar()->items(), a->toolbarItems());
}

// A prompt takes a line above the items once the bar is sized to fit; a bar kept at the items'
// height (as a navigation controller keeps it) has no room for it and shows the items as before.
TEST_F(Navigation, APromptShowsAboveTheItemsOnceTheBarIsSizedToFit) {
    auto item = std::make_shared<NavigationItem>("Host");
    item->setRightBarButtonItem(BarButtonItem::withTitle("Login", BarButtonItemStyle::Done));
    item->setPrompt("Sign in here.");
    auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, NavigationBar::kHeight));
    bar->setItems({item});
    bar->layoutIfNeeded();
    // The prompt is set on the item, but the bar is only as high as its items, so no prompt text
    // is shown.
    EXPECT_EQ(bar->promptText(), "");
    auto title = item->rightBarButtonItem()->view();
    // The button's middle is the measure used throughout: half the item height here, and the same
    // plus the prompt's height once the bar has grown.
    EXPECT_EQ(title->frame().midY(), NavigationBar::kHeight / 2);

    bar->sizeToFit();
    // Only the height grows; the origin and the width stay as they were.
    EXPECT_EQ(bar->frame(), Rect(0, 0, 320, NavigationBar::kHeight + NavigationBar::kPromptHeight));
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->promptText(), "Sign in here.");
    std::string tree = Window::dumpTree(*bar);
    EXPECT_NE(tree.find("text=\"Sign in here.\""), std::string::npos) << tree;
    // The items keep their usual place in the line below the prompt.
    EXPECT_EQ(title->frame().midY(), NavigationBar::kPromptHeight + NavigationBar::kHeight / 2);

    item->setPrompt("");
    // Without a prompt, sizing to fit has to shrink the bar again and the prompt's text has to
    // leave the tree.
    bar->sizeToFit();
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->frame().size.height, NavigationBar::kHeight);
    EXPECT_EQ(Window::dumpTree(*bar).find("Sign in here."), std::string::npos);
}

TEST_F(Navigation, ScreenRendersWithBarAndContent) {
    auto a = screen("Inbox");
    auto b = screen("Message");
    auto nav = NavigationController::withRootViewController(a);
    b->navigationItem()->setRightBarButtonItem(BarButtonItem::withTitle("Reply", BarButtonItemStyle::Bordered));
    // Pushed before the controller is on screen, so the first thing rendered is the pushed screen
    // with its back button.
    nav->pushViewControllerAnimated(b, false);
    window->setRootViewController(nav);
    b->view()->setBackgroundColor(Color::rgba(0.85, 0.92, 1.0));
    auto label = std::make_shared<Label>(Rect(20, 20, 280, 30));
    label->setText("Hello from the pushed screen");
    b->view()->addSubview(label);
    // Lets the bar take up its titles and items before anything is drawn.
    turn();

    auto png = ::testing::TempDir() + "controllers_navigation.png";
    ASSERT_TRUE(window->writePNG(png));
    auto image = window->renderImage();
    ASSERT_NE(image, nullptr);
    // Positions below are in points, while the image is in pixels. At a scale of 2, for example,
    // point (160, 22) reads pixel (320, 44).
    double s = image->scale();
    auto px = [&](double x, double y) { return image->pixelAt(static_cast<int>(x * s), static_cast<int>(y * s)); };
    EXPECT_EQ(px(5, 10), Color::blackColor()) << "the status bar's strip is the screen's black";
    // The bar starts at 20 under the status strip, so 22 is just inside its top edge.
    EXPECT_TRUE(near(px(160, 22), Color::white(0.97))) << "the bar's background";
    // Content starts at 64, below strip and bar. The label ends at 114 in the window, so this
    // point shows only the background colour.
    EXPECT_TRUE(near(px(300, 300), Color::rgba(0.85, 0.92, 1.0))) << "the pushed screen's content";
    // The pixels prove the colours, and the tree dump proves the texts without having to read
    // drawn letters.
    std::string tree = window->dumpTree();
    EXPECT_NE(tree.find("text=\"Message\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("text=\"Inbox\""), std::string::npos) << "the back button" << tree;
    EXPECT_NE(tree.find("text=\"Reply\""), std::string::npos) << tree;
}

}  // namespace
}  // namespace plat::test
