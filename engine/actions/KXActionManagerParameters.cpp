// The parameters of an action: per type, the names it knows in a fixed order with their kind
// and required flag, each value macro-resolved against the retained item and key without
// changing the configured action, and the prompt and lookup macros the values still hold.
#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXActionParameters.h"
#include "engine/actions/KXActionTypes.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXMacroResolve.h"
#include "engine/config/KXSerializeInfo.h"
#include "engine/macros/KXMacro.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "platform/device/Device.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {

// Stands for an array, dictionary or unknown parameter the action gave no value for. It is an
// object of its own rather than a text such as "[nil]", so that no value typed into a prompt or
// held by an item is ever taken for a missing one.
// The mark and the tables below are never destroyed: actions run on threads the application
// detached may read them while static objects are torn down at exit.
const Value& absentMark() {
    static const auto& mark = *new Value(std::make_shared<Object>());
    return mark;
}

bool isAbsentMark(const Value& v) { return v.isObject() && v.object() == absentMark().object(); }

// Parameter lists by type. Each entry: name, kind (S string, A array, D dictionary, U unknown),
// a star when required, and the kind of text its values are when that is not plain text: "url"
// (a value resolved into it is placed as a part of the URL), or "method" (the method's, from the
// table of methods).
struct TypeParameters {
    std::vector<int> codes;
    const char* parameters;
};

const std::vector<TypeParameters>& parameterTable() {
    static const auto& table = *new std::vector<TypeParameters>{
        {{10, 15}, "baseUrl S* url, parameterKeys A, parameterValues A"},
        {{20}, "customUrl S* url"},
        {{30}, "number S*"},
        {{40},
         "toAddresses A, ccAddresses A, bccAddresses A, toAddress S, ccAddress S, bccAddress S, subject S, body S, "
         "attach U url, fileName S, mimeType S"},
        {{50}, "query S*, near S"},
        {{60}, "start S*, destination S*"},
        {{70}, "location S*, label S"},
        {{80}, "label S*, position S*"},
        {{100}, "contentUrl S* url"},
        {{200}, "key S*, value S*, keychain U"},
        {{210}, "key S*"},
        {{220}, "settings D*, keychainKeys A"},
        {{230}, "keys A*"},
        {{250}, "var S*, value U*"},
        {{255}, "vars D*"},
        {{260, 265}, "var S*"},
        {{270}, "tag S*, value U*"},
        {{275}, "tags D*"},
        {{280, 285}, "tag S*"},
        {{300},
         "title S, format S, pickerMode S, autoPick S, grouped S, legalValues A, legalDisplayValues A, "
         "legalValueSourceId A, legalValueShareKey A, legalValueKeyPath A, legalDisplayValueKeyPath A, "
         "legalValueSourceContext D, newValuesAllowed S, includeCurrentValue S, startValue U, suggestedValues A, "
         "suggestedDisplayValues A, suggestedValueSourceId A, suggestedValueShareKey A, suggestedValueKeyPath A, "
         "suggestedDisplayValueKeyPath A, suggestedValueSourceContext D, displayActualValues S"},
        {{350}, "sourceId S, shareKey S, keyPath S, controllerContext D, sourceContext D"},
        {{400, 405, 410}, "uid S, url S url"},
        {{415, 420, 425, 430, 435, 450}, ""},
        {{440}, "url S* url, uid S"},
        {{445}, "uid S*"},
        {{500, 510, 520}, "controllerId S*, sourceId S, shareKey S, keyPath S, controllerContext D, sourceContext D, transition S"},
        {{600}, "title S, actions A"},
        {{605}, "actions A*"},
        {{610}, "title S, message S, dismissText S, actions A"},
        {{1000, 1001, 1002}, "method S*, parameter U method, parameter1 U method, parameter2 U method"},
        {{1003}, "oscrId S*, inputs D"},
        {{1100, 1150}, "url U* url, failMessage S, succeedMessage S, waitMessage S"},
        {{1200}, "uid U*, keyPath S, shareKey S, sourceContext D, reload S, failMessage S, succeedMessage S, waitMessage S"},
        {{1201}, "sourceType S*, sourceContext D*, keyPath S, failMessage S, succeedMessage S, waitMessage S"},
        {{1210, 1211}, ""},
        {{1212}, "source S, allowEdit S"},
        {{1213}, "uid S*"},
        {{1250},
         "url U* url, headers D, form D, data U url, name S, fileName S, mimeType S, timeout U, failMessage S, succeedMessage S, "
         "waitMessage S"},
        {{1300, 1320}, "pass U* url"},
        {{1310}, "pass U url, typeId S, serialNumber S"},
        {{1350}, "passTypeId S*, serialNumber S*"},
        {{1360}, "passTypeId S"},
        {{1400, 1410}, "title S*, start U*, duration U, allDay S, floating S, floatingOffset S, location S, notes S, url S url"},
        {{1420}, "id S*, editable S"},
        {{1450}, "title S*, alarm U, coords S, proximity S, radius U, location S, notes S, url S url"},
        {{1480, 1490}, ""},
        {{1500}, "type S"},
        {{2000}, "tweet S*, waitMessage S, persistKey S"},
        {{2100}, "waitMessage S"},
        {{2110}, ""},
        {{2120}, "message S*, targetId S, waitMessage S"},
        {{2130}, "comment S*, postId S*, waitMessage S"},
        {{2140}, "postId S*, waitMessage S"},
        {{2200}, "category S*, item D*, shared S, kxmi_uid S"},
        {{2210}, "category S*, properties A, shared S, kxmi_uid S"},
        {{2220}, "kxmi_uid S*"},
        {{2230}, "sourceId S*, shareKey S, datetime U"},
        {{2500}, "actions A*, continueOnError S, continueOnCancel S"},
        {{-1, 0}, ""},
    };
    return table;
}

