/*
 * Wraps a segmented control with a single segment, index 0, which carries either a title or a
 * picture. A picture that loadImage returns at once is shown by the caller, and one that comes
 * later is put in place by the callback. Style ids take a separate path: a changed id makes
 * applyStyles rebuild the style and the tint.
 */
#include "engine/ui/KXStyleButton.h"

#include "engine/resources/KXResourceManager.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/graphics/Image.h"

namespace kx {

KX_CLASS(KXStyleButton, plat::SegmentedControl) {
    c.accessor("text", &KXStyleButton::text, &KXStyleButton::setText);
    c.accessor("imageUrl", &KXStyleButton::imageUrl, &KXStyleButton::setImageUrl);
    c.accessor("styleId", &KXStyleButton::styleId, &KXStyleButton::setStyleId);
}

KXStyleButton::KXStyleButton() : KXStyleButton(std::string()) {}

// The one value given here creates segment 0, which every title and image call below relies on.
KXStyleButton::KXStyleButton(const std::string& text) : plat::SegmentedControl(std::vector<Value>{Value(text)}) {}

KXStyleButton::~KXStyleButton() = default;

Ref<KXStyleButton> KXStyleButton::buttonWithImageUrl(const std::string& imageUrl) {
    auto button = std::make_shared<KXStyleButton>(std::string());
    // Set before loading, because the callback drops a picture whose URL differs from imageUrl_.
    button->imageUrl_ = imageUrl;
    if (Ref<plat::Image> image = button->loadImage(imageUrl)) button->setImageForSegmentAtIndex(image, 0);
    return button;
}

// A picture on its way is shown when it comes, unless the button has been given another.
Ref<plat::Image> KXStyleButton::loadImage(const std::string& url) {
    // Held weakly, so a pending load does not keep the button alive.
    Weak<KXStyleButton> weak = std::static_pointer_cast<KXStyleButton>(self());
    return KXResourceManager::sharedInstance()->loadImage(Value(url), [weak, url](const Ref<plat::Image>& image) {
        auto button = weak.lock();
        if (button && image && button->imageUrl_ == url) button->setImageForSegmentAtIndex(image, 0);
    });
}

std::string KXStyleButton::text() const { return titleForSegmentAtIndex(0).value_or(std::string()); }

void KXStyleButton::setText(const std::string& text) { setTitleForSegmentAtIndex(text, 0); }

void KXStyleButton::setImageUrl(const std::optional<std::string>& url) {
    if (url == imageUrl_) return;
    imageUrl_ = url;
    // Null for no URL and also for a picture still on its way; the title is then emptied until the
    // callback sets the image.
    Ref<plat::Image> image = url ? loadImage(*url) : nullptr;
    if (image) setImageForSegmentAtIndex(image, 0);
    else setTitleForSegmentAtIndex(std::string(), 0);
}

void KXStyleButton::setStyleId(const std::optional<std::string>& styleId) {
    // A new button has no id, so setting nullopt on it stops here and style_ stays null.
    if (styleId == styleId_) return;
    styleId_ = styleId;
    applyStyles();
}

void KXStyleButton::applyStyles() {
    Ref<KXStyleManager> m = KXStyleManager::sharedInstance();
    Ref<KXStyle> s = m->styleSynthesizedFromStyleByAddingStyleIdWithContext(nullptr, Value(kKXStyleChrome), Value());
    s = m->styleSynthesizedFromStyleByAddingStyleIdWithContext(s, Value("KXStyleButton"), Value());
    // Without an id of its own the button adds an empty style named by the context, giving the uid
    // "$>[chrome]+[KXStyleButton]+[styleId]+"; with the id "badge" the last part is "[badge]+".
    style_ = m->styleSynthesizedFromStyleByAddingStyleIdWithContext(s, styleId_ ? Value(*styleId_) : Value(),
                                                                    Value("styleId"));
    // The tint is the style's back colour, or the default tint when it has none; set here
    // rather than while drawing, where a change would ask for drawing again.
    if (style_->colorText(KXStyle::kBack).empty()) setTintColor(std::nullopt);
    else setTintColor(style_->backUIColor());
}

}  // namespace kx
