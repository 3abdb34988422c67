// The macro engine's texts and trees: tests, records, collected values, applying values and the
// variables. Resolution itself is in KXMacroManagerResolve.cpp and the resolvers of each kind
// in KXMacroManagerResolvers.cpp.
#include "engine/macros/KXMacroManager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXMacroResolve.h"
#include "engine/config/KXSerializeInfo.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacro.h"
#include "engine/macros/KXMacroTemplate.h"
#include "engine/macros/KXMacroHtml.h"
#include "engine/macros/KXMacroScript.h"
#include "engine/macros/KXMacroUrl.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"

namespace kx {

KX_CLASS(KXMacroManager, kx::Object) {}

namespace {

constexpr std::string_view kContextMacros[] = {
    "$ITEM(",     "$DEVICE(", "$APP(", "$OSTR(", "$SETTINGS(", "$CONFIG(",  "$VIEW(",     "$STATUS(",
    "$LOCATION(", "$USER(",   "$VAR(", "$OSCR(", "$RESPONSE(", "$RESULTS(", "$KEY_NAME", "$KEY_VALUE"};

bool contains(std::string_view s, std::string_view token) { return s.find(token) != std::string_view::npos; }

const KXMacroResolve* macroResolver(const Value& v) {
    return v.isObject() ? dynamic_cast<const KXMacroResolve*>(v.object().get()) : nullptr;
}
const KXSerializeInfo* serializable(const Value& v) {
    return v.isObject() ? dynamic_cast<const KXSerializeInfo*>(v.object().get()) : nullptr;
}

// Reads a property without the undefined-key log: a record's own keys always read.
Value readProperty(const Value& object, std::string_view key) {
    try {
        return object.object()->valueForKey(key);
    } catch (const Exception&) {
        return {};
    }
}

// A record's key as a reading of macros takes it. A record is configuration (the configuration's
// reader makes it, or the engine of its own text) and most of its text keys are C++ strings,
// which carry no kind: a plain string read from one is its configured text. A key that keeps the
// kind it was given (KXTemplateText, a value) answers with it.
Value recordText(const Value& object, std::string_view key) {
    Value v = readProperty(object, key);
    return v.isString() ? v.asConfigured() : v;
}

// A copy of a serializable record: a new object of its class holding the same property values
// (containers are replaced, never changed, by resolution, so sharing them is safe).
Ref<Object> copyRecord(const Value& object) {
    const KXSerializeInfo* info = serializable(object);
    Ref<Object> copy = object.object()->classInfo().create();
    if (!info || !copy) return nullptr;
    for (const std::string& key : info->serializableProperties()) {
        Value v = readProperty(object, key);
        try {
            copy->setValueForKeyDirect(v, key);
        } catch (const Exception&) {
        }
    }
    return copy;
}

// One occurrence of a token with its argument split as records split it.
struct Occurrence {
    std::size_t start = 0;
    std::size_t end = 0;  // one past the ")"
    std::string uid;
    std::optional<std::string> format;
};

// The next occurrence of the token in one configured run. A token that never closes stops the
// scan: the rest of the run stays as written.
std::optional<Occurrence> nextOccurrence(std::string_view text, std::string_view token, std::size_t from) {
    if (from >= text.size()) return std::nullopt;
    std::size_t start = text.find(token, from);
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t argStart = start + token.size();
    std::size_t close = text.find(')', argStart);
    if (close == std::string_view::npos) return std::nullopt;
    Occurrence o;
    o.start = start;
    o.end = close + 1;
    // Split as the template splits it, so that both read one id.
    KXMacroTemplate::RecordArgument split = KXMacroTemplate::splitRecordArgument(
        NSStringAdditions::trimWhitespace(text.substr(argStart, close - argStart)));
    o.uid = std::move(split.uid);
    if (!split.format.empty()) o.format = std::move(split.format);
    return o;
}

// A text cut for filling one collected kind: runs of configured text, the kind's macros in them,
// and the values an earlier resolution put in (parts of a KXConfiguredText), which are never
// scanned, so a macro never reaches across one.
struct Piece {
    enum Kind { Literal, Macro, Value } kind;
    std::string_view text;  // the run, the macro as written, or the value
    std::optional<Occurrence> macro = std::nullopt;
};

class CutText {
public:
    CutText(const kx::Value& text, std::string_view command) : parts_(KXConfiguredText::partsOf(text)) {
        for (const KXConfiguredText::Part& part : parts_) {
            if (part.value) {
                pieces_.push_back({Piece::Value, part.text});
                continue;
            }
            std::string_view run = part.text;
            std::size_t at = 0;
            while (auto o = nextOccurrence(run, command, at)) {
                if (o->start > at) pieces_.push_back({Piece::Literal, run.substr(at, o->start - at)});
                std::string_view macro = run.substr(o->start, o->end - o->start);
                at = o->end;
                pieces_.push_back({Piece::Macro, macro, std::move(*o)});
            }
            if (at < run.size()) pieces_.push_back({Piece::Literal, run.substr(at)});
        }
    }
    CutText(const CutText&) = delete;
    CutText& operator=(const CutText&) = delete;
    const std::vector<Piece>& pieces() const { return pieces_; }
    // The text as it reads, for log lines.
    std::string shown() const {
        std::string out;
        for (const Piece& piece : pieces_) out.append(piece.text);
        return out;
    }

private:
    std::vector<KXConfiguredText::Part> parts_;
    std::vector<Piece> pieces_;
};

// A collected answer's text: text as it is, other values by their display text in the macro's
// format; the null placeholder is no answer. A value an earlier resolution put in as it is.
std::string collectedText(const Piece& piece, const Ref<Dictionary>& values) {
    if (piece.kind == Piece::Value) return std::string(piece.text);
    const Occurrence& o = *piece.macro;
    Value v = values ? values->objectForKey(o.uid) : Value();
    std::string text;
    if (const std::string* s = v.string()) {
        text = *s;
    } else if (!v.isNil()) {
        text = KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(v, o.format.value_or(""));
    }
    return text;
}

// The other collected kind whose macros the text still holds outside its values: those are
// filled later, by a reading of the text that must still tell values from macros.
bool otherCollectedRemain(std::string_view command, const Value& text) {
    for (std::string_view other : {std::string_view(kKXMacroPromptToken), std::string_view(kKXMacroLookupToken)}) {
        if (other == command) continue;
        CutText cut(text, other);
        for (const Piece& piece : cut.pieces()) {
            if (piece.kind == Piece::Macro) return true;
        }
    }
    return false;
}

// Collected answers in a script or a page, each placed by where it lands there (KXMacroScript.h,
// KXMacroHtml.h); one that cannot stand there is left out with a line.
std::string placeCollected(const CutText& cut, const Ref<Dictionary>& values, KXTextKind kind) {
    std::string out;
    const std::string string = cut.shown();
    std::vector<std::string_view> macros;
    auto leftOut = [&](std::string_view macro, const std::string& why) {
        _KXLogVerbose(2, "The value of %@ is %@ and is left out: %@", Value(macro), Value(why), Value(string));
    };
    KXMacroScript::Reader script;
    KXMacroHtml::Reader page(out);
    auto literal = [&](std::string_view text) {
        if (kind == KXTextKind::Script) {
            out.append(text);
            script.read(text);
        } else {
            page.read(text);
        }
    };
    auto drain = [&] {
        for (const auto& [index, why] : page.takeRefused()) leftOut(macros[static_cast<std::size_t>(index)], why);
    };
    for (const Piece& piece : cut.pieces()) {
        if (piece.kind == Piece::Literal) {
            literal(piece.text);
            continue;
        }
        drain();
        const std::string_view macro = piece.kind == Piece::Value ? std::string_view("a value") : piece.text;
        macros.push_back(macro);
        const std::string text = collectedText(piece, values);
        if (kind == KXTextKind::Script) {
            const KXMacroScript::Place place = script.place();
            if (place == KXMacroScript::Place::Unknown) {
                KXMacroManager::logUnplacedScriptValue(macro, out, string);
            } else {
                const std::size_t before = out.size();
                KXMacroScript::appendValue(out, text, place);
                script.read(std::string_view(out).substr(before));
            }
        } else if (std::string why; !page.appendValue(text, static_cast<int>(macros.size() - 1), why)) {
            leftOut(macro, why);
        }
        // A collected answer is data, never a macro: it is never scanned.
    }
    if (kind == KXTextKind::Html) page.finish();
    drain();
    return out;
}

}  // namespace

// Never destroyed, like the configuration manager: workers resolve macros until the very end.
const Ref<KXMacroManager>& KXMacroManager::sharedInstance() {
    static const auto* instance = new Ref<KXMacroManager>(std::make_shared<KXMacroManager>());
    return *instance;
}

// ---- tests

bool KXMacroManager::hasMacro(std::string_view string) {
    if (string.find('$') == std::string_view::npos) return false;
    return std::any_of(std::begin(kContextMacros), std::end(kContextMacros),
                       [&](std::string_view token) { return contains(string, token); });
}
bool KXMacroManager::hasItemMacro(std::string_view string) { return contains(string, "$ITEM("); }
bool KXMacroManager::hasLocationMacro(std::string_view string) { return contains(string, "$LOCATION("); }
bool KXMacroManager::hasPromptMacro(std::string_view string) { return contains(string, kKXMacroPromptToken); }
bool KXMacroManager::hasLookupMacro(std::string_view string) { return contains(string, kKXMacroLookupToken); }
bool KXMacroManager::hasOscrMacro(std::string_view string) { return contains(string, kKXMacroOscrToken); }

bool KXMacroManager::objectHasMacro(const Value& object, int kind) {
    if (kind < 0 || kind > 5) kind = 0;
    if (const KXConfiguredText* text = KXConfiguredText::of(object)) {
        // Its values are placed only by resolving it; macros are looked for in its configured runs.
        if (kind == 0) return true;
        for (const KXConfiguredText::Part& part : text->parts()) {
            if (!part.value && objectHasMacro(Value::configured(part.text), kind)) return true;
        }
        return false;
    }
    if (!object.isConfiguredString() && object.isString()) return false;  // data
    if (const std::string* s = object.string()) {
        switch (kind) {
            case 1: return hasLocationMacro(*s);
            case 2: return hasPromptMacro(*s);
            case 3: return hasLookupMacro(*s);
            case 4: return hasOscrMacro(*s);
            case 5: return hasItemMacro(*s);
            default: return hasMacro(*s);
        }
    }
    if (!object.isObject()) return false;
    if (Ref<Array> array = object.array()) {
        return std::any_of(array->begin(), array->end(), [&](const Value& v) { return objectHasMacro(v, kind); });
    }
    if (Ref<Dictionary> dict = object.dictionary()) {
        for (const auto& entry : *dict) {
            if (objectHasMacro(entry.second, kind)) return true;
        }
        return false;
    }
    if (const KXMacroResolve* resolver = macroResolver(object)) {
        switch (kind) {
            case 1: return resolver->hasLocationMacro();
            case 2: return resolver->hasPromptMacro();
            case 3: return resolver->hasLookupMacro();
            case 4: return resolver->hasOscrMacro();
            case 5: return resolver->hasItemMacro();
            default: return resolver->hasMacro();
        }
    }
    if (const KXSerializeInfo* info = serializable(object)) {
        for (const std::string& key : info->serializableProperties()) {
            if (objectHasMacro(recordText(object, key), kind)) return true;
        }
    }
    return false;
}

// ---- records

Ref<Array> KXMacroManager::getMacrosForCommandFromString(std::string_view command, const KXTextToResolve& string) {
    Ref<Array> records = Array::make();
    getMacrosForCommandFromObjectIntoArray(command, string, records);
    return records;
}

void KXMacroManager::getMacrosForCommandFromObjectIntoArray(std::string_view command, const Value& object,
                                                            const Ref<Array>& array) {
    if (!array) return;
    if (KXConfiguredText::isText(object)) {
        // In the configured runs only: a value holds no macro.
        CutText cut(object, command);
        for (const Piece& piece : cut.pieces()) {
            if (piece.kind != Piece::Macro) continue;
            auto record = std::make_shared<KXMacro>();
            record->type = std::string(command);
            record->uid = piece.macro->uid;
            record->format = piece.macro->format;
            array->addObject(Value(record));
        }
        return;
    }
    if (!object.isObject()) return;
    if (Ref<Array> elements = object.array()) {
        for (const Value& v : *elements) getMacrosForCommandFromObjectIntoArray(command, v, array);
        return;
    }
    if (Ref<Dictionary> dict = object.dictionary()) {
        for (const auto& entry : *dict) getMacrosForCommandFromObjectIntoArray(command, entry.second, array);
        return;
    }
    if (const KXMacroResolve* resolver = macroResolver(object)) {
        if (command == kKXMacroPromptToken) array->addObjectsFromArray(*resolver->getPromptMacros());
        if (command == kKXMacroLookupToken) array->addObjectsFromArray(*resolver->getLookupMacros());
        return;
    }
    if (const KXSerializeInfo* info = serializable(object)) {
        for (const std::string& key : info->serializableProperties()) {
            getMacrosForCommandFromObjectIntoArray(command, recordText(object, key), array);
        }
    }
}

Ref<Array> KXMacroManager::getOscrMacrosFromString(const KXTextToResolve& s) {
    return getMacrosForCommandFromString(kKXMacroOscrToken, s);
}
Ref<Array> KXMacroManager::getPromptMacrosFromString(const KXTextToResolve& s) {
    return getMacrosForCommandFromString(kKXMacroPromptToken, s);
}
Ref<Array> KXMacroManager::getLookupMacrosFromString(const KXTextToResolve& s) {
    return getMacrosForCommandFromString(kKXMacroLookupToken, s);
}

Ref<Array> KXMacroManager::getOscrMacrosFromObject(const Value& object) {
    Ref<Array> records = Array::make();
    getMacrosForCommandFromObjectIntoArray(kKXMacroOscrToken, object, records);
    return records;
}
Ref<Array> KXMacroManager::getPromptMacrosFromObject(const Value& object) {
    Ref<Array> records = Array::make();
    getMacrosForCommandFromObjectIntoArray(kKXMacroPromptToken, object, records);
    return records;
}
Ref<Array> KXMacroManager::getLookupMacrosFromObject(const Value& object) {
    Ref<Array> records = Array::make();
    getMacrosForCommandFromObjectIntoArray(kKXMacroLookupToken, object, records);
    return records;
}

// ---- trees

namespace {

bool isTemplateName(std::string_view key) { return key.size() > 8 && key.ends_with("Template"); }

// The configured text a text starts with, before its first value: what says what the text is.
std::string configuredHead(const Value& text) {
    std::vector<KXConfiguredText::Part> parts = KXConfiguredText::partsOf(text);
    return !parts.empty() && !parts.front().value ? parts.front().text : std::string();
}

// A template whose reader is not known: its configured runs are kept, and every value, the
// prompts and lookups to be filled later among them, is left out, with a line naming the key.
Value templateLeavingValuesOut(KXMacroManager& macros, const Value& text, const Value& item, const Value& key,
                               bool includeLookups) {
    Value marked = macros.resolveMarkedWithItemAndKeyIncludeLookups(text, item, key, includeLookups);
    if (!KXConfiguredText::isText(marked)) return text;
    bool leftOut = false;
    // The configured runs only: each value, and each prompt and lookup, is dropped.
    auto configuredRuns = [&](const Value& text) {
        std::string runs;
        for (const KXConfiguredText::Part& part : KXConfiguredText::partsOf(text)) {
            if (part.value) leftOut = true;
            else runs += part.text;
        }
        return runs;
    };
    std::string kept = configuredRuns(marked);
    const Ref<Dictionary> none = Dictionary::make();
    for (std::string_view command : {kKXMacroPromptToken, kKXMacroLookupToken}) {
        std::string without =
            configuredRuns(macros.resolveMacroCommandsInTextWithValues(command, Value::configured(kept), none,
                                                                       KXTextKind::Text, true));
        leftOut = leftOut || without != kept;
        kept = std::move(without);
    }
    if (leftOut) {
        _KXLogVerbose(2, "What reads the template at %@ is not known, so its values are left out",
                      Value(KXMacroManager::Holder::current()));
    }
    return Value::configured(kept);
}

}  // namespace


Value KXMacroManager::resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(
    const Value& object, const Value& item, const Value& key, bool includeLookups,
    const std::vector<std::string>& excludeClasses) {
    if (object.isAbsent()) return {};
    if (KXConfiguredText::isText(object)) return resolveMacroWithItemAndKeyIncludeLookups(object, item, key, includeLookups);
    if (!object.isObject()) return object;
    if (!excludeClasses.empty()) {
        const std::string& cls = object.object()->classNameText();
        if (std::find(excludeClasses.begin(), excludeClasses.end(), cls) != excludeClasses.end()) return object;
    }
    auto resolve = [&](const Value& v) {
        return resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(v, item, key, includeLookups,
                                                                               excludeClasses);
    };
    if (Ref<Array> array = object.array()) {
        Ref<Array> out = Array::make();
        for (const Value& v : *array) {
            Value resolved = resolve(v);
            out->addObject(resolved.isAbsent() ? v : resolved);
        }
        return Value(out);
    }
    auto resolveUnder = [&](const Value& name, const Value& v) {
        return resolveMacrosUnderNameWithItemAndKeyIncludeLookupsExcludeClasses(name, v, item, key, includeLookups,
                                                                               excludeClasses);
    };
    if (Ref<Dictionary> dict = object.dictionary()) {
        Ref<Dictionary> out = Dictionary::make();
        for (const auto& [k, v] : *dict) {
            std::optional<Holder> holder;
            if (const std::string* name = k.string()) holder.emplace("key", *name);
            Value resolved = resolveUnder(k, v);
            out->setObjectForKey(resolved.isAbsent() ? v : resolved, k);
        }
        return Value(out);
    }
    if (const KXMacroResolve* resolver = macroResolver(object)) {
        Ref<Object> copy = resolver->macroResolveCopy();
        if (auto* target = dynamic_cast<KXMacroResolve*>(copy.get())) {
            target->resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses(item, key, includeLookups, excludeClasses);
            return Value(copy);
        }
        return object;
    }
    if (const KXSerializeInfo* info = serializable(object)) {
        Ref<Object> copy = copyRecord(object);
        if (!copy) return object;
        for (const std::string& property : info->serializableProperties()) {
            // Templates are resolved later, each against its own item.
            if (property.ends_with("Template")) continue;
            Holder holder("key", property);
            Value resolved = resolveUnder(Value(property), recordText(object, property));
            if (resolved.isAbsent()) continue;
            KXSetValueForKeyPath(Value(copy), property, resolved, "Resolving macros in object");
        }
        return Value(copy);
    }
    return object;
}

Value KXMacroManager::resolveMacrosUnderNameWithItemAndKeyIncludeLookupsExcludeClasses(
    const Value& name, const Value& object, const Value& item, const Value& key, bool includeLookups,
    const std::vector<std::string>& excludeClasses, const std::optional<KXMemberPlace>& known) {
    if (Ref<Dictionary> dict = known && known->members ? object.dictionary() : nullptr) {
        // A dictionary whose members go to places of their own: each is placed as its place
        // reads it, however deep.
        Ref<Dictionary> out = Dictionary::make();
        for (const auto& [k, v] : *dict) {
            std::optional<Holder> holder;
            if (const std::string* member = k.string()) holder.emplace("key", *member);
            Value resolved = resolveMacrosUnderNameWithItemAndKeyIncludeLookupsExcludeClasses(
                k, v, item, key, includeLookups, excludeClasses, k.isString() ? known->members(k.str()) : std::nullopt);
            out->setObjectForKey(resolved.isAbsent() ? v : resolved, k);
        }
        return Value(out);
    }
    if (Ref<Dictionary> dict = known && !known->members && !known->readAgain ? object.dictionary() : nullptr) {
        // A plain dictionary within a place the table knows, whose members it does not: a
        // template among them is read for macros again by whatever takes it, which nothing here
        // knows, so it takes no value (its configured text is kept), at any depth.
        Ref<Dictionary> out = Dictionary::make();
        for (const auto& [k, v] : *dict) {
            std::optional<Holder> holder;
            if (const std::string* member = k.string()) holder.emplace("key", *member);
            Value resolved;
            if (const std::string* member = k.string(); member && isTemplateName(*member) && KXConfiguredText::isText(v)) {
                resolved = templateLeavingValuesOut(*this, v, item, key, includeLookups);
            } else {
                resolved = resolveMacrosUnderNameWithItemAndKeyIncludeLookupsExcludeClasses(
                    k, v, item, key, includeLookups, excludeClasses,
                    v.isDictionary() ? std::optional<KXMemberPlace>(KXMemberPlace{}) : std::nullopt);
            }
            out->setObjectForKey(resolved.isAbsent() ? v : resolved, k);
        }
        return Value(out);
    }
    const bool text = KXConfiguredText::isText(object);
    if (known && known->readAgain && text) {
        return resolveMarkedWithItemAndKeyIncludeLookups(object, item, key, includeLookups);
    }
    std::optional<MarksEveryValue> marked;
    if (known && known->readAgain) marked.emplace();
    if (known && known->kind && text) {
        return resolveTextOfKindWithItemAndKeyIncludeLookups(*known->kind, object, item, key, includeLookups);
    }
    // The text under a URL key is a URL, and so is text under a key whose kind nothing knows
    // when its configured text reads as one: its values are placed as URL parts.
    if (text && ((name.isString() && KXMacroUrl::isUrlKey(name.str())) || KXMacroUrl::isUrlText(configuredHead(object)))) {
        return resolveUrlWithItemAndKeyIncludeLookups(object, item, key, includeLookups);
    }
    return resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(object, item, key, includeLookups,
                                                                           excludeClasses);
}

// ---- collected values

Value KXMacroManager::resolveMacroCommandsInTextWithValues(std::string_view command, const KXTextToResolve& text,
                                                           const Ref<Dictionary>& values, KXTextKind kind,
                                                           bool readAgain) {
    const CutText cut(text, command);
    if (cut.pieces().empty()) return Value("");
    // Nothing to fill and no value in it: the text is what it was, of its kind.
    if (std::all_of(cut.pieces().begin(), cut.pieces().end(), [](const Piece& p) { return p.kind == Piece::Literal; })) {
        return text;
    }
    if (readAgain || otherCollectedRemain(command, text)) {
        // Read for macros again where it goes: every value (these answers, and those an earlier
        // resolution put in) stays a part of its own, and the reading that takes the text last
        // places them.
        KXConfiguredTextBuilder out;
        for (const Piece& piece : cut.pieces()) {
            if (piece.kind == Piece::Literal) out.appendConfigured(piece.text);
            else out.appendValue(collectedText(piece, values));
        }
        return out.make();
    }
    if (kind == KXTextKind::Script || kind == KXTextKind::Html) return Value(placeCollected(cut, values, kind));
    const bool asUrl = kind == KXTextKind::Url;
    // In a URL, the configured runs have what no URL holds escaped only when a value went in
    // escaped (as a resolved URL's runs do).
    auto build = [&](bool escapeLiterals, bool& escapedValue, bool log) {
        std::string out;
        auto literal = [&](std::string_view text) {
            if (!escapeLiterals || text.empty()) {
                out.append(text);
                return;
            }
            out += KXMacroUrl::escapeLiteral(text, KXMacroUrl::placeOf(out.empty() ? text : std::string_view(out), {}));
        };
        const std::vector<Piece>& pieces = cut.pieces();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Piece& piece = pieces[i];
            if (piece.kind == Piece::Literal) {
                literal(piece.text);
                continue;
            }
            const std::string text = collectedText(piece, values);
            if (asUrl) {
                // What follows tells the place only where it is configured text, never a value.
                std::string_view after =
                    i + 1 < pieces.size() && pieces[i + 1].kind == Piece::Literal ? pieces[i + 1].text : std::string_view();
                KXMacroUrl::Place place = KXMacroUrl::placeOf(out, after);
                const std::size_t before = out.size();
                if (!KXMacroUrl::appendValue(out, text, place)) {
                    if (log) {
                        _KXLogVerbose(2, "The value of %@ is no %@ and is left out of the URL: %@",
                                      Value(piece.kind == Piece::Value ? std::string_view("a value") : piece.text),
                                      Value(KXMacroUrl::placeName(place)), Value(cut.shown()));
                    }
                } else if (out.size() - before != text.size()) {
                    escapedValue = true;
                }
            } else {
                out += text;
            }
            // A collected answer is data, never a macro: it is never scanned.
        }
        return out;
    };
    bool escapedValue = false;
    std::string out = build(false, escapedValue, true);
    if (!escapedValue) return Value(std::move(out));
    return Value(build(true, escapedValue, false));
}

