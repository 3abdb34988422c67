/*
 * Shows one picture, from the bundle or loaded in the background, with a placeholder while there
 * is none, a dimming overlay for selection and optional text and view badges. Setting a URL
 * cancels the running load, clears the picture and either shows a built-in image at once or starts
 * the loader, which reports back through the loadResource methods. Those pass the outcome to
 * setImage and the delegate. setImage decides what is visible, while layoutSubviews places the
 * frames and attaches the badges. Taps on the image view go on to the holder's delegate.
 */
#include "engine/ui/KXImageHolder.h"

#include <algorithm>

#include "engine/config/KXResourceDefinition.h"
#include "engine/foundation/KXLog.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/ui/KXImageView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Error.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace kx {

KX_CLASS(KXImageHolder, plat::View) {
    c.accessor("imageUrl", &KXImageHolder::imageUrlValue, &KXImageHolder::setImageUrlValue);
    c.accessor("style", &KXImageHolder::style, &KXImageHolder::setStyle);
    c.accessor("image", &KXImageHolder::image, &KXImageHolder::setImage);
}

Value KXImageHolder::imageUrlValue() const { return imageUrl() ? Value(*imageUrl()) : Value(); }
void KXImageHolder::setImageUrlValue(Value v) {
    // Any value that is not a string clears the URL.
    setImageUrl(v.isString() ? std::optional<std::string>(v.str()) : std::nullopt);
}

KXImageHolder::KXImageHolder() : KXImageHolder(plat::Rect{}) {}

KXImageHolder::KXImageHolder(const plat::Rect& frame)
    : plat::View(frame),
      imageView_(std::make_shared<KXTapImageView>(plat::Rect{})),
      imageSelect_(std::make_shared<KXImageSelect>(plat::Rect{})) {
    auto styles = KXStyleManager::sharedInstance();
    style_ = styles->getStyle(Value(kKXStyleImage));
    textBadgeStyle = styles->getStyle(Value(kKXStyleTextBadge));
    viewBadgeStyle = styles->getStyle(Value(kKXStyleImageBadge));
    imageView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    // The overlay is half-transparent black and stays hidden until setImage or refreshDisplay
    // finds both a picture and displaySelected.
    imageSelect_->setBackgroundColor(plat::Color::blackColor());
    imageSelect_->setAlpha(0.5);
    imageSelect_->setHidden(true);
    setClipsToBounds(true);
    // Subviews are added once the holder is owned (a view under construction has no owner
    // for them to point back to): back to front, placeholder, image view, overlay.
    setImage(nullptr);
}

KXImageHolder::~KXImageHolder() = default;

// Attaches whatever is not attached yet and can be called repeatedly. In the constructor no shared
// pointer owns the holder, so the call returns at once; later calls from setImage, setImageUrl and
// layoutSubviews make up for it.
void KXImageHolder::ensureImageView() {
    auto self = std::dynamic_pointer_cast<KXImageHolder>(weak_from_this().lock());
    if (!self) return;
    if (!imageView_->delegate()) imageView_->setDelegate(self);
    if (!noImageView_) noImageView_ = std::make_shared<plat::ImageView>(plat::Rect{});
    // Each view is inserted relative to the one before, so this order has to stay: the placeholder
    // must be in place before the image view can go above it, and the image view before the
    // overlay.
    if (noImageView_->superview().get() != this) insertSubviewAtIndex(noImageView_, 0);
    if (imageView_->superview().get() != this) insertSubviewAboveSubview(imageView_, noImageView_);
    if (imageSelect_->superview().get() != this) insertSubviewAboveSubview(imageSelect_, imageView_);
}

void KXImageHolder::setStyle(const Ref<KXStyle>& style) {
    style_ = style;
    setNeedsLayout();
}

Ref<plat::Image> KXImageHolder::getEmptyImage() const { return loader_.emptyImage(); }

void KXImageHolder::setImageUrl(const std::optional<std::string>& url) {
    // When the loader turns the URL down, everything stays as it is, including the picture on
    // show.
    if (!loader_.setUrl(url)) return;
    // The old load must end before a new one starts, because loadResourceFinished shows the data
    // it gets without comparing URLs itself.
    loader_.cancel();
    setImage(nullptr);
    if (!url || url->empty()) return;
    Ref<KXResourceManager> resources = KXResourceManager::sharedInstance();
    // A built-in image is the bundle's, shown at once; one the configuration serves from
    // elsewhere under the built-in's id loads in the background as a URL's does, and shows when
    // it comes (loaded at once, it left the bundle's picture in its place for good).
    Ref<KXResourceDefinition> definition =
        resources->isStandardResource(Value(*url)) ? resources->getResourceDefinition(Value(*url)) : nullptr;
    if (definition && definition->standard) {
        // This path finishes within the call and only logs a failure; the delegate hears about
        // background loads alone.
        Ref<plat::Image> image = resources->loadImage(Value(*url));
        if (!image) loader_.logFailure("the built-in resource has no picture");
        setImage(image);
        return;
    }
    ensureImageView();
    // The loader is handed a shared pointer to the holder, so the holder must already be owned by
    // one when a URL is set; otherwise no load starts.
    auto self = std::dynamic_pointer_cast<KXImageHolder>(weak_from_this().lock());
    if (!self) return;
    loader_.start(*url, self);
}

