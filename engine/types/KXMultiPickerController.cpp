/*
 * Shows a screen with one picker wheel per column over a table that repeats the value chosen in
 * each. Columns are added before the screen appears and are bound either to an object's key path
 * or to a target and action. On appearing, the wheels are turned to the stored values and slide up
 * from the bottom. Turning a wheel changes just the column's stored value; Done writes the values
 * out and pops the screen, while Cancel pops it without writing.
 */
#include "engine/types/KXMultiPickerController.h"

#include "engine/foundation/KXKeyValue.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/device/Device.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"

namespace kx {

KX_CLASS(KXMultiPickerController, plat::ViewController) {
    c.method("reset", &KXMultiPickerController::reset);
    c.method("save", &KXMultiPickerController::save);
    c.method("cancel", &KXMultiPickerController::cancel);
}

namespace {

constexpr double kSlideDuration = 0.3;

}  // namespace

KXMultiPickerController::KXMultiPickerController() = default;
KXMultiPickerController::~KXMultiPickerController() = default;

// Dropping the target also lets a new target column be added, which is refused while one is set.
// The views are not touched; they catch up when the screen next appears.
void KXMultiPickerController::reset() {
    columns_.clear();
    target_.reset();
    action = nullptr;
}

void KXMultiPickerController::addPickListWithDisplayStringsForObjectAndKeyPath(const Ref<Array>& values,
                                                                               const Ref<Array>& displayStrings,
                                                                               const Value& object,
                                                                               const std::string& keyPath) {
    Column column;
    // Missing lists become empty arrays, so the rest of the class can call count() on them without
    // a null check.
    column.legal = values ? values : Array::make();
    column.display = displayStrings ? displayStrings : Array::make();
    column.object = object;
    column.keyPath = keyPath;
    Value current = KXValueForKeyPath(object, keyPath, "multi-picker");
    // A nil value leaves the column without a choice, and viewWillAppear then takes the first
    // legal value.
    if (!current.isNil()) column.value = current;
    columns_.push_back(std::move(column));
}

void KXMultiPickerController::addPickListWithDisplayStringsForTargetAndAction(const Ref<Array>& values,
                                                                              const Ref<Array>& displayStrings,
                                                                              const Ref<Object>& target,
                                                                              PickAction pickAction) {
    // The target and action belong to the controller and not to a column, so one target column is
    // all it can serve; further calls are ignored while a target is set.
    if (target_) return;
    Column column;
    column.legal = values ? values : Array::make();
    column.display = displayStrings ? displayStrings : Array::make();
    // Marks the column for saveEdits, which calls the action for it instead of writing to a key
    // path. It starts without a value.
    column.toTarget = true;
    columns_.push_back(std::move(column));
    target_ = target;
    action = std::move(pickAction);
}

Value KXMultiPickerController::pickerValueAtIndex(long index) const {
    if (index < 0 || index >= columnCount()) return {};
    return columns_[std::size_t(index)].value.value_or(Value());
}

void KXMultiPickerController::setPickerValueAtIndex(const Value& value, long index) {
    if (index < 0 || index >= columnCount()) return;
    // An absent value clears the choice, so the first legal value is taken when the screen next
    // appears. The wheel itself is not moved here.
    if (value.isAbsent()) columns_[std::size_t(index)].value.reset();
    else columns_[std::size_t(index)].value = value;
}

Value KXMultiPickerController::legalAt(const Column& column, long row) const {
    // A row outside the list gives an absent value instead of reading past the end.
    if (row < 0 || row >= long(column.legal->count())) return {};
    return column.legal->objectAtIndex(std::size_t(row));
}

// ---- view

void KXMultiPickerController::loadView() {
    plat::Device d = plat::Device::current();
    plat::Rect screen(0, 0, d.screenWidth(), d.screenHeight());
    auto root = std::make_shared<plat::View>(screen);
    root->setAutoresizesSubviews(true);
    root->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    root->setBackgroundColor(plat::TableView::groupedBackgroundColor());
    setView(root);
    auto me = std::static_pointer_cast<KXMultiPickerController>(self());
    tblView_ = std::make_shared<plat::TableView>(screen, plat::TableViewStyle::Grouped);
    tblView_->setDataSource(std::static_pointer_cast<plat::TableViewDataSource>(me));
    tblView_->setDelegate(std::static_pointer_cast<plat::TableViewDelegate>(me));
    tblView_->setScrollEnabled(false);
    tblView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    root->addSubview(tblView_);
    // The button handlers are held by the controller's own navigation item, so a strong reference
    // in them would form a cycle and keep the controller alive.
    Weak<KXMultiPickerController> weak = me;
    navigationItem()->setRightBarButtonItem(
        plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::Done, [weak](plat::BarButtonItem&) {
            if (auto p = weak.lock()) p->save();
        }));
    navigationItem()->setLeftBarButtonItem(
        plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::Cancel, [weak](plat::BarButtonItem&) {
            if (auto p = weak.lock()) p->cancel();
        }));
    pkrView_ = std::make_shared<plat::PickerView>();
    plat::Size size = pkrView_->sizeThatFits({});
    // Starts just below the bottom edge, out of sight, until viewWillAppear slides it up.
    pkrView_->setFrame(plat::Rect(0, screen.height(), size.width, size.height));
    // Kept at the bottom whatever height the view is given.
    pkrView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleTopMargin);
    pkrView_->setDelegate(std::static_pointer_cast<plat::PickerViewDelegate>(me));
    pkrView_->setDataSource(std::static_pointer_cast<plat::PickerViewDataSource>(me));
    pkrView_->setShowsSelectionIndicator(true);
    root->addSubview(pkrView_);
}

