/*
 * Shows a picture with tappable areas, each with a label, an image and perhaps a badge, and
 * reports single, double and two-finger taps to a delegate. layoutSubviews rebuilds the areas from
 * the tap arrays and stores paths in picture coordinates and boxes in view coordinates, both under
 * the area's index. The touch methods work out which gesture took place and leave its point in
 * tapPoint_; the handle methods then pass it to the delegate. pointInPath turns that point into an
 * area index using the stored paths, so areas can be hit only after a layout. Touches that are
 * neither tracked nor suppressed travel on along the responder chain.
 */
#include "engine/ui/KXTapImageView.h"

#include <algorithm>
#include <cmath>

#include "engine/config/KXPoint.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeTextHelper.h"
#include "engine/ui/KXBadgeView.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXLabel.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/ui/Event.h"
#include "platform/ui/Touch.h"

namespace kx {

KX_CLASS(KXTapImageView, KXImageView) {}

namespace {

// Builds a new outer array because layoutSubviews appends missing names and images to its own
// copy, and those additions must not reach the caller's array. Null stays null.
Ref<Array> copyOf(const Ref<Array>& array) {
    if (!array) return nullptr;
    std::vector<Value> items;
    for (std::size_t i = 0; i < array->count(); ++i) items.push_back(array->objectAtIndex(i));
    return Array::make(std::move(items));
}

// Anything but a string reads as empty text. The index is not checked here, so the caller has to
// pad the array first, as layoutSubviews does.
std::string textAt(const Ref<Array>& array, std::size_t i) {
    const Value& v = array->objectAtIndex(i);
    return v.isString() ? v.str() : std::string();
}

plat::Size measureLine(const std::string& text, const Ref<KXStyle>& style, double width) {
    return KXTypeTextHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
        Value(text), "", std::string(kKXTypeText_SingleLine), style, width);
}

}  // namespace

KXTapImageView::KXTapImageView() : KXTapImageView(plat::Rect{}) {}

KXTapImageView::KXTapImageView(const plat::Rect& frame) : KXImageView(frame) {}

KXTapImageView::~KXTapImageView() {
    // The delayed call holds just a weak pointer and would do nothing now, but cancelling it keeps
    // the timer from outliving the view.
    if (pendingSingleTap_) pendingSingleTap_->invalidate();
}

// The stored array is a copy, so passing the caller's original a second time counts as a change;
// only the view's own array is recognised as the same. No layout is requested here, so new areas
// appear with the next layout.
void KXTapImageView::setTapPathArrays(const Ref<Array>& arrays) {
    if (arrays == tapPathArrays_) return;
    tapPathArrays_ = copyOf(arrays);
    // Automatic places are remembered by area index and would otherwise be handed on to unrelated
    // new areas.
    automaticPoints_.clear();
}
void KXTapImageView::setTapNames(const Ref<Array>& names) {
    if (names != tapNames_) tapNames_ = copyOf(names);
}
void KXTapImageView::setTapImages(const Ref<Array>& images) {
    if (images != tapImages_) tapImages_ = copyOf(images);
}

// ---- layout

