/*
 * Cross-checks a configuration's property list and reports, as text lines, references and
 * parameters that would have no effect when the application runs. A Check first collects the ids
 * that actions and screens define, then walks the same data again and compares each reference with
 * those sets, so a reference may stand before its definition. Findings pile up in one list that
 * run() hands over at the end. A configuration loaded from a URL takes a second route: the URL is
 * stored first, and the first notice that a configuration is on show takes it, reads the
 * downloaded copy back from disk and prints the findings to stderr.
 */
#include "AppClasses/ConfigCheck.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXActionTypes.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/foundation/KXLogger.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"

namespace kx {

namespace {

// Screen keys that hold one configured action.
const char* const kSingleActionKeys[] = {"tappedItemAction", "disclosureButtonAction", "leftCalloutAccessoryAction",
                                         "rightCalloutAccessoryAction", "tapAction", "searchAction",
                                         "centerTitleTapAction", "shakeAction"};

// Null when the key is missing or holds something other than text, so callers test the pointer
// before they use it.
const std::string* text(const Dictionary& record, std::string_view key) { return record.objectForKey(key).string(); }

// Records name their own class under KXClass; one without that key, or with a non-text value
// there, matches nothing.
bool isRecordOf(const Dictionary& record, std::string_view cls) {
    const std::string* c = text(record, "KXClass");
    return c && *c == cls;
}

// An id as registries keep it: the part before its device and locale decorations ("~...").
std::string baseId(const std::string& id) { return id.substr(0, id.find('~')); }

// A reference the check can judge: text without macros (those are resolved when the action runs).
bool judgeable(const std::string* id) { return id && !id->empty() && !KXMacroManager::hasMacro(*id); }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Holds the state of a single check. The configuration and the path are kept by reference, so both
// must outlive the object.
class Check {
public:
    Check(const Dictionary& config, const std::string& path) : config_(config), path_(path) {}

    // Two passes: the first fills actionIds_, actionTypes_ and screenIds_, the second judges
    // against them. The findings are moved out at the end, so an instance is good for one run.
    std::vector<std::string> run() {
        for (const Dictionary* action : records("actions", "KXAction")) {
            if (const std::string* uid = text(*action, "uid")) {
                // Decorated variants share one entry: "open~ipad" and "open~iphone" both register
                // "open", and a reference to any of these spellings is found through baseId.
                actionIds_.insert(baseId(*uid));
                // With several variants of one id, the last one listed that has a type decides
                // which parameters its uses are checked against.
                if (const std::string* type = text(*action, "type")) actionTypes_[baseId(*uid)] = *type;
            }
        }
        for (const Dictionary* screen : records("controllerDefinitions", "KXControllerDefinition")) {
            if (const std::string* uid = text(*screen, "uid")) screenIds_.insert(baseId(*uid));
        }

        for (const Dictionary* action : records("actions", "KXAction")) checkAction(*action);
        if (const std::string* root = text(config_, "rootControllerDefinitionId"); judgeable(root)) {
            checkScreenId(*root, "the configuration's rootControllerDefinitionId");
        }
        for (const Dictionary* screen : records("controllerDefinitions", "KXControllerDefinition")) {
            const std::string owner = "the screen " + quoted(text(*screen, "uid") ? *text(*screen, "uid") : "");
            Ref<Dictionary> properties = screen->objectForKey("properties").dictionary();
            // Without properties a screen has no tabs and no actions to look at.
            if (!properties) continue;
            if (Ref<Array> tabs = properties->objectForKey("tabControllerIds").array()) {
                for (const Value& id : *tabs) {
                    if (judgeable(id.string())) checkScreenId(*id.string(), owner + "'s tabControllerIds");
                }
            }
            for (const char* key : kSingleActionKeys) {
                // Only text is reported here. A dictionary under the same key gives null and is
                // left to walk() below, which judges it as a configured action.
                if (const std::string* id = text(*properties, key)) {
                    add(owner + "'s " + key + " holds the text " + quoted(*id) +
                        ", which does nothing: an action is named there by a dictionary whose KXClass is "
                        "KXConfiguredAction and whose actionId is " + quoted(*id));
                }
            }
            walk(Value(properties), owner, 0);
        }
        // Configured actions outside the screens: the configuration's own life-cycle actions.
        for (const auto& [key, value] : config_) {
            // These two lists were handled above with a more exact owner in the message; walking
            // them again would report the same findings twice.
            if (key.isString() && key.str() != "controllerDefinitions" && key.str() != "actions")
                walk(value, "the configuration's " + key.str(), 0);
        }
        return std::move(lines_);
    }

private:
    // Picks the entries of one top-level list that carry the expected class; a missing list gives
    // an empty result. The pointers refer to records owned by the configuration, so they may be
    // used only while it lives.
    std::vector<const Dictionary*> records(std::string_view key, std::string_view cls) {
        std::vector<const Dictionary*> out;
        if (Ref<Array> list = config_.objectForKey(key).array()) {
            for (const Value& entry : *list) {
                if (Ref<Dictionary> record = entry.dictionary(); record && isRecordOf(*record, cls)) {
                    out.push_back(record.get());
                }
            }
        }
        return out;
    }

