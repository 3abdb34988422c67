#pragma once
// The application object: its windows, the key window, and the entry for injected input.
// Touches are injected at window (screen) points, several fingers per event when wanted;
// tap counts follow the clock (a new touch-down within kMultiTapInterval of the last tap's
// lift and within kMultiTapDistance of it counts up) and the helpers build the common
// gestures from single events.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Value.h"
#include "platform/ui/Event.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Touch.h"

namespace kx {
class Dictionary;
class Error;
}

namespace plat {

// Posted on the default notification centre after the delegate heard of the change.
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
// Posted after the shown screens have turned to a new interface orientation.
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

class AlertView;
class Clock;
class LocalNotification;
class Timer;
class View;
class Window;
class Application;

// Keys of the launch options, as the platform's.
inline constexpr const char* kLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* kLaunchOptionsSourceApplicationKey = "UIApplicationLaunchOptionsSourceApplicationKey";
inline constexpr const char* kLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr const char* kLaunchOptionsLocalNotificationKey = "UIApplicationLaunchOptionsLocalNotificationKey";

// The application's delegate object adopts this to hear the life cycle and the notification
// answers (an optional method not implemented does nothing).
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Launch: the options dictionary holds the keys above (null when launched plainly). The
    // answer says whether a launch URL should then go to applicationHandleOpenURL.
    virtual bool applicationDidFinishLaunchingWithOptions(Application&, const kx::Ref<kx::Dictionary>& /*options*/) {
        return true;
    }
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillEnterForeground(Application&) {}
    virtual void applicationDidReceiveMemoryWarning(Application&) {}
    virtual void applicationWillTerminate(Application&) {}
    virtual bool applicationHandleOpenURL(Application&, const std::string& /*url*/) { return false; }
    // The orientations the window may take; every orientation when not implemented.
    virtual unsigned applicationSupportedInterfaceOrientationsForWindow(Application&, Window*) { return 0x1e; }
    virtual void applicationDidRegisterUserNotificationSettings(Application&, unsigned /*types*/) {}
    virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application&, const kx::Data&) {}
    virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(Application&, const kx::Ref<kx::Error>&) {}
    virtual void applicationDidReceiveRemoteNotification(Application&, const kx::Value& /*userInfo*/) {}
    virtual void applicationDidReceiveLocalNotification(Application&, const kx::Ref<LocalNotification>&) {}
};

// Values as the platform's.
enum NotificationType : unsigned {
    NotificationTypeNone = 0, NotificationTypeBadge = 1 << 0, NotificationTypeSound = 1 << 1,
    NotificationTypeAlert = 1 << 2,
};
enum class StatusBarStyle { Default = 0, LightContent = 1, BlackOpaque = 2 };
enum class StatusBarAnimation { None = 0, Fade = 1, Slide = 2 };
enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

class Application : public Responder {
    KX_DECLARE_CLASS(Application)
public:
    static constexpr double kMultiTapInterval = 0.35;  // seconds
    static constexpr double kMultiTapDistance = 45.0;  // points

    Application() = default;
    ~Application() override;

    static kx::Ref<Application> sharedApplication();
    // Makes `app` (an instance of the principal class, a subclass) the shared application;
    // windows already shown carry over. Null goes back to a plain application.
    static void setSharedApplication(kx::Ref<Application> app);

    // The application's delegate, kept for the life of the process as the platform's
    // application main keeps it.
    kx::Ref<kx::Object> delegate() const { return delegate_; }
    void setDelegate(kx::Ref<kx::Object> delegate) {
        delegate_ = std::move(delegate);
        delegateChanges_.fetch_add(1, std::memory_order_release);
    }
    // Moves whenever the shared application's delegate may have become another object (a
    // delegate set, an application made shared or made afresh), which happens on the main
    // thread only: a caller there that keeps the delegate it found, unreferenced, may use it
    // while this stands. Read in place, by callers too frequent for a reference count.
    static std::uint64_t delegateChanges() { return delegateChanges_.load(std::memory_order_acquire); }

