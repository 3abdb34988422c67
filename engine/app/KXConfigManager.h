#pragma once
// The configuration manager. Every process-wide manager keeps its registry in the current-data
// dictionary of the configuration being shown: one slot per kind of configuration ("master",
// "working", "sub"), so switching between master and working configuration switches every
// registry at once and each survives the switch back.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace plat {
class View;
class ViewController;
}

namespace kx {

class Array;
class Dictionary;
class KXConfig;

// The uid of the configuration shown when no master configuration can be had.
inline constexpr const char* kKXEmergencyConfigUid = "kxemergency";

class KXConfigManager : public Object {
    KX_DECLARE_CLASS(KXConfigManager)

public:
    KXConfigManager();

    static const Ref<KXConfigManager>& sharedInstance();

    // ---- configurations held (main thread)
    Value folderName() const;  // "Definitions"
    void setFolderName(const Value& name);
    // The registry: uid to record; holds neither the master nor the inspector.
    Ref<Dictionary> configInfos() const;
    Ref<Dictionary> masterConfigInfo() const;
    void setMasterConfigInfo(Ref<Dictionary> info);
    Ref<Dictionary> inspectorConfigInfo() const;
    void setInspectorConfigInfo(Ref<Dictionary> info);
    Ref<KXConfig> masterConfig() const;
    void setMasterConfig(Ref<KXConfig> config);
    Ref<KXConfig> workingConfig() const;
    void setWorkingConfig(Ref<KXConfig> config);
    Ref<KXConfig> currentConfig() const;
    void setCurrentConfig(Ref<KXConfig> config);
    Ref<KXConfig> savedConfig() const;
    void setSavedConfig(Ref<KXConfig> config);
    // Root screens kept for a return to a configuration.
    Ref<plat::ViewController> masterRoot() const;
    void setMasterRoot(Ref<plat::ViewController> root);
    Ref<plat::ViewController> workingRoot() const;
    void setWorkingRoot(Ref<plat::ViewController> root);
    Ref<plat::ViewController> savedRoot() const;
    void setSavedRoot(Ref<plat::ViewController> root);
    // The operation parked while startup resources load.
    Ref<Dictionary> configOperationHold() const;
    void setConfigOperationHold(Ref<Dictionary> operation);

    // Which configurations are the master, the working and the shown one, by uid: the uid of
    // the configuration object when one is set, else the uid given here (hosts and tests that
    // have no configuration objects). An empty optional means there is no such configuration;
    // a present but absent uid is a configuration without one.
    void setMasterConfigUid(std::optional<Value> uid);
    void setWorkingConfigUid(std::optional<Value> uid);
    void setCurrentConfigUid(std::optional<Value> uid);
    std::optional<Value> masterConfigUid() const;
    std::optional<Value> workingConfigUid() const;
    std::optional<Value> currentConfigUid() const;

    // ---- current data
    // The slot dictionary for the name, created empty when absent. Never null.
    Ref<Dictionary> getConfigData(std::string_view slot);
    // The current configuration's slot, or null when none is shown.
    Ref<Dictionary> getCurrentData();
    // The container under the key in the current slot, created and kept when absent; null
    // when no configuration is shown.
    Ref<Dictionary> getCurrentDataDict(std::string_view key);
    Ref<Array> getCurrentDataArray(std::string_view key);
    // NO (stored) when absent; NO without a current configuration.
    bool getCurrentDataBool(std::string_view key);
    void setCurrentDataBoolValueForKey(bool value, std::string_view key);
    // The empty string (stored) when absent; absent without a current configuration.
    Value getCurrentDataString(std::string_view key);
    // Absent text is kept as the empty string, so that readers never meet a missing entry.
    void setCurrentDataStringValueForKey(const Value& value, std::string_view key);