std::string KXMacroManager::resolveMacroCommandsInStringWithValues(std::string_view command, const KXTextToResolve& string,
                                                                   const Ref<Dictionary>& values, KXTextKind kind,
                                                                   bool readAgain) {
    if (string.value().isString() && string.value().str().empty()) return "";
    Value filled = resolveMacroCommandsInTextWithValues(command, string, values, kind, readAgain);
    if (const std::string* plain = filled.string()) return *plain;
    // The text keeps values apart for a reading that comes later, which a plain string cannot
    // carry: the caller asked for text, and gets the configured runs alone, without the values
    // (a value turned into configured text would be read for macros).
    std::string runs;
    for (const KXConfiguredText::Part& part : KXConfiguredText::partsOf(filled)) {
        if (!part.value) runs += part.text;
    }
    _KXLogVerbose(2, "A text whose values are read again later was asked for as plain text, and its values are left out: %@",
                  Value(Holder::current()));
    return runs;
}

Value KXMacroManager::resolveMacroCommandsInObjectWithValues(std::string_view command, const Value& object,
                                                             const Ref<Dictionary>& values, KXTextKind kind,
                                                             const KXMemberKind& memberKind, bool readAgain) {
    if (object.isAbsent()) return {};
    if (KXConfiguredText::isText(object)) {
        if (object.isString() && object.str().empty()) return Value("");
        return resolveMacroCommandsInTextWithValues(command, object, values, kind, readAgain);
    }
    if (!object.isObject()) return object;
    if (Ref<Array> array = object.array()) {
        Ref<Array> out = Array::make();
        for (const Value& v : *array) {
            // Where the list is read for macros again, so is each of its texts.
            Value resolved = resolveMacroCommandsInObjectWithValues(command, v, values, KXTextKind::Text, {}, readAgain);
            out->addObject(resolved.isAbsent() ? v : resolved);
        }
        return Value(out);
    }
    if (Ref<Dictionary> dict = object.dictionary()) {
        Ref<Dictionary> out = Dictionary::make();
        for (const auto& [k, v] : *dict) {
            std::optional<KXMemberPlace> known = memberKind && k.isString() ? memberKind(k.str()) : std::nullopt;
            const bool text = KXConfiguredText::isText(v);
            const bool url = (k.isString() && KXMacroUrl::isUrlKey(k.str())) || (text && KXMacroUrl::isUrlText(configuredHead(v)));
            const KXTextKind fallback = url ? KXTextKind::Url : KXTextKind::Text;
            Value resolved = resolveMacroCommandsInObjectWithValues(
                command, v, values, known && known->kind && text ? *known->kind : fallback,
                known ? known->members : KXMemberKind(), known ? known->readAgain : readAgain);
            out->setObjectForKey(resolved.isAbsent() ? v : resolved, k);
        }
        return Value(out);
    }
    if (const KXMacroResolve* resolver = macroResolver(object)) {
        Ref<Object> copy = resolver->macroResolveCopy();
        auto* target = dynamic_cast<KXMacroResolve*>(copy.get());
        if (!target) return object;
        // A record read again (a URL record in a member's overrides) keeps what is filled apart.
        if (command == kKXMacroPromptToken) target->resolvePromptMacrosWithValues(values, readAgain);
        if (command == kKXMacroLookupToken) target->resolveLookupMacrosWithValues(values, readAgain);
        return Value(copy);
    }
    if (const KXSerializeInfo* info = serializable(object)) {
        Ref<Object> copy = copyRecord(object);
        if (!copy) return object;
        for (const std::string& property : info->serializableProperties()) {
            Value resolved = resolveMacroCommandsInObjectWithValues(
                command, recordText(object, property), values,
                KXMacroUrl::isUrlKey(property) ? KXTextKind::Url : KXTextKind::Text, {}, readAgain);
            if (resolved.isAbsent()) continue;
            KXSetValueForKeyPath(Value(copy), property, resolved, "Resolving macros in object");
        }
        return Value(copy);
    }
    return object;
}

