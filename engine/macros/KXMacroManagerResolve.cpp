// Resolving one text: the key forms, the macro kinds in their fixed order, scripts last, and the
// escapes of the configured text. The text is cut into literal runs and macros once (and the
// cut is cached); every macro is resolved once and its value inserted as it is, so values never
// meet the scanner.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/macros/KXMacroTemplate.h"
#include "engine/macros/KXMacroHtml.h"
#include "engine/macros/KXMacroScript.h"
#include "engine/macros/KXMacroUrl.h"
#include "engine/data/KXOScr.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogger.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {

// Whether a line of the level goes anywhere; the parsed-macro lines are skipped unformatted
// when it does not, which keeps resolution cheap.
bool logWanted(int level) {
    auto host = KXLogger::host();
    return host && level <= std::max(host->logReportLevel(), host->logConsoleLevel());
}

std::string macroText(int type, std::string_view keyPath, std::string_view format) {
    std::string text(KXMacroTemplate::tokenForType(type));
    text += keyPath;
    if (!format.empty()) {
        text += ',';
        text += format;
    }
    text += ')';
    return text;
}

// A script's value in the macro's format when that is a known format of the value's type, else
// in the default format of its type; text given no format is the text as the script gave it.
std::string scriptValueText(const Value& value, std::string_view recordFormat) {
    if (value.isAbsent()) return "";
    if (value.isString() && recordFormat.empty()) return value.str();
    unsigned valueType = KXDataTypeHelper::getDataTypeForObject(value);
    std::string format;
    if (!recordFormat.empty() && KXDataTypeHelper::getDataTypeForFormat(recordFormat) == valueType) {
        format = std::string(recordFormat);
    } else {
        format = KXDataTypeHelper::getDefaultFormatForType(valueType);
    }
    return KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(value, format);
}

// The first "$" or backslash, eight bytes at a time: most configured texts hold neither.
std::size_t findDollarOrBackslash(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (hasZeroByte(word ^ (kOnes * '$')) | hasZeroByte(word ^ (kOnes * '\\'))) break;
    }
    for (; i < text.size(); ++i) {
        if (text[i] == '$' || text[i] == '\\') return i;
    }
    return std::string_view::npos;
}

struct HolderEntry {
    std::string_view kind;
    std::string_view name;
};

std::vector<HolderEntry>& holders() {
    thread_local std::vector<HolderEntry> stack;
    return stack;
}

// A macro that names nothing is kept as written; its author hears of it once per place.
void warnUnknownMacros(std::string_view text, const KXMacroTemplate& parsed) {
    static plat::Mutex* lock = new plat::Mutex;
    static auto* warned = new std::unordered_set<std::string>;
    std::string where = KXMacroManager::Holder::current();
    if (where.empty()) {
        constexpr std::size_t kShown = 160;
        where = "text \"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "…\"" : "\"");
    }
    for (const std::string& macro : parsed.unknownMacros) {
        {
            std::lock_guard guard(*lock);
            if (warned->size() >= 4096) warned->clear();
            if (!warned->insert(macro + '\n' + where).second) continue;
        }
        _KXLogVerbose(2, "Unknown macro %@ in %@ is kept as written", Value(macro), Value(where));
    }
    for (const std::string& macro : parsed.unclosedMacros) {
        {
            std::lock_guard guard(*lock);
            if (warned->size() >= 4096) warned->clear();
            if (!warned->insert("(" + macro + '\n' + where).second) continue;
        }
        _KXLogVerbose(2, "The macro %@ in %@ has no closing \")\"; it is kept as written", Value(macro), Value(where));
    }
}

// A macro without a value is said once per place while it stays without one: the same text is
// resolved each time a screen lays out or draws, and one line says all there is to say. Once it
// resolves, the next time it does not is news again.
class UnresolvedMacros {
public:
    // Whether the line is due (and it is not due again until `resolved`).
    bool firstTime(const std::string& key) {
        std::lock_guard guard(lock_);
        if (said_.size() >= 4096) said_.clear();
        any_.store(true, std::memory_order_relaxed);
        return said_.insert(key).second;
    }
    // Whether a line was said at all: until one is, a resolved value has nothing to clear.
    bool anySaid() const { return any_.load(std::memory_order_relaxed); }
    void resolved(const std::string& key) {
        std::lock_guard guard(lock_);
        said_.erase(key);
    }

private:
    plat::Mutex lock_;
    std::atomic<bool> any_{false};
    std::unordered_set<std::string> said_;
};

