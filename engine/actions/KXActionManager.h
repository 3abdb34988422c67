#pragma once
// The action manager: runs configured actions one at a time on the main thread. It keeps the
// current configuration's action definitions, global prompts and global lookups (in the
// configuration manager's current-data dictionary, so each configuration has its own), the
// built-in default actions, and the five-step run of one action: prepare its parameters,
// resolve lookups, resolve prompts, ask for approval, perform; then the completion setting and
// the completion report to the application delegate. Action lists run their members as runs of
// their own and report once.
//
// Every run ends: whatever fails, is cancelled or has nothing to show on, the running flags are
// cleared and the delegate hears of the run exactly once (a list's members report through the
// list).
//
// An action type is a performer registered for its code (registerTypePerformer): the manager's
// own families in KXActionManagerPerform.cpp, the others beside the subsystem they drive. Step
// 4 runs the one registered for the run's type; a new type registers one and nothing else.
//
// Whatever answers for a run later (a worker's hand-back, an alert, a form, an editor, a
// picker, a sheet) holds the run's token and does nothing unless isCurrentRun(token): a run
// that has ended or was abandoned never hears from its leftovers. Outside the manager the token
// travels as a KXContinuedRun. The choosers are no run's: the run that shows one ends at once,
// and the chooser lives in a slot of its own that only a configuration change empties.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions/KXActionTypes.h"
#include "engine/macros/KXTextKind.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace plat {
class AlertView;
class ActionSheet;
class ActionSheetDelegate;
class AlertViewDelegate;
class MailComposeViewController;
class MailComposeViewControllerDelegate;
struct Rect;
class ViewController;
}  // namespace plat

namespace kx {

class Array;
class Dictionary;
class Error;
class KXAction;
struct KXActionInvocation;
class KXConfiguredAction;
class KXLookup;
class KXPrompt;

// Alert tags of the manager.
inline constexpr long kKXActionAlertTagApproval = 1111;
inline constexpr long kKXActionAlertTagPopup = 2222;
inline constexpr long kKXActionAlertTagOptIn = 3;

// Results of a run.
inline constexpr int kKXActionResultSuccess = 0;
inline constexpr int kKXActionResultCancelled = 1;
inline constexpr int kKXActionResultError = 2;
// Only for the run observer: an invocation refused because another action was running.
inline constexpr int kKXActionResultNotStarted = -1;

// Chained action lists (a list member that is itself a list) deeper than this are refused.
inline constexpr int kKXActionListMaxDepth = 16;

class KXActionManager : public Object {
    KX_DECLARE_CLASS(KXActionManager)

public:
    // Makes the built-in default actions.
    KXActionManager();

    static Ref<KXActionManager> sharedInstance();
    // Replaces the shared instance (null restores a fresh one); for hosts and tests.
    static void setSharedInstance(Ref<KXActionManager> manager);

    // ---- registries

    // The current configuration's tables: decorated id to action, uid to global prompt and
    // lookup. Null when no configuration is current.
    Ref<Dictionary> activeActions();
    Ref<Dictionary> activePrompts();
    Ref<Dictionary> activeLookups();

    // Empties the three tables before a configuration's registries are filled.
    virtual void removeAllObjects();
    // When another configuration is shown: whatever run or list is under way ends as
    // cancelled, all four busy flags are cleared, and late callbacks of the old run do nothing.
    virtual void cancelActionsForConfigurationChange();
    virtual void addAction(const Ref<KXAction>& action);
    virtual void addGlobalPrompt(const Ref<KXPrompt>& prompt);
    virtual void addGlobalLookup(const Ref<KXLookup>& lookup);
    // The global prompt / lookup of that uid, or null with a level-2 log; given the uid of the
    // action whose texts ask for it, the log names that action.
    Ref<KXPrompt> getGlobalPrompt(const Value& uid, const Value& askedBy = Value());
    Ref<KXLookup> getGlobalLookup(const Value& uid, const Value& askedBy = Value());

