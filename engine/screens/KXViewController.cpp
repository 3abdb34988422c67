/*
 * Takes a screen from construction through loading, appearing and disappearing to destruction, and
 * registers its fields and methods under the names by which configurations and calls reach them.
 * Appearing comes in two steps: viewWillAppear makes the screen the active one, applies overrides
 * and builds the bars, then viewDidAppear queues the configured action and starts timer, trigger
 * and heartbeat. viewWillDisappear undoes the second step and leaves the data store;
 * viewDidDisappear gives up the active place and the bar items. Work that has to wait goes to the
 * main run loop, mostly through weak links, so that a waiting call does not keep a closed screen
 * alive. The analytics share two time stamps and a running total of visible seconds, which the
 * create, appear, disappear and destroy records fill and read in that order.
 */
#include "engine/screens/KXViewController.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXManagedItem.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXStyle.h"
#include "engine/foundation/KXHelpers.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "engine/foundation/KXNamedCall.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

using NSStringAdditions::descriptiveString;
using NSStringAdditions::isEmpty;

// The quoted names are the contract with configurations, which set and read members by them: a
// member can be renamed freely here, but a changed string no longer matches the definitions that
// use it.
KX_CLASS(KXViewController, plat::ViewController) {
    c.field("uid", &KXViewController::uid_);
    c.field("tag", &KXViewController::tag_);
    // Registered as a getter because the value is worked out at each read; contentFrame,
    // rootDataSource, isBottom and navDepth below are computed in the same way and have no field
    // behind them.
    c.getter("mainView", &KXViewController::mainView);
    c.getter("contentFrame", &KXViewController::contentFrameText);
    c.field("viewCreated", &KXViewController::viewCreated_);
    c.field("viewLastAppeared", &KXViewController::viewLastAppeared_);
    c.field("lifetimeVisible", &KXViewController::lifetimeVisible_);
    c.field("dataSource", &KXViewController::dataSource_);
    c.field("dataSourceId", &KXViewController::dataSourceId_);
    c.field("dataSourceShareKey", &KXViewController::dataSourceShareKey_);
    c.field("dataSourceKeyPath", &KXViewController::dataSourceKeyPath_);
    c.field("itemIdKeyPath", &KXViewController::itemIdKeyPath_);
    c.field("dataSourceLoading", &KXViewController::dataSourceLoading_);
    c.getter("rootDataSource", &KXViewController::rootDataSource);
    c.field("titleTemplate", &KXViewController::titleTemplate_);
    c.field("displayStatusBar", &KXViewController::displayStatusBar_);
    c.field("displayTitleBar", &KXViewController::displayTitleBar_);
    c.field("extendedLayout", &KXViewController::extendedLayout_);
    c.field("activityIndicator", &KXViewController::activityIndicator_);
    c.field("activityMessage", &KXViewController::activityMessage_);
    c.field("activityWaitType", &KXViewController::activityWaitType_);
    c.field("controlStyleId", &KXViewController::controlStyleId_);
    c.field("titleBarStyleId", &KXViewController::titleBarStyleId_);
    c.field("toolBarStyleId", &KXViewController::toolBarStyleId_);
    c.field("popoverStyleId", &KXViewController::popoverStyleId_);
    c.field("popoverMenuStyleId", &KXViewController::popoverMenuStyleId_);
    c.field("orientationPortrait", &KXViewController::orientationPortrait_);
    c.field("orientationPortraitUpsideDown", &KXViewController::orientationPortraitUpsideDown_);
    c.field("orientationLandscapeRight", &KXViewController::orientationLandscapeRight_);
    c.field("orientationLandscapeLeft", &KXViewController::orientationLandscapeLeft_);
    c.field("fadeOnRotate", &KXViewController::fadeOnRotate_);
    c.field("searchBarStyleId", &KXViewController::searchBarStyleId_);
    c.field("searchBarType", &KXViewController::searchBarType_);
    c.field("displaySearchBar", &KXViewController::displaySearchBar_);
    c.field("searchAction", &KXViewController::searchAction_);
    c.field("searchText", &KXViewController::searchText_);
    c.field("actions", &KXViewController::actions_);
    c.field("centerTitleActions", &KXViewController::centerTitleActions_);
    c.field("centerTitleMomentary", &KXViewController::centerTitleMomentary_);
    c.field("centerTitleSelectedIndex", &KXViewController::centerTitleSelectedIndex_);
    c.field("centerTitleTapAction", &KXViewController::centerTitleTapAction_);
    c.field("leftTitleActions", &KXViewController::leftTitleActions_);
    c.field("leftTitleSelectedIndex", &KXViewController::leftTitleSelectedIndex_);
    c.field("leftTitleMomentary", &KXViewController::leftTitleMomentary_);
    c.field("rightTitleActions", &KXViewController::rightTitleActions_);
    c.field("rightTitleSelectedIndex", &KXViewController::rightTitleSelectedIndex_);
    c.field("rightTitleMomentary", &KXViewController::rightTitleMomentary_);
    c.field("visibleCenterNavActions", &KXViewController::visibleCenterNavActions_);
    c.field("visibleLeftNavActions", &KXViewController::visibleLeftNavActions_);
    c.field("visibleRightNavActions", &KXViewController::visibleRightNavActions_);
    c.field("viewDidAppearAction", &KXViewController::viewDidAppearAction_);
    c.field("shakeAction", &KXViewController::shakeAction_);
    c.field("timerInterval", &KXViewController::timerInterval_);
    c.field("timerAction", &KXViewController::timerAction_);
    c.field("timerTicks", &KXViewController::timerTicks_);
    c.field("triggerInterval", &KXViewController::triggerInterval_);
    c.field("triggerAction", &KXViewController::triggerAction_);
    c.getter("isBottom", &KXViewController::isBottom);
    c.getter("navDepth", &KXViewController::navDepth);
    c.field("bannerContentTemplate", &KXViewController::bannerContentTemplate_);
    c.field("bannerContentIsUrl", &KXViewController::bannerContentIsUrl_);
    c.field("bannerOnBottom", &KXViewController::bannerOnBottom_);
    c.field("bannerTransition", &KXViewController::bannerTransition_);
    c.field("tags", &KXViewController::tags_);
    c.field("clientContextOverrides", &KXViewController::clientContextOverrides_);
    c.field("baseOverrides", &KXViewController::baseOverrides_);
    c.field("userDict", &KXViewController::userDict_);
    c.field("searchBar", &KXViewController::searchBar_);
    c.field("controlStyle", &KXViewController::controlStyle_);
    c.field("titleBarStyle", &KXViewController::titleBarStyle_);
    c.field("toolBarStyle", &KXViewController::toolBarStyle_);
    c.field("searchBarStyle", &KXViewController::searchBarStyle_);
    // Methods with an argument carry a colon in their name and describe the argument, so the two
    // forms of markAllItemsAsViewed are separate entries.
    methodTaking(c, "invokeReturnToMasterConfig:", &KXViewController::invokeReturnToMasterConfig, {{"fresh", ArgumentKind::Boolean, false}});
    methodTaking(c, "applyProperties:", &KXViewController::applyProperties, {{"properties", ArgumentKind::Dictionary}});
    methodTaking(c, "markAllItemsAsViewedWithDatetime:", &KXViewController::markAllItemsAsViewedWithDatetime, {{"datetime", ArgumentKind::Date, false}});
    c.method("markAllItemsAsViewed", &KXViewController::markAllItemsAsViewed);
    c.method("refreshDataSource", &KXViewController::refreshDataSource);
    c.method("reloadAndRefreshDataSource", &KXViewController::reloadAndRefreshDataSource);
    c.method("showTitleBar", &KXViewController::showTitleBar);
    c.method("hideTitleBar", &KXViewController::hideTitleBar);
    c.method("toggleTitleBar", &KXViewController::toggleTitleBar);
    c.method("showStatusBar", &KXViewController::showStatusBar);
    c.method("hideStatusBar", &KXViewController::hideStatusBar);
    c.method("toggleStatusBar", &KXViewController::toggleStatusBar);
    c.method("showToolBar", &KXViewController::showToolBar);
    c.method("hideToolBar", &KXViewController::hideToolBar);
    c.method("toggleToolBar", &KXViewController::toggleToolBar);
    c.method("showSearchBar", &KXViewController::showSearchBar);
    c.method("hideSearchBar", &KXViewController::hideSearchBar);
    c.method("toggleSearchBar", &KXViewController::toggleSearchBar);
    c.method("addModalDone", &KXViewController::addModalDone);
    c.method("addModalCancel", &KXViewController::addModalCancel);
    c.method("showActivityIndicator", &KXViewController::showActivityIndicator);
    c.method("hideActivityIndicator", &KXViewController::hideActivityIndicator);
    c.method("stopTimer", &KXViewController::stopTimer);
    methodTaking(c, "startTimer:", &KXViewController::startTimer, {{"interval", ArgumentKind::Number}});
    methodTaking(c, "setTrigger:", &KXViewController::setTrigger, {{"interval", ArgumentKind::Number}});
    c.conforms("KXDataBind");
    c.conforms("KXRestoreLocation");
    c.conforms("KXOnDataSourceUpdatedListener");
}

