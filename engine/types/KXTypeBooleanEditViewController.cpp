/*
 * Edits one boolean with a switch that sits in the first table section beside the screen's title.
 * The switch and label are built once on loading, filled from the edited object on each
 * appearance, and put into a cell only when the table asks for it. The switch itself holds the
 * pending state until saveEdits writes it back.
 */
#include "engine/types/KXTypeBooleanEditViewController.h"

#include <algorithm>

#include "engine/foundation/KXKeyValue.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeBooleanHelper.h"
#include "engine/types/KXTypeViews.h"
#include "engine/ui/KXTableView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

namespace kx {

KX_CLASS(KXTypeBooleanEditViewController, KXTypeEditViewController) {}

KXTypeBooleanEditViewController::KXTypeBooleanEditViewController() {
    type_ = kKXDataTypeBoolean;
    format_ = std::string(kKXTypeBoolean_YesNo);
}

KXTypeBooleanEditViewController::~KXTypeBooleanEditViewController() = default;

// The switch's right edge stays at 295 whatever its width, and the label ends 5 short of it: a
// switch 95 wide spans 200 to 295, the label 5 to 195. The format is read here, so it must be set
// before the view loads to affect the switch's words.
void KXTypeBooleanEditViewController::loadView() {
    loadBaseView(true);
    Ref<plat::View> toggle = KXTypeBooleanHelper::createEditViewWithFormatAndStyle(format(), nullptr);
    plat::Size size = toggle->sizeThatFits({});
    toggle->setFrame(plat::Rect(295.0 - size.width, 3.0, size.width, size.height));
    editorObject_ = toggle;
    editorKeyPath_ = std::string("on");
    switchLabel_ = std::make_shared<plat::Label>(plat::Rect(5.0, 3.0, 285.0 - size.width, 30.0));
}

void KXTypeBooleanEditViewController::viewWillAppear(bool animated) {
    KXTypeEditViewController::viewWillAppear(animated);
    suggesting_ = false;
    // Read again on each appearance, so a switch position that was not saved gives way to the
    // object's value.
    Value v = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeBoolean, format(),
                                                                               editedObject_, editedKeyPath());
    if (editorObject_) KXTypeViews::setIfAnswered(editorObject_, "on", Value(v.boolValue()));
    if (tblView_) tblView_->reloadData();
}

void KXTypeBooleanEditViewController::viewDidDisappear(bool animated) {
    KXTypeEditViewController::viewDidDisappear(animated);
    if (editorObject_) editorObject_->removeFromSuperview();
    // From here on saveEdits returns without writing, so a save has to come before the screen has
    // disappeared.
    editorObject_.reset();
}

void KXTypeBooleanEditViewController::saveEdits() {
    if (!editorObject_) return;
    bool on = KXTypeViews::getIfAnswered(editorObject_, "on").boolValue();
    KXSetValueForKeyPath(editedObject_, editedKeyPath(), Value(on));
}

Ref<plat::TableViewCell> KXTypeBooleanEditViewController::tableViewCellForRowAtIndexPath(
    plat::TableView& table, const plat::IndexPath& indexPath) {
    if (indexPath.section != 0) return KXTypeEditViewController::tableViewCellForRowAtIndexPath(table, indexPath);
    Ref<plat::TableViewCell> cell = table.dequeueReusableCellWithIdentifier("booleanEditorCell");
    if (!cell) cell = std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::Default, "booleanEditorCell");
    if (switchLabel_) {
        switchLabel_->setText(title());
        // There is one label and one switch for the whole screen; they are added only when the
        // cell handed out is not already their parent.
        if (switchLabel_->superview() != cell->contentView()) cell->contentView()->addSubview(switchLabel_);
    }
    if (editorObject_ && editorObject_->superview() != cell->contentView()) cell->contentView()->addSubview(editorObject_);
    return cell;
}

double KXTypeBooleanEditViewController::tableViewHeightForRowAtIndexPath(plat::TableView& table,
                                                                         const plat::IndexPath& indexPath) {
    double base = KXTypeEditViewController::tableViewHeightForRowAtIndexPath(table, indexPath);
    // The 8 is the switch's top offset of 3 plus 5 below it: a switch 40 high needs 48, and a
    // taller base height wins.
    double toggle = editorObject_ ? editorObject_->sizeThatFits({}).height + 8.0 : 0.0;
    return std::max(base, toggle);
}

}  // namespace kx
