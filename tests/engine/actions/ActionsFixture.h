#pragma once
// Actions on a manual clock: a shown window, a fresh application delegate with a navigation
// stack as root, a current configuration ("cfg") whose registries start empty, an application
// home of its own (preferences, keychain), a fresh action manager and the actions' fixture
// bundle (alert texts). Console lines and analytics records are captured. Every test ends with
// the manager idle: no action, list or chooser busy.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/macros/KXConfiguredText.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/data/KXDataStore.h"
#include "engine/screens/KXFormViewController.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/screens/KXViewController.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/UiFixture.h"
#include "support/ConsoleLogCapture.h"
#include "support/TestHTTPServer.h"

namespace actions_test {

using kx::Ref;
using kx::Value;

inline std::string fixtureBundle() { return std::string(KX_FIXTURES_DIR) + "/actions/bundle"; }

inline Ref<kx::Dictionary> dict(std::initializer_list<std::pair<Value, Value>> entries) {
    return kx::Dictionary::of(entries);
}

// What an invocation hands the manager besides the action id.
struct Invocation {
    Value item = {};
    Value key = {};
    Value idKey = {};
    Ref<kx::Dictionary> overrides = nullptr;
    Ref<kx::Array> prompts = nullptr;
    Value approve = {};
    Value approveTitle = {};
    Value completeKey = {};
    Value completeValue = {};
};

class ActionsTest : public plat::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-actions-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        home_ = pattern;
        plat::ApplicationHome::setRoot(home_);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Bundle::setMainBundlePath(fixtureBundle());
        kx::KXActionManager::setSharedInstance(nullptr);
        auto configs = kx::KXConfigManager::sharedInstance();
        configs->removeAllObjects();
        configs->setCurrentConfigUid(Value("cfg"));
        delegate = std::make_shared<kx::KXAppDelegate>();
        delegate->appId = "app1";
        delegate->currentPlatform = "m";
        delegate->window = window;
        kx::KXAppDelegate::setAppDelegate(delegate);
        root = std::make_shared<kx::KXViewController>();
        root->setUid(Value("root"));
        nav = kx::KXNavigationController::withRootViewController(root);
        delegate->rootController = nav;
        window->setRootViewController(nav);
        turn();
    }

    void TearDown() override {
        // A run still asking for prompts is cancelled, as a user leaving the form would.
        runFor(1);
        if (auto modal = std::dynamic_pointer_cast<plat::NavigationController>(nav->presentedViewController())) {
            if (auto form = std::dynamic_pointer_cast<kx::KXFormViewController>(modal->topViewController())) form->cancel();
        }
        runFor(5);  // lists poll every 0.25 s; let everything pending run out
        // A configuration operation a test started ends here, not in the next test's time.
        EXPECT_TRUE(finishConfigWork()) << "a configuration operation was left running";
        auto m = manager();
        EXPECT_FALSE(m->actionRunning()) << "a run was left running";
        EXPECT_FALSE(m->listRunning()) << "a list was left running";
        EXPECT_FALSE(m->actionChooserVisible()) << "a chooser was left open";
        for (const auto& alert : app->visibleAlerts()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        turn();
        stackAsRoot();
        window->setRootViewController(nullptr);
        nav.reset();
        root.reset();
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXAppDelegate::setAppDelegate(nullptr);
        delegate.reset();
        kx::KXActionManager::setSharedInstance(nullptr);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Bundle::setMainBundlePath(".");
        plat::ApplicationHome::setRoot("");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
        UiTest::TearDown();
    }

    // Lets the application run that long on the manual clock, in small steps so that work
    // scheduled on the way (0.25 s polls scheduling further polls) runs within the span too.
    void runFor(double seconds) {
        turn();
        for (double t = 0; t < seconds; t += 0.05) clock->advance(0.05);
    }
    // The requests' time-outs run on the test clock: it follows real time here (`pace` clock
    // seconds every 5 ms), so that a slow answer under load is not taken for a time-out.
    void waitTransfer(double pace = 0.005, double realSeconds = 60) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        for (;;) {
            turn();
            clock->advance(pace);
            if (!manager()->actionRunning() && !manager()->listRunning()) break;
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        runFor(0.1);
    }

    // Turns the main run loop until the condition holds (bounded, real time), without moving
    // the clock: no request time-out runs meanwhile.
    bool turnUntil(const std::function<bool()>& condition, double seconds = 60) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            turn();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
    }

    // Runs the main run loop until no action or list is busy, waiting (bounded, real time) for
    // worker threads to hand their results back.
    void waitIdle(double seconds = 60) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            runFor(0.3);
            auto m = manager();
            if (!m->actionRunning() && !m->listRunning()) return;
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Whether a configuration operation is under way (asked of the engine: a configuration's
    // console level may hide its lines), or an action (a did-show action included) is busy.
    bool configWorkOpen() const {
        auto m = manager();
        return kx::KXConfigManager::sharedInstance()->configOperationUnderWay() || m->actionRunning() ||
               m->listRunning();
    }

    // Moves the clock on in `step`s, at least `minimum` seconds of it, and on while a
    // configuration operation is under way: its update or download worker runs in real time,
    // so this waits (bounded, real time) for the operation's end rather than for a span.
    bool finishConfigWork(double minimum = 0, double step = 0.5, double seconds = 60) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (double t = 0; t < minimum || configWorkOpen(); t += step) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            runFor(step);
            if (t >= minimum) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The container that presents a screen modally: the stack itself, or (`inTabBar`) a tab bar
    // made the window's root with the stack as its one tab. stackAsRoot() makes the stack the
    // root again (the fixture's end does too).
    Ref<plat::ViewController> presentingRoot(bool inTabBar) {
        if (!inTabBar) return nav;
        window->setRootViewController(nullptr);
        tabBar = std::make_shared<kx::KXTabBarController>();
        tabBar->setViewControllers({nav});
        window->setRootViewController(tabBar);
        delegate->rootController = tabBar;
        turn();
        return tabBar;
    }
    void stackAsRoot() {
        if (!tabBar) return;
        window->setRootViewController(nullptr);
        tabBar->setViewControllers({});
        window->setRootViewController(nav);
        delegate->rootController = nav;
        turn();
        tabBar.reset();
    }
    // A plain screen that `container` presents, standing for whatever is in front already.
    Ref<plat::ViewController> presentOver(const Ref<plat::ViewController>& container) {
        auto over = std::make_shared<plat::ViewController>();
        container->presentViewControllerAnimatedCompletion(over, false, {});
        runFor(0.1);
        return over;
    }

    static Ref<kx::KXActionManager> manager() { return kx::KXActionManager::sharedInstance(); }

    // One turn of the main run loop: the calls queued before it (one step of a run each).
    static void oneTurn() { plat::RunLoop::main()->runMode(plat::RunLoop::kDefaultMode, 0, true); }

    // A definition in the current configuration's registry.
    static Ref<kx::KXAction> define(const std::string& uid, const std::string& type,
                                    const Ref<kx::Dictionary>& properties = nullptr) {
        auto action = std::make_shared<kx::KXAction>();
        action->uid_ = uid;
        action->type_ = type;
        // The test's definitions are its configuration: their texts are configured text, as the
        // configuration's reader makes them.
        if (properties) {
            action->properties_->addEntriesFromDictionary(
                *kx::KXConfiguredText::treeAsConfigured(kx::Value(properties)).dictionary());
        }
        // A table case may define the same id again: the new definition replaces the old.
        if (auto table = manager()->activeActions()) {
            for (const Value& key : table->allKeys()) {
                const std::string& k = key.str();
                if (k == uid || k.starts_with(uid + "~") || k.starts_with(uid + "+")) table->removeObjectForKey(key);
            }
        }
        manager()->addAction(action);
        return action;
    }

    static Ref<kx::KXConfiguredAction> configured(const std::string& actionId) {
        auto ca = std::make_shared<kx::KXConfiguredAction>();
        ca->actionId_ = actionId;
        return ca;
    }

    static void invoke(const std::string& actionId, const Invocation& i = {}) {
        manager()->invokeActionId(Value(actionId), {.item = i.item,
                                                    .key = i.key,
                                                    .idKey = i.idKey,
                                                    .properties = i.overrides ? Value(i.overrides) : Value(),
                                                    .prompts = i.prompts ? Value(i.prompts) : Value(),
                                                    .approveAction = i.approve,
                                                    .approveActionTitle = i.approveTitle,
                                                    .completeKey = i.completeKey,
                                                    .completeValue = i.completeValue});
    }

    // Completion reports for exactly this id.
    int completions(const std::string& id) const { return exactLines("Action did complete: " + id); }
    int refusals(const std::string& id) const { return exactLines("Action did fail to start: " + id); }
    int exactLines(const std::string& text) const {
        int n = 0;
        for (const std::string& line : log.lines) {
            std::string l = line;
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) ++n;
        }
        return n;
    }

    Ref<plat::AlertView> topAlert() const {
        auto alerts = app->visibleAlerts();
        return alerts.empty() ? nullptr : alerts.back();
    }

    std::string home_;
    Ref<kx::KXAppDelegate> delegate;
    Ref<kx::KXViewController> root;
    Ref<kx::KXNavigationController> nav;
    Ref<kx::KXTabBarController> tabBar;  // while presentingRoot(true) holds
    log_test::ConsoleLogCapture log{true};
};

// Actions that reach the tests' loopback server; what they keep in the data store goes with
// the test.
class ServerActionsTest : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        ASSERT_TRUE(server().isRunning());
    }
    void TearDown() override {
        kx::KXDataStore::sharedInstance()->removeAllObjects();
        ActionsTest::TearDown();
    }
    static kx_test::TestHTTPServer& server() { return kx_test::TestHTTPServer::shared(); }
};

}  // namespace actions_test
