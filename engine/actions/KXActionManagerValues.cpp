// The types that keep small values for later macros, tests and screens: settings of the
// configuration (persistent, never shared with other configurations), variables of the macro
// engine (per configuration, in memory) and tags of the active screen (per screen).
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/screens/KXViewController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

namespace {

constexpr unsigned kTypeNumber = 2;

bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }
// Takes either container, so callers that need one kind test for it as well: an array given as
// settings would pass here.
bool hasEntries(const Value& v) {
    if (Ref<Dictionary> d = v.dictionary()) return d->count() > 0;
    if (Ref<Array> a = v.array()) return a->count() > 0;
    return false;
}

// Whether the text is a number and nothing else (blanks around it aside).
bool isNumberText(const std::string& text) {
    const char* start = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*start))) ++start;
    // Blank text must be turned away here: strtod would convert nothing and leave end on the
    // terminator, which the last test would take for a number.
    if (!*start) return false;
    char* end = nullptr;
    // With nothing to convert, strtod sets end to start, so "abc" fails the last test; "12 px"
    // stops at the p once the blank is skipped, while "12 " reaches the terminator and passes. It
    // also reads "inf" and "nan", so stepped still has to test for a finite value.
    std::strtod(start, &end);
    while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    return end && !*end;
}

// The value one up or down, kept in the data type it had (text stays text). A value that is
// not a number, or a step whose result (or whose start's whole part) leaves the signed 32 bits
// of a tag, cannot be made: the reason why.
std::optional<std::string> stepped(const Value& current, int delta, Value& next) {
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    unsigned type = KXDataTypeHelper::getDataTypeForObject(current);
    Value number = KXDataTypeHelper::coerceObjectToType(current, kTypeNumber);
    // The original text is tested besides the coerced number, so that "12 px" is refused even if
    // the coercion makes a number of its beginning.
    if (number.isNil() || !number.isNumber() || (current.isString() && !isNumberText(current.str()))) {
        return std::string("the tag's value is not a number");
    }
    double d = number.doubleValue();
    // Has to come before the conversion to an integer; the finite test is needed because NaN fails
    // both comparisons. The whole part is compared, so 2147483647.5 passes and 2147483648 does
    // not.
    if (!std::isfinite(d) || std::trunc(d) < kLowest || std::trunc(d) > kHighest) {
        return std::string("the tag's value is out of range");
    }
    long long whole = checkedInteger<long long>(d);
    // The sum is made in long long and cannot overflow at the 32-bit limits: 2147483647 plus 1
    // gives 2147483648 and is refused, while a step down gives 2147483646 and goes on.
    if (whole + delta < kLowest || whole + delta > kHighest) return std::string("the step would leave the tag's range");
    next = Value(whole + delta);
    // A tag holding the text "5" has become the number 6 here and goes back to the text type.
    if (type != kTypeNumber) next = KXDataTypeHelper::coerceObjectToType(next, type);
    return std::nullopt;
}

}  // namespace