UnresolvedMacros& unresolvedMacros() {
    static auto* table = new UnresolvedMacros;
    return *table;
}

// A URL of its literal runs and resolved values, each value placed as a part of the URL. When a
// value went in escaped, the configured runs have what no URL holds escaped too, so that the
// whole reads as one escaped URL (a later "escape if needed" would pass over it); else they are
// kept exactly as written.
std::string assembleUrl(std::string_view text, const KXMacroTemplate& parsed,
                        const std::vector<std::optional<std::string>>& values, bool pipeline) {
    const auto& segments = parsed.segments;
    auto build = [&](bool escapeLiterals, bool& escapedValue, bool log) {
        std::string out;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (values[i]) {
                // What follows tells the place only where it is configured text, never a value.
                std::string_view after = i + 1 < segments.size() && !values[i + 1] ? std::string_view(segments[i + 1].raw)
                                                                                     : std::string_view();
                KXMacroUrl::Place place = KXMacroUrl::placeOf(out, after);
                const std::size_t before = out.size();
                if (!KXMacroUrl::appendValue(out, *values[i], place)) {
                    if (log) {
                        _KXLogVerbose(2, "The value of %@ is no %@ and is left out of the URL: %@", Value(segments[i].raw),
                                      Value(KXMacroUrl::placeName(place)), Value(text));
                    }
                } else if (out.size() - before != values[i]->size()) {
                    escapedValue = true;
                }
                continue;
            }
            const std::string& written = pipeline ? segments[i].unescaped : segments[i].raw;
            if (escapeLiterals && segments[i].type == 0) {
                out += KXMacroUrl::escapeLiteral(written, KXMacroUrl::placeOf(out.empty() ? std::string_view(written) : out, {}));
            } else {
                out += written;
            }
        }
        return out;
    };
    bool escapedValue = false;
    std::string out = build(false, escapedValue, true);
    if (!escapedValue) return out;
    return build(true, escapedValue, false);
}

// A script or a page of its literal runs and resolved values, each value placed by where it
// lands; the configured runs are kept exactly as written. A value that cannot stand where it
// lands, or lands where the reader cannot tell the place, is left out with a line; a script
// whose places cannot be told gives "".
std::string assembleInLanguage(KXTextKind kind, std::string_view text, const KXMacroTemplate& parsed,
                               const std::vector<std::optional<std::string>>& values, bool pipeline) {
    const auto& segments = parsed.segments;
    std::string out;
    if (kind == KXTextKind::Script) {
        KXMacroScript::Reader script;
        bool placedValue = false;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (!values[i]) {
                const std::string& written = pipeline ? segments[i].unescaped : segments[i].raw;
                script.read(written);
                out += written;
                continue;
            }
            placedValue = true;
            const KXMacroScript::Place place = script.place();
            if (place == KXMacroScript::Place::Unknown) {
                KXMacroManager::logUnplacedScriptValue(segments[i].raw, out, text);
                continue;
            }
            const std::size_t before = out.size();
            KXMacroScript::appendValue(out, *values[i], place);
            script.read(std::string_view(out).substr(before));
        }
        if (placedValue && !script.complete()) {
            _KXLogVerbose(1,
                          "A string, comment or pattern of the script does not close: where its values land cannot be "
                          "told, and it is not run: %@",
                          Value(KXMacroManager::Holder::current()));
            return "";
        }
        return out;
    }
    KXMacroHtml::Reader page(out);
    auto leftOut = [&](std::size_t index, const std::string& why) {
        _KXLogVerbose(2, "The value of %@ is %@ and is left out of the page: %@", Value(segments[index].raw), Value(why),
                      Value(text));
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!values[i]) {
            page.read(pipeline ? segments[i].unescaped : segments[i].raw);
        } else if (std::string why; !page.appendValue(*values[i], static_cast<int>(i), why)) {
            leftOut(i, why);
        }
        for (const auto& [index, why] : page.takeRefused()) leftOut(static_cast<std::size_t>(index), why);
    }
    page.finish();
    for (const auto& [index, why] : page.takeRefused()) leftOut(static_cast<std::size_t>(index), why);
    return out;
}

}  // namespace

KXMacroManager::Holder::Holder(std::string_view kind, std::string_view name) { holders().push_back({kind, name}); }

