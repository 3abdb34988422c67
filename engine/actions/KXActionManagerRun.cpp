// The five-step run of one action: prepare, lookups, prompts, approval, perform. Step 0 runs
// inside the start; every later step on a turn of the main run loop of its own (or from the
// callback of a worker, form or alert). The run ends with the completion setting and one
// completion report.
#include <algorithm>
#include <cctype>

#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXNavigationChain.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXRect.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/AlertView.h"

namespace kx {

namespace {

bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }

// Whether a question's text says something: not blank, and not a flag (an approval written as
// <true/>, 1 or YES asks for a question, it is not one).
bool saysSomething(const Value& v) {
    const KXConfiguredText* configured = KXConfiguredText::of(v);
    if (!v.isString() && !configured) return false;
    const std::string t = configured ? configured->text() : v.str();
    if (std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c); })) return false;
    std::string lower = t;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower != "yes" && lower != "no" && lower != "true" && lower != "false" && lower != "1" && lower != "0";
}
Value valueOf(const std::optional<KXTemplateText>& s) { return s ? s->value() : Value(); }

Ref<KXActionManager> me(KXActionManager& manager) {
    return std::static_pointer_cast<KXActionManager>(manager.self());
}

}  // namespace

// ---- starting

void KXActionManager::invokeAction(const Ref<KXAction>& action, const KXActionInvocation& invocation) {
    startRun(action, invocation, action ? action->uid() : Value());
}

void KXActionManager::startRun(const Ref<KXAction>& action, const KXActionInvocation& invocation, const Value& reportId) {
    if (!action) return;
    Value uid = action->uid();
    if (actionRunning_) {
        _KXLogVerbose(kKXLogCritical,
                      "Attempt to invoke a new action while an action is already running.\nNew action: %@\nRunning action: %@",
                      uid, retainedAction_ ? retainedAction_->uid() : Value());
        auto manager = me(*this);
        plat::RunLoop::main()->perform([manager, reportId] { manager->actionDidFailToStart(reportId); });
        return;
    }
    _KXLogVerbose(kKXLogInfo, "Invoking action: %@", uid);
    actionResult_ = kKXActionResultSuccess;
    setErrorReason(Value());

    const KXActionInvocation& i = invocation;
    retainedAction_ = action;
    retainedItem_ = i.item;
    retainedKey_ = i.key;
    retainedIdKey_ = i.idKey;
    retainedProperties_ = i.properties.dictionary();
    retainedPrompts_ = i.prompts.array() ? i.prompts.array()->mutableCopy() : Array::make();
    retainedLookups_ = i.lookups.array() ? i.lookups.array()->mutableCopy() : Array::make();
    retainedApproveActionTitle_ =
        saysSomething(i.approveActionTitle) ? i.approveActionTitle : valueOf(action->approveActionTitle_);
    // An approval asked for by the invocation or the definition is asked even when its text is
    // empty (see showApprovalAlert); the first text that says something is the question.
    const Value defined = valueOf(action->approveAction_);
    retainedApproveAction_ = saysSomething(i.approveAction) ? i.approveAction
                             : saysSomething(defined)       ? defined
                             : KXConfiguredText::isText(i.approveAction) ? i.approveAction
                                                          : defined;
    retainedCompleteKey_ = i.completeKey;
    retainedCompleteValue_ = i.completeValue;
    retainedSender_ = i.sender;
    retainedRect_ = i.rect;
    retainedOrigin_ = i.origin;
    invokedActionId_ = reportId;
    handedToList_ = false;
    runInList_ = startingForList_ && listState_;
    awaitingContinuedEnd_ = false;

    ++runToken_;
    currentStep_ = 0;
    actionRunning_ = true;
    actionContinues_ = false;
    processAction();
}

void KXActionManager::invokeActionId(const Value& actionId, const KXActionInvocation& invocation) {
    Ref<KXAction> action = getAction(actionId);
    if (!action) {
        _KXLogVerbose(kKXLogCritical, "Attempt to invoke unknown action: %@", actionId);
        return;
    }
    // The definition found may be a variant ("hello~Op"): those who wait for the run know it
    // by the id they invoked.
    startRun(action, invocation, actionId);
}

