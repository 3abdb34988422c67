#pragma once
// A toolbar tinted from a style synthesized of "chrome", "KXToolBar" and its own style id.
#include <optional>
#include <string>

#include "platform/ui/Toolbar.h"

namespace kx {

class KXStyle;

class KXToolBar : public plat::Toolbar {
    KX_DECLARE_CLASS(KXToolBar)

public:
    KXToolBar();
    explicit KXToolBar(const plat::Rect& frame);  // initWithFrame:
    ~KXToolBar() override;

    const std::optional<std::string>& styleId() const { return styleId_; }
    // A new id synthesizes the style again.
    void setStyleId(std::optional<std::string> styleId);
    const Ref<KXStyle>& style() const { return style_; }
    // The synthesized style; its back colour (when it has one) tints the bar.
    void applyStyles();

private:
    std::optional<std::string> styleId_;
    Ref<KXStyle> style_;
};

}  // namespace kx
