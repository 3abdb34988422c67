/*
 * Shows one value in a table, and on Done writes the edit view's value back or hands the editor to
 * a target. The bar buttons lead to save or cancel, which begin the pop and then post the
 * delegate's callback. A suggestion travels through a second editor: suggest opens it with this
 * one as its target, and suggestion puts the choice into the edit view, leaving the edited object
 * alone until Done. Values still loading are tracked in two slots that setArriving keeps
 * registered with the data store. displaySuggestedValues_ decides both the section count and the
 * edit view's room, so the two must change together.
 */
#include "engine/types/KXTypeEditViewController.h"

#include <algorithm>
#include <cmath>

#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeTextHelper.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXTableViewCell.h"
#include "platform/device/Device.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/View.h"

namespace kx {

KX_CLASS(KXTypeEditViewController, plat::ViewController) {
    c.field("editedObject", &KXTypeEditViewController::editedObject_);
    c.field("editedKeyPath", &KXTypeEditViewController::editedKeyPath_);
    c.field("editorObject", &KXTypeEditViewController::editorObject_);
    c.field("editorKeyPath", &KXTypeEditViewController::editorKeyPath_);
    c.readonlyField("type", &KXTypeEditViewController::type_);
    c.field("format", &KXTypeEditViewController::format_);
    c.field("suggestedValues", &KXTypeEditViewController::suggestedValues_);
    c.field("suggestedDisplayValues", &KXTypeEditViewController::suggestedDisplayValues_);
    c.field("displayActualValues", &KXTypeEditViewController::displayActualValues_);
    c.field("tblView", &KXTypeEditViewController::tblView_);
    c.field("target", &KXTypeEditViewController::target_);
    c.field("newValuesAllowed", &KXTypeEditViewController::newValuesAllowed_);
    c.field("pickerMode", &KXTypeEditViewController::pickerMode_);
    c.field("includeCurrentValue", &KXTypeEditViewController::includeCurrentValue_);
    c.field("autoPick", &KXTypeEditViewController::autoPick_);
    c.field("grouped", &KXTypeEditViewController::grouped_);
    c.field("displaySuggestedValues", &KXTypeEditViewController::displaySuggestedValues_);
    c.field("suggesting", &KXTypeEditViewController::suggesting_);
    c.field("valueStyle", &KXTypeEditViewController::valueStyle_);
    c.field("inputStyle", &KXTypeEditViewController::inputStyle_);
    c.field("popToControllerOnSave", &KXTypeEditViewController::popToControllerOnSave_);
    // The arriving slots go through accessors, not plain fields, because setting one must also
    // register or unregister this editor with the data store.
    c.accessor("legalValuesArriving", &KXTypeEditViewController::legalValuesArriving,
               &KXTypeEditViewController::setLegalValuesArriving);
    c.accessor("suggestedValuesArriving", &KXTypeEditViewController::suggestedValuesArriving,
               &KXTypeEditViewController::setSuggestedValuesArriving);
    c.method("save", &KXTypeEditViewController::save);
    c.method("cancel", &KXTypeEditViewController::cancel);
    c.method("suggest", &KXTypeEditViewController::suggest);
    c.method("saveEdits", &KXTypeEditViewController::saveEdits);
}

namespace {

// Matches the height of the button that suggestionCell puts into the row.
constexpr double kSuggestionRowHeight = 30.0;

}  // namespace

KXTypeEditViewController::KXTypeEditViewController() {
    setTitle(localized("plcEditor"));
    setHidesBottomBarWhenPushed(true);
    auto styles = KXStyleManager::sharedInstance();
    // Defaults that a caller may replace until the view loads; registerInputStyle reads
    // inputStyle_ then.
    inputStyle_ = styles->getStyle(Value(kKXStyleEdit));
    valueStyle_ = styles->getStyle(Value(kKXStyleValue));
}

KXTypeEditViewController::~KXTypeEditViewController() = default;

plat::Rect KXTypeEditViewController::screenBounds() {
    plat::Device d = plat::Device::current();
    // Just the starting size: the root view made from it has flexible width and height.
    return plat::Rect(0, 0, d.screenWidth(), d.screenHeight());
}

// ---- view

void KXTypeEditViewController::registerInputStyle() {
    auto styles = KXStyleManager::sharedInstance();
    // The table is given an id and not the style itself, so the manager gets the style first. One
    // already registered under that id is kept, not replaced.
    if (inputStyle_ && !styles->styleExists(inputStyle_->uid())) styles->addStyle(inputStyle_);
    if (tblView_) {
        if (inputStyle_ && inputStyle_->uid_) tblView_->itemStyleId = inputStyle_->uid_;
        tblView_->synthesizeStyles();
    }
}

void KXTypeEditViewController::addBarButtons(bool done) {
    // Weak, because this controller's own navigation item holds the buttons; a strong reference in
    // their closures would keep the editor alive in a cycle.
    Weak<KXTypeEditViewController> weak = meEditor();
    if (done) {
        navigationItem()->setRightBarButtonItem(
            plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::Done, [weak](plat::BarButtonItem&) {
                if (auto me = weak.lock()) me->save();
            }));
    }
    // Put up even without Done, so that an editor without that button can still be left.
    navigationItem()->setLeftBarButtonItem(
        plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::Cancel, [weak](plat::BarButtonItem&) {
            if (auto me = weak.lock()) me->cancel();
        }));
}

