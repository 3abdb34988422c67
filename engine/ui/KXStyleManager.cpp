#include "engine/ui/KXStyleManager.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/ui/KXStyle.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXStyleManager, kx::Object) {}

Ref<KXStyleManager> KXStyleManager::sharedInstance() {
    static const Ref<KXStyleManager> instance = std::make_shared<KXStyleManager>();
    return instance;
}

Ref<Dictionary> KXStyleManager::activeStyles() { return KXConfigManager::sharedInstance()->getCurrentDataDict("styles"); }

void KXStyleManager::removeAllObjects() {
    if (auto styles = activeStyles()) styles->removeAllObjects();
}

void KXStyleManager::addStyle(const Ref<KXStyle>& style) {
    Ref<Dictionary> styles = activeStyles();
    if (!style || !styles || !style->uid().isString()) return;
    KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(style), style->uid().str(), *styles);
}

Ref<KXStyle> KXStyleManager::getStyle(const Value& styleId) {
    Ref<Dictionary> styles = activeStyles();
    if (!styles || !styleId.isString()) return nullptr;
    return KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(styleId.str(), *styles).as<KXStyle>();
}

}  // namespace kx