    // The registered definition for the current context, else a built-in default action, else
    // for an action-type name a definition of that type (kept among the defaults); otherwise
    // null with the level-2 log "Undefined action: %@".
    Ref<KXAction> getAction(const Value& actionId);
    // Among the built-in default actions (type-name actions looked up so far included).
    bool isDefaultAction(const Value& actionId);
    // The built-in default actions (type-name actions looked up so far included), by id.
    std::vector<Ref<KXAction>> defaultActions();
    // The code of an action-type name, -1 for a name that is not one.
    static int actionCodeForTypeName(std::string_view typeName);
    // The code of the action's type; -1 for no action, no type or an unknown type (logged at
    // level 1 when `log`, except for "undefined", which is in the table).
    int actionCodeForActionLog(const Ref<KXAction>& action, bool log);
    // The key path's value in the override properties when they hold one, else in the action's.
    Value getActionValueForKeyPathFromPropertiesOrAction(std::string_view keyPath, const Ref<Dictionary>& properties,
                                                         const Ref<KXAction>& action);

    // ---- state

    // Whether a single action or an action list is under way.
    bool actionRunning() const { return actionRunning_; }
    bool listRunning() const { return listRunning_; }
    bool actionChooserVisible() const { return actionChooserVisible_; }
    bool actionContinues() const { return actionContinues_; }
    // Clearing a flag is an end: a list waiting for its member and the idle waiters hear of it.
    void setActionRunning(bool running);
    void setListRunning(bool running);
    void setActionChooserVisible(bool visible);
    void setActionContinues(bool continues) { actionContinues_ = continues; }
    // The end of a run whose type set actionContinues: called by the type's own callback once
    // the work is done (the result and error reason already set). Clears the busy flags and,
    // when the run's perform step has already returned, removes the wait overlay, writes the
    // completion setting and sends the run's one completion report: only now is the run over.
    // Called before its perform step returns, it only clears the flags; that step's finish
    // reports as for any run.
    void endContinuedRun();
    // A configuration operation that the run of `token` started has ended (main thread): the
    // run ends with it, failed with `failure` when one is given. Nothing for a run that has
    // ended meanwhile.
    void configOperationDidEnd(std::uint64_t token, const Value& failure);
    // YES when neither an action list nor a single action runs.
    bool canRunAction() const { return !actionRunning_ && !listRunning_; }

    // How the last action ended (0 success, 1 cancel, 2 error) and, after an error, why; the
    // status macros read them from any thread.
    int actionResult() const { return actionResult_; }
    void setActionResult(int result) { actionResult_ = result; }
    Value errorReason() const;
    void setErrorReason(const Value& reason);

    // Logs the message at level 1 (as its own format), result 2, the message as error reason.
    void setActionError(const Value& message);

    // The behaviour of an action type, registered (at start-up) for its code; step 4 runs it.
    // A code without one is an undefined type: its run fails at its first step, before any
    // prompt is asked, with a reason naming the type.
    using TypePerformer = void (*)(KXActionManager& manager, int code);
    static void registerTypePerformer(int code, TypePerformer performer);
    static bool typeIsPerformed(int code);

    // The completion relays to the application delegate (posted to the main run loop).
    virtual void actionDidComplete(const Value& actionId);
    virtual void actionDidFailToStart(const Value& actionId);
    // Told, on the main thread, of every run that ends with its result (kKXActionResult...,
    // or kKXActionResultNotStarted for one refused while another ran) and error reason: each
    // completion reported above, and each member of an action list as the list moves past it.
    // Null stops the reports; whoever watches a run (the runner's trace) sets it at start-up.
    using RunObserver = void (*)(const Value& actionId, int result, const Value& reason);
    static void setRunObserver(RunObserver observer);