void KXTypeEditViewController::loadBaseView(bool table, bool grouped, bool scrolls, bool done) {
    auto root = std::make_shared<plat::View>(screenBounds());
    root->setAutoresizesSubviews(true);
    root->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    root->setBackgroundColor(plat::TableView::groupedBackgroundColor());
    setView(root);
    if (table) {
        // Without a table tblView_ is not set here, which is why the other methods test it before
        // use.
        tblView_ = std::make_shared<KXTableView>(root->bounds(),
                                                 grouped ? plat::TableViewStyle::Grouped : plat::TableViewStyle::Plain);
        auto me = meEditor();
        tblView_->setDataSource(std::static_pointer_cast<plat::TableViewDataSource>(me));
        tblView_->setDelegate(std::static_pointer_cast<plat::TableViewDelegate>(me));
        tblView_->setScrollEnabled(scrolls);
        tblView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
        root->addSubview(tblView_);
    }
    // Comes after the table is made, since it hands the table its row style.
    registerInputStyle();
    addBarButtons(done);
    // A null and an empty array both count as no suggestions. A subclass that sizes its edit view
    // with editViewBounds must do so after this point, or it gets the room for the flag's earlier
    // value.
    displaySuggestedValues_ = suggestedValues_ && suggestedValues_->count() > 0;
}

void KXTypeEditViewController::loadView() { loadBaseView(true); }

void KXTypeEditViewController::viewDidAppear(bool animated) {
    plat::ViewController::viewDidAppear(animated);
    // Hides a toolbar that is still showing from elsewhere; one already hidden is not animated
    // again.
    if (auto nav = navigationController(); nav && !nav->isToolbarHidden()) nav->setToolbarHiddenAnimated(true, true);
}

plat::Rect KXTypeEditViewController::editViewBounds() const {
    // With suggestions the edit view gives up 50 points (178 to 128) to section 1, whose row is 30
    // high.
    return plat::Rect(0, 0, 300.0, displaySuggestedValues_ ? 128.0 : 178.0);
}

Value KXTypeEditViewController::editorValue() const {
    if (!editorObject_) return {};
    if (!editorKeyPath_ || editorKeyPath_->empty()) return Value(editorObject_);
    return KXValueForKeyPath(Value(editorObject_), *editorKeyPath_, "editor value");
}

// ---- save and cancel

void KXTypeEditViewController::notifyDelegate(const EditCallback& callback) {
    if (!callback) return;
    // The closure holds copies of the callback and of the weak delegate and nothing of this
    // editor, so it can run after the editor is gone. The delegate is checked now and again when
    // the closure runs, as it may go away in between.
    Weak<Object> delegate = editDelegate_;
    if (delegate.expired()) return;
    plat::RunLoop::main()->perform([delegate, callback] {
        if (auto d = delegate.lock()) callback(*d);
    });
}

void KXTypeEditViewController::popAfterSave() {
    // The pop may drop the navigation stack's reference to this controller, perhaps the last one;
    // this one keeps it alive until the method returns.
    auto keep = self();
    auto nav = navigationController();
    if (popToControllerOnSave_) {
        // Taken out of the field before the pop, so it serves one save and is not held on to
        // afterwards.
        Ref<plat::ViewController> to = std::move(popToControllerOnSave_);
        popToControllerOnSave_.reset();
        if (nav) {
            const auto& stack = nav->viewControllers();
            // A controller no longer on the stack cannot be popped to, so that case falls through
            // to the single step below. With the stack A, B, editor and A wanted, both B and the
            // editor go; if A is not there, B shows.
            if (std::find(stack.begin(), stack.end(), to) != stack.end()) {
                nav->popToViewControllerAnimated(to, true);
                return;
            }
        }
    }
    if (nav) nav->popViewControllerAnimated(true);
}

