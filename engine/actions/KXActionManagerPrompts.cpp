// Lookups and prompts of a run: lookups resolve on a worker thread; prompts are answered by the
// active screen's prompt context or asked in a form. Each filling derives a new working action
// whose recorded parameters have the macros replaced; the configured action never changes.
#include "engine/actions/KXNavigationChain.h"
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXActionParameters.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXLookup.h"
#include "engine/config/KXPrompt.h"
#include "engine/macros/KXMacro.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/screens/KXFormViewController.h"
#include "engine/screens/KXNavigationController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/NavigationController.h"

namespace kx {

namespace {

bool hasText(const std::optional<std::string>& s) { return s && !s->empty(); }

// The active screen's answers to prompts, when it gives any (the "promptContext" of screens
// that adopt the prompt-context protocol).
Ref<Dictionary> activePromptContext() {
    Ref<plat::ViewController> active = KXAppDelegate::appDelegate()->activeViewController.lock();
    if (!active || !active->conformsTo("KXPromptContext") || !active->respondsTo("promptContext")) return nullptr;
    return active->perform("promptContext").dictionary();
}

// The prompts the active screen defines itself (a form's fields): a required field left empty
// is asked again as the screen defines it, not as a prompt nobody defined.
Ref<Array> activeScreenPrompts() {
    Ref<plat::ViewController> active = KXAppDelegate::appDelegate()->activeViewController.lock();
    auto form = std::dynamic_pointer_cast<KXFormViewController>(active);
    return form ? form->prompts_ : nullptr;
}

// A secure prompt's answer (typed masked, or kept in the keychain) is a secret.
bool promptIsSecret(const KXPrompt& prompt) {
    return prompt.persistInKeychain_ || (prompt.format_ && *prompt.format_ == "t[*]");
}

}  // namespace

// ---- lookups

Ref<Dictionary> KXActionManager::lookupsNeeded() {
    Ref<Dictionary> found = Dictionary::make();
    auto take = [&](const Ref<Array>& lookups) {
        if (!lookups) return;
        for (const Value& v : *lookups) {
            auto lookup = v.as<KXLookup>();
            if (lookup && lookup->uid().isString() && neededLookups_->contains(lookup->uid().str())) {
                found->setObjectForKey(v, lookup->uid());
            }
        }
    };
    if (retainedAction_) take(retainedAction_->lookups_);
    take(retainedLookups_);
    for (const auto& [uid, macro] : *neededLookups_) {
        if (found->objectForKey(uid).isPresent()) continue;
        Ref<KXLookup> global = getGlobalLookup(uid, retainedAction_ ? retainedAction_->uid() : Value());
        if (global) found->setObjectForKey(Value(global), uid);
    }
    Ref<Dictionary> ready = Dictionary::make();
    for (const auto& [uid, entry] : *found) {
        Ref<KXLookup> copy = entry.as<KXLookup>()->copy();
        if (copy->matchValue_.isString() && !copy->matchValue_.str().empty()) {
            copy->matchValue_ = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKeyIncludeLookups(
                copy->matchValue_, retainedItem_, retainedKey_, false);
        }
        if (hasText(copy->dataSourceId_) && hasText(copy->matchKeyPath_) && hasText(copy->resultKeyPath_) &&
            !copy->matchValue_.isNil()) {
            ready->setObjectForKey(Value(copy), uid);
        } else {
            _KXLogVerbose(kKXLogCritical, "Incomplete lookup specification: %@", uid);
        }
    }
    return ready;
}

void KXActionManager::resolveLookupsAsynchronous(const Ref<Dictionary>& lookups, std::uint64_t token) {
    if (plat::Thread::currentName().empty()) plat::Thread::setCurrentName("Resolve lookups thread");
    _KXLogVerbose(kKXLogInfo, "Starting thread: %@", plat::Thread::currentName());
    Ref<Dictionary> values = Dictionary::make();
    for (const auto& [uid, entry] : *lookups) {
        if (auto lookup = entry.as<KXLookup>()) {
            Value v = lookup->resolvedValue();
            if (!v.isNil()) values->setObjectForKey(v, uid);
        }
    }
    auto manager = std::static_pointer_cast<KXActionManager>(self());
    plat::RunLoop::main()->perform([manager, values, token] {
        if (manager->isCurrentRun(token)) manager->lookupResolutionDidComplete(values);
    });
    _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", plat::Thread::currentName());
}

void KXActionManager::lookupResolutionDidComplete(const Ref<Dictionary>& values) {
    retainedAction_ = actionByReplacingPromptsWithValues(false, values);
    continueAction();
}

// ---- prompts

Ref<Dictionary> KXActionManager::resolvePrompts() {
    Ref<Array> list = Array::make();
    Ref<Dictionary> byUid = Dictionary::make();
    Ref<Dictionary> context = activePromptContext();
    if (context) byUid->addEntriesFromDictionary(*context);

    auto consider = [&](const Ref<Array>& prompts, bool readonlyTakePart) {
        if (!prompts) return;
        for (const Value& v : *prompts) {
            auto prompt = v.as<KXPrompt>();
            if (!prompt || !prompt->uid().isString()) continue;
            bool takesPart = neededPrompts_->contains(prompt->uid().str()) || (readonlyTakePart && prompt->readonly_);
            if (!takesPart) continue;
            // Whoever answers it (the screen, the form), a secure prompt's answer is a secret.
            if (promptIsSecret(*prompt)) securePromptUids_.insert(prompt->uid().str());
            if (byUid->contains(prompt->uid().str())) continue;
            list->addObject(v);
            byUid->setObjectForKey(v, prompt->uid());
        }
    };
    consider(retainedPrompts_, true);
    if (retainedAction_) consider(retainedAction_->prompts_, true);
    // The screen shows its own read-only fields already; only what it left unanswered counts.
    consider(activeScreenPrompts(), false);
    Ref<Dictionary> globals = activePrompts();
    for (const auto& [uid, macroValue] : *neededPrompts_) {
        if (auto global = globals ? globals->objectForKey(uid).as<KXPrompt>() : nullptr; global && promptIsSecret(*global)) {
            securePromptUids_.insert(uid.str());
        }
        if (byUid->objectForKey(uid).isPresent()) continue;
        Ref<KXPrompt> prompt = getGlobalPrompt(uid, retainedAction_ ? retainedAction_->uid() : Value());
        if (!prompt) {
            // A prompt nobody defined is asked as a required line of text labelled by its uid.
            prompt = std::make_shared<KXPrompt>();
            prompt->uid_ = uid.str();
            prompt->prompt_ = uid.str();
            prompt->required_ = true;
            auto macro = macroValue.as<KXMacro>();
            prompt->format_ = macro && macro->format && !macro->format->empty() ? *macro->format : std::string("t[A9@]");
        }
        list->addObject(Value(prompt));
        byUid->setObjectForKey(Value(prompt), uid);
    }

    // A form is needed when a prompt the screen does not answer has no stored answer of its
    // own. It gets every prompt the screen does not answer: those with a stored answer get no
    // row there but still give their values, which would otherwise be lost.
    Ref<Array> toAsk = Array::make();
    bool mustAsk = false;
    for (const Value& v : *list) {
        auto prompt = v.as<KXPrompt>();
        if (context && context->contains(prompt->uid().str())) continue;
        if (!prompt->canHide()) mustAsk = true;
        toAsk->addObject(v);
    }
    for (const Value& v : *list) {
        auto prompt = v.as<KXPrompt>();
        if (promptIsSecret(*prompt)) securePromptUids_.insert(prompt->uid().str());
    }
    if (mustAsk) {
        presentFormWithPrompts(toAsk);
        return nullptr;
    }
    Ref<Dictionary> values = Dictionary::make();
    for (const Value& v : *list) {
        auto prompt = v.as<KXPrompt>();
        Value stored = prompt->getPersistedValue();
        if (!stored.isNil()) values->setObjectForKey(stored, prompt->uid());
    }
    if (context) values->addEntriesFromDictionary(*context);
    return values;
}

void KXActionManager::presentFormWithPrompts(const Ref<Array>& prompts) {
    Ref<plat::ViewController> presenter = KXAppDelegate::appDelegate()->frontNavigationController();
    if (!presenter) {
        // Nowhere to ask: the run cannot get its values and ends as cancelled rather than
        // waiting for ever.
        _KXLogVerbose(kKXLogWarning, "Unable to present prompts for action: %@",
                      retainedAction_ ? retainedAction_->uid() : Value());
        userDidCancelForm();
        return;
    }
    auto form = std::make_shared<KXFormViewController>();
    for (const Value& v : *prompts) form->prompts_->addObject(v);
    form->addModalDone();
    form->addModalCancel();
    form->setDelegate(self());
    std::uint64_t token = runToken_;
    form->userDidSaveSelector = [token](Object& delegate, const Ref<Dictionary>& values) {
        auto& manager = static_cast<KXActionManager&>(delegate);
        if (manager.isCurrentRun(token)) manager.userDidSaveForm(values);
    };
    form->userDidCancelSelector = [token](Object& delegate, const Ref<Dictionary>&) {
        auto& manager = static_cast<KXActionManager&>(delegate);
        if (manager.isCurrentRun(token)) manager.userDidCancelForm();
    };
    form->setDataSource(retainedItem_);
    auto wrapper = KXNavigationController::withRootViewController(form);
    // The check above reads the presenter; the platform presents from its outermost container,
    // which may present a screen already.
    if (auto why = KXNavigationChain::present(*presenter, wrapper)) {
        _KXLogVerbose(kKXLogWarning, "Unable to present prompts for action %@: %@",
                      retainedAction_ ? retainedAction_->uid() : Value(), Value(*why));
        userDidCancelForm();
    }
}

void KXActionManager::userDidSaveForm(const Ref<Dictionary>& values) {
    Ref<Dictionary> merged = values ? values->mutableCopy() : Dictionary::make();
    if (Ref<Dictionary> context = activePromptContext()) merged->addEntriesFromDictionary(*context);
    markSecretsFromPrompts(merged);
    retainedAction_ = actionByReplacingPromptsWithValues(true, merged);
    continueAction();
}

void KXActionManager::userDidCancelForm() {
    _KXLogAnalyticVerbose(kKXAnalyticActionCancel, retainedAction_ ? retainedAction_->uid() : Value());
    actionResult_ = kKXActionResultCancelled;
    endRun(invokedActionId_);
}

void KXActionManager::markSecretsFromPrompts(const Ref<Dictionary>& values) {
    for (const std::string& uid : securePromptUids_) {
        Value v = values->objectForKey(uid);
        if (v.isString() && !v.str().empty()) secretValues_.insert(v.str());
        else if (v.isPresent() && !v.isNull()) secretValues_.insert(v.description());
    }
    // The parameters that name a secure prompt carry its answer.
    Ref<KXMacroManager> macros = KXMacroManager::sharedInstance();
    for (const std::string& name : parameterList_) {
        Value v = parameterValueForName(name);
        if (!KXMacroManager::objectHasPromptMacro(v)) continue;
        Ref<Array> found = macros->getPromptMacrosFromObject(v);
        for (const Value& m : *found) {
            auto macro = m.as<KXMacro>();
            if (macro && macro->uid && securePromptUids_.contains(*macro->uid)) secretParameters_.insert(name);
        }
    }
}

Ref<KXAction> KXActionManager::actionByReplacingPromptsWithValues(bool prompts, const Ref<Dictionary>& values) {
    auto derived = std::make_shared<KXAction>();
    std::string uid = retainedAction_ && retainedAction_->uid().isString() ? retainedAction_->uid().str() : std::string();
    derived->uid_ = uid + (prompts ? "_promptsReplaced" : "_lookupsReplaced");
    if (retainedAction_) {
        derived->type_ = retainedAction_->type_;
        // The definition's prompts stay with the derived action, so that prompts asked after
        // the lookups are still the configured ones (label, format, persistence).
        if (retainedAction_->prompts_) derived->prompts_ = retainedAction_->prompts_->mutableCopy();
    }
    Ref<KXMacroManager> macros = KXMacroManager::sharedInstance();
    const int code = actionCodeForActionLog(retainedAction_, false);
    Value method = parameterValueForName("method");
    const std::string_view methodName = method.isString() ? std::string_view(method.str()) : std::string_view();
    for (const std::string& name : parameterList_) {
        Value v = parameterValueForName(name);
        if (v.isAbsent()) continue;
        // What was typed or looked up is data: in a URL or a script, as the table says the
        // parameter is, it is placed by where it lands.
        if (prompts ? KXMacroManager::objectHasPromptMacro(v) : KXMacroManager::objectHasLookupMacro(v)) {
            // A parameter that is one key's value where it goes (a setter's) is placed as that key.
            const std::optional<KXMemberPlace> place = placeOfParameter(name);
            const KXTextKind text =
                place && place->kind ? *place->kind : KXActionParameterText(code, name, methodName);
            v = macros->resolveMacroCommandsInObjectWithValues(prompts ? kKXMacroPromptToken : kKXMacroLookupToken, v,
                                                               values, text, place ? place->members : memberKindsOf(name),
                                                               place ? place->readAgain : parameterIsReadAgain(name));
        }
        parameterValues_->setObjectForKey(v, Value(name));
    }
    return derived;
}

}  // namespace kx