    // The invocation state of the run under way.
    Ref<KXAction> retainedAction() const { return retainedAction_; }
    // The id the run under way was invoked with, the one its reports carry (its working
    // action may be a variant or a derived copy with an id of its own).
    Value invokedActionId() const { return invokedActionId_; }
    // The id of the action list under way and of the member it invoked last (absent when none).
    Value runningListId() const;
    Value runningListMemberId() const;
    Value retainedItem() const { return retainedItem_; }
    Value retainedKey() const { return retainedKey_; }
    Value retainedIdKey() const { return retainedIdKey_; }
    Value retainedSender() const { return retainedSender_; }
    Value retainedRect() const { return retainedRect_; }
    // The screen whose own event started the run (absent when a person did).
    Value retainedOrigin() const { return retainedOrigin_; }
    // The scratch object of an open chooser or popup.
    Value retainedObject() const { return retainedObject_; }
    void setRetainedObject(const Value& object) { retainedObject_ = object; }
    Value popover() const { return popover_; }
    void setPopover(const Value& popover) { popover_ = popover; }
    int currentStep() const { return currentStep_; }
    // Identifies the run under way: whatever answers for it later keeps the token and asks
    // isCurrentRun, which holds while that run is the manager's current, busy one.
    std::uint64_t runToken() const { return runToken_; }
    bool isCurrentRun(std::uint64_t token) const { return token == runToken_ && actionRunning_; }

    // ---- starting a run

    // Starts a run of the action with what it was invoked with (KXActionInvocation.h); a start
    // while another action runs is refused and reported through actionDidFailToStart.
    virtual void invokeAction(const Ref<KXAction>& action, const KXActionInvocation& invocation);
    // The same with an action id, looked up with getAction (an unknown id is logged and
    // ignored); the run is reported under that id, whichever variant of it was found.
    virtual void invokeActionId(const Value& actionId, const KXActionInvocation& invocation);

    // Runs the configured action when it is enabled for the item and key, then calls `notify`
    // (when given) once the manager is idle (no action, list or chooser); when it is not enabled
    // (or there is none), `notify` runs on the next pass of the main run loop without it.
    virtual void invokeConfiguredActionWithItemAndKeyAndIdKeyFromSenderInRectAndNotify(
        const Ref<KXConfiguredAction>& configuredAction, const Value& item, const Value& key, const Value& idKey,
        const Value& sender, const plat::Rect& rect, std::function<void()> notify);
    // Calls `notify` on a later pass once no action, list or chooser is busy: on the pass after
    // the end that left the manager idle, never on a poll.
    void notifyDelegateWhenDone(std::function<void()> notify);

    // ---- the five steps

    // Runs step `currentStep` and advances it.
    void processAction();
    // Queues processAction for the next turn of the main run loop.
    void continueAction();

    // ---- parameters (the work tables of the action being prepared)

    void resetActionProcessing();
    void addStringParameterRequired(std::string_view name, bool required);
    void addArrayParameterRequired(std::string_view name, bool required);
    void addDictParameterRequired(std::string_view name, bool required);
    void addUnknownParameterRequired(std::string_view name, bool required);
    // Resolves the value's macros against the retained item and key (never lookups), collects
    // the prompt and lookup macros it still holds, and records it under the name.
    void addParameterValueForNameRequired(const Value& value, std::string_view name, bool required);
    // Where each member of a dictionary parameter goes, where that is known: the members of a
    // controllerContext are keys of the screen the action opens, and those of the properties an
    // invoke-method action sets (applyProperties:) keys of the screen it calls, whose class's key table says
    // what the screen reads the text as and whether it resolves macros in it again. Nothing for
    // other parameters.
    KXMemberKind memberKindsOf(std::string_view parameter);
    // Where the parameter goes as a whole, where that is known: the value of a setter an
    // invoke-method action calls on a screen ("setTitleTemplate:") is that key's, placed as the
    // screen's table says, as the same key in a context is. Nothing for other parameters.
    std::optional<KXMemberPlace> placeOfParameter(std::string_view parameter);
    // Whether what the parameter holds is resolved again where it goes (a source's context, which
    // the data store resolves over the source's definition; a script's inputs, which the script's
    // call resolves): every value resolved into it stays apart, at any depth, so that the later
    // reading places it as data; the members of an action list, a sheet or a popup, whose texts
    // are resolved when each runs or shows, are read again too.
    bool parameterIsReadAgain(std::string_view parameter);
    // What an invoke-method action of the code calls: the screen in front (invokeMethod), the
    // first screen of the root stack or the root itself (invokeRootMethod), or the manager.
    Ref<Object> methodTarget(int code);
    // The recorded value; absent when none or for the "[arr]", "[dict]" and "[nil]" placeholders.
    Value parameterValueForName(std::string_view name) const;
    bool parameterRequiredForName(std::string_view name) const;
    const std::vector<std::string>& parameterList() const { return parameterList_; }
    Ref<Dictionary> neededPrompts() const { return neededPrompts_; }
    Ref<Dictionary> neededLookups() const { return neededLookups_; }
    // Whether the parameter's value holds a secret (a keychain value, an obfuscated string, a
    // secure prompt's answer or a value bound for the keychain); such values are never logged.
    bool parameterIsSecret(std::string_view name) const;

