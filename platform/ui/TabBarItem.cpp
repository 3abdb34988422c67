/*
 * Holds what one slot of a tab bar shows and tells the bar when it changes. The setters here store
 * the value and call changed(), which has the owning TabBar rebuild its slots. The two factories
 * fill the fields directly, as a new item has no bar to tell yet.
 */
#include "platform/ui/TabBarItem.h"

#include <array>

#include "platform/graphics/Image.h"
#include "platform/ui/TabBar.h"

namespace plat {

KX_CLASS_NAMED(TabBarItem, "UITabBarItem", kx::Object) {
    c.accessor("title", &TabBarItem::title, &TabBarItem::setTitle);
    c.accessor("tag", &TabBarItem::tag, &TabBarItem::setTag);
    c.accessor("badgeValue", &TabBarItem::badgeValue, &TabBarItem::setBadgeValue);
    c.accessor("enabled", &TabBarItem::isEnabled, &TabBarItem::setEnabled);
}

namespace {
std::optional<Color> appearanceNormal;
std::optional<Color> appearanceSelected;
}  // namespace

TabBarItem::TabBarItem() = default;
TabBarItem::~TabBarItem() = default;

kx::Ref<TabBarItem> TabBarItem::withTitle(std::string title, kx::Ref<Image> image, long tag) {
    auto item = std::make_shared<TabBarItem>();
    item->title_ = std::move(title);
    item->image_ = std::move(image);
    item->tag_ = tag;
    return item;
}

kx::Ref<TabBarItem> TabBarItem::withSystemItem(TabBarSystemItem system, long tag) {
    auto item = std::make_shared<TabBarItem>();
    // Having a system item set is what makes setTitle ignore later titles.
    item->systemItem_ = system;
    item->title_ = std::string(systemItemTitle(system));
    item->tag_ = tag;
    return item;
}

std::string_view TabBarItem::systemItemTitle(TabBarSystemItem item) {
    static constexpr std::array<std::string_view, 12> titles = {
        "More",    "Favorites", "Featured",  "Top Rated", "Recents",     "Contacts",
        "History", "Bookmarks", "Search",    "Downloads", "Most Recent", "Most Viewed"};
    // The enum's value is the index, so the table must keep the enum's order. A value of 12 or
    // more gives an empty title.
    auto i = static_cast<std::size_t>(item);
    return i < titles.size() ? titles[i] : std::string_view();
}

void TabBarItem::setTitle(std::string title) {
    if (systemItem_) return;  // a system item keeps the system's title
    title_ = std::move(title);
    changed();
}

void TabBarItem::setImage(kx::Ref<Image> image) {
    image_ = std::move(image);
    changed();
}

void TabBarItem::setSelectedImage(kx::Ref<Image> image) {
    selectedImage_ = std::move(image);
    changed();
}

void TabBarItem::setBadgeValue(std::optional<std::string> badge) {
    // Empty text counts as no badge, so the bar makes no label for it.
    if (badge && badge->empty()) badge.reset();
    badge_ = std::move(badge);
    changed();
}

void TabBarItem::changed() {
    // The owner is held weakly; without a living bar the change is simply stored.
    if (auto bar = std::dynamic_pointer_cast<TabBar>(owner_.lock())) bar->refreshItems();
}

std::optional<Color> TabBarItem::appearanceTitleColor(bool selected) {
    return selected ? appearanceSelected : appearanceNormal;
}

// Bars are not told, so the colour shows at their next rebuild.
void TabBarItem::setAppearanceTitleColor(const std::optional<Color>& color, bool selected) {
    (selected ? appearanceSelected : appearanceNormal) = color;
}

}  // namespace plat