std::string KXMacroManager::resolvePromptMacrosInStringWithValues(const KXTextToResolve& s, const Ref<Dictionary>& v,
                                                                  KXTextKind kind) {
    return resolveMacroCommandsInStringWithValues(kKXMacroPromptToken, s, v, kind);
}
std::string KXMacroManager::resolveLookupMacrosInStringWithValues(const KXTextToResolve& s, const Ref<Dictionary>& v,
                                                                  KXTextKind kind) {
    return resolveMacroCommandsInStringWithValues(kKXMacroLookupToken, s, v, kind);
}
std::string KXMacroManager::resolveOscrMacrosInStringWithValues(const KXTextToResolve& s, const Ref<Dictionary>& v) {
    return resolveMacroCommandsInStringWithValues(kKXMacroOscrToken, s, v);
}
Value KXMacroManager::resolvePromptMacrosInObjectWithValues(const Value& o, const Ref<Dictionary>& v, KXTextKind kind,
                                                            const KXMemberKind& memberKind) {
    return resolveMacroCommandsInObjectWithValues(kKXMacroPromptToken, o, v, kind, memberKind);
}
Value KXMacroManager::resolveLookupMacrosInObjectWithValues(const Value& o, const Ref<Dictionary>& v, KXTextKind kind,
                                                            const KXMemberKind& memberKind) {
    return resolveMacroCommandsInObjectWithValues(kKXMacroLookupToken, o, v, kind, memberKind);
}
Value KXMacroManager::resolveOscrMacrosInObjectWithValues(const Value& o, const Ref<Dictionary>& v) {
    return resolveMacroCommandsInObjectWithValues(kKXMacroOscrToken, o, v);
}

