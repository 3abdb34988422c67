// Step 4's frame: the analytics record of what is about to happen (secrets redacted), then one
// dispatch on the type's code. Nothing common runs after the dispatch: the run's finish does.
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

// Filled by static registrations before main; read-only afterwards.
std::unordered_map<int, KXActionManager::TypePerformer>& typePerformers() {
    static auto* performers = new std::unordered_map<int, KXActionManager::TypePerformer>();
    return *performers;
}
}  // namespace

void KXActionManager::registerTypePerformer(int code, TypePerformer performer) { typePerformers()[code] = performer; }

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
                auto ca = m.as<KXConfiguredAction>();
                ids->addObject(ca ? ca->actionId() : Value());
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

    switch (code) {
        case 0:
            _KXLogVerbose(kKXLogInfo, "Null action invoked");
            return;
        case 500:
        case 510:
        case 520:
            performControllerAction(code);
            return;
        case 2500:
            performActionList();
            return;
        case 10: case 15: case 20: case 30: case 40:
        case 50: case 60: case 70: case 80:
            performHandOverAction(code);
            return;
        case 200: case 210: case 220: case 230:
        case 250: case 255: case 260: case 265:
        case 270: case 275: case 280: case 285:
            performValueAction(code);
            return;
        case 400: case 405: case 410: case 415: case 420: case 425:
        case 430: case 435: case 440: case 445: case 450:
            performConfigAction(code);
            return;
        case 300:
            performEditAction();
            return;
        case 350:
            performDrilldownAction();
            return;
        case 600: case 605: case 610:
            performChooserAction(code);
            return;
        case 1100: case 1150: case 1200: case 1213:
            performFetchAction(code);
            return;
        case 1250:
            performUploadAction();
            return;
        case 1000: case 1001: case 1002: case 1003:
            performMethodAction(code);
            return;
        case 1201:
        case 1210:
        case 1211:
        case 1350:
        case 1360:
            // These types do nothing at all.
            return;
        case 2000:
        case 2100:
        case 2110:
        case 2120:
        case 2130:
        case 2140:
        case -1:
            _KXLogVerbose(kKXLogWarning, "Undefined action type: %@", uid);
            return;
        default:
            if (auto found = typePerformers().find(code); found != typePerformers().end()) {
                found->second(*this, code);
                return;
            }
            if (KXActionTypeIsKnown(retainedAction_ && retainedAction_->type().isString() ? retainedAction_->type().str()
                                                                                          : std::string())) {
                performNotAvailable();
            } else {
                _KXLogVerbose(kKXLogWarning, "Undefined action type: %@", uid);
            }
            return;
    }
}

void KXActionManager::performNotAvailable() {
    Value type = retainedAction_ ? retainedAction_->type() : Value();
    setActionError(Value("Action type not available: " + (type.isString() ? type.str() : std::string())));
}

}  // namespace kx
