/*
 * Turns finger movement and calls from code into a change of the bounds origin, which is the
 * scroll position. Drags, zooms and offsets set from code all end in moveOffset, which stores the
 * origin and then tells the delegate. Touch handling has two exclusive modes: one tracked finger
 * drags, measured from where it began, while two fingers pinch and drop the tracked finger. The
 * end of a drag goes through endDrag, which informs refresh controls, picks a resting offset and
 * jumps there. Zooming resizes the view the delegate names and takes the content size from its new
 * frame.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/ControlSupport.h"
#include "platform/ui/Event.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/Touch.h"

namespace plat {

KX_CLASS_NAMED(ScrollView, "UIScrollView", View) {
    c.accessor("contentOffset", &ScrollView::contentOffsetValue, &ScrollView::setContentOffsetValue);
    c.accessor("contentSize", &ScrollView::contentSizeValue, &ScrollView::setContentSizeValue);
    c.accessor("contentInset", &ScrollView::contentInsetValue, &ScrollView::setContentInsetValue);
    c.accessor("scrollEnabled", &ScrollView::isScrollEnabled, &ScrollView::setScrollEnabled);
    c.accessor("pagingEnabled", &ScrollView::isPagingEnabled, &ScrollView::setPagingEnabled);
    c.accessor("bounces", &ScrollView::bounces, &ScrollView::setBounces);
    c.accessor("bouncesZoom", &ScrollView::bouncesZoom, &ScrollView::setBouncesZoom);
    c.accessor("minimumZoomScale", &ScrollView::minimumZoomScale, &ScrollView::setMinimumZoomScale);
    c.accessor("maximumZoomScale", &ScrollView::maximumZoomScale, &ScrollView::setMaximumZoomScale);
    c.accessor("zoomScale", &ScrollView::zoomScale, &ScrollView::setZoomScale);
    c.accessor("showsHorizontalScrollIndicator", &ScrollView::showsHorizontalScrollIndicator,
               &ScrollView::setShowsHorizontalScrollIndicator);
    c.accessor("showsVerticalScrollIndicator", &ScrollView::showsVerticalScrollIndicator,
               &ScrollView::setShowsVerticalScrollIndicator);
}

namespace {
// A finger must move this far before the touch becomes a drag (a shorter one is a tap).
constexpr double kDragThreshold = 5;

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The event's fingers on the scroll view or on its content (touches on a subview reach the
// scroll view through the responder chain).
TouchSet touchesWithin(const View* view, const TouchSet& touches, Event* event) {
    // Without an event there is no full list of fingers to filter, so the touches passed in stand
    // for them.
    if (!event) return touches;
    TouchSet out;
    for (const auto& t : event->allTouches()) {
        auto v = t->view();
        if (v && (v.get() == view || v->isDescendantOfView(view))) out.push_back(t);
    }
    return out;
}
}  // namespace

ScrollView::ScrollView() : ScrollView(Rect{}) {}

ScrollView::ScrollView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    // The pinch needs the second finger to be delivered to this view too.
    setMultipleTouchEnabled(true);
}

ScrollView::~ScrollView() = default;

// An unchanged offset returns early, so the delegate hears of real moves alone. The bounds are set
// before the call, so a delegate that reads contentOffset() sees the new value.
void ScrollView::moveOffset(Point offset) {
    Rect b = bounds();
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffsetAnimated(Point offset, bool animated) {
    // A NaN or infinite coordinate would stay in the bounds and spoil later offset arithmetic, so
    // such an offset is ignored whole.
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return;
    moveOffset(offset);
    if (animated) {
        // The weak link lets the view go away before the later turn runs. The delegate is looked
        // up in that turn, so one set in the meantime gets the message.
        kx::Weak<View> weak = std::static_pointer_cast<View>(self());
        RunLoop::main()->perform([weak] {
            auto view = std::static_pointer_cast<ScrollView>(weak.lock());
            if (!view) return;
            if (auto d = view->delegate()) d->scrollViewDidEndScrollingAnimation(*view);
        });
    }
}

void ScrollView::setContentSize(Size size) {
    if (size == contentSize_) return;
    contentSize_ = size;
    setNeedsLayout();
}

void ScrollView::setContentInset(const EdgeInsets& insets) {
    if (insets == contentInset_) return;
    contentInset_ = insets;
    setNeedsLayout();
}

// Insets extend the range below zero: a top inset of 64 gives a smallest y of -64, which leaves 64
// points free above the content.
Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

// The largest offset puts the content's far edge, plus its inset, at the far edge of the bounds:
// height 1000, bottom inset 20 and bounds 480 give 540. Content of height 100 would give a
// negative figure, so the minimum is used instead and the range shrinks to one point.
Point ScrollView::maximumContentOffset() const {
    Point lo = minimumContentOffset();
    Size s = bounds().size;
    return {std::max(lo.x, contentSize_.width + contentInset_.right - s.width),
            std::max(lo.y, contentSize_.height + contentInset_.bottom - s.height)};
}

Point ScrollView::clampedContentOffset(Point offset) const {
    // std::clamp needs lo <= hi, which the std::max in maximumContentOffset ensures.
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    return {std::clamp(offset.x, lo.x, hi.x), std::clamp(offset.y, lo.y, hi.y)};
}

void ScrollView::scrollRectToVisibleAnimated(const Rect& rect, bool animated) {
    if (rect.isNull() || rect.isEmpty()) return;
    Rect r = rect.standardized();
    Point offset = contentOffset();
    Size s = bounds().size;
    // Works on one axis, with lead and trail as the insets. With current 0, size 480 and lead 64,
    // the visible part is 64 to 480. A rectangle from 500 to 540 moves the offset by 540 - 480 =
    // 60, and one from 10 to 50 gives 10 - 64 = -54. A rectangle at least as long as the visible
    // part is aligned by its start.
    auto axis = [](double current, double lead, double trail, double size, double min, double max) {
        double visibleMin = current + lead;
        double visibleSize = size - lead - trail;
        if (max - min >= visibleSize || min < visibleMin) return min - lead;
        if (max > visibleMin + visibleSize) return current + (max - (visibleMin + visibleSize));
        return current;
    };
    Point target{axis(offset.x, contentInset_.left, contentInset_.right, s.width, r.minX(), r.maxX()),
                 axis(offset.y, contentInset_.top, contentInset_.bottom, s.height, r.minY(), r.maxY())};
    // The result is clamped before the comparison, so a rectangle that cannot be brought further
    // into view causes no move and no end-of-animation message.
    target = clampedContentOffset(target);
    if (target != offset) setContentOffsetAnimated(target, animated);
}

void ScrollView::setMinimumZoomScale(double scale) {
    // applyZoom divides by the current scale, so zero, negative and non-finite limits are refused.
    // The new limit takes effect at the next zoom; the present scale is left alone.
    if (std::isfinite(scale) && scale > 0) minimumZoom_ = scale;
}

void ScrollView::setMaximumZoomScale(double scale) {
    if (std::isfinite(scale) && scale > 0) maximumZoom_ = scale;
}

kx::Ref<View> ScrollView::zoomView() {
    auto d = delegate();
    if (!d) return nullptr;
    auto view = d->viewForZoomingInScrollView(*this);
    // The view must be a direct subview, because applyZoom uses its frame as content coordinates
    // of this scroll view.
    return view && view->superview().get() == this ? view : nullptr;
}

// Anchor is a point relative to the visible area's top left corner. For a view 320 wide at x 0,
// scale 1, offset 0 and anchor x 160, zooming to 2 makes it 640 wide and the target offset 160 * 2
// - 160 = 160, so the same content stays under the anchor. Without a view to zoom, the scale does
// not change.
void ScrollView::applyZoom(double scale, Point anchor) {
    auto view = zoomView();
    if (!view) return;
    // The inner std::min keeps the bounds of the clamp in order when the minimum is set above the
    // maximum; the maximum then wins.
    scale = std::clamp(scale, std::min(minimumZoom_, maximumZoom_), maximumZoom_);
    double old = zoomScale_;
    Rect frame = view->frame();
    // What lies under the anchor stays there: find it in unzoomed content coordinates.
    Point offset = contentOffset();
    Point underAnchor{(offset.x + anchor.x - frame.origin.x) / old, (offset.y + anchor.y - frame.origin.y) / old};
    // The unzoomed size is derived from the current frame each time, so a frame changed between
    // zooms is taken as the size at the old scale.
    Size base{frame.size.width / old, frame.size.height / old};
    zoomScale_ = scale;
    view->setFrame(Rect{frame.origin, Size{base.width * scale, base.height * scale}});
    // This has to precede clampedContentOffset, whose range depends on the content size.
    contentSize_ = view->frame().size;
    Point target{frame.origin.x + underAnchor.x * scale - anchor.x, frame.origin.y + underAnchor.y * scale - anchor.y};
    moveOffset(clampedContentOffset(target));
    if (auto d = delegate()) d->scrollViewDidZoom(*this);
}

void ScrollView::setZoomScaleAnimated(double scale, bool) {
    if (!std::isfinite(scale) || scale <= 0) return;
    Size s = bounds().size;
    applyZoom(scale, Point{s.width / 2, s.height / 2});
}

void ScrollView::zoomToRectAnimated(const Rect& rect, bool) {
    auto view = zoomView();
    if (!view || rect.isNull() || rect.isEmpty()) return;
    Rect r = rect.standardized();
    Size s = bounds().size;
    // The smaller ratio makes the whole rectangle fit: 100 by 100 in bounds of 320 by 480 gives
    // 3.2, not 4.8.
    double scale = std::min(s.width / r.width(), s.height / r.height());
    auto d = delegate();
    if (d) d->scrollViewWillBeginZoomingWithView(*this, view.get());
    applyZoom(scale, Point{s.width / 2, s.height / 2});
    // The frame and zoomScale_ are read after applyZoom, since the limits may have reduced the
    // scale. If 3.2 was cut to 2, a rectangle centred at x 100 needs the offset 100 * 2 - 160 =
    // 40.
    Rect frame = view->frame();
    Point target{frame.origin.x + r.midX() * zoomScale_ - s.width / 2,
                 frame.origin.y + r.midY() * zoomScale_ - s.height / 2};
    moveOffset(clampedContentOffset(target));
    if (d) d->scrollViewDidEndZoomingWithViewAtScale(*this, view.get(), zoomScale_);
}

void ScrollView::touchesBeganWithEvent(const TouchSet& touches, Event* event) {
    TouchSet mine = touchesWithin(this, touches, event);
    // Equal limits leave nothing to zoom, so two fingers then fall through to ordinary dragging.
    if (mine.size() >= 2 && zoomView() && maximumZoom_ > minimumZoom_) {
        pinching_ = true;
        trackingTouch_.reset();
        dragging_ = false;
        pinchStartDistance_ = distance(mine[0]->locationInView(nullptr), mine[1]->locationInView(nullptr));
        pinchStartScale_ = zoomScale_;
        zooming_ = true;
        if (auto d = delegate()) d->scrollViewWillBeginZoomingWithView(*this, zoomView().get());
        return;
    }
    // The first finger is kept until it lifts or is cancelled; later ones do not replace it.
    if (touches.empty() || !trackingTouch_.expired() || pinching_) return;
    trackingTouch_ = touches.front();
    touchStart_ = touches.front()->locationInView(nullptr);
    offsetStart_ = contentOffset();
    dragging_ = false;
}

void ScrollView::touchesMovedWithEvent(const TouchSet& touches, Event* event) {
    if (pinching_) {
        TouchSet mine = touchesWithin(this, touches, event);
        // The distance is a divisor below, so a pinch that began with both fingers on one spot
        // does not zoom.
        if (mine.size() < 2 || pinchStartDistance_ <= 0) return;
        Point a = mine[0]->locationInView(this), b = mine[1]->locationInView(this);
        // The scale is measured from the start of the pinch, so rounding does not build up: from
        // scale 1, fingers 100 apart that spread to 150 give 1.5.
        double scale = pinchStartScale_ * distance(a, b) / pinchStartDistance_;
        Point origin = contentOffset();
        // Locations in this view include the content offset, so it is subtracted to give the
        // anchor applyZoom expects.
        applyZoom(scale, Point{(a.x + b.x) / 2 - origin.x, (a.y + b.y) / 2 - origin.y});
        return;
    }
    auto touch = trackingTouch_.lock();
    if (!touch || std::find(touches.begin(), touches.end(), touch) == touches.end()) {
        return View::touchesMovedWithEvent(touches, event);
    }
    // Window coordinates are used because this view's own coordinates shift as its offset changes
    // during the drag.
    Point p = touch->locationInView(nullptr);
    Point delta{p.x - touchStart_.x, p.y - touchStart_.y};
    if (!dragging_) {
        if (!scrollEnabled_ || std::hypot(delta.x, delta.y) < kDragThreshold) return;
        dragging_ = true;
        if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
    }
    // The range is read after the delegate call above, so insets or a content size changed there
    // count at once.
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    // With a range of 0 to 500 and a start of 0, a finger moved down 40 gives v = -40 and an
    // offset of -20. An axis with no room to scroll keeps its start value unless it is set to
    // bounce regardless.
    auto follow = [&](double start, double d, double min, double max, bool always) {
        if (max <= min && !always) return start;
        double v = start - d;
        if (!bounces_) return std::clamp(v, min, max);
        // Past the ends the content follows the finger at half speed.
        if (v < min) return min - (min - v) / 2;
        if (v > max) return max + (v - max) / 2;
        return v;
    };
    moveOffset(Point{follow(offsetStart_.x, delta.x, lo.x, hi.x, alwaysBounceHorizontal_),
                     follow(offsetStart_.y, delta.y, lo.y, hi.y, alwaysBounceVertical_)});
}

void ScrollView::endDrag() {
    Point offset = contentOffset();
    // A refresh control learns how far the content was pulled down before the scroll view
    // settles, so that a refresh it starts holds the content open.
    const double pulled = minimumContentOffset().y - offset.y;
    // The list is copied because a refresh control may alter the subviews while it is being told.
    for (const auto& sub : std::vector<kx::Ref<View>>(subviews())) {
        if (auto refresh = std::dynamic_pointer_cast<RefreshControl>(sub)) {
            refresh->scrollViewDidEndDraggingPulledBy(std::max(0.0, pulled));
        }
    }
    // Computed after the loop, as a refresh control may have changed the insets and with them the
    // range.
    Point target = clampedContentOffset(offset);
    if (pagingEnabled_) {
        Size page = bounds().size;
        // Rounds to the nearest page: with pages 320 wide, 500 / 320 = 1.56 becomes page 2, offset
        // 640. The outer clamp then keeps a partly filled last page within the range.
        auto snap = [](double v, double size) { return size > 0 ? std::round(v / size) * size : v; };
        target = clampedContentOffset(Point{snap(offset.x, page.width), snap(offset.y, page.height)});
    }
    // Cleared before the delegate is called, so isDragging() is already false in the callbacks.
    dragging_ = false;
    bool settles = target != offset;
    if (auto d = delegate()) d->scrollViewDidEndDraggingWillDecelerate(*this, settles);
    if (settles) {
        moveOffset(target);
        if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
    }
}

void ScrollView::touchesEndedWithEvent(const TouchSet& touches, Event* event) {
    if (pinching_) {
        // If none of the fingers is within the view any more, all_of holds for the empty set and
        // the pinch ends as well.
        TouchSet mine = touchesWithin(this, touches, event);
        // The pinch ends when its last finger lifts.
        bool allEnding = std::all_of(mine.begin(), mine.end(), [](const kx::Ref<Touch>& t) {
            return t->phase() == TouchPhase::Ended || t->phase() == TouchPhase::Cancelled;
        });
        if (allEnding) {
            pinching_ = false;
            zooming_ = false;
            if (auto d = delegate()) d->scrollViewDidEndZoomingWithViewAtScale(*this, zoomView().get(), zoomScale_);
        }
        return;
    }
    auto touch = trackingTouch_.lock();
    if (!touch || std::find(touches.begin(), touches.end(), touch) == touches.end()) {
        return View::touchesEndedWithEvent(touches, event);
    }
    // Dropped before endDrag, so isTracking() is false when the delegate hears that the drag is
    // over.
    trackingTouch_.reset();
    // A touch that never became a drag is a tap on the content; the scroll view keeps it.
    if (dragging_) endDrag();
}

void ScrollView::touchesCancelledWithEvent(const TouchSet& touches, Event* event) {
    pinching_ = false;
    zooming_ = false;
    trackingTouch_.reset();
    // A cancelled drag settles like a released one; otherwise content pulled past its end would
    // stay there.
    if (dragging_) endDrag();
    (void)touches;
    (void)event;
}

kx::Value ScrollView::contentOffsetValue() const { return controls::boxPoint(contentOffset()); }
// Goes through the ordinary setter, so an offset set by key is not clamped either.
void ScrollView::setContentOffsetValue(kx::Value v) { setContentOffset(pointFromString(controls::text(v))); }
kx::Value ScrollView::contentSizeValue() const { return controls::boxSize(contentSize_); }
void ScrollView::setContentSizeValue(kx::Value v) { setContentSize(sizeFromString(controls::text(v))); }
kx::Value ScrollView::contentInsetValue() const { return controls::boxInsets(contentInset_); }
void ScrollView::setContentInsetValue(kx::Value v) { setContentInset(edgeInsetsFromString(controls::text(v))); }

}  // namespace plat
