#pragma once
// The text editor: a one-line field, or for the multi-line and HTML formats a text view with a
// clear badge. The field's text is the edited value; Save writes it.
#include "engine/types/KXTypeEditViewController.h"
#include "platform/ui/TextView.h"

namespace plat {
class Button;
}

namespace kx {

class KXTypeTextEditViewController : public KXTypeEditViewController, public plat::TextViewDelegate {
    KX_DECLARE_CLASS(KXTypeTextEditViewController)

public:
    static constexpr long kTextViewTag = 1337;

    KXTypeTextEditViewController();
    ~KXTypeTextEditViewController() override;

    Ref<plat::Button> clearBadge_;

    // Whether the format asks for several lines.
    bool multiLine() const;
    // Empties the text view next to the sender (the clear badge); nothing is saved.
    void clearText(plat::View& sender);

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;
    void tableViewWillDisplayCellForRowAtIndexPath(plat::TableView& table, plat::TableViewCell& cell,
                                                   const plat::IndexPath& indexPath) override;

protected:
    // The clear badge keeps to the text view's bottom corner when the text view is resized.
    void fitEditView(const plat::Rect& before) override;
};

}  // namespace kx
