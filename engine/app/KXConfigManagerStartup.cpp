// The start-up load that builds the registry when the application first becomes active, the
// refresh that rescans the installed configurations, and the copy of the bundle's ones.
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXRegion.h"
#include "engine/app/KXConfigManagerFiles.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXSerialize.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace kx {

namespace {

constexpr std::string_view kMasterUid = "kxmaster";

Value errorDescription(const Ref<Error>& error) { return error ? Value(error->localizedDescription()) : Value(); }
Value errorReason(const Ref<Error>& error) { return error ? error->localizedFailureReason() : Value(); }

// Copies one of the bundle's top-level configurations ("inspector", "masterConfig") into the
// Documents folder, with the start-up messages. Why the copy could not be made, when it could
// not ("" when it was made or the bundle has none).
std::string copyBundleFile(std::string_view name, const char* missingMessage, const char* copyErrorMessage,
                           bool missingIsExpected = false) {
    auto source = plat::Bundle::mainBundle()->pathForResource(name, "plist");
    if (!source) {
        _KXLogVerbose(missingIsExpected ? kKXLogInfo : kKXLogWarning, missingMessage);
        return {};
    }
    Ref<Error> error;
    // The description names the file it was to be written to, and so the disk that refused it.
    if (!plat::FileManager::copyItemAtPath(*source, config_files::documentsPath(std::string(name) + ".plist"), &error)) {
        _KXLogVerbose(kKXLogCritical, copyErrorMessage, errorDescription(error), errorReason(error));
        return error ? error->localizedDescription() : std::string("it could not be copied");
    }
    return {};
}

void copyInspectorFromBundle() {
    copyBundleFile("inspector", "Can't locate inspector.plist in bundle.",
                   "Can't copy inspector.plist\nError: %@\nReason: %@\nThe bundle's copy is read where it is.");
}

std::string copyMasterFromBundle() {
    // A bundle that names its master configuration's URL is meant to download it: no warning.
    Value url = plat::Bundle::mainBundle()->objectForInfoDictionaryKey("KXMasterConfigurationUrl");
    return copyBundleFile("masterConfig", "Can't locate masterConfig.plist in bundle. Will check for download URL later.",
                          "Can't copy masterConfig.plist\nError: %@\nReason: %@\nThe bundle's copy is read where it is.",
                          url.isString() && !url.str().empty());
}

// The registry file is a cache of the configurations' records, rebuilt from their files: one
// that stays is read only for a file unchanged since it was written, and is said.
void removeRegistryFile() {
    const std::string path = config_files::registryPath();
    if (Ref<Error> error; plat::FileManager::fileExistsAtPath(path) && !plat::FileManager::removeItemAtPath(path, &error)) {
        _KXLogVerbose(kKXLogWarning, "Unable to remove the Config list: %@", errorDescription(error));
    }
}

// The configuration files of a folder: names ending ".plist", or nothing when the folder
// cannot be listed.
std::optional<std::vector<std::string>> plistNames(const std::string& folder) {
    auto names = plat::FileManager::contentsOfDirectoryAtPath(folder);
    if (!names) return std::nullopt;
    std::vector<std::string> out;
    for (const std::string& name : *names) {
        if (name.ends_with(".plist")) out.push_back(name);
    }
    return out;
}

// Dates in the registry file keep whole seconds only, so a file counts as newer than its
// record only when it is a whole second later.
bool isNewer(const Value& fileDate, const Value& recordDate) {
    const Date* file = fileDate.date();
    const Date* record = recordDate.date();
    if (!file) return false;
    return std::floor(file->sinceReferenceDate) > std::floor(record->sinceReferenceDate);
}

// A master configuration's uid may neither be missing nor be "masterConfig".
void fixMasterUid(KXConfig& master, const char* missingMessage) {
    Value uid = master.uid();
    if (!config_files::hasUid(uid)) {
        _KXLogVerbose(kKXLogWarning, missingMessage);
        master.uid_ = std::string(kMasterUid);
    } else if (uid.str() == "masterConfig") {
        _KXLogVerbose(kKXLogWarning, "The uid 'masterConfig' is never allowed. Using 'kxmaster'");
        master.uid_ = std::string(kMasterUid);
    }
}

// Puts a bundle configuration into the Documents folder under its target name; false when the
// copy failed.
bool installBundleConfig(const std::string& source, const std::string& fileName, const std::string& target,
                         int replaceLevel) {
    std::string targetName = plat::lastPathComponent(target);
    if (targetName != fileName) {
        _KXLogVerbose(kKXLogInfo, "Renaming bundle Config.\nOld name: %@\nNew name: %@", fileName, targetName);
    }
    if (plat::FileManager::fileExistsAtPath(target)) {
        _KXLogVerbose(replaceLevel, "Replacing Config file: %@", targetName);
        // The copy below would fail for the file that stayed, with the removal's reason lost.
        if (Ref<Error> error; !plat::FileManager::removeItemAtPath(target, &error)) {
            _KXLogVerbose(kKXLogCritical, "Can't replace Config file: %@\nError: %@\nReason: %@", fileName,
                          errorDescription(error), errorReason(error));
            return false;
        }
    }
    Ref<Error> error;
    if (!plat::FileManager::copyItemAtPath(source, target, &error)) {
        _KXLogVerbose(kKXLogCritical, "Can't copy Config file: %@\nError: %@\nReason: %@", fileName,
                      errorDescription(error), errorReason(error));
        return false;
    }
    return true;
}

// The Definitions file a configuration read from `fileName` belongs in; a configuration
// without uid is named by its file first.
std::string definitionTarget(KXConfig& config, const std::string& fileName, const std::string& definitions) {
    if (!config_files::hasUid(config.uid())) {
        config.uid_ = config_files::nameWithoutPlist(fileName);
        _KXLogVerbose(kKXLogCritical, "Detected Config without uid. Using file name: %@", config.uid());
    }
    return plat::stringByAppendingPathComponent(definitions, config_files::configFileName(config.uid()));
}

void storeOrRemove(plat::UserDefaults& defaults, std::string_view key, const std::optional<std::string>& value) {
    if (value && !value->empty()) {
        defaults.setObjectForKey(Value(*value), key);
    } else {
        defaults.removeObjectForKey(key);
    }
}

}  // namespace

