/*
 * Keeps what surrounds a run of an action: the methods a configuration may call by name, the
 * shared manager, the lookup of actions, prompts and lookups, and the reporting and cancelling of
 * runs. Actions are sought in the current configuration first, then among built-in defaults, which
 * grow as known type names are asked for. An outcome goes to the run observer at once and to the
 * application delegate later, on the main run loop. Separate locks guard the shared instance, the
 * defaults and the error reason; the run's other state is touched here without a lock.
 */
#include "engine/actions/KXActionManager.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXLookup.h"
#include "engine/config/KXPrompt.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXLog.h"
#include "engine/ui/KXPopoverController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

KX_CLASS(KXActionManager, kx::Object) {
    // The navigation pops are application methods a configuration calls by name.
    c.method("popViewController", &KXActionManager::popViewController);
    c.method("popToRootViewController", &KXActionManager::popToRootViewController);
    // A name has one colon per argument, and the argument descriptions follow in the same order:
    // downloadConfig:asId: lists the URL, then the configuration id.
    methodTaking(c, "popToViewController:", &KXActionManager::popToViewController, {{"screen id", ArgumentKind::Text}});
    methodTaking(c, "saveImageUrlToAlbum:", &KXActionManager::saveImageUrlToAlbum, {{"image id or URL", ArgumentKind::Text}});
    c.method("refreshUserData", &KXActionManager::refreshUserData);
    methodTaking(c, "enableRegion:", &KXActionManager::enableRegion, {{"region id", ArgumentKind::Text}});
    methodTaking(c, "disableRegion:", &KXActionManager::disableRegion, {{"region id", ArgumentKind::Text}});
    methodTaking(c, "displayConfigById:orUrl:", &KXActionManager::displayConfigByIdOrUrl, {{"configuration id", ArgumentKind::Text, false}, {"URL", ArgumentKind::Text, false}});
    methodTaking(c, "callConfigById:orUrl:", &KXActionManager::callConfigByIdOrUrl, {{"configuration id", ArgumentKind::Text, false}, {"URL", ArgumentKind::Text, false}});
    methodTaking(c, "activateConfigById:orUrl:", &KXActionManager::activateConfigByIdOrUrl, {{"configuration id", ArgumentKind::Text, false}, {"URL", ArgumentKind::Text, false}});
    c.method("restoreConfigAction", &KXActionManager::restoreConfigAction);
    c.method("restartCurrentConfigAction", &KXActionManager::restartCurrentConfigAction);
    c.method("displayMasterConfigAction", &KXActionManager::displayMasterConfigAction);
    c.method("displayWorkingConfigAction", &KXActionManager::displayWorkingConfigAction);
    c.method("activateMasterConfigAction", &KXActionManager::activateMasterConfigAction);
    methodTaking(c, "downloadConfig:asId:", &KXActionManager::downloadConfigAsId, {{"URL", ArgumentKind::Text}, {"configuration id", ArgumentKind::Text, false}});
    methodTaking(c, "deleteConfig:", &KXActionManager::deleteConfig, {{"configuration id", ArgumentKind::Text}});
    c.method("deleteAllConfigs", &KXActionManager::deleteAllConfigs);
    methodTaking(c, "markDataSourceForReload:withShareKey:", &KXActionManager::markDataSourceForReloadWithShareKey, {{"source id", ArgumentKind::Text}, {"share key", ArgumentKind::Text, false}});
    c.method("promptForOptIn", &KXActionManager::promptForOptIn);
    c.method("optOutNow", &KXActionManager::optOutNow);
    // The names from here to markDataSourceForReload: are bound to methods of their own with a
    // Deprecated suffix. displayConfig: takes just an id, where displayConfigById:orUrl: takes an
    // id and a URL, so a change to one binding does not reach the other.
    methodTaking(c, "displayConfig:", &KXActionManager::displayConfigDeprecated, {{"configuration id", ArgumentKind::Text}});
    methodTaking(c, "callConfig:", &KXActionManager::callConfigDeprecated, {{"configuration id", ArgumentKind::Text}});
    methodTaking(c, "activateConfig:", &KXActionManager::activateConfigDeprecated, {{"configuration id", ArgumentKind::Text}});
    c.method("restoreConfig", &KXActionManager::restoreConfigDeprecated);
    c.method("restartCurrentConfig", &KXActionManager::restartCurrentConfigDeprecated);
    c.method("displayMasterConfig", &KXActionManager::displayMasterConfigDeprecated);
    c.method("displayWorkingConfig", &KXActionManager::displayWorkingConfigDeprecated);
    c.method("activateMasterConfig", &KXActionManager::activateMasterConfigDeprecated);
    methodTaking(c, "downloadConfig:", &KXActionManager::downloadConfigDeprecated, {{"URL", ArgumentKind::Text}});
    methodTaking(c, "downloadConfigAndActivate:", &KXActionManager::downloadConfigAndActivateDeprecated, {{"URL", ArgumentKind::Text}});
    methodTaking(c, "downloadConfigAndDisplay:", &KXActionManager::downloadConfigAndDisplayDeprecated, {{"URL", ArgumentKind::Text}});
    methodTaking(c, "downloadConfigAndCall:", &KXActionManager::downloadConfigAndCallDeprecated, {{"URL", ArgumentKind::Text}});
    methodTaking(c, "markDataSourceForReload:", &KXActionManager::markDataSourceForReloadDeprecated, {{"source id", ArgumentKind::Text}});
    methodTaking(c, "loadDataSourceFailed:", &KXActionManager::loadDataSourceFailed, {{"ignored", ArgumentKind::Any, false}});
}

