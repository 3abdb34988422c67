#pragma once
// The number editor: a field that takes only the characters its format allows, or a row of
// stars for ratings ("n[0-5]") with a second row reading "N out of 5". The field shows the value
// in the same plain form it is read back in; text that is not a number is not saved over the
// value (an emptied field saves no value).
#include <optional>
#include <string>

#include "engine/types/KXTypeEditViewController.h"
#include "platform/ui/TextField.h"

namespace kx {

class KXRating;

class KXTypeNumberEditViewController : public KXTypeEditViewController, public plat::TextFieldDelegate {
    KX_DECLARE_CLASS(KXTypeNumberEditViewController)

public:
    KXTypeNumberEditViewController();
    ~KXTypeNumberEditViewController() override;

    // The characters the field takes; none: every character.
    std::optional<std::string> legalChars_;

    bool isRating() const;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void saveEdits() override;

    // Every character of the typed or pasted text must be allowed; one "." and a "-" only at
    // the start.
    bool textFieldShouldChangeCharactersInRangeReplacementString(plat::TextField& field, plat::Range range,
                                                                 const std::string& string) override;

    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;
    void tableViewWillDisplayCellForRowAtIndexPath(plat::TableView& table, plat::TableViewCell& cell,
                                                   const plat::IndexPath& indexPath) override;

private:
    void ratingChanged();
    // The text of the rating's second row.
    std::string ratingText() const;
};

}  // namespace kx