void KXImageHolder::setNoImageUrl(const std::optional<std::string>& url) {
    if (!loader_.setNoImageUrl(url)) return;
    // setImage fills the placeholder only when it has no picture, so a new placeholder URL has to
    // replace the old one here.
    if (noImageView_) noImageView_->setImage(getEmptyImage());
}

void KXImageHolder::loadResourceFinished(const Value& data) {
    // The loader is told first that the load is over, so a delegate that sets another URL from its
    // callback meets a loader that is already done with this one.
    loader_.ended();
    Ref<Error> why;
    // A null result must come with an error in why, which is read below without a check.
    Ref<plat::Image> loaded = loader_.imageFromData(data, why);
    auto d = delegate_.lock();
    if (!loaded) {
        // Bytes that are no picture are a failed load, not an empty success.
        setImage(nullptr);
        loader_.logFailure(why->localizedDescription());
        if (d) d->didFailLoadingImageHolderWithError(*this, why);
        return;
    }
    setImage(loaded);
    if (d) d->didFinishLoadingImageHolder(*this);
}

// The picture needs no clearing here, since setImageUrl did that before the load began. The error
// may be null: the log then gets a fixed text and the delegate the null itself.
void KXImageHolder::loadResourceFailedWithError(const Ref<Object>&, const Ref<Error>& error) {
    loader_.ended();
    loader_.logFailure(error ? error->localizedDescription() : std::string("no such image"));
    if (auto d = delegate_.lock()) d->didFailLoadingImageHolderWithError(*this, error);
}

// Switches between two states: with a picture, the image view shows and the placeholder is hidden;
// without one, image view and overlay are hidden and the placeholder shows if displayNoImage
// allows it. It also runs in the constructor, where it creates the placeholder before anything can
// be attached.
void KXImageHolder::setImage(const Ref<plat::Image>& image) {
    ensureImageView();
    image_ = image;
    if (image) {
        imageView_->setImage(image);
        imageView_->setHidden(false);
        imageSelect_->setHidden(!displaySelected);
        imageSelect_->setDisplayBorder(displayBorder);
        if (noImageView_) noImageView_->setHidden(true);
    } else {
        if (!noImageView_) noImageView_ = std::make_shared<plat::ImageView>(plat::Rect{});
        ensureImageView();
        if (!noImageView_->image()) noImageView_->setImage(getEmptyImage());
        imageView_->setImage(nullptr);
        imageView_->setHidden(true);
        imageSelect_->setHidden(true);
        noImageView_->setHidden(!displayNoImage);
    }
    setNeedsLayout();
}

// No text removes the badge and its label, while an empty string keeps the label with nothing in
// it. The label gets its parent and frame in layoutSubviews, hence the layout request on both
// paths.
void KXImageHolder::setTextBadge(const std::optional<std::string>& text) {
    if (!text) {
        if (textBadgeView_) textBadgeView_->removeFromSuperview();
        textBadgeView_ = nullptr;
        textBadge_.reset();
        setNeedsLayout();
        return;
    }
    textBadge_ = text;
    if (!textBadgeView_) {
        textBadgeView_ = std::make_shared<plat::Label>(plat::Rect{});
        textBadgeView_->setShadowColor(plat::Color::blackColor());
        textBadgeView_->setShadowOffset({1, 1});
    }
    textBadgeView_->setText(*text);
    setNeedsLayout();
}

void KXImageHolder::setViewBadge(const Ref<plat::View>& badge) {
    // Setting the same badge again leaves it in place; a different one, or null, takes the old
    // badge off the screen.
    if (viewBadge_ && viewBadge_ != badge) viewBadge_->removeFromSuperview();
    viewBadge_ = badge;
    setNeedsLayout();
}

