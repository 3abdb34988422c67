/*
 * Recognises macros by plain text search, lists or fills in the prompt and lookup ones, and walks
 * object trees to resolve the texts in them. Listing and filling in share one scanner: it finds a
 * token, cuts out the argument up to the next ")" and reports where the macro ends, which is where
 * the next search starts. Text put in for a macro is therefore not scanned again. The tree walk
 * hands its strings to resolveMacroWithItemAndKey, which returns them unchanged, so a walk yields
 * rebuilt containers with equal texts. The methods keep no state between calls.
 */
#include "engine/data/KXMacroManager.h"

#include <algorithm>
#include <optional>

#include "engine/data/KXMacro.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXMacroManager, kx::Object) {}

namespace {

constexpr std::string_view kPromptToken = "$PROMPT(";
constexpr std::string_view kLookupToken = "$LOOKUP(";

// Most tokens include their "(", so "$ITEM" without one is not a macro. The last two take no
// argument and match wherever their text occurs, as in "$KEY_NAMES".
constexpr std::string_view kContextMacros[] = {
    "$ITEM(",   "$DEVICE(",   "$APP(",  "$OSTR(", "$SETTINGS(", "$CONFIG(",   "$VIEW(",     "$STATUS(",
    "$LOCATION(", "$USER(", "$VAR(", "$OSCR(", "$RESPONSE(", "$RESULTS(", "$KEY_NAME", "$KEY_VALUE"};

bool contains(std::string_view s, std::string_view token) { return s.find(token) != std::string_view::npos; }

// Offsets count from the start of the whole text, not from where the search began, so callers can
// cut the text with them directly. The strings are copies and do not depend on the text.
struct Occurrence {
    std::size_t start = 0;  // the "$" of the token
    std::size_t end = 0;    // one past the closing ")"
    std::string uid;
    std::optional<std::string> format;
};

// The next occurrence of the token at or after `from`; none when the token is missing or has
// no closing parenthesis (the rest of the text is then left alone). Parentheses do not nest.
std::optional<Occurrence> nextOccurrence(std::string_view text, std::string_view token, std::size_t from) {
    std::size_t start = text.find(token, from);
    if (start == std::string_view::npos) return std::nullopt;
    // For "Hi $PROMPT(a, b)!" the token starts at 3 and the argument at 11, the ")" is at 15 and
    // the end is 16; the uid becomes "a" and the format "b".
    std::size_t argStart = start + token.size();
    std::size_t close = text.find(')', argStart);
    if (close == std::string_view::npos) return std::nullopt;
    Occurrence o;
    o.start = start;
    o.end = close + 1;
    std::string argument = NSStringAdditions::trimWhitespace(text.substr(argStart, close - argStart));
    // An argument of an id, a comma and a format; the format table of the data types is not
    // built yet, so any second part counts as the format.
    std::size_t comma = argument.find(',');
    // Exactly one comma splits the argument. "a,b,c" stays whole as the uid and has no format,
    // while "a," has a format that is present but empty.
    if (comma != std::string::npos && argument.find(',', comma + 1) == std::string::npos) {
        o.uid = NSStringAdditions::trimWhitespace(std::string_view(argument).substr(0, comma));
        o.format = NSStringAdditions::trimWhitespace(std::string_view(argument).substr(comma + 1));
    } else {
        o.uid = std::move(argument);
    }
    return o;
}

// Copies the text between macros and puts each macro's value in its place. With "$PROMPT(x)"
// stored for n, "Hi $PROMPT(n)!" becomes "Hi $PROMPT(x)!", and the new macro stays as text.
std::string substitute(std::string_view text, std::string_view token, const Ref<Dictionary>& values) {
    std::string out;
    std::size_t at = 0;
    while (auto o = nextOccurrence(text, token, at)) {
        out.append(text.substr(at, o->start - at));
        // Without a dictionary the value is absent, so the macro is dropped from the text just as
        // one with an unknown uid is.
        Value v = values ? values->objectForKey(o->uid) : Value();
        // Values that are not text are shown by their description until the data types can
        // format them.
        if (v.isPresent() && !v.isNull()) out += v.string() ? *v.string() : v.description();
        at = o->end;
    }
    // The tail also carries a token that was never closed, so such text comes through unchanged.
    out.append(text.substr(at));
    return out;
}

// A uid used twice gives two records; callers that want each uid once must merge them.
Ref<Array> macros(std::string_view text, std::string_view token) {
    Ref<Array> records = Array::make();
    std::size_t at = 0;
    while (auto o = nextOccurrence(text, token, at)) {
        auto record = std::make_shared<KXMacro>();
        record->type = std::string(token);
        record->uid = o->uid;
        record->format = o->format;
        records->addObject(Value(record));
        at = o->end;
    }
    return records;
}

}  // namespace

