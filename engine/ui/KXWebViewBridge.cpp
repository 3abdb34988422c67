#include "engine/ui/KXWebViewBridge.h"

#include <string>

#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSDataAdditions.h"
#include "engine/foundation/NSObjectJSON.h"
#include "engine/foundation/NSStringJSON.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ScriptEngine.h"

namespace kx {

namespace {

// Ids become part of page variable names and quoted arguments.
bool isSafeObjectId(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool KXWebViewBridge::installBridge(plat::ScriptEngine& engine) {
    auto bundle = plat::Bundle::mainBundle();
    std::optional<std::string> path = bundle ? bundle->pathForResource("KXBridge", "js") : std::nullopt;
    std::optional<Data> bytes = path ? plat::FileManager::contentsAtPath(*path) : std::nullopt;
    if (!bytes) {
        _KXLogVerbose(2, "Unable to load the script bridge");
        return false;
    }
    auto result = engine.evaluate(bytes->view());
    if (!result.ok()) {
        _KXLogVerbose(2, "Unable to install the script bridge: %@", Value(result.error));
        return false;
    }
    return true;
}

bool KXWebViewBridge::injectDictionaryObject(plat::ScriptEngine& engine, const Ref<Dictionary>& dictionary,
                                             std::string_view objectId) {
    if (!dictionary) return false;
    if (!isSafeObjectId(objectId)) {
        _KXLogVerbose(2, "Unable to inject an object with id '%@'", Value(objectId));
        return false;
    }
    std::optional<std::string> json = NSObjectJSON::JSONRepresentation(Value(dictionary));
    if (!json) {
        _KXLogVerbose(2, "Unable to inject object '%@': it has no JSON form", Value(objectId));
        json = "{}";
    }
    std::string id(objectId);
    auto result = engine.evaluate("kx_" + id + " = " + *json + "; KXBridge_objRefs['" + id + "'] = kx_" + id + ";");
    if (!result.ok()) _KXLogVerbose(2, "Unable to inject object '%@': %@", Value(id), Value(result.error));
    return result.ok();
}

Value KXWebViewBridge::retrieveInjectedObjectWithId(plat::ScriptEngine& engine, std::string_view objectId) {
    if (!isSafeObjectId(objectId)) return {};
    auto result = engine.evaluate("KXBridge_retrieveInjectedObjectWithId('" + std::string(objectId) + "')");
    if (!result.ok()) return {};
    Ref<Dictionary> decoded = translateDictionary(NSStringJSON::JSONValue(*result.value).dictionary());
    return decoded->objectForKey(objectId);
}

void KXWebViewBridge::resetObjectReferences(plat::ScriptEngine& engine) {
    engine.evaluate("KXBridge_resetObjectReferences()");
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
    if (*name == "boolean") return Value(value.boolValue());
    if (*name == "number") return Value(value.doubleValue());
    if (*name == "image") {
        if (!value.isString()) return {};
        Data bytes = NSDataAdditions::dataWithBase64EncodedString(value.str());
        return Value(plat::Image::fromData(bytes));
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
