/*
 * Builds the device's own screens from rows: both helpers place a control by row number, 44 points
 * each from 20 points down, add it to the parent and return it. Widths come from the parent's
 * bounds at the time of the call.
 */
#include "platform/device/SheetViews.h"

#include "platform/device/Device.h"
#include "platform/graphics/Color.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace plat::sheet {

namespace {
constexpr double kRow = 44;
constexpr double kMargin = 10;
}  // namespace

kx::Ref<View> makeSheetView() {
    Device device = Device::current();
    auto view = std::make_shared<View>(Rect(0, 0, device.screenWidth(), device.screenHeight()));
    view->setBackgroundColor(Color::whiteColor());
    return view;
}

kx::Ref<Label> addLine(View& parent, int row, const std::string& text) {
    // In a 320-point parent the label is 300 wide; row 2 starts at 20 + 88 = 108.
    double width = parent.bounds().size.width - 2 * kMargin;
    auto label = std::make_shared<Label>(Rect(kMargin, 20 + row * kRow, width, kRow));
    label->setText(text);
    parent.addSubview(label);
    return label;
}

kx::Ref<Button> addButton(View& parent, int row, bool right, const std::string& title, std::function<void()> tapped) {
    // A 320-point parent gives halves of 145, at x 10 and 165, with 10 points around and between
    // them.
    double half = (parent.bounds().size.width - 3 * kMargin) / 2;
    auto button = Button::buttonWithType(ButtonType::RoundedRect);
    button->setFrame(Rect(right ? 2 * kMargin + half : kMargin, 20 + row * kRow + 4, half, kRow - 8));
    button->setTitleForState(title, 0);
    button->addAction([tapped = std::move(tapped)](Control&, Event*) {
        // An empty function is allowed; the button then does nothing.
        if (tapped) tapped();
    }, ControlEventTouchUpInside);
    parent.addSubview(button);
    return button;
}

}  // namespace plat::sheet
