#include "engine/ui/KXWebViewBridge.h"

#include <string>

#include "engine/foundation/KXLog.h"
#include "engine/http/KXBodyBounds.h"
#include "engine/foundation/NSDataAdditions.h"
#include "engine/foundation/NSObjectJSON.h"
#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/NSStringJSON.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/MadeBound.h"
#include "platform/ui/ScriptEngine.h"

namespace kx {

namespace {

// JSON text is a script literal once the two separators that end a line inside a script
// string are escaped; inside JSON text they can only stand in strings.
std::string scriptSafe(std::string json) {
    for (std::size_t at = 0; (at = json.find("\xE2\x80", at)) != std::string::npos;) {
        if (at + 2 < json.size() && (json[at + 2] == '\xA8' || json[at + 2] == '\xA9')) {
            json.replace(at, 3, json[at + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        } else {
            at += 2;
        }
    }
    return json;
}

// What a page's message to the host may be: the page is anyone's, and its answer is read whole
// into values on the application's thread.
constexpr std::size_t kMostMessageBytes = std::size_t{16} << 20;
constexpr std::uint64_t kMostMessageValues = std::uint64_t{1} << 20;
constexpr std::uint64_t kMostMessageMadeBytes = std::uint64_t{128} << 20;

// What a page answers in place of a message past kMostMessageBytes.
constexpr std::string_view kRefusedMessageMark = "kx-refused-message:";

// The script that asks the page for a message, bounded in the page: a message past the bound
// never leaves it, so the application never holds it, whole or in part (a message of 47 MB
// took the runner to 350 MiB before it was refused here). A message that is an object is
// written as JSON there, as the engine would write it; one that is neither text nor a number
// nor a truth value comes as "". The page's scripts cannot change the length of a string, so
// more characters than the bound's bytes is refused whatever the page has redefined; the bytes
// of a shorter one are counted with the page's own functions, which a page may redefine to
// pass a message of at most three times the bound, which the check on arrival then refuses.
std::string boundedMessageScript(std::string_view expression) {
    const std::string most = std::to_string(kMostMessageBytes);
    const std::string refused = "'" + std::string(kRefusedMessageMark) + "'+s.length";
    return "(function(s){if(typeof s==='object'&&s!==null)s=JSON.stringify(s);"
           "if(typeof s!=='string')return typeof s==='number'||typeof s==='boolean'?s:'';"
           "if(s.length>" + most + ")return " + refused + ";"
           "if(s.length*3<=" + most + ")return s;"
           "var n;try{n=unescape(encodeURIComponent(s)).length;}catch(e){n=" + most + "+1;}"
           "return n>" + most + "?" + refused + ":s;})(" + std::string(expression) + ")";
}

// The message's JSON as values, or absent with a line naming the bound it passed.
Value pageMessage(std::string_view json) {
    if (json.starts_with(kRefusedMessageMark)) {
        _KXLogVerbose(kKXLogWarning, "A page's message to the host refused: its %@ characters are more than %@ bytes, "
                      "the most for a page's message; the page kept it",
                      Value(std::string(json.substr(kRefusedMessageMark.size(), 20))),
                      Value(static_cast<std::int64_t>(kMostMessageBytes)));
        return {};
    }
    if (json.size() > kMostMessageBytes) {
        _KXLogVerbose(kKXLogWarning, "A page's message to the host refused: its %@ bytes are more than %@, the most for a page's message",
                      Value(static_cast<std::int64_t>(json.size())), Value(static_cast<std::int64_t>(kMostMessageBytes)));
        return {};
    }
    plat::MadeBound bound(kMostMessageValues, kMostMessageMadeBytes);
    JZJsonParser parser;
    parser.setMadeBound(&bound);
    Value v = parser.objectWithString(json);
    if (v.isAbsent() && bound.passed()) {
        _KXLogVerbose(kKXLogWarning, "A page's message to the host refused: it makes %@, the most for a page's message",
                      Value(bound.passedText()));
    } else if (v.isAbsent()) {
        KXLogConsole("-JSONValue failed. Error trace is: " + parser.errorTraceDescription() + "\n");
    }
    return v;
}

}  // namespace

bool KXWebViewBridge::isValidObjectId(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string KXWebViewBridge::scriptStringLiteral(std::string_view text) {
    std::optional<std::string> json = NSObjectJSON::JSONFragment(Value(text));
    return scriptSafe(json ? *json : std::string("\"\""));
}

KXWebViewBridge::Evaluate KXWebViewBridge::scriptsOf(plat::ScriptEngine& engine) {
    return [&engine](std::string_view script) -> std::optional<std::string> {
        auto result = engine.evaluate(script);
        if (!result.ok()) _KXLogVerbose(3, "Bridge script failed: %@", Value(result.error));
        return result.value;
    };
}

bool KXWebViewBridge::installBridge(plat::ScriptEngine& engine) {
    auto bundle = plat::Bundle::mainBundle();
    std::optional<std::string> path = bundle ? bundle->pathForResource("KXBridge", "js") : std::nullopt;
    std::optional<Data> bytes = path ? plat::FileManager::contentsAtPath(*path) : std::nullopt;
    if (!bytes) {
        _KXLogVerbose(2, "Unable to load the script bridge: the bundle has no KXBridge.js, so scripts get no kx_inputs, "
                         "kx_results or kx_invokeAction");
        return false;
    }
    auto result = engine.evaluate(bytes->view());
    if (!result.ok()) {
        _KXLogVerbose(2, "Unable to install the script bridge: %@", Value(result.error));
        return false;
    }
    return true;
}

bool KXWebViewBridge::injectDictionaryObject(const Evaluate& evaluate, const Ref<Dictionary>& dictionary,
                                             std::string_view objectId) {
    return dictionary && injectObject(evaluate, Value(dictionary), objectId);
}

bool KXWebViewBridge::injectObject(const Evaluate& evaluate, const Value& object, std::string_view objectId) {
    if (object.isAbsent()) return false;
    if (!isValidObjectId(objectId)) {
        _KXLogVerbose(2, "Unable to inject an object with id '%@'", Value(objectId));
        return false;
    }
    std::optional<std::string> json = NSObjectJSON::JSONFragment(object);
    if (!json) {
        _KXLogVerbose(2, "Unable to inject object '%@': it has no JSON form", Value(objectId));
        json = "{}";
    }
    std::string id(objectId);
    auto result = evaluate("kx_" + id + " = " + scriptSafe(*json) + "; KXBridge_objRefs[" +
                           scriptStringLiteral(id) + "] = kx_" + id + ";");
    if (!result) _KXLogVerbose(2, "Unable to inject object '%@'", Value(id));
    return result.has_value();
}

Value KXWebViewBridge::retrieveInjectedObjectWithId(const Evaluate& evaluate, std::string_view objectId) {
    if (!isValidObjectId(objectId)) {
        _KXLogVerbose(2, "Unable to retrieve an object with id '%@'", Value(objectId));
        return {};
    }
    auto result = evaluate(retrieveInjectedObjectScript(objectId));
    if (!result) return {};
    return injectedObjectFromAnswer(*result, objectId);
}

std::string KXWebViewBridge::retrieveInjectedObjectScript(std::string_view objectId) {
    return boundedMessageScript("KXBridge_retrieveInjectedObjectWithId(" + scriptStringLiteral(objectId) + ")");
}

Value KXWebViewBridge::injectedObjectFromAnswer(const std::string& answer, std::string_view objectId) {
    Ref<Dictionary> decoded = translateDictionary(pageMessage(answer).dictionary());
    return decoded->objectForKey(objectId);
}

namespace {
constexpr std::string_view kPostedMark = "posted:";
}  // namespace

std::string KXWebViewBridge::takePostedNotificationScript(std::string_view objectId) {
    const std::string id = scriptStringLiteral(objectId);
    return "(typeof KXBridge_notifications === 'object' && KXBridge_notifications !== null && "
           "Object.prototype.hasOwnProperty.call(KXBridge_notifications, " + id + ") && "
           "typeof KXBridge_getJsonStringForObjectWithId === 'function') ? '" + std::string(kPostedMark) +
           "' + " + boundedMessageScript("KXBridge_getJsonStringForObjectWithId(" + id + ")") + " : ''";
}

std::optional<Ref<Dictionary>> KXWebViewBridge::postedNotificationFromAnswer(const std::string& answer) {
    if (!answer.starts_with(kPostedMark)) return std::nullopt;
    return translateDictionary(pageMessage(std::string_view(answer).substr(kPostedMark.size())).dictionary());
}

void KXWebViewBridge::resetObjectReferences(const Evaluate& evaluate) {
    evaluate("KXBridge_resetObjectReferences()");
}

Ref<Dictionary> KXWebViewBridge::getJsonObjectForNotificationWithId(const Evaluate& evaluate,
                                                                   std::string_view objectId) {
    if (!isValidObjectId(objectId)) {
        _KXLogVerbose(2, "Refused a bridge notification with id '%@'", Value(objectId));
        return Dictionary::make();
    }
    auto result =
        evaluate(boundedMessageScript("KXBridge_getJsonStringForObjectWithId(" + scriptStringLiteral(objectId) + ")"));
    if (!result) return Dictionary::make();
    return translateDictionary(pageMessage(*result).dictionary());
}

bool KXWebViewBridge::hasPendingNotification(const Evaluate& evaluate, std::string_view objectId) {
    if (!isValidObjectId(objectId)) return false;
    auto result = evaluate("(typeof KXBridge_notifications === 'object' && KXBridge_notifications !== null && "
                           "Object.prototype.hasOwnProperty.call(KXBridge_notifications, " +
                           scriptStringLiteral(objectId) + ")) ? 'posted' : ''");
    return result && *result == "posted";
}

Ref<Dictionary> KXWebViewBridge::translateDictionary(const Ref<Dictionary>& typed) {
    Ref<Dictionary> out = Dictionary::make();
    if (!typed) return out;
    for (const auto& [key, entry] : *typed) {
        Ref<Dictionary> typedValue = entry.dictionary();
        if (!typedValue) continue;
        Value object = createObjectWithType(typedValue->objectForKey("type"), typedValue->objectForKey("value"));
        if (object.isPresent()) out->setObjectForKey(object, key);
    }
    return out;
}

Value KXWebViewBridge::createObjectWithType(const Value& type, const Value& value) {
    const std::string* name = type.string();
    if (!name || value.isNil()) return {};
    if (*name == "string") return value.isString() ? value : Value();
    // A scalar type holds a scalar: a string or a container under "number" is no number.
    if (*name == "boolean") return value.isNumber() || value.isBoolean() ? Value(value.boolValue()) : Value();
    if (*name == "number") return value.isNumber() && !value.isBoolean() ? Value(value.doubleValue()) : Value();
    if (*name == "image") {
        if (!value.isString()) return {};
        Data bytes = NSDataAdditions::dataWithBase64EncodedString(value.str());
        return Value(KXBodyBounds::imageFromData(bytes, "an image a page hands over"));
    }
    if (*name == "array") {
        Ref<Dictionary> items = value.dictionary();
        if (!items) return {};
        Ref<Array> out = Array::make();
        for (std::size_t i = 0; i < items->count(); ++i) {
            Ref<Dictionary> item = items->objectForKey("itm_" + std::to_string(i)).dictionary();
            if (!item) continue;
            Value object = createObjectWithType(item->objectForKey("type"), item->objectForKey("value"));
            if (object.isPresent()) out->addObject(object);
        }
        return Value(out);
    }
    if (*name == "dictionary") {
        Ref<Dictionary> entries = value.dictionary();
        return entries ? Value(translateDictionary(entries)) : Value();
    }
    return {};
}

}  // namespace kx