// The class is looked up by its registered name at each call, so this code needs no header of the
// class it asks about. An absent value or a null object gives false as well.
bool isKindOfNamed(const Value& object, const char* className) {
    const Class* cls = Class::named(className);
    return cls && object.isObject() && object.object() && object.object()->isKindOf(*cls);
}

namespace {
// Goes from false to true once, in the exit handler, and is not set back. Being atomic, it can be
// read by a destructor on another thread.
std::atomic<bool> exiting{false};
}  // namespace

void noteScreenMade() {
    // Screens still held when the process ends are destroyed after the logger and the
    // managers are gone: they must not record then. The handler is registered once the first
    // screen exists, after the singletons it guards, so it runs before their destruction.
    static std::once_flag once;
    // Exit handlers and destructors of statics run in the reverse of the order in which they were
    // registered or constructed, so a handler registered late runs early. call_once keeps later
    // screens from adding more handlers.
    std::call_once(once, [] { std::atexit([] { exiting = true; }); });
}

bool processIsExiting() { return exiting; }

namespace {
// An unset text is passed on as an absent value, so descriptiveString decides how a missing uid
// reads in the records.
Value descriptive(const std::optional<std::string>& s) { return Value(descriptiveString(s ? Value(*s) : Value())); }
}  // namespace