// Works out the badge square, 15 points in a holder up to 50 wide or high and 20 otherwise, kept 2
// points from the edges. In a 100 by 80 holder, alignment 3 and position 4 give x = 78 and y = 58.
// Values without a case of their own fall to the left or top.
plat::Rect KXImageHolder::viewBadgeRect() const {
    if (!viewBadge_) return {};
    const double w = bounds().size.width, h = bounds().size.height;
    const double s = (w <= 50 || h <= 50) ? 15 : 20;
    const unsigned alignment = viewBadgeStyle ? viewBadgeStyle->elementAlignment_ : 0;
    const unsigned position = viewBadgeStyle ? viewBadgeStyle->elementPosition_ : 0;
    const double x = alignment == 2 ? (w - s) / 2 : alignment == 3 ? w - s - 2 : 2;
    const double y = position == 3 ? (h - s) / 2 : position == 4 ? h - s - 2 : 2;
    return {x, y, s, s};
}

bool KXImageHolder::pointIsInViewBadge(plat::Point point) const {
    return viewBadge_ && viewBadgeRect().contains(point);
}

plat::Rect KXImageHolder::imageWindowRect() const {
    if (!superview() || !image_) return {};
    // Climbs to the outermost view, so the result is in the coordinates of the root of the
    // hierarchy.
    const plat::View* top = imageView_.get();
    while (top->superview()) top = top->superview().get();
    return imageView_->convertRectToView(imageView_->bounds(), top);
}

void KXImageHolder::refreshDisplay() {
    imageView_->setImage(image_);
    setNeedsDisplay();
    imageView_->setNeedsDisplay();
    if (noImageView_) noImageView_->setNeedsDisplay();
    imageSelect_->setNeedsDisplay();
    if (image_) {
        bringSubviewToFront(imageView_);
        // The overlay is raised after the image view, so it ends up on top of it again.
        bringSubviewToFront(imageSelect_);
        imageView_->setHidden(false);
        imageSelect_->setHidden(!displaySelected);
        if (noImageView_) noImageView_->setHidden(true);
    }
}

void KXImageHolder::refresh() {
    Ref<plat::View> parent = superview();
    if (!parent) return;
    // Removal may release the parent's hold on this view, so a shared pointer keeps it alive until
    // it is added back. It returns as the last subview, in front of its siblings.
    auto self = std::static_pointer_cast<plat::View>(shared_from_this());
    removeFromSuperview();
    parent->addSubview(self);
}

