// Action lists: the "actionList" type hands its members to the list machinery, which runs them
// one after another as runs of their own, takes its next turn when a member's end is reported
// (or a chooser it opened closes), decides from each member's result whether to go on, and
// reports the list's completion once: under its own id and under the ids of the lists it
// replaced by chaining, whose runs end with it.
#include <algorithm>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

namespace {

void putIfPresent(Dictionary& d, const char* key, const Value& v) {
    if (!v.isNil()) d.setObjectForKey(v, Value(key));
}

std::string idText(const Value& v) { return v.isString() ? v.str() : v.description(); }

}  // namespace

std::optional<std::string> KXActionManager::notAnActionMember(const Value& member) {
    if (auto ca = member.as<KXConfiguredAction>()) {
        if (ca->actionId_ && !ca->actionId_->empty()) return std::nullopt;
        return std::string("a configured action without an actionId");
    }
    if (member.isString()) return "the text \"" + member.str() + "\"";
    if (Ref<Dictionary> d = member.dictionary()) {
        Value cls = d->objectForKey("KXClass");
        if (cls.isString() && !cls.str().empty()) return "a record of the class " + cls.str() + ", not a configured action";
        return std::string("a dictionary without its class");
    }
    if (member.isArray()) return std::string("a list");
    if (member.isNil()) return std::string("nothing");
    if (member.isObject()) return "an object of the class " + member.object()->classNameText();
    return "the value " + member.description();
}

void KXActionManager::performActionList() {
    Ref<Array> actions = parameterValueForName("actions").array();
    if (!actions || actions->empty()) {
        setActionError(Value("Action array required for actionList action"));
        return;
    }
    invokeActionListWithActionsContinueOnErrorContinueOnCancel(invokedActionId_, actions,
                                                               readFlag(parameterValueForName("continueOnError"), "continueOnError"),
                                                               readFlag(parameterValueForName("continueOnCancel"), "continueOnCancel"));
}

void KXActionManager::invokeActionListWithActionsContinueOnErrorContinueOnCancel(const Value& uid,
                                                                                 const Ref<Array>& actions,
                                                                                 bool continueOnError,
                                                                                 bool continueOnCancel) {
    Ref<Array> replaced = Array::make();
    if (listRunning_ || listState_) {
        // A list that keeps naming lists (itself, or a ring of lists) would chain for ever.
        if (listDepth_ >= kKXActionListMaxDepth) {
            setActionError(Value("Action lists chained too deeply: " + (uid.isString() ? uid.str() : std::string())));
            return;
        }
        _KXLogVerbose(kKXLogInfo, "Chaining to new actionList.");
        // The running list is abandoned, but whoever waits for its run (settling, a caller,
        // a script) hears of its end when the list that replaced it ends.
        if (Ref<Dictionary> running = listState_) {
            if (Ref<Array> before = running->objectForKey("outer").array()) replaced->addObjectsFromArray(*before);
            Ref<Dictionary> own = running->mutableCopy();
            own->removeObjectForKey(Value("outer"));
            replaced->addObject(Value(own));
        }
        listState_ = nullptr;
        listRunning_ = false;
        ++listDepth_;
    } else {
        listDepth_ = 1;
    }
    _KXLogVerbose(kKXLogInfo, "Starting actionList: %@", uid);
    Ref<Dictionary> state = Dictionary::make();
    state->setObjectForKey(uid, Value("uid"));
    state->setObjectForKey(Value(actions ? actions : Array::make()), Value("actions"));
    putIfPresent(*state, "item", retainedItem_);
    putIfPresent(*state, "keyPath", retainedKey_);
    putIfPresent(*state, "idKeyPath", retainedIdKey_);
    if (continueOnError) state->setObjectForKey(Value(true), Value("continueOnError"));
    if (continueOnCancel) state->setObjectForKey(Value(true), Value("continueOnCancel"));
    putIfPresent(*state, "sender", retainedSender_);
    putIfPresent(*state, "rect", retainedRect_);
    putIfPresent(*state, "origin", retainedOrigin_);
    // The list, not the "actionList" action's own run, writes the completion setting.
    putIfPresent(*state, "completeKey", retainedCompleteKey_);
    putIfPresent(*state, "completeValue", retainedCompleteValue_);
    if (!replaced->empty()) state->setObjectForKey(Value(replaced), Value("outer"));
    retainedCompleteKey_ = Value();
    retainedCompleteValue_ = Value();
    listState_ = state;
    handedToList_ = true;
    ++listToken_;
    invokeNextOnMainThread();
}