// The action lists and dictionaries exist from the start, so they can be filled without a null
// check. The three lists of visible actions are not made here and stay null until something sets
// them.
KXViewController::KXViewController()
    : dataSourceShareKey_(std::string("shared")),
      actions_(Array::make()),
      centerTitleActions_(Array::make()),
      leftTitleActions_(Array::make()),
      rightTitleActions_(Array::make()),
      tags_(Dictionary::make()),
      clientContextOverrides_(Dictionary::make()),
      baseOverrides_(Dictionary::make()),
      userDict_(Dictionary::make()) {
    noteScreenMade();
}

KXViewController::~KXViewController() {
    // The timers hold only weak links back, but nothing should stay scheduled for a screen
    // that is gone.
    for (Ref<plat::Timer>* t : {&timer_, &trigger_, &heartbeat_}) {
        if (*t) (*t)->invalidate();
    }
    // The loading flag of banners is class-wide and outlives this screen: left set, it would go on
    // standing for a load whose screen is gone.
    endBannerLoadOf(this);
    // The destroy record uses the screen's own fields and not its item context: inside this
    // destructor the parts of a derived screen are already gone, and virtual calls reach the base
    // versions.
    logViewDestroyAnalytic();
}

void KXViewController::setUid(const Value& uid) {
    // Anything but a string, a number included, clears the uid, and uid() then gives an absent
    // value.
    if (uid.isString()) uid_ = uid.str();
    else uid_.reset();
}

void KXViewController::controllerWillReceiveProperties(const Ref<Dictionary>&) {}
void KXViewController::controllerDidReceiveProperties(const Ref<Dictionary>&) {}

// ---- views

