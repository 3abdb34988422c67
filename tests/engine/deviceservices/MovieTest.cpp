// "playMovie": the system player over the active screen, its notifications in the platform's
// order, and the run ending once the player has left full screen.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/actions/ActionsFixture.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/device/MoviePlayerController.h"
#include "platform/ui/Button.h"
#include "platform/ui/View.h"

using actions_test::dict;
using kx::Ref;
using kx::Value;

namespace {

class Movie : public actions_test::ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        plat::MoviePlayerController::setPlaybackDuration(1.0);
        delegate->activeViewController = root;
        // The player asks a server before it plays an http movie; a file it can open at once.
        for (const char* name : {"trailer.mp4", "long.mp4"}) std::ofstream(home_ + "/" + name) << "movie";
    }
    std::string movieUrl(const std::string& name) const { return "file://" + home_ + "/" + name; }
    void TearDown() override {
        plat::MoviePlayerController::setPlaybackDuration(2.0);
        ActionsTest::TearDown();
    }

    // The lines of the player's notifications, in the order logged.
    std::vector<std::string> playerLines() const {
        static const char* names[] = {"willEnterFullscreen", "enteredFullscreen", "willExitFullscreen", "exitedFullscreen",
                                      "playbackFinished. Reason: "};
        std::vector<std::string> out;
        for (const std::string& line : log.lines) {
            for (const char* name : names) {
                auto at = line.find(name);
                if (at == std::string::npos) continue;
                std::string text = line.substr(at);
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
                out.push_back(text);
                break;
            }
        }
        return out;
    }

    Ref<plat::View> playerView() const {
        for (const auto& v : root->view()->subviews()) {
            for (const auto& s : v->subviews()) {
                if (auto b = std::dynamic_pointer_cast<plat::Button>(s); b && b->currentTitle() == "Done") return v;
            }
        }
        return nullptr;
    }
};

TEST_F(Movie, AMoviePlayedToItsEndLeavesFullScreenAndEndsTheRun) {
    define("movie", "playMovie", dict({{"contentUrl", movieUrl("trailer.mp4")}}));
    invoke("movie");
    runFor(0.5);
    ASSERT_TRUE(playerView());
    EXPECT_TRUE(manager()->actionRunning());
    runFor(1.0);
    EXPECT_FALSE(manager()->actionRunning());
    EXPECT_FALSE(manager()->actionContinues());
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_FALSE(playerView());
    EXPECT_EQ(playerLines(), (std::vector<std::string>{"willEnterFullscreen", "enteredFullscreen",
                                                       "playbackFinished. Reason: Playback Ended", "willExitFullscreen",
                                                       "exitedFullscreen"}));
    EXPECT_EQ(completions("movie"), 1);
}

// The screen's view sits below the bars: the player covers that view's own area, not one
// shifted by where the view sits in its superview.
TEST_F(Movie, ThePlayerCoversTheScreensViewWhereverItSits) {
    root->view()->setFrame(plat::Rect(0, 64, 320, 416));
    define("movie", "playMovie", dict({{"contentUrl", movieUrl("trailer.mp4")}}));
    invoke("movie");
    runFor(0.2);
    ASSERT_TRUE(playerView());
    EXPECT_EQ(playerView()->frame(), plat::Rect(0, 0, 320, 416));
    runFor(1.3);
}

TEST_F(Movie, ThePlayersDoneButtonOrAMissingFileEndTheRunToo) {
    define("movie", "playMovie", dict({{"contentUrl", movieUrl("long.mp4")}}));
    invoke("movie");
    runFor(0.5);
    auto view = playerView();
    ASSERT_TRUE(view);
    for (const auto& s : view->subviews()) {
        if (auto b = std::dynamic_pointer_cast<plat::Button>(s)) b->sendActionsForControlEvents(plat::ControlEventTouchUpInside);
    }
    runFor(0.5);
    EXPECT_FALSE(manager()->actionRunning());
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_FALSE(playerView());

    // A file that is not there cannot play: an error, logged as a warning, ends the run as
    // failed (the movie was never shown).
    define("missing", "playMovie", dict({{"contentUrl", "file://" + home_ + "/no-such.mp4"}}));
    invoke("missing");
    runFor(0.5);
    EXPECT_FALSE(manager()->actionRunning());
    EXPECT_EQ(manager()->actionResult(), 2);
    EXPECT_EQ(manager()->errorReason(), Value("Unable to play the movie: file://" + home_ + "/no-such.mp4"));
    EXPECT_EQ(log.count("[W] playbackFinished. Reason: Playback Error"), 1);
}

// The movie's URL was resolved with the action's parameters: what a value put into it is taken
// as it stands, never read for macros again on its way to the player.
TEST_F(Movie, AValueInTheMoviesUrlIsNeverReadAsAMacro) {
    auto macros = kx::KXMacroManager::sharedInstance();
    macros->setValueForVar(Value("hunter2"), "secret");
    // A whole URL a value holds. Nothing listens there: the player cannot play it, and the run's
    // error names the URL it had.
    macros->setValueForVar(Value("http://127.0.0.1:9/m.mp4?x=$VAR(secret)"), "v");
    define("movie", "playMovie", dict({{"contentUrl", Value("$VAR(v)")}}));
    invoke("movie");
    waitIdle();
    EXPECT_FALSE(manager()->actionRunning());
    const std::string reason = manager()->errorReason().isString() ? manager()->errorReason().str() : "";
    EXPECT_NE(reason.find("http://127.0.0.1:9/m.mp4?x="), std::string::npos) << reason;
    EXPECT_NE(reason.find("VAR"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("hunter2"), std::string::npos) << reason;
}

}  // namespace
