/*
 * Moves a label's text to the top, middle or bottom of its bounds by correcting the text rectangle
 * that the base label measures, and draws the text in that corrected rectangle.
 */
#include "engine/ui/KXLabel.h"

#include <typeinfo>

namespace kx {

KX_CLASS(KXLabel, plat::Label) {
    c.accessor("position", &KXLabel::position, &KXLabel::setPosition);
}

KXLabel::KXLabel() : KXLabel(plat::Rect{}) {}

KXLabel::KXLabel(const plat::Rect& frame) : plat::Label(frame) {}

KXLabel::~KXLabel() = default;

void KXLabel::setPosition(unsigned position) {
    position_ = position;
    setNeedsDisplay();
}

// True for this exact class only; a subclass has to answer for itself.
bool KXLabel::drawsTextOnly() const { return typeid(*this) == typeid(KXLabel); }

plat::Rect KXLabel::textRectForBoundsLimitedToNumberOfLines(const plat::Rect& bounds, int numberOfLines) const {
    // The base gives size and horizontal place; only y is replaced. With bounds at y 10, 40 high,
    // and text 16 high, y becomes 10, 22 or 34 for top, middle and bottom.
    plat::Rect r = plat::Label::textRectForBoundsLimitedToNumberOfLines(bounds, numberOfLines);
    const double top = bounds.origin.y, height = bounds.size.height;
    if (position_ == kPositionTop) r.origin.y = top;
    else if (position_ == kPositionBottom) r.origin.y = top + height - r.size.height;
    else r.origin.y = top + (height - r.size.height) / 2;
    return r;
}

void KXLabel::drawTextInRect(const plat::Rect& rect) {
    plat::Label::drawTextInRect(textRectForBoundsLimitedToNumberOfLines(rect, numberOfLines()));
}

}  // namespace kx
