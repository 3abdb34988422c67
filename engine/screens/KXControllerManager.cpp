#include "engine/screens/KXControllerManager.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXControllerDefinition.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXControllerManager, kx::Object) {}

namespace {
constexpr const char* kRootKey = "rootControllerDefId";
}

Ref<KXControllerManager> KXControllerManager::sharedInstance() {
    static const Ref<KXControllerManager> instance = std::make_shared<KXControllerManager>();
    return instance;
}

Ref<Dictionary> KXControllerManager::activeDefinitions() {
    return KXConfigManager::sharedInstance()->getCurrentDataDict("controllerDefs");
}

void KXControllerManager::removeAllObjects() {
    if (auto defs = activeDefinitions()) defs->removeAllObjects();
}

void KXControllerManager::addDefinition(const Ref<KXControllerDefinition>& definition) {
    Ref<Dictionary> defs = activeDefinitions();
    if (!definition || !defs || !definition->uid().isString()) return;
    KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(definition), definition->uid().str(), *defs);
}

Ref<KXControllerDefinition> KXControllerManager::getDefinition(const Value& definitionId) {
    Ref<Dictionary> defs = activeDefinitions();
    if (!defs || !definitionId.isString()) return nullptr;
    return KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(definitionId.str(), *defs).as<KXControllerDefinition>();
}

Value KXControllerManager::rootControllerDefinitionId() {
    return KXConfigManager::sharedInstance()->getCurrentDataString(kRootKey);
}

void KXControllerManager::setRootControllerDefinitionId(const Value& definitionId) {
    KXConfigManager::sharedInstance()->setCurrentDataStringValueForKey(definitionId, kRootKey);
}

}  // namespace kx