// What one start-up load carries from one stage to the next.
struct KXConfigManager::StartupLoad {
    std::function<void()> ended;
    Value folder;
    std::string bundleVersion;
    bool firstRun = false;
    bool definitionsHeldFiles = false;
    bool upgraded = false;
    std::string masterPath;
    Ref<KXConfig> master;
    bool downloaded = false;
    Value resolvedUrl;
    Value workingUid;
    bool pending = false;  // a stage ran on a worker: `ended` is due
};

// What a fetch of the start-up load hands to the next stage: the bytes, or why none came.
struct KXConfigManager::StartupAnswer {
    Value data;
    std::string failure;
};

bool KXConfigManager::startupLoadPending() const {
    std::lock_guard guard(lock_);
    return startupLoad_ && startupLoad_->pending;
}

bool KXConfigManager::loadConfigInfosThen(std::function<void()> ended) {
    auto load = std::make_shared<StartupLoad>();
    load->ended = std::move(ended);
    {
        Ref<StartupLoad> replaced;  // let go of after the lock
        std::lock_guard guard(lock_);
        // A load still waiting for a worker is replaced: its answer is dropped when it comes.
        replaced = std::exchange(startupLoad_, load);
    }
    if (!startupLocalPart(*load)) {
        std::lock_guard guard(lock_);
        if (startupLoad_ == load) startupLoad_.reset();
        return true;
    }

    Value url = plat::Bundle::mainBundle()->objectForInfoDictionaryKey("KXMasterConfigurationUrl");
    if (!load->master && !NSStringAdditions::isEmpty(url) && url.isString()) {
        _KXLogVerbose(kKXLogInfo, "Attempting to obtain masterConfig from URL: %@", url);
        // There is no configuration yet to read configuration macros from: they are kept.
        // The application's own setting: configured text.
        Value itemUrl = Value::configured(plat::replaceOccurrences(url.str(), "$CONFIG(", "$ITEM("));
        // The macros are named back in the configured text only: a value's own "$ITEM(" stays.
        Value resolved = KXConfiguredText::withConfiguredRuns(
            KXMacroManager::sharedInstance()->resolveMarkedWithItemAndKeyIncludeLookups(itemUrl, {}, {}, true),
            [](std::string_view run) { return plat::replaceOccurrences(std::string(run), "$ITEM(", "$CONFIG("); });
        if (const KXConfiguredText* parts = KXConfiguredText::of(resolved)) resolved = Value(parts->text());
        _KXLogVerbose(kKXLogInfo, "Resolved URL: %@", resolved);
        load->resolvedUrl = resolved;
        startupFetch(load, "Download Config thread", resolved, Value(), &KXConfigManager::startupMasterDownloaded);
    } else {
        startupUpdateMaster(load);
    }
    std::lock_guard guard(lock_);
    return !load->pending;
}

