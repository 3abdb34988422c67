/*
 * Keeps a row of bar button items and paints the bar behind them. Changing the items or their tint
 * only marks the bar for layout; the layout pass then tints the items, attaches and detaches their
 * views, measures them and places them from left to right. Bar style and background tint only mark
 * it for display, and drawing reads them afresh. The views recorded by one layout are what the
 * next compares against.
 */
#include "platform/ui/Toolbar.h"

#include <algorithm>

#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ControlSupport.h"

namespace plat {

KX_CLASS_NAMED(Toolbar, "UIToolbar", View) {
    c.accessor("barStyle", &Toolbar::barStyleValue, &Toolbar::setBarStyleValue);
    c.accessor("barTintColor", &Toolbar::barTintColorValue, &Toolbar::setBarTintColorValue);
    c.accessor("tintColor", &Toolbar::tintColorValue, &Toolbar::setTintColorValue);
    c.accessor("translucent", &Toolbar::isTranslucent, &Toolbar::setTranslucent);
}

Toolbar::Toolbar() : Toolbar(Rect{}) {}

Toolbar::Toolbar(const Rect& frame) : View(frame) { setOpaque(false); }

Toolbar::~Toolbar() = default;

void Toolbar::setItemsAnimated(std::vector<kx::Ref<BarButtonItem>> items, bool) {
    // Layout calls through each item unchecked, so nulls must go here.
    items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
    items_ = std::move(items);
    setNeedsLayout();
}

void Toolbar::setBarStyle(BarStyle style) {
    barStyle_ = style;
    setNeedsDisplay();
}

void Toolbar::setBarTintColor(const std::optional<Color>& color) {
    barTint_ = color;
    setNeedsDisplay();
}

Color Toolbar::tintColor() const { return tint_.value_or(controls::kSystemTint); }

void Toolbar::setTintColor(const std::optional<Color>& color) {
    tint_ = color;
    // The tint reaches the items during layout, so marking for display alone would not pass it on.
    setNeedsLayout();
}

void Toolbar::setTranslucent(bool on) {
    translucent_ = on;
    setNeedsDisplay();
}

void Toolbar::layoutSubviews() {
    View::layoutSubviews();
    std::vector<kx::Ref<View>> views;
    for (auto& item : items_) {
        item->setBarTint(tintColor());
        if (auto v = item->view()) views.push_back(v);
    }
    // Views of items that left the bar leave with them.
    for (auto& old : itemViews_) {
        // A view that has since moved to another superview is left there.
        if (std::find(views.begin(), views.end(), old) == views.end() && old->superview().get() == this) {
            old->removeFromSuperview();
        }
    }
    itemViews_ = views;
    for (auto& v : views) {
        if (v->superview().get() != this) addSubview(v);
    }

    Rect b = bounds();
    double fixed = 0;
    int flexible = 0;
    int gaps = 0;
    bool previousShown = false;
    for (auto& item : items_) {
        if (item->isFlexibleSpace()) {
            ++flexible;
            previousShown = false;
            continue;
        }
        // A gap counts only between neighbours with no space item between them: A, B, fixed space,
        // C has one.
        if (previousShown) ++gaps;
        fixed += item->widthOnBar();
        previousShown = !item->isFixedSpace();
    }
    // With views 50 and 60 wide around one flexible space, a 320 wide bar leaves 320 - 24 - 110 =
    // 186; the second view starts at 12 + 50 + 186 = 248 and ends at 308, the margin.
    double left = b.size.width - 2 * kMargin - fixed - kGap * gaps;
    // When items are too wide, flexible spaces shrink to zero, not below, so views run past the
    // right margin instead of overlapping.
    double flexWidth = flexible > 0 ? std::max(0.0, left) / flexible : 0;
    double x = b.origin.x + kMargin;
    previousShown = false;
    for (auto& item : items_) {
        if (item->isFlexibleSpace()) {
            x += flexWidth;
            previousShown = false;
            continue;
        }
        if (item->isFixedSpace()) {
            x += item->width();
            previousShown = false;
            continue;
        }
        // Must follow the same gap rule as the measuring loop, or the flexible widths no longer
        // add up.
        if (previousShown) x += kGap;
        auto v = item->view();
        Size s = v->frame().size;
        double h = std::min(s.height, b.size.height);
        v->setFrame(Rect{x, b.origin.y + (b.size.height - h) / 2, s.width, h});
        x += s.width;
        previousShown = true;
    }
}

Size Toolbar::sizeThatFits(Size size) const {
    return {size.width > 0 ? size.width : bounds().size.width, kHeight};
}

void Toolbar::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    Rect b = bounds();
    Color fill = barTint_.value_or(barStyle_ == BarStyle::Black ? Color::white(0.1) : Color::white(0.97));
    ctx->saveGState();
    ctx->setFillColor(fill);
    ctx->fillRect(b);
    ctx->setFillColor(barStyle_ == BarStyle::Black ? Color::white(0.0) : Color::white(0.7));
    // Painted after the fill, which would otherwise cover this line along the top edge.
    ctx->fillRect(Rect{b.origin.x, b.origin.y, b.size.width, 0.5});
    ctx->restoreGState();
}

kx::Value Toolbar::barTintColorValue() const { return boxColor(barTint_); }
void Toolbar::setBarTintColorValue(kx::Value v) { setBarTintColor(controls::colorFromValue(v, "barTintColor")); }
kx::Value Toolbar::tintColorValue() const { return boxColor(tint_); }
void Toolbar::setTintColorValue(kx::Value v) { setTintColor(controls::colorFromValue(v, "tintColor")); }

}  // namespace plat
