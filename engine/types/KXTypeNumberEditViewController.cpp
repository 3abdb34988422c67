/*
 * Edits one number held by another object, through a text field or, for the rating format, a row
 * of stars. loadView builds the control, viewWillAppear fills it from the edited object, and the
 * table methods place it in the first row of section 0. Both kinds of control live in
 * editorObject_, and later steps cast it to learn which one they have. saveEdits reads it back, so
 * it has to run before viewDidDisappear lets the control go.
 */
#include "engine/types/KXTypeNumberEditViewController.h"

#include <cmath>

#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeNumberHelper.h"
#include "engine/ui/KXRating.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXTableViewCell.h"
#include "platform/graphics/Font.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Format.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"

namespace kx {

KX_CLASS(KXTypeNumberEditViewController, KXTypeEditViewController) {
    c.field("legalChars", &KXTypeNumberEditViewController::legalChars_);
}

namespace {

struct FieldRule {
    std::string_view format;
    plat::KeyboardType keyboard;
    const char* legal;
};

// Formats with no row here, such as custom ones, keep the default keyboard and take any character.
// Each string is a set, not a pattern: the order and count of signs and points are checked in the
// text field callback.
constexpr FieldRule kRules[] = {
    {kKXTypeNumber_PositiveInteger, plat::KeyboardType::NumberPad, "1234567890"},
    {kKXTypeNumber_ByteValue, plat::KeyboardType::NumberPad, "1234567890"},
    {kKXTypeNumber_Integer, plat::KeyboardType::NumbersAndPunctuation, "-1234567890"},
    {kKXTypeNumber_PositiveNumber, plat::KeyboardType::NumbersAndPunctuation, ".1234567890"},
    {kKXTypeNumber_AnyNumber, plat::KeyboardType::NumbersAndPunctuation, ".-1234567890"},
    {kKXTypeNumber_MoneyValue, plat::KeyboardType::NumbersAndPunctuation, ".-1234567890"},
    {kKXTypeNumber_Percentage, plat::KeyboardType::NumbersAndPunctuation, ".-1234567890"},
};

}  // namespace

KXTypeNumberEditViewController::KXTypeNumberEditViewController() {
    type_ = kKXDataTypeNumber;
    format_ = std::string(kKXTypeNumber_AnyNumber);
}

KXTypeNumberEditViewController::~KXTypeNumberEditViewController() = default;

// Worked out from the format on each call, while the control is chosen once in loadView. The
// format must not switch to or from rating in between, or the row count would no longer fit the
// control.
bool KXTypeNumberEditViewController::isRating() const { return format() == kKXTypeNumber_Rating; }

void KXTypeNumberEditViewController::loadView() {
    loadBaseView(true);
    plat::Rect e = editViewBounds();
    if (isRating()) {
        auto rating = std::make_shared<KXRating>(plat::Rect(e.origin.x, e.origin.y, e.width(), 28.0).insetBy(20.0, 3.0));
        // The same 5 is written out in ratingText, so the two have to change together.
        rating->setMaximumValue(5);
        editorObject_ = rating;
        editorKeyPath_ = std::string("value");
    } else {
        auto field = std::make_shared<plat::TextField>(plat::Rect(e.origin.x, e.origin.y, e.width(), 30.0));
        // Two casts are needed: self() is first taken down to this class, which inherits
        // TextFieldDelegate, and from there to that base. Without the delegate the field would not
        // ask for the character checks.
        field->setDelegate(std::static_pointer_cast<plat::TextFieldDelegate>(
            std::static_pointer_cast<KXTypeNumberEditViewController>(self())));
        field->setBorderStyle(plat::TextBorderStyle::RoundedRect);
        field->setFont(plat::Font::fontWithNameSize("Helvetica", 16.0));
        field->setContentVerticalAlignment(plat::ControlContentVerticalAlignment::Center);
        editorObject_ = field;
        editorKeyPath_ = std::string("text");
    }
}

void KXTypeNumberEditViewController::viewWillAppear(bool animated) {
    KXTypeEditViewController::viewWillAppear(animated);
    Value v = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeNumber, {}, editedObject_,
                                                                               editedKeyPath());
    if (auto rating = std::dynamic_pointer_cast<KXRating>(editorObject_)) {
        // Adding 0.5 before the fraction is cut rounds to the nearest star: 3.4 becomes 3.9 and
        // gives 3, 3.5 becomes 4.0 and gives 4.
        rating->setValue(checkedInteger<int>(v.doubleValue() + 0.5));
        // The controller owns the rating and the rating owns its observer, so a strong reference
        // here would make a cycle that keeps them alive. The observer is set after setValue, so
        // filling in the stored value does not go through it.
        Weak<KXTypeNumberEditViewController> weak = std::static_pointer_cast<KXTypeNumberEditViewController>(self());
        rating->setValueObserver([weak](KXRating&) {
            if (auto me = weak.lock()) me->ratingChanged();
        });
    } else if (auto* field = dynamic_cast<plat::TextField*>(editorObject_.get())) {
        // Shown in the plain form the save reads back, whatever the locale.
        field->setText(v.isNumber() ? KXTypeNumberHelper::POSIXStringFromNumber(v) : std::string());
        field->setPlaceholder(title());
        // Defaults for a format with no rule. Clearing legalChars_ also drops the set left by an
        // earlier appearance under another format.
        field->setKeyboardType(plat::KeyboardType::NumbersAndPunctuation);
        legalChars_.reset();
        for (const FieldRule& rule : kRules) {
            if (format() == rule.format) {
                field->setKeyboardType(rule.keyboard);
                legalChars_ = std::string(rule.legal);
            }
        }
    }
    if (tblView_) tblView_->reloadData();
}

