/*
 * Runs a movie's playback as a small state machine: play() sets playing_, then either reports an
 * unplayable URL, asks an http(s) server first, or starts the end timer straight away. The timer,
 * a refusal by the server and stop() all lead to finish(), which clears playing_ and posts the
 * finish notification. Callbacks hold the player weakly, so one that is still pending does nothing
 * once the player is gone. The flags, timers and probe have no lock of their own.
 */
#include "platform/device/MoviePlayerController.h"

#include <atomic>
#include <cctype>

#include "platform/device/SheetViews.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Color.h"
#include "platform/net/HTTPMessage.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/View.h"

namespace plat {

KX_CLASS_NAMED(MoviePlayerController, "MPMoviePlayerController", kx::Object) {
    c.getter("contentURL", &MoviePlayerController::contentURL);
    c.getter("isFullscreen", &MoviePlayerController::isFullscreen);
    c.getter("isPlaying", &MoviePlayerController::isPlaying);
}

namespace {
// Shared by all players and read when playback starts, so a change does not move an end timer that
// is already running.
std::atomic<double> duration{2.0};

// A file URL whose file is missing cannot play.
bool playable(const std::string& url) {
    if (url.empty()) return false;
    if (url.starts_with("file://")) {
        std::string path = url.substr(7);
        if (auto query = path.find_first_of("?#"); query != std::string::npos) path.resize(query);
        return FileManager::fileExistsAtPath(path);
    }
    // Other schemes pass here; for http(s) the server's answer decides later.
    return true;
}

bool isHttp(const std::string& url) {
    std::string scheme = url.substr(0, url.find(':'));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return url.find(':') != std::string::npos && (scheme == "http" || scheme == "https");
}
}  // namespace

MoviePlayerController::MoviePlayerController() = default;

MoviePlayerController::MoviePlayerController(std::string contentURL) : contentURL_(std::move(contentURL)) {}

MoviePlayerController::~MoviePlayerController() {
    if (endTimer_) endTimer_->invalidate();
    // The teardown this queues holds the stream and not the player, so it can run after the player
    // is destroyed.
    closeProbe();
}

void MoviePlayerController::setPlaybackDuration(double seconds) { duration = seconds; }
double MoviePlayerController::playbackDuration() { return duration; }

kx::Ref<View> MoviePlayerController::view() {
    if (!view_) {
        view_ = sheet::makeSheetView();
        view_->setBackgroundColor(Color::blackColor());
        // The player owns the view, and the view's button keeps this function; a strong reference
        // here would be a cycle that keeps all of them alive.
        kx::Weak<MoviePlayerController> weak = std::static_pointer_cast<MoviePlayerController>(self());
        sheet::addButton(*view_, 0, false, "Done", [weak] {
            if (auto player = weak.lock()) player->setFullscreenAnimated(false, true);
        });
    }
    return view_;
}

void MoviePlayerController::post(const char* name, int reason) {
    kx::Ref<kx::Dictionary> info;
    // Reason 0 is PlaybackEnded, so only a negative value means that no user information is sent.
    if (reason >= 0) info = kx::Dictionary::of({{kMoviePlayerPlaybackDidFinishReasonUserInfoKey, reason}});
    NotificationCenter::defaultCenter().post(name, self(), info);
}

void MoviePlayerController::setFullscreenAnimated(bool fullscreen, bool) {
    if (fullscreen == fullscreen_) return;
    // Set before posting, so an observer of the "will" notification already reads the new state
    // from isFullscreen().
    fullscreen_ = fullscreen;
    kx::Weak<MoviePlayerController> weak = std::static_pointer_cast<MoviePlayerController>(self());
    post(fullscreen ? kMoviePlayerWillEnterFullscreenNotification : kMoviePlayerWillExitFullscreenNotification);
    // The transition ends on a later turn.
    RunLoop::main()->perform([weak, fullscreen] {
        // Uses the captured value, not fullscreen_, so each "did" notification matches its own
        // "will" one even if the state has changed again since.
        if (auto player = weak.lock()) {
            player->post(fullscreen ? kMoviePlayerDidEnterFullscreenNotification
                                    : kMoviePlayerDidExitFullscreenNotification);
        }
    });
}

void MoviePlayerController::play() {
    if (playing_) return;
    // Set before the URL is looked at, because finish() ignores a player that is not playing.
    // isPlaying() is therefore true while the server is still being asked.
    playing_ = true;
    kx::Weak<MoviePlayerController> weak = std::static_pointer_cast<MoviePlayerController>(self());
    if (!playable(contentURL_)) {
        // Put off to a later turn so that play() returns before observers hear of the failure.
        RunLoop::main()->perform([weak] {
            if (auto player = weak.lock()) player->finish(MovieFinishReason::PlaybackError);
        });
        return;
    }
    if (isHttp(contentURL_)) {
        askServer();
        return;
    }
    startPlayback();
}

void MoviePlayerController::startPlayback() {
    kx::Weak<MoviePlayerController> weak = std::static_pointer_cast<MoviePlayerController>(self());
    // Kept in a member so that finish() can cancel it when the movie is stopped early.
    endTimer_ = performAfterDelay(
        [weak] {
            if (auto player = weak.lock()) player->finish(MovieFinishReason::PlaybackEnded);
        },
        duration);
}

void MoviePlayerController::askServer() {
    kx::Weak<MoviePlayerController> weak = std::static_pointer_cast<MoviePlayerController>(self());
    kx::Ref<URL> url = URL::withString(contentURL_);
    kx::Ref<HTTPMessage> request = url ? HTTPMessage::request("GET", url) : nullptr;
    if (request) {
        // The first byte says whether the server has the movie, without fetching all of it.
        request->setHeaderField("Range", std::string("bytes=0-0"));
        probe_ = HTTPReadStream::create(*request);
    }
    if (!probe_) {
        RunLoop::main()->perform([weak] {
            if (auto player = weak.lock()) player->serverAnswered(false);
        });
        return;
    }
    constexpr unsigned kEvents = StreamEvent::OpenCompleted | StreamEvent::HasBytesAvailable | StreamEvent::ErrorOccurred |
                                 StreamEvent::EndEncountered;
    probe_->setClient(kEvents, [weak](HTTPReadStream& stream, unsigned event) {
        auto player = weak.lock();
        // A closed stream keeps its client until its teardown turn, so events from a probe that is
        // no longer the current one are dropped here.
        if (!player || player->probe_.get() != &stream) return;
        if (event == StreamEvent::ErrorOccurred) return player->serverAnswered(false);
        kx::Ref<HTTPMessage> head = stream.responseHeader();
        // Whichever event first finds the header complete settles the answer. Both 206 (the range
        // was honoured) and 200 (it was ignored) count as having the movie; 404 does not.
        if (head && head->isHeaderComplete()) {
            return player->serverAnswered(head->statusCode() >= 200 && head->statusCode() < 300);
        }
        // The stream ended before a complete header came, which counts as no answer.
        if (event == StreamEvent::EndEncountered) player->serverAnswered(false);
    });
    probe_->scheduleInRunLoop(RunLoop::main(), RunLoop::kCommonModes);
    // Counts until the header is complete, not until the movie ends; closeProbe() cancels it.
    probeTimer_ = performAfterDelay(
        [weak] {
            if (auto player = weak.lock()) player->serverAnswered(false);
        },
        kServerAnswerTimeLimit);
    // If an error event has also reported the failure by then, serverAnswered() finds no probe and
    // drops the second answer.
    if (!probe_->open()) {
        RunLoop::main()->perform([weak] {
            if (auto player = weak.lock()) player->serverAnswered(false);
        });
    }
}

void MoviePlayerController::serverAnswered(bool playable) {
    if (!probe_) return;  // answered already, or stopped meanwhile
    // Closing first cancels the time limit and clears probe_, so that a late event or timer cannot
    // answer a second time.
    closeProbe();
    if (!playing_) return;
    if (playable) {
        startPlayback();
    } else {
        finish(MovieFinishReason::PlaybackError);
    }
}

void MoviePlayerController::closeProbe() {
    if (probeTimer_) probeTimer_->invalidate();
    probeTimer_.reset();
    if (!probe_) return;
    // probe_ is empty from here on, which is how the other methods know the question is over; the
    // queued function keeps the stream alive until it is torn down.
    kx::Ref<HTTPReadStream> probe = std::move(probe_);
    probe_.reset();
    // Torn down on a later turn: this may run inside the stream's own callback, which must not
    // be replaced while it runs. Its later events find the player asking no more.
    RunLoop::main()->perform([probe] {
        // The client goes first, so nothing that close() might report can reach it.
        probe->setClient(0, nullptr);
        probe->unscheduleFromRunLoop(RunLoop::main(), RunLoop::kCommonModes);
        probe->close();
    });
}

void MoviePlayerController::stop() {
    if (playing_) finish(MovieFinishReason::UserExited);
}

void MoviePlayerController::finish(MovieFinishReason reason) {
    // Several ends can compete, such as the timer and stop(); the first one wins and later ones do
    // nothing.
    if (!playing_) return;
    playing_ = false;
    if (endTimer_) endTimer_->invalidate();
    endTimer_.reset();
    closeProbe();
    // Posted last, with the state already reset, so an observer that calls play() from this
    // notification starts a new playback instead of being ignored.
    post(kMoviePlayerPlaybackDidFinishNotification, static_cast<int>(reason));
}

}  // namespace plat
