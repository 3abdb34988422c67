#pragma once
// The bar across the top of a navigation screen: a stack of navigation items of which the top
// one is shown (its title or title view in the middle, its left item or a back button to the
// item below on the left, its right item on the right). A top item with a prompt makes the bar
// taller by a line above the title, which shows the prompt once the bar has been sized to fit.
// Created by name as "UINavigationBar".
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"

namespace plat {

class BarButtonItem;
class Label;
class NavigationItem;

class NavigationBar : public View {
    KX_DECLARE_CLASS(NavigationBar)
public:
    static constexpr double kHeight = 44;
    static constexpr double kMargin = 5;
    static constexpr double kTitleFontSize = 17;
    // The prompt's line above the items, and its text size.
    static constexpr double kPromptHeight = 30;
    static constexpr double kPromptFontSize = 13;

    NavigationBar();
    explicit NavigationBar(const Rect& frame);
    ~NavigationBar() override;

    const std::vector<kx::Ref<NavigationItem>>& items() const { return items_; }
    void setItems(std::vector<kx::Ref<NavigationItem>> items) { setItemsAnimated(std::move(items), false); }
    void setItemsAnimated(std::vector<kx::Ref<NavigationItem>> items, bool animated);
    void pushNavigationItemAnimated(const kx::Ref<NavigationItem>& item, bool animated);
    // The removed item, or null when the bar holds none.
    kx::Ref<NavigationItem> popNavigationItemAnimated(bool animated);
    kx::Ref<NavigationItem> topItem() const { return items_.empty() ? nullptr : items_.back(); }
    // The item below the top one (the back button's), or null.
    kx::Ref<NavigationItem> backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2]; }

    // What a tap on the back button does (the navigation controller pops).
    void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }
    // Runs the back action as a tap on the back button would; false when no back button shows.
    bool tapBackButton();
    // The back button's item while one shows, else null.
    const kx::Ref<BarButtonItem>& backButtonItem() const { return backButton_; }
    // The title shown (the top item's), empty without items.
    std::string titleText() const;
    // The prompt shown above the title: the top item's, while the bar is tall enough for it.
    std::string promptText() const;

    BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(BarStyle style);
    // The bar's background; the style's own when unset.
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(const std::optional<Color>& color);
    // The newer systems' names: the bar's background (the same colour as tintColor above),
    // the colour of the bar's buttons, and the colour of the title text.
    const std::optional<Color>& barTintColor() const { return tint_; }
    void setBarTintColor(const std::optional<Color>& color) { setTintColor(color); }
    const std::optional<Color>& itemTintColor() const { return itemTint_; }
    void setItemTintColor(const std::optional<Color>& color);
    const std::optional<Color>& titleTextColor() const { return titleColor_; }
    void setTitleTextColor(const std::optional<Color>& color);

    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;

    int barStyleValue() const { return static_cast<int>(barStyle_); }
    void setBarStyleValue(int v) { setBarStyle(static_cast<BarStyle>(v)); }
    kx::Value tintColorValue() const;
    void setTintColorValue(kx::Value v);

private:
    void attach(const kx::Ref<NavigationItem>& item);
    void detach(const kx::Ref<NavigationItem>& item);

    std::vector<kx::Ref<NavigationItem>> items_;
    kx::Ref<Label> titleLabel_;
    kx::Ref<Label> promptLabel_;
    kx::Ref<BarButtonItem> backButton_;
    std::vector<kx::Ref<View>> shown_;  // item views this bar added, to take them away again
    std::function<void()> backAction_;
    BarStyle barStyle_ = BarStyle::Default;
    std::optional<Color> tint_;
    std::optional<Color> itemTint_;
    std::optional<Color> titleColor_;
};

}  // namespace plat