KXMacroManager::Holder::~Holder() { holders().pop_back(); }

std::string KXMacroManager::Holder::current() {
    const auto& stack = holders();
    std::string out;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (!out.empty()) out += " of ";
        out.append(it->kind);
        out += " '";
        out.append(it->name);
        out += '\'';
    }
    return out;
}

void KXMacroManager::logUnplacedScriptValue(std::string_view macro, std::string_view before, std::string_view text) {
    constexpr std::size_t kShown = 40;
    std::string where = Holder::current();
    if (where.empty()) where = "script \"" + std::string(text.substr(0, 160)) + (text.size() > 160 ? "…\"" : "\"");
    const std::string_view shown = before.substr(before.size() > kShown ? before.size() - kShown : 0);
    _KXLogVerbose(2, "The value of %@ lands where the script can be read two ways (after \"%@\") and is left out: %@",
                  Value(macro), Value(shown), Value(where));
}

namespace {
bool& marksForFilling() {
    thread_local bool on = false;
    return on;
}
}  // namespace

KXMacroManager::MarksValuesForFilling::MarksValuesForFilling(bool on) : before_(marksForFilling()) {
    marksForFilling() = on;
}

KXMacroManager::MarksValuesForFilling::~MarksValuesForFilling() { marksForFilling() = before_; }

namespace {
bool& marksEvery() {
    thread_local bool on = false;
    return on;
}
}  // namespace

KXMacroManager::MarksEveryValue::MarksEveryValue() : before_(marksEvery()) { marksEvery() = true; }

KXMacroManager::MarksEveryValue::~MarksEveryValue() { marksEvery() = before_; }

bool& KXMacroManager::lastResolveSecure() {
    thread_local bool secure = false;
    return secure;
}

unsigned& KXMacroManager::secureResolutionCount() {
    thread_local unsigned count = 0;
    return count;
}

std::string KXMacroManager::replaceReturnsAndNewlines(std::string_view string) {
    return KXMacroTemplate::replaceReturnsAndNewlines(string);
}

namespace {

// The text a reading of macros takes, as a value holds it (KXConfiguredText.h): a configured
// string, a KXConfiguredText, or a plain string, which is one value (data) and is read as a text
// holding that value and nothing else. Anything else is no text.
class TextRead {
public:
    explicit TextRead(const Value& v) : parts_(KXConfiguredText::of(v)), plain_(nullptr) {
        if (!parts_ && v.isConfiguredString()) plain_ = v.string();
        else if (!parts_ && v.isString()) {
            data_ = std::make_shared<KXConfiguredText>(KXConfiguredText::partsOf(v));
            parts_ = data_.get();
        }
        if (parts_) shown_ = parts_->text();
    }
    // No text, or an empty one.
    bool empty() const { return data_ ? shown_.empty() : !parts_ && (!plain_ || plain_->empty()); }
    // Data and nothing else: what it resolves to is itself.
    bool isData() const { return data_ != nullptr; }
    bool hasParts() const { return parts_ != nullptr; }
    // Whether resolving can change it: values to place, or a "$" in it.
    bool mayHoldMacros() const { return parts_ || plain_->find('$') != std::string::npos; }
    std::string_view shown() const { return parts_ ? std::string_view(shown_) : std::string_view(*plain_); }
    const std::string& plain() const { return *plain_; }
    std::shared_ptr<const KXMacroTemplate> parsed() const {
        return parts_ ? KXMacroTemplate::parse(parts_->parts()) : KXMacroTemplate::templateForText(*plain_);
    }

private:
    const KXConfiguredText* parts_;
    const std::string* plain_;
    std::shared_ptr<KXConfiguredText> data_;
    std::string shown_;
};

}  // namespace

Value KXMacroManager::resolveMacroWithItemIncludeLookups(const KXTextToResolve& string, const Value& item, bool includeLookups) {
    TextRead text(string);
    if (text.empty()) return Value("");
    if (text.isData()) return string;
    if (!text.hasParts()) {
        // One scan tells a text without macros or escapes, which comes back as it is.
        const std::string& s = text.plain();
        std::size_t first = findDollarOrBackslash(s);
        if (first == std::string::npos) return string;
        if (s[first] == '\\' && s.find('$', first) == std::string::npos) {
            return Value(KXMacroTemplate::replaceReturnsAndNewlines(s));
        }
    }
    return resolveTemplate(text.shown(), *text.parsed(), item, {}, includeLookups, false, true, 0);
}

