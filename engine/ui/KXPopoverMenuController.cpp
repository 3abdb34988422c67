/*
 * Lists configured actions in a styled table sized to fit a popover, and passes the chosen one to
 * a delegate. loadView does the one-time work: it settles the style, measures a row with it and
 * publishes the total as the preferred size, which KXPopoverController reads when it has no size
 * of its own. The actions must therefore be in place before the view loads, since the height is
 * not worked out again here. Rows are then filled on demand from the same list, and a choice is
 * delivered later through the main run loop.
 */
#include "engine/ui/KXPopoverMenuController.h"

#include <algorithm>

#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXTableViewCell.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace kx {

KX_CLASS(KXPopoverMenuController, plat::ViewController) {}

namespace {

// The active screen's own menu style, when it names one.
Value activeMenuStyleId() {
    // Gives an absent value when there is no delegate or active screen, when the screen has no
    // such property, or when its value is not a non-empty string. loadView then uses the built-in
    // style alone.
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    Ref<plat::ViewController> active = delegate ? delegate->activeViewController.lock() : nullptr;
    if (!active || !active->classInfo().property("popoverMenuStyleId")) return {};
    Value id = active->valueForKey("popoverMenuStyleId");
    return id.isString() && !id.str().empty() ? id : Value();
}

}  // namespace

KXPopoverMenuController::KXPopoverMenuController() = default;
KXPopoverMenuController::~KXPopoverMenuController() = default;

void KXPopoverMenuController::loadView() {
    plat::ViewController::loadView();
    tblView_ = std::make_shared<KXTableView>(plat::Rect{}, plat::TableViewStyle::Plain);
    auto self = std::static_pointer_cast<KXPopoverMenuController>(shared_from_this());
    tblView_->setDelegate(self);
    tblView_->setDataSource(self);
    tblView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);

    Ref<KXStyleManager> styles = KXStyleManager::sharedInstance();
    const Value menuStyleId = activeMenuStyleId();
    // The id is composed first, so that an already registered combination can be found without
    // building its style.
    std::string styleId =
        KXStyleManager::styleIdSynthesizedFromStyleIdByAddingStyleIdWithContext(Value(), Value(kKXStylePopoverMenu), Value());
    if (menuStyleId.isPresent()) {
        styleId = KXStyleManager::styleIdSynthesizedFromStyleIdByAddingStyleIdWithContext(Value(styleId), menuStyleId,
                                                                                          Value("popoverMenuStyleId"));
    }
    if (!styles->styleExists(Value(styleId))) {
        // Built in the same two steps as the id, base style first and the screen's style on top.
        // The two sequences must stay alike, because the table looks the style up by the id
        // composed above.
        Ref<KXStyle> style =
            styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(nullptr, Value(kKXStylePopoverMenu), Value());
        if (menuStyleId.isPresent()) {
            style = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(style, menuStyleId,
                                                                                Value("popoverMenuStyleId"));
        }
        styles->addStyle(style);
    }
    tblView_->backgroundStyleId = styleId;
    tblView_->styleId = styleId;
    tblView_->itemStyleId.reset();
    // Has to run before the measurement below, which uses the item style.
    tblView_->synthesizeStyles();

    // Measures a sample with a capital and a descender in the item style and adds 4 points, so all
    // rows share one height whatever their names.
    const double rowHeight = KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
                                 Value("Yy"), "", "t[A9@]", tblView_->itemStyle, 100)
                                 .height +
                             4;
    tblView_->setRowHeight(rowHeight);
    // A menu without actions is an empty table, never one of negative height.
    const double height = std::max(0.0, static_cast<double>(actions.size()) * rowHeight - 1);
    tblView_->setFrame({0, 0, kWidth, height});
    setPreferredContentSize({kWidth, height});
    setView(tblView_);
}

// Cells are reused, so text and image are set on each pass, even when empty; otherwise a row could
// show what the cell held before.
Ref<plat::TableViewCell> KXPopoverMenuController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                                 const plat::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KXTableViewCell>(table.dequeueReusableCellWithIdentifier("Cell"));
    if (!cell) cell = std::make_shared<KXTableViewCell>(plat::TableViewCellStyle::Default, "Cell");
    const long row = indexPath.row;
    // Rows 0, 2, 4 take the item style, rows 1, 3, 5 the alternating one.
    Ref<KXStyle> style = row % 2 == 0 ? tblView_->itemStyle : tblView_->alternatingItemStyle;
    cell->setStyle(style);
    cell->setHostTableView(tblView_);
    cell->setSection(static_cast<std::uint32_t>(indexPath.section));
    cell->setRow(static_cast<std::uint32_t>(row));
    cell->applyStyles();
    // at() throws for a row beyond the list, so the actions must not shrink without the table
    // being reloaded.
    const Ref<KXConfiguredAction>& action = actions.at(static_cast<std::size_t>(row));
    Value name = showActionNames && action->name_ && !action->name_->empty()
                     ? action->resolvedNameWithItemAndKeyPath(item, key)
                     : Value();
    cell->textLabel()->setText(name.isString() ? name.str() : std::string());
    // Comes after applyStyles so that white has the last word over the style's text colour.
    cell->textLabel()->setTextColor(plat::Color::whiteColor());
    Ref<plat::Image> image;
    if (showActionImages && action->imageUrl_ && !action->imageUrl_->empty()) {
        // A picture on its way is shown when it comes.
        Weak<plat::TableView> weakTable = std::static_pointer_cast<plat::TableView>(table.shared_from_this());
        image = UIImageAdditions::imageWithResourceIdOrUrl(KXConfiguredText::configured(*action->imageUrl_),
                                                           [weakTable](const Ref<plat::Image>& arrived) {
            if (auto shown = weakTable.lock(); shown && arrived) shown->reloadData();
        });
        // Images whose address begins with "tab" serve as a mask: their alpha is kept and filled
        // with the style's foreground colour. This happens before scaling, so the thumbnail is
        // made from the coloured image.
        if (image && action->imageUrl_->starts_with("tab") && style) {
            image = UIImageAdditions::imageWithAlphaFromImageAndColor(*image, style->foreUIColor());
        }
        if (image) image = UIImageAdditions::imageThumbnailOfSizeWithScaling(*image, {24, 24}, 6);
    }
    cell->imageView()->setImage(image);
    return cell;
}

void KXPopoverMenuController::tableViewDidSelectRowAtIndexPath(plat::TableView&, const plat::IndexPath& indexPath) {
    auto delegate = actionDelegate_.lock();
    // The row is checked against the list as it is now, and a choice without a live delegate is
    // dropped.
    if (!delegate || indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= actions.size()) return;
    Ref<KXConfiguredAction> action = actions[static_cast<std::size_t>(indexPath.row)];
    std::weak_ptr<KXPopoverMenuDelegate> weak = delegate;
    // The block owns the action, so it survives the menu's release, but holds the delegate weakly
    // and does nothing if that has gone by then.
    plat::RunLoop::main()->perform([weak, action] {
        if (auto d = weak.lock()) d->userDidSelectAction(action);
    });
}

}  // namespace kx
