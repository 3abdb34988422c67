/*
 * Lets the user replace the value at a key path with one from legalValues_, through a table or a
 * wheel. Both ways of picking meet in pickerValue_: a tapped row or a turned wheel sets it, and
 * saveEdits writes it to the edited object. loadView settles type and format and builds the wheel,
 * then viewWillAppear settles the current value and turns the wheel to it. Lists that come later
 * enter through legalValuesCame, which repeats the reload and the turn. Wheel rows may be shifted
 * by one against legal indexes, while table rows match them.
 */
#include "engine/types/KXTypePickViewController.h"

#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXTableViewCell.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ViewController.h"

namespace kx {

// These names make the fields and addValue reachable by string; pickerValue is registered for
// reading only, unlike the other fields.
KX_CLASS(KXTypePickViewController, KXTypeEditViewController) {
    c.field("legalValues", &KXTypePickViewController::legalValues_);
    c.field("legalDisplayValues", &KXTypePickViewController::legalDisplayValues_);
    c.field("startValue", &KXTypePickViewController::startValue_);
    c.field("pickerView", &KXTypePickViewController::pickerView_);
    c.readonlyField("pickerValue", &KXTypePickViewController::pickerValue_);
    c.field("currentValue", &KXTypePickViewController::currentValue_);
    c.method("addValue", &KXTypePickViewController::addValue);
}

namespace {

constexpr double kSlideDuration = 0.3;

}  // namespace

KXTypePickViewController::KXTypePickViewController() = default;
KXTypePickViewController::~KXTypePickViewController() = default;

// Signed, so that it compares directly with row numbers, which may be negative; a missing list
// counts as empty.
long KXTypePickViewController::legalCount() const { return legalValues_ ? long(legalValues_->count()) : 0; }

// An index outside the list gives an empty Value. The check must come before the cast, which would
// turn -1 into a huge index.
Value KXTypePickViewController::legalAt(long index) const {
    if (index < 0 || index >= legalCount()) return {};
    return legalValues_->objectAtIndex(std::size_t(index));
}

// Takes an index into the legal values, not a wheel row, so a caller holding a wheel row must
// first remove the shift of the current-value row.
std::string KXTypePickViewController::tableTextForIndex(long index) const {
    return KXDataTypeHelper::getDisplayStringForLegalValueAtIndexWithFormat(index, legalValues_, legalDisplayValues_,
                                                                           format());
}

// The inverse of pickerRowForLegalIndex. With three legal values and the current-value row there
// are four rows: row 0 gives currentValue_ and row 3 gives legalAt(2).
Value KXTypePickViewController::valueForPickerRow(long row) const {
    if (includeCurrentValue_) return row == 0 ? currentValue_ : legalAt(row - 1);
    return legalAt(row);
}

// ---- values on their way

void KXTypePickViewController::legalValuesCame(const Value& values, const Value& displayValues) {
    // Both lists are replaced together, because a row's text is looked up in them with one shared
    // index.
    legalValues_ = values.array();
    legalDisplayValues_ = displayValues.array();
    if (pickerView_) {
        pickerView_->reloadAllComponents();
        // The wheel had no rows to turn to when it appeared.
        selectStartRow();
    }
    if (tblView_) tblView_->reloadData();
}

// ---- view

void KXTypePickViewController::loadView() {
    // Type 0 counts as not set: the type then comes from the value found at the key path, or from
    // the format when there is no value.
    if (type_ == 0) {
        Value v = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, format(), editedObject_,
                                                                                   editedKeyPath());
        type_ = v.isNil() ? KXDataTypeHelper::getDataTypeForFormat(format()) : KXDataTypeHelper::getDataTypeForObject(v);
    }
    // Must follow the step above, since the default format depends on the type.
    if (format().empty()) format_ = KXDataTypeHelper::getDefaultFormatForType(type_);
    loadBaseView(true, grouped_, true, !autoPick_);
    if (!wheel()) return;
    plat::Rect bounds = screenBounds();
    pickerView_ = std::make_shared<plat::PickerView>();
    plat::Size size = pickerView_->sizeThatFits({});
    // Starts just below the screen's bottom edge; viewWillAppear slides it into sight.
    pickerView_->setFrame(plat::Rect(0, bounds.height(), size.width, size.height));
    // Kept at the bottom whatever height the view is given.
    pickerView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleTopMargin);
    auto me = std::static_pointer_cast<KXTypePickViewController>(self());
    pickerView_->setDelegate(std::static_pointer_cast<plat::PickerViewDelegate>(me));
    pickerView_->setDataSource(std::static_pointer_cast<plat::PickerViewDataSource>(me));
    pickerView_->setShowsSelectionIndicator(true);
    view()->addSubview(pickerView_);
}

