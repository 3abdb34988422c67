/*
 * Turns input from a person, a test or the system into calls on windows, view controllers and
 * delegates. Touches are checked and hit-tested in screen coordinates, gathered into one event and
 * sent through sendEvent to the windows they began in; tap, drag and the other gestures are built
 * from the same calls. A change of device orientation is walked through the controllers on screen.
 * Views marked during a run-loop turn are laid out and drawn by a turn observer. Alerts and local
 * notifications sit in lists here, with one timer armed for the earliest fire date.
 */
#include "platform/ui/Application.h"

#include <mutex>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "platform/device/Device.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ApplicationNotifications.h"
#include "platform/ui/LocalNotification.h"
#include "platform/ui/PersonInput.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/ViewInternal.h"
#include "platform/ui/Window.h"

namespace plat {

KX_CLASS_NAMED(Application, "UIApplication", Responder) {
    c.accessor("applicationIconBadgeNumber", &Application::applicationIconBadgeNumber,
               &Application::setApplicationIconBadgeNumber);
    c.accessor("idleTimerDisabled", &Application::isIdleTimerDisabled, &Application::setIdleTimerDisabled);
    c.accessor("statusBarHidden", &Application::isStatusBarHidden, &Application::setStatusBarHidden);
}

// The pending timer is cancelled here; its callback also holds the application weakly.
Application::~Application() {
    if (notificationTimer_) notificationTimer_->invalidate();
}

namespace {
// The application and its settings are never destroyed: threads the application detached may still
// reach them while static objects are torn down at exit.
kx::Ref<Application>& sharedSlot() {
    static auto& app = *new kx::Ref<Application>();
    return app;
}
}  // namespace

// Created on first use, and again after the slot was set to null.
kx::Ref<Application> Application::sharedApplication() {
    auto& app = sharedSlot();
    if (!app) {
        app = std::make_shared<Application>();
        // Raised after the slot is filled: a thread that reads the new count with acquire order
        // also sees the writes made before it.
        delegateChanges_.fetch_add(1, std::memory_order_release);
    }
    return app;
}

// A replacement takes over the windows and the key window, so windows registered with the old
// application can still be found and touched. Passing null empties the slot, and the next
// sharedApplication() starts with a new application and no windows.
void Application::setSharedApplication(kx::Ref<Application> app) {
    auto& slot = sharedSlot();
    if (app && slot && app != slot) {
        app->windows_ = slot->windows_;
        app->keyWindow_ = slot->keyWindow_;
    }
    slot = std::move(app);
    delegateChanges_.fetch_add(1, std::memory_order_release);
}

Rect Application::statusBarFrame() const {
    if (statusBarHidden_) return Rect::zero();
    return Rect(0, 0, Device::current().screenWidth(), kStatusBarHeight);
}

// The handlers decide first: canOpenHandler_ gives the answer if set, and otherwise a urlHandler_
// counts as able to open anything. With neither, a non-empty scheme is enough: "tel:1" passes,
// ":1" and "tel" do not.
bool Application::canOpenURL(const std::string& url) const {
    if (canOpenHandler_) return canOpenHandler_(url);
    if (urlHandler_) return true;
    auto colon = url.find(':');
    return colon != std::string::npos && colon > 0;
}

namespace {
// Guards the host string; readers get a copy made while the lock is held, never a reference into
// it.
plat::Mutex storeHostLock;
std::string& storeHost() {
    static auto& host = *new std::string("apps.store.example");
    return host;
}
}  // namespace

std::string Application::storeLinkHost() {
    std::lock_guard guard(storeHostLock);
    return storeHost();
}

void Application::setStoreLinkHost(std::string host) {
    std::lock_guard guard(storeHostLock);
    storeHost() = std::move(host);
}

// A URL is recorded in openedURLs_ only when it was taken. With a handler set, its result alone
// decides and canOpenURL is not asked.
bool Application::openURL(const std::string& url) {
    bool taken = urlHandler_ ? urlHandler_(url) : canOpenURL(url);
    if (taken) openedURLs_.push_back(url);
    return taken;
}

// The list holds windows weakly; those already destroyed are left out, and the returned references
// keep the others alive while the caller walks them.
std::vector<kx::Ref<Window>> Application::windows() const {
    std::vector<kx::Ref<Window>> out;
    for (const auto& w : windows_) {
        if (auto live = w.lock()) out.push_back(std::move(live));
    }
    return out;
}

// Registration order is stacking order for windowAt. A window registered again keeps its old place
// and does not move to the front.
void Application::registerWindow(const kx::Ref<Window>& window) {
    std::erase_if(windows_, [](const kx::Weak<Window>& w) { return w.expired(); });
    for (const auto& w : windows_) {
        if (w.lock() == window) return;
    }
    windows_.push_back(window);
}

void Application::setKeyWindow(const kx::Ref<Window>& window) { keyWindow_ = window; }

kx::Ref<Window> Application::windowAt(Point p) const {
    // Front-most first: the windows shown last lie on top.
    auto all = windows();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const auto& w = *it;
        if (w->isHidden()) continue;
        if (w->frame().contains(p)) return w;
    }
    return nullptr;
}