void KXMultiPickerController::viewWillAppear(bool animated) {
    plat::ViewController::viewWillAppear(animated);
    if (pkrView_) {
        // The view may no longer have the height loadView gave it, so positions are worked out
        // afresh. In a view 416 high with a picker of 216, the picker starts at y 416 and ends at
        // 200.
        plat::Rect bounds = view()->bounds();
        plat::Rect frame = pkrView_->frame();
        frame.origin.y = bounds.height();
        pkrView_->setFrame(frame);
        frame.origin.y = bounds.height() - frame.height();
        auto picker = pkrView_;
        if (animated) plat::View::animateWithDurationAnimations(kSlideDuration, [picker, frame] { picker->setFrame(frame); });
        else picker->setFrame(frame);
        // The wheels must know their current rows before one is selected below, as columns may
        // have changed since the last time.
        pkrView_->reloadAllComponents();
        for (long c = 0; c < columnCount(); ++c) {
            Column& column = columns_[std::size_t(c)];
            // With no legal values there is no row to select, and the column keeps whatever value
            // it has.
            if (column.legal->count() == 0) continue;
            long row = -1;
            for (long r = 0; r < long(column.legal->count()); ++r) {
                // The first match wins when a legal value occurs twice.
                if (column.value && KXEqual(legalAt(column, r), *column.value)) {
                    row = r;
                    break;
                }
            }
            // A missing value, or one that is not legal, is replaced by the first legal value to
            // agree with what the wheel shows. A stored 7 among 1, 2 and 3 becomes 1, and Done
            // writes that 1 even if no wheel was turned.
            if (row < 0) {
                row = 0;
                column.value = legalAt(column, 0);
            }
            pkrView_->selectRowInComponentAnimated(row, c, animated);
        }
    }
    // Comes after the loop because the loop may have replaced values that the table shows.
    if (tblView_) tblView_->reloadData();
}