void KXActionManager::invokeNextOnMainThread() {
    auto manager = std::static_pointer_cast<KXActionManager>(self());
    std::uint64_t token = listToken_;
    plat::RunLoop::main()->perform([manager, token] {
        if (manager->listToken_ == token) manager->invokeNextWhenReady();
    });
}

void KXActionManager::invokeNextWhenReady() {
    Ref<Dictionary> state = listState_;
    if (!state) return;
    // The member's end (or the chooser's close) brings the next turn; nothing polls.
    if (actionRunning_ || actionChooserVisible_) return;
    Value uid = state->objectForKey("uid");
    _KXLogVerbose(kKXLogInfo, "Processing next action in actionList: %@", uid);
    // The list goes by the last run that was its own, whatever ran between.
    restoreOutcomeFrom(*state);
    int result = actionResult_;
    // The member invoked last has ended: its result is the one the list goes by.
    if (Value member = state->objectForKey("member"); !member.isAbsent()) {
        state->removeObjectForKey(Value("member"));
        tellRunObserver(member, result);
    }
    bool goOn = result == kKXActionResultSuccess ||
                (result == kKXActionResultError && state->objectForKey("continueOnError").boolValue()) ||
                (result == kKXActionResultCancelled && state->objectForKey("continueOnCancel").boolValue());
    Ref<Array> actions = state->objectForKey("actions").array();
    Value indexValue = state->objectForKey("index");
    std::size_t index = indexValue.isNumber() ? static_cast<std::size_t>(indexValue.int64Value()) : 0;
    if (!goOn || !actions || index >= actions->count()) {
        _KXLogVerbose(kKXLogInfo, "Finished actions in actionList: %@", uid);
        KXAppDelegate::appDelegate()->clearAppModal();
        listRunning_ = false;
        listState_ = nullptr;
        listDepth_ = 0;
        // Only a list whose last word is a success did what its setting records; a list that
        // another replaced ends with the one that replaced it.
        if (result == kKXActionResultSuccess) {
            writeListCompletionSetting(*state);
            if (Ref<Array> outer = state->objectForKey("outer").array()) {
                for (const Value& o : *outer) {
                    if (Ref<Dictionary> d = o.dictionary()) writeListCompletionSetting(*d);
                }
            }
        }
        for (const Value& id : listReportIds(*state)) actionDidComplete(id);
        somethingEnded();
        return;
    }
    listRunning_ = true;
    Value item = state->objectForKey("item");
    Value keyPath = state->objectForKey("keyPath");
    state->setObjectForKey(Value(static_cast<std::int64_t>(index + 1)), Value("index"));
    Value entry = actions->objectAtIndex(index);
    if (std::optional<std::string> what = notAnActionMember(entry)) {
        // Not skipped as if disabled: the author meant something to run there, and nothing did.
        setActionError(Value("Member " + std::to_string(index + 1) + " of the action list " + idText(uid) +
                             " is not an action: " + *what));
        keepOutcomeIn(*state);
        invokeNextOnMainThread();
        return;
    }
    auto member = entry.as<KXConfiguredAction>();
    if (member->actionEnabledForItemAndKey(item, keyPath)) {
        _KXLogVerbose(kKXLogInfo, "Invoking action (%@) in actionList (%@)", member->actionId(), uid);
        state->setObjectForKey(member->actionId(), Value("member"));
        std::uint64_t before = runToken_;
        startingForList_ = true;
        member->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(item, keyPath, state->objectForKey("idKeyPath"),
                                                                     state->objectForKey("sender"),
                                                                     state->objectForKey("rect"),
                                                                     state->objectForKey("origin"));
        startingForList_ = false;
        // A member that names no action started no run: the step failed, it did not succeed.
        if (runToken_ == before && !actionRunning_) {
            Value id = member->actionId();
            actionResult_ = kKXActionResultError;
            setErrorReason(Value("Attempt to invoke unknown action: " + (id.isString() ? id.str() : id.description())));
            keepOutcomeIn(*state);
        }
    } else {
        _KXLogVerbose(kKXLogInfo, "Disabled action (%@) in actionList (%@) not invoked", member->actionId(), uid);
    }
    // The member may have replaced this list with one of its own; only this list's turns go
    // on. A member that runs brings the next turn with its end.
    if (listState_ == state && !actionRunning_ && !actionChooserVisible_) invokeNextOnMainThread();
}

