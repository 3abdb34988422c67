#pragma once
// The star-rating control: a transparent slider the user drags, over a KXRatingOverlay that
// shows the stars. The display and edit view of ratings.
#include <functional>

#include "platform/ui/View.h"

namespace plat {
class Control;
class Event;
class Slider;
}  // namespace plat

namespace kx {

class KXRatingOverlay;

class KXRating : public plat::View {
    KX_DECLARE_CLASS(KXRating)

public:
    KXRating();
    explicit KXRating(const plat::Rect& frame);  // initWithFrame:
    ~KXRating() override;

    // The slider's maximum rounded; setting it sets the cells as well (at least 2 for both).
    int maximumValue() const;
    void setMaximumValue(int maximum);
    // The slider's value, rounded up from .3 on.
    int value() const;
    void setValue(int value);
    unsigned alignment() const;
    void setAlignment(unsigned alignment);
    int cellSize() const;
    void setCellSize(int code);

    // Told when the value changes, by the user's drag or from code (the value's observers).
    void setValueObserver(std::function<void(KXRating&)> observer) { valueObserver_ = std::move(observer); }

    // The size of `count` cells of a size code: (count × side) × 1.8 wide, side high; zero for
    // -1 and codes without a side.
    static plat::Size getCGSizeForCellSizeAndCellCount(int code, int count);

    const Ref<plat::Slider>& slider() const { return slider_; }
    const Ref<KXRatingOverlay>& overlay() const { return overlay_; }

    void layoutSubviews() override;

private:
    void setUp();
    void sliderAction();

    Ref<plat::Slider> slider_;
    Ref<KXRatingOverlay> overlay_;
    std::function<void(KXRating&)> valueObserver_;
};

}  // namespace kx
