#include "engine/ui/KXLayoutManager.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/ui/KXLayout.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXLayoutManager, kx::Object) {}

Ref<KXLayoutManager> KXLayoutManager::sharedInstance() {
    static const Ref<KXLayoutManager> instance = std::make_shared<KXLayoutManager>();
    return instance;
}

Ref<Dictionary> KXLayoutManager::activeLayouts() {
    return KXConfigManager::sharedInstance()->getCurrentDataDict("layouts");
}

void KXLayoutManager::removeAllObjects() {
    if (auto layouts = activeLayouts()) layouts->removeAllObjects();
}

void KXLayoutManager::addLayout(const Ref<KXLayout>& layout) {
    Ref<Dictionary> layouts = activeLayouts();
    if (!layout || !layouts || !layout->uid().isString()) return;
    KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(layout), layout->uid().str(), *layouts);
}

Ref<KXLayout> KXLayoutManager::getLayout(const Value& layoutId) {
    Ref<Dictionary> layouts = activeLayouts();
    if (!layouts || !layoutId.isString()) return nullptr;
    return KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(layoutId.str(), *layouts).as<KXLayout>();
}

}  // namespace kx
