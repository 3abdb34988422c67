/*
 * Binds a prompt's configuration keys to its fields, lists the keys that are saved, and answers
 * from those fields whether the prompt can be skipped and how its value is picked. KXSerialize
 * fills the fields through the registered names when a configuration is read, and walks the key
 * list when one is written. The questions about the prompt keep no result: each call works from
 * the current fields, and the stored value is fetched again from the shared configuration manager.
 */
#include "engine/config/KXPrompt.h"

#include "engine/app/KXConfigManager.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/ui/KXStyle.h"

namespace kx {

// A name here must match its entry in serializableProperties(): a key registered but not listed
// would be read and then lost on saving. The field's type also steers reading, so a "persistMode"
// of 1.5 is refused and the field keeps its 0. The styles and rectangles the form fills stay
// unregistered.
KX_CLASS(KXPrompt, kx::Object) {
    c.field("uid", &KXPrompt::uid_);
    c.field("prompt", &KXPrompt::prompt_);
    c.field("promptStyleId", &KXPrompt::promptStyleId_);
    c.field("inputStyleId", &KXPrompt::inputStyleId_);
    c.field("valueStyleId", &KXPrompt::valueStyleId_);
    c.field("valueKeyPath", &KXPrompt::valueKeyPath_);
    c.field("format", &KXPrompt::format_);
    c.field("defaultValue", &KXPrompt::defaultValue_);
    c.field("placeholder", &KXPrompt::placeholder_);
    c.field("required", &KXPrompt::required_);
    c.field("readonly", &KXPrompt::readonly_);
    c.field("persistKey", &KXPrompt::persistKey_);
    c.field("persistMode", &KXPrompt::persistMode_);
    c.field("persistInKeychain", &KXPrompt::persistInKeychain_);
    c.field("persistShared", &KXPrompt::persistShared_);
    c.field("pickerMode", &KXPrompt::pickerMode_);
    c.field("autoPick", &KXPrompt::autoPick_);
    c.field("grouped", &KXPrompt::grouped_);
    c.field("legalValues", &KXPrompt::legalValues_);
    c.field("legalDisplayValues", &KXPrompt::legalDisplayValues_);
    c.field("legalValueSourceId", &KXPrompt::legalValueSourceId_);
    c.field("legalValueShareKey", &KXPrompt::legalValueShareKey_);
    c.field("legalValueKeyPath", &KXPrompt::legalValueKeyPath_);
    c.field("legalDisplayValueKeyPath", &KXPrompt::legalDisplayValueKeyPath_);
    c.field("legalValueSourceContext", &KXPrompt::legalValueSourceContext_);
    c.field("newValuesAllowed", &KXPrompt::newValuesAllowed_);
    c.field("includeCurrentValue", &KXPrompt::includeCurrentValue_);
    c.field("startValue", &KXPrompt::startValue_);
    c.field("suggestedValues", &KXPrompt::suggestedValues_);
    c.field("suggestedDisplayValues", &KXPrompt::suggestedDisplayValues_);
    c.field("suggestedValueSourceId", &KXPrompt::suggestedValueSourceId_);
    c.field("suggestedValueShareKey", &KXPrompt::suggestedValueShareKey_);
    c.field("suggestedValueKeyPath", &KXPrompt::suggestedValueKeyPath_);
    c.field("suggestedDisplayValueKeyPath", &KXPrompt::suggestedDisplayValueKeyPath_);
    c.field("suggestedValueSourceContext", &KXPrompt::suggestedValueSourceContext_);
    c.field("displayActualValues", &KXPrompt::displayActualValues_);
    c.conforms(kKXSerializeInfo);
}

// Absent values are left out on writing, while false flags and zero modes are written like any
// other value.
const std::vector<std::string>& KXPrompt::serializableProperties() const {
    // "displayActualValues" is read from configurations; it is written too (when given) so
    // that a configuration saved again keeps it.
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "uid", "prompt", "promptStyleId", "inputStyleId", "valueStyleId", "valueKeyPath", "format", "defaultValue",
        "placeholder", "required", "readonly", "persistKey", "persistMode", "persistInKeychain", "persistShared",
        "pickerMode", "autoPick", "grouped", "legalValues", "legalDisplayValues", "legalValueSourceId",
        "legalValueShareKey", "legalValueKeyPath", "legalDisplayValueKeyPath", "legalValueSourceContext",
        "newValuesAllowed", "includeCurrentValue", "startValue", "suggestedValues", "suggestedDisplayValues",
        "suggestedValueSourceId", "suggestedValueShareKey", "suggestedValueKeyPath", "suggestedDisplayValueKeyPath",
        "suggestedValueSourceContext", "displayActualValues"};
    return keys;
}

Value KXPrompt::getPersistedValue() const {
    // A missing and an empty key both mean the prompt does not persist, so the settings store is
    // not asked.
    if (!persistKey_ || persistKey_->empty()) return {};
    return KXConfigManager::sharedInstance()->getSettingValueForKeyShared(Value(*persistKey_), persistShared_);
}

bool KXPrompt::canHide() const {
    // The mode is tested first, so other modes never read the store. Mode 1 without a "persistKey"
    // gives false, and the user is still asked.
    return persistMode_ == 1 && !getPersistedValue().isNil();
}

bool KXPrompt::needsModalEditor() const {
    auto nonEmptyText = [](const std::optional<std::string>& s) { return s && !s->empty(); };
    // Empty lists and empty source ids count as not given: an empty "legalValues" with a
    // "suggestedValueSourceId" of "cities" still gives true, through the last test. A source is
    // judged by its id alone and is not loaded here.
    return (legalValues_ && !legalValues_->empty()) || nonEmptyText(legalValueSourceId_) ||
           (suggestedValues_ && !suggestedValues_->empty()) || nonEmptyText(suggestedValueSourceId_);
}

}  // namespace kx
