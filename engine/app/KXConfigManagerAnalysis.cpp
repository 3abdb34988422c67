// The configuration analysis: every reference of one configuration checked against what the
// configuration (and the engine's built-in styles and actions) defines, and every local file it
// names checked on disk. The sets of one analysis are its own, so analyses may run at once.
#include <set>
#include <string>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXAnalysisMessage.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

namespace {

// Never destroyed: configurations are analysed on threads the application detached, which may run
// while static objects are torn down at exit.
// Screen classes whose definitions get the style, resource and action checks.
const std::set<std::string>& kClassesToAnalyze = *new std::set<std::string>{
    "KXSplashViewController", "KXItemViewController",  "KXItemListViewController",
    "KXWebViewController",    "KXTabBarController",    "KXListTabController",
    "KXImageTabController",   "KXMapViewController",   "KXFormViewController"};
// Screen properties holding configured actions: a list, or one.
const char* const kActionListProperties[] = {"actions", "leftTitleActions", "centerTitleActions",
                                             "rightTitleActions"};
// Each of these holds one configured action. analyzeScreen follows a value here only when it is an
// object, so a property that is missing or holds something else gives no finding.
const char* const kActionProperties[] = {"tappedItemAction", "disclosureButtonAction", "leftCalloutAccessoryAction",
                                         "rightCalloutAccessoryAction"};
// Looked up twice for each configured action: first under "propertyOverrides." of the reference,
// then under "properties." of the action's definition.
const char* const kActionResources[] = {"imageUrl"};
// Read under "properties." of a screen definition. A style property left out of this list is not
// checked, and a style named only there would be reported as unused.
const char* const kScreenStyles[] = {
    "filterStyleId",   "alternatingItemBackgroundImageStyleId", "itemBackgroundImageStyleId", "footerStyleId",
    "headerStyleId",   "inputStyleId",   "promptStyleId",       "imageStyleId",  "backgroundStyleId",
    "valueStyleId",    "labelStyleId",   "alternatingItemStyleId", "itemStyleId", "styleId",
    "foregroundImageStyleId", "backgroundImageStyleId", "toolBarStyleId", "titleBarStyleId", "controlStyleId"};
// A value here may be a resource uid or a URL string; resourceIsLocalButMissingForConfig resolves
// both.
const char* const kScreenResources[] = {"alternatingItemBackgroundImageUrl", "itemBackgroundImageUrl",
                                        "requiredGlyph",  "imageUrl", "backgroundImageUrl", "foregroundImageUrl"};
// Read straight from the display definition, without the "properties." prefix that screens need.
const char* const kDisplayStyles[] = {"labelStyleId", "styleId"};

// A key path of a record or dictionary; nil where the path leads nowhere.
Value at(const Value& object, std::string_view path) {
    // Callers chain lookups without testing each result, so a nil object has to give nil again.
    if (object.isNil()) return {};
    try {
        // A path that a record does not support may throw. Turned into nil, it counts as a
        // property that is not set, and one malformed record does not end the whole analysis.
        return kx::valueForKeyPath(object, path);
    } catch (const Exception&) {
        return {};
    }
}

// A linear scan that compares with KXEqual. A missing record list holds no uid.
bool hasUid(const Ref<Array>& records, const Value& uid) {
    if (!records) return false;
    for (const Value& record : *records) {
        if (KXEqual(at(record, "uid"), uid)) return true;
    }
    return false;
}

// The localized string for the key is the format itself, so the number and order of the arguments
// at a call must agree with that string.
template <class... A>
std::string text(const char* key, const A&... args) {
    return format(localized(key), args...);
}

// One object serves one run over one configuration: the messages and sets fill up as it goes and
// are not cleared. The configuration must not be null, since run reads its lists without testing
// it.
class Analysis {
public:
    explicit Analysis(const Ref<KXConfig>& config) : config_(config) {}

