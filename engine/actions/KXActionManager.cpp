#include "engine/actions/KXActionManager.h"

#include <mutex>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXLookup.h"
#include "engine/config/KXPrompt.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Geometry.h"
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
struct ActionType {
    const char* name;
    int code;
};
constexpr ActionType kActionTypes[] = {
    {"undefined", -1}, {"none", 0}, {"safariUrl", 10}, {"browserUrl", 15}, {"customUrl", 20}, {"dialPhone", 30},
    {"sendMail", 40}, {"mapQuery", 50}, {"mapDirections", 60}, {"mapLocation", 70}, {"mapPin", 80},
    {"playMovie", 100}, {"saveSetting", 200}, {"clearSetting", 210}, {"saveSettings", 220}, {"clearSettings", 230},
    {"setVar", 250}, {"setVars", 255}, {"incrementVar", 260}, {"decrementVar", 265}, {"setViewTag", 270},
    {"setViewTags", 275}, {"incrementViewTag", 280}, {"decrementViewTag", 285}, {"editItemProperty", 300},
    {"drilldown", 350}, {"displayConfig", 400}, {"callConfig", 405}, {"activateConfig", 410},
    {"restoreConfig", 415}, {"restartCurrentConfig", 420}, {"displayMasterConfig", 425},
    {"displayWorkingConfig", 430}, {"activateMasterConfig", 435}, {"downloadConfig", 440}, {"deleteConfig", 445},
    {"deleteAllConfigs", 450}, {"pushController", 500}, {"modalController", 510}, {"showController", 520},
    {"showActionSheet", 600}, {"showPopoverMenu", 605}, {"showPopupMessage", 610}, {"invokeMethod", 1000},
    {"invokeRootMethod", 1001}, {"invokeAppMethod", 1002}, {"invokeScript", 1003}, {"invokeUrl", 1100},
    {"fetchData", 1150}, {"loadDataSource", 1200}, {"fetchDataSource", 1201}, {"fetchItem", 1210},
    {"fetchList", 1211}, {"fetchImage", 1212}, {"fetchResource", 1213}, {"uploadData", 1250}, {"addPass", 1300},
    {"removePass", 1310}, {"replacePass", 1320}, {"fetchPass", 1350}, {"fetchPasses", 1360},
    {"createEvent", 1400}, {"createEditEvent", 1410}, {"viewEvent", 1420}, {"createReminder", 1450},
    {"getEventAccess", 1480}, {"getReminderAccess", 1490}, {"scanCode", 1500}, {"twitterUpdate", 2000},
    {"fbLogin", 2100}, {"fbLogout", 2110}, {"fbPublishMessage", 2120}, {"fbAddComment", 2130},
    {"fbAddLike", 2140}, {"saveItem", 2200}, {"saveCurrentItem", 2210}, {"removeItem", 2220},
    {"markCurrentItemViewed", 2230}, {"actionList", 2500},
};

bool isTypeName(std::string_view name) {
    for (const ActionType& t : kActionTypes) {
        if (name == t.name) return true;
    }
    return false;
}

Ref<KXAction> makeAction(const char* uid, const char* type, const char* method = nullptr) {
    auto action = std::make_shared<KXAction>();
    action->uid_ = uid;
    action->type_ = type;
    if (method) action->properties_->setObjectForKey(Value(method), Value("method"));
    return action;
}

void store(const Ref<Dictionary>& table, const Value& uid, const Value& entry) {
    // Without a current configuration, or without an id, there is nowhere to keep the entry.
    if (!table || !uid.isString()) return;
    table->setObjectForKey(entry, uid);
}
}  // namespace

KXActionManager::KXActionManager() : defaultActions_(Dictionary::make()) { setDefaults(); }

void KXActionManager::setDefaults() {
    for (const Ref<KXAction>& action :
         {makeAction("prevItem", "invokeMethod", "prev"), makeAction("nextItem", "invokeMethod", "next"),
          makeAction("editProperty", "editItemProperty"), makeAction("setProperties", "invokeMethod", "applyProperties:"),
          makeAction("callMethod", "invokeMethod"), makeAction("callRootMethod", "invokeRootMethod"),
          makeAction("callAppMethod", "invokeAppMethod"), makeAction("popupMessage", "showPopupMessage")}) {
        defaultActions_->setObjectForKey(Value(action), action->uid());
    }
}

int KXActionManager::actionCodeForTypeName(std::string_view typeName) {
    for (const ActionType& t : kActionTypes) {
        if (typeName == t.name) return t.code;
    }
    return -1;
}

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

Ref<KXLookup> KXActionManager::getGlobalLookup(const Value& uid) {
    Ref<Dictionary> table = activeLookups();
    return table && uid.isString() ? table->objectForKey(uid).as<KXLookup>() : nullptr;
}

Value KXActionManager::errorReason() const {
    std::lock_guard guard(errorReasonLock_);
    return errorReason_;
}

void KXActionManager::setErrorReason(const Value& reason) {
    std::lock_guard guard(errorReasonLock_);
    errorReason_ = reason;
}

Ref<KXAction> KXActionManager::getAction(const Value& actionId) {
    if (Ref<Dictionary> table = activeActions(); table && actionId.isString()) {
        Value found = KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(actionId.str(), *table);
        if (auto action = found.as<KXAction>()) return action;
    }
    if (actionId.isString()) {
        std::lock_guard guard(defaultsLock_);
        if (auto action = defaultActions_->objectForKey(actionId).as<KXAction>()) return action;
        if (isTypeName(actionId.str())) {
            auto action = makeAction(actionId.str().c_str(), actionId.str().c_str());
            defaultActions_->setObjectForKey(Value(action), actionId);
            return action;
        }
    }
    _KXLogVerbose(2, "Undefined action: %@", actionId);
    return nullptr;
}

bool KXActionManager::isDefaultAction(const Value& actionId) {
    if (!actionId.isString()) return false;
    std::lock_guard guard(defaultsLock_);
    return defaultActions_->contains(actionId.str());
}

void KXActionManager::
    invokeActionIdWithItemAndKeyAndIdKeyAndPropertiesAndPromptsAndLookupsAndApproveActionAndApproveActionTitleAndCompleteKeyAndCompleteValueFromSender(
        const Value& actionId, const Value&, const Value&, const Value&, const Value&, const Value&, const Value&,
        const Value&, const Value&, const Value&, const Value&, const Value&) {
    _KXLogVerbose(2, "Unable to run action %@: action types are not available", actionId);
}

void KXActionManager::invokeConfiguredActionWithItemAndKeyAndIdKeyFromSenderInRectAndNotify(
    const Ref<KXConfiguredAction>& configuredAction, const Value& item, const Value& key, const Value& idKey,
    const Value& sender, const plat::Rect&, std::function<void()> notify) {
    if (configuredAction && configuredAction->actionEnabledForItemAndKey(item, key)) {
        configuredAction->invokeWithItemAndKeyPathAndIdKeyPathFromSender(item, key, idKey, sender);
        // The run ends before the call returns; the caller hears of it from the run loop, as
        // it would from an action that finishes later.
        if (notify) plat::RunLoop::main()->perform(std::move(notify));
        return;
    }
    if (notify) plat::RunLoop::main()->performAfterDelay(std::move(notify), 0);
}

}  // namespace kx