namespace {

// Screen to window coordinates: take off the frame's origin, add the bounds' origin. With a frame
// at (0, 20) and bounds at (0, 0), screen (10, 50) becomes (10, 30). toScreen is the exact
// inverse.
Point toWindow(const Window& w, Point screen) {
    Rect f = w.frame();
    Rect b = w.bounds();
    return Point{screen.x - f.origin.x + b.origin.x, screen.y - f.origin.y + b.origin.y};
}

Point toScreen(const Window& w, Point p) {
    Rect f = w.frame();
    Rect b = w.bounds();
    return Point{p.x - b.origin.x + f.origin.x, p.y - b.origin.y + f.origin.y};
}

const char* phaseName(TouchPhase phase) {
    switch (phase) {
    case TouchPhase::Began: return "began";
    case TouchPhase::Moved: return "moved";
    case TouchPhase::Stationary: return "stationary";
    case TouchPhase::Ended: return "ended";
    case TouchPhase::Cancelled: return "cancelled";
    }
    return "?";
}

}  // namespace

// Applies a set of finger changes as one event. It is all or nothing up to delivery: a bad change
// throws before any touch is altered. A finger may appear once per event, and an empty list sends
// nothing.
void Application::sendTouches(const std::vector<TouchChange>& changes) {
    if (changes.empty()) return;
    // Check the whole event before anything changes.
    std::set<int> named;
    for (const auto& c : changes) {
        if (!named.insert(c.finger).second) {
            kx::throwException(kx::kNSInvalidArgumentException,
                               "finger " + std::to_string(c.finger) + " changes twice in one event");
        }
        // Began needs a finger that is up; Moved, Ended and Cancelled need one that is down.
        // Stationary is refused because it is worked out below for the fingers that are not named.
        bool isDown = down_.count(c.finger) != 0;
        if (c.phase == TouchPhase::Stationary ||
            (c.phase == TouchPhase::Began ? isDown : !isDown)) {
            kx::throwException(kx::kNSInvalidArgumentException,
                               std::string("finger ") + std::to_string(c.finger) + " cannot have " +
                                   phaseName(c.phase) + (isDown ? " while down" : " while not down"));
        }
    }

    double now = Clock::now();
    auto event = std::make_shared<Event>();
    event->type_ = EventType::Touches;
    event->timestamp_ = now;
    // Fingers already down start as stationary, with the previous location equal to the present
    // one. The changes below overwrite the named ones, so a moved finger ends up with its old
    // point in previousLocation_ and the new one in location_.
    for (auto& [finger, touch] : down_) {
        touch->phase_ = TouchPhase::Stationary;
        touch->previousLocation_ = touch->location_;
    }
    for (const auto& c : changes) {
        if (c.phase == TouchPhase::Began) {
            auto touch = std::make_shared<Touch>();
            touch->finger_ = c.finger;
            touch->phase_ = TouchPhase::Began;
            touch->timestamp_ = now;
            double since = now - lastTap_.time;
            // Continues a series of taps when the last lift was recently enough, near enough and
            // timed by the same clock; times from two clocks cannot be compared. After a first tap
            // lastTap_.count is 1, so a quick touch on the same spot gets 2; otherwise counting
            // restarts at 1.
            bool again = lastTap_.clock.lock() == Clock::installed() && since >= 0 && since <= kMultiTapInterval &&
                         std::hypot(c.point.x - lastTap_.point.x, c.point.y - lastTap_.point.y) <= kMultiTapDistance;
            touch->tapCount_ = again ? lastTap_.count + 1 : 1;
            if (auto window = windowAt(c.point)) {
                touch->window_ = window;
                touch->location_ = toWindow(*window, c.point);
                touch->previousLocation_ = touch->location_;
                touch->view_ = window->hitTestWithEvent(touch->location_, event.get());
                // A view that takes one finger at a time does not get a second one.
                if (touch->view_ && !touch->view_->isMultipleTouchEnabled()) {
                    // down_ already holds fingers that began earlier in this same event, so when
                    // two land together on a single-touch view the first one listed keeps it. The
                    // later touch loses its view but keeps its window.
                    for (auto& [other, t] : down_) {
                        if (t->view_ == touch->view_) touch->view_.reset();
                    }
                }
            } else {
                touch->location_ = touch->previousLocation_ = c.point;
            }
            down_[c.finger] = touch;
            continue;
        }
        auto& touch = down_.at(c.finger);
        touch->phase_ = c.phase;
        touch->timestamp_ = now;
        // A cancelled touch keeps its last location and does not count as a tap.
        if (c.phase == TouchPhase::Cancelled) continue;
        // A touch belongs to the window it began in, even when the finger has moved outside it.
        // With no window the screen point is stored as it is.
        auto window = touch->window();
        touch->location_ = window ? toWindow(*window, c.point) : c.point;
        if (c.phase == TouchPhase::Ended) lastTap_ = LastTap{c.point, now, touch->tapCount_, Clock::installed()};
    }
    // The event carries every finger that is down, stationary ones included, as well as those
    // lifting now.
    for (auto& [finger, touch] : down_) event->touches_.push_back(touch);

    // The fingers that lifted or were cancelled are gone after the event, whatever the
    // handlers do.
    struct Done {
        Application& app;
        Event* previous;
        // A destructor does this so that it also happens when a handler throws. Lifted touches
        // have to stay in down_ until delivery is over.
        ~Done() {
            app.currentEvent_ = previous;
            std::erase_if(app.down_, [](const auto& entry) {
                return entry.second->phase_ == TouchPhase::Ended || entry.second->phase_ == TouchPhase::Cancelled;
            });
        }
    } done{*this, currentEvent_};
    currentEvent_ = event.get();
    auto keep = self();
    notePersonInput();
    sendEvent(*event);
}