Value KXMacroManager::resolveHtmlWithItem(const KXTextToResolve& string, const Value& item) {
    TextRead text(string);
    if (text.empty()) return Value("");
    if (!text.hasParts() && !KXMacroTemplate::mayChangeOnResolving(text.plain())) return string;
    return resolveTemplate(text.shown(), *text.parsed(), item, {}, true, false, true, 0, KXTextKind::Html);
}

Value KXMacroManager::resolveMacroWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item,
                                                               const Value& key, bool includeLookups) {
    TextRead text(string);
    if (text.empty()) return Value("");
    if (!text.mayHoldMacros() || (text.isData() && !marksEvery())) return string;
    auto parsed = text.parsed();
    // Only a text that holds macros besides its key forms goes through the whole pipeline (and
    // has its escapes replaced).
    bool pipeline = parsed->hasContextToken || (includeLookups && parsed->hasLookupToken);
    return resolveTemplate(text.shown(), *parsed, item, key, includeLookups, true, pipeline, 0);
}

Value KXMacroManager::resolveMarkedWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item,
                                                                const Value& key, bool includeLookups) {
    TextRead text(string);
    if (text.empty()) return Value("");
    if (!text.mayHoldMacros()) return string;
    auto parsed = text.parsed();
    bool pipeline = parsed->hasContextToken || (includeLookups && parsed->hasLookupToken);
    return resolveTemplate(text.shown(), *parsed, item, key, includeLookups, true, pipeline, 0, KXTextKind::Text, true);
}

Value KXMacroManager::resolveScriptWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item,
                                                                const Value& key, bool includeLookups) {
    TextRead text(string);
    if (text.empty()) return Value("");
    if (!text.mayHoldMacros()) return string;
    auto parsed = text.parsed();
    bool pipeline = parsed->hasContextToken || (includeLookups && parsed->hasLookupToken);
    return resolveTemplate(text.shown(), *parsed, item, key, includeLookups, true, pipeline, 0, KXTextKind::Script);
}

Value KXMacroManager::resolveTextOfKindWithItemAndKeyIncludeLookups(KXTextKind kind, const KXTextToResolve& string,
                                                                    const Value& item, const Value& key,
                                                                    bool includeLookups) {
    switch (kind) {
        case KXTextKind::Url: return resolveUrlWithItemAndKeyIncludeLookups(string, item, key, includeLookups);
        case KXTextKind::Script: return resolveScriptWithItemAndKeyIncludeLookups(string, item, key, includeLookups);
        case KXTextKind::Html: {
            TextRead text(string);
            if (text.empty()) return Value("");
            if (!text.mayHoldMacros()) return string;
            auto parsed = text.parsed();
            bool pipeline = parsed->hasContextToken || (includeLookups && parsed->hasLookupToken);
            return resolveTemplate(text.shown(), *parsed, item, key, includeLookups, true, pipeline, 0, KXTextKind::Html);
        }
        case KXTextKind::Text: break;
    }
    return resolveMacroWithItemAndKeyIncludeLookups(string, item, key, includeLookups);
}

Value KXMacroManager::resolveUrlWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item, const Value& key,
                                                             bool includeLookups) {
    TextRead text(string);
    if (text.empty()) return Value("");
    auto parsed = text.parsed();
    bool pipeline = parsed->hasContextToken || (includeLookups && parsed->hasLookupToken);
    return resolveTemplate(text.shown(), *parsed, item, key, includeLookups, true, pipeline, 0, KXTextKind::Url);
}

Value KXMacroManager::processMacroStringWithItemForType(const KXTextToResolve& string, const Value& item, int type) {
    TextRead text(string);
    if (!KXConfiguredText::isText(string)) return string;
    if (!text.mayHoldMacros()) return string;
    static constexpr int kKnown[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 30};
    if (std::find(std::begin(kKnown), std::end(kKnown), type) == std::end(kKnown)) type = KXMacroTemplate::kTypeItem;
    return resolveTemplate(text.shown(), *text.parsed(), item, {}, true, false, false, type);
}