void KXTypePickViewController::viewWillAppear(bool animated) {
    KXTypeEditViewController::viewWillAppear(animated);
    // The current-value row exists on the wheel alone; table rows index the legal values directly.
    if (!wheel()) includeCurrentValue_ = false;
    // On the wheel a start value takes precedence over the current one, and it is applied again
    // each time the view appears.
    if (wheel() && !startValue_.isNil()) currentValue_ = startValue_;
    // Read from the edited object only while still nil, so a start value, or one found at an
    // earlier appearance, is kept.
    if (currentValue_.isNil()) {
        currentValue_ = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, {}, editedObject_,
                                                                                         editedKeyPath());
    }
    // A pick made before the view was covered and shown again survives here, though on the wheel
    // selectStartRow may still replace it.
    if (pickerValue_.isNil()) pickerValue_ = currentValue_;
    if (wheel() && pickerView_) {
        plat::Rect bounds = view()->bounds();
        plat::Rect frame = pickerView_->frame();
        // Puts the wheel's top at the view's lower edge before the animation. In a view 460 high,
        // a wheel 216 high moves from y 460 to y 244.
        frame.origin.y = bounds.height();
        pickerView_->setFrame(frame);
        // The closure holds its own reference to the wheel, so it does not depend on this
        // controller.
        auto picker = pickerView_;
        plat::View::animateWithDurationAnimations(kSlideDuration, [picker, bounds, frame] {
            plat::Rect up = frame;
            up.origin.y = bounds.height() - frame.height();
            picker->setFrame(up);
        });
        // The reload comes first, so that the wheel knows its rows before one of them is selected.
        pickerView_->reloadAllComponents();
        selectStartRow();
    }
    if (tblView_) tblView_->reloadData();
}

// Needs pickerView_ to be set, which both callers check. With legal values 10, 20, 30, a current
// value of 20 and no current-value row, the match at index 1 selects row 1 and makes 20 the picked
// value.
void KXTypePickViewController::selectStartRow() {
    // Stays -1 when the current value is not among the legal ones; the wheel and pickerValue_ are
    // then left as they are.
    long row = -1;
    if (includeCurrentValue_ || currentValue_.isNil()) {
        row = 0;
    } else {
        // The first match wins when the list holds duplicates.
        for (long i = 0; i < legalCount(); ++i) {
            if (KXEqual(legalAt(i), currentValue_)) {
                row = pickerRowForLegalIndex(i);
                break;
            }
        }
    }
    // Also covers an empty list, where row 0 does not exist and nothing is selected.
    if (row >= 0 && row < pickerViewNumberOfRowsInComponent(*pickerView_, 0)) {
        pickerView_->selectRowInComponentAnimated(row, 0, true);
        // What the wheel shows is what Done saves.
        pickerValue_ = valueForPickerRow(row);
    }
}

void KXTypePickViewController::viewWillDisappear(bool animated) {
    KXTypeEditViewController::viewWillDisappear(animated);
    if (!wheel() || !pickerView_) return;
    plat::Rect frame = pickerView_->frame();
    frame.origin.y = plat::applicationFrame().maxY();
    auto picker = pickerView_;
    plat::View::animateWithDurationAnimations(kSlideDuration, [picker, frame] { picker->setFrame(frame); });
}

// Since pickerValue_ starts out as the current value, saving without a pick in the table writes
// that value back.
void KXTypePickViewController::saveEdits() { KXSetValueForKeyPath(editedObject_, editedKeyPath(), pickerValue_); }

// The new editor gets the same object, key path, delegate and selectors, so it edits and reports
// in this one's place. Nothing happens without a navigation controller or when the type's editor
// is of another class.
void KXTypePickViewController::addValue() {
    Ref<Object> made = KXDataTypeHelper::createEditViewControllerForTypeWithFormatAndStyle(type_, format(), inputStyle_);
    auto editor = std::dynamic_pointer_cast<KXTypeEditViewController>(made);
    auto nav = navigationController();
    if (!editor || !nav) return;
    editor->editedObject_ = editedObject_;
    editor->editedKeyPath_ = editedKeyPath_;
    editor->setTitle(title());
    editor->setEditDelegate(editDelegate());
    editor->editSavedSelector = editSavedSelector;
    editor->editCanceledSelector = editCanceledSelector;
    const auto& stack = nav->viewControllers();
    // Finds the controller beneath this one, so saving a new value skips the list. In a stack of
    // form and picker, i = 1 matches and the form is the target. It starts at 1 because the root
    // has nothing beneath it.
    for (std::size_t i = 1; i < stack.size(); ++i) {
        if (stack[i] == self()) editor->popToControllerOnSave_ = stack[i - 1];
    }
    nav->pushViewControllerAnimated(editor, true);
}

// ---- table

long KXTypePickViewController::numberOfSectionsInTableView(plat::TableView&) { return newValuesAllowed_ ? 2 : 1; }

// Section 1 is the single "add new value" row. In wheel mode section 0 has one row, which only
// shows the value chosen so far.
long KXTypePickViewController::tableViewNumberOfRowsInSection(plat::TableView&, long section) {
    if (section == 1) return 1;
    return wheel() ? 1 : legalCount();
}

