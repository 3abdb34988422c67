#pragma once
// The root of one configuration: its styles, layouts, actions, prompts, lookups, resource,
// data-source and controller definitions and regions, with tags, obfuscated strings, scripts,
// life-cycle actions, log and analytics settings and server URLs. It is read from a property
// list, installed into the managers' registries by apply, and saved in the documents folder.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Lock.h"

namespace plat {
class ScriptEngine;
class ScriptHost;
}

namespace kx {

class KXAction;
class KXConfiguredAction;
class KXHTTPRequest;
class KXNetworkQueue;
class KXControllerDefinition;
class KXDataSourceDefinition;
class KXLayout;
class KXLookup;
class KXPrompt;
class KXResourceDefinition;
class KXStyle;

class KXConfig : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXConfig)

public:
    std::optional<std::string> uid_;
    std::optional<std::string> type_;
    std::optional<std::string> name_;
    std::optional<std::string> description_;
    std::int32_t version_ = 0;
    std::int32_t installVersion_ = 0;
    std::optional<std::string> iconUrl_;
    std::optional<std::string> updateUrl_;
    bool orientationPortrait_ = true;  // the four orientation flags are set only by reading
    bool orientationPortraitUpsideDown_ = false;
    bool orientationLandscapeRight_ = false;
    bool orientationLandscapeLeft_ = false;
    Ref<Array> styles_ = Array::make();
    Ref<Array> layouts_ = Array::make();
    Ref<Array> actions_ = Array::make();
    Ref<Array> prompts_ = Array::make();
    Ref<Array> lookups_ = Array::make();
    Ref<Array> dataSourceDefinitions_ = Array::make();
    Ref<Array> resourceDefinitions_ = Array::make();
    Ref<Array> controllerDefinitions_ = Array::make();
    Ref<Array> regions_ = Array::make();
    Ref<Dictionary> tags_ = Dictionary::make();
    Ref<Dictionary> ostrings_ = Dictionary::make();
    Ref<Array> ojsls_ = Array::make();
    Ref<Dictionary> oscrs_ = Dictionary::make();
    std::optional<std::string> rootControllerDefinitionId_;
    std::optional<std::string> shakeActionId_;
    Ref<KXConfiguredAction> appDidWakeAction_;
    Ref<KXConfiguredAction> configDidShowAction_;
    Ref<KXConfiguredAction> notifyWasReceivedAction_;
    Ref<Array> suppressAnalytics_ = Array::make();
    bool logAnalyticsToConsole_ = false;
    std::int32_t logConsoleLevel_ = -1;
    std::int32_t logReportLevel_ = -1;
    std::uint32_t logRecordBatchSize_ = 200;
    std::uint32_t logWWANSleepInterval_ = 30;
    std::uint32_t logWiFiSleepInterval_ = 15;
    std::uint32_t logWiFiSendBatchSize_ = 25;
    std::uint32_t logMaxFiles_ = 200;
    std::optional<std::string> configurationUrl_;
    std::optional<std::string> masterConfigurationUrl_;
    std::optional<std::string> pushRegistrationUrl_;
    std::optional<std::string> notificationUrl_;
    std::optional<std::string> defaultWorkingConfigId_;
    Ref<KXConfiguredAction> appDidStartAction_;
    bool displayViaShakeAction_ = false;
    bool displayViaSetting_ = false;
    bool displayViaStatusDoubleTap_ = false;
    bool displayViaOverlay_ = false;
    bool preserveMasterState_ = false;
    bool preserveWorkingState_ = false;
    std::optional<std::string> userDataSourceId_;

    // Results of the last script run, written under the script lock. Callers on other threads
    // take theirs from the invocation itself: these are overwritten by whichever run comes next.
    Value lastResult;
    Ref<Dictionary> lastResults = Dictionary::make();
    // lastResults read under the script lock, for readers on any thread.
    Ref<Dictionary> getLastResults();

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }

    // A configuration from a property list whose "KXClass" is "KXConfig"; absent (logged)
    // otherwise. onCreate has run on the calling thread before it is answered.
    static Ref<KXConfig> configWithPropertyList(const Value& plist);
    // Installs the configuration into the managers' registries of the current configuration,
    // in a fixed order: resources, styles, layouts, actions with global prompts and lookups,
    // data sources, screens, then the root screen id.
    static bool apply(const Ref<KXConfig>& config);
    // Finishes a new configuration: analytics that cannot be suppressed are put back. Run by the
    // thread making it, before anyone else sees it: a configuration made on a worker is still
    // being finished there (its uid given, its file saved) while another thread would read it.
    void onCreate();

    // Startup resources: the resource definitions whose "loadPolicy" is 2. The three checks
    // stop at the first definition that answers yes.
    bool missingStartupResources();
    bool expiredStartupResources();
    bool missingOrExpiredStartupResources();
    // Downloads every startup resource that is remote and expired (or not cached) on one
    // network queue, whose one progress value goes to the progress receiver; the notify
    // receiver is sent configResourcesDidLoad: once, on the main thread, when the queue is done.
    // NO when the internet is not reachable or nothing needed downloading.
    // `checked`, when given, is the list expiredStartupDownloads made: the resources are not
    // looked at again.
    bool loadStartupResourcesWithProgressDelegateAndNotifyDelegate(const Ref<Object>& progressDelegate,
                                                                  const Ref<Object>& notifyDelegate,
                                                                  const Ref<Array>& checked = nullptr);
    // The same, for downloads whose URLs read values from sources still loading: they are made
    // once those have loaded (`waited` names the sources waited for once already), and the notify
    // receiver hears of their end then, or that there were none.
    bool startStartupDownloads(const Ref<Object>& progressDelegate, const Ref<Object>& notifyDelegate,
                               const Ref<Array>& checked, std::vector<Weak<Object>> waited);
    // Whether deciding which startup resources are expired asks a server (cache policies 2 and
    // 4 of remote resources): a request with a time-out, so never on the main thread.
    bool startupResourceCheckAsksServer() const;
    // The remote startup resources that are missing or expired, each looked at once (may ask
    // servers; any thread).
    Ref<Array> expiredStartupDownloads();
    // The queue's reports (main thread).
    void loadStartupRequestDidFinish(Ref<KXHTTPRequest> request);
    void loadStartupRequestDidFail(Ref<KXHTTPRequest> request);
    void loadStartupQueueDidFinish(Ref<Object> queue);
    Ref<KXNetworkQueue> resourceQueue() const { return resourceQueue_; }

    // The script engine. Runs happen on the calling thread, one at a time under the script
    // lock: a worker never waits for the main thread, so a main thread that waits for a worker
    // cannot deadlock with it.
    //
    // Inserts the script libraries (the master configuration's first, unless this is the
    // master) and the shell that runs each script's main().
    void loadScriptEngineLibs();
    // Runs "kxse_script" with "kxse_inputs" (any object; an empty dictionary when absent) as
    // the page's inputs object. The script's main()
    // result as text, or absent when it is empty, throws or cannot run (logged). When asked,
    // the page's results object comes back through `results` (empty when the run failed).
    Value invokeScriptEngineWithDictionary(const Ref<Dictionary>& invocation, Ref<Dictionary>* results = nullptr);
    // `name` (the script's id, "kxse_name") only names the script in what is logged.
    Value invokeScriptEngineScriptWithInputs(const Value& script, const Value& inputs,
                                             Ref<Dictionary>* results = nullptr, const Value& name = {});
    // The page engine, made on first use; use it under the script lock.
    plat::ScriptEngine& scriptEngine();

    void addStyle(const Ref<KXStyle>& style);
    void addLayout(const Ref<KXLayout>& layout);
    void addAction(const Ref<KXAction>& action);
    void addPrompt(const Ref<KXPrompt>& prompt);
    void addLookup(const Ref<KXLookup>& lookup);
    void addResourceDefinition(const Ref<KXResourceDefinition>& definition);
    void addDataSourceDefinition(const Ref<KXDataSourceDefinition>& definition);
    void addControllerDefinition(const Ref<KXControllerDefinition>& definition);
    void addRegion(const Value& region);

    // Writes the configuration: a path beginning "/" as is, a name ending "plist" in the
    // documents folder, any other name as "Definitions/<name>.plist" there; without a path the
    // uid is the name. Only a file inside the home is written (links followed); failures are
    // logged and answered false, with why in `why`.
    [[nodiscard]] bool saveAs(const Value& path, std::string* why = nullptr);
    [[nodiscard]] static bool saveConfigInFolder(const Ref<KXConfig>& config, const Value& folder);
    // "<nameRoot>.plist" in the folder of the documents folder (the documents folder itself
    // without one); only inside the documents folder.
    [[nodiscard]] static bool saveDataWithNameRootInFolder(const Data& data, const Value& nameRoot, const Value& folder);
    // Writes configuration bytes atomically to the path when it lies inside `confinedTo` once
    // links are followed, making its folder; false when refused or failed, with why in `why`.
    [[nodiscard]] static bool writeConfigData(const Data& data, const std::string& path, const std::string& confinedTo,
                                              std::string* why = nullptr);
    // Whether a uid can name a file: no "/", no NUL byte, not "." or "..".
    static bool isSafeFileNameRoot(std::string_view nameRoot);

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }

