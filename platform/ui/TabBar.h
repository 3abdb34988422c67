#pragma once
// The bar along the bottom of a tab bar controller: one slot per item, the selected one in the
// tint colour, badges in the top right corner of their slot. A tap on a slot selects it and
// tells the delegate. Created by name as "UITabBar".
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/View.h"

namespace plat {

class TabBarItem;

class TabBar : public View {
    KX_DECLARE_CLASS(TabBar)

public:
    static constexpr double kHeight = 49;

    TabBar();
    explicit TabBar(const Rect& frame);
    ~TabBar() override;

    const std::vector<kx::Ref<TabBarItem>>& items() const { return items_; }
    void setItems(std::vector<kx::Ref<TabBarItem>> items);
    kx::Ref<TabBarItem> selectedItem() const { return selected_; }
    // An item not on the bar selects nothing.
    void setSelectedItem(const kx::Ref<TabBarItem>& item);

    // What a tap on an item does (the tab bar controller selects its tab).
    void setSelectAction(std::function<void(const kx::Ref<TabBarItem>&)> action) { onSelect_ = std::move(action); }
    // Selects the item as a tap would; false for an item not on the bar or disabled.
    bool tapItem(const kx::Ref<TabBarItem>& item);
    // The slot of the item in the bar's coordinates (zero when not on the bar).
    Rect frameForItem(const TabBarItem& item) const;

    const std::optional<Color>& barTintColor() const { return barTint_; }
    void setBarTintColor(const std::optional<Color>& color);
    // The selected item's colour; the system blue when unset.
    Color tintColor() const;
    void setTintColor(const std::optional<Color>& color);
    const std::optional<Color>& selectedImageTintColor() const { return selectedImageTint_; }
    void setSelectedImageTintColor(const std::optional<Color>& color);
    // The tab bars' shared colours (the appearance proxy's), used where a bar has none.
    static void setAppearanceTintColor(const std::optional<Color>& color);
    static void setAppearanceSelectedImageTintColor(const std::optional<Color>& color);

    // An item changed its title, image or badge.
    void refreshItems();

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    void touchesEndedWithEvent(const TouchSet& touches, Event* event) override;
    void touchesBeganWithEvent(const TouchSet&, Event*) override {}

    // The label showing an item's badge (null while it has none), for the tests and the runner.
    kx::Ref<View> badgeViewForItem(const TabBarItem& item) const;

private:
    struct Slot {
        kx::Ref<View> box;
        kx::Ref<View> image;
        kx::Ref<View> title;
        kx::Ref<View> badge;
    };
    void rebuildSlots();
    std::vector<Slot> slots_;
    std::vector<kx::Ref<TabBarItem>> items_;
    kx::Ref<TabBarItem> selected_;
    std::function<void(const kx::Ref<TabBarItem>&)> onSelect_;
    std::optional<Color> barTint_;
    std::optional<Color> tint_;
    std::optional<Color> selectedImageTint_;
};

}  // namespace plat