void KXConfigManager::startupFetch(const Ref<StartupLoad>& load, const char* threadName, const Value& url,
                                   const Value& date, void (KXConfigManager::*then)(Ref<StartupLoad>, StartupAnswer)) {
    // Off the main thread, or for what needs no server (a local file, an update mode that never
    // fetches), the fetch runs in place.
    if (!plat::Thread::isMainThread() || !fetchAsksTheNetwork(url, date)) {
        StartupAnswer answer;
        answer.data = downloadConfigDataIfChangedSince(url, date);
        answer.failure = lastDownloadFailure();
        (this->*then)(load, std::move(answer));
        return;
    }
    {
        std::lock_guard guard(lock_);
        load->pending = true;
    }
    Weak<KXConfigManager> weak = std::static_pointer_cast<KXConfigManager>(self());
    // The worker only asks the server; what it brings is applied on the main thread, so an
    // application that ends meanwhile (its end cancels the request, and the main loop no longer
    // serves hand-backs) is left with nothing half-applied.
    auto handBack = [weak, load, then](StartupAnswer answer) {
        plat::performOnMainThread(
            [weak, load, then, answer = std::move(answer)]() mutable {
                Ref<KXConfigManager> me = weak.lock();
                if (!me) return;
                {
                    std::lock_guard guard(me->lock_);
                    if (me->startupLoad_ != load) return;
                }
                ((*me).*then)(load, std::move(answer));
            },
            false);
    };
    // The application ends: the load ends with it, and nothing of what was asked is applied.
    auto drop = [weak, load] {
        if (Ref<KXConfigManager> me = weak.lock()) {
            std::lock_guard guard(me->lock_);
            load->pending = false;
            if (me->startupLoad_ == load) me->startupLoad_.reset();
        }
    };
    std::string name = threadName;
    bool started = plat::Thread::detach(name, [name, url, date, handBack, drop] {
        _KXLogVerbose(kKXLogInfo, "Starting thread: %@", name);
        StartupAnswer answer;
        answer.data = downloadConfigDataIfChangedSince(url, date);
        answer.failure = lastDownloadFailure();
        _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", name);
        if (plat::Thread::ending()) {
            drop();
            return;
        }
        handBack(std::move(answer));
    });
    if (started) return;
    if (plat::Thread::ending()) {
        drop();
        return;
    }
    // Without a thread the load still has to end: as if nothing had come.
    _KXLogVerbose(kKXLogCritical, "Can't start thread: %@", name);
    StartupAnswer none;
    none.failure = "no thread could be started to fetch it";
    handBack(std::move(none));
}