private:
    // The mistakes of the configuration that nothing at run time would name: an id two
    // definitions of one kind share (and which one is used), a style id no style defines (a
    // screen's ...StyleId keys, a layout leaf's styles), a format that does not exist (a
    // prompt's, a list's primarySortFormat). One line each, once for the configuration however
    // often it is installed; run once its styles are installed.
    void reportMistakes();
    std::atomic<bool> mistakesReported_{false};

    struct ScriptRun {
        Value result;
        Ref<Dictionary> results;
    };
    ScriptRun runScriptLocked(const Ref<Dictionary>& invocation);
    void loadScriptEngineLibsLocked();
    void insertLibraries(const KXConfig& owner);
    // Tells the configuration manager waiting for the startup resources that one arrived.
    void noteStartupProgress();

    // Declared before the engine, which keeps a plain pointer to it.
    std::shared_ptr<plat::ScriptHost> scriptHost_;
    std::shared_ptr<plat::ScriptEngine> scriptEngine_;
    Ref<KXNetworkQueue> resourceQueue_;
    Ref<Object> startupNotifyDelegate_;
    bool scriptEngineLibsLoaded_ = false;
    // Held while a script runs, on purpose: the configuration's one script engine runs one
    // script at a time, and a script's calls to the application are refused, so a run calls out
    // only to read its libraries' text from the delegate before the first. Taken after a
    // KXLogAfterLock: what a run logs is logged once it is let go.
    plat::RecursiveMutex scriptLock_;
};

}  // namespace kx