    // ---- settings store (preferences "kx_setting_<config uid>_<key>", or "kx_setting_<key>"
    // when shared; "(null)" stands for the uid while no configuration is shown). A keychain
    // value leaves "[SECURED]" in the preferences and lives in the item whose account is the
    // application id and whose service is the preference key, as text. Keys that begin with
    // "kx_" are the engine's own: saving or clearing one is refused (logged), reading takes it
    // as is. Every change is synchronized at once (once per batch).
    // A nil value changes nothing; a failed keychain store leaves the old entry. NO when the
    // value could not be stored, with why in `why` (a refused key, a value the store cannot
    // hold, preferences that could not be written): a change the preferences' file did not
    // take is taken back, so that this life reads what the next one will.
    [[nodiscard]] bool saveSettingValueForKeySharedUseKeychain(const Value& value, const Value& key, bool shared,
                                                               bool useKeychain, std::string* why = nullptr);
    Value getSettingValueForKeyShared(const Value& key, bool shared);
    // NO when the key was refused (or is no key), or the preferences could not be written.
    [[nodiscard]] bool clearSettingValueForKeyShared(const Value& key, bool shared, std::string* why = nullptr);
    // The keys listed in `keychainKeys` are secured: one the keychain refuses keeps its
    // previous entry, and the batch answers NO (the other values are stored). A refused key
    // answers NO too. Preferences that could not be written keep none of the batch.
    [[nodiscard]] bool saveSettingsSharedUseKeychainForKeys(const Ref<Dictionary>& settings, bool shared,
                                                            const Ref<Array>& keychainKeys, std::string* why = nullptr);
    // The values found, keyed by their full preference keys; null when a keychain read failed.
    Ref<Dictionary> getSettingsForKeysShared(const Ref<Array>& keys, bool shared);
    // NO when a key was refused (the others are cleared), or the preferences could not be
    // written (none is cleared).
    [[nodiscard]] bool clearSettingsForKeysShared(const Ref<Array>& keys, bool shared, std::string* why = nullptr);

    // Makes the configuration current and installs it into its slot's registries at once,
    // without the step machine or a root screen; null drops the focus.
    void focusConfig(const Ref<KXConfig>& config);

    // Makes a configuration current for the calling thread alone while the object lives: what
    // that thread reads and registers goes to the configuration's slot, while every other
    // thread keeps the configuration on screen. Scopes nest; null changes nothing.
    class ThreadFocus {
    public:
        explicit ThreadFocus(Ref<KXConfig> config);
        ~ThreadFocus();
        ThreadFocus(const ThreadFocus&) = delete;
        ThreadFocus& operator=(const ThreadFocus&) = delete;

    private:
        Ref<KXConfig> previous_;
        bool active_ = false;
    };

    // Makes a slot current for the calling thread's registries alone while the object lives:
    // work done on behalf of what belongs to a configuration that is not the current one (a
    // source's load ending, a set-up held back until a value came) reads and registers in that
    // configuration's tables. Scopes nest, and win over a ThreadFocus; none changes nothing.
    class SlotFocus {
    public:
        explicit SlotFocus(std::optional<std::string> slot);
        ~SlotFocus();
        SlotFocus(const SlotFocus&) = delete;
        SlotFocus& operator=(const SlotFocus&) = delete;

    private:
        std::optional<std::string> previous_;
        bool active_ = false;
    };

    // Whether this thread has a configuration in focus of its own (a ThreadFocus).
    static bool threadFocused();

    // Installing a configuration into its slot's registries: one installed under a ThreadFocus
    // (before it is shown, as the user record's source is loaded at launch) marks the slot, and
    // the install that shows the same configuration next takes the mark (true: what the first
    // install made live is the configuration's own and stays). Main thread.
    void noteInstalledAhead(const Ref<KXConfig>& config);
    bool takeInstalledAhead(const Ref<KXConfig>& config);

    // Forgets the registry, every configuration, root screen and slot.
    void removeAllObjects();

    // The name of the slot the current configuration uses, or none.
    std::optional<std::string> currentSlotName() const;
    // The slots made so far.
    std::vector<std::string> slotNames() const;