void KXTypeEditViewController::save() {
    auto keep = self();
    // With a target saveEdits is not called, so the edited object stays as it is unless the action
    // writes it. A target without an action just pops and notifies.
    if (target_) {
        Ref<Object> target = target_;
        EditAction act = action;
        auto me = meEditor();
        if (act) {
            // Holds the editor strongly, unlike the delegate's closure: the action reads the
            // editor after the pop has begun, when nothing else may keep it.
            plat::RunLoop::main()->perform([target, act, me] { act(*target, *me); });
        }
    } else {
        saveEdits();
    }
    popAfterSave();
    notifyDelegate(editSavedSelector);
}

void KXTypeEditViewController::cancel() {
    auto keep = self();
    // Goes back one step even when popToControllerOnSave_ is set, since that field applies to
    // saves.
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
    notifyDelegate(editCanceledSelector);
}

void KXTypeEditViewController::saveEdits() {
    // Without an edit view editorValue is absent, and writing that would overwrite the stored
    // value.
    if (!editorObject_) return;
    KXSetValueForKeyPath(editedObject_, editedKeyPath(), editorValue());
}

// ---- suggestions

void KXTypeEditViewController::suggest() {
    Ref<Object> made =
        KXDataTypeHelper::createPickViewControllerForObjectAtKeyPathWithFormatAndStyle(editedObject_, editedKeyPath(),
                                                                                       format(), inputStyle_);
    // When the helper gives nothing, or something that is not one of these editors, no list opens
    // and no state changes.
    auto picker = std::dynamic_pointer_cast<KXTypeEditViewController>(made);
    if (!picker) return;
    // Set by key because this base class has no such members; they belong to the kind of editor
    // the helper makes.
    picker->setValueForKey(Value(suggestedValues_), "legalValues");
    picker->setValueForKey(Value(suggestedDisplayValues_), "legalDisplayValues");
    picker->pickerMode_ = pickerMode_;
    picker->autoPick_ = autoPick_;
    picker->grouped_ = grouped_;
    picker->setTitle(title());
    picker->displayActualValues_ = displayActualValues_;
    // The list was made for the same object and key path as this editor. Having a target sends its
    // save to the action below, so the choice comes back here and is not written straight into the
    // edited object.
    picker->target_ = self();
    picker->action = [](Object& target, KXTypeEditViewController& editor) {
        // The cast relies on target_ being this editor, as set just above; the two assignments
        // belong together.
        static_cast<KXTypeEditViewController&>(target).suggestion(editor);
    };
    // Starts from what the edit view holds now, so a change not yet saved is what the list begins
    // with.
    picker->setValueForKey(editorValue(), "startValue");
    picker->includeCurrentValue_ = includeCurrentValue_;
    suggesting_ = true;
    // Weak, since the list already holds this editor strongly as its target.
    suggestionList_ = picker;
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(picker, true);
}

void KXTypeEditViewController::suggestion(KXTypeEditViewController& picker) {
    // Read by key, as the base class has no such member. The list may be off the stack by now, but
    // the closure posted by its save still holds it.
    Value picked = picker.valueForKey("pickerValue");
    if (editorObject_) {
        if (editorKeyPath_ && !editorKeyPath_->empty()) {
            KXSetValueForKeyPath(Value(editorObject_), *editorKeyPath_, picked);
        }
    }
    suggesting_ = false;
    // The base cell draws its text from the edit view, so the row has to be made again to show the
    // choice.
    if (tblView_) tblView_->reloadData();
}

// ---- values on their way

namespace {

// The data store's key of the source an arriving entry names; absent for none.
Value arrivingKey(const Value& arriving) {
    Ref<Dictionary> named = arriving.dictionary();
    if (!named) return {};
    return KXDataStore::syntheticKeyForSourceKeyAndShareKey(named->objectForKey("sourceId"),
                                                           named->objectForKey("shareKey"));
}

}  // namespace

