// The delegate's small shared services: the global access point, status values, orientations,
// the navigation containers of the root screen, obfuscated strings, the logger's view of the
// delegate, and the two whole-screen overlays (app-modal wait and fade to black).
#include <algorithm>
#include <cmath>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXAppDelegateInternal.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogger.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/screens/KXViewController.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Color.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace kx {

namespace {

// What the logger asks of the application: read from the running delegate on every call, so
// that later changes of levels, opt-in or configuration reach the logger at once.
class DelegateLogHost : public KXLogHost {
public:
    // Takes the delegate by shared reference but keeps only a weak one, so the logger's hold on
    // this host doesn't prolong the delegate's life. Each query that needs the delegate locks it
    // afresh and has a fallback answer for when it is gone.
    explicit DelegateLogHost(const Ref<KXAppDelegate>& delegate) : delegate_(delegate) {}

    bool countsRepeatedLines() const override { return true; }

    // Answers -1 once the delegate is gone, a value the logger has to accept as a level; the
    // console level below follows the same rule.
    int logReportLevel() const override {
        auto d = delegate_.lock();
        return d ? static_cast<int>(d->logReportLevel) : -1;
    }
    int logConsoleLevel() const override {
        auto d = delegate_.lock();
        return d ? static_cast<int>(d->logConsoleLevel) : -1;
    }
    bool logAnalyticsToConsole() const override {
        auto d = delegate_.lock();
        return d && d->logAnalyticsToConsole;
    }
    bool optedIn() const override {
        auto d = delegate_.lock();
        return d && d->optedIn;
    }
    // False has two sources here: the delegate is gone, or the delegate itself declined to start
    // the upload.
    bool startLogUpload(const std::string& accessKey, const std::string& secretKey) override {
        auto d = delegate_.lock();
        return d && d->startLogUpload(accessKey, secretKey);
    }
    bool optInAnswered() const override {
        auto d = delegate_.lock();
        return d && d->optInAnswered;
    }
    // The identifiers are worked out when asked for: the logger's set-up asks before the
    // launch has stored them.
    Value getKXID() const override {
        auto d = delegate_.lock();
        if (!d) return {};
        // The stored identifier wins, and the delegate's getter runs only while that field is
        // still empty. If both come up empty the caller gets a nil Value rather than an empty
        // string, so a nil test is enough to detect a missing identifier.
        std::string id = d->uniqueKXIdentifier.empty() ? d->getKXID() : d->uniqueKXIdentifier;
        return id.empty() ? Value() : Value(id);
    }
    Value getKXMAID() const override {
        auto d = delegate_.lock();
        if (!d) return {};
        std::string id = d->uniqueKXMAIdentifier.empty() ? d->getKXMAID() : d->uniqueKXMAIdentifier;
        return id.empty() ? Value() : Value(id);
    }
    Value obfuscatedString(std::string_view key) const override {
        auto d = delegate_.lock();
        return d ? d->obfuscatedString(key) : Value();
    }
    bool hasCurrentConfig() const override {
        // The loaded check stands first so that the short circuit keeps this query away from the
        // shared manager until the config infos are in.
        return KXConfigManager::configInfosLoaded() && KXConfigManager::sharedInstance()->currentConfigUid();
    }
    std::string currentConfigUid() const override {
        auto uid = KXConfigManager::sharedInstance()->currentConfigUid();
        // A missing uid and one that is not a string both come back as an empty string.
        return uid && uid->isString() ? uid->str() : std::string();
    }
    std::uint64_t currentConfigVersion() const override {
        Ref<KXConfig> config = KXConfigManager::sharedInstance()->currentConfig();
        // Version 0 is also the answer when no config is current.
        return config ? static_cast<std::uint64_t>(config->version_) : 0;
    }
    bool suppressesAnalytic(std::int64_t code) const override {
        Ref<KXConfig> config = KXConfigManager::sharedInstance()->currentConfig();
        // Without a config, or with a config that has no list, nothing is suppressed.
        if (!config || !config->suppressAnalytics_) return false;
        for (const Value& v : *config->suppressAnalytics_) {
            // Entries that are not numbers are skipped instead of being converted, so a code
            // written as text in the list suppresses nothing.
            if (v.isNumber() && v.int64Value() == code) return true;
        }
        return false;
    }

private:
    Weak<KXAppDelegate> delegate_;
};

// Each mask is 1 shifted left by the platform's orientation number, so the values can be combined
// by OR: portrait with both landscapes is 2 + 8 + 16 = 26.
constexpr unsigned kMaskPortrait = 2;
constexpr unsigned kMaskPortraitUpsideDown = 4;
constexpr unsigned kMaskLandscapeRight = 8;
constexpr unsigned kMaskLandscapeLeft = 16;

// No member points at the overlay views; these tags are the only way the set, layout, clear and
// unfade methods find them again. They must stay distinct from each other and from other tags used
// under the root view.
constexpr long kTagAppModal = 1234321;
constexpr long kTagAppModalWait = 12321;
constexpr long kTagFade = 64222;

}  // namespace