    // ---- registry
    static bool configInfosLoaded();
    Ref<KXConfig> loadConfigFromPath(const Value& path);
    // A new registry record; may give the configuration a uid. An absent path means none.
    Ref<Dictionary> getInfoForConfigAtPath(const Ref<KXConfig>& config, const Value& path);
    void addConfigInfo(const Ref<Dictionary>& info);
    void removeConfigInfo(const Value& uid);
    Ref<Dictionary> getConfigInfo(const Value& uid);
    bool configAvailable(const Value& uid);
    Ref<KXConfig> loadConfig(const Value& uid);
    // NO when nothing was deleted: the master, a uid the registry does not hold, or one whose
    // file could not be removed (why in `why`), which would bring it back at the next launch.
    [[nodiscard]] bool deleteConfig(const Value& uid, std::string* why = nullptr);
    // NO when a file of the registry's folder could not be removed (why in `why`, the first):
    // the configurations whose files stay are kept on record, as the next launch would find them.
    [[nodiscard]] bool deleteAllConfigs(std::string* why = nullptr);
    // For worker threads: read the registry file and the configuration directly.
    static Ref<Dictionary> loadConfigInfoDirectly(const Value& uid);
    static Ref<KXConfig> loadConfigDirectly(const Ref<Dictionary>& info);
    // Forgets the class-wide state (loaded flag, last update requests): a fresh process.
    static void resetForTesting();

    // ---- start-up load and refresh (main thread)
    // The start-up load. Off the main thread it fetches what it needs from the network in place
    // and has ended when it returns. On the main thread, which never waits on a server, the
    // master's download and the update checks run on workers, and the load goes on on the main
    // thread as each hands its answer back: it may still be under way when this returns
    // (startupLoadPending), and `ended`, when given, runs on the main thread once it is over.
    // Answers whether the load ended before returning (`ended` is not called then).
    bool loadConfigInfosThen(std::function<void()> ended);
    void loadConfigInfos() { loadConfigInfosThen(nullptr); }
    // A start-up load whose network part is still on a worker (main thread).
    bool startupLoadPending() const;
    void refreshConfigInfos();
    void refreshConfigInfosFromBundleWithWorkingConfigId(bool fromBundle, const Value& workingUid);
    void copyConfigsFromBundle();

    // ---- download and update
    // The body bytes, or absent. Synchronous; any thread. An absent date forces the fetch.
    static Value downloadConfigDataIfChangedSince(const Value& url, const Value& date);
    static Ref<KXConfig> configFromConfigData(const Value& data);
    Value downloadUpdatedConfigDataIfChangedSince(const Ref<KXConfig>& config, const Value& date);
    Ref<KXConfig> updateConfigIfChangedSince(const Ref<KXConfig>& config, const Value& date);
    // updateConfigIfChangedSince in its parts, for a caller that fetches elsewhere: the resolved
    // update URL when an update is due (its request is counted then), and the configuration the
    // fetched bytes give (absent bytes: none).
    std::optional<Value> updateUrlIfDue(const Ref<KXConfig>& config);
    Ref<KXConfig> updatedConfigFromData(const Ref<KXConfig>& config, const Value& data);
    // Whether fetching the URL with this date may wait on a server (the update mode and the
    // forced update decide; a local file never does).
    static bool fetchAsksTheNetwork(const Value& url, const Value& date);
    Ref<KXConfig> updateConfig(const Ref<KXConfig>& config);
    Ref<KXConfig> updateConfigIfModified(const Ref<KXConfig>& config);
    // Start the worker threads that hand the operation back to nextConfigStep.
    void downloadConfigStep(const Ref<Dictionary>& operation);
    void updateConfigStep(const Ref<Dictionary>& operation);

    // ---- the registry of the engine's applications on the device
    // The name of the device-wide pasteboard that holds it, and its type.
    static constexpr const char* kAppRegistryPasteboard = "org.kx.engine.applications";
    static constexpr const char* kAppRegistryType = "kxapplications";
    // Writes this application's entry, drops entries of applications no longer installed (whose
    // id, as a URL scheme, cannot be opened) and answers the registry, by application id.
    Ref<Dictionary> updateAppRegistry();

