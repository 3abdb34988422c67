/*
 * Fits an image into a frame by a style and brings the view in or out with a transition; a second
 * view draws a border and a tint. Both ways of starting a transition resolve its number, work out
 * a staged rectangle and hand the pair of rectangles to one animating method. Each animation
 * started, and each immediate show or hide, raises a shared token. An animation's end handler acts
 * only while its own token is still the current one, so a replaced animation cannot change the
 * visibility late.
 */
#include "engine/ui/KXImageView.h"

#include <cstdlib>

#include "engine/types/KXTypeImageHelper.h"
#include "engine/ui/KXStyle.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"

namespace kx {

KX_CLASS(KXImageView, plat::ImageView) { c.getter("animating", &KXImageView::isAnimating); }

KX_CLASS(KXImageSelect, plat::View) {
    c.accessor("displayBorder", &KXImageSelect::displayBorder, &KXImageSelect::setDisplayBorder);
    c.accessor("displaySelected", &KXImageSelect::displaySelected, &KXImageSelect::setDisplaySelected);
}

namespace {
constexpr double kMinimumDuration = 0.1;
constexpr int kTransitionFade = 1;
constexpr int kTransitionRandom = 99;
}  // namespace

KXImageView::KXImageView() = default;
KXImageView::KXImageView(const plat::Rect& frame) : plat::ImageView(frame) {}
KXImageView::~KXImageView() = default;

// The remainder is 0 to 9, so adding 1 gives 1 to 10: a draw of 27 becomes 8. Other numbers pass
// through, so resolving a number twice changes nothing.
int KXImageView::resolvedTransition(int transition) {
    return transition == kTransitionRandom ? static_cast<int>(random() % 10) + 1 : transition;
}

void KXImageView::setupInFrameWithStyle(const plat::Rect& frame, const KXStyle* style) {
    if (style) setBackgroundColor(style->backUIColor());
    // Without an image the default size is fitted; without a style, scaling, alignment and
    // position are all 0 and the background stays as it was.
    const plat::Size imageSize = image() ? image()->size() : plat::Size{};
    const int scaling = style ? static_cast<int>(style->imageScale_) : 0;
    plat::Rect fitted = KXTypeImageHelper::fitRectIntoRectWithScaling(plat::Rect{plat::Point{}, imageSize}, frame,
                                                                     scaling);
    plat::Rect placed = KXTypeImageHelper::placeRectInRectWithAlignmentAndPosition(
        fitted, frame, style ? static_cast<int>(style->elementAlignment_) : 0,
        style ? static_cast<int>(style->elementPosition_) : 0);
    setFrame(placed);
}

void KXImageView::setIntoFrameHiddenWithStyleAndTransitionAndDuration(const plat::Rect& frame, bool hidden,
                                                                     const KXStyle* style, int transition,
                                                                     double duration) {
    setupInFrameWithStyle(frame, style);
    // Resolved before the staging so that the staged rectangle and the animation use the same
    // number. A 99 passed on would be drawn separately by the animating method.
    transition = resolvedTransition(transition);
    // Must follow the setup, which has just made the placed rectangle the view's frame.
    const plat::Rect own = this->frame();
    const plat::Rect staged = KXTypeImageHelper::stageRectOutsideRectForTransition(own, frame, transition);
    if (transition == 0) {
        // A newer state wins over any animation still running.
        ++animationToken_;
        animating_ = false;
        setHidden(hidden);
        return;
    }
    if (hidden) animateFromToEnteringWithTransitionAndDuration(own, staged, false, transition, duration);
    else animateFromToEnteringWithTransitionAndDuration(staged, own, true, transition, duration);
}

void KXImageView::animateInFrameEnteringWithTransitionAndDuration(const plat::Rect& frame, bool entering,
                                                                  int transition, double duration) {
    transition = resolvedTransition(transition);
    const plat::Rect own = this->frame();
    const plat::Rect staged = KXTypeImageHelper::stageRectOutsideRectForTransition(own, frame, transition);
    // Leaving moves out to the staged place; moving in and then hiding would look like an entry.
    if (entering) animateFromToEnteringWithTransitionAndDuration(staged, own, true, transition, duration);
    else animateFromToEnteringWithTransitionAndDuration(own, staged, false, transition, duration);
}

void KXImageView::animateFromToEnteringWithTransitionAndDuration(const plat::Rect& from, const plat::Rect& to,
                                                                 bool entering, int transition, double duration) {
    // Frame and alpha set before the animation block opens are the starting state. Alpha goes back
    // to 1 first because an earlier fade out leaves it at 0.
    setFrame(from);
    setAlpha(1.0);
    transition = resolvedTransition(transition);
    if (entering && transition == kTransitionFade) setAlpha(0);
    const std::string animationId = entering ? "show" : "hide";
    // Raising the token makes the handlers of all earlier animations fail their comparison below.
    const std::uint64_t token = ++animationToken_;
    plat::View::beginAnimationsContext(animationId, Value());
    // A duration of 0.05 becomes 0.1, while 0.3 is kept.
    plat::View::setAnimationDuration(duration > kMinimumDuration ? duration : kMinimumDuration);
    // The handler holds the view weakly, so a pending animation does not keep it alive. The view
    // must already be owned by a shared pointer when this runs.
    Weak<KXImageView> weak = std::static_pointer_cast<KXImageView>(shared_from_this());
    plat::View::setAnimationDidStopHandler([weak, token](const std::string& id, bool finished, const Value&) {
        Ref<KXImageView> self = weak.lock();
        if (!self || self->animationToken_ != token) return;
        self->transitionDoneFinished(id, finished);
    });
    setFrame(to);
    if (transition == kTransitionFade) setAlpha(entering ? 1.0 : 0);
    // Shown for leaving too: the view has to be visible while it moves out, and is hidden only by
    // the end handler.
    setHidden(false);
    animating_ = true;
    plat::View::commitAnimations();
}

// The finished flag is ignored, so an animation cut short still settles the visibility if no newer
// one has taken over.
void KXImageView::transitionDoneFinished(const std::string& animationId, bool) {
    setHidden(animationId == "hide");
    animating_ = false;
}

KXImageSelect::KXImageSelect() = default;
KXImageSelect::KXImageSelect(const plat::Rect& frame) : plat::View(frame) {}
KXImageSelect::~KXImageSelect() = default;

void KXImageSelect::drawRect(const plat::Rect& rect) {
    plat::View::drawRect(rect);
    plat::GraphicsContext* ctx = plat::currentContext();
    if (!ctx) return;
    const plat::Color tint = plat::Color::blackColor().withAlpha(0.4);
    if (displayBorder_) {
        ctx->setStrokeColor(tint);
        ctx->strokeRect(bounds());
    }
    if (displaySelected_) {
        ctx->setFillColor(tint);
        // One unit is left free on each side: bounds of 100 by 50 give a fill of 98 by 48.
        ctx->fillRect(bounds().insetBy(1.0, 1.0));
    }
}

}  // namespace kx