void KXViewController::willLoadView() {
    setInterfaceOrientation();
    auto delegate = KXAppDelegate::appDelegate();
    // On other devices with no modifier in force the overrides wait for viewWillAppear, which
    // applies them unconditionally and as properties.
    if (delegate->iPadIdiom || !delegate->currentOrientationModifier.empty()) applyOverrides(false);
    // Styles come after the overrides because those can swap configuration keys, the style ids
    // among them.
    setStyles();
}

void KXViewController::loadView() {
    willLoadView();
    plat::ViewController::loadView();
}

Ref<plat::View> KXViewController::mainView() {
    // Asking for the view loads it when it does not exist yet, so reading mainView has that effect
    // too. A content view whose main view is still unset is returned itself.
    Ref<plat::View> v = view();
    // A content view names its main view; any other view is its own.
    if (auto content = std::dynamic_pointer_cast<KXContentView>(v); content && content->mainView()) {
        return content->mainView();
    }
    return v;
}

Ref<plat::View> KXViewController::standardContentView() {
    // Checked before view() is touched: on an unloaded screen that call would first load a view,
    // just to have it replaced below, and from within a loadView it would ask for the view being
    // made.
    if (isViewLoaded()) {
        if (auto content = std::dynamic_pointer_cast<KXContentView>(view())) return content;
        _KXLogVerbose(2, "Standard contentView has been requested when another view class has already been created. "
                         "Replacing current view.");
    }
    // The screen's bounds are a starting size; the flexible width and height let the view follow
    // its superview from then on.
    auto content = std::make_shared<KXContentView>(KXAppDelegate::appDelegate()->orientationRelativeScreenBounds());
    content->setAutoresizesSubviews(true);
    content->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    // Replaces whatever view was there. Subviews of a replaced view are not carried over, so
    // callers should ask for the content view before adding to it.
    setView(content);
    return content;
}

plat::Rect KXViewController::contentFrame() {
    Ref<plat::View> v = view();
    // Without extended layout the frame is returned as it is, and the guides play no part.
    if (!extendedLayout_) return v->frame();
    // Content that runs under the bars starts below what covers the view's top and ends above
    // what covers its bottom. The guides measure that against the view itself: our containers
    // lay a screen out between their bars already, and counting the navigation bar's height
    // again would push the content down by the bar a second time. The area is the view's own
    // (its superview, a container's view, may be larger than the place it gives the screen).
    plat::Rect super = v->superview() ? v->superview()->frame() : plat::Rect::zero();
    // A view outside any superview counts as having no size, which makes the resulting width and
    // height zero.
    plat::Size size = v->superview() ? v->frame().size : plat::Size{0, 0};
    const double top = topLayoutGuideLength();
    const double bottom = bottomLayoutGuideLength();
    // For a view of 320 by 480 with 64 covered on top and 49 at the bottom, the height is 480 - 64
    // - 49 = 367 and y is 64. A view only 100 high would come to -13, which the lower bound turns
    // into 0.
    return plat::Rect{super.origin.x, top, size.width, std::max(0.0, size.height - top - bottom)};
}

std::string KXViewController::contentFrameText() {
    return isViewLoaded() ? plat::toString(contentFrame()) : std::string();
}

void KXViewController::viewDidLoad() {
    // Sets viewCreated_, which the destroy record needs: a screen whose view never loaded leaves
    // no destroy record either.
    logViewCreateAnalytic();
    plat::ViewController::viewDidLoad();
}

// ---- appearance

void KXViewController::viewWillAppear(bool animated) {
    // Set first, so that the steps below already find this screen as the delegate's active one.
    KXAppDelegate::appDelegate()->activeViewController = me();
    // Must precede resolveControls and resolveTitleBar, which would otherwise build the bars from
    // the keys of the former orientation.
    applyOverrides(true);
    plat::ViewController::viewWillAppear(animated);
    resolveControls(animated);
    resolveTitleBar(animated);
    // A managed item source is refreshed through the main run loop instead of in the middle of the
    // appearance; if the screen is gone by then, the weak link finds nothing and the refresh is
    // skipped.
    if (isKindOfNamed(resolvedDataSource(), "KXManagedItemSource")) {
        Weak<KXViewController> weak = me();
        plat::RunLoop::main()->perform([weak] {
            if (auto screen = weak.lock()) screen->refreshDataSource();
        });
    }
    resolveErrorView();
    // Stamps viewLastAppeared_, from which the disappear record later measures the visible time.
    logViewAnalytic(kKXAnalyticViewAppear);
}

