#pragma once
// A one-segment segmented control showing a text or an image loaded by URL, tinted from a style
// synthesized of "chrome", "KXStyleButton" and its own style id. Configurations and screens
// may make it; the engine itself makes none.
#include <optional>
#include <string>

#include "platform/ui/SegmentedControl.h"

namespace kx {

class KXStyle;

class KXStyleButton : public plat::SegmentedControl {
    KX_DECLARE_CLASS(KXStyleButton)

public:
    KXStyleButton();
    explicit KXStyleButton(const std::string& text);  // initWithText:
    // initWithImageUrl: the image through the resource manager, or an empty title when it
    // does not load.
    static Ref<KXStyleButton> buttonWithImageUrl(const std::string& imageUrl);
    ~KXStyleButton() override;

    std::string text() const;
    void setText(const std::string& text);
    const std::optional<std::string>& imageUrl() const { return imageUrl_; }
    // The same URL again loads nothing.
    void setImageUrl(const std::optional<std::string>& url);
    const std::optional<std::string>& styleId() const { return styleId_; }
    void setStyleId(const std::optional<std::string>& styleId);
    const Ref<KXStyle>& style() const { return style_; }
    // Synthesizes the style and tints the control with its back colour.
    void applyStyles();

private:
    Ref<plat::Image> loadImage(const std::string& url);
    std::optional<std::string> imageUrl_;
    std::optional<std::string> styleId_;
    Ref<KXStyle> style_;
};

}  // namespace kx