// Each window gets the event once, however many of its fingers changed. Windows whose touches are
// all stationary are skipped, as are touches that began outside any window. The targets are
// collected first, which keeps them alive while handlers run.
void Application::sendEvent(Event& event) {
    if (event.type() == EventType::Motion) return deliverMotion(event);
    std::vector<kx::Ref<Window>> targets;
    for (const auto& t : event.allTouches()) {
        if (t->phase() == TouchPhase::Stationary) continue;
        auto w = t->window();
        if (w && std::find(targets.begin(), targets.end(), w) == targets.end()) targets.push_back(w);
    }
    for (auto& w : targets) w->sendEvent(event);
}

void Application::touchDown(Point point, int finger) { sendTouches({{finger, TouchPhase::Began, point}}); }
void Application::touchMove(Point point, int finger) { sendTouches({{finger, TouchPhase::Moved, point}}); }
void Application::touchUp(Point point, int finger) { sendTouches({{finger, TouchPhase::Ended, point}}); }
void Application::touchCancel(int finger) { sendTouches({{finger, TouchPhase::Cancelled, {}}}); }

// The changes are collected before sending because sendTouches removes the cancelled fingers from
// down_.
void Application::cancelAllTouches() {
    std::vector<TouchChange> changes;
    for (auto& [finger, touch] : down_) changes.push_back({finger, TouchPhase::Cancelled, {}});
    sendTouches(changes);
}

void Application::tap(Point point) {
    touchDown(point);
    touchUp(point);
}

// The second tap counts as number two only if the clock has not moved past kMultiTapInterval since
// the first lift.
void Application::doubleTap(Point point) {
    tap(point);
    tap(point);
}

// Both fingers go down in one event and up in another, so handlers see them together.
void Application::twoFingerTap(Point a, Point b) {
    sendTouches({{0, TouchPhase::Began, a}, {1, TouchPhase::Began, b}});
    sendTouches({{0, TouchPhase::Ended, a}, {1, TouchPhase::Ended, b}});
}