void KXViewController::viewDidAppear(bool animated) {
    // Motion events go to the first responder, so the screen must become it to receive shakes;
    // viewWillDisappear gives the place up again.
    becomeFirstResponder();
    plat::ViewController::viewDidAppear(animated);
    // A screen made without a configured uid (the splash, a drill-down) is named by its class.
    if (uid().isString()) {
        _KXLogVerbose(3, "Raise event: viewDidAppear - uid = '%@'", uid());
    } else {
        _KXLogVerbose(3, "Raise event: viewDidAppear - %@ (no uid)", Value(classInfo().name()));
    }
    Weak<KXViewController> weak = me();
    // The zero delay queues the action until this method has returned, so styles, timer and
    // trigger are in place before it runs. The count of retries starts at 0.
    plat::RunLoop::main()->performAfterDelay(
        [weak] {
            if (auto screen = weak.lock()) screen->invokeViewDidAppearAction(0);
        },
        0);
    correctOrientationAfterAppearing();
    if (auto nav = navigationController()) {
        nav->navigationBar()->setNeedsDisplay();
        // Raised before applyStyles is called, and just for a screen in a navigation controller,
        // which is where there is a navigation bar to style.
        applyTitleBarStyle_ = true;
    }
    applyStyles();
    // A period of 0 means that the screen has no heartbeat.
    if (heartbeatPeriod_ != 0) startHeartbeat();
    // viewWillDisappear kills the timer and the trigger, so both are set up anew at each
    // appearance. The interval is handed over as text, and its macros are resolved at that time;
    // an unset interval goes as an absent value.
    startTimer(timerInterval_ ? Value(*timerInterval_) : Value());
    setTrigger(triggerInterval_ ? Value(*triggerInterval_) : Value());
}

void KXViewController::invokeViewDidAppearAction(int retry) {
    if (!viewDidAppearAction_) return;
    auto actions = KXActionManager::sharedInstance();
    // A running action list blocks as well as a running action, because a list may be between two
    // of its actions.
    if (!actions->actionRunning() && !actions->listRunning()) {
        runEventAction(viewDidAppearAction_);
        return;
    }
    // The first call has retry 0 and each blocked call queues the next with one more. The call
    // with retry 21 is the 22nd check, about 21 x 0.2 = 4.2 s after the first, and it gives up.
    if (retry >= kViewDidAppearRetries) {
        _KXLogVerbose(1, "Unable to run viewDidAppear action after multiple retries.");
        return;
    }
    _KXLogVerbose(3, "Not safe to run viewDidAppear action. Will retry in 0.2s");
    // The chain of retries does not hold the screen: once the screen is destroyed, the next call
    // does nothing and queues no other.
    Weak<KXViewController> weak = me();
    plat::RunLoop::main()->performAfterDelay(
        [weak, retry] {
            if (auto screen = weak.lock()) screen->invokeViewDidAppearAction(retry + 1);
        },
        0.2);
}

void KXViewController::viewWillDisappear(bool animated) {
    plat::ViewController::viewWillDisappear(animated);
    hideActivityIndicator();
    // Heartbeat, timer and trigger end here and not in the destructor alone, since a screen
    // covered by another one stays alive in the navigation stack and would go on firing.
    killHeartbeat();
    killTimer();
    killTrigger();
    resignFirstResponder();
    // The analytics read the item context; that must not register the screen with the store
    // again right after it stopped observing (a popped screen would be called back).
    quietBinding_ = true;
    logViewAnalytic(kKXAnalyticViewDisappear);
    quietBinding_ = false;
    // Comes after the analytics, so that nothing done for them can follow the removal of the
    // observer.
    KXDataStore::sharedInstance()->stopNotifyingObserverByAnyDataSource(self());
}

