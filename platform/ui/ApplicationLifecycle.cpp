// The application's life cycle as the system drives it, and the system's application main.
#include <cstdio>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/graphics/TextEngine.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationNotifications.h"
#include "platform/ui/PersonInput.h"
#include "platform/ui/Window.h"

namespace plat {

// launched_ is set before the delegate hears anything, so a launch() made from within
// did-finish-launching returns false. The state stays Inactive through did-finish-launching and
// the URL, and turns Active just before did-become-active.
bool Application::launch(const kx::Ref<kx::Dictionary>& options) {
    if (launched_ || terminated_) return false;
    launched_ = true;
    state_ = ApplicationState::Inactive;
    // The delegate may replace itself or the application while it runs; both stay alive here.
    auto keepApp = self();
    // delegate_ may be reassigned during a callback; this reference keeps the object whose method
    // is running from being destroyed under it. The other life-cycle methods hold one for the same
    // reason.
    auto keep = delegate_;
    bool handleURL = true;
    if (auto* d = notificationDelegate()) handleURL = d->applicationDidFinishLaunchingWithOptions(*this, options);
    // With no delegate, handleURL keeps its initial true. A plain launch has null options, and the
    // delegate may have called terminate() in the call above; either way no URL is looked up.
    if (handleURL && options && !terminated_) {
        kx::Value url = options->objectForKey(kLaunchOptionsURLKey);
        if (url.isString() && !url.string()->empty()) {
            if (auto* d = notificationDelegate()) d->applicationHandleOpenURL(*this, *url.string());
        }
    }
    // A launch during which the application was terminated still answers true, but
    // did-become-active is left out.
    if (terminated_) return true;
    state_ = ApplicationState::Active;
    if (auto* d = notificationDelegate()) d->applicationDidBecomeActive(*this);
    return true;
}

// The state changes before the delegate is told, so applicationState() read inside
// will-resign-active already gives Inactive. becomeActive() works the same way round.
bool Application::resignActive() {
    if (!launched_ || terminated_ || state_ != ApplicationState::Active) return false;
    auto keep = delegate_;
    state_ = ApplicationState::Inactive;
    if (auto* d = notificationDelegate()) d->applicationWillResignActive(*this);
    return true;
}

// Only Inactive is accepted. Coming from Background, callers must first set Inactive themselves,
// as enterForeground() and receiveOpenURL() do.
bool Application::becomeActive() {
    if (!launched_ || terminated_ || state_ != ApplicationState::Inactive) return false;
    auto keep = delegate_;
    state_ = ApplicationState::Active;
    if (auto* d = notificationDelegate()) d->applicationDidBecomeActive(*this);
    return true;
}

bool Application::enterBackground() {
    if (!launched_ || terminated_ || state_ == ApplicationState::Background) return false;
    auto keep = delegate_;
    if (state_ == ApplicationState::Active) resignActive();
    // The delegate may terminate the application while it resigns. The state then does not move to
    // Background, and neither the delegate nor the observers hear of it.
    if (terminated_) return true;
    state_ = ApplicationState::Background;
    if (auto* d = notificationDelegate()) d->applicationDidEnterBackground(*this);
    NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification, self());
    return true;
}

bool Application::enterForeground() {
    if (!launched_ || terminated_ || state_ != ApplicationState::Background) return false;
    auto keep = delegate_;
    // The state is still Background while the delegate and then the observers hear
    // will-enter-foreground. It becomes Inactive only afterwards, which becomeActive() needs in
    // order to go on.
    if (auto* d = notificationDelegate()) d->applicationWillEnterForeground(*this);
    NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification, self());
    if (terminated_) return true;
    state_ = ApplicationState::Inactive;
    becomeActive();
    return true;
}

void Application::receiveMemoryWarning() {
    if (!launched_ || terminated_) return;
    auto keep = delegate_;
    if (auto* d = notificationDelegate()) d->applicationDidReceiveMemoryWarning(*this);
}

// terminated_ is set first, so a nested terminate() returns false and the other life-cycle methods
// refuse from here on. The order then is delegate, observers, threads, main loop.
bool Application::terminate() {
    if (!launched_ || terminated_) return false;
    terminated_ = true;
    auto keep = delegate_;
    if (auto* d = notificationDelegate()) d->applicationWillTerminate(*this);
    NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification, self());
    // What the application started on threads of its own ends with it, before the process does.
    Thread::endAll(Thread::kEndSeconds);
    quit();
    return true;
}