    // The order matters. The style and action sets are filled first because the layout and screen
    // walks read and change them, and unused styles are reported last, once each walk has struck
    // off the styles it met.
    Ref<Array> run() {
        for (const Value& style : *config_->styles_) {
            std::string uid = textOf(at(style, "uid"));
            unusedStyles_.insert(uid);
            unusedOrder_.push_back(uid);
        }
        // Collects the actions that open a screen, so that analyzeConfiguredAction knows for which
        // references a controllerId has to be checked.
        for (const Value& action : *config_->actions_) {
            std::string type = textOf(at(action, "type"));
            if (type == kKXActionTypePushController || type == kKXActionTypeModalController ||
                type == kKXActionTypeShowController) {
                actionsWithControllers_.insert(textOf(at(action, "uid")));
            }
        }

        // Definitions are checked whether or not anything refers to them. A reference to a
        // definition with a missing file gives a further finding of its own, naming the screen or
        // action that uses it.
        for (const Value& resource : *config_->resourceDefinitions_) {
            Value url = at(resource, "dataUrl.urlString");
            if (KXConfigManager::resourceIsLocalButMissingForConfig(url, config_)) {
                Value uid = at(resource, "uid");
                error(text("analyzeErrorLocalResNotFound", uid),
                      text("analyzeErrorResDefLocalResNotFoundDesc", uid, "dataUrl.urlString", url));
            }
        }

        for (const Value& layout : *config_->layouts_) walkLayoutNode(at(layout, "uid"), at(layout, "root"));

        if (!config_->rootControllerDefinitionId_) {
            error(text("analyzeErrorCtrlDefNotDefinedName", "rootControllerDefinitionId"),
                  text("analyzeErrorCtrlDefNotDefinedName", "rootControllerDefinitionId"));
        }

        for (const Value& definition : *config_->controllerDefinitions_) analyzeScreen(definition);

        // Walks the list rather than the set, so the findings come in the order of the
        // configuration and not sorted by uid.
        for (const std::string& uid : unusedOrder_) {
            if (!unusedStyles_.count(uid)) continue;
            // A style that nothing refers to but that bears the uid of a built-in style is
            // reported as overriding that style, not as unused.
            if (KXStyleManager::sharedInstance()->isDefaultStyle(Value(uid))) {
                info(text("analyzeInfoStyleOverridden", uid), text("analyzeInfoStandardStyleOverriddenDesc", uid));
            } else {
                info(text("analyzeInfoStyleNotUsed", uid), text("analyzeInfoStyleNotUsedDesc", uid));
            }
        }
        return messages_;
    }

private:
    void error(std::string name, std::string description) {
        messages_->addObject(Value(KXAnalysisMessage::make(KXAnalysisMessage::kError, std::move(name),
                                                           std::move(description))));
    }
    void info(std::string name, std::string description) {
        messages_->addObject(Value(KXAnalysisMessage::make(KXAnalysisMessage::kInformation, std::move(name),
                                                           std::move(description))));
    }
    // Nil, empty and non-string values are not missing, so callers can pass a property that is not
    // set without testing it first.
    bool missing(const Value& resource) { return KXConfigManager::resourceIsLocalButMissingForConfig(resource, config_); }

    // A layout's tree: its roots and panels, splits holding children, leaves holding a display
    // definition.
    void walkLayoutNode(const Value& layoutUid, const Value& node, int depth = 0) {
        // Bounds the recursion. Arrays count as levels too: with a root object at depth 0, its
        // children array is at 1 and each child at 2, so a node 32 splits down (depth 64) is still
        // analysed, but its children are not.
        if (depth > 64) return;
        if (Ref<Array> list = node.array()) {
            for (const Value& child : *list) walkLayoutNode(layoutUid, child, depth + 1);
            return;
        }
        // Strings, numbers and nil inside a tree are passed over without a finding.
        if (!node.isObject()) return;
        Value display = at(node, "displayDefinition");
        // The layout's uid travels down the whole tree as the owner, since findings name the
        // layout and not the node. The flag selects the layout wording of the messages.
        if (display.isObject()) analyzeDisplayDefinition(layoutUid, true, display);
        Value children = at(node, "children");
        if (children.isArray()) walkLayoutNode(layoutUid, children, depth + 1);
        Value root = at(node, "root");
        if (root.isObject()) walkLayoutNode(layoutUid, root, depth + 1);
    }

    // A style id used by the owner: known styles are used, others are findings.
    void checkStyle(const Value& owner, bool isLayout, const char* property, const Value& value) {
        // A property that is not set is no finding; one set to an empty string is, further down.
        if (value.isNil()) return;
        // Built-in styles pass this test as well, so naming one is no error. Erasing a uid that
        // the configuration does not define simply does nothing.
        if (KXConfigManager::configHasStyleWithUid(config_, value)) {
            unusedStyles_.erase(textOf(value));
        } else if (textOf(value).empty()) {
            // An empty id is only information, while an id that names no known style is an error.
            info(text("analyzeInfoStyleIdEmpty", property),
                 text(isLayout ? "analyzeInfoLayoutStyleEmptyDesc" : "analyzeInfoCtrlStyleEmptyDesc", owner, property));
        } else {
            error(text("analyzeErrorStyleNotFound", value),
                  text(isLayout ? "analyzeErrorLayoutStyleNotFoundDesc" : "analyzeErrorCtrlStyleNotFoundDesc", owner,
                       property));
        }
    }

    // Shared by layouts and by the groups of item screens; the owner and the flag are handed on so
    // that findings name the right one.
    void analyzeDisplayDefinition(const Value& owner, bool isLayout, const Value& display) {
        for (const char* property : kDisplayStyles) checkStyle(owner, isLayout, property, at(display, property));
        Value tap = at(display, "tapAction");
        if (tap.isObject()) analyzeConfiguredAction(owner, isLayout, "tapAction", tap);
    }

