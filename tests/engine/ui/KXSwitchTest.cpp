// The image-drawn switch: taps and drags decide its state as its rules say, it slides for a
// quarter second, and its pixels show the knob and the on track where they belong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/ui/KXImageSwitch.h"
#include "engine/ui/KXSwitch.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/UiFixture.h"

namespace kx {
namespace {

class SwitchTest : public plat::test::UiTest {
protected:
    void SetUp() override {
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        plat::Image::clearNamedCache();
        UiTest::SetUp();
        window->setBackgroundColor(plat::Color::whiteColor());
        toggle = addView<KXImageSwitch>(window, plat::Rect(10, 10, 94, 27));
        const std::pair<unsigned, const char*> names[] = {{plat::ControlEventTouchDown, "down"},
                                                          {plat::ControlEventTouchDragInside, "drag"},
                                                          {plat::ControlEventValueChanged, "changed"},
                                                          {plat::ControlEventTouchUpInside, "up"},
                                                          {plat::ControlEventTouchCancel, "cancel"}};
        for (const auto& [event, name] : names) {
            toggle->addAction([this, name = std::string(name)](plat::Control&, plat::Event*) { events.push_back(name); },
                              event);
        }
        turn();
    }
    void TearDown() override {
        UiTest::TearDown();
        plat::Bundle::setMainBundlePath(".");
    }
    // Window point at a fraction of the track (the knob's centre there).
    static plat::Point at(double percent) { return {10 + 22 + percent * 50, 20}; }
    int drags() const { return static_cast<int>(std::count(events.begin(), events.end(), "drag")); }
    std::vector<std::string> withoutDrags() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e != "drag") out.push_back(e);
        return out;
    }

    Ref<KXImageSwitch> toggle;
    std::vector<std::string> events;
};

TEST_F(SwitchTest, ATapFlipsItWithAQuarterSecondSlide) {
    app->tap(at(0));
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(events, (std::vector<std::string>{"down", "changed", "up"}));
    EXPECT_TRUE(toggle->isSliding());
    turn();
    clock->advance(0.1);
    turn();
    EXPECT_TRUE(toggle->isSliding());
    clock->advance(0.2);
    turn();
    EXPECT_FALSE(toggle->isSliding());
    events.clear();
    app->tap(at(1));
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(events, (std::vector<std::string>{"down", "changed", "up"}));
}

TEST_F(SwitchTest, DragsDecideByTheirPath) {
    struct Case {
        bool startOn;
        std::vector<double> path;  // fractions the finger passes, the last one where it lifts
        bool on;
    };
    const Case cases[] = {
        {false, {0.4}, true},        // never crossed the middle: a flip
        {false, {0.7}, true},        // crossed and let go on the on side
        {false, {0.7, 0.3}, false},  // crossed and came back
        {true, {0.6}, false},        // never crossed: a flip
        {true, {0.2}, false},
        {true, {0.2, 0.8}, true},
    };
    for (const Case& c : cases) {
        toggle->setOn(c.startOn);
        events.clear();
        app->touchDown(at(c.startOn ? 1 : 0));
        for (double p : c.path) app->touchMove(at(p));
        app->touchUp(at(c.path.back()));
        EXPECT_EQ(toggle->isOn(), c.on) << c.startOn << " " << c.path.back();
        EXPECT_EQ(withoutDrags(), (std::vector<std::string>{"down", "changed", "up"}));
        EXPECT_EQ(drags(), static_cast<int>(c.path.size()));
    }
}

TEST_F(SwitchTest, SettingFromCode) {
    toggle->setOn(true);
    events.clear();
    toggle->setOnAnimated(true, true);
    EXPECT_TRUE(events.empty()) << "already on: nothing";
    toggle->setOnAnimated(false, true);
    EXPECT_EQ(events, (std::vector<std::string>{"changed", "up"}));
    EXPECT_TRUE(toggle->isSliding());
    events.clear();
    toggle->setOn(false);
    EXPECT_EQ(events, (std::vector<std::string>{"changed"})) << "sent even when it was off";
    EXPECT_FALSE(toggle->isSliding());
}

