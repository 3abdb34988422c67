#pragma once
// The action manager: the registry of the current configuration's action definitions, global
// prompts and global lookups, and the entry point that runs a configured action. The
// registries live in the configuration manager's current-data dictionary, so each
// configuration has its own. Besides them it keeps the built-in default actions and knows the
// action-type names. Running actions (the five-step run) is not here yet: invoking an action
// logs that it cannot run; the running flags are kept for the run that sets them.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {
struct Rect;
}

namespace kx {

class Array;
class Dictionary;
class KXAction;
class KXConfiguredAction;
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
    // Makes the built-in default actions.
    KXActionManager();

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
    // The global lookup of that uid, or null.
    Ref<KXLookup> getGlobalLookup(const Value& uid);

    // The registered definition for the current context, else a built-in default action, else
    // for an action-type name a definition of that type (kept among the defaults); otherwise
    // null with the level-2 log "Undefined action: %@".
    Ref<KXAction> getAction(const Value& actionId);
    // Among the built-in default actions (type-name actions looked up so far included).
    bool isDefaultAction(const Value& actionId);
    // The code of an action-type name, -1 for a name that is not one.
    static int actionCodeForTypeName(std::string_view typeName);

    // Runs the action with these overrides.
    virtual void invokeActionIdWithItemAndKeyAndIdKeyAndPropertiesAndPromptsAndLookupsAndApproveActionAndApproveActionTitleAndCompleteKeyAndCompleteValueFromSender(
        const Value& actionId, const Value& item, const Value& key, const Value& idKey, const Value& properties,
        const Value& prompts, const Value& lookups, const Value& approveAction, const Value& approveActionTitle,
        const Value& completeKey, const Value& completeValue, const Value& sender);

    // Runs the configured action when it is enabled for the item and key, then calls `notify`
    // (when given) on the main run loop once the action is done; when it is not enabled (or
    // there is none), `notify` runs on the next pass of the main run loop without it.
    virtual void invokeConfiguredActionWithItemAndKeyAndIdKeyFromSenderInRectAndNotify(
        const Ref<KXConfiguredAction>& configuredAction, const Value& item, const Value& key, const Value& idKey,
        const Value& sender, const plat::Rect& rect, std::function<void()> notify);

    // Whether a single action or an action list is under way. Only the action run changes
    // them (and tests, through the setters).
    bool actionRunning() const { return actionRunning_; }
    bool listRunning() const { return listRunning_; }
    void setActionRunning(bool running) { actionRunning_ = running; }
    void setListRunning(bool running) { listRunning_ = running; }
    // YES when neither an action list nor a single action runs.
    bool canRunAction() const { return !actionRunning_ && !listRunning_; }

    // How the last action ended (0 success, 1 cancel, 2 error) and, after an error, why; the
    // status macros read them from any thread.
    int actionResult() const { return actionResult_; }
    void setActionResult(int result) { actionResult_ = result; }
    Value errorReason() const;
    void setErrorReason(const Value& reason);

private:
    void setDefaults();

    std::mutex defaultsLock_;
    Ref<Dictionary> defaultActions_;
    std::atomic<bool> actionRunning_ = false;
    std::atomic<bool> listRunning_ = false;
    std::atomic<int> actionResult_ = 0;
    mutable std::mutex errorReasonLock_;
    Value errorReason_;
};

}  // namespace kx