Value KXMacroManager::resolveTemplate(std::string_view text, const KXMacroTemplate& parsed, const Value& item,
                                            const Value& key, bool includeLookups, bool keyForms, bool pipeline,
                                            int onlyType, KXTextKind kind, bool marked) {
    const auto& segments = parsed.segments;
    // Filled later by the action that resolves it: its values must stay told from the macros.
    if (!marked && !includeLookups && marksForFilling() && (parsed.hasLookupToken || parsed.hasPromptToken)) {
        marked = true;
    }
    if (marksEvery()) marked = true;
    if (!parsed.unknownMacros.empty() || !parsed.unclosedMacros.empty()) warnUnknownMacros(text, parsed);
    if (pipeline && parsed.hasItemToken && item.isNil()) {
        _KXLogVerbose(2, "Unable to resolve $ITEM macro without item context: %@", Value(text));
    }
    std::vector<std::optional<std::string>> values(segments.size());
    // Values an earlier resolution put in are values still.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].type == KXMacroTemplate::kTypeValue) values[i] = segments[i].unescaped;
    }
    const std::string* keyText = key.string();
    const bool hasKey = keyText && !keyText->empty();
    const bool wantInfo = logWanted(kKXLogInfo);

    for (std::uint32_t index : parsed.order) {
        const KXMacroTemplate::Segment& seg = segments[index];
        switch (seg.type) {
            case KXMacroTemplate::kTypePrompt:
                continue;
            case KXMacroTemplate::kTypeKeyName:
                if (keyForms) values[index] = hasKey ? *keyText : std::string();
                continue;
            case KXMacroTemplate::kTypeKeyValue:
                if (keyForms) {
                    Value v = hasKey ? resolveItemValueForKeyPathFromItemWithFormat(*keyText, item, seg.format) : Value();
                    values[index] = v.isString() ? v.str() : std::string();
                }
                continue;
            default:
                break;
        }
        if (onlyType != 0) {
            if (seg.type != onlyType) continue;
        } else {
            if (!pipeline) continue;
            if (seg.type == KXMacroTemplate::kTypeLookup && !includeLookups) continue;
            if (seg.type == KXMacroTemplate::kTypeOscr) {
                Value result = invokeOscrWithInputsAndItemAndKeyIncludeLookups(Value(seg.recordUid), nullptr, item, {},
                                                                               includeLookups);
                if (result.isPresent() && wantInfo) {
                    _KXLogVerbose(3, "Parsed macro: $OSCR(%@). Resolved value: %@", Value(seg.recordUid),
                                  Value(result.description()));
                }
                values[index] = scriptValueText(result, seg.recordFormat);
                continue;
            }
        }
        // A kind without a resolver of its own (scripts resolved one kind at a time) reads the item.
        int type = seg.type == KXMacroTemplate::kTypeOscr ? KXMacroTemplate::kTypeItem : seg.type;
        if ((type == KXMacroTemplate::kTypeVar || type == KXMacroTemplate::kTypeItem) && seg.keyPath.empty()) {
            // A name left out names nothing: never the whole item or every variable.
            std::string said = macroText(seg.type, seg.keyPath, seg.format) + " names nothing";
            std::string where = Holder::current();
            if (where.empty()) where = "text \"" + std::string(text.substr(0, 160)) + (text.size() > 160 ? "…\"" : "\"");
            said += " in " + where;
            if (unresolvedMacros().firstTime(said)) {
                _KXLogVerbose(2, "The macro %@ and resolves to nothing", Value(said));
            }
            values[index] = std::string();
            continue;
        }
        if (seg.argumentError) _KXLogVerbose(2, "Error parsing macro arguments: %@", Value(seg.keyPath));
        lastResolveSecure() = false;
        Value v;
        const unsigned arrivingBefore = arrivingReadCount();
        try {
            v = resolveSegmentValue(type, seg.keyPath, seg.format, item);
        } catch (const Exception& e) {
            _KXLogVerbose(1, "Exception processing macro %@:\n%@\nreason: %@",
                          Value(macroText(seg.type, seg.keyPath, seg.format)), Value(e.name()), Value(e.reason()));
            v = Value();
        }
        if (!v.isString()) v = Value();
        if (type != KXMacroTemplate::kTypeLocation && (v.isAbsent() || unresolvedMacros().anySaid())) {
            std::string said = macroText(seg.type, seg.keyPath, seg.format);
            std::string where = Holder::current();
            if (!where.empty()) said += " in " + where;
            if (v.isPresent()) {
                unresolvedMacros().resolved(said);
            } else if (arrivingReadCount() != arrivingBefore) {
                // Not yet come, rather than not there: whoever reads it hears when it comes.
                v = Value("");
            } else {
                if (unresolvedMacros().firstTime(said))
                    _KXLogVerbose(2, "Macro did not resolve: %@. Replacing with empty string.", Value(said));
                v = Value("");
            }
        }
        if (lastResolveSecure() || type == KXMacroTemplate::kTypeOstr) ++secureResolutionCount();
        if (wantInfo) {
            // Keychain values and stored strings are secrets: their text never reaches a log.
            if (lastResolveSecure() || type == KXMacroTemplate::kTypeOstr) {
                _KXLogVerbose(3, "Parsed macro: %@. Resolved value: [SECURED]",
                              Value(macroText(seg.type, seg.keyPath, seg.format)));
            } else {
                _KXLogVerbose(3, "Parsed macro: %@. Resolved value: %@",
                              Value(macroText(seg.type, seg.keyPath, seg.format)), v);
            }
        }
        lastResolveSecure() = false;
        // A location that is not known leaves its macro in place.
        if (v.isString()) values[index] = v.str();
    }

    std::size_t size = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        size += values[i] ? values[i]->size() : segments[i].raw.size();
    }
    // A macro left in place to be read later (a prompt or a lookup filled by its action, a kind
    // resolved at another time) leaves configured text where no value went in; with values in it
    // the text is data (a reading that fills it later keeps them apart: MarksValuesForFilling).
    bool macrosLeft = false, valuesIn = false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].type == 0 || segments[i].type == KXMacroTemplate::kTypeLocation) continue;
        if (values[i]) valuesIn = true;
        else macrosLeft = true;
    }
    const bool configuredLeft = macrosLeft && !valuesIn;
    if (marked) {
        // Read again where it goes: the values are placed by the reading that takes it last.
        KXConfiguredTextBuilder out;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (values[i]) {
                out.appendValue(*values[i]);
            } else {
                out.appendConfigured(pipeline ? segments[i].unescaped : segments[i].raw);
            }
        }
        return out.make();
    }
    if (kind != KXTextKind::Text) {
        Value assembled(kind == KXTextKind::Url ? assembleUrl(text, parsed, values, pipeline)
                                                : assembleInLanguage(kind, text, parsed, values, pipeline));
        return configuredLeft ? assembled.asConfigured() : assembled;
    }
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (values[i]) {
            out += *values[i];
        } else {
            out += pipeline ? segments[i].unescaped : segments[i].raw;
        }
    }
    return configuredLeft ? Value::configured(out) : Value(std::move(out));
}