    // Checks one reference to an action: that the action exists, that the screen it opens is
    // defined and that its local files are on disk. The reference's own propertyOverrides go
    // before the properties of the definition.
    void analyzeConfiguredAction(const Value& owner, bool isLayout, const char* actionName, const Value& configured) {
        Value actionId = at(configured, "actionId");
        if (actionId.isNil()) return;
        Value definition;
        // The first definition with the uid is the one checked; later ones with the same uid are
        // not looked at.
        for (const Value& action : *config_->actions_) {
            if (KXEqual(at(action, "uid"), actionId)) {
                definition = action;
                break;
            }
        }
        // A built-in action has no definition here to read properties from, so the check ends with
        // it, and its overrides are not examined.
        if (definition.isAbsent()) {
            if (KXActionManager::sharedInstance()->isDefaultAction(actionId)) return;
            error(text("analyzeErrorActionNotDefinedName", actionId),
                  text(isLayout ? "analyzeErrorLayoutActionNotDefinedDesc" : "analyzeErrorCtrlActionNotDefinedDesc",
                       owner, actionName, actionId));
            return;
        }
        if (actionsWithControllers_.count(textOf(actionId))) {
            // The override decides alone when it is set. With controllerId "a" in the reference
            // and "b" in the definition, only "a" is looked up, so an undefined "b" gives no
            // finding at this reference.
            Value screen = at(configured, "propertyOverrides.controllerId");
            if (screen.isNil()) screen = at(definition, "properties.controllerId");
            if (!KXConfigManager::configHasControllerDefinitionWithUid(config_, screen)) {
                error(text("analyzeErrorCtrlDefNotDefinedName", screen),
                      text(isLayout ? "analyzeErrorLayoutActionCtrlNotDefinedDesc"
                                    : "analyzeErrorCtrlActionCtrlNotDefinedDesc",
                           owner, actionName, screen));
            }
        }
        for (const char* property : kActionResources) {
            Value value = at(configured, std::string("propertyOverrides.") + property);
            if (value.isNil()) value = at(definition, std::string("properties.") + property);
            if (missing(value)) {
                error(text("analyzeErrorLocalResNotFound", value),
                      text(isLayout ? "analyzeErrorLayoutActionLocalResNotFoundDesc"
                                    : "analyzeErrorCtrlActionLocalResNotFoundDesc",
                           owner, property, value));
            }
        }
    }

    // The class test covers the resource, action, style and group checks only. Data source, tab,
    // tab image and layout references are checked for screens of every class.
    void analyzeScreen(const Value& definition) {
        Value owner = at(definition, "uid");
        if (kClassesToAnalyze.count(textOf(at(definition, "className")))) {
            for (const char* property : kScreenResources) {
                Value value = at(definition, std::string("properties.") + property);
                if (missing(value)) {
                    error(text("analyzeErrorLocalResNotFound", value),
                          text("analyzeErrorCtrlLocalResNotFoundDesc", owner, property, value));
                }
            }
            for (const char* property : kActionListProperties) {
                // A value that is not an array is skipped without a finding.
                if (Ref<Array> list = at(definition, std::string("properties.") + property).array()) {
                    for (const Value& action : *list) analyzeConfiguredAction(owner, false, property, action);
                }
            }
            for (const char* property : kActionProperties) {
                Value action = at(definition, std::string("properties.") + property);
                if (action.isObject()) analyzeConfiguredAction(owner, false, property, action);
            }
            for (const char* property : kScreenStyles) {
                checkStyle(owner, false, property, at(definition, std::string("properties.") + property));
            }
            if (textOf(at(definition, "className")) == "KXItemViewController") {
                if (Ref<Array> groups = at(definition, "properties.groups").array()) {
                    for (const Value& group : *groups) {
                        // A group is either a bare array of display definitions or a record that
                        // keeps them under "displayDefinitions"; both forms are accepted.
                        Value displays = group.isArray() ? group : at(group, "displayDefinitions");
                        if (Ref<Array> list = displays.array()) {
                            for (const Value& display : *list) analyzeDisplayDefinition(owner, false, display);
                        }
                    }
                }
            }
        }
        Value sourceId = at(definition, "properties.dataSourceId");
        // Runs for every class. As with styles, an empty id is information and an unknown one is
        // an error.
        if (sourceId.isPresent() && !KXConfigManager::configHasDatasourceDefinitionWithUid(config_, sourceId)) {
            if (textOf(sourceId).empty()) {
                info(localized("analyzeInfoDataSrcDefIdEmpty"), text("analyzeInfoCtrlDataSrcDefIdEmptyDesc", owner));
            } else {
                error(text("analyzeErrorDataSrcDefNotFoundName", sourceId),
                      text("analyzeErrorCtrlDataSrcDefNotFoundDesc", owner, sourceId));
            }
        }
        if (Ref<Array> tabs = at(definition, "properties.tabControllerIds").array()) {
            for (const Value& id : *tabs) {
                if (!KXConfigManager::configHasControllerDefinitionWithUid(config_, id)) {
                    error(text("analyzeErrorCtrlDefNotDefinedName", id),
                          text("analyzeErrorCtrlTabCtrlNotDefined", owner, id));
                }
            }
        }
        // Tab images are resolved like other resources, so an entry may be a uid or a URL; entries
        // that do not resolve to a file URL give no finding.
        if (Ref<Array> images = at(definition, "properties.tabImages").array()) {
            for (const Value& image : *images) {
                if (missing(image)) {
                    error(text("analyzeErrorLocalResNotFound", image),
                          text("analyzeErrorCtrlLocalResNotFoundDesc", owner, "tabImages", image));
                }
            }
        }
        // There is no separate case for an empty id here: one that matches no layout is an error
        // like any other.
        Value layoutId = at(definition, "properties.layoutId");
        if (layoutId.isPresent() && !KXConfigManager::configHasLayoutWithUid(config_, layoutId)) {
            error(text("analyzeErrorLayoutNotFoundName", layoutId),
                  text("analyzeErrorLayoutNotDefinedDesc", owner, layoutId));
        }
    }

