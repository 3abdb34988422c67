#pragma once
// A one-line editable text control: text or a placeholder, a border style, secure entry, the
// keyboard traits, and a delegate asked before editing begins or ends, before each change
// and when return is pressed. Tapping it begins editing; typing goes through KeyInput.
// Created by name as "UITextField".
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Text.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/ui/Control.h"
#include "platform/ui/KeyInput.h"

namespace plat {

class Font;
class TextField;

// Values as the platform's.
enum class TextBorderStyle { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };
enum class TextFieldViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };

// Every operation is optional; the defaults allow everything.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
    // The range counts UTF-16 units of the current text.
    virtual bool textFieldShouldChangeCharactersInRangeReplacementString(TextField&, Range, const std::string&) {
        return true;
    }
    virtual bool textFieldShouldClear(TextField&) { return true; }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
};

class TextField : public Control, public KeyInput {
    KX_DECLARE_CLASS(TextField)
public:
    TextField();
    explicit TextField(const Rect& frame);
    ~TextField() override;

    // Setting the text from code asks nobody and sends nothing; the insertion point moves to
    // the end.
    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    // The system font of 17 points unless set; null restores it.
    const kx::Ref<Font>& font() const { return font_; }
    void setFont(kx::Ref<Font> font);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    TextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(TextBorderStyle style);
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool on);
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType type) { keyboardType_ = type; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType type) { returnKeyType_ = type; }
    TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(TextAutocapitalizationType type) { autocapitalization_ = type; }
    TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(TextAutocorrectionType type) { autocorrection_ = type; }
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode mode);
    bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
    void setClearsOnBeginEditing(bool on) { clearsOnBeginEditing_ = on; }
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool on);
    double minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(double size);
    bool isEditing() const { return editing_; }
    // The selection in UTF-16 units; an empty range is the insertion point.
    Range selectedRange() const { return selected_; }
    void setSelectedRange(Range range);

    // Not retained: a delegate that is gone is never called.
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TextFieldDelegate>& delegate) { delegate_ = delegate; }

    // ---- editing
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    // Asks the delegate, then takes the first-responder place and sends editing-did-begin.
    bool becomeFirstResponder() override;
    // Asks the delegate, then gives the place up and sends editing-did-end.
    bool resignFirstResponder() override;
    bool hasText() const override { return !text_.empty(); }
    // Typing into a field that is not editing begins editing first (and is dropped when that
    // is refused). "\n" is the return key: the delegate is asked, editing-did-end-on-exit is
    // sent, and a field with an action for that event stops editing.
    void insertText(std::string_view text) override;
    void deleteBackward() override;
    // The clear button: asks the delegate, then empties the text.
    void clear();

    // Where the text, the placeholder and the clear button go.
    virtual Rect textRectForBounds(const Rect& bounds) const;
    virtual Rect placeholderRectForBounds(const Rect& bounds) const;
    virtual Rect clearButtonRectForBounds(const Rect& bounds) const;

    void drawRect(const Rect& rect) override;
    // The given width (the current one when 0) and the height of one line plus the border's
    // padding.
    Size sizeThatFits(Size size) const override;
    // The text (bullets for secure entry), or the placeholder while the text is empty.
    std::string dumpText() const override;

    void endTrackingWithTouchWithEvent(Touch* touch, Event* event) override;

    // ---- values by key (geometry as its text form, colours as colour objects)
    int borderStyleValue() const { return static_cast<int>(borderStyle_); }
    void setBorderStyleValue(int v) { setBorderStyle(static_cast<TextBorderStyle>(v)); }
    int keyboardTypeValue() const { return static_cast<int>(keyboardType_); }
    void setKeyboardTypeValue(int v) { keyboardType_ = static_cast<KeyboardType>(v); }
    int returnKeyTypeValue() const { return static_cast<int>(returnKeyType_); }
    void setReturnKeyTypeValue(int v) { returnKeyType_ = static_cast<ReturnKeyType>(v); }
    int alignmentValue() const { return static_cast<int>(alignment_); }
    void setAlignmentValue(int v) { setTextAlignment(static_cast<TextAlignment>(v)); }
    kx::Value textColorValue() const;
    void setTextColorValue(kx::Value v);

private:
    void replace(Range range, std::string_view replacement);
    bool clearButtonShown() const;
    std::string shownText() const;
    kx::Ref<Font> drawingFont(double width) const;

    std::string text_;
    std::string placeholder_;
    kx::Ref<Font> font_;
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Left;
    TextBorderStyle borderStyle_ = TextBorderStyle::None;
    bool secure_ = false;
    KeyboardType keyboardType_ = KeyboardType::Default;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::Sentences;
    TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::Never;
    bool clearsOnBeginEditing_ = false;
    bool adjustsFontSize_ = false;
    double minimumFontSize_ = 0;
    bool editing_ = false;
    Range selected_{0, 0};
    std::weak_ptr<TextFieldDelegate> delegate_;
};

}  // namespace plat
