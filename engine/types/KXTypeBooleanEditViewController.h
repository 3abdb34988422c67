#pragma once
// The boolean editor: the screen's title beside an on/off switch; Save writes the switch's
// state as a boolean.
#include "engine/types/KXTypeEditViewController.h"

namespace plat {
class Label;
}

namespace kx {

class KXTypeBooleanEditViewController : public KXTypeEditViewController {
    KX_DECLARE_CLASS(KXTypeBooleanEditViewController)

public:
    KXTypeBooleanEditViewController();
    ~KXTypeBooleanEditViewController() override;

    Ref<plat::Label> switchLabel_;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void saveEdits() override;

    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;
};

}  // namespace kx