void KXViewController::viewDidDisappear(bool animated) {
    auto delegate = KXAppDelegate::appDelegate();
    // When one screen replaces another, the new one's viewWillAppear comes before the old one's
    // viewDidDisappear. The delegate may thus already name the new screen, and an unconditional
    // reset would wipe that out.
    if (delegate->activeViewController.lock().get() == this) delegate->activeViewController.reset();
    Ref<plat::NavigationItem> item = navigationItem();
    // The flags tell which items this screen marked as its own. Others stay in place, such as the
    // buttons of addModalDone and addModalCancel, which raise no flag.
    if (setTitleView_) item->setTitleView(nullptr);
    if (setLeftButton_) item->setLeftBarButtonItem(nullptr);
    if (setRightButton_) item->setRightBarButtonItem(nullptr);
    setTitleView_ = setLeftButton_ = setRightButton_ = false;
    plat::ViewController::viewDidDisappear(animated);
}

void KXViewController::runAction(const Ref<KXConfiguredAction>& action, const Value& sender, const Value& rect) {
    if (!action) return;
    // Item and id key path are read when the action runs, not when it was configured, so it works
    // on the item the screen has at that moment. A null action is ignored, which lets callers pass
    // unset keys.
    action->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(itemContext(), fieldContext(), itemIdKeyPath(), sender,
                                                                 rect);
}

void KXViewController::runEventAction(const Ref<KXConfiguredAction>& action) {
    if (!action) return;
    // No control started this run, so sender and rectangle are absent; the screen goes along as
    // the origin in the last argument.
    action->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(itemContext(), fieldContext(), itemIdKeyPath(), {}, {},
                                                                 Value(self()));
}

// ---- position in the navigation stack

bool KXViewController::isBottom() const {
    auto nav = navigationController();
    // The test for an empty stack must come before front(), which is undefined on an empty vector.
    return nav && !nav->viewControllers().empty() && nav->viewControllers().front().get() == this;
}

unsigned KXViewController::navDepth() const {
    auto nav = navigationController();
    // The bottom screen has depth 0 and the third has 2. A screen held by some other container,
    // and so not itself in the stack, ends with kNotFound just like one without a navigation
    // controller.
    if (!nav) return kNotFound;
    const auto& stack = nav->viewControllers();
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (stack[i].get() == this) return static_cast<unsigned>(i);
    }
    return kNotFound;
}

Ref<plat::ViewController> KXViewController::getTopLocationAwareViewController(
    const Ref<plat::NavigationController>& nav) {
    if (!nav) return nullptr;
    const auto& stack = nav->viewControllers();
    // Searches from the top down: with two engine screens below a plain platform controller, the
    // upper of the two is returned.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (isKindOfNamed(Value(*it), "KXViewController") || isKindOfNamed(Value(*it), "KXTableViewController")) {
            return *it;
        }
    }
    return nullptr;
}

void KXViewController::addModalDone() {
    // The button is held by the navigation item, which belongs to the screen; a strong reference
    // in its handler would close a cycle and keep the screen from ever being destroyed.
    Weak<KXViewController> weak = me();
    navigationItem()->setRightBarButtonItem(plat::BarButtonItem::withSystemItem(
        plat::BarButtonSystemItem::Done, [weak](plat::BarButtonItem&) {
            if (auto screen = weak.lock()) screen->done();
        }));
}

void KXViewController::addModalCancel() {
    Weak<KXViewController> weak = me();
    navigationItem()->setLeftBarButtonItem(plat::BarButtonItem::withSystemItem(
        plat::BarButtonSystemItem::Cancel, [weak](plat::BarButtonItem&) {
            if (auto screen = weak.lock()) screen->cancel();
        }));
}

// Done and cancel do the same on the base screen: the parent dismisses what it presented, and
// without a parent nothing happens. They are separate virtual methods so that a derived screen can
// treat them differently.
void KXViewController::done() {
    if (auto parent = parentViewController()) parent->dismissViewControllerAnimatedCompletion(true, {});
}