bool KXConfigManager::startupLocalPart(StartupLoad& load) {
    {
        std::lock_guard guard(lock_);
        configInfos_ = Dictionary::make();
    }
    Value folder = folderName();
    if (NSStringAdditions::isEmpty(folder)) return false;
    load.folder = folder;
    auto defaults = plat::UserDefaults::standardUserDefaults();
    auto bundle = plat::Bundle::mainBundle();

    // A home folder of another name is a backup restored onto this or another device: the
    // registry file describes files that may not be there.
    std::string appDir = plat::lastPathComponent(plat::ApplicationHome::root());
    Value lastAppDir = defaults->stringForKey("kx_last_appdir");
    if (lastAppDir.isAbsent() || lastAppDir.str() != appDir) {
        if (lastAppDir.isPresent()) _KXLogAnalyticVerbose(kKXAnalyticAppRestore);
        removeRegistryFile();
        defaults->setObjectForKey(Value(appDir), "kx_last_appdir");
    }

    std::string definitions = config_files::documentsPath(folder.str());
    bool isDirectory = false;
    bool definitionsExist = plat::FileManager::fileExistsAtPath(definitions, &isDirectory) && isDirectory;
    std::string bundleVersion = bundle->bundleVersion();
    load.bundleVersion = bundleVersion;
    // The Definitions folder alone cannot tell a first run: a command that launched the
    // application (a pushed download) saves its configuration there before this load runs.
    // A home where this load never finished has no bundle version recorded yet.
    bool neverLoaded = defaults->objectForKey("kx_lastrun_bundle_version").isAbsent();
    bool firstRun = !definitionsExist || neverLoaded;
    load.definitionsHeldFiles = firstRun && definitionsExist;
    Value lastVersion = defaults->stringForKey("kx_lastrun_bundle_version");
    if (lastVersion.isPresent() && lastVersion.str() != bundleVersion && definitionsExist) {
        _KXLogAnalyticVerbose(kKXAnalyticAppUpgrade, lastVersion, bundleVersion);
        std::int64_t mode = bundle->objectForInfoDictionaryKey("KXUpgradeMode").int64Value();
        if (mode == 2) {
            _KXLogVerbose(kKXLogInfo, "KXUpgradeMode specifies full app reset.");
            KXAppDelegate::appDelegate()->resetAppData();
            firstRun = true;
        } else {
            load.upgraded = true;
        }
        if (mode == 1) {
            _KXLogVerbose(kKXLogInfo, "KXUpgradeMode specifies recopy bundle configs.");
            removeRegistryFile();
            copyConfigsFromBundle();
        }
    }
    load.firstRun = firstRun;
    std::string masterCopyFailure;

    setMasterConfigInfo(nullptr);
    setInspectorConfigInfo(nullptr);
    setMasterConfig(nullptr);
    setWorkingConfig(nullptr);

    if (firstRun) {
        _KXLogAnalyticVerbose(kKXAnalyticAppInitialize);
        Ref<Error> error;
        // Without the folder (a full disk) no configuration can be installed, but the bundle's
        // master is still read where it is: the application starts on it.
        if (!plat::FileManager::createDirectoryAtPath(definitions, true, &error)) {
            if (error) {
                _KXLogVerbose(kKXLogCritical, "Can't create Definitions folder.\nError: %@\nReason: %@",
                              errorDescription(error), errorReason(error));
            } else {
                _KXLogVerbose(kKXLogCritical, "Can't create Definitions folder.\nError: [unknown]");
            }
        }
        // What such a command saved is kept; the bundle's copies fill in what is missing.
        if (!plat::FileManager::fileExistsAtPath(config_files::documentsPath("inspector.plist"))) {
            copyInspectorFromBundle();
        }
        if (!plat::FileManager::fileExistsAtPath(config_files::documentsPath("masterConfig.plist"))) {
            masterCopyFailure = copyMasterFromBundle();
        }
    }

    if (defaults->objectForKey("kx_first_run_datetime").isAbsent()) {
        Value now(plat::Clock::date());
        defaults->setObjectForKey(now, "kx_first_run_datetime");
        defaults->setObjectForKey(now, "kx_last_reset_datetime");
    }

    // The inspector, and the master below: the Documents copy, else the bundle's where it is (a
    // copy that could not be made, on a full disk, or one gone since).
    auto inPlace = [&](std::string path, std::string_view name) {
        if (plat::FileManager::fileExistsAtPath(path)) return path;
        auto bundled = bundle->pathForResource(name, "plist");
        return bundled ? *bundled : path;
    };
    std::string inspectorPath = inPlace(config_files::documentsPath("inspector.plist"), "inspector");
    if (Ref<KXConfig> inspector = loadConfigFromPath(Value(inspectorPath))) {
        if (!KXEqual(inspector->uid(), Value("inspector"))) {
            _KXLogVerbose(kKXLogWarning, "Incorrect uid in inspectorConfig. Using 'inspector'.");
            inspector->uid_ = std::string("inspector");
        }
        setInspectorConfigInfo(getInfoForConfigAtPath(inspector, Value(inspectorPath)));
    } else {
        _KXLogVerbose(kKXLogWarning, "Failed to load Inspector Config.");
    }

    // The master: the Documents copy, else a download from the master URL.
    load.masterPath = config_files::masterConfigPathFromPreference();
    if (load.masterPath == config_files::documentsPath("masterConfig.plist")) {
        load.masterPath = inPlace(load.masterPath, "masterConfig");
    }
    Value url = bundle->objectForInfoDictionaryKey("KXMasterConfigurationUrl");
    const bool masterUrl = !NSStringAdditions::isEmpty(url) && url.isString();
    // An application whose master comes only from its URL has no copy at its first launch:
    // that is the normal way in, not a file that failed to read. A copy that is there and
    // cannot be read, or no copy and no URL, is still reported.
    Ref<KXConfig> master = masterUrl && !plat::FileManager::fileExistsAtPath(load.masterPath)
                               ? nullptr
                               : loadConfigFromPath(Value(load.masterPath));
    if (master) {
        fixMasterUid(*master, "Missing uid in masterConfig. Using 'kxmaster'.");
        setMasterConfig(master);
        setMasterConfigInfo(getInfoForConfigAtPath(master, Value(load.masterPath)));
        load.master = master;
    } else if (!masterUrl) {
        // Nothing else will come: the screen that stands in for the configuration says why.
        std::lock_guard guard(lock_);
        masterFailure_ = "The master configuration could not be read from " + load.masterPath +
                         (masterCopyFailure.empty() ? std::string() : " (its copy could not be made: " + masterCopyFailure + ")");
    }
    return true;
}

