#include "engine/actions/KXActionManager.h"

#include <mutex>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXLookup.h"
#include "engine/config/KXPrompt.h"
#include "engine/foundation/KXLog.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXActionManager, kx::Object) {}

namespace {
std::mutex& instanceLock() {
    static std::mutex m;
    return m;
}
Ref<KXActionManager>& instanceSlot() {
    static Ref<KXActionManager> instance;
    return instance;
}
void store(const Ref<Dictionary>& table, const Value& uid, const Value& entry) {
    // Without a current configuration, or without an id, there is nowhere to keep the entry.
    if (!table || !uid.isString()) return;
    table->setObjectForKey(entry, uid);
}
}  // namespace

Ref<KXActionManager> KXActionManager::sharedInstance() {
    std::lock_guard guard(instanceLock());
    if (!instanceSlot()) instanceSlot() = std::make_shared<KXActionManager>();
    return instanceSlot();
}

void KXActionManager::setSharedInstance(Ref<KXActionManager> manager) {
    std::lock_guard guard(instanceLock());
    instanceSlot() = std::move(manager);
}

Ref<Dictionary> KXActionManager::activeActions() { return KXConfigManager::sharedInstance()->getCurrentDataDict("actions"); }
Ref<Dictionary> KXActionManager::activePrompts() { return KXConfigManager::sharedInstance()->getCurrentDataDict("prompts"); }
Ref<Dictionary> KXActionManager::activeLookups() { return KXConfigManager::sharedInstance()->getCurrentDataDict("lookups"); }

void KXActionManager::removeAllObjects() {
    for (const Ref<Dictionary>& table : {activeActions(), activePrompts(), activeLookups()}) {
        if (table) table->removeAllObjects();
    }
}

void KXActionManager::addAction(const Ref<KXAction>& action) {
    Ref<Dictionary> table = activeActions();
    if (!action || !table || !action->uid().isString()) return;
    KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(action), action->uid().str(), *table);
}

void KXActionManager::addGlobalPrompt(const Ref<KXPrompt>& prompt) {
    if (prompt) store(activePrompts(), prompt->uid(), Value(prompt));
}

void KXActionManager::addGlobalLookup(const Ref<KXLookup>& lookup) {
    if (lookup) store(activeLookups(), lookup->uid(), Value(lookup));
}

Ref<KXAction> KXActionManager::getAction(const Value& actionId) {
    if (Ref<Dictionary> table = activeActions(); table && actionId.isString()) {
        Value found = KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(actionId.str(), *table);
        if (auto action = found.as<KXAction>()) return action;
    }
    _KXLogVerbose(2, "Undefined action: %@", actionId);
    return nullptr;
}

bool KXActionManager::isDefaultAction(const Value&) { return false; }

void KXActionManager::
    invokeActionIdWithItemAndKeyAndIdKeyAndPropertiesAndPromptsAndLookupsAndApproveActionAndApproveActionTitleAndCompleteKeyAndCompleteValueFromSender(
        const Value& actionId, const Value&, const Value&, const Value&, const Value&, const Value&, const Value&,
        const Value&, const Value&, const Value&, const Value&, const Value&) {
    _KXLogVerbose(2, "Unable to run action %@: action types are not available", actionId);
}

}  // namespace kx
