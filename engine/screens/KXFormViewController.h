#pragma once
// The form screen: one row per prompt, with its label, a red mark for a required prompt and an
// input (or, for a read-only prompt, a display) view chosen by the prompt's type and format.
// Each field starts from a persisted setting, the prompt's default (macros resolved against the
// bound item), a value of the bound item or the type's default. Done checks the required
// fields, reads the fields back, persists what asks to be persisted and closes the form; Cancel
// closes it without reading the fields. The delegate hears the values (prompt uid -> value)
// once the form has disappeared. The action manager presents one for an action's prompts; it is
// also a configurable screen.
#include <functional>
#include <optional>
#include <string>

#include "engine/screens/KXLayeredImageViewController.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXPopoverController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

namespace kx {

class KXPrompt;
class KXStyle;
class KXTableView;
class KXTypeSourceObject;

class KXFormViewController : public KXLayeredImageViewController,
                             public plat::TableViewDataSource,
                             public plat::TableViewDelegate,
                             public plat::TextFieldDelegate,
                             public plat::TextViewDelegate,
                             public KXImageHolderDelegate,
                             public plat::ImagePickerControllerDelegate,
                             public KXPopoverControllerDelegate,
                             public plat::ActionSheetDelegate {
    KX_DECLARE_CLASS(KXFormViewController)

public:
    // What the delegate receives: itself and the values.
    using FormCallback = std::function<void(Object& delegate, const Ref<Dictionary>& values)>;

    KXFormViewController();
    ~KXFormViewController() override;

    // A callback that calls the delegate's one-argument method of that selector.
    static FormCallback selector(std::string name);

    // ---- configuration keys
    std::optional<std::string> styleId_;
    std::optional<std::string> promptStyleId_;
    std::optional<std::string> inputStyleId_;
    std::optional<std::string> valueStyleId_;
    std::optional<std::string> backgroundStyleId_;
    std::optional<std::string> requiredGlyph_;
    Ref<Dictionary> keyPaths_;
    Ref<Array> prompts_;
    bool autoDisplay_ = false;

    // ---- collaborators
    Ref<Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const Ref<Object>& delegate) { delegate_ = delegate; }
    FormCallback userDidSaveSelector;
    FormCallback userDidCancelSelector;

    // ---- working state (read by hosts and tests)
    const Ref<KXTableView>& inputTableView() const { return inputTableView_; }
    const Ref<Array>& inputPromptIds() const { return inputPromptIds_; }
    const Ref<Dictionary>& inputPrompts() const { return inputPrompts_; }
    const Ref<Dictionary>& inputViews() const { return inputViews_; }
    const Ref<Dictionary>& inputValues() const { return inputValues_; }
    const Ref<KXStyle>& promptStyle() const { return promptStyle_; }
    const Ref<KXStyle>& inputStyle() const { return inputStyle_; }
    const Ref<KXStyle>& valueStyle() const { return valueStyle_; }
    const Ref<KXStyle>& glyphStyle() const { return glyphStyle_; }
    const std::optional<std::string>& lastEdited() const { return lastEdited_; }
    bool keyboardIsShowing() const { return keyboardIsShowing_; }

    // ---- KXPromptContext
    // The values as the fields show them now: an action of the screen's own runs with what the
    // user typed, not with what the form was built with. A required field left empty answers
    // nothing, so the action asks for it. The working values stay as they are (a Cancel reports
    // them without what was typed inline).
    Ref<Dictionary> promptContext();

    // ---- operations
    void setupStyles();
    void setupForm();
    bool formComplete();
    // Reads the fields back and persists; false (nothing persisted) when a required field is
    // empty.
    bool processForm();
    void done() override;
    void cancel() override;
    void dismissForm();
    void applyProperties(const Ref<Dictionary>& properties) override;
    // The modal editor of the row whose button was tapped.
    void buttonTapped(plat::View& sender);
    void editPromptValueSaved();
    void editPromptValueCanceled() {}

    // ---- view life
    void loadView() override;
    void viewWillAppear(bool animated) override;
    // A default value that read a source still loading, left as the user has not changed it,
    // is filled in once the value has come; a field whose legal values were on their way shows
    // its value by its display value once they have come.
    void redrawTextsFromSources() override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // ---- table
    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    double tableViewHeightForRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;

    // ---- text and photo callbacks
    bool textFieldShouldBeginEditing(plat::TextField& field) override;
    void textFieldDidBeginEditing(plat::TextField& field) override;
    bool textViewShouldBeginEditing(plat::TextView& view) override;
    void didTapImageHolder(KXImageHolder& holder) override;
    // Opens the camera or the photo library for the prompt in lastEdited.
    void getPhoto(bool camera);
    // The chosen photo becomes the value of the prompt in lastEdited.
    void imagePickerControllerDidFinishPickingMediaWithInfo(plat::ImagePickerController& picker,
                                                           const Ref<Dictionary>& info) override;
    void imagePickerControllerDidCancel(plat::ImagePickerController& picker) override;
    // The photo picker's popover (tablets) went away.
    void popoverControllerDidDismissKXPopover(KXPopoverController& popover) override;
    const Ref<KXPopoverController>& ipadPopover() const { return ipadPopover_; }
    // The choice between camera and library (the sheet's tag is the prompt's row): 0 camera,
    // 1 library (with both), other: nothing.
    void actionSheetClickedButtonAtIndex(plat::ActionSheet& sheet, long buttonIndex) override;

private:
    Ref<KXPrompt> promptAt(long row) const;
    Ref<plat::View> inputViewAt(long row) const;
    Ref<KXStyle> composedStyle(const std::optional<std::string>& id, const char* context);
    void refreshValueView(const std::string& uid);
    // The prompt's field described for its editor and for its face: the form's values with the
    // prompt's title, format, legal and suggested values (or their sources) and picker flags.
    Ref<KXTypeSourceObject> typeSourceOf(const KXPrompt& prompt);
    // Shows the field's value on its view, through the prompt's type source, so that a legal
    // value shows its display value; hears of legal values still on their way.
    void showValueOf(const KXPrompt& prompt, const Ref<plat::View>& view);
    // The prompt's configured default for a field of the type, macros resolved against the
    // focus; `arriving` tells whether a value it read is still on its way.
    Value defaultValueOf(const KXPrompt& prompt, unsigned type, const Value& focus, bool& arriving);
    void scrollRowOfViewToMiddle(const plat::View& view);
    void keyboardDidShow(const plat::Notification& note);
    void keyboardWillHide();
    void keyboardDidHide();
    Ref<KXFormViewController> meForm() { return std::static_pointer_cast<KXFormViewController>(self()); }

    Weak<Object> delegate_;
    Ref<KXTableView> inputTableView_;
    Ref<Array> inputPromptIds_;
    Ref<Dictionary> inputPrompts_;
    Ref<Dictionary> inputViews_;
    Ref<Dictionary> inputValues_;
    // The fields whose default read a value still on its way, with the value each started with.
    Ref<Dictionary> arrivingDefaults_;
    Ref<KXStyle> promptStyle_, inputStyle_, valueStyle_, glyphStyle_;
    std::optional<std::string> lastEdited_;
    Ref<KXPopoverController> ipadPopover_;
    bool doneTapped_ = false;
    bool cancelTapped_ = false;
    bool keyboardIsShowing_ = false;
    bool textEditingWillBegin_ = false;
    // Bumped by every set-up: rows of an older set-up are never reused.
    unsigned setupGeneration_ = 0;
    plat::NotificationCenter::Token keyboardTokens_[4];
};

}  // namespace kx
