#pragma once
// A view whose bounds origin is the content offset: it shows a window onto content of
// `contentSize`, scrolled by dragging or from code, with insets around the content, paging,
// and zooming of one content view between a minimum and a maximum scale.
//
// Offsets set from code are taken as given (the platform's behaviour); what the scroll view
// decides itself (the end of a drag, scrollRectToVisible, zooming) stays within the range the
// content and insets allow. Views have no transform here, so zooming resizes the zoomed view's
// frame to its unzoomed size times the scale; its subviews follow by autoresizing.
// Created by name as "UIScrollView".
#include <memory>
#include <optional>

#include "platform/ui/View.h"

namespace plat {

class ScrollView;

// Every operation is optional; the defaults do nothing (no view to zoom).
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    virtual void scrollViewDidEndDraggingWillDecelerate(ScrollView&, bool /*decelerate*/) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    virtual kx::Ref<View> viewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZoomingWithView(ScrollView&, View*) {}
    virtual void scrollViewDidEndZoomingWithViewAtScale(ScrollView&, View*, double /*scale*/) {}
};

class ScrollView : public View {
    KX_DECLARE_CLASS(ScrollView)
public:
    ScrollView();
    explicit ScrollView(const Rect& frame);
    ~ScrollView() override;

    // ---- scrolling
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset) { setContentOffsetAnimated(offset, false); }
    // Animated or not, the offset changes at once; an animated change reports its end to the
    // delegate on a later turn of the main run loop.
    void setContentOffsetAnimated(Point offset, bool animated);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& insets);
    EdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
    void setScrollIndicatorInsets(const EdgeInsets& insets) { indicatorInsets_ = insets; }
    // The smallest and largest offsets the content and insets allow.
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;
    // The offset moved into that range.
    Point clampedContentOffset(Point offset) const;
    // Scrolls as little as needed to show the rectangle (content coordinates) inside the
    // bounds less the insets, within the allowed range. An empty rectangle does nothing.
    void scrollRectToVisibleAnimated(const Rect& rect, bool animated);

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool on) { pagingEnabled_ = on; }
    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool on) { alwaysBounceVertical_ = on; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool on) { alwaysBounceHorizontal_ = on; }
    bool bouncesZoom() const { return bouncesZoom_; }
    void setBouncesZoom(bool on) { bouncesZoom_ = on; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool on) { showsHorizontal_ = on; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool on) { showsVertical_ = on; }
    bool isDragging() const { return dragging_; }
    bool isTracking() const { return !trackingTouch_.expired(); }
    bool isDecelerating() const { return false; }

    // ---- zooming
    double minimumZoomScale() const { return minimumZoom_; }
    void setMinimumZoomScale(double scale);
    double maximumZoomScale() const { return maximumZoom_; }
    void setMaximumZoomScale(double scale);
    double zoomScale() const { return zoomScale_; }
    // Clamped between the minimum and the maximum; zooms the delegate's view (when there is
    // one) about the middle of what is shown.
    void setZoomScale(double scale) { setZoomScaleAnimated(scale, false); }
    void setZoomScaleAnimated(double scale, bool animated);
    // Zooms so that the rectangle (in the zoomed view's unzoomed coordinates) fills the
    // bounds as far as the limits allow, and scrolls it to the middle.
    void zoomToRectAnimated(const Rect& rect, bool animated);
    bool isZooming() const { return zooming_; }

    // Not retained: a delegate that is gone is never called.
    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<ScrollViewDelegate>& delegate) { delegate_ = delegate; }

    // Dragging one finger scrolls; two fingers pinch-zoom when there is a view to zoom. Fingers
    // on the content reach the scroll view through the responder chain, so a content view
    // that pinches must take several fingers (multipleTouchEnabled).
    void touchesBeganWithEvent(const TouchSet& touches, Event* event) override;
    void touchesMovedWithEvent(const TouchSet& touches, Event* event) override;
    void touchesEndedWithEvent(const TouchSet& touches, Event* event) override;
    void touchesCancelledWithEvent(const TouchSet& touches, Event* event) override;

protected:
    // The offset as the bounds' origin, telling the delegate.
    void moveOffset(Point offset);

public:
    // ---- values by key (geometry as its text form, colours as colour objects)
    kx::Value contentOffsetValue() const;
    void setContentOffsetValue(kx::Value v);
    kx::Value contentSizeValue() const;
    void setContentSizeValue(kx::Value v);
    kx::Value contentInsetValue() const;
    void setContentInsetValue(kx::Value v);

private:
    kx::Ref<View> zoomView();
    void applyZoom(double scale, Point anchorInView);
    void endDrag();

    Size contentSize_;
    EdgeInsets contentInset_;
    EdgeInsets indicatorInsets_;
    bool scrollEnabled_ = true;
    bool pagingEnabled_ = false;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool alwaysBounceHorizontal_ = false;
    bool bouncesZoom_ = true;
    bool showsHorizontal_ = true;
    bool showsVertical_ = true;
    double minimumZoom_ = 1;
    double maximumZoom_ = 1;
    double zoomScale_ = 1;
    bool zooming_ = false;
    bool dragging_ = false;
    std::weak_ptr<ScrollViewDelegate> delegate_;

    // Gesture state.
    kx::Weak<Touch> trackingTouch_;
    bool pinching_ = false;
    Point touchStart_;    // window coordinates
    Point offsetStart_;
    double pinchStartDistance_ = 0;
    double pinchStartScale_ = 1;
};

}  // namespace plat
