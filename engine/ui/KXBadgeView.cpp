/*
 * Sizes and draws a small rounded badge around a short text. The constructors all end in the one
 * that settles the style and then calls resizeWithText, which measures with the same style font
 * that drawRect later uses. Drawing goes in layers: shadowed body, optional gradient, border,
 * text. A style or text set later is only stored, so the frame fits again after another
 * resizeWithText.
 */
#include "engine/ui/KXBadgeView.h"

#include <algorithm>

#include "engine/ui/KXBezierPath.h"
#include "engine/ui/KXGradient.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/foundation/Text.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/StringDrawing.h"

namespace kx {

KX_CLASS(KXBadgeView, plat::View) {
    c.accessor("text", &KXBadgeView::text, &KXBadgeView::setText);
    c.accessor("style", &KXBadgeView::style, &KXBadgeView::setStyle);
    c.accessor("roundness", &KXBadgeView::roundness, &KXBadgeView::setRoundness);
}

KXBadgeView::KXBadgeView() : KXBadgeView(std::string()) {}

KXBadgeView::KXBadgeView(std::string text) : KXBadgeView(std::move(text), nullptr) {}

KXBadgeView::KXBadgeView(std::string text, Ref<KXStyle> style) : plat::View(plat::Rect{}), style_(std::move(style)) {
    // A clear, non-opaque view lets what lies behind show around the rounded corners and through
    // the shadow.
    setBackgroundColor(plat::Color::clearColor());
    setOpaque(false);
    if (!style_) style_ = KXStyleManager::sharedInstance()->getStyle(Value(kKXStyleBadge));
    resizeWithText(std::move(text));
}

KXBadgeView::~KXBadgeView() = default;

Ref<KXBadgeView> KXBadgeView::badgeWithText(std::string text) { return std::make_shared<KXBadgeView>(std::move(text)); }

Ref<KXBadgeView> KXBadgeView::badgeWithTextWithStyle(std::string text, Ref<KXStyle> style) {
    return std::make_shared<KXBadgeView>(std::move(text), std::move(style));
}

// The fallback is repeated at each use because setStyle can store null after construction. Callers
// still test the result and draw no border or text without a style.
Ref<KXStyle> KXBadgeView::drawingStyle() const {
    return style_ ? style_ : KXStyleManager::sharedInstance()->getStyle(Value(kKXStyleBadge));
}

void KXBadgeView::resizeWithText(std::string text) {
    plat::Size size{kMinimumSide, kMinimumSide};
    // One character (counted as the platform counts, in UTF-16 units) fits the round badge.
    if (plat::utf16Length(text) >= 2) {
        Ref<plat::Font> font = KXUserInterface::getFontFromStyle(drawingStyle());
        plat::TextLayoutOptions options;
        options.singleLine = true;
        plat::Size s = plat::measureText(text, *font, options);
        // Neither side drops below 22: a measured 30 x 17 gives 45 x 22, while 5 x 17 gives 22 x
        // 22, since 5 + 15 is only 20.
        size = {std::max(kMinimumSide, s.width + 15), std::max(kMinimumSide, s.height)};
    }
    plat::Rect f = frame();
    setFrame(plat::Rect{f.origin, size});
    text_ = std::move(text);
    setNeedsDisplay();
}

void KXBadgeView::drawRoundRectContextStrokeOnly(const plat::Rect& given, plat::GraphicsContext& ctx, bool strokeOnly) {
    Ref<KXStyle> style = drawingStyle();
    const double w = style ? style->actualBorderSize() : 0;
    ctx.saveGState();
    plat::Rect r{given.origin, plat::Size{given.size.width - 2, given.size.height - 2}};
    // At the default roundness a 22 high rect at y 0 has been cut to 20, so the radius is 20 * 0.4
    // = 8.
    const double radius = r.maxY() * roundness_;
    if (w > 0) {
        ctx.setStrokeColor(style->borderUIColor());
        ctx.setLineWidth(w);
    }
    if (!strokeOnly && style) ctx.setFillColor(style->backUIColor());
    // The four corner arcs of radius r inside the border, as one rounded rectangle; radii are
    // limited to half the sides so that a small badge does not fold over itself.
    plat::Path path;
    // Inset by a full border width so that the stroke, centred on the path, stays inside r: with w
    // = 2 and a side of 20 the path runs from 2 to 18 and the stroke covers 1 to 19. The max keeps
    // a thick border from giving a negative size.
    plat::Rect inner{r.minX() + w, r.minY() + w, std::max(0.0, r.width() - 2 * w), std::max(0.0, r.height() - 2 * w)};
    path.addRoundedRect(inner, radius, radius);
    if (strokeOnly) {
        if (w > 0) ctx.strokePath(path);
    } else {
        ctx.fillPath(path);
        if (w > 0) ctx.strokePath(path);
    }
    ctx.restoreGState();
}

void KXBadgeView::drawRect(const plat::Rect&) {
    plat::GraphicsContext* ctx = plat::currentContext();
    if (!ctx) return;
    const plat::Rect r = bounds();
    Ref<KXStyle> style = drawingStyle();
    const double w = style ? style->actualBorderSize() : 0;
    ctx->setShouldAntialias(true);
    const double radius = r.maxY() * roundness_;

    ctx->saveGState();
    ctx->setShadow(plat::Size{0, 2}, 3, plat::Color::blackColor());
    // The shadow is in force only for this call; after the restore the gradient, the second border
    // and the text cast none.
    drawRoundRectContextStrokeOnly(r, *ctx, false);
    ctx->restoreGState();

    const Value back = style && style->backColor() ? Value(*style->backColor()) : Value();
    if (KXStyle::isColorStringGradient(back)) {
        // Starts at the inner edge of the stroke, half a border width inside its path: with w = 2
        // and a width of 22 it runs from 3 to 17, which is 22 - 6 - 2 = 14.
        plat::Rect inner{r.minX() + 1.5 * w, r.minY() + 1.5 * w, r.width() - 3 * w - 2, r.height() - 3 * w - 2};
        if (inner.size.width > 0 && inner.size.height > 0) {
            auto path = KXBezierPath::bezierPathWithRoundedRectCornerRadius(inner, radius);
            if (auto gradient = KXStyle::gradientFromColorString(back)) {
                gradient->drawInBezierPathAngle(*path, KXStyle::gradientAngleFromColorString(back));
            }
        }
    }
    // Strokes the border again on top of the gradient. A width above 0 implies a style, so the
    // helper can read its border colour.
    if (w > 0) drawRoundRectContextStrokeOnly(r, *ctx, true);

    if (!text_.empty() && style) {
        Ref<plat::Font> font = KXUserInterface::getFontFromStyle(style);
        plat::TextLayoutOptions options;
        options.singleLine = true;
        options.alignment = plat::TextAlignment::Center;
        options.lineBreakMode = plat::LineBreakMode::TruncateTail;
        // The platform's baseline offset of -3 lowers the text by 3 points.
        plat::Rect textRect{r.minX(), r.minY() + 3, r.width() - 1.5, r.height() - 2};
        options.bounds = textRect.size;
        ctx->saveGState();
        ctx->setFillColor(style->foreUIColor());
        plat::drawText(*ctx, text_, *font, textRect, options);
        ctx->restoreGState();
    }
}

}  // namespace kx
