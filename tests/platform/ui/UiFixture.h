#pragma once
// Views on a manual clock: each test gets a shown key window of the phone's screen, and the
// main run loop is turned by hand.
#include <gtest/gtest.h>

#include <memory>

#include "platform/device/Device.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"

namespace plat::test {

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        Device::resetProfile();
        clock = ManualClock::install();
        ViewAnimations::clearRecords();
        Keyboard::reset();
        window = std::make_shared<Window>();
        window->makeKeyAndVisible();
        app = Application::sharedApplication();
    }
    void TearDown() override {
        app->cancelAllTouches();
        clock->advance(10);  // let pending completions run before the clock goes
        window.reset();
        Clock::install(nullptr);
    }
    // One turn of the main run loop: queued calls, due timers, then layout and display.
    void turn() { clock->runUntilIdle(); }

    template <class V = View>
    std::shared_ptr<V> addView(const kx::Ref<View>& parent, Rect frame) {
        auto v = std::make_shared<V>(frame);
        parent->addSubview(v);
        return v;
    }

    std::shared_ptr<ManualClock> clock;
    kx::Ref<Window> window;
    kx::Ref<Application> app;
};

}  // namespace plat::test