Value KXMacroManager::resolveSegmentValue(int type, std::string_view keyPath, std::string_view format,
                                          const Value& item) {
    switch (type) {
        case KXMacroTemplate::kTypeDevice: return resolveDeviceValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeApp: return resolveAppValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeOstr: return resolveOstrValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeSettings: return resolveSettingsValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeConfig: return resolveConfigValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeView: return resolveViewValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeStatus: return resolveStatusValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeLocation: return resolveLocationValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeUser: return resolveUserValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeVar: return resolveVarValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeResponse: return resolveResponseValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeResults: return resolveResultsValueForKeyPathWithFormat(keyPath, format);
        case KXMacroTemplate::kTypeLookup: return resolveLookupValueForIdForItemWithFormat(keyPath, item, format);
        default: return resolveItemValueForKeyPathFromItemWithFormat(keyPath, item, format);
    }
}

Value KXMacroManager::invokeOscrWithInputsAndItemAndKeyIncludeLookups(const Value& scriptId, const Value& inputs,
                                                                      const Value& item, const Value& key,
                                                                      bool includeLookups) {
    // The script's own texts are resolved for it now, not filled later.
    MarksValuesForFilling notFilledLater(false);
    const bool markedAround = std::exchange(marksEvery(), false);
    struct Restore {
        bool value;
        ~Restore() { marksEvery() = value; }
    } restore{markedAround};
    Ref<KXConfig> config = KXConfigManager::sharedInstance()->currentConfig();
    Ref<Dictionary> allInputs = Dictionary::make();
    Value stringId = scriptId;
    Value entry = config && config->oscrs_ ? config->oscrs_->objectForKey(scriptId) : Value();
    if (Ref<KXOScr> oscr = entry.as<KXOScr>()) {
        stringId = oscr->ostringId_ ? Value(*oscr->ostringId_) : Value();
        if (oscr->inputs_) {
            for (const auto& [name, value] : *oscr->inputs_) allInputs->setObjectForKey(value, name);
        }
    } else if (Ref<Dictionary> plain = entry.dictionary()) {
        // A script written without its class name reads the same.
        stringId = plain->objectForKey("ostringId");
        if (Ref<Dictionary> defaults = plain->objectForKey("inputs").dictionary()) {
            for (const auto& [name, value] : *defaults) allInputs->setObjectForKey(value, name);
        }
    }
    // The script's text is a string the configuration stores (its own, its master's or the
    // application's): configured text, whose macros place values into it as data.
    Value script = stringId.isString() ? KXAppDelegate::appDelegate()->obfuscatedString(stringId.str()) : Value();
    if (script.isString()) script = script.asConfigured();
    // The caller's inputs go over the defaults by name; inputs that are no dictionary have no
    // names and stand for the whole of them.
    Value scriptInputs(allInputs);
    if (Ref<Dictionary> named = inputs.dictionary()) {
        for (const auto& [name, value] : *named) allInputs->setObjectForKey(value, name);
    } else if (!inputs.isNil()) {
        scriptInputs = inputs;
    }
    bool nestedInput = false;
    auto refuseNested = [&](const Value& name, const Value& value) {
        if (!objectHasOscrMacro(value)) return;
        _KXLogVerbose(1,
                      "Input '%@' of KXOScr '%@' contains another $OSCR macro. $OSCR macros are not allowed as "
                      "inputs to other scripts",
                      name, scriptId);
        nestedInput = true;
    };
    if (scriptInputs.dictionary() == allInputs) {
        for (const auto& [name, value] : *allInputs) refuseNested(name, value);
    } else {
        refuseNested(Value("inputs"), scriptInputs);
    }
    if (script.isString() && hasOscrMacro(script.str())) {
        _KXLogVerbose(1, "Script '%@' contains another $OSCR macro. $OSCR nesting is not allowed", scriptId);
        return {};
    }
    if (nestedInput) return {};
    if (!config) return {};
    if (!script.isString() || script.str().empty()) {
        _KXLogVerbose(2, "Script '%@' has no text: no ostring '%@' in the configuration, its master or Info.plist",
                      scriptId, stringId);
        return {};
    }
    Value resolvedInputs = resolveMacrosInObjectWithItemAndKeyIncludeLookups(scriptInputs, item, key, includeLookups);
    // A value put into the script's text is data: the content of a string inside one, else a
    // literal; a script whose values' places cannot be told is not run.
    const std::string scriptName = scriptId.isString() ? scriptId.str() : std::string();
    Holder inScript("script", scriptName);
    Value resolvedScript = resolveScriptWithItemAndKeyIncludeLookups(script, item, key, includeLookups);
    if (!resolvedScript.isString() || resolvedScript.str().empty()) return {};
    return config->invokeScriptEngineScriptWithInputs(resolvedScript, resolvedInputs, nullptr, scriptId);
}