void KXTypeEditViewController::setArriving(Value& slot, const Value& arriving) {
    auto store = KXDataStore::sharedInstance();
    // Tells the slots apart by address, so slot must be one of the two members and not a copy.
    const Value& other = &slot == &legalValuesArriving_ ? suggestedValuesArriving_ : legalValuesArriving_;
    // Registered once per source: the other kind of values may wait on the same one.
    if (Ref<Dictionary> before = slot.dictionary(); before && arrivingKey(slot) != arrivingKey(other)) {
        // Say both slots name source S. Clearing the legal one finds equal keys and keeps the
        // registration; clearing the suggested one then finds the other slot empty and ends it.
        // This must precede the new registration below, or setting a slot to the source it already
        // names would undo it.
        store->stopNotifyingWhenDataSourceUpdatedForSourceWithShareKey(self(), before->objectForKey("sourceId"),
                                                                       before->objectForKey("shareKey"));
    }
    // Anything but a dictionary is stored as absent, so a slot either names a source or is empty.
    slot = arriving.dictionary() ? arriving : Value();
    if (Ref<Dictionary> now = slot.dictionary()) {
        store->notifyWhenDataSourceUpdatedForSourceWithShareKey(self(), now->objectForKey("sourceId"),
                                                                now->objectForKey("shareKey"));
    }
}

Value KXTypeEditViewController::askTypeSource(std::string_view selector) {
    const Ref<Object>& typeSource = editedObject_.object();
    // A source without the method is an ordinary case and gives an absent answer with no log
    // entry.
    if (!typeSource || !typeSource->classInfo().method(selector)) return {};
    try {
        return typeSource->perform(selector, Value(editedKeyPath()));
    } catch (const Exception& e) {
        // A failing source counts as one without an answer, so the update goes on with absent
        // values.
        _KXLogVerbose(kKXLogCritical, "Type source failed to answer %@: %@", selector, e.reason());
        return {};
    }
}

void KXTypeEditViewController::onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) {
    Value key = KXDataStore::syntheticKeyForSourceKeyAndShareKey(sourceId, shareKey);
    // Both matches are worked out before either slot is cleared, since clearing loses the key. The
    // presence test stops an absent key from matching an empty slot.
    const bool legal = key.isPresent() && arrivingKey(legalValuesArriving_) == key;
    const bool suggested = key.isPresent() && arrivingKey(suggestedValuesArriving_) == key;
    if (!legal && !suggested) return;
    auto keep = self();
    // Filled once, whatever the result (a failed load is told here too): asking again applies
    // the source's context again, which may start another load, and waiting for that one as
    // well would ask its server without end.
    if (legal) setLegalValuesArriving({});
    // Both waits end before the first question, so a notice for the same source raised while it
    // answers finds no slot to match.
    if (suggested) setSuggestedValuesArriving({});
    if (legal) legalValuesCame(askTypeSource("legalValuesForKeyPath:"), askTypeSource("legalDisplayValuesForKeyPath:"));
    if (suggested) {
        suggestedValuesCame(askTypeSource("suggestedValuesForKeyPath:"),
                            askTypeSource("suggestedDisplayValuesForKeyPath:"));
    }
}

void KXTypeEditViewController::suggestedValuesCame(const Value& values, const Value& displayValues) {
    suggestedValues_ = values.array();
    suggestedDisplayValues_ = displayValues.array();
    // A list open over the values a reload replaced offers the new ones (they are its legal values).
    if (auto list = suggestionList_.lock()) {
        list->legalValuesCame(Value(suggestedValues_), Value(suggestedDisplayValues_));
    }
    // A view made later shows them as it is made.
    if (!isViewLoaded()) return;
    // Measured before the flag changes, because editViewBounds depends on it. The table reloads
    // last, when flag and frame agree.
    const plat::Rect before = editViewBounds();
    displaySuggestedValues_ = suggestedValues_ && suggestedValues_->count() > 0;
    fitEditView(before);
    if (tblView_) tblView_->reloadData();
}

void KXTypeEditViewController::fitEditView(const plat::Rect& before) {
    if (!editorObject_) return;
    const plat::Rect now = editViewBounds();
    plat::Rect frame = editorObject_->frame();
    // Takes the top margin as the bottom one too. In a room 178 high, a view at 10 with height 158
    // ends at 168, and 168 + 10 meets 178, so it filled the room; at 128 it becomes 128 - 20 = 108
    // high. A view 40 high falls short and keeps its size. The half point allows for rounding.
    const double inset = frame.minY() - before.minY();
    if (now.height() == before.height() || std::abs(frame.maxY() + inset - before.maxY()) > 0.5) return;
    frame.size.height = now.height() - 2 * inset;
    editorObject_->setFrame(frame);
}

// ---- table

long KXTypeEditViewController::numberOfSectionsInTableView(plat::TableView&) { return displaySuggestedValues_ ? 2 : 1; }

