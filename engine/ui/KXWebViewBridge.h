#pragma once
// The engine's side of the page script bridge: typed values read out of a page are decoded into
// objects, dictionaries are injected into the page under an id and read back, and the bundle's
// bridge script ("kxBridge") is installed into a page's script engine. The web view and the
// configuration's script engine share it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace plat {
class ScriptEngine;
}

namespace kx {

class Dictionary;

class KXWebViewBridge {
public:
    // Runs a script where the bridge lives (a page, the configuration's script engine) and
    // answers its result as text, absent when it failed.
    using Evaluate = std::function<std::optional<std::string>(std::string_view)>;
    static Evaluate scriptsOf(plat::ScriptEngine& engine);

    // Evaluates the bundle's bridge script in the engine; false (logged) when it is missing or
    // does not run.
    static bool installBridge(plat::ScriptEngine& engine);

    // Defines the page variable "kx_" + id as the dictionary and registers it in the bridge's
    // reference table. Nothing happens for a null dictionary. A dictionary that cannot be
    // written as JSON is injected as an empty one (logged), so the page never keeps a previous
    // object under the id.
    static bool injectDictionaryObject(const Evaluate& evaluate, const Ref<Dictionary>& dictionary,
                                       std::string_view objectId);
    // The same for any object (an array, a string, a number as well): nothing happens for an
    // absent one; one that cannot be written as JSON is injected as an empty dictionary.
    static bool injectObject(const Evaluate& evaluate, const Value& object, std::string_view objectId);
    // The object registered under the id, decoded; absent when nothing decodes.
    static Value retrieveInjectedObjectWithId(const Evaluate& evaluate, std::string_view objectId);
    static void resetObjectReferences(const Evaluate& evaluate);
    // The decoded payload the page keeps under a notification id; empty when it does not
    // parse or the id is refused.
    static Ref<Dictionary> getJsonObjectForNotificationWithId(const Evaluate& evaluate, std::string_view objectId);
    // Whether the page's bridge holds a payload posted under the notification id and not read
    // yet: only the page's own scripts, and frames of its origin, can post one.
    static bool hasPendingNotification(const Evaluate& evaluate, std::string_view objectId);
    // For a page that answers later: the script that takes the payload posted under the
    // notification id (a valid one) out of the page, and its answer read back: the decoded
    // payload, or none when the page held none under the id.
    static std::string takePostedNotificationScript(std::string_view objectId);
    static std::optional<Ref<Dictionary>> postedNotificationFromAnswer(const std::string& answer);
    // The same for the object registered under an id (a valid one): absent when nothing decodes.
    static std::string retrieveInjectedObjectScript(std::string_view objectId);
    static Value injectedObjectFromAnswer(const std::string& answer, std::string_view objectId);

    // Ids go into script text as variable names ("kx_" + id) and string literals: only
    // letters, digits and "_" are taken; any other id is refused and nothing runs.
    static bool isValidObjectId(std::string_view objectId);
    // The text as a JSON string literal that is also a script literal (line and paragraph
    // separators escaped).
    static std::string scriptStringLiteral(std::string_view text);

    // A dictionary of typed values decoded entry by entry; entries that do not decode are
    // left out. Never null.
    static Ref<Dictionary> translateDictionary(const Ref<Dictionary>& typed);
    // One typed value decoded, or absent.
    static Value createObjectWithType(const Value& type, const Value& value);
};

}  // namespace kx