void KXConfigManager::startupMasterDownloaded(Ref<StartupLoad> load, StartupAnswer answer) {
    Ref<KXConfig> fetched = answer.data.isAbsent() ? nullptr : configFromConfigData(answer.data);
    if (!fetched) {
        std::string why = answer.data.isAbsent() ? answer.failure : std::string("what came is not a configuration");
        if (why.empty()) why = "nothing came";
        {
            std::lock_guard guard(lock_);
            masterFailure_ =
                "The master configuration could not be downloaded from " + textOf(load->resolvedUrl) + ": " + why;
        }
        _KXLogVerbose(kKXLogWarning, "No masterConfig available. Defaulting to emergency Config.");
    } else {
        _KXLogVerbose(kKXLogInfo, "Data received, saving masterConfig.");
        fixMasterUid(*fetched, "Missing uid in new masterConfig. Using 'kxmaster'.");
        // Just fetched: the update check of the step machine that shows it next must not fetch
        // it again.
        config_files::recordUpdateRequest(fetched->uid());
        setMasterConfig(fetched);
        load->masterPath = config_files::masterConfigPath(fetched->uid());
        if (std::string why; !config_files::saveConfigToPath(fetched, load->masterPath, &why)) {
            _KXLogVerbose(kKXLogCritical, "The master configuration could not be saved: %@. It is used until the application ends.",
                          Value(why));
        }
        load->master = fetched;
        load->downloaded = true;
    }
    startupUpdateMaster(load);
}

void KXConfigManager::startupUpdateMaster(const Ref<StartupLoad>& load) {
    Ref<KXConfig> master = load->master;
    // A master that was just downloaded is as new as the server has it: asking the same server
    // for it again at once would only fetch it twice.
    std::optional<Value> url = master && !load->downloaded ? updateUrlIfDue(master) : std::nullopt;
    if (!url) {
        startupMasterUpdated(load, StartupAnswer{});
        return;
    }
    startupFetch(load, "Update Config thread", *url, config_files::modificationDate(load->masterPath),
                 &KXConfigManager::startupMasterUpdated);
}