const TypeParameters* parametersForCode(int code) {
    for (const TypeParameters& entry : parameterTable()) {
        for (int c : entry.codes) {
            if (c == code) return &entry;
        }
    }
    return nullptr;
}

using ParameterEntry = KXActionParameter;

// The parameters an entry of the table lists, in order.
std::vector<KXActionParameter> parameterEntries(const TypeParameters* entry) {
    std::vector<KXActionParameter> out;
    if (!entry) return out;
    std::string_view rest = entry->parameters;
    while (!rest.empty()) {
        std::size_t comma = rest.find(", ");
        std::string_view one = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
        std::size_t blank = one.find(' ');
        std::string_view kind = one.substr(blank + 1);
        std::size_t textAt = kind.find(' ');
        std::string_view text = textAt == std::string_view::npos ? std::string_view() : kind.substr(textAt + 1);
        KXActionParameter p{std::string(one.substr(0, blank)), kind[0], kind.size() > 1 && kind[1] == '*'};
        p.text = text == "url" ? KXTextKind::Url : KXTextKind::Text;
        p.textByMethod = text == "method";
        out.push_back(std::move(p));
    }
    return out;
}

// The number of single-character edits between two names.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The id an author gave the action: the run works on a copy whose prompts or lookups are
// replaced, whose id carries that as a suffix, which the author never wrote.
Value authoredId(const Ref<KXAction>& action) {
    const Value uid = action ? action->uid() : Value();
    if (!uid.isString()) return {};
    std::string_view id = uid.str();
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view suffix : {"_promptsReplaced", "_lookupsReplaced"}) {
            if (id.size() > suffix.size() && id.ends_with(suffix)) {
                id.remove_suffix(suffix.size());
                stripped = true;
            }
        }
    }
    return Value(std::string(id));
}

// The text a text parameter stands for once resolved: text as it is, a number as its text, nil
// as nothing. Anything else (a container, a date, an object) has no text form: none.
std::optional<Value> textForm(const Value& v) {
    if (v.isString() || v.isAbsent()) return v;
    if (v.isNull()) return Value();
    if (v.isNumber()) return Value(v.description());
    return std::nullopt;
}

const std::vector<std::string>& excludedClasses() {
    static const auto& classes = *new std::vector<std::string>{"KXAction", "KXConfiguredAction"};
    return classes;
}

void collectMacros(const Ref<Array>& macros, const Ref<Dictionary>& into) {
    if (!macros) return;
    for (const Value& m : *macros) {
        if (auto macro = m.as<KXMacro>(); macro && macro->uid) into->setObjectForKey(m, Value(*macro->uid));
    }
}

}  // namespace

std::vector<int> KXActionParameterCodes() {
    std::vector<int> codes;
    for (const TypeParameters& entry : parameterTable()) codes.insert(codes.end(), entry.codes.begin(), entry.codes.end());
    return codes;
}

std::vector<KXActionParameter> KXActionParametersForCode(int code) {
    return parameterEntries(code == -1 ? nullptr : parametersForCode(code));
}

