#pragma once
// A small rounded badge with a short text (a count or a word), drawn from a style with a drop
// shadow, an optional gradient fill and a border. Table cells and tap areas carry badges; the
// host resizes the badge when its text changes.
#include <string>

#include "platform/ui/View.h"

namespace plat {
class GraphicsContext;
}

namespace kx {

class KXStyle;

class KXBadgeView : public plat::View {
    KX_DECLARE_CLASS(KXBadgeView)

public:
    // The smallest side of a badge.
    static constexpr double kMinimumSide = 22;

    KXBadgeView();
    explicit KXBadgeView(std::string text);  // initWithText:
    // A null style means the style "badge".
    KXBadgeView(std::string text, Ref<KXStyle> style);  // initWithText:withStyle:
    ~KXBadgeView() override;

    static Ref<KXBadgeView> badgeWithText(std::string text);
    static Ref<KXBadgeView> badgeWithTextWithStyle(std::string text, Ref<KXStyle> style);

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    // Null means the style "badge".
    const Ref<KXStyle>& style() const { return style_; }
    void setStyle(Ref<KXStyle> style) { style_ = std::move(style); }
    // Corner radius as a fraction of the height.
    double roundness() const { return roundness_; }
    void setRoundness(double roundness) { roundness_ = roundness; }

    // Sizes the badge for the text, keeping its origin; stores the text and redraws.
    void resizeWithText(std::string text);
    // The badge outline in `rect` (less 2 in width and height for the shadow), filled unless
    // strokeOnly, stroked when the style has a border.
    void drawRoundRectContextStrokeOnly(const plat::Rect& rect, plat::GraphicsContext& context, bool strokeOnly);

    void drawRect(const plat::Rect& rect) override;
    std::string dumpText() const override { return text_; }

private:
    // The style drawn from: the badge's own or "badge".
    Ref<KXStyle> drawingStyle() const;

    std::string text_;
    Ref<KXStyle> style_;
    double roundness_ = 0.4;
};

}  // namespace kx