bool KXTypeNumberEditViewController::textFieldShouldChangeCharactersInRangeReplacementString(plat::TextField& field,
                                                                                            plat::Range range,
                                                                                            const std::string& string) {
    // An empty replacement is a deletion. The newline of the Return key is in no legal set, so it
    // has to pass before the character test.
    if (string.empty() || string.front() == '\n') return true;
    if (legalChars_) {
        for (char ch : string) {
            if (legalChars_->find(ch) == std::string::npos) return false;
        }
    }
    if (string == "." && field.text().find('.') != std::string::npos) return false;
    if (string.find('.') != std::string::npos && field.text().find('.') != std::string::npos) return false;
    if (string == "-" && range.location != 0) return false;
    // A pasted minus must open both the text and the field: "-5" at position 0 passes, "5-" or
    // "-5" at position 3 does not. A lone "-" gets through as the start of a number, and saveEdits
    // refuses it if nothing follows.
    if (string.find('-') != std::string::npos && (range.location != 0 || string.find('-') != 0)) return false;
    return true;
}

// Rewrites one label in place, without a table reload. If the row has no cell now, it gets the
// current text when it is next built.
void KXTypeNumberEditViewController::ratingChanged() {
    if (!tblView_) return;
    if (auto cell = tblView_->cellForRowAtIndexPath(plat::IndexPath{0, 1})) cell->textLabel()->setText(ratingText());
}

std::string KXTypeNumberEditViewController::ratingText() const {
    auto rating = std::dynamic_pointer_cast<KXRating>(editorObject_);
    int value = rating ? rating->value() : 0;
    return kx::format(localized("fmtNOutOfM"), Value(value), Value(5));
}

void KXTypeNumberEditViewController::viewDidAppear(bool animated) {
    KXTypeEditViewController::viewDidAppear(animated);
    if (dynamic_cast<plat::TextField*>(editorObject_.get())) editorObject_->becomeFirstResponder();
}

void KXTypeNumberEditViewController::viewWillDisappear(bool animated) {
    KXTypeEditViewController::viewWillDisappear(animated);
    if (auto rating = std::dynamic_pointer_cast<KXRating>(editorObject_)) {
        rating->setValueObserver({});
    } else if (editorObject_ && editorObject_->isFirstResponder()) {
        editorObject_->resignFirstResponder();
    }
}