std::string KXMacroManager::resolveNextMacroCommandInStringWithValue(std::string_view command,
                                                                     const KXTextToResolve& text, const Value& value) {
    // Data holds no macro; a text with values kept apart is filled by the forms that keep them.
    if (!text.value().isConfiguredString()) return KXConfiguredText::of(text) ? KXConfiguredText::of(text)->text() : text.value().str();
    std::string_view string = text.value().str();
    std::size_t start = string.find(command);
    if (start == std::string_view::npos) return std::string(string);
    std::size_t argStart = start + command.size();
    std::size_t close = string.find(')', argStart);
    if (close == std::string_view::npos) return std::string(string);
    // The macro's format counts only when it is a known format of the value's own type.
    std::optional<std::string> format;
    std::string argument = NSStringAdditions::trimWhitespace(string.substr(argStart, close - argStart));
    std::size_t comma = argument.find(',');
    unsigned valueType = KXDataTypeHelper::getDataTypeForObject(value);
    if (comma != std::string::npos && argument.find(',', comma + 1) == std::string::npos) {
        std::string candidate = NSStringAdditions::trimWhitespace(std::string_view(argument).substr(comma + 1));
        unsigned formatType = KXDataTypeHelper::getDataTypeForFormat(candidate);
        if (formatType != 0 && formatType == valueType) format = std::move(candidate);
    }
    if (!format) format = KXDataTypeHelper::getDefaultFormatForType(valueType);
    std::string out(string.substr(0, start));
    if (value.isPresent()) out += KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(value, *format);
    out.append(string.substr(close + 1));
    return out;
}