const Ref<KXMacroManager>& KXMacroManager::sharedInstance() {
    // Built on the first call and kept from then on; the language makes this initialisation run
    // once even when threads race for it.
    static const Ref<KXMacroManager> instance = std::make_shared<KXMacroManager>();
    return instance;
}

bool KXMacroManager::hasMacro(std::string_view string) {
    return std::any_of(std::begin(kContextMacros), std::end(kContextMacros),
                       [&](std::string_view token) { return contains(string, token); });
}
bool KXMacroManager::hasItemMacro(std::string_view string) { return contains(string, "$ITEM("); }
bool KXMacroManager::hasLocationMacro(std::string_view string) { return contains(string, "$LOCATION("); }
bool KXMacroManager::hasPromptMacro(std::string_view string) { return contains(string, kPromptToken); }
bool KXMacroManager::hasLookupMacro(std::string_view string) { return contains(string, kLookupToken); }
bool KXMacroManager::hasOscrMacro(std::string_view string) { return contains(string, "$OSCR("); }

Value KXMacroManager::resolveMacro(const Value& string) { return resolveMacroWithItemAndKey(string, {}, {}); }

Value KXMacroManager::resolveMacroWithItemAndKey(const Value& string, const Value&, const Value&) {
    // No value resolver exists yet: the text comes back as written.
    return string;
}

Value KXMacroManager::resolveMacrosInObjectWithItemAndKeyIncludeLookups(const Value& object, const Value& item,
                                                                       const Value& key, bool includeLookups) {
    return resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(object, item, key, includeLookups, {});
}

Value KXMacroManager::resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(
    const Value& object, const Value& item, const Value& key, bool includeLookups,
    const std::vector<std::string>& excludeClasses) {
    // Strings are handled before the class check, so naming a string class among the excluded ones
    // does not stop texts from being resolved.
    if (object.isString()) return resolveMacroWithItemAndKey(object, item, key);
    if (!object.isObject()) return object;
    const std::string& cls = object.object()->classNameText();
    // An excluded container is returned itself, not copied, and nothing inside it is visited.
    // Names must match exactly.
    if (std::find(excludeClasses.begin(), excludeClasses.end(), cls) != excludeClasses.end()) return object;
    if (Ref<Array> array = object.array()) {
        Ref<Array> out = Array::make();
        for (const Value& v : *array) {
            // The recursion ends only at values that are not containers or are excluded, so the
            // tree must not contain itself.
            out->addObject(resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(v, item, key, includeLookups,
                                                                                           excludeClasses));
        }
        return Value(out);
    }
    if (Ref<Dictionary> dict = object.dictionary()) {
        Ref<Dictionary> out = Dictionary::make();
        // Keys are carried over as they are; a macro in a key is not looked at.
        for (const auto& [k, v] : *dict) {
            out->setObjectForKey(
                resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(v, item, key, includeLookups, excludeClasses),
                k);
        }
        return Value(out);
    }
    return object;
}

std::string KXMacroManager::resolvePromptMacrosInStringWithValues(std::string_view string,
                                                                  const Ref<Dictionary>& values) {
    return substitute(string, kPromptToken, values);
}

std::string KXMacroManager::resolveLookupMacrosInStringWithValues(std::string_view string,
                                                                  const Ref<Dictionary>& values) {
    return substitute(string, kLookupToken, values);
}

Ref<Array> KXMacroManager::getPromptMacrosFromString(std::string_view string) { return macros(string, kPromptToken); }

Ref<Array> KXMacroManager::getLookupMacrosFromString(std::string_view string) { return macros(string, kLookupToken); }

void KXMacroManager::applyUnresolvedValuesToObject(const Ref<Dictionary>& values, const Ref<Object>& object) {
    if (!values || !object) {
        _KXLogVerbose(2, "Unable to apply values to object");
        return;
    }
    // A snapshot: a setter may change the dictionary it was handed.
    std::vector<std::pair<Value, Value>> entries(values->begin(), values->end());
    Value target(object);
    for (const auto& [key, stored] : entries) {
        // Only a string can serve as a key path, so entries with other keys are passed over
        // without a log line.
        if (!key.isString()) continue;
        KXSetValueForKeyPath(target, key.str(), stored.isNull() ? Value() : stored);
    }
}

}  // namespace kx