    // ---- configuration analysis (any thread; reads only the configuration it loads)
    // The findings (KXAnalysisMessage) for the configuration: broken style, layout, action,
    // data-source and screen references, and local files that are missing. Never null.
    Ref<Array> analyzeConfig(const Value& uid);
    static bool configHasDatasourceDefinitionWithUid(const Ref<KXConfig>& config, const Value& uid);
    static bool configHasLayoutWithUid(const Ref<KXConfig>& config, const Value& uid);
    static bool configHasActionWithUid(const Ref<KXConfig>& config, const Value& uid);
    static bool configHasControllerDefinitionWithUid(const Ref<KXConfig>& config, const Value& uid);
    // Also true for a built-in style.
    static bool configHasStyleWithUid(const Ref<KXConfig>& config, const Value& uid);
    // A URL ("file://..." or holding "//") as it is; else the data URL of the configuration's
    // resource of that id; else the standard bundle resource's URL.
    static Value urlStringForResourceInConfig(const Value& resource, const Ref<KXConfig>& config);
    static bool resourceIsLocalButMissingForConfig(const Value& resource, const Ref<KXConfig>& config);

    // ---- the step machine (main thread)
    void downloadConfigAsId(const Value& url, const Value& uid);
    void downloadConfigAndActivateAsIdAnimated(const Value& url, const Value& uid, bool animated);
    void downloadConfigAndDisplayAsIdAnimated(const Value& url, const Value& uid, bool animated);
    void downloadConfigAndCallAsIdAnimated(const Value& url, const Value& uid, bool animated);
    void activateConfigAnimated(const Value& uid, bool animated);
    void showConfigAnimated(const Ref<KXConfig>& config, bool animated);
    void showConfigIdAnimated(const Value& uid, bool animated);
    void displayConfigAnimated(const Value& uid, bool animated);
    void callConfigAnimated(const Value& uid, bool animated);
    void makeConfigCurrentAnimated(const Ref<KXConfig>& config, bool animated);
    // The configuration the working configuration's display shows when there is none (no
    // master could be had): no screens, so its root is the emergency screen. The one already
    // current is reused.
    Ref<KXConfig> emergencyConfig();
    // Why the launch has no master configuration (its URL and what answered), for the
    // emergency screen to say; empty while there is one.
    std::string masterFailure() const;
    // What the last configuration download on this thread failed with ("status 404", the
    // transport's error); empty after one that succeeded.
    static std::string lastDownloadFailure();
    void displayMasterConfig(bool animated);
    void displayWorkingConfig(bool animated);
    void restoreConfig(bool animated);
    void restartCurrentConfig(bool animated);
    void logConfigSwitchTo(const Value& kind, const Value& uid);
    // One pass of the machine over the operation; re-entered until its step is "end".
    void nextConfigStep(const Ref<Dictionary>& operation);
    // Whether an operation is under way or waits for one, or a start-up load waits for the
    // server (main thread). Whatever the console level lets through, this is how a host hears
    // that a switch is over.
    bool configOperationUnderWay() const;
    // Completion of a configuration's startup resources.
    void configResourcesDidLoad(const Ref<KXConfig>& config);
    // An operation that stays this long (seconds) in one step without progress is given up, so
    // that the switches waiting behind it can run.
    static constexpr double kConfigOperationTimeLimit = 120;
    // Progress of the operation under way outside the machine (a startup resource arrived):
    // its time limit starts again. Main thread.
    void noteConfigOperationProgress();
    // Absent: the first try.
    void invokeConfigDidShowAction(const Value& retryCount);
    // Ties the next operation started to the action run of `runToken` (main thread): the run
    // is over only when that operation is, and hears how it ended through the action manager's
    // configOperationDidEnd, with the reason `failure: <cause>` when nothing was shown (a
    // download-only operation: when nothing was downloaded). untieNextOperation clears the tie
    // and says whether an operation took it.
    void tieNextOperationToRun(std::uint64_t runToken, std::string failure);
    bool untieNextOperation();

private:
    Ref<Dictionary> slotLocked(std::string_view slot);
    Ref<Dictionary> currentSlotLocked();
    std::optional<std::string> currentSlotNameLocked() const;
    std::optional<Value> masterUidLocked() const;
    std::optional<Value> workingUidLocked() const;
    std::optional<Value> currentUidLocked() const;

    // The working or master configuration already in use for this uid, when the file of its
    // record has not changed since the record was made; else nothing.
    Ref<KXConfig> liveConfigIfUnchanged(const Value& uid, const Ref<Dictionary>& record);