namespace app_internal {

void installLogHost(const Ref<KXAppDelegate>& delegate) {
    KXLogger::setHost(std::make_shared<DelegateLogHost>(delegate));
}

Ref<plat::View> rootView(const KXAppDelegate& delegate) {
    return delegate.rootController ? delegate.rootController->view() : nullptr;
}

}  // namespace app_internal

// ---- status values

void KXAppDelegate::setStatusValueForKey(const Value& value, std::string_view key) {
    // Nil is stored as an empty string, so clearing a status with nil or with "" leaves the same
    // entry behind, and a later read gives an empty string in both cases.
    bool empty = value.isNil() || (value.isString() && value.str().empty());
    status_->setObjectForKey(empty ? Value(std::string()) : value, Value(key));
}

Value KXAppDelegate::statusValueForKey(std::string_view key) const { return status_->objectForKey(key); }

// ---- orientations

unsigned KXAppDelegate::supportedInterfaceOrientationsForConfigOrApp() {
    // A current config decides alone: the bundle's list is read only when there is no config, and
    // the two are never merged. A config with all four flags off therefore ends at the portrait
    // fallback, not at the bundle's list.
    unsigned mask = 0;
    if (Ref<KXConfig> config = KXConfigManager::sharedInstance()->currentConfig()) {
        if (config->orientationPortrait_) mask |= kMaskPortrait;
        if (config->orientationPortraitUpsideDown_) mask |= kMaskPortraitUpsideDown;
        if (config->orientationLandscapeLeft_) mask |= kMaskLandscapeLeft;
        if (config->orientationLandscapeRight_) mask |= kMaskLandscapeRight;
    } else if (auto bundle = plat::Bundle::mainBundle()) {
        if (Ref<Array> listed = bundle->objectForInfoDictionaryKey("UISupportedInterfaceOrientations").array()) {
            auto has = [&](const char* name) { return listed->containsObject(Value(name)); };
            if (has("UIInterfaceOrientationPortrait")) mask |= kMaskPortrait;
            if (has("UIInterfaceOrientationPortraitUpsideDown")) mask |= kMaskPortraitUpsideDown;
            if (has("UIInterfaceOrientationLandscapeLeft")) mask |= kMaskLandscapeLeft;
            if (has("UIInterfaceOrientationLandscapeRight")) mask |= kMaskLandscapeRight;
        }
    }
    // The result always has at least one bit set; a missing, empty or unrecognised list means
    // portrait.
    return mask == 0 ? kMaskPortrait : mask;
}

unsigned KXAppDelegate::applicationSupportedInterfaceOrientationsForWindow(plat::Application&, plat::Window*) {
    // The active screen has the say if it is a KXViewController. When it is gone or of another
    // type, the app-wide answer applies; the window plays no part in the choice.
    if (auto screen = std::dynamic_pointer_cast<KXViewController>(activeViewController.lock())) {
        return screen->supportedInterfaceOrientations();
    }
    return supportedInterfaceOrientationsForConfigOrApp();
}

plat::Rect KXAppDelegate::orientationRelativeScreenBounds() const {
    plat::Device device = plat::Device::current();
    // Sorting the two sides makes the result independent of the way round the device reports them:
    // 1024 by 768 and 768 by 1024 both give 1024 wide in landscape and 768 wide in portrait.
    double shorter = std::min(device.screenWidth(), device.screenHeight());
    double longer = std::max(device.screenWidth(), device.screenHeight());
    return currentOrientationIsLandscape() ? plat::Rect(0, 0, longer, shorter) : plat::Rect(0, 0, shorter, longer);
}