    bool shouldProcessAction();
    void preprocessAction();
    void prepareAction();
    void warnOfUnreadParameters();
    bool parametersAreComplete();

    // ---- lookups and prompts

    // uid -> a copy of each needed lookup that is complete, its match value resolved.
    Ref<Dictionary> lookupsNeeded();
    // The worker thread's body: resolves each lookup and hands the values to the main thread.
    void resolveLookupsAsynchronous(const Ref<Dictionary>& lookups, std::uint64_t token);
    void lookupResolutionDidComplete(const Ref<Dictionary>& values);
    // The prompt values when every needed prompt is answered without asking; null when a form
    // had to be presented (or the run had to end because none can be).
    Ref<Dictionary> resolvePrompts();
    // Presents a form that asks the prompts, modally over the active navigation stack (or the
    // navigation stack it presents); its Done and Cancel come back through userDidSaveForm and
    // userDidCancelForm. With nowhere to present it the run ends as cancelled.
    virtual void presentFormWithPrompts(const Ref<Array>& prompts);
    void userDidSaveForm(const Ref<Dictionary>& values);
    void userDidCancelForm();
    // A new working action whose recorded parameters have the prompt (or lookup) macros
    // replaced by the values.
    Ref<KXAction> actionByReplacingPromptsWithValues(bool prompts, const Ref<Dictionary>& values);

    // ---- performing

    // Step 4: the analytics record, then the type's behaviour.
    void performAction();
    // The analytics parameter summary of the prepared action (secrets redacted).
    Ref<Dictionary> parameterSummary() const;

    // ---- action lists

    void invokeActionListWithActionsContinueOnErrorContinueOnCancel(const Value& uid, const Ref<Array>& actions,
                                                                    bool continueOnError, bool continueOnCancel);
    void invokeNextWhenReady();
    void invokeNextOnMainThread();
    // Invokes the first member enabled for the item and key path.
    void invokeFirstEnabledWithItemAndKeyPathAndIdKeyPathFromSenderInRect(const Ref<Array>& actions, const Value& item,
                                                                          const Value& keyPath, const Value& idKeyPath,
                                                                          const Value& sender, const Value& rect);
    Ref<Dictionary> listState() const { return listState_; }
    void setListState(const Ref<Dictionary>& state) { listState_ = state; }
    // What a member of an action list (or of a chooser's offer) is when it is not a configured
    // action naming an action: "the text \"ghost\"", "a dictionary without its class", "a
    // configured action without an actionId"; none for a configured action with its id. A
    // downloaded configuration can hold anything there.
    static std::optional<std::string> notAnActionMember(const Value& member);

    // ---- navigation pops (application methods, called by name)

    void popViewController();
    void popToRootViewController();
    void popToViewController(const Value& uid);

    // ---- application methods (called by name through the invokeAppMethod type)

