/*
 * Shows one date as centred text in the styles its mode asks for. Changes to the date or the mode
 * go through refresh, which rewrites the label; pickDate does so too and then sends value-changed.
 * The label is made with the picker but joins the view tree at the first layout.
 */
#include "platform/ui/DatePicker.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/ui/Label.h"

namespace plat {

KX_CLASS_NAMED(DatePicker, "UIDatePicker", Control) {
    c.accessor("datePickerMode", &DatePicker::datePickerModeValue, &DatePicker::setDatePickerModeValue);
    c.accessor("date", &DatePicker::date, &DatePicker::setDate);
}

DatePicker::DatePicker() : DatePicker(Rect(0, 0, kSize.width, kSize.height)) {}

DatePicker::DatePicker(const Rect& frame) : Control(frame), date_(Clock::date()) {
    setBackgroundColor(Color::white(0.93));
    label_ = std::make_shared<Label>();
    label_->setTextAlignment(TextAlignment::Center);
    label_->setBackgroundColor(Color::clearColor());
    refresh();
}

DatePicker::~DatePicker() = default;

void DatePicker::setDatePickerMode(DatePickerMode mode) {
    mode_ = mode;
    refresh();
}

void DatePicker::setDateAnimated(kx::Date date, bool) {
    date_ = date;
    refresh();
}

void DatePicker::pickDate(kx::Date date) {
    // An action may drop the last reference to the picker while value-changed is being sent.
    auto keep = self();
    setDate(date);
    sendActionsForControlEvents(ControlEventValueChanged);
}

// Only the width follows the request: 500 x 50 gives 500 x 216, and a width of 0 gives 320.
Size DatePicker::sizeThatFits(Size size) const { return {size.width > 0 ? size.width : kSize.width, kSize.height}; }

void DatePicker::refresh() {
    DateFormatter formatter;
    const bool date = mode_ == DatePickerMode::Date || mode_ == DatePickerMode::DateAndTime;
    // DateAndTime turns on both styles; the other modes turn on one, which for CountDownTimer is
    // the time.
    const bool time = mode_ != DatePickerMode::Date;
    formatter.setDateStyle(date ? DateFormatter::Style::Medium : DateFormatter::Style::None);
    formatter.setTimeStyle(time ? DateFormatter::Style::Short : DateFormatter::Style::None);
    label_->setText(formatter.stringFromDate(date_));
    setNeedsLayout();
}

void DatePicker::layoutSubviews() {
    Control::layoutSubviews();
    // Added here rather than when made: a view takes subviews once it is owned.
    if (!label_->superview()) addSubview(label_);
    // The label is a strip 40 high in the middle: at a height of 216 it starts at 88.
    label_->setFrame(Rect(0, (bounds().height() - 40) / 2, bounds().width(), 40));
}

}  // namespace plat