// ---- other grammars

namespace {

// The quote a string of an XPath expression is open with at the end of the text, or 0.
char openXPathQuote(std::string_view text) {
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        }
    }
    return quote;
}

// One string literal of XPath, which has no escapes: quoted by the quote the value lacks, else
// joined from pieces by concat().
void appendXPathLiteral(std::string& out, std::string_view value) {
    if (value.find('\'') == std::string_view::npos) {
        out.append("'").append(value).append("'");
        return;
    }
    if (value.find('"') == std::string_view::npos) {
        out.append("\"").append(value).append("\"");
        return;
    }
    out += "concat(";
    bool first = true;
    auto piece = [&](std::string_view quoted, char quote) {
        if (!first) out += ", ";
        first = false;
        out.push_back(quote);
        out.append(quoted);
        out.push_back(quote);
    };
    std::size_t at = 0;
    while (true) {
        std::size_t q = value.find('\'', at);
        std::string_view part = value.substr(at, q == std::string_view::npos ? std::string_view::npos : q - at);
        if (!part.empty()) piece(part, '\'');
        if (q == std::string_view::npos) break;
        piece("'", '"');
        at = q + 1;
    }
    out += ')';
}

bool fillsLater(const Value& marked, bool includeLookups) {
    if (includeLookups || !KXConfiguredText::isText(marked)) return false;
    KXMacroManager& macros = *KXMacroManager::sharedInstance();
    return macros.getPromptMacrosFromObject(marked)->count() > 0 || macros.getLookupMacrosFromObject(marked)->count() > 0;
}