    void saveImageUrlToAlbum(const Value& idOrUrl);
    void refreshUserData();
    void enableRegion(const Value& uid);
    void disableRegion(const Value& uid);
    // Shows, calls or activates the configuration held under the uid, else downloads the one at
    // the URL first; with neither, nothing happens.
    void displayConfigByIdOrUrl(const Value& uid, const Value& url);
    void callConfigByIdOrUrl(const Value& uid, const Value& url);
    void activateConfigByIdOrUrl(const Value& uid, const Value& url);
    void restoreConfigAction();
    void restartCurrentConfigAction();
    void displayMasterConfigAction();
    void displayWorkingConfigAction();
    void activateMasterConfigAction();
    void downloadConfigAsId(const Value& url, const Value& uid);
    void deleteConfig(const Value& uid);
    void deleteAllConfigs();
    void markDataSourceForReloadWithShareKey(const Value& sourceId, const Value& shareKey);
    // Asks the usage-statistics question; the run stays open until it is answered.
    void promptForOptIn();
    // Opts out at once: no more log uploads, the queued logs deleted.
    void optOutNow();
    // The older names, each logging its deprecation notice.
    void displayConfigDeprecated(const Value& uid);
    void callConfigDeprecated(const Value& uid);
    void activateConfigDeprecated(const Value& uid);
    void restoreConfigDeprecated();
    void restartCurrentConfigDeprecated();
    void displayMasterConfigDeprecated();
    void displayWorkingConfigDeprecated();
    void activateMasterConfigDeprecated();
    void downloadConfigDeprecated(const Value& url);
    void downloadConfigAndActivateDeprecated(const Value& url);
    void downloadConfigAndDisplayDeprecated(const Value& url);
    void downloadConfigAndCallDeprecated(const Value& url);
    void markDataSourceForReloadDeprecated(const Value& sourceId);

    // ---- hand-over to the system: URLs, phone, mail, maps

    // The base, then "?key=value&..." with keys and values percent-escaped (values also with
    // their backslash-r and backslash-n pairs made line breaks when asked); the base alone without keys.
    static std::string buildUrlStringWithBaseAndParameterKeysAndParameterValuesReplaceCRLFs(
        const std::string& base, const Ref<Array>& keys, const Ref<Array>& values, bool replaceCRLFs);
    // "fileName", "ext" (lower case, empty when none) and "mimeType" of an attachment.
    static Ref<Dictionary> getAttachmentInfoForUrlStringWithFileNameAndMimeType(const Value& urlString,
                                                                               const Value& fileName,
                                                                               const Value& mimeType);
    // Shows the composer; an attachment given by URL is downloaded first, without the main
    // thread waiting: the run stays busy and the composer comes when the download has ended.
    void displayMailComposer(const Ref<Dictionary>& mail);
    void launchMailApp(const Ref<Dictionary>& mail);
    // The composer's answer (0 cancelled, 1 saved, 2 sent, 3 failed) for the run `token`.
    // The composer for `mail`, with the answer of its attachment's download when it had one.
    void presentMailComposer(const Ref<Dictionary>& mail, const Ref<Dictionary>& downloaded);
    void mailComposeControllerDidFinish(plat::MailComposeViewController& composer, int result, const Ref<Error>& error,
                                        std::uint64_t token);

    // ---- fetching and uploading (worker bodies and their finishes on the main thread; a
    // finish for a run that is no longer the current one does nothing)

    // Types whose downloaded body is theirs to interpret (the passes) register a finisher for
    // their code: it runs on the main thread in the download's finish and says how the run
    // goes on: the common success tail, a failure through processUrlDataFailed, or still busy
    // (the finisher's own callback ends the run later).
    enum class UrlDataOutcome { Succeeded, Failed, Continues };
    using UrlDataFinisher = UrlDataOutcome (*)(KXActionManager& manager, const Ref<Dictionary>& record, const Value& body);
    static void registerUrlDataFinisher(int code, UrlDataFinisher finisher);

    void processUrlData(const Ref<Dictionary>& record);
    void asyncProcessUrlData(const Ref<Dictionary>& record, std::uint64_t token);
    void processUrlDataFinished(const Ref<Dictionary>& record, const Value& body, std::uint64_t token);
    void processUrlDataFailed(const Ref<Dictionary>& record, std::uint64_t token);
    void loadDataSource(const Ref<Dictionary>& record);
    void dataSourceDidUpdate(const Value& sourceId, const Value& shareKey, std::uint64_t token);
    // The source's load failed: the run ends as failed (result 2), the error named in its reason.
    void dataSourceDidFail(const Value& sourceId, const Value& shareKey, const Ref<Error>& error, std::uint64_t token);
    void loadDataSourceFinished(const Ref<Dictionary>& record);
    void loadDataSourceFailed(const Value& ignored);
    void loadDataSourceFailedWithError(const Ref<Error>& error);
    void asyncProcessUploadData(const Ref<Dictionary>& record, std::uint64_t token);
    void processUploadDataFinished(const Ref<Dictionary>& record, std::uint64_t token);
    void processUploadDataFailed(const Ref<Dictionary>& record, std::uint64_t token);

