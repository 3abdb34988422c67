#include "engine/types/KXTypeBooleanHelper.h"

#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"

namespace kx {

namespace {

std::string localized(std::string_view key) { return plat::Bundle::mainBundle()->localizedString(key, ""); }

}  // namespace

Value KXTypeBooleanHelper::getDefaultValueForFormat(std::string_view) { return Value(false); }

Value KXTypeBooleanHelper::getSampleValueForFormat(std::string_view) { return Value(true); }

std::string KXTypeBooleanHelper::displayWordForFormat(bool value, std::string_view format) {
    if (format == kKXTypeBoolean_YesNo) return localized(value ? "strYes" : "strNo");
    if (format == kKXTypeBoolean_TrueFalse) return localized(value ? "strTrue" : "strFalse");
    if (format == kKXTypeBoolean_OnOff) return localized(value ? "strOn" : "strOff");
    return value ? "1" : "0";
}

std::string KXTypeBooleanHelper::getDisplayStringForObjectWithFormat(const Value& value, std::string_view format) {
    if (value.isAbsent()) return {};
    return displayWordForFormat(value.boolValue(), format);
}

Value KXTypeBooleanHelper::objectFromString(std::string_view text) {
    const std::string lower = plat::lowercaseString(text);
    static constexpr std::pair<const char*, bool> kWords[] = {{"strYes", true},  {"strNo", false},
                                                              {"strTrue", true}, {"strFalse", false},
                                                              {"strOn", true},   {"strOff", false}};
    for (const auto& [key, truth] : kWords) {
        if (lower == plat::lowercaseString(localized(key))) return Value(truth);
    }
    if (lower == "y" || lower == "1") return Value(true);
    if (lower == "n" || lower == "0") return Value(false);
    _KXLogVerbose(kKXLogWarning, "Unable to interpret string as a boolean: %@", text);
    return {};
}

}  // namespace kx
