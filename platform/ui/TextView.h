#pragma once
// A scrollable, multi-line text view, editable unless told otherwise. The text is drawn by an
// inner content view, so a subclass may draw its own background in drawRect and still show
// the text above it. User edits ask the delegate first and are announced to the delegate and
// with TextViewTextDidChangeNotification (object: the view); text set from code is not.
// Created by name as "UITextView".
#include <memory>
#include <string>

#include "platform/foundation/Text.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/ScrollView.h"

namespace plat {

class Font;
class TextView;

inline constexpr const char* TextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";

// Every operation is optional; the defaults allow everything.
class TextViewDelegate : public ScrollViewDelegate {
public:
    virtual bool textViewShouldBeginEditing(TextView&) { return true; }
    virtual void textViewDidBeginEditing(TextView&) {}
    virtual bool textViewShouldEndEditing(TextView&) { return true; }
    virtual void textViewDidEndEditing(TextView&) {}
    // The range counts UTF-16 units of the current text.
    virtual bool textViewShouldChangeTextInRangeReplacementText(TextView&, Range, const std::string&) { return true; }
    virtual void textViewDidChange(TextView&) {}
};

class TextView : public ScrollView, public KeyInput {
    KX_DECLARE_CLASS(TextView)
public:
    // Where the text starts inside the view.
    static constexpr double kTextInset = 8;

    TextView();
    explicit TextView(const Rect& frame);
    ~TextView() override;

    const std::string& text() const { return text_; }
    // Virtual so that a subclass showing something for an empty text can follow changes
    // made from code, which are not announced.
    virtual void setText(std::string text);
    // The system font of 12 points unless set; null restores it.
    const kx::Ref<Font>& font() const { return font_; }
    void setFont(kx::Ref<Font> font);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType type) { keyboardType_ = type; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType type) { returnKeyType_ = type; }
    TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(TextAutocapitalizationType type) { autocapitalization_ = type; }
    TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(TextAutocorrectionType type) { autocorrection_ = type; }
    Range selectedRange() const { return selected_; }
    void setSelectedRange(Range range);
    // Scrolls the line holding the start of the range into view.
    void scrollRangeToVisible(Range range);
    bool isEditing() const { return editing_; }

    // Not retained; also the scroll view's delegate.
    std::shared_ptr<TextViewDelegate> textDelegate() const { return textDelegate_.lock(); }
    void setDelegate(const std::shared_ptr<TextViewDelegate>& delegate);

    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool hasText() const override { return !text_.empty(); }
    // Typing into a view that is not editing begins editing first (dropped when refused or
    // not editable); "\n" inserts a line break.
    void insertText(std::string_view text) override;
    void deleteBackward() override;

    void layoutSubviews() override;
    // The text wrapped at the given width (the current one when 0) plus the insets.
    Size sizeThatFits(Size size) const override;
    std::string dumpText() const override { return text_; }
    void touchesEndedWithEvent(const TouchSet& touches, Event* event) override;

    // The text's laid-out height at a width (without the insets).
    double textHeightForWidth(double width) const;

    // ---- values by key (geometry as its text form, colours as colour objects)
    kx::Value textColorValue() const;
    void setTextColorValue(kx::Value v);
    int alignmentValue() const { return static_cast<int>(alignment_); }
    void setAlignmentValue(int v) { setTextAlignment(static_cast<TextAlignment>(v)); }

private:
    class Content;
    void replace(Range range, std::string_view replacement);
    void textChanged();

    std::string text_;
    kx::Ref<Font> font_;
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Left;
    bool editable_ = true;
    bool editing_ = false;
    KeyboardType keyboardType_ = KeyboardType::Default;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::Sentences;
    TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
    Range selected_{0, 0};
    std::weak_ptr<TextViewDelegate> textDelegate_;
    kx::Ref<View> content_;
};

}  // namespace plat