void KXConfigManager::startupMasterUpdated(Ref<StartupLoad> load, StartupAnswer answer) {
    Ref<KXConfig> master = load->master;
    if (master) {
        {
            std::lock_guard guard(lock_);
            masterFailure_.clear();
        }
        Ref<KXConfig> updated = updatedConfigFromData(master, answer.data);
        if (updated && updated != master) {
            _KXLogVerbose(kKXLogInfo, "Data received, saving masterConfig.");
            fixMasterUid(*updated, "Missing uid in new masterConfig. Using 'kxmaster'.");
            setMasterConfig(updated);
            load->masterPath = config_files::masterConfigPath(updated->uid());
            if (std::string why; !config_files::saveConfigToPath(updated, load->masterPath, &why)) {
                _KXLogVerbose(kKXLogCritical,
                              "The updated master configuration could not be saved: %@. It is used until the application ends.",
                              Value(why));
            }
            master = updated;
            load->master = master;
        }
        fixMasterUid(*master, "Missing uid in masterConfig. Using 'kxmaster'.");
        _KXLogVerbose(kKXLogInfo, "Final masterConfig: %@", master->uid());
        setMasterConfigInfo(getInfoForConfigAtPath(master, Value(load->masterPath)));
    }

    auto defaults = plat::UserDefaults::standardUserDefaults();
    Value workingUid;
    if (master) {
        Value saved = defaults->stringForKey("kx_working_config_id");
        if (!NSStringAdditions::isEmpty(saved)) {
            workingUid = saved;
            _KXLogVerbose(kKXLogInfo, "Working Config id saved in previous session: %@", workingUid);
        } else if (master->defaultWorkingConfigId_ && !master->defaultWorkingConfigId_->empty()) {
            workingUid = Value(*master->defaultWorkingConfigId_);
            _KXLogVerbose(kKXLogInfo, "Working Config id specified by masterConfig: %@", workingUid);
        }
    }
    load->workingUid = workingUid;

    refreshConfigInfosFromBundleWithWorkingConfigId(load->firstRun, workingUid);
    // Configurations saved before the first load are registered beside the bundle's.
    if (load->definitionsHeldFiles) refreshConfigInfosFromBundleWithWorkingConfigId(false, workingUid);
    if (load->firstRun || load->upgraded) updateAppRegistry();

    defaults->setObjectForKey(Value(load->bundleVersion), "kx_lastrun_bundle_version");
    storeOrRemove(*defaults, "kx_push_registration_url_cfg",
                  master ? master->pushRegistrationUrl_ : std::optional<std::string>());
    storeOrRemove(*defaults, "kx_notification_url_cfg", master ? master->notificationUrl_ : std::optional<std::string>());
    writePreferencesOrLog("the launch's version and addresses");

    startupUpdateWorking(load);
}

void KXConfigManager::startupUpdateWorking(const Ref<StartupLoad>& load) {
    Ref<KXConfig> working = workingConfig();
    std::optional<Value> url;
    Value since;
    if (working && working != load->master) {  // the master had its update above
        if (Ref<Dictionary> info = getConfigInfo(working->uid())) since = info->objectForKey("lastModified");
        url = updateUrlIfDue(working);
    }
    if (!url) {
        startupWorkingUpdated(load, StartupAnswer{});
        return;
    }
    startupFetch(load, "Update Config thread", *url, since, &KXConfigManager::startupWorkingUpdated);
}