void KXActionManager::invokeConfiguredActionWithItemAndKeyAndIdKeyFromSenderInRectAndNotify(
    const Ref<KXConfiguredAction>& configuredAction, const Value& item, const Value& key, const Value& idKey,
    const Value& sender, const plat::Rect& rect, std::function<void()> notify) {
    if (configuredAction && configuredAction->actionEnabledForItemAndKey(item, key)) {
        auto r = std::make_shared<KXRect>();
        r->x = static_cast<float>(rect.origin.x);
        r->y = static_cast<float>(rect.origin.y);
        r->width = static_cast<float>(rect.size.width);
        r->height = static_cast<float>(rect.size.height);
        configuredAction->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(item, key, idKey, sender, Value(r));
        if (notify) {
            auto manager = me(*this);
            plat::RunLoop::main()->performAfterDelay(
                [manager, notify = std::move(notify)]() mutable { manager->notifyDelegateWhenDone(std::move(notify)); }, 0);
        }
        return;
    }
    if (notify) plat::RunLoop::main()->performAfterDelay(std::move(notify), 0);
}

void KXActionManager::notifyDelegateWhenDone(std::function<void()> notify) {
    if (!notify) return;
    if (busy()) {
        idleWaiters_.push_back(std::move(notify));
        return;
    }
    plat::RunLoop::main()->performAfterDelay(std::move(notify), 0);
}

void KXActionManager::somethingEnded() {
    // A list waiting for its member goes on at once; a turn that finds the manager still busy
    // waits for the next end.
    if (listState_) invokeNextOnMainThread();
    if (idleWaiters_.empty() || idleCheckQueued_) return;
    idleCheckQueued_ = true;
    auto manager = me(*this);
    // Checked on a later turn: the list's own turn, queued first, may start its next member.
    plat::RunLoop::main()->perform([manager] {
        manager->idleCheckQueued_ = false;
        if (manager->busy()) return;
        std::vector<std::function<void()>> waiters;
        waiters.swap(manager->idleWaiters_);
        for (auto& waiter : waiters) plat::RunLoop::main()->performAfterDelay(std::move(waiter), 0);
    });
}

void KXActionManager::closeChooser() {
    actionChooserVisible_ = false;
    somethingEnded();
}

void KXActionManager::setActionRunning(bool running) {
    actionRunning_ = running;
    if (!running) somethingEnded();
}

void KXActionManager::setListRunning(bool running) {
    listRunning_ = running;
    if (!running) somethingEnded();
}

void KXActionManager::setActionChooserVisible(bool visible) {
    actionChooserVisible_ = visible;
    if (!visible) somethingEnded();
}

// ---- the steps

void KXActionManager::continueAction() {
    auto manager = me(*this);
    std::uint64_t token = runToken_;
    plat::RunLoop::main()->perform([manager, token] {
        if (manager->isCurrentRun(token)) manager->processAction();
    });
}

void KXActionManager::processAction() {
    if (actionResult_ == kKXActionResultError) {
        _KXLogVerbose(kKXLogCritical, "Stopping action processing due to error condition");
        endRun(invokedActionId_);
        return;
    }
    int step = currentStep_++;
    Value uid = retainedAction_ ? retainedAction_->uid() : Value();
    switch (step) {
        case 0:
            resetActionProcessing();
            if (!shouldProcessAction()) {
                continueAction();  // the refusal set the error result: the next turn ends the run
                return;
            }
            preprocessAction();
            prepareAction();
            // A type nothing performs fails here, before its prompts are asked for nothing.
            if (!typeIsPerformed(actionCodeForActionLog(retainedAction_, false))) failUndefinedType();
            continueAction();
            return;
        case 1: {
            if (neededLookups_->empty()) {
                continueAction();
                return;
            }
            Ref<Dictionary> lookups = lookupsNeeded();
            if (lookups->count() < neededLookups_->count()) {
                _KXLogVerbose(kKXLogCritical, "Unable to resolve one or more lookups.");
            }
            _KXLogVerbose(kKXLogInfo, "Resolving action lookups: %@", uid);
            auto manager = me(*this);
            std::uint64_t token = runToken_;
            // With nothing to resolve (or no thread to resolve it on) the run goes on at once,
            // the macros unanswered.
            if (lookups->empty() || !plat::Thread::detach("Resolve lookups thread", [manager, lookups, token] {
                    manager->resolveLookupsAsynchronous(lookups, token);
                })) {
                lookupResolutionDidComplete(Dictionary::make());
            }
            return;
        }
        case 2: {
            if (neededPrompts_->empty()) {
                continueAction();
                return;
            }
            KXAppDelegate::appDelegate()->clearAppModal();
            _KXLogVerbose(kKXLogInfo, "Resolving action prompts: %@", uid);
            Ref<Dictionary> values = resolvePrompts();
            if (values) {
                auto manager = me(*this);
                std::uint64_t token = runToken_;
                plat::RunLoop::main()->perform([manager, values, token] {
                    if (manager->isCurrentRun(token)) manager->userDidSaveForm(values);
                });
            }
            return;
        }
        case 3: {
            // Whether to ask depends on whether an approval was asked for, never on its text.
            bool asked = (retainedAction_ && retainedAction_->approveAction_) || KXConfiguredText::isText(retainedApproveAction_);
            if (!asked) {
                continueAction();
                return;
            }
            _KXLogVerbose(kKXLogInfo, "Action approval required: %@", uid);
            showApprovalAlert();
            return;
        }
        case 4:
            if (parametersAreComplete()) {
                std::optional<std::string> refused;
                {
                    KXNavigationChain::Performing performing(retainedOrigin_);
                    performAction();
                    refused = performing.refusal();
                }
                // What the run was to show was refused: it did not do what it was for (a refused
                // switch has failed the run with the line already).
                if (refused && actionResult_ == kKXActionResultSuccess) setActionError(Value(*refused));
                // A type still at work writes the setting when it really ends; a run that
                // failed or was cancelled did not do what the setting would record.
                if ((!actionContinues_ || !actionRunning_) && actionResult_ == kKXActionResultSuccess) {
                    writeCompletionSetting();
                }
            } else {
                auto alert = plat::AlertView::withTitle(localized("strAlert"), localized("errUnableToProcessAction"),
                                                        nullptr, localized("strOK"), {});
                alert->show();
            }
            finishRun();
            return;
        default:
            _KXLogVerbose(kKXLogCritical, "Invalid state detected for processAction");
            return;
    }
}

