// The base screen's own actions: the repeating timer, the one-shot trigger, the heartbeat of
// subclasses, shakes (and the return to the master configuration they may ask for) and the
// banner.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/macros/KXConfiguredText.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/config/KXURL.h"
#include "engine/screens/KXModalController.h"
#include "engine/screens/KXStoreLink.h"
#include "engine/screens/KXViewController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXWebView.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Error.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/View.h"

namespace kx {

using NSStringAdditions::descriptiveString;
using NSStringAdditions::isEmpty;

namespace {
// Class-wide state shared by every screen (main thread only).
double lastShake = -1e18;
bool bannerIsLoading = false;
bool bannerIsModal = false;
// The screen whose banner is loading, so that its end can clear the flag.
const KXViewController* bannerLoader = nullptr;

// What the banner's web view reports, handed to its screen (the screen is not the web view's
// delegate itself: a web screen is the delegate of its own page).
class BannerDelegate : public KXWebViewDelegate {
public:
    explicit BannerDelegate(Weak<KXViewController> screen) : screen_(std::move(screen)) {}
    bool webViewShouldStartLoadWithRequest(plat::WebView&, const std::string& url,
                                           plat::WebViewNavigationType type) override {
        if (KXStoreLink::isStoreLink(url)) {
            KXStoreLink::follow(url);
            return false;
        }
        auto screen = screen_.lock();
        return screen ? screen->bannerShouldStartLoad(type == plat::WebViewNavigationType::LinkClicked) : true;
    }
    void webViewDidStartLoad(plat::WebView&) override {
        if (auto screen = screen_.lock()) screen->bannerWebViewDidStartLoad();
    }
    void webViewDidFinishLoad(plat::WebView&) override {
        if (auto screen = screen_.lock()) screen->bannerWebViewDidFinishLoad();
    }
    void webViewDidFailLoadWithError(plat::WebView&, const Ref<Error>& error) override {
        if (auto screen = screen_.lock()) {
            screen->bannerWebViewDidFailLoad(error ? Value(error->localizedDescription()) : Value(),
                                             error ? error->localizedFailureReason() : Value());
        }
    }
    void webViewDidReceiveJSNotificationWithDictionary(KXWebView&, const Ref<Dictionary>&) override {
        _KXLogVerbose(3, "Webview sent JS notification");
    }

private:
    Weak<KXViewController> screen_;
};
}  // namespace

bool KXViewController::isActiveScreen() const {
    return KXAppDelegate::appDelegate()->activeViewController.lock().get() == this;
}

unsigned KXViewController::secondsFromInterval(const Value& interval, std::string* why) {
    if (interval.isNil() || (interval.isString() && interval.str().empty())) return 0;
    // Only text holds macros: a number given (a configuration's <integer>) is the interval itself,
    // where resolving it gave empty text and started nothing.
    Value resolved = KXConfiguredText::isText(interval) ? KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(
                                               interval, itemContext(), fieldContext())
                                         : interval;
    if (isEmpty(resolved)) return 0;
    Value number = KXDataTypeHelper::coerceObjectToType(resolved, 2);
    if (!number.isNumber()) {
        if (why) *why = "the interval " + descriptiveString(resolved) + " is not a number of seconds";
        return 0;
    }
    // Intervals are positive whole seconds; anything else (0, a negative number, a fraction of
    // a second) would start a timer that never runs its action.
    const long long whole = checkedInteger<long long>(number.doubleValue());
    if (whole < 1) {
        if (why) *why = "the interval " + descriptiveString(resolved) + " is not one second or more";
        return 0;
    }
    return whole > 1000000000 ? 1000000000u : static_cast<unsigned>(whole);
}

namespace {
// An interval as the screen keeps it to start again with: its text, or a number's.
std::optional<KXTemplateText> intervalText(const Value& interval) {
    if (interval.isBoolean() || !KXTemplateText::accepts(interval)) return std::nullopt;
    return KXTemplateText::fromValue(interval);
}
}  // namespace

// ---- timer

void KXViewController::startTimer(const Value& interval) {
    timerInterval_ = intervalText(interval);
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    std::string why;
    unsigned seconds = secondsFromInterval(interval, &why);
    if (!why.empty()) {
        // Called by name, the run that asked for it fails: nothing would ever tick.
        _KXLogVerbose(2, "Screen %@ starts no timer: %@", uid(), Value(why));
        KXNamedCall::refuse(why + ": no timer is started");
        return;
    }
    // Called by name, a timer that would never run an action fails the run that asked for it.
    if (seconds != 0 && !timerAction_) KXNamedCall::refuse("the screen has no timer action to run");
    if (seconds == 0 || !timerAction_) return;
    seconds = std::max(seconds, kMinimumTimerSeconds);
    Weak<KXViewController> weak = me();
    timer_ = plat::Timer::make(seconds, true, [weak](plat::Timer& t) {
        if (auto screen = weak.lock()) screen->tick(t);
    });
    timer_->setTolerance((seconds + 1) / 10.0);
    plat::RunLoop::main()->addTimer(timer_, plat::RunLoop::kDefaultMode);
}

void KXViewController::tick(plat::Timer& t) {
    if (&t != timer_.get() || !isActiveScreen()) return;
    if (!timerAction_) {
        stopTimer();
        return;
    }
    ++timerTicks_;
    runEventAction(timerAction_);
}

void KXViewController::stopTimer() {
    if (!timer_) return;
    timerInterval_.reset();
    timerTicks_ = 0;
    timer_->invalidate();
    timer_.reset();
}

void KXViewController::killTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

// ---- trigger

void KXViewController::setTrigger(const Value& interval) {
    triggerInterval_ = intervalText(interval);
    killTrigger();
    std::string why;
    unsigned seconds = secondsFromInterval(interval, &why);
    if (!why.empty()) {
        _KXLogVerbose(2, "Screen %@ sets no trigger: %@", uid(), Value(why));
        KXNamedCall::refuse(why + ": no trigger is set");
        return;
    }
    // Called by name, a trigger that would never run an action fails the run that asked for it.
    if (seconds != 0 && !triggerAction_) KXNamedCall::refuse("the screen has no trigger action to run");
    if (seconds == 0 || !triggerAction_) return;
    seconds = std::max(seconds, kMinimumTimerSeconds);
    Weak<KXViewController> weak = me();
    trigger_ = plat::Timer::make(seconds, false, [weak](plat::Timer& t) {
        if (auto screen = weak.lock()) screen->fireTrigger(t);
    });
    trigger_->setTolerance((seconds + 1) / 10.0);
    plat::RunLoop::main()->addTimer(trigger_, plat::RunLoop::kDefaultMode);
}

void KXViewController::fireTrigger(plat::Timer& t) {
    if (&t != trigger_.get() || !isActiveScreen() || !triggerAction_) return;
    Ref<KXConfiguredAction> action = triggerAction_;
    setTrigger({});
    runEventAction(action);
}

void KXViewController::killTrigger() {
    if (trigger_) trigger_->invalidate();
    trigger_.reset();
}

// ---- heartbeat

void KXViewController::startHeartbeat() {
    killHeartbeat();
    if (heartbeatPeriod_ == 0) return;
    Weak<KXViewController> weak = me();
    heartbeat_ = plat::Timer::make(heartbeatPeriod_, true, [weak](plat::Timer& t) {
        if (auto screen = weak.lock()) screen->beat(t);
    });
    heartbeat_->setTolerance((heartbeatPeriod_ + 1) / 10.0);
    plat::RunLoop::main()->addTimer(heartbeat_, plat::RunLoop::kDefaultMode);
}

void KXViewController::beat(plat::Timer& t) {
    if (&t == heartbeat_.get() && isActiveScreen()) heartbeat();
}

void KXViewController::killHeartbeat() {
    if (heartbeat_) heartbeat_->invalidate();
    heartbeat_.reset();
}

void KXViewController::heartbeat() { _KXLogVerbose(3, "Heartbeat"); }

// ---- shake

void KXViewController::motionEndedWithEvent(plat::EventSubtype motion, plat::Event*) {
    auto delegate = KXAppDelegate::appDelegate();
    if (delegate->blockShake || motion != plat::EventSubtype::MotionShake) return;
    double now = plat::Clock::now();
    if (now - lastShake < kShakeInterval) return;
    auto configs = KXConfigManager::sharedInstance();
    auto master = configs->masterConfig();
    if (master && master->displayViaShakeAction_) {
        _KXLogVerbose(3, "Display master Config via shake action");
        Weak<KXViewController> weak = me();
        plat::RunLoop::main()->performAfterDelay(
            [weak] {
                if (auto screen = weak.lock()) screen->invokeReturnToMasterConfig(true);
            },
            0);
    } else if (shakeAction_ && shakeAction_->actionEnabledForItemAndKey(itemContext(), fieldContext())) {
        runAction(shakeAction_);
    } else if (auto current = configs->currentConfig();
               current && current->shakeActionId_ && !current->shakeActionId_->empty()) {
        KXActionManager::sharedInstance()->invokeActionId(
            Value(*current->shakeActionId_), {.item = itemContext(), .key = fieldContext(), .idKey = itemIdKeyPath()});
    }
    lastShake = now;
}

// ---- banner

bool KXViewController::bannerLoading() { return bannerIsLoading; }

void KXViewController::resetBannerState() {
    bannerIsLoading = false;
    bannerIsModal = false;
    bannerLoader = nullptr;
}

void KXViewController::resolveBanner() {
    if (isEmpty(bannerContentTemplate_ ? Value(*bannerContentTemplate_) : Value()) || !isViewLoaded()) return;
    // Only a content view has the pins a banner goes in.
    auto content = std::dynamic_pointer_cast<KXContentView>(view());
    if (!content) return;
    Ref<plat::View> banner = content->viewWithTag(kBannerTag);
    if (!banner) {
        const Class* cls = Class::named("KXWebView");
        banner = cls ? std::dynamic_pointer_cast<plat::View>(cls->create()) : nullptr;
        if (!banner) return;
        banner->setTag(kBannerTag);
        banner->setFrame(plat::Rect{0, 0, 0, KXAppDelegate::appDelegate()->iPadIdiom ? 90.0 : 50.0});
        if (bannerOnBottom_) content->insertBottomPinAtIndex(banner, 0);
        else content->insertTopPinAtIndex(banner, 0);
    }
    auto web = std::dynamic_pointer_cast<KXWebView>(banner);
    if (!web) return;
    if (!bannerDelegate_) bannerDelegate_ = std::make_shared<BannerDelegate>(me());
    web->setDelegate(bannerDelegate_);
    auto macros = KXMacroManager::sharedInstance();
    if (bannerIsLoading) return;
    if (bannerContentIsUrl_) {
        Value text = macros->resolveUrl(Value(*bannerContentTemplate_));
        // Resolved just now: what a value put in is not read for macros again.
        Ref<plat::URL> url = KXURL::NSURLWithResolvedString(text);
        if (!url) {
            _KXLogVerbose(2, "KXViewController banner: Unable to load. Error: %@\nReason: %@", Value("bad URL"), text);
            return;
        }
        web->loadRequest(url->absoluteString());
    } else {
        // A page: values from data are data in it, placed by where they land (text, links, scripts).
        Value html = macros->resolveHtmlWithItem(Value(*bannerContentTemplate_), Value());
        web->loadHTMLStringBaseURL(html.isString() ? html.str() : std::string(), "");
    }
    bannerIsLoading = true;
    bannerIsModal = false;
    bannerLoader = this;
}

void KXViewController::bannerWebViewDidStartLoad() { _KXLogVerbose(3, "Webview started loading"); }

void KXViewController::bannerWebViewDidFinishLoad() {
    bannerIsLoading = false;
    bannerLoader = nullptr;
    _KXLogVerbose(3, "Webview finished loading");
}

void KXViewController::bannerWebViewDidFailLoad(const Value& description, const Value& reason) {
    bannerIsLoading = false;
    bannerLoader = nullptr;
    _KXLogVerbose(2, "KXViewController banner: Unable to load. Error: %@\nReason: %@", description, reason);
}

bool KXViewController::bannerShouldStartLoad(bool linkClicked) {
    if (!linkClicked || bannerIsModal || !isViewLoaded()) return true;
    Ref<plat::View> banner = view()->viewWithTag(kBannerTag);
    if (!banner) return true;
    if (auto content = std::dynamic_pointer_cast<KXContentView>(view())) content->removePinOrOverlay(banner);
    banner->removeFromSuperview();
    auto modal = std::make_shared<KXModalController>();
    modal->addView(banner);
    if (banner->respondsTo("setScalesPageToFit:")) banner->setValueForKey(Value(true), "scalesPageToFit");
    std::string transition = bannerTransition_ ? *bannerTransition_ : "";
    std::transform(transition.begin(), transition.end(), transition.begin(), [](unsigned char c) { return std::tolower(c); });
    modal->setModalTransitionStyle(transition == "fliphorizontal"  ? plat::ModalTransitionStyle::FlipHorizontal
                                   : transition == "crossdissolve" ? plat::ModalTransitionStyle::CrossDissolve
                                                                   : plat::ModalTransitionStyle::CoverVertical);
    presentViewControllerAnimatedCompletion(modal, true, {});
    bannerIsModal = true;
    return true;
}

void KXViewController::endBannerLoadOf(const KXViewController* screen) {
    // A screen that goes while its banner loads must not block every later banner.
    if (bannerLoader == screen) {
        bannerIsLoading = false;
        bannerLoader = nullptr;
    }
}

}  // namespace kx