// Runs one action by its code: each case checks its parameters before it calls a store, and a
// failure goes to setActionError and ends the action.
void KXActionManager::performValueAction(int code) {
    Ref<KXConfigManager> configs = KXConfigManager::sharedInstance();
    Ref<KXMacroManager> macros = KXMacroManager::sharedInstance();
    switch (code) {
        case 200: {
            Value key = parameterValueForName("key");
            Value value = parameterValueForName("value");
            // Only nil is refused as a value, so empty text is passed on for saving.
            if (!hasText(key) || value.isNil()) return setActionError(Value("Invalid saveSetting parameters"));
            Value keychain = parameterValueForName("keychain");
            // The store refuses an engine key and keeps the old entry when the keychain refuses:
            // nothing was stored.
            std::string why;
            if (!configs->saveSettingValueForKeySharedUseKeychain(value, key, false, readFlag(keychain, "keychain"), &why)) {
                return setActionError(Value("Unable to save the setting " + key.str() + (why.empty() ? "" : ": " + why)));
            }
            return;
        }
        case 210: {
            Value key = parameterValueForName("key");
            if (!hasText(key)) return setActionError(Value("Invalid clearSetting parameters"));
            std::string why;
            if (!configs->clearSettingValueForKeyShared(key, false, &why)) {
                return setActionError(Value("Unable to clear the setting " + key.str() + (why.empty() ? "" : ": " + why)));
            }
            return;
        }
        case 220: {
            Value settings = parameterValueForName("settings");
            if (!settings.dictionary() || !hasEntries(settings)) return setActionError(Value("Invalid saveSettings parameters"));
            std::string why;
            // keychainKeys is optional and goes to the store without a check, unlike the settings
            // themselves.
            if (!configs->saveSettingsSharedUseKeychainForKeys(settings.dictionary(), false,
                                                               parameterValueForName("keychainKeys").array(), &why)) {
                return setActionError(Value("Unable to save settings" + (why.empty() ? "" : ": " + why)));
            }
            return;
        }
        case 230: {
            Value keys = parameterValueForName("keys");
            if (!keys.array() || !hasEntries(keys)) return setActionError(Value("Invalid clearSettings parameters"));
            std::string why;
            if (!configs->clearSettingsForKeysShared(keys.array(), false, &why)) {
                return setActionError(Value("Unable to clear settings" + (why.empty() ? "" : ": " + why)));
            }
            return;
        }
        case 250: {
            Value var = parameterValueForName("var");
            Value value = parameterValueForName("value");
            if (!hasText(var) || value.isNil()) return setActionError(Value("Invalid setVar parameters"));
            macros->setValueForVar(value, var.str());
            return;
        }
        case 255: {
            Value vars = parameterValueForName("vars");
            if (!vars.dictionary() || !hasEntries(vars)) return setActionError(Value("Invalid setVars parameters"));
            macros->setValuesForVarsWithDictionary(vars.dictionary());
            return;
        }
        case 260:
        case 265: {
            Value var = parameterValueForName("var");
            if (!hasText(var)) {
                return setActionError(Value(code == 260 ? "Invalid incrementVar parameters" : "Invalid decrementVar parameters"));
            }
            // Unlike the configuration store, which returns true for success, a filled optional
            // here means failure and holds the reason.
            std::optional<std::string> why = code == 260 ? macros->incrementVar(var.str()) : macros->decrementVar(var.str());
            if (why) return setActionError(Value(std::string(code == 260 ? "Unable to incrementVar: " : "Unable to decrementVar: ") + *why));
            return;
        }
        default:
            return performViewTagAction(code);
    }
}

void KXActionManager::performViewTagAction(int code) {
    // The last name is the fallback for whatever is not 270, 275 or 280, and the switch below
    // steps down for such a code, so performValueAction must be given only codes of value actions.
    const char* typeName = code == 270   ? "setViewTag"
                           : code == 275 ? "setViewTags"
                           : code == 280 ? "incrementViewTag"
                                         : "decrementViewTag";
    Value tag = parameterValueForName("tag");
    Value value = parameterValueForName("value");
    Value tags = parameterValueForName("tags");
    // setViewTag needs a name and a value, setViewTags a dictionary with entries, and the two
    // steps a name alone: a value given to them is ignored.
    bool valid = code == 270 ? hasText(tag) && !value.isNil() : code == 275 ? tags.dictionary() && hasEntries(tags) : hasText(tag);
    if (!valid) return setActionError(Value(std::string("Invalid ") + typeName + " parameters"));

    Ref<plat::ViewController> active = KXAppDelegate::appDelegate()->activeViewController.lock();
    auto screen = std::dynamic_pointer_cast<KXViewController>(active);
    // The cast gives null both when no active controller is left and when it is of another class,
    // so both end in this error.
    if (!screen) return setActionError(Value(std::string("Unable to ") + typeName + " for non-KXViewController"));
    // Created before the reference is copied, so that writes through screenTags land in the
    // screen's own dictionary. A step on a screen without tags leaves an empty dictionary behind
    // and then fails on the missing tag.
    if (!screen->tags_) screen->tags_ = Dictionary::make();
    Ref<Dictionary> screenTags = screen->tags_;

    switch (code) {
        case 270:
            screenTags->setObjectForKey(value, tag);
            return;
        case 275:
            // Merges into the screen's tags: names in the dictionary are added or replaced, the
            // others stay.
            for (const auto& [k, v] : *tags.dictionary()) screenTags->setObjectForKey(v, k);
            return;
        default: {
            Value current = screenTags->objectForKey(tag);
            // A missing tag is not started from zero: it has to be set before it can be stepped.
            if (current.isNil()) return setActionError(Value(std::string("Unable to find tag for ") + typeName));
            Value next;
            if (auto why = stepped(current, code == 280 ? 1 : -1, next)) {
                return setActionError(Value(std::string("Unable to ") + typeName + ": " + *why));
            }
            // Reached only when stepped gave no reason, so a refused step leaves the old value in
            // place.
            screenTags->setObjectForKey(next, tag);
            return;
        }
    }
}

}  // namespace kx