TEST_F(SwitchTest, ATouchTakenAwayLeavesItAsItWas) {
    app->touchDown(at(0));
    app->touchMove(at(0.9));
    EXPECT_GT(toggle->percent(), 0.8);
    app->touchCancel();
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(toggle->percent(), 0);
    EXPECT_EQ(withoutDrags(), (std::vector<std::string>{"down"}));

    // A switch narrower than its knob has no track: a drag leaves no broken value, and the
    // touch still flips it.
    auto narrow = addView<KXSwitch>(window, plat::Rect(200, 200, 30, 27));
    app->touchDown({215, 210});
    app->touchMove({228, 210});
    EXPECT_FALSE(std::isnan(narrow->percent()));
    EXPECT_EQ(narrow->percent(), 0);
    app->touchUp({228, 210});
    EXPECT_TRUE(narrow->isOn());
}

TEST_F(SwitchTest, PixelsShowTheKnobAndTheOnTrack) {
    // Colours of the demo bundle's images: a blue on track, a light grey off track, a white knob.
    auto blue = [](plat::Color c) { return c.blue > 0.8 && c.red < 0.3; };
    auto grey = [](plat::Color c) { return std::fabs(c.red - 0.894) < 0.05 && std::fabs(c.blue - 0.894) < 0.05; };
    auto white = [](plat::Color c) { return c.red > 0.97 && c.green > 0.97 && c.blue > 0.97; };
    // Samples along the middle row of the switch, in points of the switch.
    auto sample = [&](double x) {
        auto image = window->renderImage();
        return image->pixelAt(static_cast<int>((10 + x) * 2), static_cast<int>((10 + 13.5) * 2));
    };
    struct Case {
        const char* state;
        std::function<void()> put;
        double blueAt, greyAt, knobAt;  // -1: nothing of that kind is checked
    };
    const Case cases[] = {
        {"off", [&] { toggle->setOn(false); }, -1, 75, 20},
        {"on", [&] { toggle->setOn(true); }, 20, -1, 72},
        {"dragged to the middle",
         [&] {
             app->touchDown(at(0));
             app->touchMove(at(0.5));
         },
         8, 88, 47},
    };
    for (const Case& c : cases) {
        c.put();
        turn();
        clock->advance(1);
        turn();
        if (c.blueAt >= 0) {
            EXPECT_TRUE(blue(sample(c.blueAt))) << c.state;
        }
        if (c.greyAt >= 0) {
            EXPECT_TRUE(grey(sample(c.greyAt))) << c.state;
        }
        EXPECT_FALSE(blue(sample(c.knobAt))) << c.state;
    }
    // Off: nothing blue anywhere; the knob is white at the left.
    app->touchUp(at(0.1));
    toggle->setOn(false);
    clock->advance(1);
    turn();
    auto image = window->renderImage();
    int blues = 0;
    for (int y = 20; y < 74; ++y)
        for (int x = 20; x < 208; ++x) blues += blue(image->pixelAt(x, y));
    EXPECT_EQ(blues, 0);
    EXPECT_TRUE(white(sample(20)));
}

TEST_F(SwitchTest, LabelledSwitchSizesToItsTexts) {
    auto labelled = KXSwitch::switchWithOnTextAndOffText("Enabled", "No");
    auto font = plat::Font::boldSystemFontOfSize(17);
    EXPECT_EQ(labelled->sizeThatFits({}),
              (plat::Size{plat::StringDrawing::sizeWithFont("Enabled", *font).width + 70, 27}));
    EXPECT_EQ(labelled->onLabel()->text(), "Enabled");
    EXPECT_EQ(labelled->offLabel()->text(), "No");
    auto plain = std::make_shared<KXSwitch>(plat::Rect{});
    EXPECT_EQ(plain->onText(), "ON");
    EXPECT_EQ(plain->offText(), "OFF");
    EXPECT_EQ(KXImageSwitch(plat::Rect{}).sizeThatFits({300, 300}), (plat::Size{94, 27}));

    // The on text shows in the part of the track left of the knob once on.
    labelled->sizeToFit();
    labelled->setFrame({10, 60, labelled->frame().size.width, 27});
    window->addSubview(labelled);
    labelled->setOn(true);
    turn();
    auto image = window->renderImage();
    int whiteInk = 0;
    for (int y = 125; y < 170; ++y)
        for (int x = 30; x < 120; ++x) {
            plat::Color c = image->pixelAt(x, y);
            whiteInk += c.red > 0.9 && c.green > 0.9 && c.blue > 0.9;
        }
    EXPECT_GT(whiteInk, 30);
    // The platform switch has no labels here: it comes back unchanged.
    auto platform = UISwitchKXExtensions::switchWithOnTextAndOffText("A", "B");
    EXPECT_FALSE(UISwitchKXExtensions::onLabel(*platform));
}

}  // namespace
}  // namespace kx
