/*
 * Shows a centred logo with a message and an information text stacked below it. The constructors
 * build the three subviews with empty frames, and layoutSubviews does the rest: it looks up the
 * style, fetches the logo, fills the labels, measures the texts and stacks the frames. Texts and
 * style id are read afresh there, so a change made through a setter needs a layout pass to show.
 */
#include "engine/ui/KXErrorView.h"

#include "engine/resources/KXResourceManager.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace kx {

KX_CLASS(KXErrorView, plat::View) {
    c.accessor("message", &KXErrorView::message, &KXErrorView::setMessage);
    c.accessor("info", &KXErrorView::info, &KXErrorView::setInfo);
    c.accessor("styleId", &KXErrorView::styleId, &KXErrorView::setStyleId);
}

namespace {
constexpr const char* kMultiLineText = "t[A9@+]";
constexpr double kTextShare = 0.8;
constexpr double kMessageScale = 1.3;
}  // namespace

KXErrorView::KXErrorView() { setUp(); }
KXErrorView::KXErrorView(const plat::Rect& frame) : plat::View(frame) { setUp(); }
KXErrorView::~KXErrorView() = default;

void KXErrorView::setUp() {
    imageView_ = std::make_shared<plat::ImageView>(plat::Rect{});
    imageView_->setTag(kImageTag);
    messageLabel_ = std::make_shared<plat::Label>(plat::Rect{});
    messageLabel_->setTag(kMessageTag);
    infoLabel_ = std::make_shared<plat::Label>(plat::Rect{});
    infoLabel_->setTag(kInfoTag);
    addSubview(imageView_);
    addSubview(messageLabel_);
    addSubview(infoLabel_);
}

void KXErrorView::layoutSubviews() {
    plat::View::layoutSubviews();
    Ref<KXStyleManager> manager = KXStyleManager::sharedInstance();
    Ref<KXStyle> style =
        manager->getStyle(Value(styleId_ && !styleId_->empty() ? *styleId_ : std::string(kKXStyleErrorView)));
    // An id the manager does not know falls back to the standard error style, which has to be
    // registered because the style is used unchecked from here on.
    if (!style) style = manager->getStyle(Value(kKXStyleErrorView));
    const double w = frame().width();
    const double t = kTextShare * w;

    setBackgroundColor(style->backUIColor());

    // A logo on its way is laid out when it comes.
    Weak<plat::View> weak = std::static_pointer_cast<plat::View>(self());
    // The callback holds the view weakly, so a pending logo neither keeps a closed view alive nor
    // touches one that is gone.
    Ref<plat::Image> logo =
        KXResourceManager::sharedInstance()->loadImage(Value("EmbossLogo"), [weak](const Ref<plat::Image>& arrived) {
            if (auto shown = weak.lock(); shown && arrived) shown->setNeedsLayout();
        });
    imageView_->setImage(logo);
    // Without a logo the size is zero and the message moves up to y = 35.
    const plat::Size logoSize = logo ? logo->size() : plat::Size{};
    imageView_->setFrame({w / 2 - logoSize.width / 2, 20, logoSize.width, logoSize.height});

    // The message in a larger face: a copy of the style, so the registry's own stays as it is.
    Ref<KXStyle> large = style->copy();
    large->fontSize_ = static_cast<float>(kMessageScale * KXUserInterface::getFontSizeFromElementSize(
                                                              checkedInteger<int>(style->fontSize_)));
    KXStyleManager::setupViewWithStyle(messageLabel_, large);
    messageLabel_->setNumberOfLines(0);
    // A single space stands in for a missing or empty text, so label and measurement get the same
    // string.
    const std::string message = message_ && !message_->empty() ? *message_ : std::string(" ");
    messageLabel_->setText(message);
    const double messageHeight = KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
                                     Value(message), "", kMultiLineText, large, t)
                                     .height;
    // At width 320 the labels are 256 wide and start at x = 32. A logo 60 high spans 20 to 80, so
    // the message starts at 95; if that is 40 high, the information text starts at 150.
    messageLabel_->setFrame({(w - t) / 2, logoSize.height + 35, t, messageHeight});

    KXStyleManager::setupViewWithStyle(infoLabel_, style);
    infoLabel_->setNumberOfLines(0);
    const std::string info = info_ && !info_->empty() ? *info_ : std::string(" ");
    infoLabel_->setText(info);
    const double infoHeight = KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
                                  Value(info), "", kMultiLineText, style, t)
                                  .height;
    infoLabel_->setFrame({(w - t) / 2, logoSize.height + 35 + messageHeight + 15, t, infoHeight});
}

}  // namespace kx
