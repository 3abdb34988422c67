/*
 * Drives an application object through launch, interruption, background, URL opening and
 * termination, and checks which delegate calls come out and in what order. The fixture has the
 * application and its delegate made from class names registered here, then keeps the delegate as a
 * recorder whose log and sampled states the tests compare. Transitions answer true or false, so a
 * refusal shows both in the answer and in a log that has not grown. The shared application and the
 * clock outlive a test and are reset after it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/device/Device.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace plat::test {

// A delegate that writes down every call it hears, in order, and may act inside one.
class LifecycleRecorder : public kx::Object, public ApplicationDelegate {
    KX_DECLARE_CLASS(LifecycleRecorder)
public:
    bool applicationDidFinishLaunchingWithOptions(Application& app, const kx::Ref<kx::Dictionary>& options) override {
        log.push_back(options ? "launch(options)" : "launch");
        // Sampled inside the call, because launch() moves on to Active before it returns and a
        // test could not see Inactive afterwards.
        stateAtLaunch = app.applicationState();
        // Runs after the log entry, so whatever the hook sets off is logged behind the launch.
        if (onLaunch) onLaunch(app);
        return launchAnswer;
    }
    void applicationDidBecomeActive(Application& app) override {
        log.push_back("active");
        stateAtActive = app.applicationState();
    }
    void applicationWillResignActive(Application&) override { log.push_back("resign"); }
    void applicationDidEnterBackground(Application& app) override {
        log.push_back("background");
        stateAtBackground = app.applicationState();
    }
    void applicationWillEnterForeground(Application&) override { log.push_back("foreground"); }
    void applicationDidReceiveMemoryWarning(Application&) override { log.push_back("memory"); }
    void applicationWillTerminate(Application&) override { log.push_back("terminate"); }
    bool applicationHandleOpenURL(Application&, const std::string& url) override {
        log.push_back("url " + url);
        return true;
    }

    kx::Ref<Window> window;
    std::vector<std::string> log;
    bool launchAnswer = false;
    std::function<void(Application&)> onLaunch;
    // Each state starts at a value the tests do not expect, so a callback that never came fails
    // the comparison instead of passing by luck.
    ApplicationState stateAtLaunch = ApplicationState::Background;
    ApplicationState stateAtActive = ApplicationState::Background;
    ApplicationState stateAtBackground = ApplicationState::Active;
};

// The string is the name makeApplication looks up, and the declared field is how the new window
// reaches the delegate; the tests never set it themselves.
KX_CLASS_NAMED(LifecycleRecorder, "KXTestLifecycleRecorder", kx::Object) { c.field("window", &LifecycleRecorder::window); }

// A principal class of its own, as an application template has.
class LifecyclePrincipal : public Application {
    KX_DECLARE_CLASS(LifecyclePrincipal)
};

KX_CLASS_NAMED(LifecyclePrincipal, "KXTestLifecyclePrincipal", Application) {}

// A delegate class without a window outlet.
class WindowlessDelegate : public kx::Object, public ApplicationDelegate {
    KX_DECLARE_CLASS(WindowlessDelegate)
};

KX_CLASS_NAMED(WindowlessDelegate, "KXTestWindowlessDelegate", kx::Object) {}

namespace {

class ApplicationLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the application is made: the window takes its frame from the current
        // profile, and an earlier test may have left "tablet" set.
        Device::resetProfile();
        clock = ManualClock::install();
        std::string error;
        app = Application::makeApplication("KXTestLifecyclePrincipal", "KXTestLifecycleRecorder", &error);
        ASSERT_TRUE(app) << error;
        recorder = std::dynamic_pointer_cast<LifecycleRecorder>(app->delegate());
        ASSERT_TRUE(recorder);
    }
    void TearDown() override {
        // Both are process-wide: the next test would otherwise start with this application and a
        // clock that stands still.
        Application::setSharedApplication(nullptr);
        Clock::install(nullptr);
    }
    static kx::Ref<kx::Dictionary> urlOptions(const std::string& url) {
        auto options = kx::Dictionary::make(true);
        options->setObjectForKey(kx::Value(url), kLaunchOptionsURLKey);
        options->setObjectForKey(kx::Value("com.example.other"), kLaunchOptionsSourceApplicationKey);
        return options;
    }

    std::shared_ptr<ManualClock> clock;
    kx::Ref<Application> app;
    std::shared_ptr<LifecycleRecorder> recorder;
};

TEST_F(ApplicationLifecycle, ApplicationMainMakesThePrincipalClassAndADelegateWithAFullScreenWindow) {
    EXPECT_EQ(Application::sharedApplication(), app);
    EXPECT_EQ(app->classInfo().name(), "KXTestLifecyclePrincipal");
    ASSERT_TRUE(recorder->window);
    EXPECT_EQ(recorder->window->frame(), Rect(0, 0, 320, 480));
    EXPECT_TRUE(recorder->window->isHidden()) << "the delegate shows its window itself";
    EXPECT_FALSE(app->isLaunched());
    EXPECT_TRUE(recorder->log.empty());

    // The profile is switched first because the frame is settled when the application is made: 768
    // by 1024 here, against 320 by 480 in the fixture.
    ASSERT_TRUE(Device::useProfileNamed("tablet"));
    auto tablet = Application::makeApplication("", "KXTestLifecycleRecorder");
    ASSERT_TRUE(tablet);
    EXPECT_EQ(tablet->classInfo().name(), "UIApplication");
    auto tabletDelegate = std::dynamic_pointer_cast<LifecycleRecorder>(tablet->delegate());
    ASSERT_TRUE(tabletDelegate && tabletDelegate->window);
    EXPECT_EQ(tabletDelegate->window->frame(), Rect(0, 0, 768, 1024));

    auto windowless = Application::makeApplication("", "KXTestWindowlessDelegate");
    ASSERT_TRUE(windowless);
    EXPECT_TRUE(windowless->delegate());
}

TEST_F(ApplicationLifecycle, UnknownOrUnfitClassesAreRefusedWithTheReason) {
    // Each case spoils one of the two names, either with one that is not registered or with
    // UIWindow, which exists but is of the wrong kind.
    struct Case {
        const char* principal;
        const char* delegate;
        const char* reason;
    } cases[] = {
        {"NoSuchApplication", "KXTestLifecycleRecorder", "no class named NoSuchApplication"},
        {"UIWindow", "KXTestLifecycleRecorder", "UIWindow is not an application class"},
        {"KXTestLifecyclePrincipal", "NoSuchDelegate", "no class named NoSuchDelegate"},
        {"KXTestLifecyclePrincipal", "UIWindow", "UIWindow is not an application delegate class"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Application::makeApplication(c.principal, c.delegate, &error)) << c.principal << " " << c.delegate;
        EXPECT_EQ(error, c.reason);
    }
    // The refusal becomes the return value 1, and the application made in SetUp is still the
    // shared one after this and the four refusals above.
    EXPECT_EQ(Application::applicationMain("NoSuchApplication", "KXTestLifecycleRecorder"), 1);
    EXPECT_EQ(Application::sharedApplication(), app) << "a refused main installs nothing";
}

TEST_F(ApplicationLifecycle, LaunchDeliversTheUrlOnlyWhenTheDelegateSaysYes) {
    // With a URL and a yes, the URL reaches the delegate between the launch call and "active". A
    // no drops the URL but the launch still succeeds, and a yes without options has nothing to
    // deliver.
    struct Case {
        bool withURL;
        bool answer;
        std::vector<std::string> calls;
    } cases[] = {
        {false, true, {"launch", "active"}},
        {true, true, {"launch(options)", "url kxdemo://msg?text=hi", "active"}},
        {true, false, {"launch(options)", "active"}},
    };
    for (const Case& c : cases) {
        auto fresh = Application::makeApplication("", "KXTestLifecycleRecorder");
        auto d = std::dynamic_pointer_cast<LifecycleRecorder>(fresh->delegate());
        d->launchAnswer = c.answer;
        EXPECT_TRUE(fresh->launch(c.withURL ? urlOptions("kxdemo://msg?text=hi") : nullptr));
        EXPECT_EQ(d->log, c.calls);
        EXPECT_EQ(d->stateAtLaunch, ApplicationState::Inactive);
        EXPECT_EQ(d->stateAtActive, ApplicationState::Active);
        EXPECT_EQ(fresh->applicationState(), ApplicationState::Active);
        EXPECT_FALSE(fresh->launch(nullptr)) << "a second launch is refused";
        EXPECT_EQ(d->log.size(), c.calls.size());
    }
}

TEST_F(ApplicationLifecycle, TransitionsFollowTheStatesAndRefuseTheImpossibleOnes) {
    EXPECT_FALSE(app->enterBackground()) << "nothing before the launch";
    EXPECT_FALSE(app->becomeActive());
    app->receiveMemoryWarning();
    EXPECT_TRUE(recorder->log.empty());

    ASSERT_TRUE(app->launch());
    // Drops the "launch" and "active" entries, so the comparison at the end starts from an active
    // application.
    recorder->log.clear();
    EXPECT_FALSE(app->becomeActive()) << "already active";
    EXPECT_FALSE(app->enterForeground()) << "not in the background";

    // From Active this passes through the resign call first, giving "resign", "background".
    EXPECT_TRUE(app->enterBackground());
    EXPECT_EQ(recorder->stateAtBackground, ApplicationState::Background);
    EXPECT_FALSE(app->enterBackground()) << "already in the background";
    EXPECT_FALSE(app->resignActive());
    // Coming back does not stop at Inactive: this one call logs "foreground" and "active".
    EXPECT_TRUE(app->enterForeground());
    EXPECT_EQ(app->applicationState(), ApplicationState::Active);

    // An interruption, then the home button while interrupted: no second resign.
    EXPECT_TRUE(app->resignActive());
    EXPECT_EQ(app->applicationState(), ApplicationState::Inactive);
    EXPECT_TRUE(app->enterBackground());
    app->receiveMemoryWarning();
    // Opening a URL from the background also brings the application forward, with the URL handed
    // over between "foreground" and "active"; once it is active, the URL is the only call.
    EXPECT_TRUE(app->receiveOpenURL("kxdemo://reset"));
    EXPECT_EQ(app->applicationState(), ApplicationState::Active);
    EXPECT_TRUE(app->receiveOpenURL("kxdemo://msg"));

    EXPECT_TRUE(app->terminate());
    EXPECT_TRUE(app->isTerminated());
    EXPECT_FALSE(app->terminate());
    // After termination the transitions tried are refused and the memory warning is not passed on,
    // so the log ends at "terminate".
    EXPECT_FALSE(app->enterBackground());
    EXPECT_FALSE(app->receiveOpenURL("kxdemo://msg"));
    app->receiveMemoryWarning();

    EXPECT_EQ(recorder->log, (std::vector<std::string>{
                                 "resign", "background", "foreground", "active",       // home and back
                                 "resign", "background", "memory",                     // interrupted, then home
                                 "foreground", "url kxdemo://reset", "active",         // opened from behind
                                 "url kxdemo://msg", "terminate"}));                   // opened in front, ended
}

TEST_F(ApplicationLifecycle, RunReturnsOnQuitOrTerminationAndWaitsForTimersMeanwhile) {
    ASSERT_TRUE(app->launch());
    // A real clock: the loop must wait for the timer instead of returning while idle.
    Clock::install(nullptr);
    int fired = 0;
    // The callback captures locals by reference, which holds because run() does not return until
    // the callback has called quit().
    RunLoop::main()->performAfterDelay([&] {
        ++fired;
        app->quit();
    }, 0.02);
    app->run();
    EXPECT_EQ(fired, 1);

    // A run ended by quit() can be followed by another: this block ends the second one by
    // terminating the application.
    RunLoop::main()->perform([&] { app->terminate(); });
    app->run();
    EXPECT_TRUE(app->isTerminated());
    EXPECT_EQ(recorder->log.back(), "terminate");
}

TEST_F(ApplicationLifecycle, ATerminationDuringTheLaunchEndsItThere) {
    recorder->launchAnswer = true;
    // With a URL and a yes the log would go on with the URL and "active"; terminating inside the
    // launch call suppresses both, while launch() still answers true.
    recorder->onLaunch = [](Application& a) { a.terminate(); };
    EXPECT_TRUE(app->launch(urlOptions("kxdemo://x")));
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"launch(options)", "terminate"}));
    app->run();  // returns at once: the application has quit
}

}  // namespace
}  // namespace plat::test
