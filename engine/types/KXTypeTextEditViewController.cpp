/*
 * Edits one text value in a table row: section 0 holds the control, and the other sections are
 * left to the base class. loadView builds a one-line field or a text view with a clear badge, but
 * the table's cell method is what moves them into the row. viewWillAppear fills the control from
 * the edited object, viewDidAppear gives it the focus, and viewDidDisappear drops it unless
 * suggesting_ is set. multiLine() decides the control, the row height and the row background, so
 * the format has to stay the same from loadView on.
 */
#include "engine/types/KXTypeTextEditViewController.h"

#include "engine/foundation/KXKeyValue.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXTableView.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

namespace kx {

KX_CLASS(KXTypeTextEditViewController, KXTypeEditViewController) {
    c.field("clearBadge", &KXTypeTextEditViewController::clearBadge_);
}

namespace {

// How far above the text view's bottom the clear badge sits.
constexpr double kBadgeFromBottom = 17.0;

// Null when the bundle has no such picture; the badge is then still made and still reacts to
// touches, without an image.
Ref<plat::Image> clearImage() {
    auto bundle = plat::Bundle::mainBundle();
    if (auto path = bundle->pathForResource("btnClear", "png", "Images")) return plat::Image::fromFile(*path);
    return nullptr;
}

}  // namespace

KXTypeTextEditViewController::KXTypeTextEditViewController() {
    type_ = kKXDataTypeText;
    format_ = std::string(kKXTypeText_SingleLine);
}

KXTypeTextEditViewController::~KXTypeTextEditViewController() = default;

bool KXTypeTextEditViewController::multiLine() const {
    std::string f = format();
    return f == kKXTypeText_MultipleLines || f == kKXTypeText_Html;
}

void KXTypeTextEditViewController::loadView() {
    loadBaseView(true);
    plat::Rect e = editViewBounds();
    auto font = plat::Font::fontWithNameSize("Helvetica", 16.0);
    if (multiLine()) {
        plat::Rect r = e.insetBy(5.0, 3.0);
        auto textView = std::make_shared<plat::TextView>(r);
        textView->setDelegate(std::static_pointer_cast<plat::TextViewDelegate>(
            std::static_pointer_cast<KXTypeTextEditViewController>(self())));
        textView->setFont(font);
        textView->setEditable(true);
        textView->setTag(kTextViewTag);
        editorObject_ = textView;
        clearBadge_ = plat::Button::buttonWithType(plat::ButtonType::Custom);
        // The badge shares the cell's content view with the text view, so its frame is in the
        // cell's coordinates. With edit bounds of 300 by 100 at the origin, r is 290 by 94 at (5,
        // 3) and the badge lands at (277, 77); its bottom edge, 97, meets the text view's.
        clearBadge_->setFrame(plat::Rect(r.width() - 13.0, r.height() - kBadgeFromBottom, 20.0, 20.0));
        clearBadge_->setImageForState(clearImage(), plat::ControlStateNormal);
        // A strong reference here would close a ring from controller to badge to action and back,
        // and none of them would be freed.
        Weak<KXTypeTextEditViewController> weak = std::static_pointer_cast<KXTypeTextEditViewController>(self());
        clearBadge_->addAction([weak](plat::Control& sender, plat::Event*) {
            if (auto me = weak.lock()) me->clearText(sender);
        }, plat::ControlEventTouchUpInside);
    } else {
        auto field = std::make_shared<plat::TextField>(plat::Rect(e.origin.x, e.origin.y, e.width(), 30.0));
        field->setBorderStyle(plat::TextBorderStyle::RoundedRect);
        field->setFont(font);
        field->setAdjustsFontSizeToFitWidth(true);
        field->setMinimumFontSize(7.0);
        field->setContentVerticalAlignment(plat::ControlContentVerticalAlignment::Center);
        field->setClearButtonMode(plat::TextFieldViewMode::WhileEditing);
        editorObject_ = field;
    }
    editorKeyPath_ = std::string("text");
}

void KXTypeTextEditViewController::fitEditView(const plat::Rect& before) {
    // The base goes first because the badge is placed from the height it leaves: a text view cut
    // from 94 to 60 moves the badge from y 77 to 43.
    KXTypeEditViewController::fitEditView(before);
    if (!clearBadge_ || !editorObject_) return;
    plat::Rect badge = clearBadge_->frame();
    badge.origin.y = editorObject_->frame().height() - kBadgeFromBottom;
    clearBadge_->setFrame(badge);
}

void KXTypeTextEditViewController::clearText(plat::View& sender) {
    auto parent = sender.superview();
    if (!parent) return;
    // The tag search starts at the sender's parent, so it works only while badge and text view sit
    // in one content view.
    if (auto* textView = dynamic_cast<plat::TextView*>(parent->viewWithTag(kTextViewTag).get())) textView->setText("");
}

void KXTypeTextEditViewController::viewWillAppear(bool animated) {
    KXTypeEditViewController::viewWillAppear(animated);
    // A number edited as text shows as its text; nil and null as an empty field.
    Value edited = KXValueForKeyPath(editedObject_, editedKeyPath(), "text editor");
    std::string text = edited.isNil() ? std::string() : edited.description();
    if (auto* field = dynamic_cast<plat::TextField*>(editorObject_.get())) {
        field->setText(text);
        field->setPlaceholder(title());
    } else if (auto* textView = dynamic_cast<plat::TextView*>(editorObject_.get())) {
        textView->setText(text);
    }
    if (tblView_) tblView_->reloadData();
}

void KXTypeTextEditViewController::viewDidAppear(bool animated) {
    KXTypeEditViewController::viewDidAppear(animated);
    if (!editorObject_) return;
    editorObject_->becomeFirstResponder();
    if (auto* textView = dynamic_cast<plat::TextView*>(editorObject_.get())) {
        // The range counts UTF-16 units, so a letter and an emoji outside the basic plane put the
        // caret at 3, not 2.
        plat::Range end{plat::utf16Length(textView->text()), 0};
        textView->setSelectedRange(end);
        textView->scrollRangeToVisible(end);
    }
}

void KXTypeTextEditViewController::viewWillDisappear(bool animated) {
    KXTypeEditViewController::viewWillDisappear(animated);
    if (editorObject_ && editorObject_->isFirstResponder()) editorObject_->resignFirstResponder();
}

void KXTypeTextEditViewController::viewDidDisappear(bool animated) {
    KXTypeEditViewController::viewDidDisappear(animated);
    // With suggesting_ set, the control and its text outlive the disappearance.
    if (suggesting_) return;
    // The parent view holds a reference too: without this step the old control would live on in
    // the reusable cell.
    if (editorObject_) editorObject_->removeFromSuperview();
    if (clearBadge_) clearBadge_->removeFromSuperview();
    editorObject_.reset();
    clearBadge_.reset();
}

Ref<plat::TableViewCell> KXTypeTextEditViewController::tableViewCellForRowAtIndexPath(
    plat::TableView& table, const plat::IndexPath& indexPath) {
    if (indexPath.section != 0) return KXTypeEditViewController::tableViewCellForRowAtIndexPath(table, indexPath);
    Ref<plat::TableViewCell> cell = table.dequeueReusableCellWithIdentifier("textEditorCell");
    if (!cell) cell = std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::Default, "textEditorCell");
    // A reused cell may hold the control already; a different cell takes it over from the old one.
    // The badge is added after the text view so that it lies on top.
    if (editorObject_ && editorObject_->superview() != cell->contentView()) cell->contentView()->addSubview(editorObject_);
    if (clearBadge_ && clearBadge_->superview() != cell->contentView()) cell->contentView()->addSubview(clearBadge_);
    return cell;
}

double KXTypeTextEditViewController::tableViewHeightForRowAtIndexPath(plat::TableView& table,
                                                                      const plat::IndexPath& indexPath) {
    if (indexPath.section != 0) return KXTypeEditViewController::tableViewHeightForRowAtIndexPath(table, indexPath);
    return multiLine() ? editViewBounds().height() : 30.0;
}

void KXTypeTextEditViewController::tableViewWillDisplayCellForRowAtIndexPath(plat::TableView& table,
                                                                              plat::TableViewCell& cell,
                                                                              const plat::IndexPath& indexPath) {
    if (indexPath.section == 0) {
        if (!multiLine()) {
            // Fading needs a background view to act on, so a cell without one gets an empty view
            // first. The rounded field then shows without the cell's own box around it.
            if (!cell.backgroundView()) cell.setBackgroundView(std::make_shared<plat::View>());
            cell.backgroundView()->setAlpha(0);
        }
        return;
    }
    KXTypeEditViewController::tableViewWillDisplayCellForRowAtIndexPath(table, cell, indexPath);
}

}  // namespace kx