void KXTypeNumberEditViewController::viewDidDisappear(bool animated) {
    KXTypeEditViewController::viewDidDisappear(animated);
    // While suggesting_ is set the control stays, with whatever was typed in it. Otherwise it is
    // detached and released, and saveEdits returns early from then on.
    if (suggesting_) return;
    if (editorObject_) editorObject_->removeFromSuperview();
    editorObject_.reset();
}

void KXTypeNumberEditViewController::saveEdits() {
    if (!editorObject_ || !editorKeyPath_) return;
    Value number;
    if (auto rating = std::dynamic_pointer_cast<KXRating>(editorObject_)) {
        number = Value(rating->value());
    } else if (auto* field = dynamic_cast<plat::TextField*>(editorObject_.get())) {
        if (!field->text().empty()) {
            // The whole text must parse in the plain form: "007" gives the integer 7, "2.50" the
            // double 2.5, while "-" and "1.2.3" give nothing.
            std::optional<Value> parsed = KXTypeNumberHelper::numberFromPOSIXString(field->text());
            if (!parsed) {
                // Typed text that is no number must not wipe the value that was there.
                _KXLogVerbose(kKXLogWarning, "Not a number, value kept: %@", Value(field->text()));
                return;
            }
            number = *parsed;
        }
    }
    KXSetValueForKeyPath(editedObject_, editedKeyPath(), number);
}

long KXTypeNumberEditViewController::tableViewNumberOfRowsInSection(plat::TableView& table, long section) {
    if (section == 0 && isRating()) return 2;
    return KXTypeEditViewController::tableViewNumberOfRowsInSection(table, section);
}

Ref<plat::TableViewCell> KXTypeNumberEditViewController::tableViewCellForRowAtIndexPath(
    plat::TableView& table, const plat::IndexPath& indexPath) {
    if (indexPath.section != 0) return KXTypeEditViewController::tableViewCellForRowAtIndexPath(table, indexPath);
    if (indexPath.row == 1) {
        Ref<plat::TableViewCell> cell = table.dequeueReusableCellWithIdentifier("ratingDisplayCell");
        if (!cell) cell = std::make_shared<KXTableViewCell>(plat::TableViewCellStyle::Default, "ratingDisplayCell");
        if (auto* styled = dynamic_cast<KXTableViewCell*>(cell.get())) styleCell(*styled, indexPath);
        cell->textLabel()->setText(ratingText());
        return cell;
    }
    Ref<plat::TableViewCell> cell = table.dequeueReusableCellWithIdentifier("numberEditorCell");
    if (!cell) cell = std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::Default, "numberEditorCell");
    // A reload can hand out a different cell from the one now holding the control. Adding it moves
    // it over, and the test skips that when it is already in place.
    if (editorObject_ && editorObject_->superview() != cell->contentView()) cell->contentView()->addSubview(editorObject_);
    return cell;
}

double KXTypeNumberEditViewController::tableViewHeightForRowAtIndexPath(plat::TableView& table,
                                                                        const plat::IndexPath& indexPath) {
    if (indexPath.section == 0) return 30.0;
    return KXTypeEditViewController::tableViewHeightForRowAtIndexPath(table, indexPath);
}

void KXTypeNumberEditViewController::tableViewWillDisplayCellForRowAtIndexPath(plat::TableView& table,
                                                                               plat::TableViewCell& cell,
                                                                               const plat::IndexPath& indexPath) {
    if (indexPath.section == 0) {
        // Makes the row behind the text field see-through, leaving the field's own rounded border.
        // The alpha needs a background view to act on, hence the empty one.
        if (!isRating() && indexPath.row == 0) {
            if (!cell.backgroundView()) cell.setBackgroundView(std::make_shared<plat::View>());
            cell.backgroundView()->setAlpha(0);
        }
        return;
    }
    KXTypeEditViewController::tableViewWillDisplayCellForRowAtIndexPath(table, cell, indexPath);
}

}  // namespace kx
