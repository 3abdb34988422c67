/*
 * Gives each editor test a small running application and takes it apart again afterwards. SetUp
 * points the process-wide state (home folder, defaults, main bundle, image cache, shared managers,
 * application delegate) at fresh values, then builds the screens on the window of the base
 * fixture. Tests push a screen, drive it with turn() or waitFor(), and look at the alerts or the
 * captured log. TearDown undoes the shared state, because the next test in the same process would
 * otherwise inherit it.
 */
#pragma once
// Editors and forms on a manual clock: a shown window whose root is a navigation stack, a fresh
// application delegate and action manager, a current configuration ("cfg") with empty
// registries, an application home of its own (preferences, keychain) and the editors' fixture
// bundle (strings, stock images). Console lines are captured.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXViewController.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/UiFixture.h"
#include "support/ConsoleLogCapture.h"

namespace editors_test {

using kx::Ref;
using kx::Value;

inline std::string fixturePath(const std::string& name) { return std::string(KX_FIXTURES_DIR) + "/editors/" + name; }

class EditorsTest : public plat::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-editors-XXXXXX").string();
        // mkdtemp writes the folder's final name over the six X characters in place, so it needs
        // the string's own writable buffer. On failure the assertion leaves SetUp here, before the
        // home is pointed anywhere.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        home_ = pattern;
        // The new root is in place before the defaults are reset, so defaults made after the reset
        // start from this test's folder.
        plat::ApplicationHome::setRoot(home_);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Bundle::setMainBundlePath(fixturePath("bundle"));
        plat::Image::clearNamedCache();
        plat::ImagePickerController::resetSourceTypes();
        kx::KXActionManager::setSharedInstance(nullptr);
        auto configs = kx::KXConfigManager::sharedInstance();
        configs->removeAllObjects();
        // Set after the manager is emptied, so "cfg" is current while nothing from an earlier test
        // remains registered.
        configs->setCurrentConfigUid(Value("cfg"));
        delegate = std::make_shared<kx::KXAppDelegate>();
        delegate->appId = "app1";
        delegate->currentPlatform = "m";
        delegate->window = window;
        kx::KXAppDelegate::setAppDelegate(delegate);
        root = std::make_shared<kx::KXViewController>();
        root->setUid(Value("root"));
        nav = kx::KXNavigationController::withRootViewController(root);
        // The delegate and the window must hold the same navigation stack, so code that reaches
        // the screens through either one sees what push() put there.
        delegate->rootController = nav;
        window->setRootViewController(nav);
        turn();
    }

    void TearDown() override {
        turn();
        // Alerts a test left open are closed through button 0 without animation, and the turn
        // after it runs whatever that queued while the screens and delegate still exist.
        for (const auto& alert : app->visibleAlerts()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        turn();
        // The window lets go of the stack before the fixture drops its own references.
        window->setRootViewController(nullptr);
        nav.reset();
        root.reset();
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXAppDelegate::setAppDelegate(nullptr);
        delegate.reset();
        kx::KXActionManager::setSharedInstance(nullptr);
        plat::ImagePickerController::resetSourceTypes();
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Bundle::setMainBundlePath(".");
        plat::Image::clearNamedCache();
        plat::ApplicationHome::setRoot("");
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, so cleanup cannot
        // stop the base's TearDown from running.
        std::filesystem::remove_all(home_, ec);
        UiTest::TearDown();
    }

    // Pushes a screen and lets its appearance finish.
    void push(const Ref<plat::ViewController>& screen) {
        nav->pushViewControllerAnimated(screen, false);
        turn();
    }

    // Runs the main run loop until `done` holds, waiting (bounded, real time) for workers.
    template <class F>
    bool waitFor(F done, double seconds = 10) {
        // The deadline is real time, since workers run on real threads, while each pass also moves
        // the manual clock by 0.05 so that timers come due. The condition is tested before the
        // deadline, so even 0 seconds gives it one try. A timeout returns false and fails nothing
        // by itself: the caller must check the result.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            turn();
            clock->advance(0.05);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Ref<plat::AlertView> topAlert() const {
        auto alerts = app->visibleAlerts();
        // Null when no alert is showing, so check it before use; otherwise the last of the visible
        // alerts.
        return alerts.empty() ? nullptr : alerts.back();
    }

    static Ref<kx::Dictionary> dict(std::initializer_list<std::pair<Value, Value>> entries) {
        // A mutable copy, so a test can go on to change the entries.
        return kx::Dictionary::of(entries)->mutableCopy();
    }

    std::string home_;
    Ref<kx::KXAppDelegate> delegate;
    Ref<kx::KXViewController> root;
    Ref<kx::KXNavigationController> nav;
    // Being a member, it is built before SetUp and destroyed after TearDown, so it is there for
    // the lines of both.
    log_test::ConsoleLogCapture log{true};
};

// An object that counts the edit delegate's calls.
class Recorder : public kx::Object {
public:
    int saved = 0;
    int cancelled = 0;
    // Null until something assigns it; the class itself changes neither this nor the counts.
    Ref<kx::Dictionary> values;
};

}  // namespace editors_test
