// The "playMovie" type: the movie plays full screen over the active screen in the system's
// player, and the run stays busy until the player has left full screen (the movie ended, it
// could not play, or the user left with the player's own control). A movie that could not play
// fails the run.
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXContinuedRun.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXURL.h"
#include "engine/foundation/KXLog.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/device/MoviePlayerController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace kx {

namespace {

constexpr int kPlayMovie = 100;

// The player and the manager's observation of it, for one run.
class KXMoviePlayback : public Object {
public:
    KXContinuedRun run;
    Ref<plat::MoviePlayerController> player;
    std::vector<plat::NotificationCenter::Token> observations;
    std::string url;
    bool playbackFailed = false;

    void exitedFullscreen() {
        _KXLogVerbose(3, "exitedFullscreen");
        if (player && player->view()) player->view()->removeFromSuperview();
        if (player) player->stop();
        // Keeps itself alive until the notification that called it has returned.
        Ref<Object> keep = self();
        observations.clear();
        if (run.current() && run.manager()->retainedObject().object() == keep) run.manager()->setRetainedObject(Value());
        if (!run.current()) return;
        // A movie that could not play was not shown: the run failed, whatever closed the player.
        if (playbackFailed) run.manager()->setActionError(Value("Unable to play the movie: " + url));
        run.manager()->endContinuedRun();
    }

    void playbackFinished(const plat::Notification& note) {
        Value reason = note.userInfo() ? note.userInfo()->objectForKey(plat::kMoviePlayerPlaybackDidFinishReasonUserInfoKey)
                                       : Value();
        switch (reason.isNumber() ? reason.intValue() : -1) {
            case 0: _KXLogVerbose(3, "playbackFinished. Reason: Playback Ended"); break;
            case 1:
                _KXLogVerbose(2, "playbackFinished. Reason: Playback Error");
                playbackFailed = true;
                break;
            case 2: _KXLogVerbose(3, "playbackFinished. Reason: User Exited"); break;
            default: break;
        }
        if (player) player->setFullscreenAnimated(false, true);
    }
};

void playMovie(KXActionManager& manager, int) {
    Value contentUrl = manager.parameterValueForName("contentUrl");
    if (!contentUrl.isString() || contentUrl.str().empty()) {
        manager.setActionError(Value("URL required for playMovie action"));
        return;
    }
    // Resolved with the parameters already: what the macros put in is taken as it stands, never
    // read for macros again; a resource id names its configured URL, whose own macros resolve.
    auto resources = KXResourceManager::sharedInstance();
    Value resolved;
    {
        KXResourceManager::ResolvedText resolvedText;
        resolved = resources->resolveUrlString(contentUrl);
    }
    if (!resolved.isString()) resolved = contentUrl;
    Ref<KXURL> url = resources->getResourceDefinition(contentUrl) ? KXURL::URLWithString(resolved)
                                                                  : KXURL::URLWithResolvedString(resolved.str());
    Value full = url ? url->fullUrlString() : resolved;
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    Ref<plat::ViewController> screen = delegate ? delegate->activeViewController.lock() : nullptr;
    if (!screen) {
        // Nothing would ever end a run whose player was never shown.
        manager.setActionError(Value("No active screen to play the movie on"));
        return;
    }
    manager.setActionContinues(true);

    auto playback = std::make_shared<KXMoviePlayback>();
    playback->run = KXContinuedRun(manager);
    playback->url = full.isString() ? full.str() : std::string();
    playback->player = std::make_shared<plat::MoviePlayerController>(playback->url);
    Weak<KXMoviePlayback> weak = playback;
    auto& center = plat::NotificationCenter::defaultCenter();
    Ref<Object> sender = playback->player;
    auto logOnly = [](const char* line) {
        return [line](const plat::Notification&) { _KXLogVerbose(3, line); };
    };
    playback->observations.push_back(
        center.addObserver(plat::kMoviePlayerWillEnterFullscreenNotification, sender, logOnly("willEnterFullscreen")));
    playback->observations.push_back(
        center.addObserver(plat::kMoviePlayerDidEnterFullscreenNotification, sender, logOnly("enteredFullscreen")));
    playback->observations.push_back(
        center.addObserver(plat::kMoviePlayerWillExitFullscreenNotification, sender, logOnly("willExitFullscreen")));
    playback->observations.push_back(center.addObserver(
        plat::kMoviePlayerDidExitFullscreenNotification, sender, [weak](const plat::Notification&) {
            if (auto p = weak.lock()) p->exitedFullscreen();
        }));
    playback->observations.push_back(center.addObserver(
        plat::kMoviePlayerPlaybackDidFinishNotification, sender, [weak](const plat::Notification& note) {
            if (auto p = weak.lock()) p->playbackFinished(note);
        }));
    manager.setRetainedObject(Value(playback));

    Ref<plat::View> view = playback->player->view();
    // Inside the screen's view: its own area, wherever the view sits in its superview.
    view->setFrame(screen->view()->bounds());
    screen->view()->addSubview(view);
    playback->player->setFullscreenAnimated(true, true);
    playback->player->play();
}

const bool kRegistered = [] {
    KXActionManager::registerTypePerformer(kPlayMovie, &playMovie);
    return true;
}();

}  // namespace

}  // namespace kx
