#pragma once
// The pick editor: the user chooses one of a list of legal values for the key path, as rows of
// a table with a check mark on the chosen one (picker mode 0) or on a spinning wheel that slides
// up from the bottom of the screen (mode 1). It can offer the current value first and "add new
// value", which opens the type's own editor and returns past the list on save. The choice is
// written on Save (or handed to the target, as the suggestions of other editors are).
#include "engine/types/KXTypeEditViewController.h"
#include "platform/ui/PickerView.h"

namespace kx {

class KXTypePickViewController : public KXTypeEditViewController,
                                 public plat::PickerViewDataSource,
                                 public plat::PickerViewDelegate {
    KX_DECLARE_CLASS(KXTypePickViewController)

public:
    KXTypePickViewController();
    ~KXTypePickViewController() override;

    Ref<Array> legalValues_;
    Ref<Array> legalDisplayValues_;
    Value startValue_;
    Ref<plat::PickerView> pickerView_;
    Value pickerValue_;
    Value currentValue_;

    Value pickerValue() const { return pickerValue_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void saveEdits() override;
    // Opens the type's editor for a new value.
    void addValue();
    // The wheel's row for a legal value's index (shifted by the current-value row).
    long pickerRowForLegalIndex(long index) const { return includeCurrentValue_ ? index + 1 : index; }

    // ---- table
    long numberOfSectionsInTableView(plat::TableView& table) override;
    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;
    std::optional<plat::IndexPath> tableViewWillSelectRowAtIndexPath(plat::TableView& table,
                                                                     const plat::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;
    void tableViewWillDisplayCellForRowAtIndexPath(plat::TableView& table, plat::TableViewCell& cell,
                                                   const plat::IndexPath& indexPath) override;

    // ---- wheel
    long numberOfComponentsInPickerView(plat::PickerView& picker) override;
    long pickerViewNumberOfRowsInComponent(plat::PickerView& picker, long component) override;
    std::optional<std::string> pickerViewTitleForRowForComponent(plat::PickerView& picker, long row,
                                                                 long component) override;
    void pickerViewDidSelectRowInComponent(plat::PickerView& picker, long row, long component) override;

protected:
    // Rows for legal values that came from a source after the editor was made.
    void legalValuesCame(const Value& values, const Value& displayValues) override;

private:
    bool wheel() const { return pickerMode_ == 1; }
    long legalCount() const;
    Value legalAt(long index) const;
    // The value a wheel row stands for.
    Value valueForPickerRow(long row) const;
    // The text of a legal value's row and wheel title (its display value when it has one).
    std::string tableTextForIndex(long index) const;
    // Turns the wheel to the current value's row (the first row without one) and takes what it
    // shows as the picked value.
    void selectStartRow();
};

}  // namespace kx
