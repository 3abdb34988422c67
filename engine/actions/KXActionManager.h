#pragma once
// The action manager: the registry of the current configuration's action definitions, global
// prompts and global lookups, and the entry point that runs a configured action. The
// registries live in the configuration manager's current-data dictionary, so each
// configuration has its own. Running actions (the action-type table and the five-step run)
// is not here yet: invoking an action logs that it cannot run.
#include <string>
#include <string_view>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class Array;
class Dictionary;
class KXAction;
class KXLookup;
class KXPrompt;

inline constexpr const char* kKXActionTypePushController = "pushController";
inline constexpr const char* kKXActionTypeModalController = "modalController";
inline constexpr const char* kKXActionTypeShowController = "showController";
inline constexpr const char* kKXActionTypeEditItemProperty = "editItemProperty";
inline constexpr const char* kKXActionTypeDrilldown = "drilldown";
inline constexpr const char* kKXActionTypeActionList = "actionList";

class KXActionManager : public Object {
    KX_DECLARE_CLASS(KXActionManager)

public:
    static Ref<KXActionManager> sharedInstance();
    // Replaces the shared instance (null restores a fresh one); for hosts and tests.
    static void setSharedInstance(Ref<KXActionManager> manager);

    // The current configuration's tables: decorated id to action, uid to global prompt and
    // lookup. Null when no configuration is current.
    Ref<Dictionary> activeActions();
    Ref<Dictionary> activePrompts();
    Ref<Dictionary> activeLookups();

    virtual void removeAllObjects();
    virtual void addAction(const Ref<KXAction>& action);
    virtual void addGlobalPrompt(const Ref<KXPrompt>& prompt);
    virtual void addGlobalLookup(const Ref<KXLookup>& lookup);

    // The registered definition, or absent with the level-2 log "Undefined action: %@".
    Ref<KXAction> getAction(const Value& actionId);
    bool isDefaultAction(const Value& actionId);

    // Runs the action with these overrides.
    virtual void invokeActionIdWithItemAndKeyAndIdKeyAndPropertiesAndPromptsAndLookupsAndApproveActionAndApproveActionTitleAndCompleteKeyAndCompleteValueFromSender(
        const Value& actionId, const Value& item, const Value& key, const Value& idKey, const Value& properties,
        const Value& prompts, const Value& lookups, const Value& approveAction, const Value& approveActionTitle,
        const Value& completeKey, const Value& completeValue, const Value& sender);
};

}  // namespace kx