std::string KXMacroManager::resolveNextPromptMacroWithValue(const KXTextToResolve& s, const Value& v) {
    return resolveNextMacroCommandInStringWithValue(kKXMacroPromptToken, s, v);
}
std::string KXMacroManager::resolveNextLookupMacroWithValue(const KXTextToResolve& s, const Value& v) {
    return resolveNextMacroCommandInStringWithValue(kKXMacroLookupToken, s, v);
}
std::string KXMacroManager::resolveNextOscrMacroWithValue(const KXTextToResolve& s, const Value& v) {
    return resolveNextMacroCommandInStringWithValue(kKXMacroOscrToken, s, v);
}

// ---- applying values

namespace {
// A flag property takes its value as every flag is read (readFlag), not by key-value coding's
// first letter ("maybe" as NO, "yesterday" as YES, without a word).
Value asFlagWhereFlag(const Object& object, const std::string& name, const Value& v) {
    if (v.isNil()) return v;
    const Property* property = object.classInfo().property(name);
    return property && property->type == ValueType::Bool ? Value(readFlag(v, name)) : v;
}
}  // namespace

void KXMacroManager::applyValuesToObjectWithItemAndKeyExcept(const Ref<Dictionary>& values, const Ref<Object>& object,
                                                            const Value& item, const Value& key,
                                                            const Value& except) {
    if (!values || !object) {
        _KXLogVerbose(2, "Unable to apply values to object");
        return;
    }
    // A snapshot: a setter may change the dictionary it was handed.
    std::vector<std::pair<Value, Value>> entries(values->begin(), values->end());
    Value target(object);
    for (const auto& [name, stored] : entries) {
        if (!name.isString()) continue;
        if (except.isPresent() && !except.isNull()) {
            Value excepted;
            try {
                excepted = except.isObject() ? except.object()->valueForKey(name.str()) : Value();
            } catch (const Exception&) {
            }
            if (excepted.isPresent() && KXEqual(excepted, name)) continue;
        }
        Value v = stored.isNull() ? Value() : stored;
        if (KXConfiguredText::isText(v)) v = resolveMacroWithItemAndKeyIncludeLookups(v, item, key, true);
        KXSetValueForKeyPath(target, name.str(), asFlagWhereFlag(*object, name.str(), v));
    }
}

