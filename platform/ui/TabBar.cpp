/*
 * Shows a list of items as equal slots in a row and turns a lifted finger into a selection.
 * rebuildSlots throws the slot views away and makes new ones in the order of items_, so the same
 * index in slots_ and items_ means the same item; layoutSubviews and badgeViewForItem depend on
 * that. A touch goes through frameForItem to tapItem, which selects the item and then runs
 * onSelect_.
 */
#include "platform/ui/TabBar.h"

#include <algorithm>

#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/ControlSupport.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TabBarItem.h"
#include "platform/ui/Touch.h"

namespace plat {

KX_CLASS_NAMED(TabBar, "UITabBar", View) {}

namespace {
// Shared by all bars. Title colours are fixed when slots are built, so a bar already showing takes
// up a new shared tint only at its next rebuild.
std::optional<Color> appearanceTint;
std::optional<Color> appearanceSelectedImageTint;
constexpr double kBadgeHeight = 18;
}  // namespace

TabBar::TabBar() : TabBar(Rect{}) {}
TabBar::TabBar(const Rect& frame) : View(frame) { setOpaque(false); }
TabBar::~TabBar() = default;

void TabBar::setItems(std::vector<kx::Ref<TabBarItem>> items) {
    std::erase(items, nullptr);
    // Old items are let go before the new ones are claimed. In the other order, an item in both
    // lists would end up without an owner and its later changes would not reach the bar.
    for (const auto& item : items_) item->setOwner(nullptr);
    items_ = std::move(items);
    for (const auto& item : items_) item->setOwner(self());
    if (selected_ && std::find(items_.begin(), items_.end(), selected_) == items_.end()) selected_.reset();
    rebuildSlots();
}

// Null clears the selection, while an item that is not on the bar leaves the present one standing.
// The select action is not run from here.
void TabBar::setSelectedItem(const kx::Ref<TabBarItem>& item) {
    if (item && std::find(items_.begin(), items_.end(), item) == items_.end()) return;
    selected_ = item;
    rebuildSlots();
}

bool TabBar::tapItem(const kx::Ref<TabBarItem>& item) {
    if (!item || !item->isEnabled() || std::find(items_.begin(), items_.end(), item) == items_.end()) return false;
    setSelectedItem(item);
    // Runs also when the item was already selected, so the action hears of repeated taps.
    if (onSelect_) onSelect_(item);
    return true;
}

Rect TabBar::frameForItem(const TabBarItem& item) const {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& i) { return i.get() == &item; });
    if (it == items_.end()) return Rect{};
    // Finding the item proves the list is not empty, so this never divides by zero. With five
    // items on a 320 wide bar each slot is 64, and the third starts at 128.
    double width = bounds().size.width / static_cast<double>(items_.size());
    return Rect{width * static_cast<double>(it - items_.begin()), 0, width, bounds().size.height};
}

void TabBar::setBarTintColor(const std::optional<Color>& color) {
    barTint_ = color;
    setNeedsDisplay();
}

Color TabBar::tintColor() const { return tint_.value_or(appearanceTint.value_or(controls::kSystemTint)); }

void TabBar::setTintColor(const std::optional<Color>& color) {
    tint_ = color;
    rebuildSlots();
}

void TabBar::setSelectedImageTintColor(const std::optional<Color>& color) {
    selectedImageTint_ = color;
    rebuildSlots();
}

void TabBar::setAppearanceTintColor(const std::optional<Color>& color) { appearanceTint = color; }
void TabBar::setAppearanceSelectedImageTintColor(const std::optional<Color>& color) {
    appearanceSelectedImageTint = color;
}

void TabBar::refreshItems() { rebuildSlots(); }