void KXTapImageView::layoutSubviews() {
    KXImageView::layoutSubviews();
    const bool hasAreas = tapPathArrays_ && tapPathArrays_->count() > 0;
    // suppressBackTaps counts as well, since the view has to receive touches in order to swallow
    // them.
    const bool interactive = suppressBackTaps || reportSingleTaps || reportDoubleTaps || reportTwoFingerTaps || hasAreas;
    setUserInteractionEnabled(interactive);
    setMultipleTouchEnabled(interactive);

    // An area's picture on its way is laid out when it comes.
    Weak<plat::View> weak = std::static_pointer_cast<plat::View>(self());
    auto layoutAgain = [weak](const Ref<plat::Image>& arrived) {
        // The picture may come after the view has gone, hence the weak pointer. A null picture
        // asks for no layout, as there is nothing new to show.
        if (auto shown = weak.lock(); shown && arrived) shown->setNeedsLayout();
    };
    // Each pass starts from nothing: the old subviews, paths and boxes go before the early returns
    // below, so a view without a picture or areas has nothing left to hit. Badge texts stay in
    // tapBadges_ and are shown again at the end.
    for (const auto& label : tapLabelViews_) label->removeFromSuperview();
    for (const auto& holder : tapImageViews_) holder->removeFromSuperview();
    tapLabelViews_.clear();
    tapImageViews_.clear();
    tapPaths_.clear();
    tapBounds_.clear();
    for (const auto& [index, text] : tapBadges_) {
        if (auto badge = viewWithTag(kBadgeTagBase + index)) badge->removeFromSuperview();
    }
    const Ref<plat::Image>& picture = image();
    if (!picture || !hasAreas) return;
    if (!tapNames_) tapNames_ = Array::make();
    if (!tapImages_) tapImages_ = Array::make();

    const double iw = picture->size().width, ih = picture->size().height;
    const double bw = bounds().size.width, bh = bounds().size.height;
    // An image or a view of no size has no place for areas.
    if (iw <= 0 || ih <= 0 || bw <= 0 || bh <= 0) return;
    // Factors from picture to view coordinates. A 200 by 100 picture in a 400 by 300 view gives sx
    // 2 and sy 3.
    const double sx = bw / iw, sy = bh / ih;

    Ref<KXStyleManager> styles = KXStyleManager::sharedInstance();
    const std::string tapId = KXStyleManager::styleIdSynthesizedFromStyleIdByAddingStyleIdWithContext(
        KXStyleManager::styleIdSynthesizedFromStyleIdByAddingStyleIdWithContext(Value(kKXStyleGlobal),
                                                                                Value(kKXStyleListDefault), Value()),
        tapStyleId ? Value(*tapStyleId) : Value(), Value("tapStyleId"));
    // The combined style is kept in the style manager under its synthesized id, so later layouts
    // find it there. It is put together, from the same three parts as the id, only when the lookup
    // fails.
    Ref<KXStyle> tapStyle = styles->getStyle(Value(tapId));
    if (!tapStyle) {
        tapStyle = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(
            styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(styles->getStyle(Value(kKXStyleGlobal)),
                                                                        Value(kKXStyleListDefault), Value()),
            tapStyleId ? Value(*tapStyleId) : Value(), Value("tapStyleId"));
        styles->addStyle(tapStyle);
    }
    Ref<KXStyle> imageStyle = tapImageStyleId ? styles->getStyle(Value(*tapImageStyleId)) : nullptr;
    if (!imageStyle) imageStyle = styles->getStyle(Value(kKXStyleClearImage));
    Ref<KXStyle> badgeStyle = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(
        styles->getStyle(Value(kKXStyleBadge)), tapBadgeStyleId ? Value(*tapBadgeStyleId) : Value(),
        Value("tapBadgeStyleId"));
    // A copy, because the scaled font size below must not change the shared style held by the
    // style manager. The measurements further down go on using the unscaled tapStyle, since they
    // work in picture units.
    Ref<KXStyle> labelStyle = tapStyle->copy();
    plat::Size areaImageSize = tapImageSize;
    if (scaleTapLabels) {
        labelStyle->fontSize_ = static_cast<float>(sy * tapStyle->actualFontSize());
        areaImageSize = {sx * tapImageSize.width, sy * tapImageSize.height};
    }
    const unsigned imagePosition = imageStyle ? imageStyle->elementPosition_ : 0;

    const bool outline = showTapPaths;
    // The drawing context has the picture's size, so paths can be filled without scaling. It stays
    // current until endImageContext, so no return may be added in between.
    if (outline) plat::beginImageContext({iw, ih}, false, picture->scale());
    if (outline) plat::currentContext()->setFillColor(plat::Color::rgba(0, 1.0, 0, 0.3));

    // The sample has a tall letter and one with a descender, which gives the height of a full
    // line.
    const double lineHeight = measureLine("Yy", tapStyle, 300).height;
    double extraWidth = 0, extraHeight = 0;
    // Positions 1 and 5 stack image and label, so the image adds height. Position 6 has no image
    // and adds nothing. The others put them side by side, so it adds width.
    if (imagePosition == 1 || imagePosition == 5) extraHeight = tapImageSize.height;
    else if (imagePosition != 6) extraWidth = tapImageSize.width;
    const double rowHeight = std::max(lineHeight + extraHeight, tapImageSize.height);
    const double rowStep = rowHeight + 15;
    const std::size_t count = tapPathArrays_->count();
    // From 11 areas on, the automatic places use two columns. With a picture 320 wide, c is 140
    // and the step 160, so the second column starts at x 170. An image 20 wide beside the label
    // leaves the text a limit of 130.
    const double columnWidth = count >= 11 ? iw * 0.5 : iw;
    const double c = std::trunc(columnWidth - 20);
    const double columnStep = c + 20;
    const double textLimit = c - extraWidth + 10;
    double autoX = 10, autoY = 15;

    std::vector<plat::Path> paths;
    std::vector<plat::Rect> boxes;
    std::vector<Ref<KXLabel>> labels;
    std::vector<Ref<KXImageHolder>> holders;
    for (std::size_t i = 0; i < count; ++i) {
        // The index rises by one each time, so at most one entry is missing here and a single
        // append is enough for textAt to be called within range.
        if (tapNames_->count() <= i) tapNames_->addObject(Value("Hotspot " + std::to_string(i)));
        if (tapImages_->count() <= i) tapImages_->addObject(Value(""));
        const std::string name = textAt(tapNames_, i);
        const std::string imageRef = textAt(tapImages_, i);

        std::vector<plat::Point> points;
        if (Ref<Array> given = tapPathArrays_->objectAtIndex(i).array()) {
            for (std::size_t k = 0; k < given->count(); ++k) {
                // Entries that are not points are skipped. An area without usable points goes
                // through the rest of the loop all the same.
                if (auto point = given->objectAtIndex(k).as<KXPoint>()) points.push_back({point->x, point->y});
            }
        }
        // A single point is the top left corner of a box sized for the area's content. With a text
        // of 60 by 20 and an image of 16 by 16 beside it, the box is 76 by 20.
        if (points.size() == 1) {
            const plat::Size text = measureLine(name, tapStyle, textLimit);
            const double w = std::max(extraWidth + text.width, tapImageSize.width);
            const double h = std::max(extraHeight + text.height, tapImageSize.height);
            plat::Point origin = points[0];
            // The point 0, 0 asks for an automatic place. try_emplace keeps the first place given
            // to this index, so a later layout with other measurements does not move the area.
            if (origin.x == 0 && origin.y == 0) {
                auto [at, fresh] = automaticPoints_.try_emplace(static_cast<long>(i), plat::Point{autoX, autoY});
                origin = at->second;
            }
            points = {origin, {origin.x + w, origin.y}, {origin.x + w, origin.y + h}, {origin.x, origin.y + h}};
        }
        plat::Path path;
        if (!points.empty()) {
            path.moveTo(points[0]);
            for (const plat::Point& p : points) path.lineTo(p);
            path.close();
        }
        if (outline) plat::currentContext()->fillPath(path);
        // The path and box are stored even for an area without points, so that one index means the
        // same area in the paths, boxes, labels, images and badges.
        const plat::Rect box = points.empty() ? plat::Rect{} : path.boundingBox();
        // With sx 2 and sy 3, a box at 10, 20 of size 30 by 40 becomes 20, 60 of size 60 by 120.
        const plat::Rect d{box.origin.x * sx, box.origin.y * sy, box.size.width * sx, box.size.height * sy};
        paths.push_back(path);
        boxes.push_back(d);

        Ref<plat::Image> areaImage =
            imageRef.empty() ? nullptr
                             : UIImageAdditions::imageWithResourceIdOrUrl(KXConfiguredText::configured(imageRef), layoutAgain);
        // The image gets room only when it is shown, its style allows one and it has already
        // arrived. Otherwise its size is zero and the label takes the space, until layoutAgain
        // brings another pass.
        plat::Rect imageRect = showTapImages && imagePosition != 6 && areaImage
                                   ? plat::Rect{0, 0, areaImageSize.width, areaImageSize.height}
                                   : plat::Rect{};
        plat::Rect labelRect;
        arrangeFirstRectWithStyleAndSecondRectInDestinationRect(imageRect, imageStyle.get(), labelRect, d);

        auto label = std::make_shared<KXLabel>(labelRect);
        KXStyleManager::setupViewWithStyle(label, labelStyle);
        // Comes after the style setup, which may have given the label a background that would
        // cover the picture.
        label->setBackgroundColor(plat::Color::clearColor());
        label->setText(name);
        label->setHidden(!showTapNames);
        addSubview(label);
        labels.push_back(label);

        auto holder = std::make_shared<KXImageHolder>(imageRect);
        if (!imageRef.empty() && imageRef.starts_with("tab")) {
            // The tint is the image style's own foreground colour if its text is not empty,
            // otherwise the tap style's.
            const bool ownColour = imageStyle && imageStyle->foreColor() && !imageStyle->foreColor()->empty();
            const plat::Color tint = ownColour ? imageStyle->foreUIColor() : tapStyle->foreUIColor();
            holder->setImage(areaImage ? UIImageAdditions::imageWithAlphaFromImageAndColor(*areaImage, tint) : nullptr);
        } else {
            holder->setImageUrl(imageRef.empty() ? std::optional<std::string>() : std::optional<std::string>(imageRef));
        }
        holder->setStyle(imageStyle);
        holder->setHidden(!showTapImages);
        addSubview(holder);
        holders.push_back(holder);

        // Moves on for each area, even one with its own shape, so an automatic place depends on
        // the index alone. With a row height of 20 the step is 35 and the rows start at 15, 50 and
        // 85. After area 10 the places continue at the top of the second column.
        autoY = std::trunc(autoY + rowStep);
        if (i == 10) {
            autoY = 15;
            autoX += columnStep;
        }
    }
    tapLabelViews_ = std::move(labels);
    tapImageViews_ = std::move(holders);
    tapPaths_ = std::move(paths);
    tapBounds_ = std::move(boxes);
    // Has to follow the assignment of tapBounds_, because placeBadge ignores an index without a
    // box.
    for (const auto& [index, text] : tapBadges_) placeBadge(index, text);
    if (outline) {
        Ref<plat::Image> picturePaths = plat::imageFromCurrentImageContext();
        plat::endImageContext();
        // The overlay from the previous layout is found by its tag and removed, so outlines do not
        // pile up. The new one stretches the picture-sized drawing over the view's bounds.
        if (auto old = viewWithTag(kOutlineTag)) old->removeFromSuperview();
        auto overlay = std::make_shared<plat::ImageView>(bounds());
        overlay->setTag(kOutlineTag);
        overlay->setImage(picturePaths);
        addSubview(overlay);
        bringSubviewToFront(overlay);
    }
}

