/*
 * Builds the toolbar's look by layering three styles, each call extending the result of the one
 * before. Both constructors and a changed style id run the same synthesis, so a style is present
 * from construction on.
 */
#include "engine/ui/KXToolBar.h"

#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"

namespace kx {

KX_CLASS(KXToolBar, plat::Toolbar) { c.accessor("styleId", &KXToolBar::styleId, &KXToolBar::setStyleId); }

KXToolBar::KXToolBar() { applyStyles(); }
KXToolBar::KXToolBar(const plat::Rect& frame) : plat::Toolbar(frame) { applyStyles(); }
KXToolBar::~KXToolBar() = default;

void KXToolBar::setStyleId(std::optional<std::string> styleId) {
    // Setting the id already in use skips the synthesis.
    if (styleId == styleId_) return;
    styleId_ = std::move(styleId);
    applyStyles();
}

void KXToolBar::applyStyles() {
    Ref<KXStyleManager> m = KXStyleManager::sharedInstance();
    Ref<KXStyle> s = m->styleSynthesizedFromStyleByAddingStyleIdWithContext(nullptr, Value(kKXStyleChrome), Value());
    s = m->styleSynthesizedFromStyleByAddingStyleIdWithContext(s, Value(kKXStyleKXToolBar), Value());
    // Added last, on top of the two shared styles; without an id an empty Value is passed.
    s = m->styleSynthesizedFromStyleByAddingStyleIdWithContext(s, styleId_ ? Value(*styleId_) : Value(),
                                                               Value("styleId"));
    if (!s->colorText(KXStyle::kBack).empty()) setBarTintColor(s->backUIColor());
    style_ = s;
}

}  // namespace kx