void KXConfigManager::startupWorkingUpdated(Ref<StartupLoad> load, StartupAnswer answer) {
    Ref<KXConfig> master = load->master;
    Ref<KXConfig> working = workingConfig();
    if (working && working != master) {
        Ref<KXConfig> updated = updatedConfigFromData(working, answer.data);
        if (updated && updated != working) {
            if (!KXEqual(updated->uid(), working->uid())) {
                _KXLogVerbose(kKXLogWarning, "Received new workingConfig with changed uid (%@). Setting uid back to: %@",
                              updated->uid(), working->uid());
                updated->uid_ = working->uid_;
            }
            _KXLogVerbose(kKXLogInfo, "Data received, saving workingConfig: %@.", updated->uid());
            std::string path = config_files::documentsPath(
                plat::stringByAppendingPathComponent(load->folder.str(), config_files::configFileName(updated->uid())));
            if (std::string why; config_files::saveConfigToPath(updated, path, &why)) {
                addConfigInfo(getInfoForConfigAtPath(updated, Value(path)));
            } else {
                _KXLogVerbose(kKXLogCritical,
                              "The updated working configuration could not be saved: %@. It is used until the application ends.",
                              Value(why));
            }
            setWorkingConfig(updated);
            working = updated;
        }
    } else {
        const Value& workingUid = load->workingUid;
        if (NSStringAdditions::isEmpty(workingUid)) {
            _KXLogVerbose(kKXLogInfo, "No working Config specified.\nUsing master Config (%@).",
                          master ? master->uid() : Value());
        } else if (master) {
            _KXLogVerbose(kKXLogCritical, "Specified working Config (%@) not found.\nUsing master Config (%@).",
                          workingUid, master->uid());
        } else {
            _KXLogVerbose(kKXLogCritical,
                          "Specified working Config (%@) not found.\nNo config available, will check for download "
                          "URL later.",
                          workingUid);
        }
        setWorkingConfig(master);
        working = master;
    }

    // Both slots get their registries now, so either can be shown at once.
    focusConfig(master);
    focusConfig(working);
    focusConfig(nullptr);

    config_files::setConfigInfosLoaded();
    startupEnd(load);
}

void KXConfigManager::startupEnd(const Ref<StartupLoad>& load) {
    bool pending;
    {
        std::lock_guard guard(lock_);
        pending = load->pending;
        load->pending = false;
        if (startupLoad_ == load) startupLoad_.reset();
    }
    if (pending && load->ended) load->ended();
}

void KXConfigManager::refreshConfigInfos() {
    Ref<KXConfig> working = workingConfig();
    refreshConfigInfosFromBundleWithWorkingConfigId(false, working ? working->uid() : Value());
}