void TabBar::rebuildSlots() {
    for (auto& slot : slots_) slot.box->removeFromSuperview();
    slots_.clear();
    for (const auto& item : items_) {
        const bool selected = item == selected_;
        Slot slot;
        slot.box = std::make_shared<View>(Rect{});
        // Keeps the slot's views from taking the touch, so that it reaches the bar's own
        // touchesEndedWithEvent.
        slot.box->setUserInteractionEnabled(false);
        kx::Ref<Image> picture = selected && item->selectedImage() ? item->selectedImage() : item->image();
        if (picture) {
            auto imageView = std::make_shared<ImageView>(picture);
            slot.image = imageView;
            slot.box->addSubview(imageView);
        }
        auto title = std::make_shared<Label>(Rect{});
        title->setText(item->title());
        title->setFont(Font::systemFontOfSize(10));
        title->setTextAlignment(TextAlignment::Center);
        title->setBackgroundColor(std::nullopt);
        Color normal = TabBarItem::appearanceTitleColor(false).value_or(Color::white(0.55));
        // A title colour shared by all items wins over the bar's tint.
        Color chosen = TabBarItem::appearanceTitleColor(true).value_or(tintColor());
        title->setTextColor(selected ? chosen : normal);
        slot.title = title;
        slot.box->addSubview(title);
        if (item->badgeValue()) {
            auto badge = std::make_shared<Label>(Rect{});
            badge->setText(*item->badgeValue());
            badge->setFont(Font::boldSystemFontOfSize(12));
            badge->setTextAlignment(TextAlignment::Center);
            badge->setTextColor(Color::whiteColor());
            badge->setBackgroundColor(Color::rgba(1.0, 0.23, 0.19));
            slot.badge = badge;
            slot.box->addSubview(badge);
        }
        addSubview(slot.box);
        slots_.push_back(std::move(slot));
    }
    // The new views have empty frames until layoutSubviews places them.
    setNeedsLayout();
    setNeedsDisplay();
}

kx::Ref<View> TabBar::badgeViewForItem(const TabBarItem& item) const {
    for (std::size_t i = 0; i < items_.size() && i < slots_.size(); ++i) {
        if (items_[i].get() == &item) return slots_[i].badge;
    }
    return nullptr;
}

Size TabBar::sizeThatFits(Size size) const { return {size.width > 0 ? size.width : bounds().size.width, kHeight}; }

void TabBar::layoutSubviews() {
    View::layoutSubviews();
    for (std::size_t i = 0; i < items_.size() && i < slots_.size(); ++i) {
        Rect slotFrame = frameForItem(*items_[i]);
        Slot& slot = slots_[i];
        slot.box->setFrame(slotFrame);
        double w = slotFrame.size.width;
        if (slot.image) slot.image->setFrame(Rect{(w - 30) / 2, 4, 30, 30});
        slot.title->setFrame(Rect{0, 34, w, 13});
        if (slot.badge) {
            auto* label = static_cast<Label*>(slot.badge.get());
            // The badge is at least as wide as it is high: text 6 wide gives 18, text 20 wide
            // gives 30. The cast holds because rebuildSlots makes each badge as a Label.
            double bw = std::max(kBadgeHeight, controls::lineSize(label->text(), *label->font()).width + 10);
            slot.badge->setFrame(Rect{w / 2 + 6, 2, bw, kBadgeHeight});
        }
    }
}

void TabBar::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    Rect b = bounds();
    ctx->saveGState();
    ctx->setFillColor(barTint_.value_or(Color::white(0.97)));
    ctx->fillRect(b);
    ctx->setFillColor(Color::white(0.7));
    ctx->fillRect(Rect{b.origin.x, b.origin.y, b.size.width, 0.5});
    ctx->restoreGState();
}

void TabBar::touchesEndedWithEvent(const TouchSet& touches, Event*) {
    if (touches.empty()) return;
    // Only the place where the first touch ends counts, so a finger that slides to another slot
    // picks the one it leaves from.
    Point p = touches.front()->locationInView(this);
    for (const auto& item : items_) {
        if (frameForItem(*item).contains(p)) {
            tapItem(item);
            // The loop must stop here: the action may replace items_, as the tab bar controller's
            // does through refreshBarItems, which would leave the iteration and item dangling.
            return;
        }
    }
}

}  // namespace plat