void KXViewController::cancel() {
    if (auto parent = parentViewController()) parent->dismissViewControllerAnimatedCompletion(true, {});
}

// ---- view analytics

void KXViewController::logViewCreateAnalytic() {
    // Called from viewDidLoad, so a view that is loaded again restarts both the lifetime and the
    // visible total.
    viewCreated_ = plat::Clock::date();
    lifetimeVisible_ = 0;
    _KXLogAnalyticVerbose(kKXAnalyticViewCreate, descriptive(uid_));
}

std::string KXViewController::itemAnalyticText() {
    Value item = itemContext();
    // The two markers differ: \"[none]\" means there is no item, \"[unknown]\" that there is one
    // but no key path to name it by. The second test also guards the dereference of the optional
    // below.
    if (item.isAbsent()) return "[none]";
    if (isEmpty(itemIdKeyPath())) return "[unknown]";
    std::string display = KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(item, *itemIdKeyPath_, {});
    return *itemIdKeyPath_ + " = " + descriptiveString(Value(display));
}

void KXViewController::logViewAnalytic(const char* format) {
    Value source(KXControllerManager::controllerSourceContext(self()));
    Value item(itemAnalyticText());
    double now = plat::Clock::date().sinceReferenceDate;
    // Compares the characters, not the pointers, so an equal text from another place counts as the
    // appear format too.
    if (std::string_view(format) == kKXAnalyticViewAppear) {
        viewLastAppeared_ = plat::Clock::date();
        _KXLogAnalyticVerbose(format, descriptive(uid_), source, item);
        return;
    }
    // A screen that appeared at second 100 and disappears at 130 adds 30, so a former total of 12
    // becomes 42. Without a recorded appearance 0 is added.
    double seconds = viewLastAppeared_ ? now - viewLastAppeared_->sinceReferenceDate : 0.0;
    lifetimeVisible_ += seconds;
    _KXLogAnalyticVerbose(format, descriptive(uid_), source, item, seconds);
}

void KXViewController::logViewDestroyAnalytic() {
    // At process exit the logger may already be destroyed, so nothing is recorded. The reset of
    // viewCreated_ below turns a second call into a no-op.
    if (!viewCreated_ || processIsExiting()) return;
    double lifetime = plat::Clock::date().sinceReferenceDate - viewCreated_->sinceReferenceDate;
    _KXLogAnalyticVerbose(kKXAnalyticViewDestroy, descriptive(uid_), lifetimeVisible_, lifetime);
    viewCreated_.reset();
    lifetimeVisible_ = 0;
}

// ---- loading indicator

void KXViewController::enableActivityIndicator() {
    if (!activityIndicator_) activityIndicator_ = std::make_shared<KXActivityIndicatorView>(plat::Rect::zero());
}

bool KXViewController::isActivityIndicatorShowing() const {
    return activityIndicator_ && !activityIndicator_->isHidden();
}

void KXViewController::showActivityIndicator() {
    // Keeps a repeated call from adding the indicator to the view again.
    if (isActivityIndicatorShowing()) return;
    enableActivityIndicator();
    activityIndicator_->setWaitType(activityWaitType_);
    if (activityMessage_ && !activityMessage_->empty()) activityIndicator_->setMessage(*activityMessage_);
    view()->addSubview(activityIndicator_);
    activityIndicator_->show();
}

void KXViewController::hideActivityIndicator() {
    if (!activityIndicator_) return;
    activityIndicator_->hide();
    activityIndicator_->removeFromSuperview();
    // Letting go of the indicator also drops its progress and message, so the next one is set up
    // from the current configuration.
    activityIndicator_.reset();
}

void KXViewController::setProgress(float progress) {
    // Progress reported while no indicator exists is dropped, not kept for the next one.
    if (activityIndicator_) activityIndicator_->setProgress(progress);
}

// ---- return to the master configuration

namespace {
// Class-wide: every screen shares one pending return to the master configuration. Main
// thread only.
int returnToMasterRetries = 0;
}  // namespace