Ref<plat::TableViewCell> KXTypePickViewController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                                  const plat::IndexPath& indexPath) {
    if (indexPath.section == 1) {
        // Button cells have a reuse identifier of their own, so a recycled one with its button
        // never turns up as a value row.
        Ref<plat::TableViewCell> cell = table.dequeueReusableCellWithIdentifier("cvButtonCell");
        if (!cell) {
            auto made = std::make_shared<KXTableViewCell>(plat::TableViewCellStyle::Default, "cvButtonCell");
            auto button = plat::Button::buttonWithType(plat::ButtonType::RoundedRect);
            button->setFrame(plat::Rect(0, 0, 300.0, 30.0));
            button->setTitleForState(localized("strAddNewValue"), plat::ControlStateNormal);
            // Held weakly, so that the button's action does not keep the controller alive. It is
            // added only when the cell is made; a reused cell already has it.
            Weak<KXTypePickViewController> weak = std::static_pointer_cast<KXTypePickViewController>(self());
            button->addAction([weak](plat::Control&, plat::Event*) {
                if (auto me = weak.lock()) me->addValue();
            }, plat::ControlEventTouchUpInside);
            made->contentView()->addSubview(button);
            cell = made;
        }
        if (auto* styled = dynamic_cast<KXTableViewCell*>(cell.get())) styleCell(*styled, indexPath);
        return cell;
    }
    Ref<plat::TableViewCell> cell = table.dequeueReusableCellWithIdentifier("pickerValCell");
    if (!cell) cell = std::make_shared<KXTableViewCell>(plat::TableViewCellStyle::Default, "pickerValCell");
    if (auto* styled = dynamic_cast<KXTableViewCell*>(cell.get())) styleCell(*styled, indexPath);
    std::string text;
    if (wheel()) {
        // The value chosen so far, shown as its field shows it.
        text = KXDataTypeHelper::getDisplayStringForValueAmongLegalValuesWithFormat(
            pickerValue_, legalValues_, legalDisplayValues_, format(), displayActualValues_);
        cell->setAccessoryType(plat::TableViewCellAccessoryType::None);
    } else {
        text = tableTextForIndex(indexPath.row);
        // The accessory is set in both cases, since a recycled cell may still carry another row's
        // check mark.
        cell->setAccessoryType(KXEqual(legalAt(indexPath.row), pickerValue_) ? plat::TableViewCellAccessoryType::Checkmark
                                                                            : plat::TableViewCellAccessoryType::None);
    }
    cell->textLabel()->setText(text);
    return cell;
}

double KXTypePickViewController::tableViewHeightForRowAtIndexPath(plat::TableView& table,
                                                                  const plat::IndexPath& indexPath) {
    return KXTypeEditViewController::tableViewHeightForRowAtIndexPath(table, indexPath);
}

// Refusing the selection keeps the wheel's display row and the button row from being highlighted;
// the button handles its own touches.
std::optional<plat::IndexPath> KXTypePickViewController::tableViewWillSelectRowAtIndexPath(plat::TableView&,
                                                                                           const plat::IndexPath& indexPath) {
    if (wheel() || indexPath.section != 0) return std::nullopt;
    return indexPath;
}

void KXTypePickViewController::tableViewDidSelectRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) {
    if (wheel() || indexPath.section != 0) return;
    pickerValue_ = legalAt(indexPath.row);
    if (autoPick_) {
        Weak<KXTypePickViewController> weak = std::static_pointer_cast<KXTypePickViewController>(self());
        // Saving is left to the main run loop, so that it runs after this table callback has
        // returned; if the controller is gone by then, nothing is saved.
        plat::RunLoop::main()->perform([weak] {
            if (auto me = weak.lock()) me->save();
        });
        return;
    }
    table.deselectRowAtIndexPathAnimated(indexPath, true);
    // Redraws the rows so that the check mark moves from the old choice to the new one.
    table.reloadData();
}

void KXTypePickViewController::tableViewWillDisplayCellForRowAtIndexPath(plat::TableView& table,
                                                                         plat::TableViewCell& cell,
                                                                         const plat::IndexPath& indexPath) {
    KXTypeEditViewController::tableViewWillDisplayCellForRowAtIndexPath(table, cell, indexPath);
}

// ---- wheel

long KXTypePickViewController::numberOfComponentsInPickerView(plat::PickerView&) { return 1; }

// selectStartRow uses this count as its bound too, so it must agree with the rows
// valueForPickerRow can answer.
long KXTypePickViewController::pickerViewNumberOfRowsInComponent(plat::PickerView&, long) {
    return legalCount() + (includeCurrentValue_ ? 1 : 0);
}

std::optional<std::string> KXTypePickViewController::pickerViewTitleForRowForComponent(plat::PickerView&, long row,
                                                                                      long) {
    if (includeCurrentValue_) {
        if (row == 0) return localized("plcCurrent");
        // Turns the wheel row into a legal index: row 1 becomes 0, the first legal value.
        --row;
    }
    return tableTextForIndex(row);
}

void KXTypePickViewController::pickerViewDidSelectRowInComponent(plat::PickerView&, long row, long) {
    pickerValue_ = valueForPickerRow(row);
    // The table's single row shows pickerValue_, so it is reloaded to follow the wheel.
    if (tblView_) tblView_->reloadData();
}

}  // namespace kx