    // Live windows, in the order they were first shown.
    std::vector<kx::Ref<Window>> windows() const;
    kx::Ref<Window> keyWindow() const { return keyWindow_.lock(); }

    // One change of one finger within an injected event.
    struct TouchChange {
        int finger = 0;
        TouchPhase phase = TouchPhase::Began;  // Began, Moved, Ended or Cancelled
        Point point;                           // screen point; ignored for Cancelled
    };
    // Sends one touch event with these changes; fingers already down and not named are
    // stationary in it. A finger that is already down cannot begin again, nor can a finger
    // that is not down move, end or cancel: NSInvalidArgumentException.
    void sendTouches(const std::vector<TouchChange>& changes);
    void touchDown(Point point, int finger = 0);
    void touchMove(Point point, int finger = 0);
    void touchUp(Point point, int finger = 0);
    void touchCancel(int finger = 0);
    // Cancels every finger that is down (as an incoming call would).
    void cancelAllTouches();

    // Gestures, each made of single-finger or two-finger events at the current clock time.
    void tap(Point point);
    void doubleTap(Point point);
    // Both fingers down in one event and up in one event.
    void twoFingerTap(Point a, Point b);
    // Down at `from`, `steps` moves on the straight line, up at `to`.
    void drag(Point from, Point to, int steps = 4);
    // Taps the middle of the view's visible frame (in its window); false when the view is not
    // in a window, or when a touch there would reach another view (one that covers it, as a
    // modal screen does), which `covering` then holds and which is not tapped.
    bool tapView(const View& view, kx::Ref<View>* covering = nullptr);
    // The view a touch at the point (screen coordinates) reaches: the front-most window's.
    kx::Ref<View> viewAt(Point point) const;

    // A shake motion to the first responder (or the key window when none holds the place).
    void shake();

    // The device's orientation: 1 portrait, 2 upside down, 3 landscape left (interface
    // landscape right), 4 landscape right (interface landscape left), 5 face up, 6 face down;
    // 0 unknown. Starts in portrait.
    int deviceOrientation() const { return deviceOrientation_; }
    // The device turns. For 1 to 4 the key window's root controller (and what it presents) is
    // asked whether it follows (shouldAutorotate and its orientation mask); when it does, the
    // controllers that show hear the will-rotate, take the new interface orientation, and hear
    // the did-rotate; the status bar turns with them.
    void setDeviceOrientation(int orientation);
    // The interface orientation the status bar has (1 to 4).
    int statusBarOrientation() const { return statusBarOrientation_; }
    // How long a rotation's animation takes.
    static constexpr double kRotationDuration = 0.4;

    // Every injected event passes here: touches go to the windows of their touches, motions
    // to the first responder (or the key window). A subclass may watch events and then call
    // this to deliver them.
    virtual void sendEvent(Event& event);

    // Whether the user lets the application refresh in the background: 0 restricted, 1 denied,
    // 2 available (the default; the runner and tests may change it).
    int backgroundRefreshStatus() const { return backgroundRefreshStatus_; }
    void setBackgroundRefreshStatus(int status) { backgroundRefreshStatus_ = status; }

    // The status bar: 20 points across the top of the screen while shown.
    static constexpr double kStatusBarHeight = 20.0;
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    // The zero rectangle while hidden.
    Rect statusBarFrame() const;

    void setStatusBarHiddenWithAnimation(bool hidden, StatusBarAnimation) { statusBarHidden_ = hidden; }
    StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(StatusBarStyle style) { statusBarStyle_ = style; }
    void setStatusBarStyleAnimated(StatusBarStyle style, bool) { statusBarStyle_ = style; }