    void add(const std::string& line) { lines_.push_back(path_ + ": " + line); }

    // An id counts as defined in three ways: the configuration declares it, the action manager has
    // it as a default action, or it is itself the name of an accepted action type.
    bool actionDefined(const std::string& id) const {
        return actionIds_.contains(baseId(id)) || KXActionManager::sharedInstance()->isDefaultAction(Value(id)) ||
               typeAccepted(id);
    }

    // A type the engine has and performs; the table's names of services there are none of
    // here end as undefined types, and are no more accepted than a misspelt one.
    static bool typeAccepted(const std::string& type) {
        // A known type whose code is zero or negative passes without the second question; one with
        // a positive code must also be reported as one that runs.
        return KXActionTypeIsKnown(type) && (KXActionTypeCode(type) <= 0 || KXActionTypeRuns(type));
    }

    void checkScreenId(const std::string& id, const std::string& where) {
        if (!screenIds_.contains(baseId(id))) add(where + " names the screen " + quoted(id) + ", which no screen defines");
    }

    // Serves both an action's own properties and the overrides at a place of use; owner says which
    // of the two the message is about.
    void checkParameters(const std::string& owner, const std::string& type, const Value& properties) {
        Ref<Dictionary> dict = properties.dictionary();
        if (!dict) return;
        // Keys that are not text cannot name a parameter and are left out of the comparison.
        std::vector<std::string> names;
        for (const auto& [key, value] : *dict) {
            if (key.isString()) names.push_back(key.str());
        }
        for (const KXUnknownActionParameter& unknown : KXActionUnknownParameters(type, names)) {
            // The suggestion appears only when the lookup offers one, so the line reads either
            // "has no parameter "x": it is ignored" or the same with "did you mean" in between.
            add(owner + " (type " + type + ") has no parameter " + quoted(unknown.name) +
                (unknown.meant.empty() ? "" : " (did you mean " + quoted(unknown.meant) + "?)") + ": it is ignored");
        }
        const std::string* screen = text(*dict, "controllerId");
        // controllerId is followed only for the three types that show a screen; an id that is
        // empty or holds a macro is passed over because its final value is not known yet.
        if (judgeable(screen) && KXActionTypeParameters(type) &&
            (type == kKXActionTypePushController || type == kKXActionTypeModalController ||
             type == kKXActionTypeShowController)) {
            checkScreenId(*screen, owner);
        }
    }

    void checkAction(const Dictionary& action) {
        const std::string owner = "the action " + quoted(text(action, "uid") ? *text(action, "uid") : "");
        const std::string* type = text(action, "type");
        // An action without an accepted type gets one finding and nothing more: there is no
        // parameter list to hold its properties against.
        if (!type || !typeAccepted(*type)) {
            add(owner + (!type                        ? std::string(" has no type")
                         : KXActionTypeIsKnown(*type) ? " has the type " + quoted(*type) +
                                                            ", which is not available here: it ends as an undefined type"
                                                      : " has the type " + quoted(*type) + ", which does not exist"));
            return;
        }
        checkParameters(owner, *type, action.objectForKey("properties"));
        walk(action.objectForKey("properties"), owner, 0);
    }