void KXMacroManager::applyUnresolvedValuesToObject(const Ref<Dictionary>& values, const Ref<Object>& object) {
    if (!values || !object) {
        _KXLogVerbose(2, "Unable to apply values to object");
        return;
    }
    std::vector<std::pair<Value, Value>> entries(values->begin(), values->end());
    Value target(object);
    for (const auto& [name, stored] : entries) {
        if (!name.isString()) continue;
        KXSetValueForKeyPath(target, name.str(), asFlagWhereFlag(*object, name.str(), stored.isNull() ? Value() : stored));
    }
}

// ---- variables

Ref<Dictionary> KXMacroManager::activeVariables() {
    return KXConfigManager::sharedInstance()->getCurrentDataDict("variables");
}

void KXMacroManager::setValueForVar(const Value& value, std::string_view name) {
    KXLogAfterLock logAfter;
    std::lock_guard guard(variablesLock_);
    Ref<Dictionary> variables = activeVariables();
    if (!variables) return;
    KXSetValueForKeyPath(Value(variables), name, value, "Setting variable value");
}

void KXMacroManager::setValuesForVarsWithDictionary(const Ref<Dictionary>& values) {
    if (!values) {
        _KXLogVerbose(2, "Attempt to set variable dictionary with nil pointer");
        return;
    }
    std::vector<std::pair<Value, Value>> entries(values->begin(), values->end());
    KXLogAfterLock logAfter;
    std::lock_guard guard(variablesLock_);
    Ref<Dictionary> variables = activeVariables();
    if (!variables) return;
    for (const auto& [name, value] : entries) {
        if (!name.isString()) continue;
        KXSetValueForKeyPath(Value(variables), name.str(), value, "Setting variable value from dictionary");
    }
}