    // The start-up load's stages (KXConfigManagerStartup.cpp): what one load knows between them,
    // and what a worker hands back to the next stage.
    struct StartupLoad;
    struct StartupAnswer;
    bool startupLocalPart(StartupLoad& load);
    void startupFetch(const Ref<StartupLoad>& load, const char* threadName, const Value& url, const Value& date,
                      void (KXConfigManager::*then)(Ref<StartupLoad>, StartupAnswer));
    void startupMasterDownloaded(Ref<StartupLoad> load, StartupAnswer answer);
    void startupUpdateMaster(const Ref<StartupLoad>& load);
    void startupUpdateWorking(const Ref<StartupLoad>& load);
    void startupMasterUpdated(Ref<StartupLoad> load, StartupAnswer answer);
    void startupWorkingUpdated(Ref<StartupLoad> load, StartupAnswer answer);
    void startupEnd(const Ref<StartupLoad>& load);

    // The update URL of the configuration, chosen by the source order and resolved; none when
    // no source names one.
    std::optional<Value> resolvedUpdateUrl(const Ref<KXConfig>& config);

    // Worker-thread bodies of downloadConfigStep and updateConfigStep.
    void asyncDownload(Ref<Dictionary> operation);
    void asyncUpdate(Ref<Dictionary> operation);
    void checkStartupResourcesStep(const Ref<Dictionary>& operation);
    void resourcesConfigStep(const Ref<Dictionary>& operation);
    void animateOut(const Ref<Dictionary>& operation);
    void animateIn(const Ref<Dictionary>& operation);
    friend struct KXConfigSteps;

    // One lock for every field: worker threads (download, update, analysis) read and
    // register records while the main thread shows configurations. What a change lets go of (a
    // screen, a configuration, a slot's live sources) is let go of after it: a screen's end logs,
    // the logger asks this manager for the current configuration, and a sink may hand the line to
    // another thread that asks it too.
    mutable plat::RecursiveMutex lock_;
    Ref<Dictionary> configData_;
    Value folderName_;
    Ref<Dictionary> configInfos_;
    Ref<Dictionary> masterConfigInfo_;
    Ref<Dictionary> inspectorConfigInfo_;
    Ref<KXConfig> masterConfig_;
    Ref<KXConfig> workingConfig_;
    Ref<KXConfig> currentConfig_;
    Ref<KXConfig> savedConfig_;
    Ref<plat::ViewController> masterRoot_;
    Ref<plat::ViewController> workingRoot_;
    Ref<plat::ViewController> savedRoot_;
    Ref<Dictionary> configOperationHold_;
    std::optional<Value> masterUid_;
    std::optional<Value> workingUid_;
    std::optional<Value> currentUid_;
    // Configuration operations run one at a time (main thread): the one under way, those
    // started meanwhile, and the fade's overlay while it is on screen.
    Ref<Dictionary> configOperationInFlight_;
    Ref<Array> configOperationQueue_;
    // The fence of the operation under way: an operation carries the number it was admitted
    // with, and one whose number is no longer current (given up, or forgotten by
    // removeAllObjects) is dropped when it comes back. Zero: none under way.
    std::int64_t configOperationFence_ = 0;
    std::int64_t configOperationFenceCounter_ = 0;
    // When the operation under way last moved (seconds since the reference date).
    double configOperationLastPass_ = 0;
    Ref<plat::View> configOverlay_;
    // The configurations whose did-show actions led, one showing the next, to the one whose
    // did-show action runs now (itself last); null when none runs. An operation that action
    // starts carries the chain on, and one that would show a configuration of it again is
    // refused: configurations whose did-show actions show each other would flip for ever.
    Ref<Array> didShowChain_;
    // While the did-show action is being invoked (it may end before the invocation returns).
    bool didShowInvoking_ = false;
    // The tie of the next operation to an action run (see tieNextOperationToRun).
    std::uint64_t nextOperationRun_ = 0;
    std::string nextOperationFailure_;
    bool nextOperationTied_ = false;
    std::string masterFailure_;
    // The start-up load under way; a hand-back for another one (replaced, or forgotten by
    // removeAllObjects) is dropped.
    Ref<StartupLoad> startupLoad_;
};

}  // namespace kx
