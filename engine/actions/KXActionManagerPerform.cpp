// Step 4's frame: the analytics record of what is about to happen (secrets redacted), then the
// performer registered for the type's code. Nothing common runs after it: the run's finish does.
// The manager's own families register here; the types that live beside the subsystem they
// drive register in their own files.
#include <initializer_list>
#include <unordered_map>

#include "engine/actions/KXActionManager.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

namespace {
constexpr const char* kSecured = "[SECURED]";

// Filled by static registrations before main and by the manager's own on its first perform
// step (on the main thread); read-only afterwards.
std::unordered_map<int, KXActionManager::TypePerformer>& typePerformers() {
    static auto* performers = new std::unordered_map<int, KXActionManager::TypePerformer>();
    return *performers;
}
}  // namespace

void KXActionManager::registerTypePerformer(int code, TypePerformer performer) { typePerformers()[code] = performer; }

bool KXActionManager::typeIsPerformed(int code) {
    static const bool ownRegistered = (registerOwnPerformers(), true);
    (void)ownRegistered;
    return typePerformers().contains(code);
}

bool KXActionTypeRuns(std::string_view typeName) {
    const int code = KXActionTypeCode(typeName);
    return code > 0 && KXActionManager::typeIsPerformed(code);
}

void KXActionManager::failUndefinedType() {
    Value type = retainedAction_ ? retainedAction_->type() : Value();
    std::string name = type.isString() ? type.str() : std::string();
    // A misspelt type, or one of a service there is none of here (the posting types): nothing
    // is done, and the run says so instead of passing for a success.
    setActionError(Value("Undefined action type: \"" + name + "\" (action " +
                         (invokedActionId_.isString() ? invokedActionId_.str() : std::string()) + ")"));
}

Ref<Dictionary> KXActionManager::parameterSummary() const {
    Ref<Dictionary> summary = Dictionary::make();
    for (const std::string& name : parameterList_) {
        Value v = parameterValueForName(name);
        if (KXDataTypeHelper::objectIsEmptyAtKeyPath(v, {})) continue;
        summary->setObjectForKey(parameterIsSecret(name) ? Value(kSecured) : v, Value(name));
    }
    // Settings bound for the keychain show their keys, never their values.
    if (Ref<Dictionary> settings = summary->objectForKey("settings").dictionary()) {
        if (Ref<Array> keychainKeys = parameterValueForName("keychainKeys").array(); keychainKeys && !keychainKeys->empty()) {
            Ref<Dictionary> redacted = settings->mutableCopy();
            for (const Value& key : *keychainKeys) {
                if (redacted->objectForKey(key).isPresent()) redacted->setObjectForKey(Value(kSecured), key);
            }
            summary->setObjectForKey(Value(redacted), Value("settings"));
        }
    }
    return summary;
}

void KXActionManager::performAction() {
    int code = actionCodeForActionLog(retainedAction_, false);
    Value uid = retainedAction_ ? retainedAction_->uid() : Value();
    Ref<Dictionary> summary = parameterSummary();
    if (code == 2500) {
        if (Ref<Array> members = parameterValueForName("actions").array()) {
            // The record names the member actions rather than describing whole objects.
            Ref<Array> ids = Array::make();
            for (const Value& m : *members) {
                // A member that is not an action (a configuration can hold anything there) is
                // named as such; the list fails it when its turn comes.
                ids->addObject(notAnActionMember(m) ? Value("[not an action]") : m.as<KXConfiguredAction>()->actionId());
            }
            summary->setObjectForKey(Value(ids), Value("actions"));
        }
    }
    Value item;
    if (retainedItem_.isAbsent()) {
        item = Value("[none]");
    } else if (!retainedIdKey_.isString() || retainedIdKey_.str().empty()) {
        item = Value("[unknown]");
    } else {
        std::string display = KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(retainedItem_, retainedIdKey_.str(), {});
        item = Value(retainedIdKey_.str() + " = " + NSStringAdditions::descriptiveString(Value(display)));
    }
    _KXLogAnalyticVerbose(kKXAnalyticActionInvoke, uid, retainedAction_ ? retainedAction_->type() : Value(), item,
                          Value(summary));
    _KXLogVerbose(kKXLogInfo, "Performing action: %@", uid);

    if (!typeIsPerformed(code)) return failUndefinedType();
    typePerformers().find(code)->second(*this, code);
}

void KXActionManager::registerOwnPerformers() {
    using Codes = std::initializer_list<int>;
    auto add = [](Codes codes, TypePerformer performer) {
        for (int code : codes) registerTypePerformer(code, performer);
    };
    add({0}, [](KXActionManager&, int) { _KXLogVerbose(kKXLogInfo, "Null action invoked"); });
    add({500, 510, 520}, [](KXActionManager& m, int code) { m.performControllerAction(code); });
    add({2500}, [](KXActionManager& m, int) { m.performActionList(); });
    add({10, 15, 20, 30, 40, 50, 60, 70, 80}, [](KXActionManager& m, int code) { m.performHandOverAction(code); });
    add({200, 210, 220, 230, 250, 255, 260, 265, 270, 275, 280, 285},
        [](KXActionManager& m, int code) { m.performValueAction(code); });
    add({400, 405, 410, 415, 420, 425, 430, 435, 440, 445, 450},
        [](KXActionManager& m, int code) { m.performConfigAction(code); });
    add({300}, [](KXActionManager& m, int) { m.performEditAction(); });
    add({350}, [](KXActionManager& m, int) { m.performDrilldownAction(); });
    add({600, 605, 610}, [](KXActionManager& m, int code) { m.performChooserAction(code); });
    add({1100, 1150, 1200, 1213}, [](KXActionManager& m, int code) { m.performFetchAction(code); });
    add({1250}, [](KXActionManager& m, int) { m.performUploadAction(); });
    add({1000, 1001, 1002, 1003}, [](KXActionManager& m, int code) { m.performMethodAction(code); });
    // Types that do nothing at all. The ones of no use here ("undefined", the posting types)
    // have no performer: they are undefined types, and a run of one fails.
    add({1201, 1210, 1211, 1350, 1360}, [](KXActionManager&, int) {});
}

}  // namespace kx