namespace {

// Atomic because it can be set while another thread reports a run; null means that nobody
// observes.
std::atomic<KXActionManager::RunObserver> runObserver{nullptr};
// A local static is made on first use, so the lock is ready even if another file's static
// initialiser asks for the manager.
plat::Mutex& instanceLock() {
    static plat::Mutex m;
    return m;
}
// Never destroyed: threads the application detached may still reach the manager while static
// objects are torn down at exit.
Ref<KXActionManager>& instanceSlot() {
    static auto& instance = *new Ref<KXActionManager>();
    return instance;
}

// Without a method the action gets no "method" property at all, so a search for one by key path
// finds it absent.
Ref<KXAction> makeAction(const std::string& uid, const std::string& type, const char* method = nullptr) {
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

// Alerts hold their delegate weakly; this small object, owned by the manager, answers for it.
class AlertForwarder : public plat::AlertViewDelegate {
public:
    explicit AlertForwarder(Weak<KXActionManager> manager) : manager_(std::move(manager)) {}
    void alertViewClickedButtonAtIndex(plat::AlertView& alert, long index) override {
        // The manager owns this object, so a strong reference back would keep both alive for ever.
        // Once the manager is gone, the click is dropped.
        if (auto m = manager_.lock()) m->alertViewClickedButtonAtIndex(alert, index);
    }

private:
    Weak<KXActionManager> manager_;
};
}  // namespace

KXActionManager::KXActionManager()
    : defaultActions_(Dictionary::make()),
      requiredFlags_(Dictionary::make()),
      parameterValues_(Dictionary::make()),
      neededPrompts_(Dictionary::make()),
      neededLookups_(Dictionary::make()) {
    setDefaults();
}

void KXActionManager::setDefaults() {
    // prevItem, nextItem and setProperties name the method they call; callMethod, callRootMethod
    // and callAppMethod are made without one.
    for (const Ref<KXAction>& action :
         {makeAction("prevItem", kKXActionTypeInvokeMethod, "prev"), makeAction("nextItem", kKXActionTypeInvokeMethod, "next"),
          makeAction("editProperty", kKXActionTypeEditItemProperty),
          makeAction("setProperties", kKXActionTypeInvokeMethod, "applyProperties:"),
          makeAction("callMethod", kKXActionTypeInvokeMethod), makeAction("callRootMethod", kKXActionTypeInvokeRootMethod),
          makeAction("callAppMethod", kKXActionTypeInvokeAppMethod),
          makeAction("popupMessage", kKXActionTypeShowPopup)}) {
        // Kept under the uid. A configuration's action with the same id still wins, as getAction
        // looks there first.
        defaultActions_->setObjectForKey(Value(action), action->uid());
    }
    retainedObject_ = Value();
    popover_ = Value();
}

void KXActionManager::showActionChooser() {
    KXAppDelegate::appDelegate()->clearAppModal();
    // The flag is also what tells cancelActionsForConfigurationChange that an open chooser has to
    // be cancelled, even when no action is running yet.
    actionChooserVisible_ = true;
}

int KXActionManager::actionCodeForTypeName(std::string_view typeName) { return KXActionTypeCode(typeName); }

// The test and the creation share one lock, so two threads cannot make two managers. The
// constructor runs under that lock and must not ask for the shared manager. The caller gets its
// own reference, which stays valid if the manager is replaced meanwhile.
Ref<KXActionManager> KXActionManager::sharedInstance() {
    std::lock_guard guard(instanceLock());
    if (!instanceSlot()) instanceSlot() = std::make_shared<KXActionManager>();
    return instanceSlot();
}

void KXActionManager::setSharedInstance(Ref<KXActionManager> manager) {
    // The manager replaced goes after the lock: the run it held (its screens, its chooser) may
    // log, and ask for the manager, as it goes.
    Ref<KXActionManager> replaced;
    // Declared after replaced on purpose: locals are destroyed in reverse order, so the lock is
    // released before the old manager is. Given null, the slot is empty and the next
    // sharedInstance call makes a new manager.
    std::lock_guard guard(instanceLock());
    replaced = std::exchange(instanceSlot(), std::move(manager));
}

std::shared_ptr<plat::AlertViewDelegate> KXActionManager::alertDelegate() {
    // Made on first use and kept in the member: with only weak holders elsewhere, an object not
    // stored here would be gone before a button is tapped.
    if (!alertDelegate_) {
        alertDelegate_ = std::make_shared<AlertForwarder>(std::static_pointer_cast<KXActionManager>(self()));
    }
    return alertDelegate_;
}

// The tables are asked for at each use and not kept, because they belong to whichever
// configuration is current. The result can be null, so callers test it.
Ref<Dictionary> KXActionManager::activeActions() { return KXConfigManager::sharedInstance()->getCurrentDataDict("actions"); }
Ref<Dictionary> KXActionManager::activePrompts() { return KXConfigManager::sharedInstance()->getCurrentDataDict("prompts"); }
Ref<Dictionary> KXActionManager::activeLookups() { return KXConfigManager::sharedInstance()->getCurrentDataDict("lookups"); }

void KXActionManager::removeAllObjects() {
    // Only the tables: the configuration manager also refills them to read another
    // configuration's registries (from worker threads too), which must not touch a run.
    for (const Ref<Dictionary>& table : {activeActions(), activePrompts(), activeLookups()}) {
        if (table) table->removeAllObjects();
    }
}

void KXActionManager::cancelActionsForConfigurationChange() {
    // A run or list of the configuration being replaced must not go on into the next one: it
    // ends as cancelled, and whatever it left queued (steps, alerts, lookups, list turns) finds
    // a new token and does nothing.
    // The one report of what is abandoned: the list's when a list runs, else the run's.
    // A list's report goes under the ids of the lists it replaced too; a run that is not the
    // list's (a tap between two members) is abandoned with it and reports its own.
    std::vector<Value> abandoned;
    // The ids are gathered first, since the steps below wipe the state they are read from.
    if (listState_) abandoned = listReportIds(*listState_);
    // With list L running its member A, just the ids of L are reported; if B was tapped between
    // two members, the ids of L come first and then B. A run already handed to the list is left
    // out, so that its end is not reported twice.
    if (actionRunning_ && !runInList_ && !handedToList_) abandoned.push_back(invokedActionId_);
    // When nothing was going on, the last result stays as it was, but the tokens below are raised
    // all the same.
    if (actionRunning_ || listRunning_ || listState_ || actionChooserVisible_) {
        _KXLogVerbose(kKXLogWarning, "Configuration changed: cancelling action %@",
                      abandoned.empty() ? Value() : abandoned.front());
        // Set before the reports at the end, which pass the result on to the observer.
        actionResult_ = kKXActionResultCancelled;
    }
    // Raised before the listener is stopped and the popover dismissed, so that whatever those
    // calls set off already meets the new tokens.
    ++runToken_;
    ++listToken_;
    actionRunning_ = false;
    actionContinues_ = false;
    actionChooserVisible_ = false;
    chooserContext_ = nullptr;
    // The data store is told to stop while the listener is still known; clearing the member first
    // would leave it registered.
    if (sourceListener_) KXDataStore::sharedInstance()->stopNotifyingObserverByAnyDataSource(sourceListener_);
    sourceListener_ = nullptr;
    // The cast gives null when no popover is held, and then there is nothing to dismiss.
    if (auto popover = popover_.as<KXPopoverController>()) popover->dismissPopoverAnimated(false);
    popover_ = Value();
    listRunning_ = false;
    listState_ = nullptr;
    listDepth_ = 0;
    handedToList_ = false;
    runInList_ = false;
    startingForList_ = false;
    awaitingContinuedEnd_ = false;
    shownController_ = nullptr;
    clearInvocationState();
    resetActionProcessing();
    retainedObject_ = Value();
    // Reported only after the state is cleared: the observer is called directly from here, and
    // should it start another action, it finds the manager idle instead of having its new run
    // wiped.
    for (const Value& id : abandoned) {
        if (!id.isAbsent()) actionDidComplete(id);
    }
    somethingEnded();
}

void KXActionManager::addAction(const Ref<KXAction>& action) {
    Ref<Dictionary> table = activeActions();
    if (!action || !table || !action->uid().isString()) return;
    // Actions are stored through the delegate, which decorates the id, and getAction reads them
    // back through its counterpart for simple ids. Prompts and lookups go under their plain uid,
    // so the two ways must not be mixed.
    KXAppDelegate::appDelegate()->addAssetWithDecoratedIdToDict(Value(action), action->uid().str(), *table);
}

void KXActionManager::addGlobalPrompt(const Ref<KXPrompt>& prompt) {
    if (prompt) store(activePrompts(), prompt->uid(), Value(prompt));
}

void KXActionManager::addGlobalLookup(const Ref<KXLookup>& lookup) {
    if (lookup) store(activeLookups(), lookup->uid(), Value(lookup));
}

// Returns null when the prompt is missing, so callers must be ready for that. askedBy has no part
// in the search; it only makes the warning more precise.
Ref<KXPrompt> KXActionManager::getGlobalPrompt(const Value& uid, const Value& askedBy) {
    Ref<Dictionary> table = activePrompts();
    // An entry of another type under that uid counts as missing, because the cast gives null.
    Ref<KXPrompt> prompt = table && uid.isString() ? table->objectForKey(uid).as<KXPrompt>() : nullptr;
    if (prompt) return prompt;
    // The uid alone does not tell an author which of the configuration's actions to mend.
    if (askedBy.isString()) {
        _KXLogVerbose(kKXLogWarning,
                      "Undefined prompt: %@, which the action \"%@\" asks for: neither the action, its screen nor the "
                      "configuration has a prompt of that uid; it is asked as a required line of text labelled \"%@\"",
                      uid, askedBy, uid);
    } else {
        _KXLogVerbose(kKXLogWarning, "Undefined prompt: %@", uid);
    }
    return prompt;
}

// Follows getGlobalPrompt on the table of lookups: null with a warning when there is no table, no
// text id or no entry of the right type.
Ref<KXLookup> KXActionManager::getGlobalLookup(const Value& uid, const Value& askedBy) {
    Ref<Dictionary> table = activeLookups();
    Ref<KXLookup> lookup = table && uid.isString() ? table->objectForKey(uid).as<KXLookup>() : nullptr;
    if (lookup) return lookup;
    if (askedBy.isString()) {
        _KXLogVerbose(kKXLogWarning,
                      "Undefined lookup: %@, which the action \"%@\" reads: neither the action nor the configuration "
                      "has a lookup of that uid",
                      uid, askedBy);
    } else {
        _KXLogVerbose(kKXLogWarning, "Undefined lookup: %@", uid);
    }
    return lookup;
}

Value KXActionManager::runningListId() const {
    // The copied reference keeps the dictionary alive during the read, even if the list ends and
    // the member is cleared. Without a list the answer is an absent value.
    Ref<Dictionary> state = listState_;
    return state ? state->objectForKey("uid") : Value();
}

Value KXActionManager::runningListMemberId() const {
    Ref<Dictionary> state = listState_;
    return state ? state->objectForKey("member") : Value();
}

Value KXActionManager::errorReason() const {
    // Returns a copy taken under the lock, so a reader never sees a reason that is half replaced.
    std::lock_guard guard(errorReasonLock_);
    return errorReason_;
}

void KXActionManager::setErrorReason(const Value& reason) {
    std::lock_guard guard(errorReasonLock_);
    errorReason_ = reason;
    // The detail belongs to the reason before. tellRunObserver prefers a detail to the reason, so
    // one left standing would be reported in place of the new reason.
    errorDetail_ = Value();
}

void KXActionManager::setActionError(const Value& message) {
    // The message may carry data (an id, a name): it is logged as an argument, never read as a
    // format of its own.
    _KXLogVerbose(kKXLogCritical, "%@", message.isString() ? message : Value(""));
    actionResult_ = kKXActionResultError;
    setErrorReason(message);
}

void KXActionManager::setRunObserver(RunObserver observer) { runObserver.store(observer); }

void KXActionManager::tellRunObserver(const Value& actionId, int result) {
    // Loaded once, so that the test and the call use the same function even if the observer is
    // changed in between.
    RunObserver observer = runObserver.load();
    if (!observer) return;
    Value reason;
    {
        // The lock covers just the copying. The observer is called after it is released and may
        // therefore ask for errorReason itself.
        std::lock_guard guard(errorReasonLock_);
        reason = errorDetail_.isString() ? errorDetail_ : errorReason_;
    }
    observer(actionId, result, reason);
}

void KXActionManager::actionDidComplete(const Value& actionId) {
    _KXLogVerbose(kKXLogInfo, "Action did complete: %@", actionId);
    // The observer hears of the end on the calling thread, before the delegate does.
    tellRunObserver(actionId, actionResult_);
    // The id is captured by value because the block runs after this method has returned. The
    // delegate gets the id alone, without the result.
    plat::RunLoop::main()->perform([actionId] { KXAppDelegate::appDelegate()->actionDidComplete(actionId); });
}

void KXActionManager::actionDidFailToStart(const Value& actionId) {
    _KXLogVerbose(kKXLogWarning, "Action did fail to start: %@", actionId);
    // Passes a fixed result, since actionResult_ may still hold the outcome of an earlier run.
    tellRunObserver(actionId, kKXActionResultNotStarted);
    plat::RunLoop::main()->perform([actionId] { KXAppDelegate::appDelegate()->actionDidFailToStart(actionId); });
}

Ref<KXAction> KXActionManager::getAction(const Value& actionId) {
    // Without a current configuration the search goes straight on to the defaults, so the built-in
    // actions can be found even then.
    if (Ref<Dictionary> table = activeActions(); table && actionId.isString()) {
        Value found = KXAppDelegate::appDelegate()->getAssetWithSimpleIdFromDict(actionId.str(), *table);
        if (auto action = found.as<KXAction>()) return action;
    }
    if (actionId.isString()) {
        // One lock spans the search and the insertion below, so two threads asking for the same
        // type name get the same action.
        std::lock_guard guard(defaultsLock_);
        if (auto action = defaultActions_->objectForKey(actionId).as<KXAction>()) return action;
        // A type name works as an id by itself: the action made has that name as both uid and type
        // and is kept, so the next call returns the same object. An id that is neither defined nor
        // a known type ends in the warning and null.
        if (KXActionTypeIsKnown(actionId.str())) {
            auto action = makeAction(actionId.str(), actionId.str());
            defaultActions_->setObjectForKey(Value(action), actionId);
            return action;
        }
    }
    _KXLogVerbose(kKXLogWarning, "Undefined action: %@", actionId);
    return nullptr;
}

bool KXActionManager::isDefaultAction(const Value& actionId) {
    if (!actionId.isString()) return false;
    std::lock_guard guard(defaultsLock_);
    // An action made from a type name counts as a default only once getAction has been asked for
    // it; before that the answer is false.
    return defaultActions_->contains(actionId.str());
}

std::vector<Ref<KXAction>> KXActionManager::defaultActions() {
    std::vector<Ref<KXAction>> out;
    // The references are copied out under the lock, so the caller can walk the list while another
    // thread adds a default.
    std::lock_guard guard(defaultsLock_);
    for (const auto& [id, action] : *defaultActions_) {
        if (auto a = action.as<KXAction>()) out.push_back(a);
    }
    return out;
}

// Gives -1 for a null action and for a type that is absent, empty or unknown. With log false a
// caller can test an action without leaving a critical message.
int KXActionManager::actionCodeForActionLog(const Ref<KXAction>& action, bool log) {
    Value type = action ? action->type() : Value();
    if (type.isString() && !type.str().empty() && KXActionTypeIsKnown(type.str())) return KXActionTypeCode(type.str());
    if (log) _KXLogVerbose(kKXLogCritical, "Attempt to invoke unknown action (%@).", type);
    return -1;
}

Value KXActionManager::getActionValueForKeyPathFromPropertiesOrAction(std::string_view keyPath,
                                                                      const Ref<Dictionary>& properties,
                                                                      const Ref<KXAction>& action) {
    if (properties) {
        Value v = properties->valueForKeyPath(keyPath);
        // Only an absent value falls through to the action's own properties. With method "next"
        // given for the run and "prev" in the action, the answer is "next"; with none given it is
        // "prev".
        if (!v.isAbsent()) return v;
    }
    if (action && action->properties()) return action->properties()->valueForKeyPath(keyPath);
    return {};
}

// Lets go of what the run was started with, so that its item, sender and screen are not kept alive
// by the manager. retainedObject_ is not among them; cancelActionsForConfigurationChange resets it
// separately.
void KXActionManager::clearInvocationState() {
    retainedAction_ = nullptr;
    retainedItem_ = Value();
    retainedKey_ = Value();
    retainedIdKey_ = Value();
    retainedProperties_ = nullptr;
    retainedPrompts_ = nullptr;
    retainedLookups_ = nullptr;
    retainedApproveActionTitle_ = Value();
    retainedApproveAction_ = Value();
    retainedCompleteKey_ = Value();
    retainedCompleteValue_ = Value();
    retainedSender_ = Value();
    retainedRect_ = Value();
    retainedOrigin_ = Value();
}

}  // namespace kx