// Moves are evenly spaced and the last lands on `to`: from x 0 to x 100 in 4 steps gives 25, 50,
// 75 and 100. With zero steps the finger goes down at `from` and lifts at `to` with no move
// between.
void Application::drag(Point from, Point to, int steps) {
    touchDown(from);
    for (int i = 1; i <= steps; ++i) {
        double f = static_cast<double>(i) / steps;
        touchMove(Point{from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    touchUp(to);
}

kx::Ref<View> Application::viewAt(Point point) const {
    auto window = windowAt(point);
    return window ? window->hitTestWithEvent(toWindow(*window, point), nullptr) : nullptr;
}

// Taps the middle of the part of the view that can be seen. Returns false without touching
// anything when the view has no window, when no part of it shows, or when another view is in
// front; only in the last case is `covering` filled in, and it is null otherwise.
bool Application::tapView(const View& view, kx::Ref<View>* covering) {
    if (covering) *covering = nullptr;
    auto window = view.window();
    if (!window) return false;
    Rect r = view.convertRectToView(view.bounds(), nullptr).intersection(window->bounds());
    // What a clipping view around it (a list, a scroll view) does not show cannot be touched:
    // a row scrolled out of a list, or under the keyboard that shortened it, is off screen.
    for (kx::Ref<View> up = view.superview(); up && !r.isNull() && !r.isEmpty(); up = up->superview()) {
        // Rectangles are compared in window coordinates. A row from y 460 to 504 in a list clipped
        // at 480 leaves 460 to 480, so the tap lands at y 470, not at the row's own middle of 482.
        if (up->clipsToBounds()) r = r.intersection(up->convertRectToView(up->bounds(), nullptr));
    }
    if (r.isNull() || r.isEmpty()) return false;
    const Point point = toScreen(*window, Point{r.midX(), r.midY()});
    // The touch goes where the user's finger would: a view in front of this one takes it.
    // A view inside it (a label's control) or one it lies in (a label's cell) is its own.
    kx::Ref<View> reached = viewAt(point);
    if (reached && reached.get() != &view && !reached->isDescendantOfView(&view) &&
        !view.isDescendantOfView(reached.get())) {
        if (covering) *covering = reached;
        return false;
    }
    tap(point);
    return true;
}

namespace {
// The controllers on screen under `root`: itself, what shows in it, and what it presents.
void collectShown(const kx::Ref<ViewController>& root, std::vector<kx::Ref<ViewController>>& out) {
    if (!root) return;
    out.push_back(root);
    for (const auto& child : root->appearanceChildren()) collectShown(child, out);
    collectShown(root->presentedViewController(), out);
}
}  // namespace

// Stores the new device orientation in any case, then turns the interface if it is one of the four
// from 1 to 4 and the deciding controller allows it. Each shown controller hears will-rotate, then
// gets its new orientation, then will-animate, then did-rotate, each step finishing for all of
// them before the next begins.
void Application::setDeviceOrientation(int orientation) {
    const bool changed = deviceOrientation_ != orientation;
    deviceOrientation_ = orientation;
    // Told once the screens that follow the device have turned, so that listeners read the
    // status bar's new orientation.
    struct Announce {
        Application& app;
        bool changed;
        // Runs on every return path, so the device notification is posted even when the interface
        // stays as it was. After a full turn it comes behind the status bar's notification.
        // Setting the same orientation again posts nothing here.
        ~Announce() {
            if (changed) NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification, app.self());
        }
    } announce{*this, changed};
    if (orientation < 1 || orientation > 4) return;
    auto window = keyWindow();
    kx::Ref<ViewController> root = window ? window->rootViewController() : nullptr;
    if (!root) {
        // With no root controller there is nobody to ask, so the status bar simply follows the
        // device.
        statusBarOrientation_ = orientation;
        return;
    }
    // The front-most presented controller decides, as the platform asks it.
    kx::Ref<ViewController> decider = root;
    while (decider->presentedViewController()) decider = decider->presentedViewController();
    const auto target = static_cast<InterfaceOrientation>(orientation);
    if (decider->interfaceOrientation() == target) return;
    // The supported orientations are a bit mask indexed by the orientation's number: orientation 3
    // needs bit 3, the value 8.
    if (!decider->shouldAutorotate() || (decider->supportedInterfaceOrientations() & (1u << orientation)) == 0) return;
    // The list is fixed before the first callback, so a controller that presents or dismisses
    // another while rotating does not change who hears the remaining steps.
    std::vector<kx::Ref<ViewController>> shown;
    collectShown(root, shown);
    std::vector<InterfaceOrientation> from;
    for (const auto& c : shown) {
        // Each controller's old orientation is saved at the same index as in `shown`, since they
        // may differ and setInterfaceOrientation is about to replace them.
        from.push_back(c->interfaceOrientation());
        c->willRotateToInterfaceOrientationDuration(target, kRotationDuration);
    }
    statusBarOrientation_ = orientation;
    for (const auto& c : shown) c->setInterfaceOrientation(target);
    for (const auto& c : shown) c->willAnimateRotationToInterfaceOrientationDuration(target, kRotationDuration);
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i]->didRotateFromInterfaceOrientation(from[i]);
    NotificationCenter::defaultCenter().post(kApplicationDidChangeStatusBarOrientationNotification, self());
}

// Builds a motion event and sends it the way touches are sent. The event is current only during
// delivery; the earlier current event is put back even if a handler throws.
void Application::shake() {
    notePersonInput();
    auto event = std::make_shared<Event>();
    event->type_ = EventType::Motion;
    event->subtype_ = EventSubtype::MotionShake;
    event->timestamp_ = Clock::now();
    Event* previous = currentEvent_;
    currentEvent_ = event.get();
    struct Restore {
        Application& app;
        Event* previous;
        ~Restore() { app.currentEvent_ = previous; }
    } restore{*this, previous};
    auto keep = self();
    sendEvent(*event);
}

// Goes to the first responder, or to the key window when there is none; with neither the motion is
// dropped. Began and ended follow each other at once, and the local reference keeps the target
// alive between them.
void Application::deliverMotion(Event& event) {
    kx::Ref<Responder> target = Responder::currentFirstResponder();
    if (!target) target = keyWindow();
    if (!target) return;
    target->motionBeganWithEvent(event.subtype(), &event);
    target->motionEndedWithEvent(event.subtype(), &event);
}

// ---- the end-of-turn passes

namespace view_internal {

namespace {
// Set by scheduleUpdate and cleared by runUpdates, so many requests in one turn lead to a single
// pass.
bool updatePending = false;

// Draws a view before its subviews. A hidden or almost transparent view ends the walk, so nothing
// beneath it is drawn either. The subviews are copied because drawing may change the list.
void displayTree(View& v) {
    if (v.isHidden() || v.alpha() < 0.01) return;
    v.displayIfNeeded();
    auto subs = v.subviews();
    for (auto& s : subs) displayTree(*s);
}
}  // namespace

void scheduleUpdate() {
    updatePending = true;
    // The observer sits on the main run loop of the moment (another thread may be declared
    // the main one later, with a loop of its own).
    static auto& observed = *new kx::Weak<RunLoop>();
    auto loop = RunLoop::main();
    // One observer per loop is enough. The weak reference no longer matches once the main loop has
    // been replaced or destroyed, and the new one then gets its own observer.
    if (observed.lock() == loop) return;
    observed = loop;
    loop->addTurnObserver([] {
        if (updatePending) runUpdates();
    });
}

void runUpdates() {
    // Layout may mark views again (a subview resized by its superview's layout marks the
    // superview); a few rounds settle that within the turn.
    for (int round = 0; round < 4 && updatePending; ++round) {
        // Cleared before layout, not after, so that marks made during this round ask for another.
        // If the fourth round still leaves marks, the flag stays set and the next turn carries on.
        updatePending = false;
        auto windows = Application::sharedApplication()->windows();
        for (auto& w : windows) {
            if (!w->isHidden()) w->layoutIfNeeded();
        }
        // Drawing waits until every window has been laid out; displayTree itself passes over
        // hidden windows.
        for (auto& w : windows) displayTree(*w);
    }
}

}  // namespace view_internal

}  // namespace plat

