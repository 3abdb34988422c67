/*
 * Places, sizes and draws a popover bubble with its arrow. determineGeometry works in bubble
 * coordinates, with the bubble's origin at zero, and picks a direction, the two rectangles and the
 * offset into the outer view. initFrame then turns these into the view's frame and shifts the
 * rectangles into view coordinates, which drawRect and contentRect rely on. The two must run in
 * that order, both at construction and on each position update.
 */
#include "engine/ui/KXPopoverContainerView.h"

#include <algorithm>

#include "engine/ui/UIImageAdditions.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"

namespace kx {

KX_CLASS(KXPopoverContainerView, plat::View) {}
KX_CLASS(KXPopoverContainerViewProperties, Object) {}

namespace {

// Gives null when no image has that name; callers then go on without the image, and a missing
// arrow counts as 0 by 0.
Ref<plat::Image> tinted(const std::string& name, const plat::Color& tint) {
    Ref<plat::Image> image = plat::Image::named(name);
    return image ? UIImageAdditions::imageWithAlphaFromImageAndColor(*image, tint) : nullptr;
}

double area(const plat::Rect& r) {
    if (r.isNull() || r.isEmpty()) return 0;
    return r.width() * r.height();
}

}  // namespace

// With no direction permitted, none is tried: the direction stays unknown and both rectangles stay
// empty.
KXPopoverContainerView::KXPopoverContainerView()
    : KXPopoverContainerView({}, {}, {}, 0, std::make_shared<KXPopoverContainerViewProperties>()) {}

KXPopoverContainerView::KXPopoverContainerView(plat::Size contentSize, const plat::Rect& anchorRect,
                                               const plat::Rect& displayArea, unsigned permitted,
                                               const Ref<KXPopoverContainerViewProperties>& properties)
    : properties_(properties ? properties : std::make_shared<KXPopoverContainerViewProperties>()) {
    const auto& p = *properties_;
    // contentRect takes the same margins off again. A content width of 100 with background margins
    // of 10 and content margins of 5 on each side gives 130 here, and 100 there if the bubble is
    // not trimmed.
    correctedSize_ = {contentSize.width + p.leftBgMargin + p.rightBgMargin + p.leftContentMargin + p.rightContentMargin,
                      contentSize.height + p.topBgMargin + p.bottomBgMargin + p.topContentMargin +
                          p.bottomContentMargin};
    determineGeometry(correctedSize_, anchorRect, displayArea, permitted);
    initFrame();
    // The frame spans bubble and arrow together, so the area beside the arrow is not painted and
    // has to stay transparent.
    setBackgroundColor(plat::Color::clearColor());
    setOpaque(false);
    if (Ref<plat::Image> bg = tinted(p.bgImageName, p.tintColor)) bgImage_ = bg->stretchable(p.leftBgCapSize, p.topBgCapSize);
    setClipsToBounds(true);
    setUserInteractionEnabled(true);
}

void KXPopoverContainerView::updatePositionWithAnchorRectDisplayAreaPermittedArrowDirections(
    const plat::Rect& anchorRect, const plat::Rect& displayArea, unsigned permitted) {
    // Starts again from the untrimmed size, so a bubble cut down earlier can grow back. Calling
    // initFrame alone would not do: the arrow's origin is no longer negative after the first
    // shift, so arrowOffset_ would drop to zero and the content would move.
    determineGeometry(correctedSize_, anchorRect, displayArea, permitted);
    initFrame();
}

void KXPopoverContainerView::determineGeometry(plat::Size s, const plat::Rect& a, const plat::Rect& d,
                                               unsigned permitted) {
    const auto& p = *properties_;
    offset_ = {};
    bgRect_ = {};
    arrowRect_ = {};
    arrowDirection_ = KXPopoverArrowDirectionUnknown;
    arrowImage_ = nullptr;
    double bestSurface = 0, bestMargin = 0;
    const unsigned order[] = {KXPopoverArrowDirectionUp, KXPopoverArrowDirectionDown, KXPopoverArrowDirectionLeft,
                              KXPopoverArrowDirectionRight};
    for (unsigned direction : order) {
        if (!(permitted & direction)) continue;
        const std::string& name = direction == KXPopoverArrowDirectionUp     ? p.upArrowImageName
                                  : direction == KXPopoverArrowDirectionDown ? p.downArrowImageName
                                  : direction == KXPopoverArrowDirectionLeft ? p.leftArrowImageName
                                                                             : p.rightArrowImageName;
        Ref<plat::Image> arrow = tinted(name, p.tintColor);
        const double aw = arrow ? arrow->size().width : 0, ah = arrow ? arrow->size().height : 0;
        plat::Rect b{0, 0, s.width, s.height};
        plat::Point offset;
        double ax = 0, ay = 0;
        const bool vertical = direction == KXPopoverArrowDirectionUp || direction == KXPopoverArrowDirectionDown;
        // The bubble hangs below the anchor with the arrow's top centre on the middle of the
        // anchor's bottom edge. With a width of 130, an arrow 20 wide and 15 high, a top margin of
        // 10 and the anchor point at (200, 50), ax is 55, ay is -5 and the offset is (135, 55),
        // which puts the arrow's top at 55 - 5 = 50.
        if (direction == KXPopoverArrowDirectionUp) {
            const plat::Point anchor{a.midX(), a.maxY()};
            ax = s.width / 2 - aw / 2;
            ay = p.topBgMargin - ah;
            offset = {anchor.x - ax - aw / 2, anchor.y - ay};
        } else if (direction == KXPopoverArrowDirectionDown) {
            const plat::Point anchor{a.midX(), a.minY()};
            ax = s.width / 2 - aw / 2;
            // The arrow starts where the bottom margin begins, and its lower edge lands on the
            // anchor's top edge.
            ay = s.height - p.bottomBgMargin;
            offset = {anchor.x - ax - aw / 2, anchor.y - ay - ah};
        } else if (direction == KXPopoverArrowDirectionLeft) {
            const plat::Point anchor{a.maxX(), a.midY()};
            // The arrow's left edge lands on the anchor's right edge, with the bubble to the right
            // of it.
            ax = p.leftBgMargin - aw;
            ay = s.height / 2 - ah / 2;
            offset = {anchor.x - ax, anchor.y - ay - ah / 2};
        } else {
            const plat::Point anchor{a.minX(), a.midY()};
            // Mirror case: the arrow's right edge lands on the anchor's left edge.
            ax = s.width - p.rightBgMargin;
            ay = s.height / 2 - ah / 2;
            offset = {anchor.x - ax - aw, anchor.y - ay - ah / 2};
        }
        // Keep the bubble within the display area along the arrow's edge, the arrow sliding to
        // keep pointing at the anchor (the area's own origin counts: it need not be at zero).
        if (vertical) {
            // Whatever the bubble moves, the arrow moves back. At offset -20 in an area starting
            // at 0, the offset becomes 0 and ax goes from 55 to 35, so the arrow stays at 35 in
            // the outer view.
            if (offset.x < d.minX()) {
                ax += offset.x - d.minX();
                offset.x = d.minX();
            }
            // Runs second, so a bubble wider than the area ends flush right and sticks out on the
            // left, where the trimming below cuts it.
            if (offset.x + s.width > d.maxX()) {
                ax += offset.x + s.width - d.maxX();
                offset.x = d.maxX() - s.width;
            }
            // Keeps the arrow clear of the corners, even if it then no longer points at the
            // anchor's middle. If the bubble is too narrow for both limits, the right one wins.
            ax = std::min(std::max(ax, p.leftBgMargin + p.arrowMargin), s.width - p.rightBgMargin - p.arrowMargin - aw);
        } else {
            if (offset.y < d.minY()) {
                ay += offset.y - d.minY();
                offset.y = d.minY();
            }
            if (offset.y + s.height > d.maxY()) {
                ay += offset.y + s.height - d.maxY();
                offset.y = d.maxY() - s.height;
            }
            ay = std::min(std::max(ay, p.topBgMargin + p.arrowMargin), s.height - p.bottomBgMargin - p.arrowMargin - ah);
        }
        const plat::Rect f = b.offsetBy(offset.x, offset.y);
        double left = f.minX() - d.minX(), right = d.maxX() - f.maxX();
        double top = f.minY() - d.minY(), bottom = d.maxY() - f.maxY();
        // Trimming the left moves the origin right and shrinks the width by the same amount, so
        // the right edge stays put. With left at -30, the offset goes from -30 to 0 and the width
        // from 130 to 100; a right arrow with a margin of 10 goes from ax 120 to 90 and so stays
        // at 90 outside.
        if (left < 0) {
            offset.x -= left;
            b.size.width += left;
            if (direction == KXPopoverArrowDirectionRight) ax = b.maxX() - p.rightBgMargin;
            left = 0;
        }
        if (right < 0) {
            b.size.width += right;
            if (direction == KXPopoverArrowDirectionLeft) ax = b.minX() - aw + p.leftBgMargin;
            right = 0;
        }
        if (top < 0) {
            offset.y -= top;
            b.size.height += top;
            if (direction == KXPopoverArrowDirectionDown) ay = b.maxY() - p.bottomBgMargin;
            top = 0;
        }
        if (bottom < 0) {
            b.size.height += bottom;
            if (direction == KXPopoverArrowDirectionUp) ay = b.minY() - ah + p.topBgMargin;
            bottom = 0;
        }
        // An overhang larger than the bubble would leave a negative size, for example 130 - 200.
        b.size.width = std::max(0.0, b.size.width);
        b.size.height = std::max(0.0, b.size.height);
        const double surface = area(d.intersection(b.offsetBy(offset.x, offset.y)));
        const double margin = std::min({left, right, top, bottom});
        // A later direction must be at least as good in both visible surface and smallest margin,
        // so ties go to the later one. Surface 30000 with margin 5 does not replace 20000 with
        // margin 10. Overhangs were set to 0 above, so the starting values of 0 do not rule out a
        // bubble that touches the edge.
        if (surface >= bestSurface && margin >= bestMargin) {
            offset_ = offset;
            arrowRect_ = {ax, ay, aw, ah};
            bgRect_ = b;
            arrowDirection_ = direction;
            arrowImage_ = arrow;
            bestSurface = surface;
            bestMargin = margin;
        }
    }
}

void KXPopoverContainerView::initFrame() {
    const plat::Rect both = bgRect_.unionWith(arrowRect_);
    setFrame(both.offsetBy(offset_.x, offset_.y));
    // The bubble starts at zero, so only the arrow can reach into negative coordinates. An arrow
    // at y -5 gives an offset of 5, moving the arrow to 0 and the bubble to 5.
    arrowOffset_ = {std::max(0.0, -arrowRect_.origin.x), std::max(0.0, -arrowRect_.origin.y)};
    bgRect_ = bgRect_.offsetBy(arrowOffset_.x, arrowOffset_.y);
    arrowRect_ = arrowRect_.offsetBy(arrowOffset_.x, arrowOffset_.y);
    if (contentView_) contentView_->setFrame(contentRect());
    setNeedsDisplay();
}

plat::Rect KXPopoverContainerView::contentRect() const {
    const auto& p = *properties_;
    // The size comes from bgRect_ and not from correctedSize_, so the content shrinks along with a
    // trimmed bubble.
    return {p.leftBgMargin + p.leftContentMargin + arrowOffset_.x, p.topBgMargin + p.topContentMargin + arrowOffset_.y,
            bgRect_.size.width - p.leftBgMargin - p.leftContentMargin - p.rightBgMargin - p.rightContentMargin,
            bgRect_.size.height - p.topBgMargin - p.topContentMargin - p.bottomBgMargin - p.bottomContentMargin};
}

void KXPopoverContainerView::setContentView(const Ref<plat::View>& view) {
    if (view == contentView_) return;
    contentView_ = view;
    if (!view) return;
    // Uses the geometry already worked out; later position changes reach the view through
    // initFrame.
    view->setFrame(contentRect());
    addSubview(view);
}

void KXPopoverContainerView::drawRect(const plat::Rect&) {
    if (bgImage_) bgImage_->drawInRect(bgRect_, plat::BlendMode::Normal, 1);
    // Drawn after the background, so the arrow lies on top where the two overlap.
    if (arrowImage_) arrowImage_->drawInRect(arrowRect_, plat::BlendMode::Normal, 1);
}

bool KXPopoverContainerView::pointInsideWithEvent(plat::Point point, plat::Event*) {
    // Points on the arrow or in the bubble's margins count as outside the view; only the content
    // area takes touches.
    return contentRect().contains(point);
}

}  // namespace kx
