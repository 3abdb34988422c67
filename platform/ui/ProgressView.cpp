/*
 * Draws a horizontal progress bar as two filled rectangles, first the track over the whole bounds,
 * then the done part on top of it. The setters store a value and ask for a redraw, and drawRect
 * reads the stored state when it runs. Colours left unset are resolved on each read, so a change
 * of style also changes the default track.
 */
#include "platform/ui/ProgressView.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/ControlSupport.h"

namespace plat {

KX_CLASS_NAMED(ProgressView, "UIProgressView", View) {
    c.accessor("progress", &ProgressView::progress, &ProgressView::setProgress);
    c.accessor("progressViewStyle", &ProgressView::styleValue, &ProgressView::setStyleValue);
}

ProgressView::ProgressView() : ProgressView(Rect{}) {}

ProgressView::ProgressView(const Rect& frame) : View(frame) {
    setOpaque(false);
    setUserInteractionEnabled(false);
}

ProgressView::ProgressView(ProgressViewStyle style) : ProgressView(Rect{Point{}, kDefaultSize}) { style_ = style; }

ProgressView::~ProgressView() = default;

void ProgressView::setProgressViewStyle(ProgressViewStyle style) {
    style_ = style;
    setNeedsDisplay();
}

void ProgressView::setProgressAnimated(double progress, bool) {
    // NaN is tested first because std::clamp cannot order it; 1.4 becomes 1 and -0.2 becomes 0.
    progress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    // Compared after clamping, so setting 1.4 on a full bar asks for no redraw.
    if (progress == progress_) return;
    progress_ = progress;
    setNeedsDisplay();
}

Color ProgressView::progressTintColor() const { return progressTint_.value_or(controls::kSystemTint); }
void ProgressView::setProgressTintColor(const std::optional<Color>& color) {
    progressTint_ = color;
    setNeedsDisplay();
}

Color ProgressView::trackTintColor() const {
    if (trackTint_) return *trackTint_;
    return style_ == ProgressViewStyle::Bar ? Color::clearColor() : Color::rgba(0.72, 0.72, 0.72);
}
void ProgressView::setTrackTintColor(const std::optional<Color>& color) {
    trackTint_ = color;
    setNeedsDisplay();
}

Size ProgressView::sizeThatFits(Size size) const {
    return {size.width > 0 ? size.width : kDefaultSize.width, kDefaultSize.height};
}

void ProgressView::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    Rect b = bounds();
    ctx->saveGState();
    ctx->setFillColor(trackTintColor());
    ctx->fillRect(b);
    ctx->setFillColor(progressTintColor());
    // At a width of 150 and progress 0.4, this covers the left 60.
    ctx->fillRect(Rect{b.origin.x, b.origin.y, b.size.width * progress_, b.size.height});
    ctx->restoreGState();
}

}  // namespace plat