bool KXAppDelegate::currentOrientationIsLandscape() const {
    int orientation = statusBarOrientation();
    // 3 and 4 are the platform's two landscape orientations, the same numbers that give the mask
    // bits 8 and 16.
    return orientation == 3 || orientation == 4;
}

// ---- containers

Ref<KXNavigationController> KXAppDelegate::navigationController() const {
    // Null when the root is some other kind of controller. Callers use this cast, and the one for
    // the tab bar, to find out which layout the app runs with.
    return std::dynamic_pointer_cast<KXNavigationController>(rootController);
}

Ref<KXTabBarController> KXAppDelegate::tabBarController() const {
    return std::dynamic_pointer_cast<KXTabBarController>(rootController);
}

Ref<plat::ViewController> KXAppDelegate::activeNavigationController() const {
    // A navigation root is the answer itself; only a tab bar root needs the look at its selected
    // tab.
    if (Ref<KXNavigationController> nav = navigationController()) return nav;
    Ref<KXTabBarController> tabs = tabBarController();
    if (!tabs) return nullptr;
    Ref<plat::ViewController> selected = tabs->selectedViewController();
    if (!selected) return nullptr;
    if (auto nav = std::dynamic_pointer_cast<plat::NavigationController>(selected)) {
        // A selected stack without any screens is passed over in favour of the tab bar's More
        // controller.
        if (!nav->viewControllers().empty()) return nav;
        return tabs->moreNavigationController();
    }
    // The selected tab is a plain screen here, so the result is whatever stack encloses it,
    // possibly none.
    return selected->navigationController();
}

Ref<plat::NavigationController> KXAppDelegate::frontNavigationController(std::string* why) const {
    return frontNavigationControllerOver(activeNavigationController(), why);
}

// Yields the stack that new screens can go on: the base stack if nothing covers it, or the
// presented one if that is a KXNavigationController. On failure it returns null and fills in the
// reason; on success the text is left untouched, and callers who don't need it may pass null.
Ref<plat::NavigationController> KXAppDelegate::frontNavigationControllerOver(const Ref<plat::ViewController>& container,
                                                                             std::string* why) {
    auto base = std::dynamic_pointer_cast<plat::NavigationController>(container);
    if (!base) {
        if (why) *why = "there is no navigation stack";
        return nullptr;
    }
    // A presentation is recorded on the outermost container (the tab bar), not on the stack
    // that asked for it: asking the stack alone would find nothing in front of it.
    Ref<plat::ViewController> front = base->frontmostPresentedViewController();
    if (!front) return base;
    // Any other kind of presentation blocks the request, because a screen pushed on the base stack
    // would lie hidden behind it.
    if (auto modal = std::dynamic_pointer_cast<KXNavigationController>(front)) return modal;
    if (why) *why = front->classNameText() + " is presented already";
    return nullptr;
}

// ---- obfuscated strings

Value KXAppDelegate::obfuscatedString(std::string_view key) const {
    return obfuscatedStringForConfig(key, KXConfigManager::sharedInstance()->currentConfig());
}

// ---- app-modal overlay

bool KXAppDelegate::isAppModal() const {
    // The dimming view alone marks the modal state; the wait indicator is not consulted.
    Ref<plat::View> root = app_internal::rootView(*this);
    return root && root->viewWithTag(kTagAppModal) != nullptr;
}

void KXAppDelegate::setAppModal(const Value& message) {
    Ref<plat::View> root = app_internal::rootView(*this);
    if (!root) return;
    std::string text = message.isString() ? message.str() : std::string();
    // While an indicator is already up, a further call only changes its text. This keeps a second
    // dimming layer from piling up, so calls need no matching number of clears.
    if (auto wait = std::dynamic_pointer_cast<KXActivityIndicatorView>(root->viewWithTag(kTagAppModalWait))) {
        wait->setMessage(text);
        wait->setNeedsDisplay();
        return;
    }
    // The root view's own area: it sits below the status bar, so its frame would leave a band
    // of the navigation bar undimmed and hang below the screen.
    auto dim = std::make_shared<plat::View>(root->bounds());
    // Lets the dimming follow the root view when its size changes, for example on rotation.
    dim->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    dim->setBackgroundColor(plat::Color::blackColor());
    dim->setAlpha(0.4);
    dim->setTag(kTagAppModal);
    // Added before the indicator, so that the indicator lies above the dimming and keeps its full
    // brightness.
    root->addSubview(dim);
    auto wait = std::make_shared<KXActivityIndicatorView>();
    wait->setMessage(text);
    wait->setTag(kTagAppModalWait);
    root->addSubview(wait);
    wait->show();
}

