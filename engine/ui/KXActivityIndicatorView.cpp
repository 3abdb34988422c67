#include "engine/ui/KXActivityIndicatorView.h"

#include <algorithm>

#include "platform/graphics/Font.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"

namespace kx {

KX_CLASS(KXActivityIndicatorView, plat::View) {
    c.accessor("waitType", &KXActivityIndicatorView::waitType, &KXActivityIndicatorView::setWaitType);
    c.accessor("message", &KXActivityIndicatorView::message, &KXActivityIndicatorView::setMessage);
    // The progress receiver of downloads answers this selector.
    c.method("setProgress:", &KXActivityIndicatorView::setProgress);
}

namespace {
constexpr double kPadding = 16;
constexpr double kGap = 10;
constexpr double kBarWidth = 200;
// The message wraps within this width, or within the superview less the margins when that is
// narrower.
constexpr double kMaxMessageWidth = 260;
constexpr double kMargin = 20;
}  // namespace

KXActivityIndicatorView::KXActivityIndicatorView() { setUp(); }

KXActivityIndicatorView::KXActivityIndicatorView(const plat::Rect& frame) : plat::View(frame) { setUp(); }

KXActivityIndicatorView::~KXActivityIndicatorView() = default;

void KXActivityIndicatorView::setUp() {
    // Nothing shows until show() builds the contents.
    setHidden(true);
    setBackgroundColor(plat::Color::white(0, 0.75));
    layer().setCornerRadius(10);
    setAutoresizingMask(plat::AutoresizingFlexibleLeftMargin | plat::AutoresizingFlexibleRightMargin |
                        plat::AutoresizingFlexibleTopMargin | plat::AutoresizingFlexibleBottomMargin);
}

void KXActivityIndicatorView::setWaitType(int waitType) { waitType_ = waitType; }

void KXActivityIndicatorView::setMessage(std::string message) {
    message_ = std::move(message);
    if (!label_) return;
    label_->setText(message_);
    moveCenter();
    setNeedsDisplay();
}

void KXActivityIndicatorView::show() {
    if (!superview()) return;
    if (spinner_) spinner_->stopAnimating();
    for (const Ref<plat::View>& old : {Ref<plat::View>(spinner_), Ref<plat::View>(bar_), Ref<plat::View>(label_)}) {
        if (old) old->removeFromSuperview();
    }
    spinner_.reset();
    bar_.reset();
    if (waitType_ == kWaitTypeProgress) {
        bar_ = std::make_shared<plat::ProgressView>(plat::ProgressViewStyle::Bar);
        bar_->setFrame(plat::Rect(0, 0, kBarWidth, bar_->frame().size.height));
        bar_->setProgress(progress_);
        addSubview(bar_);
    } else {
        // Any other type waits with the spinner.
        spinner_ = std::make_shared<plat::ActivityIndicator>(plat::ActivityIndicatorStyle::WhiteLarge);
        addSubview(spinner_);
        spinner_->startAnimating();
    }
    label_ = std::make_shared<plat::Label>();
    label_->setFont(plat::Font::boldSystemFontOfSize(15));
    label_->setTextColor(plat::Color::whiteColor());
    label_->setTextAlignment(plat::TextAlignment::Center);
    label_->setNumberOfLines(0);
    label_->setLineBreakMode(plat::LineBreakMode::WordWrap);
    label_->setText(message_);
    addSubview(label_);
    moveCenter();
    setHidden(false);
    setNeedsDisplay();
}

void KXActivityIndicatorView::hide() {
    if (spinner_) spinner_->stopAnimating();
    setHidden(true);
    for (const Ref<plat::View>& part : {Ref<plat::View>(spinner_), Ref<plat::View>(bar_), Ref<plat::View>(label_)}) {
        if (part) part->removeFromSuperview();
    }
    spinner_.reset();
    bar_.reset();
    label_.reset();
}

plat::Size KXActivityIndicatorView::layoutContents() {
    plat::Size indicator;
    if (spinner_) indicator = spinner_->sizeThatFits({});
    if (bar_) indicator = plat::Size{kBarWidth, bar_->sizeThatFits({kBarWidth, 0}).height};

    double maxText = kMaxMessageWidth;
    if (auto parent = superview()) {
        maxText = std::min(maxText, parent->bounds().size.width - 2 * (kMargin + kPadding));
    }
    plat::Size text;
    if (label_ && !message_.empty() && maxText > 0) {
        text = label_->sizeThatFits({maxText, 0});
        text.width = std::min(text.width, maxText);
    }
    double width = std::max(indicator.width, text.width) + 2 * kPadding;
    double height = indicator.height + 2 * kPadding + (text.height > 0 ? kGap + text.height : 0);

    double y = kPadding;
    if (spinner_) spinner_->setFrame(plat::Rect((width - indicator.width) / 2, y, indicator.width, indicator.height));
    if (bar_) bar_->setFrame(plat::Rect((width - indicator.width) / 2, y, indicator.width, indicator.height));
    y += indicator.height + kGap;
    if (label_) {
        label_->setFrame(plat::Rect((width - text.width) / 2, y, text.width, text.height));
        label_->setHidden(text.height <= 0);
    }
    return {width, height};
}

void KXActivityIndicatorView::moveCenter() {
    plat::Size size = layoutContents();
    plat::Rect b = bounds();
    setBounds(plat::Rect(b.origin.x, b.origin.y, size.width, size.height));
    if (auto parent = superview()) {
        plat::Rect pb = parent->bounds();
        setCenter(plat::Point{pb.origin.x + pb.size.width / 2, pb.origin.y + pb.size.height / 2});
    }
}

void KXActivityIndicatorView::setProgress(float progress) {
    progress_ = progress;
    if (bar_) bar_->setProgress(progress);
}

}  // namespace kx
