#pragma once
// The screen that edits one value: the value at a key path of an edited object (an item, a
// form's values, a settings object). It is the base of the per-type editors and of the pick
// editor: a grouped table that does not scroll, Done on the right and Cancel on the left of the
// navigation bar, the editor's own view in the one row of section 0, and, when suggested values
// exist, a button in section 1 that opens a pick list over them.
//
// Legal and suggested values drawn from a data source that is loading come later: the editor
// shows at once with what the source holds meanwhile, hears of the result through the data
// store, and asks its type source once more when it comes.
//
// The edited object is written only on Save (Cancel writes nothing). Save hands the editor to a
// target's action instead when one is set. Callers hear of the outcome through the edit
// delegate, which is not retained; its callbacks and the target's action run on a later turn of
// the main run loop, after the pop has begun.
#include <functional>
#include <optional>
#include <string>

#include "engine/data/KXOnDataSourceUpdatedListener.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace kx {

class Array;
class KXStyle;
class KXTableView;
class KXTableViewCell;

class KXTypeEditViewController : public plat::ViewController,
                                 public plat::TableViewDataSource,
                                 public plat::TableViewDelegate,
                                 public KXOnDataSourceUpdatedListener {
    KX_DECLARE_CLASS(KXTypeEditViewController)

public:
    // A callback of the edit delegate; it receives the delegate.
    using EditCallback = std::function<void(Object& delegate)>;
    // What a target receives on save: the target and the editor.
    using EditAction = std::function<void(Object& target, KXTypeEditViewController& editor)>;

    KXTypeEditViewController();
    ~KXTypeEditViewController() override;

    // ---- fields (by key under the same names)
    Value editedObject_;
    std::optional<std::string> editedKeyPath_;
    Ref<plat::View> editorObject_;
    std::optional<std::string> editorKeyPath_;
    EditCallback editSavedSelector;
    EditCallback editCanceledSelector;
    unsigned type_ = 0;
    std::optional<std::string> format_;
    Ref<Array> suggestedValues_;
    Ref<Array> suggestedDisplayValues_;
    bool displayActualValues_ = false;
    Ref<KXTableView> tblView_;
    Ref<Object> target_;
    EditAction action;
    bool newValuesAllowed_ = false;
    unsigned pickerMode_ = 0;
    bool includeCurrentValue_ = false;
    bool autoPick_ = false;
    bool grouped_ = true;
    bool displaySuggestedValues_ = false;
    bool suggesting_ = false;
    Ref<KXStyle> valueStyle_;
    Ref<KXStyle> inputStyle_;
    Ref<plat::ViewController> popToControllerOnSave_;

    Ref<Object> editDelegate() const { return editDelegate_.lock(); }
    void setEditDelegate(const Ref<Object>& delegate) { editDelegate_ = delegate; }
    std::string format() const { return format_.value_or(std::string()); }
    std::string editedKeyPath() const { return editedKeyPath_.value_or(std::string()); }

    // ---- operations
    void loadView() override;
    void viewDidAppear(bool animated) override;
    virtual void save();
    virtual void cancel();
    // Writes the edit view's value into the edited object; nothing without an edit view.
    virtual void saveEdits();
    // Opens a pick list over the suggested values; its choice comes back through suggestion.
    void suggest();
    void suggestion(KXTypeEditViewController& picker);
    // The room a subclass gives its edit view in the row of section 0.
    plat::Rect editViewBounds() const;
    // The value the edit view holds now (the edit view itself without a key path).
    Value editorValue() const;

    // ---- values on their way
    // The source whose result brings the legal (suggested) values ({"sourceId", "shareKey"}, as
    // the type source names it); absent when they are all there.
    Value legalValuesArriving() const { return legalValuesArriving_; }
    void setLegalValuesArriving(const Value& arriving) { setArriving(legalValuesArriving_, arriving); }
    Value suggestedValuesArriving() const { return suggestedValuesArriving_; }
    void setSuggestedValuesArriving(const Value& arriving) { setArriving(suggestedValuesArriving_, arriving); }
    void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) override;

    // ---- table
    long numberOfSectionsInTableView(plat::TableView& table) override;
    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;
    std::optional<plat::IndexPath> tableViewWillSelectRowAtIndexPath(plat::TableView& table,
                                                                     const plat::IndexPath& indexPath) override;
    void tableViewWillDisplayCellForRowAtIndexPath(plat::TableView& table, plat::TableViewCell& cell,
                                                   const plat::IndexPath& indexPath) override;

protected:
    // The view and bar buttons; `table` makes the base table (the image editor has none),
    // grouped and fixed unless asked otherwise; Done only when `done`.
    void loadBaseView(bool table, bool grouped = true, bool scrolls = false, bool done = true);
    // Done (when asked) and Cancel on the navigation bar.
    void addBarButtons(bool done);
    // The style registered and given to the table as its row style.
    void registerInputStyle();
    // A styled cell as every row of the editors has it.
    void styleCell(KXTableViewCell& cell, const plat::IndexPath& indexPath);
    // The cell of section 1 with the suggested-values button.
    Ref<plat::TableViewCell> suggestionCell(plat::TableView& table, const plat::IndexPath& indexPath);
    // Posts a delegate callback for a later turn.
    void notifyDelegate(const EditCallback& callback);
    // Pops back after a save (to popToControllerOnSave when set).
    void popAfterSave();
    Ref<KXTypeEditViewController> meEditor() { return std::static_pointer_cast<KXTypeEditViewController>(self()); }
    // The screen's bounds (the platform's main screen).
    static plat::Rect screenBounds();
    // The legal values and their display values came (the pick editor shows them).
    virtual void legalValuesCame(const Value& values, const Value& displayValues) {
        (void)values;
        (void)displayValues;
    }
    // An edit view that filled the room it had (`before`) fills the room it has now (less once
    // suggested values came, more once they went).
    virtual void fitEditView(const plat::Rect& before);

private:
    // Registers with the data store for the source `arriving` names, and lets go of the one the
    // slot named unless the other kind of values still waits on it.
    void setArriving(Value& slot, const Value& arriving);
    void suggestedValuesCame(const Value& values, const Value& displayValues);
    // The edited type source's answer for the edited key path; absent when it has none.
    Value askTypeSource(std::string_view selector);

    Weak<Object> editDelegate_;
    // The pick list over the suggested values while it is open: values that come meanwhile
    // show in it too.
    Weak<KXTypeEditViewController> suggestionList_;
    Value legalValuesArriving_;
    Value suggestedValuesArriving_;
};

}  // namespace kx