int KXViewController::returnToMasterRetryCount() { return returnToMasterRetries; }
void KXViewController::resetReturnToMasterRetryCount() { returnToMasterRetries = 0; }

void KXViewController::invokeReturnToMasterConfig(bool fresh) {
    // Retries pass false and get through; a new request during a pending series would start a
    // second series on the same counter.
    if (fresh && returnToMasterRetries > 0) return;
    if (KXActionManager::sharedInstance()->canRunAction()) {
        returnToMasterRetries = 0;
        KXConfigManager::sharedInstance()->displayMasterConfig(true);
        return;
    }
    // The first blocked call raises the counter to 1 and queues a retry. The 20th retry finds it
    // at 20 and gives up, about 20 x 0.2 = 4 s after the request.
    if (returnToMasterRetries < kReturnToMasterRetries) {
        ++returnToMasterRetries;
        _KXLogVerbose(3, "Not safe to run displayMasterConfig action. Will retry in 0.2s");
        // A strong reference on purpose, unlike the weak links elsewhere: if the retry vanished
        // with its screen, the shared counter would stay above 0 and fresh requests from any
        // screen would be dropped.
        auto screen = me();
        plat::RunLoop::main()->performAfterDelay([screen] { screen->invokeReturnToMasterConfig(false); },
                                                 kReturnToMasterRetryDelay);
        return;
    }
    // Back to 0 before the alert, so the next request can start a new series.
    returnToMasterRetries = 0;
    _KXLogVerbose(1, "Unable to run displayMasterConfig action after multiple retries.");
    auto alert = plat::AlertView::withTitle("", localized("strUnableToReturnToMaster"), me(),
                                            localized("strOK"), {});
    alert->show();
}

// ---- actions over the screen's items

void KXViewController::markAllItemsAsViewedWithDatetime(const Value& datetime) {
    // Called by name, marking nothing fails the run that asked (with the reason), not only a line.
    if (listContext().isAbsent()) {
        _KXLogVerbose(2, "Attempt to mark items viewed with no list context.");
        KXNamedCall::refuse("the screen shows no list of items to mark as viewed");
        return;
    }
    Value date = datetime;
    // Text is converted before anything is marked, so a date that cannot be read leaves both the
    // store and the items unchanged.
    if (date.isString()) {
        date = KXTypeDateTimeHelper::objectFromString(date.str());
        if (!date.isDate()) {
            _KXLogVerbose(2, "Mark all items viewed: the datetime %@ is no date, no action taken", datetime);
            KXNamedCall::refuse("the datetime \"" + datetime.str() + "\" reads as no date");
            return;
        }
    } else if (!date.isAbsent() && !date.isDate()) {
        _KXLogVerbose(2, "Mark current item viewed action: datetime parameter must be string or date class, no "
                         "action taken");
        KXNamedCall::refuse("the datetime must be a date or text, not " + datetime.description());
        return;
    }
    Ref<Array> items = listContext().array();
    // The store is marked before the items in memory; if that fails, the method returns and no
    // item shows a date that the store does not have.
    Value marked = KXManagedItem::markItemsAsViewedInSourceWithShareKeyWithDate(items, dataSourceId(),
                                                                              dataSourceShareKey(), date);
    if (marked.isAbsent()) {
        KXNamedCall::refuse("the items of the data source " + dataSourceId().description() + " could not be marked");
        return;
    }
    // Without a given date, the value returned by the store's marking serves as the stamp, so the
    // items in memory carry that same value.
    const Value stamp = date.isAbsent() ? marked : date;
    for (const Value& item : *items) {
        // Dictionaries take the key directly, while other objects get it by key-value coding,
        // which can throw for a key they do not know.
        if (auto dict = item.dictionary()) dict->setObjectForKey(stamp, Value("kxmi_viewDate"));
        else if (item.isObject() && item.object()) {
            // The try is inside the loop, so one item that refuses the key does not keep the
            // following ones from getting theirs.
            try {
                item.object()->setValueForKey(stamp, "kxmi_viewDate");
            } catch (const Exception&) {
                // An item that cannot hold the date keeps none; the store has the mark.
            }
        }
    }
}

}  // namespace kx
