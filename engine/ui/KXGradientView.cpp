/*
 * Paints a rectangle with a gradient, or with a plain colour if there is no gradient, and strokes
 * the border last so that it lies over the fill.
 */
#include "engine/ui/KXGradientView.h"

#include "engine/ui/KXBezierPath.h"
#include "engine/ui/KXGradient.h"
#include "platform/graphics/GraphicsContext.h"

namespace kx {

KX_CLASS(KXGradientView, plat::View) {
    c.accessor("borderSize", &KXGradientView::borderSize, &KXGradientView::setBorderSize);
    c.accessor("gradientAngle", &KXGradientView::gradientAngle, &KXGradientView::setGradientAngle);
}

// The view may have neither gradient nor fill colour, so it must not claim to cover what lies
// behind it.
KXGradientView::KXGradientView() { setOpaque(false); }
KXGradientView::KXGradientView(const plat::Rect& frame) : plat::View(frame) { setOpaque(false); }
KXGradientView::~KXGradientView() = default;

void KXGradientView::drawRect(const plat::Rect& rect) {
    plat::GraphicsContext* ctx = plat::currentContext();
    if (!ctx) return;
    ctx->saveGState();
    if (borderColor_) ctx->setStrokeColor(*borderColor_);
    Ref<KXBezierPath> fill = KXBezierPath::bezierPathWithRect(rect);
    // A stroke is centred on its path, so the inset of half the width keeps it inside: a border of
    // 4 is inset by 2 and covers the outer 4 points.
    Ref<KXBezierPath> border = KXBezierPath::bezierPathWithRect(rect.insetBy(borderSize_ / 2.0, borderSize_ / 2.0));
    if (gradient_) {
        gradient_->drawInBezierPathAngle(*fill, gradientAngle_);
    } else if (fillColor_) {
        ctx->setFillColor(*fillColor_);
        fill->fill();
    }
    ctx->clipToRect(rect);
    // No colour and no width draw no border.
    if (borderColor_ && borderSize_ > 0) {
        border->setLineWidth(borderSize_);
        border->stroke();
    }
    ctx->restoreGState();
}

}  // namespace kx