    long applicationIconBadgeNumber() const { return badgeNumber_; }
    void setApplicationIconBadgeNumber(long n) { badgeNumber_ = n; }
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }

    // ---- alerts
    // The alerts on screen, in the order they were shown (the last one on top).
    std::vector<kx::Ref<AlertView>> visibleAlerts() const;
    // Chooses a button of the top-most visible alert that has one with this title; false when
    // no visible alert has it.
    bool answerAlert(const std::string& buttonTitle);
    // Chooses button `index` of the top-most visible alert; false when there is no alert or
    // no such button.
    bool answerAlertAtIndex(long index);

    // ---- local notifications (kept as copies)
    // One whose fire date lies ahead fires on the clock: at its date it leaves the scheduled
    // ones (a repeating one moves on by its interval), is shown (presented), and reaches the
    // delegate when the application is active. One without a date, or due already, stays
    // scheduled until it is delivered by hand (receiveLocalNotification).
    void scheduleLocalNotification(const kx::Ref<LocalNotification>& notification);
    // Records the notification as shown now.
    void presentLocalNotificationNow(const kx::Ref<LocalNotification>& notification);
    // Removes the scheduled notifications equal to this one.
    void cancelLocalNotification(const kx::Ref<LocalNotification>& notification);
    void cancelAllLocalNotifications();
    // Copies, in the order they were scheduled.
    std::vector<kx::Ref<LocalNotification>> scheduledLocalNotifications() const;
    const std::vector<kx::Ref<LocalNotification>>& presentedLocalNotifications() const { return presented_; }
    // Hands a notification to the delegate as the system does when one fires or is opened.
    void receiveLocalNotification(const kx::Ref<LocalNotification>& notification);

    // ---- push registration: requests are recorded; the tests choose the answer
    // Whether the system offers notification settings (newer systems); tests may say no.
    bool offersUserNotificationSettings() const { return offersSettings_; }
    void setOffersUserNotificationSettings(bool on) { offersSettings_ = on; }
    // Records the types and tells the delegate of them on the next run-loop turn.
    void registerUserNotificationSettings(unsigned types);
    unsigned registeredUserNotificationTypes() const { return settingsTypes_; }
    void registerForRemoteNotifications();
    // The older form, which also records the types.
    void registerForRemoteNotificationTypes(unsigned types);
    // How often registration was asked for, and the types last asked for.
    int remoteRegistrationRequests() const { return remoteRequests_; }
    unsigned requestedRemoteNotificationTypes() const { return remoteTypes_; }
    bool isRegisteredForRemoteNotifications() const { return remoteRegistered_; }
    // The registration's answer, delivered to the delegate now.
    void completeRemoteNotificationRegistration(const kx::Data& deviceToken);
    void failRemoteNotificationRegistration(const kx::Ref<kx::Error>& error);
    // A push arriving while the application runs; from the background the user opened it, so
    // the application comes to the foreground around it (will-enter-foreground, the push,
    // did-become-active).
    void receiveRemoteNotification(const kx::Value& userInfo);

    // Hands a URL to the system: the URL handler decides (by default any URL with a scheme
    // is taken) and what was taken is recorded.
    bool openURL(const std::string& url);
    // The host of the application store's links ("apps.store.example"); a test may point it at
    // a server of its own.
    static std::string storeLinkHost();
    static void setStoreLinkHost(std::string host);
    bool canOpenURL(const std::string& url) const;
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }
    void setURLHandler(std::function<bool(const std::string& url)> handler) { urlHandler_ = std::move(handler); }
    // Decides canOpenURL (which applications' schemes are installed); without one, as above.
    void setCanOpenURLHandler(std::function<bool(const std::string& url)> handler) {
        canOpenHandler_ = std::move(handler);
    }

    // The event being delivered, or null.
    Event* currentEvent() const { return currentEvent_; }

    // ---- the life cycle, delivered to the delegate as the system would
    // Inactive until launched and while resigned, active in front, background behind.
    ApplicationState applicationState() const { return state_; }
    bool isLaunched() const { return launched_; }
    bool isTerminated() const { return terminated_; }
    // Launches once: did-finish-launching with the options (null for a plain launch); when it
    // answers YES and the options carry a URL (kLaunchOptionsURLKey), handle-open-URL with it;
    // then did-become-active. False when already launched or terminated.
    bool launch(const kx::Ref<kx::Dictionary>& options = nullptr);
    // An interruption (an alert of the system, a call): will-resign-active, and back with
    // did-become-active. Each answers false when the application is not in the state it leaves.
    bool resignActive();
    bool becomeActive();
    // Home button: will-resign-active (unless already inactive), then did-enter-background.
    bool enterBackground();
    // Back from the background: will-enter-foreground, then did-become-active.
    bool enterForeground();
    void receiveMemoryWarning();
    // The system ends the process: will-terminate, once; nothing is delivered afterwards and
    // run() returns.
    bool terminate();
    // Another application opens one of ours: from the background the application comes to the
    // foreground around the URL (will-enter-foreground, handle-open-URL, did-become-active).
    // Answers the delegate's answer; false when not launched or terminated.
    bool receiveOpenURL(const std::string& url);

    // The main run loop, run until quit() (or terminate()); kept alive meanwhile, so that it
    // waits for timers and calls from other threads instead of returning when idle.
    void run();
    // Safe from any thread.
    void quit();

    // What the system's application main makes before the launch: the application object of
    // the principal class (a plain application for an empty name) and, as the main interface
    // file would, an instance of the delegate class holding a window of the screen's size
    // under its "window" key (when the class declares one); both are installed as the shared
    // application and its delegate. Null, with the reason in `error`, when a class is not
    // registered, is abstract, or is not an application / application delegate.
    static kx::Ref<Application> makeApplication(std::string_view principalClassName,
                                                std::string_view delegateClassName, std::string* error = nullptr);
    // The system's application main: makeApplication, launch with the options, run until
    // quit. 0 after a quit; 1 (the reason on the standard error) when nothing could be made.
    static int applicationMain(std::string_view principalClassName, std::string_view delegateClassName,
                               const kx::Ref<kx::Dictionary>& launchOptions = nullptr);

