/*
 * Lets the user set a rating by dragging an invisible slider laid over a row of stars. The slider
 * holds the value, possibly fractional, and the overlay draws a whole count derived from it. A
 * drag goes from the slider through sliderAction to the overlay and then the observer, while
 * setValue writes to both children itself. Any new way of changing the value has to keep the two
 * in step.
 */
#include "engine/ui/KXRating.h"

#include <algorithm>

#include "engine/ui/KXRatingOverlay.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/ui/Control.h"
#include "platform/ui/Slider.h"

namespace kx {

KX_CLASS(KXRating, plat::View) {
    c.accessor("maximumValue", &KXRating::maximumValue, &KXRating::setMaximumValue);
    c.accessor("value", &KXRating::value, &KXRating::setValue);
    c.accessor("alignment", &KXRating::alignment, &KXRating::setAlignment);
    c.accessor("cellSize", &KXRating::cellSize, &KXRating::setCellSize);
}

namespace {
constexpr double kSliderHeight = 23.0;
constexpr int kMinimumCells = 2;
}  // namespace

KXRating::KXRating() { setUp(); }
KXRating::KXRating(const plat::Rect& frame) : plat::View(frame) { setUp(); }
KXRating::~KXRating() = default;

void KXRating::setUp() {
    setBackgroundColor(plat::Color::clearColor());
    setOpaque(false);
    overlay_ = std::make_shared<KXRatingOverlay>(plat::Rect{});
    slider_ = std::make_shared<plat::Slider>(plat::Rect{});
    slider_->addAction([this](plat::Control&, plat::Event*) { sliderAction(); }, plat::ControlEventValueChanged);
    slider_->setBackgroundColor(plat::Color::clearColor());
    // Clear thumb and track images leave only the stars visible. If the image cannot be loaded,
    // the slider keeps its standard look.
    if (Ref<plat::Image> clear = plat::Image::named("Images/ClearSquare.png")) {
        slider_->setThumbImageForState(clear, plat::ControlStateNormal);
        Ref<plat::Image> track = clear->stretchable(2, 0);
        slider_->setMinimumTrackImageForState(track, plat::ControlStateNormal);
        slider_->setMaximumTrackImageForState(track, plat::ControlStateNormal);
    }
    slider_->setMinimumValue(0);
    slider_->setMaximumValue(5.0);
    slider_->setContinuous(true);
    slider_->setValue(0);
    // The slider goes in after the overlay, so it lies on top and receives the touches.
    addSubview(overlay_);
    addSubview(slider_);
}

// Adding 0.5 before the fraction is dropped rounds to the nearest: 5.0 becomes 5.5 and gives 5.
int KXRating::maximumValue() const { return checkedInteger<int>(slider_->maximumValue() + 0.5); }

void KXRating::setMaximumValue(int maximum) {
    // The overlay never shows fewer than two cells; the slider's range follows it.
    maximum = std::max(maximum, kMinimumCells);
    slider_->setMaximumValue(maximum);
    overlay_->setCells(maximum);
}

// 2.2 + 0.7 = 2.9 gives 2, while 2.5 + 0.7 = 3.2 gives 3.
int KXRating::value() const { return checkedInteger<int>(slider_->value() + 0.7); }

void KXRating::setValue(int value) {
    // Compared before the slider moves, or the old value would be lost. With the slider at 2.5 the
    // value already reads 3, so setting 3 moves the slider to 3 without telling the observer.
    const bool changed = value != this->value();
    slider_->setValue(value);
    overlay_->setCount(value);
    // Observers of the value hear of changes made from code too.
    if (changed && valueObserver_) valueObserver_(*this);
}

unsigned KXRating::alignment() const { return overlay_->alignment(); }
void KXRating::setAlignment(unsigned alignment) { overlay_->setAlignment(alignment); }
int KXRating::cellSize() const { return overlay_->cellSize(); }
void KXRating::setCellSize(int code) { overlay_->setCellSize(code); }

void KXRating::sliderAction() {
    // Must round as value() does, or the stars would disagree with the value reported. The slider
    // itself stays where the finger left it. The observer is called for each slider event, even
    // when the whole number is unchanged, as from 2.4 to 2.6, which both give 3.
    overlay_->setCount(checkedInteger<int>(slider_->value() + 0.7));
    if (valueObserver_) valueObserver_(*this);
}

plat::Size KXRating::getCGSizeForCellSizeAndCellCount(int code, int count) {
    double side = 0;
    switch (code) {
        case -6: side = 30; break;
        case -5: side = 25; break;
        case -4: side = 20; break;
        case -3: side = 15; break;
        case -2: side = 10; break;
        default: return {0, 0};
    }
    // Each cell takes 1.8 times its side, which leaves room between stars: five cells of code -4
    // give 5 × 20 = 100, times 1.8, so 180 wide and 20 high.
    return {static_cast<double>(checkedInteger<int>(count * side)) * 1.8, side};
}

void KXRating::layoutSubviews() {
    plat::View::layoutSubviews();
    const plat::Rect b = bounds();
    overlay_->setFrame(b);
    const double w = b.width(), h = b.height();
    if (h >= kSliderHeight) slider_->setFrame({0, 0, w, h});
    else slider_->setFrame({0, -(kSliderHeight - h) * 0.5, w, h});
}

}  // namespace kx