// This does not go through enterForeground(), because that would send did-become-active before the
// URL. From the background the URL is handled while Inactive; otherwise the state is left as it
// is.
bool Application::receiveOpenURL(const std::string& url) {
    if (!launched_ || terminated_) return false;
    notePersonInput();
    auto keep = delegate_;
    bool fromBackground = state_ == ApplicationState::Background;
    if (fromBackground) {
        if (auto* d = notificationDelegate()) d->applicationWillEnterForeground(*this);
        NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification, self());
        if (terminated_) return false;
        state_ = ApplicationState::Inactive;
    }
    bool taken = false;
    if (auto* d = notificationDelegate()) taken = d->applicationHandleOpenURL(*this, url);
    // becomeActive() checks terminated_ and the state again, so a delegate that terminates while
    // handling the URL gets no did-become-active. Its answer about the URL is still returned.
    if (fromBackground) becomeActive();
    return taken;
}

void Application::run() {
    auto loop = RunLoop::main();
    // A timer that never comes due keeps the default mode from running dry.
    auto keepAlive = Timer::make(365.0 * 24 * 3600, true, [](Timer&) {});
    loop->addTimer(keepAlive, RunLoop::kDefaultMode);
    while (!quit_) loop->runMode(RunLoop::kDefaultMode, RunLoop::kDistantFuture, false);
    // The timer repeats, every 31,536,000 seconds, so it has to be invalidated by hand once the
    // loop is over.
    keepAlive->invalidate();
    // Cleared on leaving and not on entry: a quit() made before run() still ends it without a
    // turn, while a later run() starts afresh.
    quit_ = false;
}

// The flag must be set before the loop is stopped. run() reads quit_ again when runMode() returns;
// in the other order it could still read false and go back to waiting.
void Application::quit() {
    quit_ = true;
    RunLoop::main()->stop();
}

// Both classes are looked up and instantiated before the shared application is touched, so a
// failure leaves the previous application in place.
kx::Ref<Application> Application::makeApplication(std::string_view principalClassName,
                                                  std::string_view delegateClassName, std::string* error) {
    // The launch's first screen measures text: the fonts are read meanwhile.
    textengine::prepareInBackground();
    auto fail = [&](std::string message) -> kx::Ref<Application> {
        if (error) *error = std::move(message);
        return nullptr;
    };
    kx::Ref<Application> app;
    if (principalClassName.empty()) {
        app = std::make_shared<Application>();
    } else {
        const kx::Class* cls = kx::Class::named(principalClassName);
        if (!cls) return fail("no class named " + std::string(principalClassName));
        if (!cls->isSubclassOf(Application::staticClass()))
            return fail(std::string(principalClassName) + " is not an application class");
        // The cast passes a null from create() through, so the one test below covers a class that
        // yields no object.
        app = std::dynamic_pointer_cast<Application>(cls->create());
        if (!app) return fail(std::string(principalClassName) + " cannot be instantiated");
    }
    kx::Ref<kx::Object> delegate;
    // An empty delegate name is allowed and gives an application without a delegate; a name that
    // is not registered is a failure.
    if (!delegateClassName.empty()) {
        const kx::Class* cls = kx::Class::named(delegateClassName);
        if (!cls) return fail("no class named " + std::string(delegateClassName));
        delegate = cls->create();
        if (!delegate || !dynamic_cast<ApplicationDelegate*>(delegate.get()))
            return fail(std::string(delegateClassName) + " is not an application delegate class");
    }
    // The previous application's windows must not carry over into a fresh process state.
    setSharedApplication(nullptr);
    setSharedApplication(app);
    app->setDelegate(delegate);
    if (delegate && delegate->classInfo().property("window")) {
        // As the main interface file connects its outlet: a window of the screen's size.
        delegate->setValueForKey(kx::Value(kx::Ref<kx::Object>(std::make_shared<Window>())), "window");
    }
    return app;
}

int Application::applicationMain(std::string_view principalClassName, std::string_view delegateClassName,
                                 const kx::Ref<kx::Dictionary>& launchOptions) {
    std::string error;
    auto app = makeApplication(principalClassName, delegateClassName, &error);
    if (!app) {
        std::fprintf(stderr, "application main: %s\n", error.c_str());
        return 1;
    }
    app->launch(launchOptions);
    // The delegate may have terminated the application during the launch; the loop is then not
    // entered and the answer is still 0.
    if (!app->isTerminated()) app->run();
    return 0;
}

}  // namespace plat