Value KXMacroManager::getValueForVar(std::string_view name) {
    Value value;
    {
        KXLogAfterLock logAfter;
        std::lock_guard guard(variablesLock_);
        Ref<Dictionary> variables = activeVariables();
        if (variables) value = variables->objectForKey(name);
    }
    if (value.isAbsent()) _KXLogVerbose(2, "Requested var not found: %@", Value(name));
    return value;
}

std::optional<std::string> KXMacroManager::incrementVar(std::string_view name) { return stepVar(name, 1); }
std::optional<std::string> KXMacroManager::decrementVar(std::string_view name) { return stepVar(name, -1); }

std::optional<std::string> KXMacroManager::stepVar(std::string_view name, int delta) {
    // The whole read, change and write holds the lock, so two threads counting the same
    // variable both count.
    KXLogAfterLock logAfter;
    std::unique_lock guard(variablesLock_);
    Ref<Dictionary> variables = activeVariables();
    Value old = variables ? variables->objectForKey(name) : Value();
    if (old.isNil()) {
        guard.unlock();  // lines are logged without it
        _KXLogVerbose(2, "Variable not found and not counted: %@", Value(name));
        return "there is no variable " + std::string(name);
    }
    Value number = KXDataTypeHelper::coerceObjectToType(old, kKXDataTypeNumber);
    if (!number.isNumber()) {
        guard.unlock();
        // Text that is no number keeps its value rather than being overwritten.
        _KXLogVerbose(2, "Variable is not a number and was left unchanged: %@", Value(name));
        return "the variable " + std::string(name) + " is not a number";
    }
    std::int64_t n = number.isInteger() ? number.int64Value() : checkedInteger<std::int64_t>(number.doubleValue());
    if (delta > 0 && n < INT64_MAX) ++n;
    if (delta < 0 && n > INT64_MIN) --n;
    unsigned oldType = KXDataTypeHelper::getDataTypeForObject(old);
    Value stepped = KXDataTypeHelper::coerceObjectToType(Value(n), oldType);
    KXSetValueForKeyPath(Value(variables), name, stepped.isAbsent() ? Value(n) : stepped, "Setting variable value");
    return std::nullopt;
}

}  // namespace kx