// ---- alerts, notifications, push registration

namespace plat {

// Ordered from the bottom to the top. A dismissed alert can stay in alerts_ until alertDismissed
// removes it, hence the check.
std::vector<kx::Ref<AlertView>> Application::visibleAlerts() const {
    std::vector<kx::Ref<AlertView>> out;
    for (const auto& a : alerts_) {
        if (a->isVisible()) out.push_back(a);
    }
    return out;
}

void Application::alertShown(const kx::Ref<AlertView>& alert) {
    // One shown again before its dismissal finished moves to the top.
    std::erase(alerts_, alert);
    alerts_.push_back(alert);
}

void Application::alertDismissed(const AlertView& alert) {
    if (alert.isVisible()) return;  // shown again meanwhile
    std::erase_if(alerts_, [&](const kx::Ref<AlertView>& a) { return a.get() == &alert; });
}

// Searches from the top alert down and answers the first that has such a button. With "OK" on the
// lower alert and "Cancel" on the upper, asking for "OK" answers the lower one. The index form
// below tries only the top alert.
bool Application::answerAlert(const std::string& buttonTitle) {
    auto shown = visibleAlerts();
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        long index = (*it)->indexOfButtonWithTitle(buttonTitle);
        if (index >= 0) return (*it)->clickButtonAtIndex(index);
    }
    return false;
}

