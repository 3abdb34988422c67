#pragma once
// The date picker: wheels for a date, a time or both (its mode); it holds one date. Setting the
// date from code sends nothing; the user turning the wheels (here pickDate, which the runner
// and tests call) sets it and sends value-changed. The picture shows the date in its mode.
// Created by name as "UIDatePicker".
#include "platform/runtime/Value.h"
#include "platform/ui/Control.h"

namespace plat {

class Label;

// Values as the platform's.
enum class DatePickerMode { Time = 0, Date = 1, DateAndTime = 2, CountDownTimer = 3 };

class DatePicker : public Control {
    KX_DECLARE_CLASS(DatePicker)
public:
    static constexpr Size kSize{320, 216};

    DatePicker();
    explicit DatePicker(const Rect& frame);
    ~DatePicker() override;

    DatePickerMode datePickerMode() const { return mode_; }
    void setDatePickerMode(DatePickerMode mode);
    // Now, when the picker is made.
    kx::Date date() const { return date_; }
    void setDate(kx::Date date) { setDateAnimated(date, false); }
    void setDateAnimated(kx::Date date, bool animated);
    // The user picks the date: set and value-changed sent.
    void pickDate(kx::Date date);

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;

    // ---- values by key
    int datePickerModeValue() const { return static_cast<int>(mode_); }
    void setDatePickerModeValue(int v) { setDatePickerMode(static_cast<DatePickerMode>(v)); }

private:
    void refresh();

    DatePickerMode mode_ = DatePickerMode::DateAndTime;
    kx::Date date_;
    kx::Ref<Label> label_;
};

}  // namespace plat
