/*
 * Paints table rows and, in grouped tables, a rounded background behind them. The setters for the
 * row, text and detail styles record the new value and raise needsReset_; applyStyles later turns
 * what was recorded into colours, fonts, a gradient and perhaps a background view. drawRect then
 * paints from gradient_ and style_, or leaves the work to the platform class once a background
 * view is present. The badge goes its own way: its setters change the view at once and
 * layoutSubviews places it. drawsStraight, paintsBoundsOpaquely and contentBottomInset describe
 * what drawRect will do, so a change to the drawing must be carried over to them.
 */
#include "engine/ui/KXTableViewCell.h"

#include <algorithm>
#include <typeinfo>

#include "engine/app/KXAppDelegate.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/ui/KXBadgeView.h"
#include "engine/ui/KXBezierPath.h"
#include "engine/ui/KXGradient.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Label.h"

namespace kx {

KX_CLASS(CustomCellBackgroundView, plat::View) {
    c.field("borderSize", &CustomCellBackgroundView::borderSize);
    c.field("gradientAngle", &CustomCellBackgroundView::gradientAngle);
    c.field("position", &CustomCellBackgroundView::position);
}

// These go through getters and setters because the members behind them are private.
KX_CLASS(KXTableViewCell, plat::TableViewCell) {
    c.accessor("section", &KXTableViewCell::section, &KXTableViewCell::setSection);
    c.accessor("row", &KXTableViewCell::row, &KXTableViewCell::setRow);
    c.accessor("needsReset", &KXTableViewCell::needsReset, &KXTableViewCell::setNeedsReset);
    c.accessor("gradientAngle", &KXTableViewCell::gradientAngle, &KXTableViewCell::setGradientAngle);
}

namespace {
constexpr double kCornerRadius = 10.0;

// An absent back colour becomes a null Value, which keeps it apart from a colour text that is
// present but empty.
Value backColorOf(const KXStyle& style) { return style.backColor() ? Value(*style.backColor()) : Value(); }
}  // namespace

// ---- CustomCellBackgroundView

CustomCellBackgroundView::CustomCellBackgroundView() { setOpaque(false); }
// Not opaque, because rounded corners leave parts of the rectangle unpainted and what lies behind
// must show there.
CustomCellBackgroundView::CustomCellBackgroundView(const plat::Rect& frame) : plat::View(frame) { setOpaque(false); }
CustomCellBackgroundView::~CustomCellBackgroundView() = default;

// Builds two paths, one for the fill and one for the border, whose corners depend on the row's
// position. The fill goes first so that the border lies on top of it. The saved graphics state is
// restored at the end, which keeps the clip and the colours from leaking into later drawing.
void CustomCellBackgroundView::drawRect(const plat::Rect& rect) {
    plat::GraphicsContext* ctx = plat::currentContext();
    if (!ctx) return;
    ctx->saveGState();
    if (borderColor) ctx->setStrokeColor(*borderColor);
    // A stroke is centred on its path, so the path moves in by half the border to keep the line
    // inside the rectangle: a border of 2 gives an inset of 1.
    plat::Rect strokeRect = rect.insetBy(borderSize * 0.5, borderSize * 0.5);
    const plat::Size radii{kCornerRadius, kCornerRadius};
    Ref<KXBezierPath> fill, stroke;
    auto rounded = [&](const plat::Rect& r, unsigned corners) {
        return KXBezierPath::bezierPathWithRoundedRectByRoundingCornersCornerRadii(r, corners, radii);
    };
    switch (position) {
        case kTop:
            // Pushes the lower edge down so that two neighbouring rows do not both draw the line
            // between them. With a height of 44 and a border of 1 the path would end at 43.5; it
            // now ends at 44.5, and the clip below cuts that edge off. The next row's top edge is
            // the line that remains.
            strokeRect.size.height += 1.0;
            fill = rounded(rect, KXRectCornerTopLeft | KXRectCornerTopRight);
            stroke = rounded(strokeRect, KXRectCornerTopLeft | KXRectCornerTopRight);
            break;
        case kMiddle:
            strokeRect.size.height += 1.0;
            fill = KXBezierPath::bezierPathWithRect(rect);
            stroke = KXBezierPath::bezierPathWithRect(strokeRect);
            break;
        case kBottom:
            fill = rounded(rect, KXRectCornerBottomLeft | KXRectCornerBottomRight);
            stroke = rounded(strokeRect, KXRectCornerBottomLeft | KXRectCornerBottomRight);
            break;
        // Takes kSingle and also an unknown number, since position is a plain int that can be set
        // from outside.
        default:
            fill = rounded(rect, KXRectCornerAllCorners);
            stroke = rounded(strokeRect, KXRectCornerAllCorners);
            break;
    }
    // A gradient wins over a fill colour. With neither, the inside stays unpainted and just the
    // border may be drawn.
    if (gradient) {
        gradient->drawInBezierPathAngle(*fill, gradientAngle);
    } else if (fillColor) {
        ctx->setFillColor(*fillColor);
        fill->fill();
    }
    // Set before the stroke because the top and middle border paths reach below the rectangle.
    ctx->clipToRect(rect);
    if (borderColor && borderSize > 0) {
        stroke->setLineWidth(borderSize);
        stroke->stroke();
    }
    ctx->restoreGState();
}

// ---- KXTableViewCell

KXTableViewCell::KXTableViewCell() : KXTableViewCell(plat::TableViewCellStyle::Default, std::string()) {}

KXTableViewCell::KXTableViewCell(plat::TableViewCellStyle style, std::string reuseIdentifier)
    : plat::TableViewCell(style, std::move(reuseIdentifier)) {
    setUp();
}

KXTableViewCell::KXTableViewCell(const plat::Rect& frame, std::string reuseIdentifier)
    : plat::TableViewCell(plat::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
    setFrame(frame);
    setUp();
}

KXTableViewCell::~KXTableViewCell() = default;

void KXTableViewCell::setUp() {
    gradientAngle_ = 90.0;
    // The cell paints its own background, again whenever its size changes.
    setBackgroundColor(std::nullopt);
    setContentMode(plat::ContentMode::Redraw);
}

// Compares pointers, not contents: handing back the same style object after editing it does not
// raise needsReset_. Nothing is repainted here; the new style takes effect in applyStyles.
void KXTableViewCell::setStyle(const Ref<KXStyle>& style) {
    if (style == style_) return;
    style_ = style;
    needsReset_ = true;
}

void KXTableViewCell::setTextStyle(const Ref<KXStyle>& style) {
    if (style == textStyle_) return;
    textStyle_ = style;
    needsReset_ = true;
}

void KXTableViewCell::setDetailStyle(const Ref<KXStyle>& style) {
    if (style == detailStyle_) return;
    detailStyle_ = style;
    needsReset_ = true;
}

void KXTableViewCell::setGradient(const Ref<KXGradient>& gradient) {
    if (gradient == gradient_) return;
    gradient_ = gradient;
    needsReset_ = true;
}

// Has no early return for an unchanged style, so setting the same object again sizes a visible
// badge anew.
void KXTableViewCell::setBadgeStyle(const Ref<KXStyle>& style) {
    badgeStyle_ = style;
    if (badgeView_) {
        badgeView_->setStyle(style);
        badgeView_->resizeWithText(badgeText_.value_or(std::string()));
    }
    needsReset_ = true;
}

// Keeps badgeText_ and badgeView_ in step: both are set for a non-empty text and both are cleared
// otherwise. An existing badge view is reused and merely resized, and the layout request lets
// layoutSubviews place it for its new size.
void KXTableViewCell::setBadgeText(const std::optional<std::string>& text) {
    const Value now = badgeText_ ? Value(*badgeText_) : Value();
    const Value next = text ? Value(*text) : Value();
    if (KXEqual(now, next)) return;
    if (!text || text->empty()) {
        badgeText_.reset();
        if (badgeView_) badgeView_->removeFromSuperview();
        badgeView_.reset();
    } else {
        badgeText_ = *text;
        if (badgeView_) {
            badgeView_->resizeWithText(*text);
        } else {
            badgeView_ = KXBadgeView::badgeWithTextWithStyle(*text, badgeStyle_);
            addSubview(badgeView_);
        }
    }
    needsReset_ = true;
    setNeedsLayout();
}

// applyStyles does not lower the flag itself, so a caller that tests needsReset has to call this
// as well.
void KXTableViewCell::reset() { needsReset_ = false; }

// Works in a fixed order, as later steps override earlier ones: the cell colour from step 1 may be
// cleared in step 3, and the text label's colour from step 2 in step 4. Without a row style it
// returns at once and leaves the cell as it was.
void KXTableViewCell::applyStyles() {
    const Ref<KXStyle>& s = style_;
    if (!s) return;
    // 1. The row's own background.
    const Value back = backColorOf(*s);
    if (KXStyle::isColorStringGradient(back)) {
        // Written straight to the member, since setGradient would raise needsReset_ again while
        // the styles are being applied. A gradient set by hand earlier is replaced here, or
        // dropped in the other branch.
        gradient_ = KXStyle::gradientFromColorString(back);
        gradientAngle_ = KXStyle::gradientAngleFromColorString(back);
        setBackgroundColor(plat::Color::clearColor());
    } else {
        gradient_ = nullptr;
        setBackgroundColor(s->backUIColor());
    }
    // 2. The labels.
    auto styleLabel = [](plat::Label* label, const KXStyle& l) {
        // A cell need not have both labels, so a null one is skipped.
        if (!label) return;
        label->setTextColor(l.foreUIColor());
        if (!l.fontNameText().empty()) label->setFont(KXUserInterface::getFontFromStyle(&l));
        const Value lb = backColorOf(l);
        // A label gets a colour of its own only when that colour is fully opaque. A gradient, or
        // an alpha such as 128, leaves the label clear and lets the row show through.
        if (KXStyle::isColorStringGradient(lb)) label->setBackgroundColor(plat::Color::clearColor());
        else if (KXStyle::alphaComponentFromColorString(lb) == 255) label->setBackgroundColor(l.backUIColor());
        else label->setBackgroundColor(plat::Color::clearColor());
    };
    styleLabel(textLabel().get(), textStyle_ ? *textStyle_ : *s);
    styleLabel(detailTextLabel().get(), detailStyle_ ? *detailStyle_ : *s);
    // 3. A grouped row's rounded background, unless the row keeps the platform's own look.
    Ref<KXTableView> host = hostTableView();
    if (host && host->style() == plat::TableViewStyle::Grouped) {
        const unsigned b = s->actualBorderSize();
        const std::string& c = s->colorText(KXStyle::kBack);
        const std::string& d = s->colorText(KXStyle::kBorder);
        // The platform's look is kept only with a border size of 1 and colours that are both empty
        // or both the defaults. One empty and one default colour, or a border of 2, already brings
        // in the custom view.
        const bool platformLook = (c.empty() && d.empty() && b == 1) ||
                                  (c == kKXStyleDefaultBackColor && d == kKXStyleDefaultBorderColor && b == 1);
        if (!platformLook) {
            auto view = std::make_shared<CustomCellBackgroundView>(plat::Rect{});
            if (KXStyle::isColorStringGradient(Value(c))) {
                view->gradient = KXStyle::gradientFromColorString(Value(c));
                view->gradientAngle = KXStyle::gradientAngleFromColorString(Value(c));
            } else {
                view->fillColor = s->backUIColor();
            }
            view->borderColor = s->borderUIColor();
            view->borderSize = static_cast<int>(b);
            const long rows = host->numberOfRowsInSection(section_);
            // The single row is tested first because its row 0 would also pass as the top. With 3
            // rows, row 0 is top, 1 is middle and 2 is bottom. The cast makes the last comparison
            // signed, like rows.
            view->position = rows == 1                                 ? CustomCellBackgroundView::kSingle
                             : row_ == 0                               ? CustomCellBackgroundView::kTop
                             : static_cast<long>(row_) == rows - 1     ? CustomCellBackgroundView::kBottom
                                                                       : CustomCellBackgroundView::kMiddle;
            setBackgroundView(view);
            // The rounded view paints the row; a square cell colour behind it would hide the
            // corners (a grouped row's own colour is its background's, as on the platform).
            setBackgroundColor(plat::Color::clearColor());
        }
    }
    // 4. Text over the rounded background shows it through.
    if (textLabel() && std::dynamic_pointer_cast<CustomCellBackgroundView>(backgroundView())) {
        textLabel()->setBackgroundColor(plat::Color::clearColor());
    }
    // A reused row painted in the same style keeps its picture; only its content changes.
    if (drawnStyle_ != style_ || drawnImage_ != backgroundImage_ || drawnImageStyle_ != backgroundImageStyle_) {
        drawnStyle_ = style_;
        drawnImage_ = backgroundImage_;
        drawnImageStyle_ = backgroundImageStyle_;
        setNeedsDisplay();
    }
}

void KXTableViewCell::layoutSubviews() {
    // Runs first so that the content view has its new bounds when the badge is placed in them.
    plat::TableViewCell::layoutSubviews();
    if (!badgeView_) return;
    plat::Rect r = contentView()->bounds();
    Ref<KXTableView> host = hostTableView();
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    if (host && host->style() == plat::TableViewStyle::Grouped && delegate && delegate->iPadIdiom) {
        // Takes 32 points off each side: a content width of 320 leaves the badge a span of 256
        // starting at x 32.
        r = plat::Rect(r.minX() + 32.0, r.minY(), r.width() - 64.0, r.height());
    }
    badgeView_->setFrame(KXStyleManager::positionRectInRectWithStyle(badgeView_->frame(), r, badgeStyle_.get()));
    bringSubviewToFront(badgeView_);
}

double KXTableViewCell::contentBottomInset() const {
    // The content stops above the row's bottom line, so that opaque labels do not cover it.
    return !backgroundView() && style_ && style_->actualBorderSize() != 0 ? 1.0 : 0.0;
}

// Tests the exact type, so a subclass answers false until it overrides this. A subclass that
// paints more than the row therefore cannot inherit a wrong yes.
bool KXTableViewCell::drawsOnlyTheRow() const { return typeid(*this) == typeid(KXTableViewCell); }

// The row's colour or gradient and its bottom line lie side by side; a background image would
// cover them a second time.
bool KXTableViewCell::drawsStraight() const { return drawsOnlyTheRow() && !backgroundImage_; }

// The row's fill covers the bounds but the bottom line, which the line covers: both must be
// opaque. A gradient is trusted to cover every pixel only along an axis, where its band ends on
// the bounds' edges; at another angle its ends meet the corners only as closely as rounding lets
// them.
bool KXTableViewCell::paintsBoundsOpaquely() const {
    if (!drawsStraight() || backgroundView() || !style_) return false;
    const plat::Rect b = bounds();
    const bool bottomLine = style_->actualBorderSize() != 0;
    const double fillHeight = b.height() - (bottomLine ? 1.0 : 0.0);
    // A row of height 1 with a bottom line has a fill height of 0 and is refused.
    if (!(b.width() > 0 && fillHeight > 0)) return false;
    if (bottomLine && style_->borderUIColor().alpha < 1) return false;
    if (!gradient_) return style_->backUIColor().alpha >= 1;
    if (gradientAngle_ != 0 && gradientAngle_ != 90) return false;
    const plat::Gradient& g = gradient_->CGGradient();
    if (!g.valid()) return false;
    // One translucent colour is enough to let the background through, so each colour of the
    // gradient must be opaque.
    return std::all_of(g.colors().begin(), g.colors().end(), [](const plat::Color& c) { return c.alpha >= 1; });
}

void KXTableViewCell::drawRect(const plat::Rect& given) {
    if (backgroundView()) {
        plat::TableViewCell::drawRect(given);
        return;
    }
    plat::GraphicsContext* ctx = plat::currentContext();
    if (!ctx || !style_) return;
    const plat::Rect b = bounds();
    plat::Rect rect = given;
    bool bottomLine = false;
    if (style_->actualBorderSize() != 0 && rect.maxY() == b.maxY()) {
        rect.size.height -= 1.0;
        bottomLine = true;
    }
    ctx->saveGState();
    if (gradient_) {
        gradient_->drawInRectAngle(rect, gradientAngle_);
    } else {
        ctx->setFillColor(style_->backUIColor());
        KXBezierPath::bezierPathWithRect(rect)->fill();
    }
    if (bottomLine) {
        ctx->setFillColor(style_->borderUIColor());
        ctx->fillRect(plat::Rect(rect.minX(), rect.maxY(), rect.width(), 1.0));
    }
    if (backgroundImage_) {
        const KXStyle* is = backgroundImageStyle_.get();
        // Fits and places the image against the full bounds rather than the given rectangle, so a
        // partial repaint puts it in the same spot. Without an image style, scaling, alignment and
        // position are all 0.
        plat::Rect fitted = KXTypeImageHelper::fitRectIntoRectWithScaling(
            plat::Rect{plat::Point{}, backgroundImage_->size()}, b, is ? static_cast<int>(is->imageScale_) : 0);
        plat::Rect placed = KXTypeImageHelper::placeRectInRectWithAlignmentAndPosition(
            fitted, b, is ? static_cast<int>(is->elementAlignment_) : 0, is ? static_cast<int>(is->elementPosition_) : 0);
        backgroundImage_->drawInRect(placed);
    }
    ctx->restoreGState();
}

}  // namespace kx