    // ---- the property editor's answers (the run that opened it ends with them)
    void editPropertySaved();
    void editPropertyCanceled();

    // ---- choosers

    // Clears the wait overlay and marks a chooser as open.
    void showActionChooser();
    // What an open chooser offers and was invoked with ("actions", "item", "key", "idKey",
    // "sender", "rect"); null when none is open.
    Ref<Dictionary> chooserContext() const { return chooserContext_; }
    // Shows a KXPopoverController anchored at the run's sender (a bar button item or a view,
    // moved by the run's rectangle), else at the run's rectangle, the tab bar, the active
    // screen or its tool bar; anything else is refused with a log.
    void presentPopover(const Value& popover);
    void userDidSelectAction(const Ref<KXConfiguredAction>& action);
    void popoverControllerDidDismissKXPopover();
    // The delegate of the sheets the manager's choosers show.
    std::shared_ptr<plat::ActionSheetDelegate> actionSheetDelegate();
    void actionSheetClickedButtonAtIndex(plat::ActionSheet& sheet, long index);

    // ---- alerts

    // The manager's alerts answer here (by tag: approval, popup with actions, opt-in).
    virtual void alertViewClickedButtonAtIndex(plat::AlertView& alert, long index);
    // The delegate object the manager's alerts hold (alerts keep their delegate weakly).
    std::shared_ptr<plat::AlertViewDelegate> alertDelegate();

protected:
    // The behaviours of the type families built so far; each follows the frame's contract
    // (nothing on success, setActionError on failure).
    void performControllerAction(int code);
    void performActionList();
    // Settings, variables and view tags.
    void performValueAction(int code);
    void performViewTagAction(int code);
    // Methods by selector and scripts.
    void performMethodAction(int code);
    // Configuration switching.
    void performConfigAction(int code);
    // Action sheet, popover menu, popup message.
    void performChooserAction(int code);
    // invokeUrl, fetchData, loadDataSource, fetchResource; uploadData.
    void performFetchAction(int code);
    void performUploadAction();
    // Editing a field of the item in its value editor; drilling down into the item, a value in
    // it, or a data source.
    void performEditAction();
    void performDrilldownAction();
    // URLs, phone, mail and maps.
    void performHandOverAction(int code);
    void performMapAction(int code);

private:
    // Registers the performers of the families above.
    static void registerOwnPerformers();
    // Ends the run's work as failed: its type has no performer.
    void failUndefinedType();
    void setDefaults();
    void tellRunObserver(const Value& actionId, int result);
    // A run ended, a list finished or a chooser closed: the list waiting for it takes its next
    // turn, and the idle waiters are called once nothing is busy any more.
    void somethingEnded();
    void closeChooser();
    bool busy() const { return actionRunning_ || actionChooserVisible_ || listRunning_ || listState_; }
    // The run's result and reasons, kept in the list state by the runs the list goes by, so
    // that a run the list did not start (a person's tap between two members) does not decide
    // for it; and put back when the list decides.
    void keepOutcomeIn(Dictionary& state) const;
    void restoreOutcomeFrom(const Dictionary& state);
    // The ids a list's end is reported under: its own, then those of the lists it replaced
    // by chaining, innermost first, each once.
    static std::vector<Value> listReportIds(const Dictionary& state);
    // Writes the list's completion setting (when it ended in success); a setting not kept
    // fails the list with the reason.
    void writeListCompletionSetting(const Dictionary& state);
    // Starts a run of the action reported (completion, refusal) under `reportId`.
    void startRun(const Ref<KXAction>& action, const KXActionInvocation& invocation, const Value& reportId);
    void clearInvocationState();
    // Ends the run: flags cleared, invocation state and work tables emptied, and (unless a
    // list reports for it) the one completion report.
    void endRun(const Value& reportId);
    void finishRun();
    // The last of every run: the invocation state cleared and, unless a list reports for it,
    // the overlay removed and the completion report sent.
    void reportRunEnd();
    // Writes the run's completion setting; a setting not kept fails the run with the reason.
    void writeCompletionSetting();
    void showApprovalAlert();
    void bindScreen(const Ref<plat::ViewController>& screen);
    void markSecretsFromPrompts(const Ref<Dictionary>& values);
    Ref<Array> offeredActions(const Ref<Array>& actions) const;
    Ref<Dictionary> makeChooserContext(const Ref<Array>& offered) const;
    void invokeFromChooserContext(const Ref<KXConfiguredAction>& action, const Ref<Dictionary>& context);
    void chooserCancelled();