// Splits d between image f and label s. With d 100 by 40 and f 16 by 16, position 0 gives f 16 by
// 40 and s 84 by 40 to its right, while position 1 gives f 100 by 16 and s 100 by 24 below it. The
// incoming sizes are read before f and s are overwritten.
void KXTapImageView::arrangeFirstRectWithStyleAndSecondRectInDestinationRect(plat::Rect& f, const KXStyle* style,
                                                                           plat::Rect& s, const plat::Rect& d) {
    const unsigned position = style ? style->elementPosition_ : 0;
    const double x = d.origin.x, y = d.origin.y, w = d.size.width, h = d.size.height;
    const double fw = f.size.width, fh = f.size.height, sw = s.size.width, sh = s.size.height;
    if (position == 6) {
        f = {};
        s = d;
    } else if (position == 1) {
        f = {x, y, std::max(fw, w), fh};
        s = {x, y + fh, w, std::max(sh, h - fh)};
    } else if (position == 5) {
        f = {x, y + h - fh, std::max(fw, w), fh};
        s = {x, y, w, std::max(sh, h - fh)};
    } else {
        f = {x, y, fw, std::max(fh, h)};
        s = {x + fw, y, std::max(sw, w - fw), h};
    }
    // The label keeps at least 10 points each way, then moves back if it sticks out. In a d 20
    // wide with an image 16 wide, 4 points remain; the label becomes 10 wide and moves from x 16
    // to 10, over the image.
    s.size.width = std::max(s.size.width, 10.0);
    s.size.height = std::max(s.size.height, 10.0);
    if (s.maxX() > d.maxX()) s.origin.x -= s.maxX() - d.maxX();
    if (s.maxY() > d.maxY()) s.origin.y -= s.maxY() - d.maxY();
}