bool Application::answerAlertAtIndex(long index) {
    auto shown = visibleAlerts();
    if (shown.empty()) return false;
    return shown.back()->clickButtonAtIndex(index);
}

// Null when there is no delegate or it is not an ApplicationDelegate, so callers have to test the
// result.
ApplicationDelegate* Application::notificationDelegate() const {
    return dynamic_cast<ApplicationDelegate*>(delegate_.get());
}

// The list keeps a copy, so later changes to the caller's object have no effect. The same copy
// goes into both lists, and moving its date for a repeat therefore shows in scheduled_ too. timed_
// only takes entries with a fire date, which the timer code reads without checking.
void Application::scheduleLocalNotification(const kx::Ref<LocalNotification>& notification) {
    if (!notification) return;
    kx::Ref<LocalNotification> kept = notification->copy();
    scheduled_.push_back(kept);
    if (kept->fireDate() && kept->fireDate()->sinceReferenceDate > Clock::date().sinceReferenceDate) {
        timed_.push_back(kept);
        armNotificationTimer();
    }
}

void Application::presentLocalNotificationNow(const kx::Ref<LocalNotification>& notification) {
    if (notification) presented_.push_back(notification->copy());
}

void Application::cancelLocalNotification(const kx::Ref<LocalNotification>& notification) {
    if (!notification) return;
    // Compared by value, because the lists hold copies and never the caller's own object. The
    // timer is armed again afterwards since the entry it waited for may be gone.
    std::erase_if(scheduled_, [&](const kx::Ref<LocalNotification>& n) { return n->isEqual(*notification); });
    std::erase_if(timed_, [&](const kx::Ref<LocalNotification>& n) { return n->isEqual(*notification); });
    armNotificationTimer();
}

void Application::cancelAllLocalNotifications() {
    scheduled_.clear();
    timed_.clear();
    armNotificationTimer();
}

namespace {

// Seconds of a repeat interval given as the platform's calendar unit; 0 for none (or a unit
// whose length varies, which repeats no further here).
double repeatSeconds(long unit) {
    switch (unit) {
        case 0x80: return 1;           // second
        case 0x40: return 60;          // minute
        case 0x20: return 3600;        // hour
        case 0x10: return 86400;       // day
        case 0x200: return 7 * 86400;  // weekday
        case 0x2000: return 7 * 86400; // week of year
        default: return 0;
    }
}

}  // namespace

// Replaces any earlier timer with one for the earliest date in timed_, or with none when the list
// is empty. With dates 40 and 25 and the time at 10, it waits 15 seconds. A date already past
// gives a wait of zero.
void Application::armNotificationTimer() {
    if (notificationTimer_) notificationTimer_->invalidate();
    notificationTimer_ = nullptr;
    std::optional<double> next;
    for (const auto& n : timed_) {
        double at = n->fireDate()->sinceReferenceDate;
        if (!next || at < *next) next = at;
    }
    if (!next) return;
    std::weak_ptr<Application> weak = std::static_pointer_cast<Application>(self());
    notificationTimer_ = performAfterDelay(
        [weak] {
            if (auto me = weak.lock()) me->fireDueNotifications();
        },
        std::max(0.0, *next - Clock::date().sinceReferenceDate));
}