// The text with each value placed by `place`; a plain string has none.
std::string placeValues(const Value& resolved, const std::function<void(std::string& out, std::string_view value)>& place) {
    if (const KXConfiguredText* parts = KXConfiguredText::of(resolved)) return parts->placed(place);
    return resolved.str();
}

}  // namespace

std::string KXMacroManager::placeXPathValues(const Value& marked) {
    return placeValues(marked, [&](std::string& out, std::string_view value) {
        const char quote = openXPathQuote(out);
        if (!quote) return appendXPathLiteral(out, value);
        if (value.find(quote) == std::string_view::npos) {
            out.append(value);
            return;
        }
        _KXLogVerbose(2,
                      "A value holds the quote of the XPath string it lands in, where it cannot be told from the "
                      "expression, and is left out: %@",
                      Value(Holder::current()));
    });
}

std::string KXMacroManager::placeFormValues(const Value& marked) {
    return placeValues(marked, [](std::string& out, std::string_view value) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (unsigned char c : value) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~') {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back('%');
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            }
        }
    });
}

std::string KXMacroManager::placeHeaderValues(const Value& marked) {
    return placeValues(marked, [](std::string& out, std::string_view value) {
        if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
            out.append(value);
            return;
        }
        _KXLogVerbose(2, "A value holds a line break, which would end the header, and is left out: %@",
                      Value(Holder::current()));
    });
}

// Each keeps its values apart where they are filled later, or where every value is to be
// (MarksEveryValue: the text is read again where it goes, and placed there).
Value KXMacroManager::resolveXPathWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item, const Value& key,
                                                               bool includeLookups) {
    Value marked = resolveMarkedWithItemAndKeyIncludeLookups(string, item, key, includeLookups);
    if (!KXConfiguredText::of(marked) || marksEvery() || fillsLater(marked, includeLookups)) return marked;
    return Value(placeXPathValues(marked));
}

Value KXMacroManager::resolveFormTextWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item,
                                                                  const Value& key, bool includeLookups) {
    Value marked = resolveMarkedWithItemAndKeyIncludeLookups(string, item, key, includeLookups);
    if (!KXConfiguredText::of(marked) || marksEvery() || fillsLater(marked, includeLookups)) return marked;
    return Value(placeFormValues(marked));
}

Value KXMacroManager::resolveHeaderWithItemAndKeyIncludeLookups(const KXTextToResolve& string, const Value& item,
                                                                const Value& key, bool includeLookups) {
    Value marked = resolveMarkedWithItemAndKeyIncludeLookups(string, item, key, includeLookups);
    if (!KXConfiguredText::of(marked) || marksEvery() || fillsLater(marked, includeLookups)) return marked;
    return Value(placeHeaderValues(marked));
}

Value KXMacroManager::resolveResourceIdOrUrlWithItem(const KXTextToResolve& string, const Value& item) {
    TextRead text(string);
    if (text.empty()) return Value("");
    if (!text.hasParts() && !KXMacroTemplate::mayChangeOnResolving(text.plain())) return string;
    auto parsed = text.parsed();
    std::string head;
    std::size_t macros = 0;
    for (const auto& segment : parsed->segments) {
        if (segment.type != 0) {
            ++macros;
            continue;
        }
        if (macros == 0) head += segment.raw;
    }
    // The configured text says what it is; a value never does.
    if (head.find("://") != std::string::npos) return resolveUrlWithItem(string, item);
    if (macros == 1 && parsed->segments.size() == 1) return resolveMacroWithItem(string, item);
    Value marked = resolveMarkedWithItemAndKeyIncludeLookups(string, item, {}, true);
    if (!KXConfiguredText::isText(marked)) return marked;
    const std::string shown(text.shown());
    return Value(placeValues(marked, [&](std::string& out, std::string_view value) {
        if (value.find_first_of("/:\\") == std::string_view::npos) {
            out.append(value);
            return;
        }
        _KXLogVerbose(2, "A value in the resource name %@ would make it a path or a URL, and is left out",
                      Value(shown));
    }));
}

}  // namespace kx