long KXTapImageView::pointInPath(plat::Point point) const {
    const Ref<plat::Image>& picture = image();
    const double vw = bounds().size.width, vh = bounds().size.height;
    if (!picture || tapPaths_.empty() || vw <= 0 || vh <= 0) return -1;
    // Reverses the layout's scaling, as the paths are in picture coordinates: x 100 in a view 400
    // wide with a picture 200 wide is 50. Where areas overlap, the lowest index wins.
    const plat::Point p{point.x * (picture->size().width / vw), point.y * (picture->size().height / vh)};
    for (std::size_t i = 0; i < tapPaths_.size(); ++i) {
        if (tapPaths_[i].contains(p, plat::FillRule::NonZero)) return static_cast<long>(i);
    }
    return -1;
}

// ---- badges

void KXTapImageView::placeBadge(long index, const std::string& text) {
    if (index < 0 || static_cast<std::size_t>(index) >= tapBounds_.size()) return;
    Ref<KXStyleManager> styles = KXStyleManager::sharedInstance();
    Ref<KXStyle> badgeStyle = styles->styleSynthesizedFromStyleByAddingStyleIdWithContext(
        styles->getStyle(Value(kKXStyleBadge)), tapBadgeStyleId ? Value(*tapBadgeStyleId) : Value(),
        Value("tapBadgeStyleId"));
    // A badge already present is found by its tag and only gets new text. Its frame is set
    // afterwards, since the position depends on the size the text gives it.
    auto badge = std::dynamic_pointer_cast<KXBadgeView>(viewWithTag(kBadgeTagBase + index));
    if (badge) {
        badge->resizeWithText(text);
    } else {
        badge = KXBadgeView::badgeWithTextWithStyle(text, badgeStyle);
        badge->setTag(kBadgeTagBase + index);
        addSubview(badge);
    }
    badge->setFrame(KXStyleManager::positionRectInRectWithStyle(badge->frame(), tapBounds_[static_cast<std::size_t>(index)],
                                                                badgeStyle.get()));
}