void KXActionManager::writeCompletionSetting() {
    if (!hasText(retainedCompleteKey_) || retainedCompleteValue_.isNil()) return;
    Value value = retainedCompleteValue_;
    if (value.isString()) {
        const std::string uid = retainedAction_ && retainedAction_->uid().isString() ? retainedAction_->uid().str() : "";
        KXMacroManager::Holder inAction("action", uid);
        KXMacroManager::Holder inValue("completion value of setting", retainedCompleteKey_.str());
        value = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKeyIncludeLookups(value, retainedItem_,
                                                                                           retainedKey_, false);
        if (value.isNil()) return;
    }
    // The setting is the run's record of its work: a record not kept fails the run, as the
    // work would be done again by whoever goes by it.
    std::string why;
    if (!KXConfigManager::sharedInstance()->saveSettingValueForKeySharedUseKeychain(value, retainedCompleteKey_, false,
                                                                                    false, &why)) {
        setActionError(Value("Unable to save the completion setting " + retainedCompleteKey_.str() +
                             (why.empty() ? "" : ": " + why)));
    }
}

void KXActionManager::finishRun() {
    Value uid = retainedAction_ ? retainedAction_->uid() : Value();
    _KXLogVerbose(kKXLogInfo, "Finished processing action: %@", uid);
    resetActionProcessing();
    if (actionContinues_ && actionRunning_) {
        // The type's work (a worker thread, a composer, a picker) is still to come: those who
        // wait for the run (the configuration's did-show action, an action list, the region
        // queue) must not hear it is over, and its wait message stays up. Its callback ends it.
        awaitingContinuedEnd_ = true;
        return;
    }
    actionRunning_ = false;
    actionContinues_ = false;
    reportRunEnd();
}

void KXActionManager::endContinuedRun() {
    actionRunning_ = false;
    actionContinues_ = false;
    if (!awaitingContinuedEnd_) return;
    awaitingContinuedEnd_ = false;
    if (actionResult_ == kKXActionResultSuccess) writeCompletionSetting();
    if (auto delegate = KXAppDelegate::appDelegate()) delegate->clearAppModal();
    reportRunEnd();
}

void KXActionManager::reportRunEnd() {
    clearInvocationState();
    // A list's run reports through its list; an "actionList" that handed over its members is
    // reported by the list when it ends. Any other run reports its own end, a list running or not.
    if (runInList_ || handedToList_) {
        if (Ref<Dictionary> state = listState_) keepOutcomeIn(*state);
    } else {
        if (auto delegate = KXAppDelegate::appDelegate()) delegate->clearAppModal();
        actionDidComplete(invokedActionId_);
    }
    somethingEnded();
}