void KXConfigManager::refreshConfigInfosFromBundleWithWorkingConfigId(bool fromBundle, const Value& workingUid) {
    std::string folder = folderName().str();
    std::string definitions = config_files::documentsPath(folder);

    // Records of the last registry file by file name: an unchanged file is not read again.
    std::unordered_map<std::string, Ref<Dictionary>> known;
    if (!fromBundle) {
        if (Ref<Dictionary> infos = config_files::readRegistryFile()) {
            for (const auto& [uid, entry] : *infos) {
                Ref<Dictionary> record = entry.dictionary();
                if (!record) continue;
                Value path = record->objectForKey("path");
                if (NSStringAdditions::isEmpty(path) || !path.isString()) continue;
                known[plat::lastPathComponent(path.str())] = record;
            }
        }
    }

    std::string sourceFolder =
        fromBundle ? plat::stringByAppendingPathComponent(plat::Bundle::mainBundle()->bundlePath(), folder) : definitions;
    std::optional<std::vector<std::string>> names = plistNames(sourceFolder);
    if (!names) {
        if (!fromBundle) return;
        names.emplace();
    }

    bool workingSet = false;
    for (const std::string& name : *names) {
        std::string source = plat::stringByAppendingPathComponent(sourceFolder, name);
        Value modified = config_files::modificationDate(source);
        auto knownRecord = known.find(name);
        Ref<Dictionary> record = knownRecord != known.end() ? knownRecord->second : nullptr;
        if (record && record->objectForKey("lastModified").date() && !isNewer(modified, record->objectForKey("lastModified"))) {
            addConfigInfo(record);
            continue;
        }
        Ref<KXConfig> config = loadConfigFromPath(Value(source));
        if (!config) continue;
        std::string target = definitionTarget(*config, name, definitions);
        std::string recordPath = target;
        if (fromBundle) {
            if (!installBundleConfig(source, name, target, kKXLogCritical)) {
                if (record) addConfigInfo(record);
                continue;
            }
        } else {
            // The record names the file that was read: a file saved under another name before
            // is still found by its record.
            recordPath = source;
        }
        addConfigInfo(getInfoForConfigAtPath(config, Value(recordPath)));

        if (!NSStringAdditions::isEmpty(workingUid) && KXEqual(config->uid(), workingUid)) {
            _KXLogVerbose(kKXLogInfo, "Loaded workingConfig: %@", workingUid);
            setWorkingConfig(config);
            workingSet = true;
        }
        // Regions of every configuration read here are known before it is shown, so that its
        // regions can wake it.
        Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
        for (const Value& region : config->regions_->items()) {
            delegate->addRegionForConfig(region.as<KXRegion>(), config->uid());
        }
        delegate->removeRegionsForConfigExcept(config->uid(), config->regions_);
    }

    if (!workingSet && !NSStringAdditions::isEmpty(workingUid)) {
        // The working configuration may be the master, whose record is not among the
        // registry's: look it up the way every other reader does.
        Ref<KXConfig> working;
        if (Ref<Dictionary> record = getConfigInfo(workingUid)) {
            working = liveConfigIfUnchanged(workingUid, record);
            if (!working) working = loadConfigFromPath(record->objectForKey("path"));
            if (working && !config_files::hasUid(working->uid())) {
                working->uid_ = workingUid.str();
                _KXLogVerbose(kKXLogCritical, "Detected Config without uid. Using file name: %@", workingUid);
            }
        }
        setWorkingConfig(working);
    }

    std::optional<Data> data = KXSerialize::dataFromObject(Value(configInfos()));
    Ref<Error> error;
    if (data && plat::FileManager::writeData(*data, config_files::registryPath(), true, &error)) {
        _KXLogVerbose(kKXLogInfo, "Config list successfully saved");
    } else {
        _KXLogVerbose(kKXLogCritical, "Unable to save Config list: %@",
                      Value(error ? error->localizedDescription() : std::string("it cannot be written as a property list")));
    }
}

Ref<KXConfig> KXConfigManager::liveConfigIfUnchanged(const Value& uid, const Ref<Dictionary>& record) {
    // The object already in use stays in use while its file is the one it was read from: a
    // new object would drop what the running configuration holds (its script engine, its
    // registries) for nothing.
    Ref<KXConfig> live;
    if (Ref<KXConfig> working = workingConfig(); working && KXEqual(working->uid(), uid)) {
        live = working;
    } else if (Ref<KXConfig> master = masterConfig(); master && KXEqual(master->uid(), uid)) {
        live = master;
    }
    if (!live) return nullptr;
    Value path = record->objectForKey("path");
    if (!path.isString()) return nullptr;
    Value recorded = record->objectForKey("lastModified");
    if (!recorded.date()) return nullptr;
    Value modified = config_files::modificationDate(config_files::expandTilde(path.str()));
    if (!modified.date() || isNewer(modified, recorded)) return nullptr;
    return live;
}

void KXConfigManager::copyConfigsFromBundle() {
    // A file may be missing, which is no failure; one that stays makes the copy after it fail,
    // which is logged.
    (void)plat::FileManager::removeItemAtPath(config_files::documentsPath("inspector.plist"));
    copyInspectorFromBundle();
    (void)plat::FileManager::removeItemAtPath(config_files::documentsPath("masterConfig.plist"));
    copyMasterFromBundle();

    std::string folder = folderName().str();
    std::string definitions = config_files::documentsPath(folder);
    std::string sourceFolder = plat::stringByAppendingPathComponent(plat::Bundle::mainBundle()->bundlePath(), folder);
    auto names = plistNames(sourceFolder);
    if (!names) return;
    makeFolder(definitions);
    for (const std::string& name : *names) {
        std::string source = plat::stringByAppendingPathComponent(sourceFolder, name);
        Ref<KXConfig> config = loadConfigFromPath(Value(source));
        if (!config) continue;
        std::string target = definitionTarget(*config, name, definitions);
        installBundleConfig(source, name, target, kKXLogInfo);
    }
}

}  // namespace kx