const std::vector<KXMethodParameter>& KXMethodParameterTexts() {
    static const auto& table = *new std::vector<KXMethodParameter>{
        {"saveImageUrlToAlbum:", "parameter", KXTextKind::Url},
        {"displayConfigById:orUrl:", "parameter2", KXTextKind::Url},
        {"callConfigById:orUrl:", "parameter2", KXTextKind::Url},
        {"activateConfigById:orUrl:", "parameter2", KXTextKind::Url},
        {"setTabBadge:toContentsOfUrl:", "parameter2", KXTextKind::Url},
        {"evaluateJavaScriptFromResource:", "parameter", KXTextKind::Url},
        {"evaluateJavaScript:", "parameter", KXTextKind::Script},
        {"evaluateJavaScriptCode:", "parameter", KXTextKind::Script},
    };
    return table;
}

KXTextKind KXActionParameterText(int code, std::string_view name, std::string_view method) {
    for (const KXActionParameter& p : KXActionParametersForCode(code)) {
        if (p.name != name) continue;
        if (!p.textByMethod) return p.text;
        for (const KXMethodParameter& m : KXMethodParameterTexts()) {
            if (m.method == method && m.parameter == name) return m.text;
        }
        return KXTextKind::Text;
    }
    return KXTextKind::Text;
}

bool KXActionParameterTakesEscapes(int code, std::string_view name) {
    switch (code) {
        case 610: return name == "message";
        case 40: return name == "body";
        case 10:
        case 15: return name == "parameterValues";
        case 50: return name == "query" || name == "near";
        case 60: return name == "start" || name == "destination";
        default: return false;
    }
}

std::optional<std::vector<KXActionParameter>> KXActionTypeParameters(std::string_view typeName) {
    if (!KXActionTypeIsKnown(typeName)) return std::nullopt;
    const int code = KXActionTypeCode(typeName);
    return parameterEntries(code == -1 ? nullptr : parametersForCode(code));
}

const std::vector<KXActionParameter>& KXActionCommonParameters() {
    static const auto& common = *new std::vector<KXActionParameter>{{"logData", 'D', false}, {"suppressAnalytic", 'S', false}};
    return common;
}