    std::shared_ptr<plat::AlertViewDelegate> alertDelegate_;
    std::uint64_t approvalToken_ = 0;
    std::uint64_t optInToken_ = 0;
    std::uint64_t editToken_ = 0;
    plat::Mutex defaultsLock_;
    Ref<Dictionary> defaultActions_;
    Value retainedObject_;
    std::atomic<bool> actionRunning_ = false;
    std::atomic<bool> actionContinues_ = false;
    std::atomic<bool> actionChooserVisible_ = false;
    Ref<Dictionary> listState_;
    std::atomic<bool> listRunning_ = false;
    int listDepth_ = 0;
    std::uint64_t listToken_ = 0;

    // Invocation state.
    Ref<KXAction> retainedAction_;
    Value retainedItem_;
    Value retainedKey_;
    Value retainedIdKey_;
    Ref<Dictionary> retainedProperties_;
    Ref<Array> retainedPrompts_;
    Ref<Array> retainedLookups_;
    Value retainedApproveActionTitle_;
    Value retainedApproveAction_;
    Value retainedCompleteKey_;
    Value retainedCompleteValue_;
    Value retainedSender_;
    Value retainedRect_;
    Value retainedOrigin_;
    // The id the run was started with (reported when the working action was derived, or when
    // the id found a variant of its definition).
    Value invokedActionId_;
    // Whether this run handed itself to the list machinery (the list reports for it).
    bool handedToList_ = false;
    // Whether this run is the list's: a member it invoked, or what a member's chooser started.
    // Its end is reported through the list; any other run that comes between two members (a
    // person's tap) reports its own.
    bool runInList_ = false;
    // Set while the list (or a member's chooser) starts a run, for startRun to mark it.
    bool startingForList_ = false;
    // What waits for the manager to be idle (notifyDelegateWhenDone).
    std::vector<std::function<void()>> idleWaiters_;
    bool idleCheckQueued_ = false;
    // Set when the perform step returned with the type's work still under way: its callback
    // then ends the run through endContinuedRun.
    bool awaitingContinuedEnd_ = false;

    int currentStep_ = 0;
    std::uint64_t runToken_ = 0;
    std::atomic<int> actionResult_ = 0;
    mutable plat::Mutex errorReasonLock_;
    Value errorReason_;
    // The reason as the run observer is told it, when it says more than errorReason_ (which
    // parameters were missing); cleared with every new reason.
    Value errorDetail_;
    Value popover_;
    Ref<Dictionary> chooserContext_;
    // The observer of the source a loadDataSource run waits for.
    Ref<Object> sourceListener_;
    std::shared_ptr<plat::ActionSheetDelegate> chooserDelegate_;
    std::shared_ptr<plat::MailComposeViewControllerDelegate> mailDelegate_;
    Ref<plat::MailComposeViewController> mailComposer_;
    // The screen of the last "showController" run, which nothing else keeps.
    Ref<plat::ViewController> shownController_;

    // Work tables of the action being prepared.
    std::vector<std::string> parameterList_;
    Ref<Dictionary> requiredFlags_;
    Ref<Dictionary> parameterValues_;
    Ref<Dictionary> neededPrompts_;
    Ref<Dictionary> neededLookups_;
    std::set<std::string> secretParameters_;
    std::set<std::string> secretValues_;
    std::set<std::string> securePromptUids_;
};

}  // namespace kx
