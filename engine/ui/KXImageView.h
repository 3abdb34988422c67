#pragma once
// The engine's image view: fits and places its image inside a frame by a style, and shows or
// hides itself with a sliding, growing or fading transition, telling its owner whether an
// animation is running. The layered-image screens and the tap image view build on it.
#include <cstdint>
#include <string>

#include "platform/ui/ImageView.h"

namespace kx {

class KXStyle;

class KXImageView : public plat::ImageView {
    KX_DECLARE_CLASS(KXImageView)

public:
    KXImageView();
    explicit KXImageView(const plat::Rect& frame);  // initWithFrame:
    ~KXImageView() override;

    bool isAnimating() const { return animating_; }

    // Background from the style's back colour; the image's size fitted into the frame by the
    // style's image scale and placed by its alignment and position becomes the view's frame.
    void setupInFrameWithStyle(const plat::Rect& frame, const KXStyle* style);
    // Sets the view up in the frame, then shows or hides it with the transition (0: at once;
    // 99: one of 1 to 10 at random).
    void setIntoFrameHiddenWithStyleAndTransitionAndDuration(const plat::Rect& frame, bool hidden,
                                                             const KXStyle* style, int transition, double duration);
    // Slides (or fades) the view between its current frame and the staged place outside the
    // frame: in when entering, out when leaving (and hidden at the end).
    void animateInFrameEnteringWithTransitionAndDuration(const plat::Rect& frame, bool entering, int transition,
                                                         double duration);
    // From one rectangle to the other; at least 0.1 seconds.
    void animateFromToEnteringWithTransitionAndDuration(const plat::Rect& from, const plat::Rect& to, bool entering,
                                                        int transition, double duration);
    // The end of an animation: hidden after "hide", shown otherwise, no longer animating.
    void transitionDoneFinished(const std::string& animationId, bool finished);

    // 99 becomes one of 1 to 10.
    static int resolvedTransition(int transition);

private:
    bool animating_ = false;
    // The animation whose end counts; an end of an animation that a newer one replaced is
    // ignored.
    std::uint64_t animationToken_ = 0;
};

// The thin overlay an image holder lays over its image: a border and a selection tint.
class KXImageSelect : public plat::View {
    KX_DECLARE_CLASS(KXImageSelect)

public:
    KXImageSelect();
    explicit KXImageSelect(const plat::Rect& frame);
    ~KXImageSelect() override;

    // The owner asks for a redraw after changing them.
    bool displayBorder() const { return displayBorder_; }
    void setDisplayBorder(bool on) { displayBorder_ = on; }
    bool displaySelected() const { return displaySelected_; }
    void setDisplaySelected(bool on) { displaySelected_ = on; }

    void drawRect(const plat::Rect& rect) override;

private:
    bool displayBorder_ = false;
    bool displaySelected_ = false;
};

}  // namespace kx