void Application::fireDueNotifications() {
    notificationTimer_ = nullptr;
    double now = Clock::date().sinceReferenceDate;
    std::vector<kx::Ref<LocalNotification>> due;
    // Walks a copy, since entries that do not repeat are erased from timed_ on the way. What is
    // delivered is copied before the date moves, so the receiver sees the date that fired.
    for (const auto& n : std::vector<kx::Ref<LocalNotification>>(timed_)) {
        if (n->fireDate()->sinceReferenceDate > now) continue;
        due.push_back(n->copy());
        if (double step = repeatSeconds(n->repeatInterval()); step > 0) {
            // The next repeat after now, in one step: a date far in the past is no loop of
            // repeats, and one so far away that a repeat cannot move it is moved to now.
            double at = n->fireDate()->sinceReferenceDate;
            // Due at 100, repeating every 60, with the time at 250: floor(150 / 60) + 1 is 3, so
            // the next date is 280. At exactly 220 it is also 3, which keeps the next date after
            // now and prevents a second firing at once.
            double repeats = std::floor((now - at) / step) + 1;
            double next = std::isfinite(repeats) ? at + repeats * step : now + step;
            if (!(next > now)) next = std::max(now + step, std::nextafter(now, std::numeric_limits<double>::infinity()));
            n->setFireDate(kx::Date{next});
        } else {
            std::erase(timed_, n);
            std::erase(scheduled_, n);
        }
    }
    // Armed before delivery, so a delegate that schedules or cancels from its callback works on
    // lists and a timer that are already up to date.
    armNotificationTimer();
    for (const auto& n : due) {
        presented_.push_back(n);
        // Checked for each notification, because an earlier callback may have changed the state.
        // When the application is not active, the notification is only recorded as presented.
        if (state_ == ApplicationState::Active && !terminated_) receiveLocalNotification(n);
    }
}

// Hands out copies, so a caller cannot alter the schedule through them.
std::vector<kx::Ref<LocalNotification>> Application::scheduledLocalNotifications() const {
    std::vector<kx::Ref<LocalNotification>> out;
    out.reserve(scheduled_.size());
    for (const auto& n : scheduled_) out.push_back(n->copy());
    return out;
}

void Application::receiveLocalNotification(const kx::Ref<LocalNotification>& notification) {
    // Holds the delegate until the call returns, even if the callback replaces it. The other
    // delegate calls below do the same.
    auto keep = delegate_;
    if (auto* d = notificationDelegate()) d->applicationDidReceiveLocalNotification(*this, notification);
}

void Application::registerUserNotificationSettings(unsigned types) {
    settingsTypes_ = types;
    auto me = std::static_pointer_cast<Application>(self());
    // The delegate is looked up when the block runs, so one set in the meantime gets the answer.
    // The block holds the application alive until then.
    RunLoop::main()->perform([me, types] {
        auto keep = me->delegate_;
        if (auto* d = me->notificationDelegate()) d->applicationDidRegisterUserNotificationSettings(*me, types);
    });
}

// Only counts the request; the outcome arrives through completeRemoteNotificationRegistration or
// failRemoteNotificationRegistration, which set remoteRegistered_ before telling the delegate.
void Application::registerForRemoteNotifications() { ++remoteRequests_; }

void Application::registerForRemoteNotificationTypes(unsigned types) {
    remoteTypes_ = types;
    registerForRemoteNotifications();
}

void Application::completeRemoteNotificationRegistration(const kx::Data& deviceToken) {
    remoteRegistered_ = true;
    auto keep = delegate_;
    if (auto* d = notificationDelegate()) d->applicationDidRegisterForRemoteNotificationsWithDeviceToken(*this, deviceToken);
}

void Application::failRemoteNotificationRegistration(const kx::Ref<kx::Error>& error) {
    remoteRegistered_ = false;
    auto keep = delegate_;
    if (auto* d = notificationDelegate()) d->applicationDidFailToRegisterForRemoteNotificationsWithError(*this, error);
}

// From the background the order is will-enter-foreground, state Inactive, the notification itself,
// then becomeActive; in other states only the notification is delivered. Nothing happens after
// termination, and that is checked again once the first callback has returned.
void Application::receiveRemoteNotification(const kx::Value& userInfo) {
    if (terminated_) return;
    auto keep = delegate_;
    bool fromBackground = launched_ && state_ == ApplicationState::Background;
    if (fromBackground) {
        if (auto* d = notificationDelegate()) d->applicationWillEnterForeground(*this);
        if (terminated_) return;
        state_ = ApplicationState::Inactive;
    }
    if (auto* d = notificationDelegate()) d->applicationDidReceiveRemoteNotification(*this, userInfo);
    if (fromBackground) becomeActive();
}

}  // namespace plat