void KXActionManager::endRun(const Value& reportId) {
    resetActionProcessing();
    actionRunning_ = false;
    actionContinues_ = false;
    awaitingContinuedEnd_ = false;
    clearInvocationState();
    retainedObject_ = Value();
    // A run that stopped early (an error, a cancel) is still over, and those who wait for it
    // (the configuration's did-show action, the region-event queue) must hear so once.
    if (runInList_ || handedToList_) {
        if (Ref<Dictionary> state = listState_) keepOutcomeIn(*state);
    } else {
        KXAppDelegate::appDelegate()->clearAppModal();
        actionDidComplete(reportId);
    }
    somethingEnded();
}

// ---- alerts

void KXActionManager::showApprovalAlert() {
    Ref<KXMacroManager> macros = KXMacroManager::sharedInstance();
    Value title = retainedApproveActionTitle_;
    if (!saysSomething(title) && retainedAction_) title = valueOf(retainedAction_->approveActionTitle_);
    if (!saysSomething(title)) title = Value(localized("strAlert"));
    title = macros->resolveMacroWithItemAndKeyIncludeLookups(title, retainedItem_, retainedKey_, false);
    if (!saysSomething(title)) title = Value(localized("strAlert"));
    Value message = retainedApproveAction_;
    if (!saysSomething(message) && retainedAction_) message = valueOf(retainedAction_->approveAction_);
    // The question's own escapes are replaced before it is resolved, in its configured runs only:
    // a value in it (an item's phone in the engine's "Call %@?") shows as the value holds it.
    message = KXConfiguredText::withConfiguredRuns(message, &KXMacroManager::replaceReturnsAndNewlines);
    if (message.isAbsent()) message = Value("");
    message = macros->resolveMacroWithItemAndKeyIncludeLookups(message, retainedItem_, retainedKey_, false);
    // Blank words, or a flag where the question goes, ask with the engine's own words.
    if (!saysSomething(message)) message = Value(localized("strApproveAction"));
    auto alert = plat::AlertView::withTitle(title.isString() ? title.str() : std::string(),
                                            message.isString() ? message.str() : std::string(), alertDelegate(),
                                            localized("strCancel"), {localized("strOK")});
    alert->setTag(kKXActionAlertTagApproval);
    approvalToken_ = runToken_;
    alert->show();
}

void KXActionManager::alertViewClickedButtonAtIndex(plat::AlertView& alert, long index) {
    switch (alert.tag()) {
        case kKXActionAlertTagApproval: {
            // An approval of a run that has since been abandoned answers nothing.
            if (!isCurrentRun(approvalToken_)) return;
            if (index == alert.cancelButtonIndex()) {
                Value uid = retainedAction_ ? retainedAction_->uid() : Value();
                actionResult_ = kKXActionResultCancelled;
                _KXLogAnalyticVerbose(kKXAnalyticActionCancel, uid);
                endRun(invokedActionId_);
                return;
            }
            continueAction();
            return;
        }
        case kKXActionAlertTagPopup: {
            // Button 0 dismisses; button i stands for offered action i - 1.
            Ref<Dictionary> context = chooserContext_;
            chooserContext_ = nullptr;
            closeChooser();
            Ref<Array> actions = context ? context->objectForKey("actions").array() : nullptr;
            if (index > 0 && actions && static_cast<std::size_t>(index - 1) < actions->count()) {
                invokeFromChooserContext(actions->objectAtIndex(static_cast<std::size_t>(index - 1)).as<KXConfiguredAction>(),
                                         context);
            }
            return;
        }
        case kKXActionAlertTagOptIn: {
            Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
            auto defaults = plat::UserDefaults::standardUserDefaults();
            defaults->setObjectForKey(Value(true), "kx_preference_optin_answered");
            delegate->optInAnswered = true;
            bool optedIn = index != 0;
            delegate->optedIn = optedIn;
            defaults->setObjectForKey(Value(optedIn), "kx_preference_optin");
            std::string unremoved;
            const bool removed = optedIn || delegate->deleteLogs(&unremoved);
            std::string why;
            const bool kept = writePreferences("the answer to the opt-in question", &why);
            // The answer is the user's whatever happened meanwhile, but only the run that asked
            // ends with it: a question left from an abandoned run must not end a newer one.
            if (!isCurrentRun(optInToken_)) return;
            // An answer not kept is asked again at the next launch: the run did not do its work.
            if (!kept) setActionError(Value("Unable to keep the answer to the opt-in question: " + why));
            if (!removed) setActionError(Value("Unable to delete the logs: " + unremoved));
            actionChooserVisible_ = false;  // the run's end below tells the waiters
            endContinuedRun();
            return;
        }
        default:
            return;
    }
}

}  // namespace kx