void KXActionManager::keepOutcomeIn(Dictionary& state) const {
    state.setObjectForKey(Value(static_cast<std::int64_t>(actionResult_.load())), Value("result"));
    std::lock_guard guard(errorReasonLock_);
    state.removeObjectForKey(Value("reason"));
    state.removeObjectForKey(Value("detail"));
    putIfPresent(state, "reason", errorReason_);
    putIfPresent(state, "detail", errorDetail_);
}

void KXActionManager::restoreOutcomeFrom(const Dictionary& state) {
    Value result = state.objectForKey("result");
    if (!result.isNumber()) return;
    actionResult_ = static_cast<int>(result.int64Value());
    std::lock_guard guard(errorReasonLock_);
    errorReason_ = state.objectForKey("reason");
    errorDetail_ = state.objectForKey("detail");
}

std::vector<Value> KXActionManager::listReportIds(const Dictionary& state) {
    std::vector<Value> ids{state.objectForKey("uid")};
    if (Ref<Array> outer = state.objectForKey("outer").array()) {
        for (std::size_t i = outer->count(); i-- > 0;) {
            Ref<Dictionary> d = outer->objectAtIndex(i).dictionary();
            Value id = d ? d->objectForKey("uid") : Value();
            // A list that chained to itself (or a ring of lists) was started once: one end.
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
    }
    return ids;
}

void KXActionManager::writeListCompletionSetting(const Dictionary& state) {
    Value completeKey = state.objectForKey("completeKey");
    Value completeValue = state.objectForKey("completeValue");
    if (!completeKey.isString() || completeKey.str().empty() || completeValue.isNil()) return;
    if (completeValue.isString()) {
        completeValue = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKeyIncludeLookups(
            completeValue, state.objectForKey("item"), state.objectForKey("keyPath"), false);
    }
    if (completeValue.isNil()) return;
    std::string why;
    if (!KXConfigManager::sharedInstance()->saveSettingValueForKeySharedUseKeychain(completeValue, completeKey, false,
                                                                                    false, &why)) {
        setActionError(Value("Unable to save the completion setting " + completeKey.str() + (why.empty() ? "" : ": " + why)));
    }
}

void KXActionManager::invokeFirstEnabledWithItemAndKeyPathAndIdKeyPathFromSenderInRect(
    const Ref<Array>& actions, const Value& item, const Value& keyPath, const Value& idKeyPath, const Value& sender,
    const Value& rect) {
    if (!actions) return;
    for (const Value& v : *actions) {
        if (std::optional<std::string> what = notAnActionMember(v)) {
            _KXLogVerbose(kKXLogWarning, "Skipping a member of an action list that is not an action: %@", Value(*what));
            continue;
        }
        auto ca = v.as<KXConfiguredAction>();
        if (!ca->actionEnabledForItemAndKey(item, keyPath)) continue;
        ca->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(item, keyPath, idKeyPath, sender, rect);
        return;
    }
}

}  // namespace kx