private:
    friend class Window;
    friend class AlertView;
    void alertShown(const kx::Ref<AlertView>& alert);
    void alertDismissed(const AlertView& alert);
    ApplicationDelegate* notificationDelegate() const;

    void registerWindow(const kx::Ref<Window>& window);
    void setKeyWindow(const kx::Ref<Window>& window);
    kx::Ref<Window> windowAt(Point screenPoint) const;

    void deliverMotion(Event& event);

    std::vector<kx::Weak<Window>> windows_;
    kx::Ref<kx::Object> delegate_;
    static inline std::atomic<std::uint64_t> delegateChanges_{0};
    ApplicationState state_ = ApplicationState::Inactive;
    bool launched_ = false;
    bool terminated_ = false;
    std::atomic<bool> quit_{false};
    std::atomic<int> backgroundRefreshStatus_{2};
    bool statusBarHidden_ = false;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    long badgeNumber_ = 0;
    bool idleTimerDisabled_ = false;
    std::vector<kx::Ref<AlertView>> alerts_;  // shown and not yet gone
    void armNotificationTimer();
    void fireDueNotifications();
    std::vector<kx::Ref<LocalNotification>> scheduled_;
    // Those that fire on the clock (their fire date was ahead when scheduled).
    std::vector<kx::Ref<LocalNotification>> timed_;
    kx::Ref<Timer> notificationTimer_;
    std::vector<kx::Ref<LocalNotification>> presented_;
    bool offersSettings_ = true;
    unsigned settingsTypes_ = 0;
    int remoteRequests_ = 0;
    unsigned remoteTypes_ = 0;
    bool remoteRegistered_ = false;
    std::vector<std::string> openedURLs_;
    std::function<bool(const std::string&)> urlHandler_;
    std::function<bool(const std::string&)> canOpenHandler_;
    kx::Weak<Window> keyWindow_;
    int deviceOrientation_ = 1;
    int statusBarOrientation_ = 1;
    std::map<int, kx::Ref<Touch>> down_;  // fingers down, by number
    Event* currentEvent_ = nullptr;
    // Where and when the last tap ended, for tap counts.
    struct LastTap {
        Point point;
        double time = 0;
        int count = 0;
        std::weak_ptr<Clock> clock;  // times of another clock mean nothing
    } lastTap_;
};

}  // namespace plat