    // Every configured action under the value: its action id must name an action, and its
    // overrides must be parameters of that action's type.
    void walk(const Value& value, const std::string& owner, int depth) {
        // Bounds the recursion. The first call has depth 0, so values up to 32 levels further down
        // are looked at and deeper ones are passed over without a finding.
        if (depth > 32) return;
        if (Ref<Array> list = value.array()) {
            for (const Value& v : *list) walk(v, owner, depth + 1);
            return;
        }
        Ref<Dictionary> dict = value.dictionary();
        if (!dict) return;
        if (isRecordOf(*dict, "KXConfiguredAction")) {
            const std::string* id = text(*dict, "actionId");
            if (judgeable(id)) {
                if (!actionDefined(*id)) {
                    // Overrides are judged only when this id is found, since it would otherwise be
                    // unknown which type's parameters apply.
                    add(owner + " names the action " + quoted(*id) + ", which no action defines");
                } else if (auto type = actionTypes_.find(baseId(*id)); type != actionTypes_.end()) {
                    // Default actions and bare type names have no entry in actionTypes_, so their
                    // overrides go unchecked.
                    checkParameters(owner + "'s use of the action " + quoted(*id), type->second,
                                    dict->objectForKey("propertyOverrides"));
                }
            }
        }
        // The descent goes on below a configured action too, because its overrides may hold
        // further configured actions.
        for (const auto& [key, v] : *dict) walk(v, owner, depth + 1);
    }

    const Dictionary& config_;
    const std::string& path_;
    std::set<std::string> actionIds_;
    std::map<std::string, std::string> actionTypes_;
    std::set<std::string> screenIds_;
    std::vector<std::string> lines_;
};

}  // namespace

// The object lives only for this call, which keeps its references to both arguments valid.
// Findings on actions come first, then the root screen, the screens and the remaining keys.
std::vector<std::string> checkConfigurationReferences(const Dictionary& config, const std::string& path) {
    return Check(config, path).run();
}

namespace {
// Set before the application starts, read on its main thread.
std::string& servedMasterUrl() {
    // Empty means that no check is waiting.
    static std::string url;
    return url;
}
}  // namespace

void checkServedMasterWhenShown(const std::string& url) { servedMasterUrl() = url; }

void noteConfigurationShown() {
    if (servedMasterUrl().empty()) return;
    // Taken and cleared in one step, before anything can return early, so later calls do nothing
    // even when this check could not be made.
    const std::string url = std::exchange(servedMasterUrl(), std::string());
    // The URL may carry its user and password: they are not for the console.
    auto warn = [](const std::string& line) {
        // The filter sits at the one point of output because the URL is part of each message, as
        // the prefix of a finding or inside the text.
        std::fprintf(stderr, "kxrun: warning: %s\n", KXLogWithoutUserInfo(line).c_str());
    };
    Ref<KXConfigManager> configs = KXConfigManager::sharedInstance();
    // The info is asked for only when a master configuration is present; otherwise info stays null
    // and the message below says that nothing came.
    Ref<Dictionary> info = configs->masterConfig() ? configs->masterConfigInfo() : nullptr;
    Value shown = info ? info->objectForKey("path") : Value();
    if (!shown.isString() || shown.str().empty()) {
        warn("the master configuration from " + url + " did not come, so it was not checked");
        return;
    }
    std::string path = shown.str();
    // Only the tilde is replaced and the slash after it stays: "~/a.plist" becomes the home root
    // followed by "/a.plist".
    if (path.starts_with("~")) path = plat::ApplicationHome::root() + path.substr(1);
    std::optional<Data> bytes = plat::FileManager::contentsAtPath(path);
    std::optional<Value> plist = bytes ? plat::PropertyList::read(*bytes) : std::nullopt;
    // Covers a file that cannot be read, bytes that are no property list, and a list whose top
    // level is not a dictionary.
    if (!plist || !plist->isDictionary()) {
        warn("the master configuration from " + url + " could not be read back from " + path + ", so it was not checked");
        return;
    }
    // The URL goes in as the path, so findings name the address the user gave and not the local
    // copy.
    for (const std::string& line : checkConfigurationReferences(*plist->dictionary(), url)) warn(line);
    std::fflush(stderr);
}

}  // namespace kx
