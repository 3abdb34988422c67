/*
 * Shows a centred, rounded panel with a spinner or a progress bar and an optional message. The
 * wait type, message and style id are plain settings that outlast the contents; show() builds the
 * subviews from them and hide() discards them again. The view must already have a superview when
 * show() is called, or nothing happens. Sizing and layout lean on each other: sizeThatFits
 * measures the label and gives it its size, layoutSubviews places the subviews using those sizes,
 * and moveCenter resizes the panel and centres it in its parent. The style is looked up afresh at
 * each of these steps and again when the panel is drawn.
 */
#include "engine/ui/KXActivityIndicatorView.h"

#include <algorithm>

#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"

namespace kx {

// Publishes the settings under the string names through which key-based and selector-based callers
// reach them; renaming one breaks such callers without a compile error.
KX_CLASS(KXActivityIndicatorView, plat::View) {
    c.accessor("waitType", &KXActivityIndicatorView::waitType, &KXActivityIndicatorView::setWaitType);
    c.accessor("message", &KXActivityIndicatorView::message, &KXActivityIndicatorView::setMessage);
    c.accessor("styleId", &KXActivityIndicatorView::styleId, &KXActivityIndicatorView::setStyleId);
    // The progress receiver of downloads answers this selector.
    c.method("setProgress:", &KXActivityIndicatorView::setProgress);
}

namespace {
// The widest a message may be, less the indicator beside it for positions other than above,
// below and hidden.
constexpr double kMaxMessageWidth = 240;
// Added once to the whole content, not per side. For stacked contents the 30 points of height are
// used up by the layout: 10 between the two parts and 10 each above and below when they are
// equally high.
constexpr double kPanelExtraWidth = 40;
constexpr double kPanelExtraHeight = 30;
constexpr double kCornerRadius = 10;

bool isBarType(int waitType) {
    return waitType == KXActivityIndicatorView::kWaitTypeProgressDefault ||
           waitType == KXActivityIndicatorView::kWaitTypeProgress;
}
}  // namespace

// Adds the outline to the context's current path without painting it, so the caller chooses
// between fill and stroke. A 140 by 70 rect gets radius 10, a 12 by 8 one gets 4, and a rect with
// a negative side gets 0.
void addRoundedRectToPath(plat::GraphicsContext& context, const plat::Rect& rect) {
    // Arcs of one radius through the four corners; a rect smaller than two radii takes half its
    // shorter side, so the arcs never cross each other.
    const double r = std::max(0.0, std::min({kCornerRadius, rect.width() / 2, rect.height() / 2}));
    const double x0 = rect.minX(), y0 = rect.minY(), x1 = rect.maxX(), y1 = rect.maxY();
    plat::Path path;
    // Starts in the middle of an edge, so each arc has a straight run before and after its corner;
    // close() then draws the remaining half of that edge.
    path.moveTo({x1, (y0 + y1) / 2});
    path.addArcToPoint({x1, y1}, {(x0 + x1) / 2, y1}, r);
    path.addArcToPoint({x0, y1}, {x0, (y0 + y1) / 2}, r);
    path.addArcToPoint({x0, y0}, {(x0 + x1) / 2, y0}, r);
    path.addArcToPoint({x1, y0}, {x1, (y0 + y1) / 2}, r);
    path.close();
    context.addPath(path);
}

KXActivityIndicatorView::KXActivityIndicatorView() { setUp(); }

KXActivityIndicatorView::KXActivityIndicatorView(const plat::Rect& frame) : plat::View(frame) { setUp(); }

KXActivityIndicatorView::~KXActivityIndicatorView() = default;

void KXActivityIndicatorView::setUp() {
    // Nothing shows until show() builds the contents.
    setHidden(true);
    setBackgroundColor(plat::Color::clearColor());
    setOpaque(false);
    // All four margins are flexible and the size is not, so the panel stays centred at its own
    // size when the parent is resized between layouts.
    setAutoresizingMask(plat::AutoresizingFlexibleLeftMargin | plat::AutoresizingFlexibleRightMargin |
                        plat::AutoresizingFlexibleTopMargin | plat::AutoresizingFlexibleBottomMargin);
}

// An empty or unknown style id falls back to the wait style. The result can still be null, so
// callers test it.
Ref<KXStyle> KXActivityIndicatorView::waitStyle() const {
    Ref<KXStyleManager> manager = KXStyleManager::sharedInstance();
    Ref<KXStyle> style;
    if (!styleId_.empty()) style = manager->getStyle(Value(styleId_));
    if (!style) style = manager->getStyle(Value(kKXStyleWait));
    return style;
}

// activityView_ holds either kind of indicator; this and progressBar give null for the other kind
// or when nothing is built, which spares callers a check of the wait type.
Ref<plat::ActivityIndicator> KXActivityIndicatorView::spinner() const {
    return std::dynamic_pointer_cast<plat::ActivityIndicator>(activityView_);
}

Ref<plat::ProgressView> KXActivityIndicatorView::progressBar() const {
    return std::dynamic_pointer_cast<plat::ProgressView>(activityView_);
}

// Only stored: an indicator already on screen keeps its kind until the next show().
void KXActivityIndicatorView::setWaitType(int waitType) { waitType_ = waitType; }

void KXActivityIndicatorView::setMessage(std::string message) {
    message_ = std::move(message);
    // The application's modal overlay changes its message while shown.
    if (!label_) return;
    // The label exists only between show() and hide(); at other times the stored message waits for
    // the next show(). The new text must be set before moveCenter, which measures it and resizes
    // the panel.
    label_->setText(message_);
    setNeedsLayout();
    moveCenter();
    setNeedsDisplay();
}

void KXActivityIndicatorView::tearDown() {
    if (auto s = spinner()) s->stopAnimating();
    if (activityView_) activityView_->removeFromSuperview();
    if (label_) label_->removeFromSuperview();
    // With both pointers null, spinner() and progressBar() give null and setMessage goes back to
    // only storing the text.
    activityView_.reset();
    label_.reset();
}

void KXActivityIndicatorView::show() {
    if (!superview()) return;
    // A second show replaces what the first built instead of stacking a second set.
    tearDown();
    Ref<KXStyle> style = waitStyle();
    if (waitType_ == kWaitTypeProgress) {
        activityView_ = std::make_shared<plat::ProgressView>(plat::ProgressViewStyle::Bar);
    } else if (waitType_ == kWaitTypeProgressDefault) {
        activityView_ = std::make_shared<plat::ProgressView>(plat::ProgressViewStyle::Default);
    } else {
        const Value fore = style && style->foreColor() ? Value(*style->foreColor()) : Value();
        // Chooses the spinner's shade from the text colour, so that both stand out alike against
        // the panel: a dark text colour gives the gray spinner, any other the white one.
        const bool dark = KXStyle::isColorStringDark(Value(KXStyle::colorStringWithoutAlphaFromColorString(fore)));
        auto indicator = std::make_shared<plat::ActivityIndicator>(dark ? plat::ActivityIndicatorStyle::Gray
                                                                        : plat::ActivityIndicatorStyle::White);
        // The spinner needs its size now, because sizeThatFits and layoutSubviews read it from the
        // frame and do not ask the spinner again.
        indicator->setFrame(plat::Rect{plat::Point{}, indicator->sizeThatFits({})});
        activityView_ = indicator;
    }
    label_ = std::make_shared<plat::Label>();
    label_->setText(message_);
    label_->setFont(KXUserInterface::getFontFromStyle(style));
    if (style) label_->setTextColor(style->foreUIColor());
    label_->setBackgroundColor(plat::Color::clearColor());
    label_->setLineBreakMode(plat::LineBreakMode::TruncateTail);
    addSubview(activityView_);
    addSubview(label_);
    // Comes after the label has its text and font: for a non-empty message this measures the label
    // and sets its size, which the layout below then reads to place it.
    moveCenter();
    if (auto bar = progressBar()) bar->setProgress(0);
    if (auto s = spinner()) s->startAnimating();
    setHidden(false);
    // Callers read the frames right after show.
    setNeedsLayout();
    layoutIfNeeded();
    setNeedsDisplay();
}

void KXActivityIndicatorView::hide() {
    if (auto s = spinner()) s->stopAnimating();
    setHidden(true);
    // Only the contents go; the view stays in its superview with its settings, so show() can be
    // called again.
    tearDown();
}

// Ignores the proposed size. Although const, it also resizes the label, and the layout depends on
// that. Without a message the panel has a fixed size, with no extra added: 60 by 60 for wait type
// 0 and 170 by 40 for the others.
plat::Size KXActivityIndicatorView::sizeThatFits(plat::Size) const {
    if (message_.empty()) return waitType_ == 0 ? plat::Size{60, 60} : plat::Size{170, 40};
    Ref<KXStyle> style = waitStyle();
    const unsigned position = style ? style->elementPosition_ : 0;
    const plat::Size a = activityView_ ? activityView_->frame().size : plat::Size{};
    const bool stacked = position == 1 || position == 5 || position == 6;
    // Where the message is not stacked, the indicator's width comes off the limit: a 20 point wide
    // spinner leaves 220 of the 240 points, and a longer text is truncated at its tail.
    const double maxWidth = stacked ? kMaxMessageWidth : std::max(0.0, kMaxMessageWidth - a.width);
    // Before show() there is no label, so the font comes from the style, the same source show()
    // uses for the label.
    Ref<plat::Font> font = label_ ? label_->font() : KXUserInterface::getFontFromStyle(style);
    plat::TextLayoutOptions options;
    options.singleLine = true;
    options.lineBreakMode = plat::LineBreakMode::TruncateTail;
    options.bounds = plat::Size{maxWidth, plat::TextLayoutOptions::kNoTextLimit};
    plat::Size text = plat::measureText(message_, *font, options);
    text.width = std::min(text.width, maxWidth);
    // The label takes the measured size; where it stands is the layout's business (moving it to
    // the origin here would undo the layout, which ends by asking for this size again).
    if (label_) label_->setFrame(plat::Rect{label_->frame().origin, text});
    plat::Size size;
    if (position == 1 || position == 5) {
        size = {std::max(text.width, a.width), text.height + a.height};
    } else if (position == 6) {
        size = text;
    } else {
        size = {text.width + a.width, text.height};
    }
    // With position 1, a 100 by 20 text and a 20 by 20 spinner, the content is 100 by 40 and the
    // panel 140 by 70.
    return {size.width + kPanelExtraWidth, size.height + kPanelExtraHeight};
}

void KXActivityIndicatorView::layoutSubviews() {
    plat::View::layoutSubviews();
    const plat::Size own = frame().size;
    const plat::Point c{own.width / 2, own.height / 2};
    if (message_.empty()) {
        if (activityView_) {
            plat::Size a = activityView_->frame().size;
            // Centred on the panel's own middle: a 20 by 20 spinner in the 60 by 60 panel lands at
            // 20, 20.
            activityView_->setFrame({c.x - a.width / 2, c.y - a.height / 2, a.width, a.height});
        }
        if (label_) label_->setFrame(plat::Rect{});
    } else if (activityView_ && label_) {
        Ref<KXStyle> style = waitStyle();
        const unsigned position = style ? style->elementPosition_ : 0;
        const plat::Size a = activityView_->frame().size;
        // This size was set by sizeThatFits; only the origins are worked out here, 5 points either
        // side of the middle. In a 140 by 70 panel a 20 point high spinner spans 10 to 30 and a 20
        // point high label 40 to 60.
        const plat::Size l = label_->frame().size;
        if (position == 0 || position == 1) {
            activityView_->setFrame({c.x - a.width / 2, c.y - a.height - 5, a.width, a.height});
            label_->setFrame({c.x - l.width / 2, c.y + 5, l.width, l.height});
        } else if (position == 5) {
            label_->setFrame({c.x - l.width / 2, c.y - l.height - 5, l.width, l.height});
            activityView_->setFrame({c.x - a.width / 2, c.y + 5, a.width, a.height});
        } else if (position >= 2 && position <= 6) {
            // The empty frame takes the indicator out of sight, and the moveCenter below then
            // counts its width as 0, so the panel closes up around the text.
            activityView_->setFrame(plat::Rect{});
            label_->setFrame({c.x - l.width / 2, c.y - l.height / 2, l.width, l.height});
        }
    }
    moveCenter();
}

// Fits the panel to its contents, then centres it. The flag stops the recursion that would arise
// if setting the frame led to a layout, since layoutSubviews calls this method again.
void KXActivityIndicatorView::moveCenter() {
    // Resizing marks the view for layout, and layout ends here: one level is enough.
    if (centering_) return;
    centering_ = true;
    plat::Size size = sizeThatFits({});
    setFrame(plat::Rect{plat::Point{}, size});
    if (auto parent = superview()) {
        plat::Rect pb = parent->bounds();
        // The parent's bounds origin is included, so the panel is centred in the visible part of a
        // parent whose bounds are shifted, such as a scrolled one.
        setCenter(plat::Point{pb.origin.x + pb.size.width / 2, pb.origin.y + pb.size.height / 2});
    }
    centering_ = false;
}

// Does nothing for the spinner types or while nothing is shown. A value is not remembered: show()
// starts each new bar at 0.
void KXActivityIndicatorView::setProgress(float progress) {
    if (!isBarType(waitType_)) return;
    if (auto bar = progressBar()) bar->setProgress(progress);
}

// Paints only the panel behind the subviews. Without a current context or a style nothing is
// drawn.
void KXActivityIndicatorView::drawRect(const plat::Rect&) {
    plat::GraphicsContext* ctx = plat::currentContext();
    if (!ctx) return;
    Ref<KXStyle> style = waitStyle();
    if (!style) return;
    const double w = style->actualBorderSize();
    ctx->saveGState();
    // An unset colour falls back as the style's colours do, instead of reading as black.
    auto colorOf = [&](KXStyle::ColorSlot slot) {
        const std::string& text = style->colorText(slot);
        return text.empty() ? style->uiColor(slot) : KXStyle::colorFromColorString(Value(text));
    };
    ctx->setFillColor(colorOf(KXStyle::kBack));
    ctx->setStrokeColor(colorOf(KXStyle::kBorder));
    ctx->setLineWidth(w);
    plat::Rect r = bounds();
    // A stroke lies half on each side of its path, so the path moves in by half the border: with a
    // width of 4, a 140 by 70 panel is outlined at 136 by 66 and the border is not clipped at the
    // edges.
    if (w > 0) r = r.insetBy(w / 2, w / 2);
    ctx->beginPath();
    addRoundedRectToPath(*ctx, r);
    ctx->fillPath();
    if (w > 0) {
        // Filling used up the context's path, so the outline has to be added again for the stroke.
        addRoundedRectToPath(*ctx, r);
        ctx->strokePath();
    }
    ctx->restoreGState();
}

}  // namespace kx