void KXAppDelegate::layoutAppModal() {
    Ref<plat::View> root = app_internal::rootView(*this);
    if (!root) return;
    // Both views are looked up separately, so the call does nothing when no overlay is up. The
    // dimming takes the root's bounds again, and the indicator recentres itself.
    if (Ref<plat::View> dim = root->viewWithTag(kTagAppModal)) dim->setFrame(root->bounds());
    if (auto wait = std::dynamic_pointer_cast<KXActivityIndicatorView>(root->viewWithTag(kTagAppModalWait))) {
        wait->moveCenter();
    }
}

void KXAppDelegate::clearAppModal() {
    Ref<plat::View> root = app_internal::rootView(*this);
    if (!root) return;
    // Removes whichever of the two views is present, which makes clearing without a preceding set
    // harmless.
    if (Ref<plat::View> dim = root->viewWithTag(kTagAppModal)) dim->removeFromSuperview();
    if (auto wait = std::dynamic_pointer_cast<KXActivityIndicatorView>(root->viewWithTag(kTagAppModalWait))) {
        wait->hide();
        wait->removeFromSuperview();
    }
}

// ---- fade to black

void KXAppDelegate::fadeAppWithDuration(double seconds) {
    Ref<plat::View> root = app_internal::rootView(*this);
    if (!root) return;
    plat::Rect screen = orientationRelativeScreenBounds();
    // A square of twice the longer side, centred on the root view, covers the screen at any angle
    // of a rotation. With a 320 by 480 screen and root bounds of 320 by 460 at the origin, the
    // side is 960 and the square starts at (-320, -250).
    double side = 2 * std::max(screen.size.width, screen.size.height);
    plat::Rect rootBounds = root->bounds();
    double cx = rootBounds.origin.x + rootBounds.size.width / 2;
    double cy = rootBounds.origin.y + rootBounds.size.height / 2;
    auto fade = std::make_shared<plat::View>(plat::Rect(cx - side / 2, cy - side / 2, side, side));
    fade->setBackgroundColor(plat::Color::blackColor());
    // Starts transparent, so that the animation below has a range to run through, from 0 to 1.
    fade->setAlpha(0);
    fade->setTag(kTagFade);
    // The duration travels with the view, so that the unfade takes as long as the fade did.
    auto carrier = std::make_shared<plat::View>(plat::Rect(0, 0, 0, 0));
    carrier->setHidden(true);
    // A tag holds whole numbers only, hence milliseconds: 0.5 seconds travels as 500 and is
    // divided by 1000 again in unfadeApp. The carrier has to remain the first subview, since that
    // is where unfadeApp looks.
    carrier->setTag(checkedInteger<long>(seconds * 1000));
    fade->addSubview(carrier);
    root->addSubview(fade);
    plat::View::beginAnimationsContext("fadeApp", Value());
    plat::View::setAnimationDuration(seconds);
    // The change of alpha is animated because it lies between the begin and commit calls; moved
    // outside them, the screen would turn black at once.
    fade->setAlpha(1.0);
    plat::View::commitAnimations();
}

void KXAppDelegate::unfadeApp() {
    Ref<plat::View> root = app_internal::rootView(*this);
    if (!root) return;
    Ref<plat::View> fade = root->viewWithTag(kTagFade);
    // Without a preceding fade there is nothing to undo.
    if (!fade) return;
    // Falls back to a duration of 0 if the view carries no subview.
    double seconds = fade->subviews().empty() ? 0 : static_cast<double>(fade->subviews().front()->tag()) / 1000;
    Weak<plat::View> weakFade = fade;
    plat::View::beginAnimationsContext("unfadeApp", Value());
    plat::View::setAnimationDuration(seconds);
    // The black view may leave only after the animation has ended, or the fade would be cut short.
    // The handler ignores whether the animation ran to completion, so an interrupted one also
    // removes the view, and its weak reference copes with a view that is already gone.
    plat::View::setAnimationDidStopHandler([weakFade](const std::string&, bool, const Value&) {
        if (Ref<plat::View> view = weakFade.lock()) view->removeFromSuperview();
    });
    fade->setAlpha(0);
    plat::View::commitAnimations();
}

}  // namespace kx