void KXTapImageView::setTapBadgeToValue(long index, const std::string& text) {
    // A negative index would lead to tags below kBadgeTagBase, which are not badge tags.
    if (index < 0) return;
    if (text.empty()) {
        clearTapBadge(index);
        return;
    }
    // Kept even before the areas are laid out: the layout shows it then.
    tapBadges_[index] = text;
    placeBadge(index, text);
}

void KXTapImageView::clearTapBadge(long index) {
    tapBadges_.erase(index);
    // A tag search may return the view it starts from, so the check keeps the view from removing
    // itself.
    if (auto badge = viewWithTag(kBadgeTagBase + index); badge && badge.get() != this) badge->removeFromSuperview();
}

void KXTapImageView::clearTapBadges() {
    // The indexes are collected first because clearTapBadge erases from the map, which would break
    // a loop running over it.
    std::vector<long> indexes;
    for (const auto& [index, text] : tapBadges_) indexes.push_back(index);
    for (long index : indexes) clearTapBadge(index);
}

// ---- gestures

void KXTapImageView::cancelPendingSingleTap() {
    if (pendingSingleTap_) pendingSingleTap_->invalidate();
    pendingSingleTap_ = nullptr;
}

// A content view is replaced by its main view when it has one. A delegate that is itself the next
// responder is passed over, so forwarded touches do not reach it besides its own tap calls.
plat::Responder* KXTapImageView::findNextResponder() const {
    plat::Responder* next = nextResponder();
    if (auto* content = dynamic_cast<KXContentView*>(next)) {
        if (content->mainView()) next = content->mainView().get();
    }
    auto d = delegate_.lock();
    if (next && d && dynamic_cast<plat::Responder*>(d.get()) == next) next = next->nextResponder();
    return next;
}

namespace {

std::size_t touchesOn(plat::Event* event, const plat::View* view) {
    return event ? event->touchesForView(view).size() : 0;
}

}  // namespace

void KXTapImageView::touchesBeganWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    // A new touch may be the second half of a double tap, so the waiting single tap is dropped
    // before it can fire.
    cancelPendingSingleTap();
    trackingTouch_ = false;
    if ((reportSingleTaps || reportDoubleTaps || reportTwoFingerTaps) && !isAnimating()) {
        const std::size_t onView = touchesOn(event, this);
        // Fingers may land one after another, so the count is taken again with each new touch. Two
        // mark a multiple touch, which lasts until the last finger lifts; three rule out a
        // two-finger tap for that whole time.
        if (onView >= 2) multipleTouches_ = true;
        if (onView >= 3) twoFingerTapIsPossible_ = false;
        trackingTouch_ = true;
        return;
    }
    if (!suppressBackTaps) {
        if (plat::Responder* next = findNextResponder()) next->touchesBeganWithEvent(touches, event);
    }
}

void KXTapImageView::touchesMovedWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    if (trackingTouch_ || suppressBackTaps) return;
    if (plat::Responder* next = findNextResponder()) next->touchesMovedWithEvent(touches, event);
}