void KXImageHolder::layoutSubviews() {
    ensureImageView();
    const plat::Rect bounds = this->bounds();
    const KXStyle* style = style_.get();
    plat::Rect box = bounds;
    if (format != "p[std]") {
        const plat::Size measured = KXTypeImageHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
            Value(image_), "", format, style_, std::min(bounds.size.width, bounds.size.height));
        // The measured box sits in the bottom right corner: 60 by 40 in a holder of 100 by 80
        // starts at (40, 40).
        box = {bounds.size.width - measured.width, bounds.size.height - measured.height, measured.width,
               measured.height};
    }
    const Value back = style && style->backColor() ? Value(*style->backColor()) : Value();
    // Only a fully opaque colour may mark the views as opaque, since an opaque view promises to
    // cover what is behind it.
    if (style && KXStyle::alphaComponentFromColorString(back) == 255) {
        for (plat::View* v : {static_cast<plat::View*>(this), static_cast<plat::View*>(imageView_.get()),
                              static_cast<plat::View*>(noImageView_.get())}) {
            if (!v) continue;
            v->setOpaque(true);
            v->setBackgroundColor(style->backUIColor());
        }
    } else {
        setOpaque(false);
        setBackgroundColor(plat::Color::clearColor());
        // In the translucent case the holder itself stays clear and only the two inner views take
        // the colour, so it is not blended twice. A style with a generated background leaves them
        // clear as well.
        const plat::Color fill = !style || style->genBackColor() != 0 ? plat::Color::clearColor() : style->backUIColor();
        for (plat::View* v : {static_cast<plat::View*>(imageView_.get()), static_cast<plat::View*>(noImageView_.get())}) {
            if (!v) continue;
            v->setOpaque(false);
            v->setBackgroundColor(fill);
        }
    }
    if (displayBorder && style) {
        layer().setBorderColor(style->borderUIColor());
        layer().setBorderWidth(style->actualBorderSize());
    }
    plat::Rect imageFrame = box;
    if (image_) {
        const plat::Size size = image_->size();
        const int scale = style ? static_cast<int>(style->imageScale_) : 0;
        const int alignment = style ? static_cast<int>(style->elementAlignment_) : 0;
        int position = style ? static_cast<int>(style->elementPosition_) : 0;
        // Positions 1 and 5 are treated as 2 and 4; the others pass through unchanged.
        position = position == 1 ? 2 : position == 5 ? 4 : position;
        plat::Rect fitted = KXTypeImageHelper::fitRectIntoRectWithScaling({0, 0, size.width, size.height}, box, scale);
        imageFrame = KXTypeImageHelper::placeRectInRectWithAlignmentAndPosition(fitted, box, alignment, position);
    }
    imageView_->setFrame(imageFrame);
    // The overlay follows the fitted picture rather than the whole holder, so only the picture is
    // dimmed.
    imageSelect_->setFrame(imageFrame);
    if (noImageView_) {
        plat::Rect placeholder = box;
        if (!stretchNoImage && noImageView_->image()) {
            const plat::Size size = noImageView_->image()->size();
            plat::Rect fitted = KXTypeImageHelper::fitRectIntoRectWithScaling({0, 0, size.width, size.height}, box, 6);
            placeholder = KXTypeImageHelper::placeRectInRectWithAlignmentAndPosition(fitted, box, 2, 3);
        }
        noImageView_->setFrame(placeholder);
    }
    // Unlike in setImage, a holder with no picture and displayNoImage off keeps its empty image
    // view visible, so badges attached to it still show.
    const bool placeholderShown = displayNoImage && !image_;
    if (textBadgeView_) {
        // The label is detached and added again each time, because its parent changes between
        // image view and placeholder as pictures come and go.
        textBadgeView_->removeFromSuperview();
        const KXStyle* badge = textBadgeStyle.get();
        if (badge) {
            textBadgeView_->setBackgroundColor(badge->backUIColor());
            textBadgeView_->setFont(KXUserInterface::getFontFromStyle(badge));
            textBadgeView_->setTextColor(badge->foreUIColor());
        }
        const unsigned a = badge ? badge->elementAlignment_ : 0;
        textBadgeView_->setTextAlignment(a == 2 ? plat::TextAlignment::Center
                                         : a == 3 ? plat::TextAlignment::Right
                                                  : plat::TextAlignment::Left);
        // These sizes come from the frame set above, so the badge has to be laid out after the
        // image view. In a view 120 high, the strip of 20 starts at 50 for position 3, at 0 for
        // position 2 and at 100 otherwise.
        const double h = imageView_->bounds().size.height, w = imageView_->bounds().size.width;
        const unsigned p = badge ? badge->elementPosition_ : 0;
        const double y = p == 3 ? (h - 20) / 2 : p == 2 ? 0 : h - 20;
        textBadgeView_->setFrame({0, y, w, 20});
        if (!placeholderShown || !noImageView_) imageView_->addSubview(textBadgeView_);
        else noImageView_->addSubview(textBadgeView_);
    }
    if (viewBadge_) {
        viewBadge_->setFrame(viewBadgeRect());
        if (viewBadgeStyle) viewBadge_->setBackgroundColor(viewBadgeStyle->backUIColor());
        viewBadge_->removeFromSuperview();
        // Unlike the text badge, the view badge is left off while the placeholder shows.
        if (!placeholderShown) imageView_->addSubview(viewBadge_);
    }
    lastSelectPoint_ = {};
    imageView_->setHidden(placeholderShown);
    if (noImageView_) noImageView_->setHidden(!placeholderShown);
}

// ---- taps of the image, passed on with the holder as sender

void KXImageHolder::didTapImageView(KXTapImageView&) {
    // The delegate is held weakly, so here and in the methods below a tap is dropped once the
    // delegate is gone.
    if (auto d = delegate_.lock()) d->didTapImageHolder(*this);
}
bool KXImageHolder::takesAreaTaps() const {
    auto d = delegate_.lock();
    // Without a delegate the answer is no.
    return d && d->takesAreaTaps();
}
void KXImageHolder::didTapImageViewInPathIndex(KXTapImageView&, long index) {
    if (auto d = delegate_.lock()) d->didTapImageHolderInPathIndex(*this, index);
}
void KXImageHolder::didSingleTapImageViewAtPoint(KXTapImageView&, plat::Point point) {
    if (auto d = delegate_.lock()) d->didSingleTapImageHolderAtPoint(*this, point);
}
void KXImageHolder::didDoubleTapImageViewAtPoint(KXTapImageView&, plat::Point point) {
    if (auto d = delegate_.lock()) d->didDoubleTapImageHolderAtPoint(*this, point);
}
void KXImageHolder::didTwoFingerTapImageViewAtPoint(KXTapImageView&, plat::Point point) {
    if (auto d = delegate_.lock()) d->didTwoFingerTapImageHolderAtPoint(*this, point);
}

void KXImageHolder::touchesBeganWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    // Touches that reach the holder itself are handed to the image view, so it can recognise taps
    // there too and report them through the methods above.
    imageView_->touchesBeganWithEvent(touches, event);
}
void KXImageHolder::touchesMovedWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    imageView_->touchesMovedWithEvent(touches, event);
}
void KXImageHolder::touchesEndedWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    imageView_->touchesEndedWithEvent(touches, event);
}
void KXImageHolder::touchesCancelledWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    imageView_->touchesCancelledWithEvent(touches, event);
}

}  // namespace kx
