// Controls driven through the application's touch injection: what state each ends in and
// which control events it sends, how often.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/UiFixture.h"

namespace plat::test {
namespace {

// Counts the control events a control sends, by event.
struct EventLog {
    // Keyed by a single event bit, so a control that sends two events for one touch is counted
    // under each.
    std::map<unsigned, int> counts;
    // Adds one action per set bit of events, each raising its own counter. The actions keep a
    // pointer to this log, so the log must stay alive and in place for as long as the control may
    // send events.
    void watch(Control& control, unsigned events) {
        // The test for zero ends the loop when the highest bit of unsigned is set: the shift past
        // it gives 0, and 0 <= events would otherwise hold for ever.
        for (unsigned bit = 1; bit != 0 && bit <= events; bit <<= 1) {
            if (!(events & bit)) continue;
            control.addAction([this, bit](Control&, Event*) { ++counts[bit]; }, bit);
        }
    }
    // Looks up without inserting, which a const map needs, and gives 0 for an event that was not
    // sent.
    int operator[](unsigned event) const {
        auto it = counts.find(event);
        return it == counts.end() ? 0 : it->second;
    }
};

using Controls = UiTest;

// ---- slider

struct SliderLimitsCase {
    const char* name;
    double minimum, maximum;
    double set;
    double expectedValue, expectedMinimum, expectedMaximum;
};

TEST_F(Controls, SliderKeepsItsValueWithinTheLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SliderLimitsCase cases[] = {
        {"inside", 0, 10, 4, 4, 0, 10},
        {"below", 0, 10, -3, 0, 0, 10},
        {"above", 0, 10, 12, 10, 0, 10},
        {"negative range", -5, -1, 0, -1, -5, -1},
        {"not a number is ignored", 0, 10, nan, 0, 0, 10},
        {"infinity clamps", 0, 10, std::numeric_limits<double>::infinity(), 10, 0, 10},
    };
    for (const auto& c : cases) {
        Slider s(Rect(0, 0, 200, 23));
        // The maximum is set first, so in the negative row it drops to -1 before the minimum
        // reaches -5; both must still end as given, and the value 0 is then held at -1. For nan
        // the value from before stays, which is 0 here.
        s.setMaximumValue(c.maximum);
        s.setMinimumValue(c.minimum);
        s.setValue(c.set);
        EXPECT_EQ(s.value(), c.expectedValue) << c.name;
        EXPECT_EQ(s.minimumValue(), c.expectedMinimum) << c.name;
        EXPECT_EQ(s.maximumValue(), c.expectedMaximum) << c.name;
    }
    // Moving a limit past the value (or past the other limit) pulls them along.
    Slider s(Rect(0, 0, 200, 23));
    s.setMaximumValue(10);
    s.setValue(8);
    s.setMaximumValue(5);
    EXPECT_EQ(s.value(), 5);
    // 7 is above the maximum of 5, so the maximum rises to 7, and the value, by now 5, goes up
    // with the minimum.
    s.setMinimumValue(7);
    EXPECT_EQ(s.minimumValue(), 7);
    EXPECT_EQ(s.maximumValue(), 7);
    EXPECT_EQ(s.value(), 7);
}

struct SliderDragCase {
    const char* name;
    bool continuous;
    double startX;       // where the finger lands (window x; the slider spans 10..210)
    std::vector<double> moves;
    double expectedValue;
    int expectedValueChanged;
};

// The value is the thumb centre's share of its 177-point travel: at x 120 it is (120 - 31.5) / 177
// = 0.5, and at 208.5 it is 1. With 400 and then 500, the first move already reaches 1, so the
// second changes nothing and sends nothing. The thumb at value 0 covers window x 20 to 43, which
// is why a touch at 150 misses it.
TEST_F(Controls, SliderDragsTheThumbAndReportsChanges) {
    // Track 200 wide, thumb 23: the thumb's centre runs from x 21.5 to 198.5 (window 31.5..208.5).
    const SliderDragCase cases[] = {
        {"continuous: one event per changing move, none for the lift", true, 31.5, {60, 120, 208.5}, 1.0, 3},
        {"not continuous: one event when the finger lifts", false, 31.5, {60, 120, 208.5}, 1.0, 1},
        {"dragged back to where it began: nothing changed", false, 31.5, {120, 31.5}, 0.0, 0},
        {"past the end stays at the maximum", true, 31.5, {400, 500}, 1.0, 1},
        {"a touch away from the thumb does not grab it", true, 150, {180, 200}, 0.0, 0},
    };
    for (const auto& c : cases) {
        auto slider = addView<Slider>(window, Rect(10, 100, 200, 23));
        slider->setContinuous(c.continuous);
        EventLog log;
        log.watch(*slider, ControlEventValueChanged);
        app->touchDown(Point{c.startX, 111});
        for (double x : c.moves) app->touchMove(Point{x, 111});
        app->touchUp(Point{c.moves.back(), 111});
        EXPECT_DOUBLE_EQ(slider->value(), c.expectedValue) << c.name;
        EXPECT_EQ(log[ControlEventValueChanged], c.expectedValueChanged) << c.name;
        slider->removeFromSuperview();
    }
}

// Checks the value while the finger is still down, so it has to follow the move rather than the
// lift. 120 is 88.5 points into the 177-point travel, half of the range 0 to 5.
TEST_F(Controls, SliderHalfwayDragGivesTheMiddleValue) {
    auto slider = addView<Slider>(window, Rect(10, 100, 200, 23));
    slider->setMinimumValue(0);
    slider->setMaximumValue(5);
    app->touchDown(Point{31.5, 111});
    app->touchMove(Point{120, 111});
    EXPECT_DOUBLE_EQ(slider->value(), 2.5);
    app->touchUp(Point{120, 111});
}

// ---- switch

TEST_F(Controls, SwitchTapFlipsAndReportsOnce) {
    // The requested 10 by 10 becomes 51 by 31, so the tap at (125, 115) falls near the middle of
    // the switch, though it lies outside the requested frame.
    auto sw = addView<Switch>(window, Rect(100, 100, 10, 10));
    EXPECT_EQ(sw->frame(), Rect(100, 100, 51, 31)) << "a switch has one size";
    EventLog log;
    log.watch(*sw, ControlEventValueChanged | ControlEventTouchUpInside);
    app->tap(Point{125, 115});
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(log[ControlEventValueChanged], 1);
    EXPECT_EQ(log[ControlEventTouchUpInside], 1);
    clock->advance(1);  // not a double tap
    app->tap(Point{125, 115});
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(log[ControlEventValueChanged], 2);
    // Setting from code reports nothing.
    sw->setOn(true);
    sw->setOnAnimated(true, true);
    EXPECT_EQ(log[ControlEventValueChanged], 2);
}

struct SwitchDragCase {
    const char* name;
    bool startsOn;
    std::vector<double> xs;  // finger path in switch coordinates; the first is touch-down
    bool expectedOn;
    int expectedValueChanged;
};

// Only the side of the last point counts, with the middle of the 51-point switch at 25.5: 45 and
// 200 give on, 15 and 5 give off. The second row crosses to 40 and comes back to 15, so it ends as
// it began and sends no event.
TEST_F(Controls, SwitchDragDecidesByWhereTheFingerLifts) {
    const SwitchDragCase cases[] = {
        {"off, dragged to the right", false, {10, 20, 45}, true, 1},
        {"off, dragged but let go on the left", false, {10, 40, 15}, false, 0},
        {"on, dragged to the left", true, {45, 20, 5}, false, 1},
        {"lifted far outside still decides by side", false, {10, 30, 200}, true, 1},
    };
    for (const auto& c : cases) {
        auto sw = addView<Switch>(window, Rect(100, 100, 51, 31));
        sw->setOn(c.startsOn);
        EventLog log;
        log.watch(*sw, ControlEventValueChanged);
        app->touchDown(Point{100 + c.xs.front(), 115});
        for (std::size_t i = 1; i < c.xs.size(); ++i) app->touchMove(Point{100 + c.xs[i], 115});
        app->touchUp(Point{100 + c.xs.back(), 115});
        EXPECT_EQ(sw->isOn(), c.expectedOn) << c.name;
        EXPECT_EQ(log[ControlEventValueChanged], c.expectedValueChanged) << c.name;
        sw->removeFromSuperview();
        // Keeps the next row's touch from following this one at the same clock time, which could
        // make it a second tap.
        clock->advance(1);
    }
}

// ---- segmented control

struct SegmentTapCase {
    const char* name;
    double x;  // window x; three segments of 60 from x 20
    bool momentary;
    long expectedSelected;
    // Selection seen inside the action; -2 means that the action did not run.
    long selectedDuringAction;
    int expectedValueChanged;
};

// The segment is (x - 20) / 60 rounded down: 25 gives 0, 110 gives 1, 150 gives 2, and 199 gives 2
// since 179 / 60 is 2.98.
TEST_F(Controls, SegmentedControlSelectsTheSegmentUnderTheTap) {
    const SegmentTapCase cases[] = {
        {"first segment", 25, false, 0, 0, 1},
        {"last segment's right edge", 199, false, 2, 2, 1},
        {"the selected one again: no change, no event", 110, false, 1, -2, 0},
        {"disabled segment", 150, false, 1, -2, 0},
        {"momentary: selected only while the action runs", 25, true, SegmentedControl::kNoSegment, 0, 1},
    };
    for (const auto& c : cases) {
        auto seg = std::make_shared<SegmentedControl>(std::vector<kx::Value>{"One", "Two", "Three"});
        seg->setFrame(Rect(20, 100, 180, 29));
        window->addSubview(seg);
        // Selected before the action is added, so the action hears only the tap. This is the
        // selection that the repeated and disabled rows must leave in place.
        seg->setSelectedSegmentIndex(1);
        seg->setMomentary(c.momentary);
        // This step hangs on the row's name, so renaming that row would leave its segment enabled.
        if (std::string(c.name) == "disabled segment") seg->setEnabledForSegmentAtIndex(false, 2);
        long during = -2;
        int changes = 0;
        seg->addAction(
            [&](Control& sender, Event*) {
                ++changes;
                during = static_cast<SegmentedControl&>(sender).selectedSegmentIndex();
            },
            ControlEventValueChanged);
        app->tap(Point{c.x, 110});
        EXPECT_EQ(seg->selectedSegmentIndex(), c.expectedSelected) << c.name;
        EXPECT_EQ(during, c.selectedDuringAction) << c.name;
        EXPECT_EQ(changes, c.expectedValueChanged) << c.name;
        seg->removeFromSuperview();
        clock->advance(1);
    }
}

// Follows one row through its edits, with the selection in brackets: A [B] C, then Z A [B] C with
// the index moved from 1 to 2, then Z A [B] C end, since 99 is cut to the end. Removing index 2
// takes the selected segment away, which clears the selection instead of passing it to a
// neighbour.
TEST_F(Controls, SegmentEditingKeepsTheSelectionOnItsSegment) {
    SegmentedControl seg(std::vector<kx::Value>{"A", "B", "C"});
    seg.setSelectedSegmentIndex(1);
    seg.insertSegmentWithTitleAtIndexAnimated("Z", 0, false);
    EXPECT_EQ(seg.selectedSegmentIndex(), 2);
    EXPECT_EQ(seg.titleForSegmentAtIndex(2), "B");
    seg.insertSegmentWithTitleAtIndexAnimated("end", 99, false);
    EXPECT_EQ(seg.titleForSegmentAtIndex(4), "end");
    seg.removeSegmentAtIndexAnimated(2, false);
    EXPECT_EQ(seg.selectedSegmentIndex(), SegmentedControl::kNoSegment);
    seg.removeSegmentAtIndexAnimated(7, false);  // ignored
    EXPECT_EQ(seg.numberOfSegments(), 4);
    seg.setSelectedSegmentIndex(9);
    EXPECT_EQ(seg.selectedSegmentIndex(), SegmentedControl::kNoSegment);
    EXPECT_EQ(seg.titleForSegmentAtIndex(-1), std::nullopt);
    EXPECT_EQ(seg.dumpText(), "Z|A|C|end");
    seg.setSelectedSegmentIndex(1);
    EXPECT_EQ(seg.dumpText(), "Z|[A]|C|end");
}

// ---- button

TEST_F(Controls, ButtonStateContentFallsBackToNormal) {
    // Titles and colours are given for different states, because each falls back to its normal
    // entry separately: highlighted has its own title but takes the normal colour, and selected
    // the other way round.
    auto b = Button::buttonWithType(ButtonType::Custom);
    b->setTitleForState("Go", ControlStateNormal);
    b->setTitleForState("Going", ControlStateHighlighted);
    b->setTitleColorForState(Color::redColor(), ControlStateNormal);
    b->setTitleColorForState(Color::blueColor(), ControlStateSelected);
    struct Case {
        // Looked up as a whole: selected and highlighted together match neither single entry, so
        // that row gets the normal title and colour, not "Going" or blue.
        unsigned state;
        const char* title;
        Color color;
    } cases[] = {
        {ControlStateNormal, "Go", Color::redColor()},
        {ControlStateHighlighted, "Going", Color::redColor()},
        {ControlStateDisabled, "Go", Color::redColor()},
        {ControlStateSelected, "Go", Color::blueColor()},
        {ControlStateSelected | ControlStateHighlighted, "Go", Color::redColor()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b->titleForState(c.state), c.title) << c.state;
        EXPECT_EQ(b->titleColorForState(c.state), c.color) << c.state;
    }
    // Without any colour: white for custom buttons, the tint for system ones.
    auto plain = Button::buttonWithType(ButtonType::Custom);
    EXPECT_EQ(plain->titleColorForState(ControlStateNormal), Color::whiteColor());
    auto system = Button::buttonWithType(ButtonType::RoundedRect);
    EXPECT_EQ(system->titleColorForState(ControlStateNormal), system->tintColor());
    EXPECT_EQ(system->titleForState(ControlStateNormal), std::nullopt);
    // Removing the normal title leaves the state without one.
    b->setTitleForState(std::nullopt, ControlStateNormal);
    EXPECT_EQ(b->titleForState(ControlStateDisabled), std::nullopt);
    // A state's own title does not depend on the normal one, so it outlives the removal.
    EXPECT_EQ(b->titleForState(ControlStateHighlighted), "Going");
}

TEST_F(Controls, ButtonShowsTheCurrentStateInItsLabel) {
    auto b = Button::buttonWithType(ButtonType::RoundedRect);
    b->setFrame(Rect(20, 20, 120, 40));
    window->addSubview(b);
    b->setTitleForState("Save", ControlStateNormal);
    b->setTitleForState("Saving", ControlStateDisabled);
    // The label is read after a turn, here and below, so the test leaves open whether it changes
    // at once or later in that turn.
    turn();
    EXPECT_EQ(b->titleLabel()->text(), "Save");
    EXPECT_EQ(b->titleLabel()->superview(), b);
    b->setEnabled(false);
    turn();
    EXPECT_EQ(b->titleLabel()->text(), "Saving");
    EXPECT_EQ(b->currentTitle(), "Saving");
    // The title is centred in the content rectangle.
    Rect t = b->titleLabel()->frame();
    EXPECT_NEAR(t.midX(), 60, 0.5);
    EXPECT_NEAR(t.midY(), 20, 0.5);
}

TEST_F(Controls, ButtonPlacesImageAndTitleSideBySide) {
    std::vector<std::uint32_t> px(10 * 10, 0xFF00FF00u);
    auto image = std::make_shared<Image>(10, 10, 1.0, std::move(px), true);
    auto b = Button::buttonWithType(ButtonType::Custom);
    b->setFrame(Rect(0, 0, 200, 40));
    b->setImageForState(image, ControlStateNormal);
    b->setTitleForState("Title", ControlStateNormal);
    // Measured from the button itself, so the expected positions below hold for whatever width the
    // font gives the title.
    double titleWidth = b->titleRectForContentRect(b->contentRectForBounds(b->bounds())).size.width;
    struct Case {
        const char* name;
        ControlContentHorizontalAlignment alignment;
        EdgeInsets insets;
        // Image and title are placed as one group of 10 + titleWidth. With a title 40 wide, the
        // image would start at 75 when centred, at 0 on the left and at 150 on the right.
        double imageX;
    } cases[] = {
        {"centred as a group", ControlContentHorizontalAlignment::Center, {}, (200 - 10 - titleWidth) / 2},
        {"left", ControlContentHorizontalAlignment::Left, {}, 0},
        {"left inside the content insets", ControlContentHorizontalAlignment::Left, {0, 15, 0, 0}, 15},
        {"right", ControlContentHorizontalAlignment::Right, {}, 200 - 10 - titleWidth},
    };
    for (const auto& c : cases) {
        b->setContentHorizontalAlignment(c.alignment);
        b->setContentEdgeInsets(c.insets);
        Rect content = b->contentRectForBounds(b->bounds());
        Rect imageRect = b->imageRectForContentRect(content);
        Rect titleRect = b->titleRectForContentRect(content);
        EXPECT_DOUBLE_EQ(imageRect.minX(), c.imageX) << c.name;
        EXPECT_EQ(imageRect.size, Size(10, 10)) << c.name;
        EXPECT_DOUBLE_EQ(imageRect.midY(), 20) << c.name;
        EXPECT_DOUBLE_EQ(titleRect.minX(), imageRect.maxX()) << c.name;
    }
    // Follows the last row, whose insets are empty, so the size is the content alone: both widths
    // added, and the height of the title. The Size{} passed in sets no limit.
    EXPECT_EQ(b->sizeThatFits(Size{}), Size(10 + titleWidth, b->titleRectForContentRect(b->bounds()).size.height));
}

// A button a clipping view around it does not show (scrolled out of its list) is off screen:
// the tap touches nothing and says so, instead of landing on what holds the list; the part it
// does show is where the tap goes.
TEST_F(Controls, ATapOnAButtonItsClippingViewHidesTouchesNothing) {
    // In window coordinates the list shows y 100 to 200. At first hidden lies at 250 to 290, fully
    // clipped, and half at 180 to 220, of which 180 to 200 shows. The later offset of 100 moves
    // hidden to 150 to 190.
    auto list = std::make_shared<ScrollView>(Rect(0, 100, 320, 100));
    list->setContentSize(Size{320, 400});
    window->addSubview(list);
    auto hidden = Button::buttonWithType(ButtonType::RoundedRect);
    hidden->setFrame(Rect(10, 150, 100, 40));
    auto half = Button::buttonWithType(ButtonType::RoundedRect);
    half->setFrame(Rect(10, 80, 100, 40));
    list->addSubview(hidden);
    list->addSubview(half);
    int hiddenTaps = 0, halfTaps = 0;
    hidden->addAction([&](Control&, Event*) { ++hiddenTaps; }, ControlEventTouchUpInside);
    half->addAction([&](Control&, Event*) { ++halfTaps; }, ControlEventTouchUpInside);
    kx::Ref<View> covering;
    // The tap fails because no part of the button shows; covering stays empty, so no other view is
    // reported as lying over it.
    EXPECT_FALSE(app->tapView(*hidden, &covering));
    EXPECT_FALSE(covering);
    EXPECT_EQ(hiddenTaps, 0);
    EXPECT_TRUE(app->tapView(*half));
    EXPECT_EQ(halfTaps, 1);
    list->setContentOffset(Point{0, 100});
    clock->advance(1);
    EXPECT_TRUE(app->tapView(*hidden)) << "scrolled into sight";
    EXPECT_EQ(hiddenTaps, 1);
}

TEST_F(Controls, ButtonTapRunsItsActionExactlyOnce) {
    auto b = Button::buttonWithType(ButtonType::RoundedRect);
    b->setFrame(Rect(50, 50, 100, 44));
    b->setTitleForState("Tap", ControlStateNormal);
    window->addSubview(b);
    int taps = 0;
    b->addAction([&](Control&, Event*) { ++taps; }, ControlEventTouchUpInside);
    app->tap(Point{100, 70});
    EXPECT_EQ(taps, 1);
    clock->advance(1);
    EXPECT_TRUE(app->tapView(*b));
    EXPECT_EQ(taps, 2);
    clock->advance(1);
    app->tap(Point{300, 300});  // elsewhere
    EXPECT_EQ(taps, 2);
    b->setEnabled(false);
    clock->advance(1);
    app->tap(Point{100, 70});
    EXPECT_EQ(taps, 2) << "a disabled button takes no taps";
    // A refused tap must leave no highlight behind.
    EXPECT_FALSE(b->isHighlighted());
}

// ---- label

struct LabelFitCase {
    const char* name;
    const char* text;
    int lines;
    double width;  // the width given to sizeThatFits
    Size expected;
};

TEST_F(Controls, LabelSizeThatFits) {
    // Helvetica 17 (the pinned Liberation Sans): a line is 20 high (19.55 rounded up), the
    // sentence 337 wide on one line.
    const char* text = "The quick brown fox jumps over the lazy dog";
    // Heights are rounded up once, after the lines are added: three lines give 58.65 and so 59,
    // not 60, and four give 78.2 and so 79. The wrapped width is that of the widest line, 92, but
    // the text cut off at two lines takes the full 100.
    const LabelFitCase cases[] = {
        {"empty", "", 1, 100, {0, 0}},
        {"one line ignores the width", text, 1, 100, {337, 20}},
        {"any lines wrap at the width", text, 0, 100, {92, 79}},
        {"two lines at most", text, 2, 100, {100, 40}},
        {"no width means one long line", text, 0, 0, {337, 20}},
        {"own line breaks count", "a\nb\nc", 0, 100, {10, 59}},
    };
    for (const auto& c : cases) {
        Label label(Rect(0, 0, 50, 50));
        label.setText(c.text);
        label.setNumberOfLines(c.lines);
        // The width comes from this argument and not from the label's own 50-point frame; a width
        // of 0 counts as no limit.
        Size s = label.sizeThatFits(Size{c.width, 1000});
        EXPECT_EQ(s, c.expected) << c.name << ": " << toString(s);
    }
}

TEST_F(Controls, LabelPlacesItsTextInTheMiddleOfItsBounds) {
    Label label(Rect(0, 0, 200, 100));
    label.setText("Hello");
    // The rectangle begins at the corner of the bounds, with their full width but the height of
    // one line; the 100 points of height do not stretch it.
    Rect r = label.textRectForBoundsLimitedToNumberOfLines(label.bounds(), 1);
    EXPECT_EQ(r.origin, Point(0, 0));
    EXPECT_EQ(r.size.width, 200);
    EXPECT_EQ(r.size.height, label.sizeThatFits(Size{}).height);
    // A line limit caps the height the text may take.
    label.setText("one two three four five six seven eight nine ten eleven twelve");
    // A width of 60 forces the text to wrap, so the limit of 2 has lines to cut; 0 sets no limit.
    Rect two = label.textRectForBoundsLimitedToNumberOfLines(Rect(0, 0, 60, 1000), 2);
    Rect all = label.textRectForBoundsLimitedToNumberOfLines(Rect(0, 0, 60, 1000), 0);
    EXPECT_LT(two.size.height, all.size.height);
    // Shrinking to fit one line: a smaller font, so a shorter line; never below the minimum.
    label.setText("Shrink this");
    label.setNumberOfLines(1);
    // Taken before shrinking is turned on, as the height to compare against.
    double full = label.textRectForBoundsLimitedToNumberOfLines(Rect(0, 0, 40, 100), 1).size.height;
    label.setAdjustsFontSizeToFitWidth(true);
    label.setMinimumFontSize(8);
    double shrunk = label.textRectForBoundsLimitedToNumberOfLines(Rect(0, 0, 40, 100), 1).size.height;
    EXPECT_LT(shrunk, full);
    EXPECT_GE(shrunk, std::ceil(label.font()->fontWithSize(8)->lineHeight()));
}

}  // namespace
}  // namespace plat::test