long KXTypeEditViewController::tableViewNumberOfRowsInSection(plat::TableView&, long) { return 1; }

void KXTypeEditViewController::styleCell(KXTableViewCell& cell, const plat::IndexPath& indexPath) {
    if (tblView_) {
        // The look comes from the table's fields, so changing inputStyle_ alone does not restyle
        // the rows.
        cell.setStyle(tblView_->itemStyle);
        cell.setBackgroundImage(tblView_->itemBackgroundImage);
        cell.setBackgroundImageStyle(
            KXStyleManager::sharedInstance()->getStyle(tblView_->itemBackgroundImageStyleId ? Value(*tblView_->itemBackgroundImageStyleId) : Value()));
        cell.setHostTableView(tblView_);
    }
    cell.setSection(std::uint32_t(indexPath.section));
    cell.setRow(std::uint32_t(indexPath.row));
    // Last, once style, section and row are set; a reused cell may still carry those of another
    // row.
    cell.applyStyles();
}

Ref<plat::TableViewCell> KXTypeEditViewController::suggestionCell(plat::TableView& table,
                                                                  const plat::IndexPath& indexPath) {
    // Has its own reuse identifier, so a cell with the button never turns up as the editor row.
    // The button is added only when a cell is made; adding it on each reuse would stack up
    // buttons.
    Ref<plat::TableViewCell> cell = table.dequeueReusableCellWithIdentifier("svCell");
    if (!cell) {
        auto made = std::make_shared<KXTableViewCell>(plat::TableViewCellStyle::Default, "svCell");
        auto button = plat::Button::buttonWithType(plat::ButtonType::RoundedRect);
        button->setFrame(plat::Rect(0, 0, 300.0, 30.0));
        button->setTitleForState(localized("strSuggestedValues"), plat::ControlStateNormal);
        Weak<KXTypeEditViewController> weak = meEditor();
        button->addAction([weak](plat::Control&, plat::Event*) {
            if (auto me = weak.lock()) me->suggest();
        }, plat::ControlEventTouchUpInside);
        made->contentView()->addSubview(button);
        cell = made;
    }
    if (auto* styled = dynamic_cast<KXTableViewCell*>(cell.get())) styleCell(*styled, indexPath);
    return cell;
}

Ref<plat::TableViewCell> KXTypeEditViewController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                                  const plat::IndexPath& indexPath) {
    if (indexPath.section == 1) return suggestionCell(table, indexPath);
    Ref<plat::TableViewCell> cell = table.dequeueReusableCellWithIdentifier("editorCell");
    if (!cell) cell = std::make_shared<KXTableViewCell>(plat::TableViewCellStyle::Default, "editorCell");
    if (auto* styled = dynamic_cast<KXTableViewCell*>(cell.get())) styleCell(*styled, indexPath);
    // With an edit view the text shows its unsaved value, otherwise the stored one.
    std::string text = editorObject_
                           ? KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(
                                 Value(editorObject_), editorKeyPath_.value_or(std::string()), format())
                           : KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(editedObject_,
                                                                                            editedKeyPath(), format());
    cell->textLabel()->setText(text);
    return cell;
}

double KXTypeEditViewController::tableViewHeightForRowAtIndexPath(plat::TableView&, const plat::IndexPath& indexPath) {
    if (indexPath.section == 1) return kSuggestionRowHeight;
    Ref<KXStyle> style = tblView_ ? tblView_->itemStyle : nullptr;
    if (!style) style = KXStyleManager::sharedInstance()->getStyle(Value(kKXStyleListDefault));
    // Measures a fixed sample, so the row height follows the style and not the value's length. A
    // sample 21 high gives a row of 29.
    plat::Size size =
        KXTypeTextHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(Value("Yy"), {}, "t[A9@]", style, 100.0);
    return size.height + 8.0;
}

std::optional<plat::IndexPath> KXTypeEditViewController::tableViewWillSelectRowAtIndexPath(plat::TableView&,
                                                                                           const plat::IndexPath&) {
    // Refuses selection of every row; the suggestions button handles its own touches.
    return std::nullopt;
}

void KXTypeEditViewController::tableViewWillDisplayCellForRowAtIndexPath(plat::TableView&, plat::TableViewCell& cell,
                                                                         const plat::IndexPath& indexPath) {
    // Leaves the button standing without a row background. The editor row is unaffected, as its
    // cells are never shared with section 1.
    if (indexPath.section == 1 && cell.backgroundView()) cell.backgroundView()->setAlpha(0);
}

}  // namespace kx
