#pragma once
// Several values edited at once on one spinning picker, one wheel (component) per value. Each
// column offers its legal values and is bound either to a key path of an object or, for at most
// one column, to a target whose action receives the controller on save. A grouped table above
// the picker shows each column's value so far. Save writes every column back and closes the
// screen; Cancel closes it without writing. A column's "no value" is kept apart from every
// value, so that no legal value can be mistaken for it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace kx {

class Array;

class KXMultiPickerController : public plat::ViewController,
                                public plat::TableViewDataSource,
                                public plat::TableViewDelegate,
                                public plat::PickerViewDataSource,
                                public plat::PickerViewDelegate {
    KX_DECLARE_CLASS(KXMultiPickerController)

public:
    // What the target receives on save: the target and the controller.
    using PickAction = std::function<void(Object& target, KXMultiPickerController& picker)>;

    KXMultiPickerController();
    ~KXMultiPickerController() override;

    Ref<plat::TableView> tblView_;
    Ref<plat::PickerView> pkrView_;
    Ref<Object> target_;
    PickAction action;

    // Empties every column and forgets the target.
    void reset();
    // A column bound to the object's key path; it starts from the object's value there.
    void addPickListWithDisplayStringsForObjectAndKeyPath(const Ref<Array>& values, const Ref<Array>& displayStrings,
                                                          const Value& object, const std::string& keyPath);
    // The column bound to the target; ignored when a target column exists already.
    void addPickListWithDisplayStringsForTargetAndAction(const Ref<Array>& values, const Ref<Array>& displayStrings,
                                                         const Ref<Object>& target, PickAction action);
    long columnCount() const { return long(columns_.size()); }
    // The column's value so far; absent when out of range or when it has none.
    Value pickerValueAtIndex(long index) const;
    void setPickerValueAtIndex(const Value& value, long index);

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void save();
    void cancel();
    void saveEdits();

    // ---- table
    long numberOfSectionsInTableView(plat::TableView& table) override;
    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    std::optional<plat::IndexPath> tableViewWillSelectRowAtIndexPath(plat::TableView&, const plat::IndexPath&) override {
        return std::nullopt;
    }

    // ---- wheels
    long numberOfComponentsInPickerView(plat::PickerView& picker) override;
    long pickerViewNumberOfRowsInComponent(plat::PickerView& picker, long component) override;
    std::optional<std::string> pickerViewTitleForRowForComponent(plat::PickerView& picker, long row,
                                                                 long component) override;
    double pickerViewWidthForComponent(plat::PickerView& picker, long component) override;
    void pickerViewDidSelectRowInComponent(plat::PickerView& picker, long row, long component) override;

private:
    struct Column {
        Ref<Array> legal;
        Ref<Array> display;
        Value object;            // the object written on save (none for the target column)
        bool toTarget = false;
        std::string keyPath;
        std::optional<Value> value;  // nothing: no value
    };
    Value legalAt(const Column& column, long row) const;

    std::vector<Column> columns_;
};

}  // namespace kx
