#pragma once
// The multi-line text editor of the engine: a text view with a placeholder (a light-gray label
// shown while there is no text, whether the text was typed or set from code) and its own
// rounded border and fill drawn around its bounds.
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TextView.h"

namespace plat {
class Label;
}

namespace kx {

class KXTextView : public plat::TextView {
    KX_DECLARE_CLASS(KXTextView)

public:
    // The tag of the placeholder label among the subviews.
    static constexpr long kPlaceholderTag = 999;

    KXTextView();
    explicit KXTextView(const plat::Rect& frame);  // initWithFrame:
    ~KXTextView() override;

    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    plat::Color placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(const plat::Color& color) { placeholderColor_ = color; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    double borderRadius() const { return borderRadius_; }
    void setBorderRadius(double radius);
    plat::Color borderColor() const { return borderColor_; }
    void setBorderColor(const plat::Color& color);
    plat::Color fillColor() const { return fillColor_; }
    void setFillColor(const plat::Color& color);

    // The placeholder label, once made (it is made while a placeholder is set).
    Ref<plat::Label> placeholderLabel() const;

    // Shows the placeholder while the text is empty, hides it otherwise.
    void textChanged();

    void setText(std::string text) override;
    void layoutSubviews() override;
    void drawRect(const plat::Rect& rect) override;
    void didMoveToSuperview() override;

private:
    void ensurePlaceholderLabel();

    std::string placeholder_;
    plat::Color placeholderColor_ = plat::Color::lightGrayColor();
    double borderWidth_ = 1.0;
    double borderRadius_ = 6.0;
    plat::Color borderColor_ = plat::Color::white(0.65);
    plat::Color fillColor_ = plat::Color::whiteColor();
    std::optional<plat::NotificationCenter::Token> changes_;
};

}  // namespace kx
