#include "engine/screens/KXControllerManager.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/data/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/screens/KXViewController.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Format.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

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

namespace {
bool isEmptyId(const Value& v) { return v.isNil() || (v.isString() && v.str().empty()); }
}  // namespace

Ref<plat::ViewController> KXControllerManager::controllerFromDefinition(const Value& requestedId) {
    Value definitionId = isEmptyId(requestedId) ? sharedInstance()->rootControllerDefinitionId() : requestedId;
    Ref<KXControllerDefinition> definition = sharedInstance()->getDefinition(definitionId);
    Ref<plat::ViewController> controller;
    if (definition) {
        try {
            const Class* cls = definition->className_ ? Class::named(*definition->className_) : nullptr;
            // Only screens can be shown: a name of some other class counts as naming none.
            if (cls) controller = std::dynamic_pointer_cast<plat::ViewController>(cls->create());
            if (controller) {
                Ref<Dictionary> properties = definition->properties_;
                auto screen = std::dynamic_pointer_cast<KXViewController>(controller);
                auto tabBar = std::dynamic_pointer_cast<KXTabBarController>(controller);
                if (screen) screen->controllerWillReceiveProperties(properties);
                if (tabBar) tabBar->controllerWillReceiveProperties(properties);
                KXMacroManager::sharedInstance()->applyUnresolvedValuesToObject(properties, controller);
                if (screen) screen->controllerDidReceiveProperties(properties);
                if (tabBar) tabBar->controllerDidReceiveProperties(properties);
            }
        } catch (const Exception& e) {
            _KXLogVerbose(1, "Exception attempting to create a controller (%@) from definition: %@\nreason: %@",
                          definitionId, Value(e.name()), Value(e.reason()));
        }
    }
    if (!controller) return emergencyControllerWithId(definitionId);
    if (auto screen = std::dynamic_pointer_cast<KXViewController>(controller)) screen->setUid(definitionId);
    if (auto tabBar = std::dynamic_pointer_cast<KXTabBarController>(controller)) tabBar->setUid(definitionId);
    return controller;
}

Ref<plat::ViewController> KXControllerManager::emergencyControllerWithId(const Value& definitionId) {
    std::string message = format("Error attempting to create controller with id: %@", definitionId);
    _KXLogVerbose(1, "%@", Value(message));
    auto screen = std::make_shared<KXViewController>();
    Ref<plat::View> view = screen->view();
    view->setBackgroundColor(plat::Color::yellowColor());
    auto label = std::make_shared<plat::Label>(plat::Rect(60, 20, 200, 200));
    label->setTextAlignment(plat::TextAlignment::Center);
    label->setNumberOfLines(0);
    label->setBackgroundColor(plat::Color::yellowColor());
    label->setLineBreakMode(plat::LineBreakMode::WordWrap);
    label->setText(message);
    view->addSubview(label);
    return screen;
}

}  // namespace kx
