#pragma once
// The system's movie player: plays the movie at a URL in a view of its own, optionally full
// screen, and posts its notifications on the default notification centre in the platform's
// order: entering full screen posts the will-enter notification at once and the did-enter one
// on a later main run-loop turn (leaving likewise); playback finishes, with its reason in the
// user information, when the movie has played its length (kept as a setting here, there being
// no media to decode), at once with an error for a file URL that names no file, or when the
// player is stopped. An http(s) movie is asked for first (its first byte, on the main run
// loop): one its server does not give (an error status, no answer, a broken exchange) finishes
// with an error too, as a missing file does; playback starts once the server has answered. The view's "Done" button is the user leaving full screen. Created by name
// as "MPMoviePlayerController".
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class HTTPReadStream;
class Timer;
class View;

inline constexpr const char* kMoviePlayerWillEnterFullscreenNotification = "MPMoviePlayerWillEnterFullscreenNotification";
inline constexpr const char* kMoviePlayerDidEnterFullscreenNotification = "MPMoviePlayerDidEnterFullscreenNotification";
inline constexpr const char* kMoviePlayerWillExitFullscreenNotification = "MPMoviePlayerWillExitFullscreenNotification";
inline constexpr const char* kMoviePlayerDidExitFullscreenNotification = "MPMoviePlayerDidExitFullscreenNotification";
inline constexpr const char* kMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
inline constexpr const char* kMoviePlayerPlaybackDidFinishReasonUserInfoKey = "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";

// Reasons, numbered as the platform numbers them.
enum class MovieFinishReason { PlaybackEnded = 0, PlaybackError = 1, UserExited = 2 };

class MoviePlayerController : public kx::Object {
    KX_DECLARE_CLASS(MoviePlayerController)
public:
    MoviePlayerController();
    explicit MoviePlayerController(std::string contentURL);
    ~MoviePlayerController() override;

    // How long every movie plays (seconds; runner and tests).
    static void setPlaybackDuration(double seconds);
    static double playbackDuration();

    const std::string& contentURL() const { return contentURL_; }
    // Made on first use.
    kx::Ref<View> view();
    bool isFullscreen() const { return fullscreen_; }
    void setFullscreenAnimated(bool fullscreen, bool animated);
    bool isPlaying() const { return playing_; }
    void play();
    // Stops playback; a playing movie finishes as ended by the user.
    void stop();

    // How long the server of an http(s) movie has to answer (seconds).
    static constexpr double kServerAnswerTimeLimit = 30;

private:
    void finish(MovieFinishReason reason);
    void post(const char* name, int reason = -1);
    void startPlayback();
    void askServer();
    void serverAnswered(bool playable);
    void closeProbe();

    std::string contentURL_;
    kx::Ref<View> view_;
    kx::Ref<Timer> endTimer_;
    // The request that asks an http(s) movie's server, and its time limit.
    kx::Ref<HTTPReadStream> probe_;
    kx::Ref<Timer> probeTimer_;
    bool fullscreen_ = false;
    bool playing_ = false;
};

}  // namespace plat