std::vector<KXUnknownActionParameter> KXActionUnknownParameters(std::string_view typeName,
                                                                const std::vector<std::string>& names) {
    std::vector<KXUnknownActionParameter> out;
    std::optional<std::vector<KXActionParameter>> known = KXActionTypeParameters(typeName);
    if (!known) return out;
    known->insert(known->end(), KXActionCommonParameters().begin(), KXActionCommonParameters().end());
    for (const std::string& name : names) {
        if (std::any_of(known->begin(), known->end(), [&](const KXActionParameter& p) { return p.name == name; }))
            continue;
        // The nearest name read, when it is near enough to be the one meant: a slip of a
        // letter or two, a different letter case, or one name the start of the other
        // ("attachments" for "attach").
        std::string meant;
        std::size_t best = std::string::npos;
        for (const KXActionParameter& p : *known) {
            std::string lowerName = name, lowerParameter = p.name;
            for (char& c : lowerName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (char& c : lowerParameter) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t distance = editDistance(lowerName, lowerParameter);
            const std::size_t shorter = std::min(lowerName.size(), lowerParameter.size());
            if (shorter >= 4 && (lowerName.starts_with(lowerParameter) || lowerParameter.starts_with(lowerName)))
                distance = std::min<std::size_t>(distance, 2);
            if (distance <= std::max<std::size_t>(2, p.name.size() / 4) && distance < best) {
                best = distance;
                meant = p.name;
            }
        }
        out.push_back({name, meant});
    }
    return out;
}

void KXActionManager::resetActionProcessing() {
    parameterList_.clear();
    requiredFlags_->removeAllObjects();
    parameterValues_->removeAllObjects();
    neededPrompts_->removeAllObjects();
    neededLookups_->removeAllObjects();
    secretParameters_.clear();
    secretValues_.clear();
    securePromptUids_.clear();
}

void KXActionManager::addStringParameterRequired(std::string_view name, bool required) {
    Value v = getActionValueForKeyPathFromPropertiesOrAction(name, retainedProperties_, retainedAction_);
    addParameterValueForNameRequired(v.isAbsent() ? Value("") : v, name, required);
}

void KXActionManager::addArrayParameterRequired(std::string_view name, bool required) {
    Value v = getActionValueForKeyPathFromPropertiesOrAction(name, retainedProperties_, retainedAction_);
    addParameterValueForNameRequired(v.isAbsent() ? absentMark() : v, name, required);
}

void KXActionManager::addDictParameterRequired(std::string_view name, bool required) {
    Value v = getActionValueForKeyPathFromPropertiesOrAction(name, retainedProperties_, retainedAction_);
    addParameterValueForNameRequired(v.isAbsent() ? absentMark() : v, name, required);
}

void KXActionManager::addUnknownParameterRequired(std::string_view name, bool required) {
    Value v = getActionValueForKeyPathFromPropertiesOrAction(name, retainedProperties_, retainedAction_);
    addParameterValueForNameRequired(v.isAbsent() ? absentMark() : v, name, required);
}

namespace {

// The configured text (or each text of a list) with its backslash pairs replaced in its
// configured runs only.
Value escapesReplaced(const Value& value) {
    if (KXConfiguredText::isText(value)) {
        return KXConfiguredText::withConfiguredRuns(value, &KXMacroManager::replaceReturnsAndNewlines);
    }
    if (Ref<Array> list = value.array()) {
        Ref<Array> out = Array::make();
        for (const Value& element : *list) out->addObject(escapesReplaced(element));
        return Value(out);
    }
    return value;
}

}  // namespace

void KXActionManager::addParameterValueForNameRequired(const Value& given, std::string_view name, bool required) {
    Ref<KXMacroManager> macros = KXMacroManager::sharedInstance();
    const Value value =
        KXActionParameterTakesEscapes(actionCodeForActionLog(retainedAction_, false), name) ? escapesReplaced(given) : given;
    const std::string actionUid = retainedAction_ && retainedAction_->uid().isString() ? retainedAction_->uid().str() : "";
    KXMacroManager::Holder inAction("action", actionUid);
    KXMacroManager::Holder inParameter("parameter", name);
    // The prompts and lookups of the parameter are filled later, in what this resolves.
    KXMacroManager::MarksValuesForFilling filledLater;
    std::optional<KXMacroManager::MarksEveryValue> readAgain;
    if (parameterIsReadAgain(name)) readAgain.emplace();
    const unsigned secretsBefore = KXMacroManager::secureResolutionCount();
    auto collectFrom = [&](const Value& resolved) {
        if (KXMacroManager::objectHasPromptMacro(resolved)) collectMacros(macros->getPromptMacrosFromObject(resolved), neededPrompts_);
        if (KXMacroManager::objectHasLookupMacro(resolved)) collectMacros(macros->getLookupMacrosFromObject(resolved), neededLookups_);
    };
    auto resolveObject = [&](const Value& v) {
        return macros->resolveMacrosInObjectWithItemAndKeyIncludeLookupsExcludeClasses(v, retainedItem_, retainedKey_,
                                                                                       false, excludedClasses());
    };

    Value recorded;
    std::optional<KXMemberPlace> place;
    if (KXConfiguredText::isText(value) || value.isArray() || value.isDictionary()) place = placeOfParameter(name);
    if (place) {
        // The parameter is one key's value where it goes: placed as the same key in a context is.
        recorded = macros->resolveMacrosUnderNameWithItemAndKeyIncludeLookupsExcludeClasses(
            Value(name), value, retainedItem_, retainedKey_, false, excludedClasses(), place);
        collectFrom(recorded);
    } else if (KXConfiguredText::isText(value)) {
        // The table says what text the parameter is: in a URL or a script a value is placed by
        // where it lands, escaped for it.
        Value method = parameterValues_->objectForKey("method");
        KXTextKind text = KXActionParameterText(actionCodeForActionLog(retainedAction_, false), name,
                                                method.isString() ? std::string_view(method.str()) : std::string_view());
        recorded = macros->resolveTextOfKindWithItemAndKeyIncludeLookups(text, value, retainedItem_, retainedKey_, false);
        collectFrom(recorded);
    } else if (Ref<Array> array = value.array()) {
        Ref<Array> out = Array::make();
        for (const Value& element : *array) {
            Value resolved = resolveObject(element);
            if (resolved.isAbsent()) continue;
            collectFrom(resolved);
            out->addObject(resolved);
        }
        recorded = Value(out);
    } else if (Ref<Dictionary> dict = value.dictionary()) {
        Ref<Dictionary> out = Dictionary::make();
        const auto kindOf = memberKindsOf(name);
        for (const auto& [key, element] : *dict) {
            // A member is placed by where it lands: as the text its place reads (a screen's page,
            // a URL), or a URL's values escaped for their part.
            Value resolved = macros->resolveMacrosUnderNameWithItemAndKeyIncludeLookupsExcludeClasses(
                key, element, retainedItem_, retainedKey_, false, excludedClasses(),
                kindOf && key.isString() ? kindOf(key.str()) : std::nullopt);
            if (resolved.isAbsent()) continue;
            collectFrom(resolved);
            out->setObjectForKey(resolved, key);
        }
        recorded = Value(out);
    } else if (value.isObject() && dynamic_cast<const KXMacroResolve*>(value.object().get())) {
        // A template object (a URL) resolves a copy of itself; the configured one stays as it is.
        const auto* resolver = dynamic_cast<const KXMacroResolve*>(value.object().get());
        Ref<Object> copy = resolver->macroResolveCopy();
        if (auto* target = dynamic_cast<KXMacroResolve*>(copy.get())) {
            target->resolveMacrosWithItemAndKeyIncludeLookupsExcludeClasses(retainedItem_, retainedKey_, false,
                                                                           excludedClasses());
            collectMacros(target->getPromptMacros(), neededPrompts_);
            collectMacros(target->getLookupMacros(), neededLookups_);
            recorded = Value(copy);
        } else {
            recorded = value;
        }
    } else if (value.isObject() && dynamic_cast<const KXSerializeInfo*>(value.object().get())) {
        recorded = resolveObject(value);
        collectFrom(recorded);
    } else {
        recorded = value;
    }

    if (KXMacroManager::secureResolutionCount() != secretsBefore) secretParameters_.insert(std::string(name));
    parameterList_.emplace_back(name);
    requiredFlags_->setObjectForKey(Value(required), Value(name));
    if (recorded.isAbsent()) {
        parameterValues_->removeObjectForKey(Value(name));
    } else {
        parameterValues_->setObjectForKey(recorded, Value(name));
    }
}

Value KXActionManager::parameterValueForName(std::string_view name) const {
    Value v = parameterValues_->objectForKey(name);
    if (isAbsentMark(v)) return {};
    return v;
}

bool KXActionManager::parameterRequiredForName(std::string_view name) const {
    Value v = requiredFlags_->objectForKey(name);
    return v.isPresent() && v.boolValue();
}

bool KXActionManager::parameterIsSecret(std::string_view name) const {
    if (secretParameters_.contains(std::string(name))) return true;
    Value v = parameterValueForName(name);
    if (const std::string* s = v.string()) {
        for (const std::string& secret : secretValues_) {
            if (!secret.empty() && s->find(secret) != std::string::npos) return true;
        }
    }
    return false;
}

bool KXActionManager::shouldProcessAction() {
    Value uid = retainedAction_ ? retainedAction_->uid() : Value();
    if (actionCodeForActionLog(retainedAction_, false) == 30 &&
        plat::Device::current().model().find("iPhone") == std::string::npos) {
        _KXLogVerbose(kKXLogInfo, "Attempt to dial on device without phone. Action will not proceed: %@", uid);
        setActionError(Value("Attempt to dial on device without phone."));
        return false;
    }
    _KXLogVerbose(kKXLogInfo, "Action will proceed: %@", uid);
    return true;
}

void KXActionManager::preprocessAction() {
    // No type built here has work before its parameters are read: the posting types, which
    // would ask for a login first, are undefined (nothing is asked for a post never made).
    actionCodeForActionLog(retainedAction_, true);
    _KXLogVerbose(kKXLogInfo, "Pre-processing action: %@", retainedAction_ ? retainedAction_->uid() : Value());
}

void KXActionManager::prepareAction() {
    _KXLogVerbose(kKXLogInfo, "Preparing action: %@", retainedAction_ ? retainedAction_->uid() : Value());
    int code = actionCodeForActionLog(retainedAction_, false);
    if (code == 10) _KXLogVerbose(kKXLogWarning, "DEPRECATED ACTION: 'safariUrl'. Use 'browserUrl'");
    const TypeParameters* entry = code == -1 ? nullptr : parametersForCode(code);
    if (!entry) _KXLogVerbose(kKXLogWarning, "Undefined action");
    for (const KXActionParameter& p : parameterEntries(entry)) {
        switch (p.kind) {
            case 'S': addStringParameterRequired(p.name, p.required); break;
            case 'A': addArrayParameterRequired(p.name, p.required); break;
            case 'D': addDictParameterRequired(p.name, p.required); break;
            default: addUnknownParameterRequired(p.name, p.required); break;
        }
    }
    addDictParameterRequired("logData", false);
    addStringParameterRequired("suppressAnalytic", false);
    if (entry) warnOfUnreadParameters();

    // Values bound for the keychain are secrets from here on, whatever they resolved from.
    if (code == 200) {
        Value keychain = parameterValueForName("keychain");
        if (readFlag(keychain, "keychain")) secretParameters_.insert("value");
    }
}

void KXActionManager::warnOfUnreadParameters() {
    if (!retainedAction_) return;
    std::vector<std::string> names;
    for (const Ref<Dictionary>& properties : {retainedAction_->properties(), retainedProperties_}) {
        if (!properties) continue;
        for (const auto& [key, value] : *properties) {
            if (key.isString() && std::find(names.begin(), names.end(), key.str()) == names.end()) names.push_back(key.str());
        }
    }
    const std::string type = retainedAction_->type().str();
    const std::string uid = authoredId(retainedAction_).isString() ? authoredId(retainedAction_).str() : type;
    // A name the type never reads is ignored: said once for each action, not at every run.
    static auto& lock = *new plat::Mutex;
    static auto& said = *new std::set<std::string>;
    for (const KXUnknownActionParameter& unknown : KXActionUnknownParameters(type, names)) {
        {
            std::lock_guard guard(lock);
            if (!said.insert(uid + '\n' + unknown.name).second) continue;
        }
        if (unknown.meant.empty()) {
            _KXLogVerbose(kKXLogWarning, "Action (%@) of type %@ has no parameter \"%@\": it is ignored", Value(uid),
                          Value(type), Value(unknown.name));
        } else {
            _KXLogVerbose(kKXLogWarning, "Action (%@) of type %@ has no parameter \"%@\" (did you mean \"%@\"?): it is ignored",
                          Value(uid), Value(type), Value(unknown.name), Value(unknown.meant));
        }
    }
}

bool KXActionManager::parametersAreComplete() {
    Value uid = authoredId(retainedAction_);
    // Text parameters hold text from here on, whatever their macros, lookups and prompts gave:
    // a type that reads one as text would otherwise take a number or a list for empty text and
    // do nothing while the run reports success.
    int code = actionCodeForActionLog(retainedAction_, false);
    std::vector<KXActionParameter> entries = parameterEntries(code == -1 ? nullptr : parametersForCode(code));
    entries.push_back({"suppressAnalytic", 'S', false});
    std::vector<std::string> notText;
    for (const KXActionParameter& p : entries) {
        Value v = parameterValues_->objectForKey(p.name);
        if (p.kind != 'S' || v.isAbsent() || v.isString()) continue;
        std::optional<Value> text = textForm(v);
        if (text && text->isString()) {
            parameterValues_->setObjectForKey(*text, Value(p.name));
            continue;
        }
        parameterValues_->removeObjectForKey(Value(p.name));
        if (text) continue;
        _KXLogVerbose(kKXLogCritical, "Parameter %@ must be text, not %@. Action (%@) canceled", Value(p.name),
                      Value(v.className()), uid);
        notText.push_back(p.name);
    }

    std::string missing;
    for (const std::string& name : parameterList_) {
        Value v = parameterValueForName(name);
        bool present = !v.isNil() && (!v.isString() || !v.str().empty());
        if (present || !parameterRequiredForName(name)) continue;
        if (std::find(notText.begin(), notText.end(), name) != notText.end()) continue;
        _KXLogVerbose(kKXLogCritical, "Required parameter missing: %@. Action (%@) canceled", Value(name), uid);
        missing += (missing.empty() ? "" : ", ") + name;
    }
    if (!notText.empty()) {
        std::string names;
        for (const std::string& name : notText) names += (names.empty() ? "" : ", ") + name;
        setActionError(Value("Action parameter must be text: " + names));
        return false;
    }
    if (!missing.empty()) {
        setActionError(Value("One or more missing action parameters"));
        std::lock_guard guard(errorReasonLock_);
        errorDetail_ = Value("One or more missing action parameters: " + missing);
    }
    return missing.empty();
}

}  // namespace kx
