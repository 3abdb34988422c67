/*
 * Shows a bubble above a map pin with the pin's title, subtitle and accessory views. forPin ties a
 * callout to its pin, takes in the accessories and listens for taps on those that are controls.
 * refresh rereads the texts, sizes and places the bubble and works out where its point goes;
 * layoutSubviews and drawRect then use that frame and arrowX_. close undoes what forPin attached,
 * so the accessories can be used elsewhere.
 */
#include "platform/ui/CalloutView.h"

#include <algorithm>

#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/MapShape.h"

namespace plat {

KX_CLASS(CalloutView, View) {}

namespace {

constexpr double kPadding = 8;
constexpr double kGap = 6;
constexpr double kCorner = 8;
constexpr double kArrowHalfWidth = 9;
constexpr double kMinimumWidth = 80;
// Room kept between the bubble and the map's edges.
constexpr double kMargin = 4;

}  // namespace

CalloutView::CalloutView() : View(Rect{}) {
    setOpaque(false);
    setBackgroundColor(Color::clearColor());
    title_ = std::make_shared<Label>();
    title_->setFont(Font::boldSystemFontOfSize(15));
    title_->setLineBreakMode(LineBreakMode::TruncateTail);
    subtitle_ = std::make_shared<Label>();
    subtitle_->setFont(Font::systemFontOfSize(12));
    subtitle_->setTextColor(Color::darkGrayColor());
    subtitle_->setLineBreakMode(LineBreakMode::TruncateTail);
    addSubview(title_);
    addSubview(subtitle_);
}

// A null pin yields a callout with no accessories, and refresh leaves it untouched because there
// is no pin to lock.
kx::Ref<CalloutView> CalloutView::forPin(const kx::Ref<AnnotationView>& pin, AccessoryTapped tapped) {
    auto callout = std::make_shared<CalloutView>();
    callout->pin_ = pin;
    callout->tapped_ = std::move(tapped);
    if (!pin) return callout;
    callout->left_ = pin->leftCalloutAccessoryView();
    callout->right_ = pin->rightCalloutAccessoryView();
    // The callout holds the accessory and the accessory holds this action, so a strong reference
    // in the lambda would form a cycle and keep both alive.
    kx::Weak<CalloutView> weak = callout;
    for (const kx::Ref<View>& accessory : {callout->left_, callout->right_}) {
        if (!accessory) continue;
        callout->addSubview(accessory);
        auto* control = dynamic_cast<Control*>(accessory.get());
        if (!control) continue;
        const Control::ActionId id = control->addAction(
            [weak](Control& sender, Event*) {
                auto self = weak.lock();
                if (self && self->tapped_) self->tapped_(sender);
            },
            ControlEventTouchUpInside);
        // The id is kept so that close can take off this one action and leave the control's others
        // in place.
        callout->actions_.emplace_back(accessory, id);
    }
    return callout;
}

CalloutView::~CalloutView() = default;

bool CalloutView::hasContent(const AnnotationView& pin) {
    const kx::Ref<MapShape>& shape = pin.annotation();
    return (shape && (!shape->title().empty() || !shape->subtitle().empty())) || pin.leftCalloutAccessoryView() ||
           pin.rightCalloutAccessoryView();
}

// Compares the views by identity, so it turns false once the pin is given a different accessory,
// even one that looks the same.
bool CalloutView::holdsAccessoriesOf(const AnnotationView& pin) const {
    return left_ == pin.leftCalloutAccessoryView() && right_ == pin.rightCalloutAccessoryView();
}

// Both rectangles must be in the coordinates of the callout's superview, since the frame is
// computed straight from them. Nothing changes once the pin is gone.
void CalloutView::refresh(const Rect& pinFrame, const Rect& area) {
    kx::Ref<AnnotationView> pin = pin_.lock();
    if (!pin) return;
    const kx::Ref<MapShape>& shape = pin->annotation();
    title_->setText(shape ? shape->title() : std::string());
    subtitle_->setText(shape ? shape->subtitle() : std::string());
    subtitle_->setHidden(subtitle_->text().empty());

    // As wide as its texts and accessories need, at most the map's width less the margins.
    const double textWidth = std::max(title_->sizeThatFits(Size{}).width, subtitle_->sizeThatFits(Size{}).width);
    // Text 100 wide with a left accessory of 30 needs 16 + 100 + 36 = 152 before the limits below.
    double width = kPadding * 2 + textWidth;
    if (left_) width += left_->bounds().width() + kGap;
    if (right_) width += right_->bounds().width() + kGap;
    width = std::clamp(width, std::min(kMinimumWidth, area.width()), std::max(1.0, area.width() - 2 * kMargin));
    const double height = kHeight + kArrowHeight;
    // Centred over the pin, kept inside the map; the point stays on the pin.
    const double pinX = pinFrame.midX();
    double x = pinX - width / 2;
    // With an area from 0 to 320, a width of 116 and the pin at 290, the centred x of 232 is
    // pulled back to 200. The inner max keeps the upper limit from falling below the lower one,
    // which std::clamp requires.
    x = std::clamp(x, area.minX() + kMargin, std::max(area.minX() + kMargin, area.maxX() - kMargin - width));
    const double y = pinFrame.minY() - height;
    setFrame(Rect{x, y, width, height});
    // The point is in the bubble's own coordinates: 290 - 200 = 90. It stays 17 from either side,
    // clear of the rounded corners, so a pin at 310 gets 99 rather than 110.
    arrowX_ = std::clamp(pinX - x, kCorner + kArrowHalfWidth, std::max(kCorner + kArrowHalfWidth, width - kCorner - kArrowHalfWidth));
    setNeedsLayout();
    setNeedsDisplay();
}

// Actions come off while left_ and right_ still keep the accessories alive. An accessory that has
// since moved to another superview is left there and only the reference is dropped.
void CalloutView::close() {
    for (const auto& [control, id] : actions_) {
        if (auto live = std::dynamic_pointer_cast<Control>(control.lock())) live->removeAction(id);
    }
    actions_.clear();
    for (kx::Ref<View>* held : {&left_, &right_}) {
        if (*held && (*held)->superview().get() == this) (*held)->removeFromSuperview();
        held->reset();
    }
}

void CalloutView::layoutSubviews() {
    View::layoutSubviews();
    const Rect b = bounds();
    double left = b.minX() + kPadding;
    double right = b.maxX() - kPadding;
    // The middle of the body alone; the bounds also include the point's height below it.
    const double middle = b.minY() + kHeight / 2;
    if (left_) {
        const Size s = left_->bounds().size;
        left_->setFrame(Rect{left, middle - s.height / 2, s.width, s.height});
        left += s.width + kGap;
    }
    if (right_) {
        const Size s = right_->bounds().size;
        right_->setFrame(Rect{right - s.width, middle - s.height / 2, s.width, s.height});
        right -= s.width + kGap;
    }
    // Wide accessories can use up the whole row, and the texts then get width 0 rather than a
    // negative one.
    const double width = std::max(0.0, right - left);
    const double titleHeight = title_->sizeThatFits(Size{}).height;
    if (subtitle_->isHidden()) {
        title_->setFrame(Rect{left, middle - titleHeight / 2, width, titleHeight});
        return;
    }
    const double subtitleHeight = subtitle_->sizeThatFits(Size{}).height;
    const double top = middle - (titleHeight + subtitleHeight) / 2;
    title_->setFrame(Rect{left, top, width, titleHeight});
    subtitle_->setFrame(Rect{left, top + titleHeight, width, subtitleHeight});
}

void CalloutView::drawRect(const Rect&) {
    GraphicsContext* context = currentContext();
    if (!context) return;
    const Rect b = bounds();
    // Inset by 1 so the outline is not cut off at the view's edges.
    const Rect bubble{b.minX() + 1, b.minY() + 1, b.width() - 2, kHeight - 2};
    Path shape;
    shape.addRoundedRect(bubble, kCorner, kCorner);
    Path arrow;
    // The point's base lies 1 inside the body, so the two white fills overlap without a seam.
    arrow.addLines({Point{arrowX_ - kArrowHalfWidth, bubble.maxY() - 1}, Point{arrowX_, b.maxY() - 1},
                    Point{arrowX_ + kArrowHalfWidth, bubble.maxY() - 1}});
    arrow.close();
    context->saveGState();
    context->setShadow(Size{0, 1}, 3, Color::blackColor().withAlpha(0.35));
    context->setFillColor(Color::whiteColor());
    context->fillPath(shape);
    context->fillPath(arrow);
    // Restoring drops the shadow, so the outline drawn next casts none.
    context->restoreGState();
    context->setStrokeColor(Color::blackColor().withAlpha(0.2));
    context->setLineWidth(1);
    context->strokePath(shape);
    // The outline's bottom edge is covered where the point joins it.
    context->setFillColor(Color::whiteColor());
    context->fillPath(arrow);
}

// A tap on the bubble is the bubble's: it neither closes it nor reaches the map below.
void CalloutView::touchesBeganWithEvent(const TouchSet&, Event*) {}
void CalloutView::touchesEndedWithEvent(const TouchSet&, Event*) {}

}  // namespace plat
