/*
 * Draws a pin as a line with a round head on top and places it so that its lower end marks the
 * annotation's point. Setting a colour only stores it and asks for a redraw; drawRect then gets
 * the resulting colour from headColor.
 */
#include "platform/ui/PinAnnotationView.h"

#include "platform/graphics/GraphicsContext.h"

namespace plat {

KX_CLASS_NAMED(PinAnnotationView, "MKPinAnnotationView", AnnotationView) {
    c.accessor("animatesDrop", &PinAnnotationView::animatesDrop, &PinAnnotationView::setAnimatesDrop);
}

// The 16 by 32 size gives an offset of -16, which raises the centre by half the height and puts
// the bottom edge on the point.
PinAnnotationView::PinAnnotationView(kx::Ref<MapShape> annotation, std::string reuseIdentifier)
    : AnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
    setBounds(Rect{Point{}, kPinSize});
    // The needle's tip, not the view's centre, stands on the point.
    setCenterOffset(Point{0, -kPinSize.height / 2});
}

PinAnnotationView::~PinAnnotationView() = default;

void PinAnnotationView::setPinColor(PinColor c) {
    if (c == pinColor_) return;
    pinColor_ = c;
    setNeedsDisplay();
}

void PinAnnotationView::setPinTintColor(std::optional<Color> c) {
    pinTintColor_ = c;
    setNeedsDisplay();
}

Color PinAnnotationView::headColor() const {
    if (pinTintColor_) return *pinTintColor_;
    switch (pinColor_) {
        case PinColor::Green: return Color::rgba(0.3, 0.85, 0.4);
        case PinColor::Purple: return Color::rgba(0.65, 0.35, 0.85);
        // Red shares the final return, which also answers for a value outside the enumeration.
        case PinColor::Red: break;
    }
    return Color::rgba(0.95, 0.2, 0.2);
}

void PinAnnotationView::drawRect(const Rect&) {
    GraphicsContext* context = currentContext();
    if (!context) return;
    Rect b = bounds();
    double head = b.width();
    context->setStrokeColor(Color::darkGrayColor());
    context->setLineWidth(2);
    // Drawn before the head, which covers its upper part: in the standard size the line runs from
    // 8 down to 32.
    context->strokeLineSegments({Point{b.midX(), head / 2}, Point{b.midX(), b.maxY()}});
    context->setFillColor(headColor());
    // The inset of 1 makes the head 14 across in a 16 wide view and leaves room for the outline's
    // outer half.
    context->fillEllipseInRect(Rect{b.minX() + 1, 1, head - 2, head - 2});
    context->setStrokeColor(Color::blackColor().withAlpha(0.5));
    context->setLineWidth(1);
    context->strokeEllipseInRect(Rect{b.minX() + 1, 1, head - 2, head - 2});
}

}  // namespace plat
