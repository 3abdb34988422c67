#pragma once
// A bar of items along the bottom of a screen. Items are laid out left to right with a margin
// at each end and a gap between them; flexible spaces share what width is left. A tap on an
// item's view runs the item's action. Created by name as "UIToolbar".
#include <optional>
#include <vector>

#include "platform/ui/View.h"

namespace plat {

class BarButtonItem;

// Values as the platform's.
enum class BarStyle { Default = 0, Black = 1 };

class Toolbar : public View {
    KX_DECLARE_CLASS(Toolbar)
public:
    static constexpr double kHeight = 44;
    static constexpr double kMargin = 12;
    static constexpr double kGap = 8;

    Toolbar();
    explicit Toolbar(const Rect& frame);
    ~Toolbar() override;

    const std::vector<kx::Ref<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<kx::Ref<BarButtonItem>> items) { setItemsAnimated(std::move(items), false); }
    void setItemsAnimated(std::vector<kx::Ref<BarButtonItem>> items, bool animated);

    BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(BarStyle style);
    // The bar's background; the style's own when unset.
    const std::optional<Color>& barTintColor() const { return barTint_; }
    void setBarTintColor(const std::optional<Color>& color);
    // The items' colour; the system blue when unset.
    Color tintColor() const;
    void setTintColor(const std::optional<Color>& color);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool on);

    void layoutSubviews() override;
    // The given width (the current one when 0) and the bar's height.
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;

    // ---- values by key (geometry as its text form, colours as colour objects)
    kx::Value barTintColorValue() const;
    void setBarTintColorValue(kx::Value v);
    kx::Value tintColorValue() const;
    void setTintColorValue(kx::Value v);
    int barStyleValue() const { return static_cast<int>(barStyle_); }
    void setBarStyleValue(int v) { setBarStyle(static_cast<BarStyle>(v)); }

private:

    std::vector<kx::Ref<BarButtonItem>> items_;
    std::vector<kx::Ref<View>> itemViews_;  // the views this bar shows, to take them away again
    BarStyle barStyle_ = BarStyle::Default;
    std::optional<Color> barTint_;
    std::optional<Color> tint_;
    bool translucent_ = true;
};

}  // namespace plat