void KXTapImageView::touchesEndedWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    if (!trackingTouch_) {
        if (!suppressBackTaps) {
            if (plat::Responder* next = findNextResponder()) next->touchesEndedWithEvent(touches, event);
        }
        return;
    }
    const std::size_t n = touches.size();
    // n counts the fingers lifting now and m those the event knows on this view, including ones
    // still down. They are equal when the last fingers leave. Taking the maximum keeps m right
    // when there is no event.
    const std::size_t m = std::max(touchesOn(event, this), n);
    if (!multipleTouches_ && !touches.empty()) {
        const plat::Touch& touch = *touches.front();
        tapPoint_ = touch.locationInView(this);
        if (touch.tapCount() == 1) {
            std::weak_ptr<KXTapImageView> weak = std::static_pointer_cast<KXTapImageView>(shared_from_this());
            // Waits for a possible second tap only when double taps are reported. Otherwise the
            // delay is 0, but the tap is still handled by a later call from the run loop, not from
            // here.
            pendingSingleTap_ = plat::RunLoop::main()->performAfterDelay(
                [weak] {
                    if (auto self = weak.lock()) {
                        self->pendingSingleTap_ = nullptr;
                        self->handleSingleTap();
                    }
                },
                reportDoubleTaps ? kDoubleTapDelay : 0);
        } else if (touch.tapCount() == 2) {
            handleDoubleTap();
        }
    } else if (multipleTouches_ && twoFingerTapIsPossible_) {
        // Both fingers lift together, so the tap point is midway between them. When they lift one
        // by one, the first stores its point and the second averages with it: 10, 10 and then 30,
        // 50 give 20, 30.
        if (n == 2 && m == 2) {
            if (touches[0]->tapCount() == 1 && touches[1]->tapCount() == 1) {
                const plat::Point a = touches[0]->locationInView(this), b = touches[1]->locationInView(this);
                tapPoint_ = {(a.x + b.x) / 2, (a.y + b.y) / 2};
                handleTwoFingerTap();
            }
        } else if (n == 1 && n != m) {
            if (touches[0]->tapCount() == 1) tapPoint_ = touches[0]->locationInView(this);
            else twoFingerTapIsPossible_ = false;
        } else if (n == 1 && m == 1) {
            if (touches[0]->tapCount() == 1) {
                const plat::Point b = touches[0]->locationInView(this);
                tapPoint_ = {(tapPoint_.x + b.x) / 2, (tapPoint_.y + b.y) / 2};
                handleTwoFingerTap();
            }
        }
    }
    // Resets the state only after the last finger has gone. After the first of two fingers n is 1
    // and m is 2, and the state has to survive for the second.
    if (n == m) {
        twoFingerTapIsPossible_ = true;
        multipleTouches_ = false;
    }
}

void KXTapImageView::touchesCancelledWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    if (!trackingTouch_ && !suppressBackTaps) {
        if (plat::Responder* next = findNextResponder()) next->touchesCancelledWithEvent(touches, event);
    }
    // Clears the gesture state, so that the next touch does not count as part of the cancelled
    // one.
    trackingTouch_ = false;
    multipleTouches_ = false;
    twoFingerTapIsPossible_ = true;
}

void KXTapImageView::handleSingleTap() {
    auto d = delegate_.lock();
    // Checked again here because the delegate may have gone, or an animation begun, during the
    // delay.
    if (!d || isAnimating()) return;
    const long index = d->takesAreaTaps() ? pointInPath(tapPoint_) : -1;
    // A hit on an area takes the place of the report by point and does not depend on
    // reportSingleTaps. didTapImageView follows in either case.
    if (index >= 0) d->didTapImageViewInPathIndex(*this, index);
    else if (reportSingleTaps) d->didSingleTapImageViewAtPoint(*this, tapPoint_);
    d->didTapImageView(*this);
}

void KXTapImageView::handleDoubleTap() {
    auto d = delegate_.lock();
    if (d && reportDoubleTaps && !isAnimating()) d->didDoubleTapImageViewAtPoint(*this, tapPoint_);
}

void KXTapImageView::handleTwoFingerTap() {
    auto d = delegate_.lock();
    if (d && reportTwoFingerTaps && !isAnimating()) d->didTwoFingerTapImageViewAtPoint(*this, tapPoint_);
}

}  // namespace kx
