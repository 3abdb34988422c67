#pragma once
// The button of modal value editors: drawn entirely from a style (background, corner radius,
// border, title colour, font and alignment; the style "chrome" when its style id names none),
// with the title placed by the style inside the border, and a light-gray placeholder shown while
// it has no title. It holds the value it stands for (`userValue`), read back by the data types.
#include <optional>
#include <string>

#include "platform/runtime/Value.h"
#include "platform/ui/Button.h"

namespace kx {

class KXStyle;

class KXButton : public plat::Button {
    KX_DECLARE_CLASS(KXButton)

public:
    KXButton();
    explicit KXButton(const plat::Rect& frame);  // initWithFrame:
    ~KXButton() override;

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    const std::optional<std::string>& styleId() const { return styleId_; }
    void setStyleId(std::optional<std::string> styleId) { styleId_ = std::move(styleId); }
    const std::optional<std::string>& placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<std::string> placeholder) { placeholder_ = std::move(placeholder); }
    const Value& userValue() const { return userValue_; }
    void setUserValue(Value value) { userValue_ = std::move(value); }
    // Held for callers; drawing follows styleId.
    const Ref<KXStyle>& style() const { return style_; }
    void setStyle(Ref<KXStyle> style) { style_ = std::move(style); }
    const Ref<plat::Label>& placeholderLabel() const { return placeholderLabel_; }

    // The style drawn from: the one of styleId, else "chrome".
    Ref<KXStyle> drawingStyle() const;

    void layoutSubviews() override;
    plat::Rect titleRectForContentRect(const plat::Rect& contentRect) const override;

    // ---- values by key
    Value styleIdValue() const;
    void setStyleIdValue(Value v);
    Value placeholderValue() const;
    void setPlaceholderValue(Value v);

private:
    // The style with its element position set to the middle.
    Ref<KXStyle> middleStyle() const;

    double cornerRadius_ = 6.0;
    std::optional<std::string> styleId_;
    std::optional<std::string> placeholder_;
    Value userValue_;
    Ref<KXStyle> style_;
    Ref<plat::Label> placeholderLabel_;
};

}  // namespace kx
