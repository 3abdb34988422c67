#pragma once
// The menu a popover shows for the action type that asks for one: a plain styled table with
// one row per configured action (its name and, when it has one, its image). Choosing a row
// hands the action to the menu's action delegate on the next turn of the main run loop. The
// look is the built-in style "popover_menu", refined by the active screen's
// "popoverMenuStyleId".
#include <memory>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace kx {

class KXConfiguredAction;
class KXTableView;

class KXPopoverMenuDelegate {
public:
    virtual ~KXPopoverMenuDelegate() = default;
    virtual void userDidSelectAction(const Ref<KXConfiguredAction>& action) = 0;
};

class KXPopoverMenuController : public plat::ViewController,
                                public plat::TableViewDataSource,
                                public plat::TableViewDelegate {
    KX_DECLARE_CLASS(KXPopoverMenuController)
public:
    static constexpr double kWidth = 200;

    KXPopoverMenuController();
    ~KXPopoverMenuController() override;

    std::vector<Ref<KXConfiguredAction>> actions;
    // What the actions' names are resolved against, as a sheet's or a popup's buttons are: the
    // item and key of the run that shows the menu.
    Value item;
    Value key;
    bool showActionNames = true;
    bool showActionImages = true;
    // Not retained.
    void setActionDelegate(const std::shared_ptr<KXPopoverMenuDelegate>& d) { actionDelegate_ = d; }
    const Ref<KXTableView>& tblView() const { return tblView_; }

    void loadView() override;
    void viewDidUnload() { tblView_ = nullptr; }

    long numberOfSectionsInTableView(plat::TableView&) override { return 1; }
    long tableViewNumberOfRowsInSection(plat::TableView&, long) override { return static_cast<long>(actions.size()); }
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;

private:
    std::weak_ptr<KXPopoverMenuDelegate> actionDelegate_;
    Ref<KXTableView> tblView_;
};

}  // namespace kx
