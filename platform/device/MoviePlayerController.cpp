#include "platform/device/MoviePlayerController.h"

#include <atomic>

#include "platform/device/SheetViews.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/graphics/Color.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/View.h"

namespace plat {

KX_CLASS_NAMED(MoviePlayerController, "MPMoviePlayerController", kx::Object) {
    c.getter("contentURL", &MoviePlayerController::contentURL);
    c.getter("isFullscreen", &MoviePlayerController::isFullscreen);
    c.getter("isPlaying", &MoviePlayerController::isPlaying);
}

namespace {
std::atomic<double> duration{2.0};

// A file URL whose file is missing cannot play.
bool playable(const std::string& url) {
    if (url.empty()) return false;
    if (url.starts_with("file://")) {
        std::string path = url.substr(7);
        if (auto query = path.find_first_of("?#"); query != std::string::npos) path.resize(query);
        return FileManager::fileExistsAtPath(path);
    }
    return true;
}
}  // namespace

MoviePlayerController::MoviePlayerController() = default;

MoviePlayerController::MoviePlayerController(std::string contentURL) : contentURL_(std::move(contentURL)) {}

MoviePlayerController::~MoviePlayerController() {
    if (endTimer_) endTimer_->invalidate();
}

void MoviePlayerController::setPlaybackDuration(double seconds) { duration = seconds; }
double MoviePlayerController::playbackDuration() { return duration; }

kx::Ref<View> MoviePlayerController::view() {
    if (!view_) {
        view_ = sheet::makeSheetView();
        view_->setBackgroundColor(Color::blackColor());
        kx::Weak<MoviePlayerController> weak = std::static_pointer_cast<MoviePlayerController>(self());
        sheet::addButton(*view_, 0, false, "Done", [weak] {
            if (auto player = weak.lock()) player->setFullscreenAnimated(false, true);
        });
    }
    return view_;
}

void MoviePlayerController::post(const char* name, int reason) {
    kx::Ref<kx::Dictionary> info;
    if (reason >= 0) info = kx::Dictionary::of({{kMoviePlayerPlaybackDidFinishReasonUserInfoKey, reason}});
    NotificationCenter::defaultCenter().post(name, self(), info);
}

void MoviePlayerController::setFullscreenAnimated(bool fullscreen, bool) {
    if (fullscreen == fullscreen_) return;
    fullscreen_ = fullscreen;
    kx::Weak<MoviePlayerController> weak = std::static_pointer_cast<MoviePlayerController>(self());
    post(fullscreen ? kMoviePlayerWillEnterFullscreenNotification : kMoviePlayerWillExitFullscreenNotification);
    // The transition ends on a later turn.
    RunLoop::main()->perform([weak, fullscreen] {
        if (auto player = weak.lock()) {
            player->post(fullscreen ? kMoviePlayerDidEnterFullscreenNotification
                                    : kMoviePlayerDidExitFullscreenNotification);
        }
    });
}

void MoviePlayerController::play() {
    if (playing_) return;
    playing_ = true;
    kx::Weak<MoviePlayerController> weak = std::static_pointer_cast<MoviePlayerController>(self());
    if (!playable(contentURL_)) {
        RunLoop::main()->perform([weak] {
            if (auto player = weak.lock()) player->finish(MovieFinishReason::PlaybackError);
        });
        return;
    }
    endTimer_ = performAfterDelay(
        [weak] {
            if (auto player = weak.lock()) player->finish(MovieFinishReason::PlaybackEnded);
        },
        duration);
}

void MoviePlayerController::stop() {
    if (playing_) finish(MovieFinishReason::UserExited);
}

void MoviePlayerController::finish(MovieFinishReason reason) {
    if (!playing_) return;
    playing_ = false;
    if (endTimer_) endTimer_->invalidate();
    endTimer_.reset();
    post(kMoviePlayerPlaybackDidFinishNotification, static_cast<int>(reason));
}

}  // namespace plat
