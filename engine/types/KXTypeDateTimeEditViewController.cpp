/*
 * Puts a date picker below the base editor's table and links the two to one edited date. loadView
 * builds the picker and names it as the editor object, viewWillAppear turns it to the stored date,
 * and a turn of the picker reloads the table. The code here leaves the edited object alone until
 * saveEdits, which adjusts the picker's date and then hands over to the base class.
 */
#include "engine/types/KXTypeDateTimeEditViewController.h"

#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "engine/ui/KXTableView.h"
#include "platform/ui/DatePicker.h"

namespace kx {

KX_CLASS(KXTypeDateTimeEditViewController, KXTypeEditViewController) {
    c.field("datePickerView", &KXTypeDateTimeEditViewController::datePickerView_);
    c.method("valueChanged", &KXTypeDateTimeEditViewController::valueChanged);
}

namespace {

// Must group the formats as isDateOnly and isTimeOnly do in the date-time helper, or the picker
// would offer a part that saving then replaces. A custom pattern gets both parts.
plat::DatePickerMode modeForFormat(const std::string& format) {
    if (format == kKXTypeDateTime_ShortDate || format == kKXTypeDateTime_Date || format == kKXTypeDateTime_LongDate) {
        return plat::DatePickerMode::Date;
    }
    if (format == kKXTypeDateTime_Time || format == kKXTypeDateTime_MilitaryTime) return plat::DatePickerMode::Time;
    return plat::DatePickerMode::DateAndTime;
}

}  // namespace

KXTypeDateTimeEditViewController::KXTypeDateTimeEditViewController() {
    type_ = kKXDataTypeDateTime;
    format_ = std::string(kKXTypeDateTime_DateTime);
}

KXTypeDateTimeEditViewController::~KXTypeDateTimeEditViewController() = default;

void KXTypeDateTimeEditViewController::loadView() {
    loadBaseView(true);
    datePickerView_ = std::make_shared<plat::DatePicker>();
    // Kept near the bottom whatever height the view is given.
    datePickerView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleTopMargin);
    datePickerView_->setDatePickerMode(modeForFormat(format()));
    plat::Size size = datePickerView_->sizeThatFits({});
    plat::Rect screen = screenBounds();
    // On a screen 480 high with a picker 216 high, the top edge is 480 - 44 - 216 = 220.
    datePickerView_->setFrame(plat::Rect(0, screen.height() - 44.0 - size.height, size.width, size.height));
    // The controller owns the picker and the picker owns this action, so a strong reference here
    // would keep both alive for good.
    Weak<KXTypeDateTimeEditViewController> weak = std::static_pointer_cast<KXTypeDateTimeEditViewController>(self());
    datePickerView_->addAction([weak](plat::Control&, plat::Event*) {
        if (auto me = weak.lock()) me->valueChanged();
    }, plat::ControlEventValueChanged);
    view()->addSubview(datePickerView_);
    editorObject_ = datePickerView_;
    editorKeyPath_ = std::string("date");
}

void KXTypeDateTimeEditViewController::valueChanged() {
    if (tblView_) tblView_->reloadData();
}

void KXTypeDateTimeEditViewController::viewWillAppear(bool animated) {
    KXTypeEditViewController::viewWillAppear(animated);
    Value v = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeDateTime, {}, editedObject_,
                                                                               editedKeyPath());
    if (datePickerView_ && v.isDate()) datePickerView_->setDateAnimated(*v.date(), true);
    if (tblView_) tblView_->reloadData();
}

void KXTypeDateTimeEditViewController::viewDidDisappear(bool animated) {
    KXTypeEditViewController::viewDidDisappear(animated);
    // While suggesting_ is set the picker is kept, as only loadView makes one and a returning view
    // would otherwise have none.
    if (suggesting_) return;
    if (datePickerView_) datePickerView_->removeFromSuperview();
    datePickerView_.reset();
    editorObject_.reset();
}

void KXTypeDateTimeEditViewController::saveEdits() {
    if (editorObject_ && editorKeyPath_ && datePickerView_) {
        // A format that shows only the day or only the time edits that part: the value's other
        // part stays as it was (a value with no date yet takes midnight, or 1 January 2001).
        Value existing = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(
            kKXDataTypeDateTime, {}, editedObject_, editedKeyPath());
        // The stored value is read before the base class saves, because the adjusted date takes
        // its unshown part from it.
        datePickerView_->setDate(
            KXTypeDateTimeHelper::adjustEditedValueForFormat(datePickerView_->date(), existing, format()));
    }
    KXTypeEditViewController::saveEdits();
}

}  // namespace kx
