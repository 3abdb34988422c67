// The wait view alone and as a screen's loading indicator.
#include <gtest/gtest.h>

#include "ScreensFixture.h"
#include "engine/http/KXNetworkQueue.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/View.h"

namespace screens_test {
namespace {

using kx::KXActivityIndicatorView;

// The 320 x 480 host gives the views known numbers to be placed by: its centre is 160,240.
class ActivityIndicator : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        host = addView(window, plat::Rect(0, 0, 320, 480));
    }
    kx::Ref<plat::View> host;
};

// Covers one full cycle: show() without a superview does nothing, show() inside the host builds
// the spinner and label, and hide() stops the spinner and removes all subviews.
TEST_F(ActivityIndicator, ShowsOnlyInASuperviewAndHidingDropsWhatItBuilt) {
    auto wait = std::make_shared<KXActivityIndicatorView>(plat::Rect::zero());
    EXPECT_FALSE(wait->isShowing());
    wait->setMessage("Loading");
    wait->show();
    EXPECT_FALSE(wait->isShowing()) << "nowhere to show";
    // The refused show() must not leave a half-built view behind, so the spinner is still missing
    // here.
    EXPECT_FALSE(wait->spinner());

    host->addSubview(wait);
    wait->show();
    ASSERT_TRUE(wait->isShowing());
    ASSERT_TRUE(wait->spinner());
    EXPECT_TRUE(wait->spinner()->isAnimating());
    EXPECT_FALSE(wait->progressBar());
    ASSERT_TRUE(wait->messageLabel());
    EXPECT_EQ(wait->messageLabel()->text(), "Loading");
    // The view was created with an empty rect, so both its size and its place come from show():
    // half of 320 is 160 and half of 480 is 240.
    EXPECT_EQ(wait->center(), (plat::Point{160, 240}));
    plat::Rect spinner = wait->spinner()->frame();
    plat::Rect label = wait->messageLabel()->frame();
    EXPECT_LE(spinner.maxY(), label.minY()) << "the message sits under the spinner";
    EXPECT_TRUE(wait->bounds().contains(label));

    // Holding a reference keeps the spinner alive past hide(), which drops the view's own one;
    // otherwise its stopped state could not be read.
    auto spinnerView = wait->spinner();
    wait->hide();
    EXPECT_FALSE(wait->isShowing());
    EXPECT_FALSE(spinnerView->isAnimating());
    EXPECT_FALSE(spinnerView->superview());
    EXPECT_FALSE(wait->spinner());
    EXPECT_FALSE(wait->messageLabel());
    EXPECT_TRUE(wait->subviews().empty());
}

TEST_F(ActivityIndicator, TheProgressTypeShowsABarThatFollowsTheProgress) {
    auto wait = std::make_shared<KXActivityIndicatorView>(plat::Rect::zero());
    host->addSubview(wait);
    wait->setProgress(0.25f);  // before the bar exists: nothing to pass it to
    wait->setWaitType(KXActivityIndicatorView::kWaitTypeProgress);
    wait->show();
    ASSERT_TRUE(wait->progressBar());
    EXPECT_FALSE(wait->spinner());
    // The 0.25 set before show() is not remembered for the bar.
    EXPECT_DOUBLE_EQ(wait->progressBar()->progress(), 0) << "every show starts the bar from zero";
    wait->setProgress(0.25f);
    // 0.25 and 0.75 have exact binary forms, so the float passed in equals the double read back.
    EXPECT_DOUBLE_EQ(wait->progressBar()->progress(), 0.25);
    // Downloads report through the selector.
    ASSERT_TRUE(wait->respondsTo("setProgress:"));
    wait->perform("setProgress:", kx::Value(0.75f));
    EXPECT_DOUBLE_EQ(wait->progressBar()->progress(), 0.75);

    // As a download queue's progress receiver: the queue starts it from zero, on the main thread.
    auto queue = kx::KXNetworkQueue::queue();
    // The bar stands at 0.75 here, so reading 0 afterwards can only come from the queue's reset
    // and not from a fresh bar.
    queue->setDownloadProgressDelegate(wait);
    // The reset is delivered through the main loop, so it has to be turned once before the bar is
    // read.
    turn();
    EXPECT_DOUBLE_EQ(wait->progressBar()->progress(), 0);
}

TEST_F(ActivityIndicator, ANewMessageWhileShownRefitsTheView) {
    auto wait = std::make_shared<KXActivityIndicatorView>(plat::Rect::zero());
    host->addSubview(wait);
    wait->show();
    // show() builds the label even when no message was set, which gives a later setMessage()
    // something to fill.
    ASSERT_TRUE(wait->messageLabel());
    double before = wait->bounds().size.height;
    wait->setMessage("Downloading the new configuration and everything it needs to start");
    EXPECT_EQ(wait->messageLabel()->text(), "Downloading the new configuration and everything it needs to start");
    // The long text has to make the view taller, while its width stays within the host's 320 and
    // its centre stays where it was.
    EXPECT_GT(wait->bounds().size.height, before);
    EXPECT_LE(wait->bounds().size.width, 320);
    EXPECT_EQ(wait->center(), (plat::Point{160, 240}));
}

TEST_F(ActivityIndicator, AScreenShowsOneIndicatorWithItsMessageAndTypeAndDropsItOnHide) {
    auto screen = std::make_shared<kx::KXViewController>();
    screen->activityMessage_ = "Please wait";
    screen->activityWaitType_ = KXActivityIndicatorView::kWaitTypeProgress;
    // Progress set too early is accepted without an indicator, so callers need not check whether
    // one is showing.
    screen->setProgress(0.5f);  // no indicator yet: nothing to pass it to
    screen->showActivityIndicator();
    // Keeps the first indicator alive after the screen lets go of it. Its address then cannot be
    // reused, so the EXPECT_NE at the end really proves that a second object was made.
    auto first = screen->activityIndicator_;
    ASSERT_TRUE(first);
    EXPECT_TRUE(screen->isActivityIndicatorShowing());
    EXPECT_EQ(first->superview(), screen->view());
    EXPECT_EQ(first->message(), "Please wait");
    ASSERT_TRUE(first->progressBar());
    screen->setProgress(0.5f);
    EXPECT_DOUBLE_EQ(first->progressBar()->progress(), 0.5);

    screen->showActivityIndicator();
    EXPECT_EQ(screen->activityIndicator_, first) << "already showing: nothing changes";
    // A second indicator laid over the first would go unnoticed by the pointer check alone, so the
    // subviews are counted too.
    EXPECT_EQ(screen->view()->subviews().size(), 1u);

    screen->hideActivityIndicator();
    EXPECT_FALSE(screen->activityIndicator_);
    EXPECT_FALSE(screen->isActivityIndicatorShowing());
    EXPECT_FALSE(first->superview());
    screen->showActivityIndicator();
    EXPECT_NE(screen->activityIndicator_, first) << "the next show makes a new one";
}

}  // namespace
}  // namespace screens_test
