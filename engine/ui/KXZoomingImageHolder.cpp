/*
 * Shows one image in a zoomable scroll view, or a placeholder while there is none. Setting a URL
 * clears the image and starts a load; the result comes back through the loadResource callbacks,
 * which set the image and tell the delegate. setImage only swaps contents and visibility and asks
 * for a layout; the fitting, the zoom limits and the colours are worked out in layoutSubviews,
 * which compares the image and view sizes with those of the last pass. Taps on the inner image
 * view are forwarded to a weakly held delegate.
 */
#include "engine/ui/KXZoomingImageHolder.h"

#include "engine/resources/KXResourceManager.h"

#include <algorithm>
#include <cmath>

#include "engine/types/KXTypeImageHelper.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Error.h"
#include "platform/ui/ImageView.h"

namespace kx {

KX_CLASS(KXZoomingImageHolder, plat::ScrollView) {}

KXZoomingImageHolder::KXZoomingImageHolder() : KXZoomingImageHolder(plat::Rect{}) {}

KXZoomingImageHolder::KXZoomingImageHolder(const plat::Rect& frame)
    : plat::ScrollView(frame),
      imageFrame_(std::make_shared<plat::View>(plat::Rect{})),
      imageView_(std::make_shared<KXTapImageView>(plat::Rect{})) {
    style = KXStyleManager::sharedInstance()->getStyle(Value(kKXStyleImage));
    imageView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    setClipsToBounds(true);
    setBouncesZoom(true);
    // Creates the placeholder at once. No shared pointer owns the holder yet, so the call to
    // ensureSubviews inside does nothing here, and a later setImage or layout attaches the views.
    setImage(nullptr);
}

KXZoomingImageHolder::~KXZoomingImageHolder() = default;

// Subviews and delegates are set once the holder is owned.
void KXZoomingImageHolder::ensureSubviews() {
    // During construction there is no owner to lock, and the delegates need a shared pointer to
    // the holder. Each step below first checks whether it is already done, so the method can be
    // called repeatedly and also picks up a placeholder created later.
    auto self = std::dynamic_pointer_cast<KXZoomingImageHolder>(weak_from_this().lock());
    if (!self) return;
    if (!delegate()) setDelegate(self);
    if (!imageView_->delegate()) imageView_->setDelegate(self);
    if (imageView_->superview() != imageFrame_) imageFrame_->addSubview(imageView_);
    if (imageFrame_->superview().get() != this) addSubview(imageFrame_);
    if (noImageView_ && noImageView_->superview().get() != this) addSubview(noImageView_);
}

Ref<plat::Image> KXZoomingImageHolder::getEmptyImage() const { return loader_.emptyImage(); }

void KXZoomingImageHolder::setImageUrl(const std::optional<std::string>& url) {
    // When the loader answers false, the present image and any running load are left alone.
    if (!loader_.setUrl(url)) return;
    // The old load is stopped and the old image cleared before the new load starts, so the
    // placeholder shows meanwhile. A null or empty URL ends there, which makes it the way to clear
    // the holder.
    loader_.cancel();
    setImage(nullptr);
    if (!url || url->empty()) return;
    auto self = std::dynamic_pointer_cast<KXZoomingImageHolder>(weak_from_this().lock());
    // A holder not yet owned by a shared pointer keeps the URL but starts no load.
    if (!self) return;
    KXResourceManager::ResolvedText resolved;
    loader_.start(*url, self);
}

void KXZoomingImageHolder::setNoImageUrl(const std::optional<std::string>& url) {
    if (!loader_.setNoImageUrl(url)) return;
    // Without a placeholder view nothing is lost: setImage creates it when needed and asks the
    // loader for the empty image then.
    if (noImageView_) noImageView_->setImage(getEmptyImage());
}

void KXZoomingImageHolder::loadResourceFinished(const Value& data) {
    // The loader is told first, on success and failure alike, before the delegate is called and
    // might set another URL.
    loader_.ended();
    Ref<Error> why;
    Ref<plat::Image> loaded = loader_.imageFromData(data, why);
    auto d = holderDelegate_.lock();
    if (!loaded) {
        setImage(nullptr);
        loader_.logFailure(why->localizedDescription());
        if (d) d->didFailLoadingZoomingImageHolderWithError(*this, why);
        return;
    }
    // Set before the delegate is told, so image() already answers the new image inside the
    // callback.
    setImage(loaded);
    if (d) d->didFinishLoadingZoomingImageHolder(*this);
}

void KXZoomingImageHolder::loadResourceFailedWithError(const Ref<Object>&, const Ref<Error>& error) {
    // The image is not touched here, as setImageUrl cleared it when the load began. The error may
    // be null, and the delegate then gets that null.
    loader_.ended();
    loader_.logFailure(error ? error->localizedDescription() : std::string("no such image"));
    if (auto d = holderDelegate_.lock()) d->didFailLoadingZoomingImageHolderWithError(*this, error);
}

void KXZoomingImageHolder::setImage(const Ref<plat::Image>& image) {
    image_ = image;
    if (image) {
        imageView_->setImage(image);
        imageFrame_->setHidden(false);
        if (noImageView_) noImageView_->setHidden(true);
    } else {
        // The placeholder is created on demand and reused. It gets the empty image only if it has
        // none, and stays hidden when displayNoImage is off.
        if (!noImageView_) noImageView_ = std::make_shared<plat::ImageView>(plat::Rect{});
        if (!noImageView_->image()) noImageView_->setImage(getEmptyImage());
        imageView_->setImage(nullptr);
        imageFrame_->setHidden(true);
        noImageView_->setHidden(!displayNoImage);
    }
    ensureSubviews();
    // The new image has no frame or zoom limits of its own until layoutSubviews has run.
    setNeedsLayout();
}

void KXZoomingImageHolder::refresh() {
    Ref<plat::View> parent = superview();
    if (!parent) return;
    // This reference keeps the holder alive between the two calls, since the parent may be its
    // only owner.
    auto self = std::static_pointer_cast<plat::View>(shared_from_this());
    removeFromSuperview();
    parent->addSubview(self);
}

// The larger the scale, the smaller the rectangle: for a 320 by 480 frame, scale 2 around (160,
// 240) gives a 160 by 240 rectangle at (80, 120). The scale must not be zero.
plat::Rect KXZoomingImageHolder::zoomRectForScaleWithCenter(float scale, plat::Point center) const {
    const plat::Size size{frame().size.width / scale, frame().size.height / scale};
    return {center.x - size.width / 2, center.y - size.height / 2, size.width, size.height};
}

void KXZoomingImageHolder::zoomHome() {
    zoomToCGRect(zoomRectForScaleWithCenter(static_cast<float>(homeZoom_), imageView_->center()));
}

void KXZoomingImageHolder::zoomIn(double factor) {
    // isfinite also stops NaN, which the comparison with zero would let through.
    if (!std::isfinite(factor) || factor <= 0) return;
    zoomToCGRect(zoomRectForScaleWithCenter(static_cast<float>(zoomScale() * factor), imageView_->center()));
}

void KXZoomingImageHolder::zoomOut(double factor) {
    // A factor of zero (or less) has no meaning: nothing zooms.
    if (!std::isfinite(factor) || factor <= 0) return;
    zoomToCGRect(zoomRectForScaleWithCenter(static_cast<float>(zoomScale() / factor), imageView_->center()));
}

void KXZoomingImageHolder::zoomToCGRect(const plat::Rect& rect) { zoomToRectAnimated(rect, true); }

void KXZoomingImageHolder::layoutSubviews() {
    ensureSubviews();
    const double bw = bounds().size.width, bh = bounds().size.height;
    if (noImageView_) noImageView_->setFrame(bounds());
    // With any other format the pass ends here: only the placeholder is placed, and colours, zoom
    // and image frame stay as they are.
    if (format != "p[std]") return;
    const KXStyle* s = style.get();
    const Value back = s && s->backColor() ? Value(*s->backColor()) : Value();
    // Views are marked opaque only when the style's background has full alpha; anything less, or
    // no style, takes the see-through branch.
    if (s && KXStyle::alphaComponentFromColorString(back) == 255) {
        for (plat::View* v : {static_cast<plat::View*>(this), imageFrame_.get(), static_cast<plat::View*>(imageView_.get()),
                              static_cast<plat::View*>(noImageView_.get())}) {
            if (!v) continue;
            v->setOpaque(true);
            v->setBackgroundColor(s->backUIColor());
        }
    } else {
        setOpaque(false);
        // A missing style counts as generated, which also keeps the colour choice below from
        // reading through a null style.
        const bool generated = !s || s->genBackColor() != 0;
        setBackgroundColor(plat::Color::clearColor());
        imageFrame_->setBackgroundColor(plat::Color::clearColor());
        for (plat::View* v : {static_cast<plat::View*>(imageView_.get()), static_cast<plat::View*>(noImageView_.get())}) {
            if (!v) continue;
            v->setOpaque(false);
            v->setBackgroundColor(generated ? plat::Color::clearColor() : s->backUIColor());
        }
    }
    if (!image_) {
        // With nothing to show, all limits are 1 and zooming has no effect. Clearing the
        // remembered size makes the next image count as new, even one as large as the last.
        setMinimumZoomScale(1);
        setMaximumZoomScale(1);
        setZoomScale(1);
        homeZoom_ = 1;
        oldImageSize_ = {};
    } else {
        const plat::Size size = image_->size();
        const bool newImage = size != oldImageSize_;
        const bool newBounds = bounds().size != oldBoundsSize_;
        // A layout in which neither size changed leaves the user's zoom and scroll position alone.
        if (newImage || newBounds) {
            // A new size of the view (a rotation) refits the same image, keeping how far the
            // user had zoomed; a new image starts at home.
            const double keep = newImage ? homeZoom_ : zoomScale() / homeZoom_;
            // The limits are widened to take in 1 before the zoom is reset, whatever minZoom or
            // maxZoom set last time. The frame and content size below are then set unzoomed.
            setMinimumZoomScale(std::min(minimumZoomScale(), 1.0));
            setMaximumZoomScale(std::max(maximumZoomScale(), 1.0));
            setZoomScale(1);
            imageFrame_->removeFromSuperview();
            imageFrame_->setFrame({0, 0, bw, bh});
            addSubview(imageFrame_);
            setContentSize({bw, bh});
            setContentOffset({0, 0});
            const int scaling = s ? static_cast<int>(s->imageScale_) : 0;
            const int alignment = s ? static_cast<int>(s->elementAlignment_) : 0;
            int position = s ? static_cast<int>(s->elementPosition_) : 0;
            // Positions 1 and 5 are treated as 2 and 4 here; the others pass unchanged.
            position = position == 1 ? 2 : position == 5 ? 4 : position;
            const plat::Rect box{0, 0, bw, bh};
            const plat::Rect fitted =
                KXTypeImageHelper::fitRectIntoRectWithScaling({0, 0, size.width, size.height}, box, scaling);
            imageView_->setFrame(KXTypeImageHelper::placeRectInRectWithAlignmentAndPosition(fitted, box, alignment, position));
            // A minZoom of 0 makes home the lower limit.
            const double least = minZoom != 0 ? minZoom : homeZoom_;
            double most = maxZoom;
            // In a view 320 wide, an image 600 wide is under 640 and may be zoomed to 2.5 times
            // home.
            if (most == 0) most = size.width < 2 * bw ? homeZoom_ * 2.5 : homeZoom_;
            setMinimumZoomScale(least);
            setMaximumZoomScale(most);
            // Comes after the new limits. A user who had zoomed to 2 before a rotation is back at
            // 2 afterwards, provided the limits allow it.
            setZoomScale(newImage ? homeZoom_ : keep);
            oldImageSize_ = size;
        }
    }
    // Recorded without an image too, so the next pass compares against the current view.
    oldBoundsSize_ = bounds().size;
    if (noImageView_) {
        plat::Rect placeholder{0, 0, bw, bh};
        // A stretched placeholder fills the whole view; otherwise its image is fitted into the
        // view and then placed there. One without an image keeps the full size.
        if (!stretchNoImage && noImageView_->image()) {
            const plat::Size size = noImageView_->image()->size();
            const plat::Rect fitted =
                KXTypeImageHelper::fitRectIntoRectWithScaling({0, 0, size.width, size.height}, placeholder, 6);
            placeholder = KXTypeImageHelper::placeRectInRectWithAlignmentAndPosition(fitted, placeholder, 2, 3);
        }
        noImageView_->setFrame(placeholder);
    }
    lastTapPoint_ = {};
}

// ---- taps, passed on with the holder as sender

void KXZoomingImageHolder::didTapImageView(KXTapImageView&) {
    // Locking keeps the delegate alive during the call; once it is gone, taps are dropped.
    if (auto d = holderDelegate_.lock()) d->didTapZoomingImageHolder(*this);
}
bool KXZoomingImageHolder::takesAreaTaps() const {
    auto d = holderDelegate_.lock();
    // Without a delegate the answer is false.
    return d && d->takesAreaTaps();
}
void KXZoomingImageHolder::didTapImageViewInPathIndex(KXTapImageView&, long index) {
    if (auto d = holderDelegate_.lock()) d->didTapZoomingImageHolderInPathIndex(*this, index);
}
void KXZoomingImageHolder::didSingleTapImageViewAtPoint(KXTapImageView&, plat::Point point) {
    // The point is passed on as the image view reported it, not converted to the holder's
    // coordinates.
    if (auto d = holderDelegate_.lock()) d->didSingleTapZoomingImageHolderAtPoint(*this, point);
}
void KXZoomingImageHolder::didDoubleTapImageViewAtPoint(KXTapImageView&, plat::Point point) {
    if (auto d = holderDelegate_.lock()) d->didDoubleTapZoomingImageHolderAtPoint(*this, point);
}
void KXZoomingImageHolder::didTwoFingerTapImageViewAtPoint(KXTapImageView&, plat::Point point) {
    if (auto d = holderDelegate_.lock()) d->didTwoFingerTapZoomingImageHolderAtPoint(*this, point);
}

}  // namespace kx