    Ref<KXConfig> config_;
    Ref<Array> messages_ = Array::make();
    std::set<std::string> unusedStyles_;
    // Keeps the configuration's order, which the sorted set beside it loses.
    std::vector<std::string> unusedOrder_;
    // Holds uids as text, so lookups must go through textOf as well.
    std::set<std::string> actionsWithControllers_;
};

}  // namespace

// An empty uid gives an empty list, the same result as a configuration without findings. One that
// cannot be loaded gives a list with a single error.
Ref<Array> KXConfigManager::analyzeConfig(const Value& uid) {
    if (textOf(uid).empty()) return Array::make();
    Ref<KXConfig> config = loadConfig(uid);
    if (!config) {
        std::string message = text("analyzeErrorConfigNotFound", uid);
        auto messages = Array::make();
        messages->addObject(Value(KXAnalysisMessage::make(KXAnalysisMessage::kError, message, message)));
        return messages;
    }
    return Analysis(config).run();
}

bool KXConfigManager::configHasDatasourceDefinitionWithUid(const Ref<KXConfig>& config, const Value& uid) {
    return config && hasUid(config->dataSourceDefinitions_, uid);
}

bool KXConfigManager::configHasLayoutWithUid(const Ref<KXConfig>& config, const Value& uid) {
    return config && hasUid(config->layouts_, uid);
}

// Looks at configured actions only; built-in ones have to be asked of KXActionManager, as
// analyzeConfiguredAction does.
bool KXConfigManager::configHasActionWithUid(const Ref<KXConfig>& config, const Value& uid) {
    return config && hasUid(config->actions_, uid);
}

bool KXConfigManager::configHasControllerDefinitionWithUid(const Ref<KXConfig>& config, const Value& uid) {
    return config && hasUid(config->controllerDefinitions_, uid);
}

// Unlike the other lookups, this one also accepts the engine's built-in uids, and can therefore be
// true for a null configuration.
bool KXConfigManager::configHasStyleWithUid(const Ref<KXConfig>& config, const Value& uid) {
    return (config && hasUid(config->styles_, uid)) || KXStyleManager::sharedInstance()->isDefaultStyle(uid);
}

// Turns a resource reference into a URL string: a value that is already a URL is returned as it
// is, then the configuration's definitions are tried, and the engine's standard resources come
// last.
Value KXConfigManager::urlStringForResourceInConfig(const Value& resource, const Ref<KXConfig>& config) {
    std::string id = textOf(resource);
    if (id.starts_with("file://") || id.find("//") != std::string::npos) return resource;
    if (config) {
        for (const Value& definition : *config->resourceDefinitions_) {
            // A configured definition goes before a standard resource of the same uid, even when
            // it has no URL: the result is then nil and the standard one is not tried.
            if (KXEqual(at(definition, "uid"), resource)) return at(definition, "dataUrl.urlString");
        }
    }
    return KXResourceManager::sharedInstance()->resolveStandardResourceUrlString(resource);
}

bool KXConfigManager::resourceIsLocalButMissingForConfig(const Value& resource, const Ref<KXConfig>& config) {
    if (!resource.isString() || resource.str().empty()) return false;
    std::string url = textOf(urlStringForResourceInConfig(resource, config));
    if (!url.starts_with("file://")) return false;
    return !plat::FileManager::fileExistsAtPath(KXURL::pathForFileUrlString(url));
}

}  // namespace kx