void KXMultiPickerController::viewWillDisappear(bool animated) {
    plat::ViewController::viewWillDisappear(animated);
    if (!pkrView_) return;
    plat::Rect frame = pkrView_->frame();
    frame.origin.y = plat::applicationFrame().maxY();
    auto picker = pkrView_;
    if (animated) plat::View::animateWithDurationAnimations(kSlideDuration, [picker, frame] { picker->setFrame(frame); });
    else picker->setFrame(frame);
}

void KXMultiPickerController::save() {
    // Popping may release the last other reference to this controller; this one keeps it alive
    // until the method returns.
    auto keep = self();
    saveEdits();
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void KXMultiPickerController::cancel() {
    auto keep = self();
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void KXMultiPickerController::saveEdits() {
    for (const Column& column : columns_) {
        if (column.toTarget) {
            Ref<Object> target = target_;
            PickAction act = action;
            auto me = std::static_pointer_cast<KXMultiPickerController>(self());
            // The action runs in a later turn of the main run loop, after save() has started the
            // pop. The captured reference keeps the controller alive so that the action can still
            // read the chosen values from it, and the copies of target and action outlast a
            // reset() in between.
            if (target && act) plat::RunLoop::main()->perform([target, act, me] { act(*target, *me); });
            continue;
        }
        // A column without a choice writes an absent value.
        KXSetValueForKeyPath(column.object, column.keyPath, column.value.value_or(Value()));
    }
}

// ---- table

long KXMultiPickerController::numberOfSectionsInTableView(plat::TableView&) { return columnCount(); }

// Each column is a section with a single row, so the section number serves as the column index.
long KXMultiPickerController::tableViewNumberOfRowsInSection(plat::TableView&, long) { return 1; }

Ref<plat::TableViewCell> KXMultiPickerController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                                 const plat::IndexPath& indexPath) {
    Ref<plat::TableViewCell> cell = table.dequeueReusableCellWithIdentifier("targetCell");
    if (!cell) cell = std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::Default, "targetCell");
    std::string text;
    if (indexPath.section >= 0 && indexPath.section < columnCount()) {
        // The value chosen so far, shown as its field shows it.
        const Column& column = columns_[std::size_t(indexPath.section)];
        text = KXDataTypeHelper::getDisplayStringForValueAmongLegalValuesWithFormat(column.value.value_or(Value()),
                                                                                   column.legal, column.display, {});
    }
    // Set even when the text is empty, since a reused cell would otherwise keep its former text.
    cell->textLabel()->setText(text);
    return cell;
}

// ---- wheels

long KXMultiPickerController::numberOfComponentsInPickerView(plat::PickerView&) { return columnCount(); }

long KXMultiPickerController::pickerViewNumberOfRowsInComponent(plat::PickerView&, long component) {
    if (component < 0 || component >= columnCount()) return 0;
    return long(columns_[std::size_t(component)].legal->count());
}

std::optional<std::string> KXMultiPickerController::pickerViewTitleForRowForComponent(plat::PickerView&, long row,
                                                                                    long component) {
    if (component < 0 || component >= columnCount()) return std::nullopt;
    const Column& column = columns_[std::size_t(component)];
    return KXDataTypeHelper::getDisplayStringForLegalValueAtIndexWithFormat(row, column.legal, column.display, {});
}

double KXMultiPickerController::pickerViewWidthForComponent(plat::PickerView&, long) {
    // The division is on whole numbers: 3 columns get 93 each, 279 in all, so the wheels never
    // exceed 280 together. The test avoids dividing by zero when there are no columns.
    return columnCount() > 0 ? double(280 / columnCount()) : 0.0;
}

void KXMultiPickerController::pickerViewDidSelectRowInComponent(plat::PickerView&, long row, long component) {
    if (component < 0 || component >= columnCount()) return;
    Column& column = columns_[std::size_t(component)];
    // Only the column is changed here; the edited object sees nothing until saveEdits.
    column.value = legalAt(column, row);
    if (tblView_) tblView_->reloadData();
}

}  // namespace kx
