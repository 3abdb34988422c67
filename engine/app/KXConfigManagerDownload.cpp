// Fetching configurations: the fetch with its update mode and if-changed test, turning bytes
// into a configuration, updating an installed configuration, and the download and update
// worker threads of the step machine.
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXConfigManagerFiles.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXMadeBounds.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {

constexpr double kFetchTimeout = 30.0;
constexpr double kUpdateSuppressionInterval = 20.0;
constexpr std::string_view kFileScheme = "file://";
constexpr const char* kDownloadThreadName = "Download Config thread";
constexpr const char* kUpdateThreadName = "Update Config thread";

// The last update request per configuration uid (seconds since 2001). Updates are asked for
// from the main thread and from update threads alike.
struct LastUpdateRequests {
    plat::Mutex lock;
    std::unordered_map<std::string, double> dates;
};

// Never destroyed: the update thread the application detached may still use it while static objects
// are torn down at exit.
LastUpdateRequests& lastUpdateRequests() {
    static auto& table = *new LastUpdateRequests();
    return table;
}

// True when an update for the uid was asked for less than twenty seconds ago; otherwise the
// request is recorded as the last one.
bool suppressUpdateRequest(const Value& uid) {
    std::string key = uid.isString() ? uid.str() : std::string();
    auto& table = lastUpdateRequests();
    std::lock_guard guard(table.lock);
    // Read under the lock: a time read before it could be older than one another thread has
    // stored meanwhile, and would then pass as a clock set back.
    double now = plat::Clock::date().sinceReferenceDate;
    auto found = table.dates.find(key);
    if (found != table.dates.end()) {
        double elapsed = now - found->second;
        // A date in the future (the clock was set back) does not hold updates off.
        if (elapsed >= 0 && elapsed < kUpdateSuppressionInterval) return true;
    }
    table.dates[key] = now;
    return false;
}

// 1 always, 2 never, anything else: when changed. The preference wins when it holds anything.
std::int64_t updateMode() {
    Value preference = plat::UserDefaults::standardUserDefaults()->objectForKey("kx_update_mode");
    if (preference.isPresent()) return preference.int64Value();
    Value info = plat::Bundle::mainBundle()->objectForInfoDictionaryKey("KXUpdateMode");
    if (info.isPresent() && !info.isNull() && !(info.isString() && info.str().empty())) return info.int64Value();
    return 0;
}

bool forceUpdate() { return KXAppDelegate::appDelegate()->forceUpdate.load(); }

constexpr const char* kOutsideTheFolders = "The file lies outside the application's folders";

bool isFileUrl(std::string_view url) { return url.starts_with(kFileScheme); }

// A local file's if-changed test: its modification date against the date, to the second (the
// precision dates keep in the registry file).
bool fileHasChangedSince(const std::string& url, const Date& date) {
    const std::string path = KXURL::pathForFileUrlString(url);
    if (!KXResourceManager::isPermittedLocalPath(path)) return false;
    auto attributes = plat::FileManager::attributesOfItemAtPath(path);
    return attributes && checkedInteger<std::int64_t>(attributes->modificationDate.sinceReferenceDate) >
                             checkedInteger<std::int64_t>(date.sinceReferenceDate);
}

// What the last download on this thread failed with, for whoever has to say why there is no
// configuration (the emergency screen of a first launch).
thread_local std::string lastFailure;

void logTransportError(const std::string& url, const Value& description, const Value& reason) {
    lastFailure = description.isString() && !description.str().empty() ? description.str() : std::string("no answer");
    if (reason.isString() && !reason.str().empty()) lastFailure += " (" + reason.str() + ")";
    // Many failures have no reason beyond their description: "Reason: (null)" would read as a
    // fault of its own.
    if (!reason.isString() || reason.str().empty()) {
        _KXLogVerbose(kKXLogCritical, "Can't retrieve Config data from %@.\nError: %@", url, description);
        return;
    }
    _KXLogVerbose(kKXLogCritical, "Can't retrieve Config data from %@.\nError: %@\nReason: %@", url, description,
                  reason);
}

Value answerBody(const Data& body) {
    if (body.empty()) {
        _KXLogVerbose(kKXLogInfo, "Successful communication, no Config data sent.");
        return {};
    }
    _KXLogVerbose(kKXLogInfo, "Successful communication, new Config data received.");
    return Value(body);
}

Value fetch(const std::string& url) {
    lastFailure.clear();
    if (isFileUrl(url)) {
        // An update URL comes from preferences or a downloaded configuration: it may read only
        // the application's own folders, as resources do.
        const std::string path = KXURL::pathForFileUrlString(url);
        if (!KXResourceManager::isPermittedLocalPath(path)) {
            logTransportError(url, Value(kOutsideTheFolders), Value());
            return {};
        }
        Ref<Error> error;
        const std::uint64_t limit = KXBodyBounds::readLimitFor(KXBodyPurpose::Configuration);
        std::optional<Data> data = plat::FileManager::contentsAtPathWithin(path, limit, &error);
        if (!data && KXBodyBounds::isTooLarge(error)) error = KXBodyBounds::refuseFile(KXBodyPurpose::Configuration, limit, path);
        if (!data) {
            logTransportError(url, error ? Value(error->localizedDescription()) : Value(),
                              error ? error->localizedFailureReason() : Value());
            return {};
        }
        return answerBody(*data);
    }
    Ref<plat::URL> address = plat::URL::withString(url);
    if (!address) {
        logTransportError(url, Value("Invalid URL"), Value());
        return {};
    }
    Ref<KXHTTPRequest> request = KXHTTPRequest::requestWithURL(address);
    request->setBodyPurpose(KXBodyPurpose::Configuration);
    request->setRequestMethod("GET");
    request->setTimeOutSeconds(kFetchTimeout);
    request->startSynchronous();
    if (Ref<Error> error = request->error()) {
        logTransportError(url, Value(error->localizedDescription()), error->localizedFailureReason());
        return {};
    }
    Data body = request->responseData();
    int status = request->responseStatusCode();
    if (status != 200) {
        lastFailure = "status " + std::to_string(status);
        std::string text = plat::isValidUTF8(body.view()) ? std::string(body.view()) : std::string();
        _KXLogVerbose(kKXLogCritical, "Can't retrieve Config data from %@.\nStatus: %@\nResult: %@", url, Value(status),
                      text);
        return {};
    }
    return answerBody(body);
}

Value firstNonEmpty(std::initializer_list<Value> candidates) {
    for (const Value& v : candidates) {
        if (!NSStringAdditions::isEmpty(v) && v.isString()) return v;
    }
    return {};
}

Value optionalText(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

std::string threadName(const char* fallback) {
    std::string name = plat::Thread::currentName();
    if (name.empty()) {
        plat::Thread::setCurrentName(fallback);
        name = fallback;
    }
    return name;
}

}  // namespace

namespace config_files {
void recordUpdateRequest(const Value& uid) {
    std::string key = uid.isString() ? uid.str() : std::string();
    auto& table = lastUpdateRequests();
    std::lock_guard guard(table.lock);
    table.dates[key] = plat::Clock::date().sinceReferenceDate;
}
}  // namespace config_files

void KXConfigManager::resetForTesting() {
    {
        auto& table = lastUpdateRequests();
        std::lock_guard guard(table.lock);
        table.dates.clear();
    }
    config_files::resetConfigInfosLoadedForTesting();
}

std::string KXConfigManager::lastDownloadFailure() { return lastFailure; }

std::string KXConfigManager::masterFailure() const {
    std::lock_guard guard(lock_);
    return masterFailure_;
}

Value KXConfigManager::downloadConfigDataIfChangedSince(const Value& url, const Value& date) {
    lastFailure.clear();
    if (NSStringAdditions::isEmpty(url)) {
        _KXLogVerbose(kKXLogWarning, "Empty Config URL specified. No data retrieval attempted.");
        return {};
    }
    std::string urlString = url.isString() ? url.str() : url.description();
    bool local = isFileUrl(urlString);
    // A refused file is said to be refused, whatever the mode: taken for unchanged it would
    // hide why the update never comes.
    if (local && !KXResourceManager::isPermittedLocalPath(KXURL::pathForFileUrlString(urlString))) {
        logTransportError(urlString, Value(kOutsideTheFolders), Value());
        return {};
    }
    // Local files need no network; their file-location forms are read directly.
    if (!local && !KXURL(urlString).isReachable()) {
        lastFailure = "the network is not available";
        _KXLogVerbose(kKXLogInfo, "Network not available, can't retrieve Config data.");
        return {};
    }
    const Date* since = date.date();
    if (forceUpdate() || !since) {
        _KXLogVerbose(kKXLogInfo, "Forcing update from Config URL.");
        return fetch(urlString);
    }
    switch (updateMode()) {
        case 1:
            _KXLogVerbose(kKXLogInfo, "Config update mode: Always. Attempting to retrieve data.");
            return fetch(urlString);
        case 2:
            _KXLogVerbose(kKXLogInfo, "Config update mode: Never. No data retrieval attempted.");
            return {};
        default: {
            bool changed = local ? fileHasChangedSince(urlString, *since)
                                 : KXResourceManager::sharedInstance()->urlHasChangedSince(Value(urlString), *since);
            if (!changed) {
                _KXLogVerbose(kKXLogInfo, "Config data has not changed since: %@. No data retrieval attempted.", date);
                return {};
            }
            _KXLogVerbose(kKXLogInfo, "Config data has changed. Attempting to retrieve data.");
            return fetch(urlString);
        }
    }
}

Ref<KXConfig> KXConfigManager::configFromConfigData(const Value& data) {
    const Data* bytes = data.data();
    std::string error;
    std::optional<Value> plist;
    // Counted as it is read, and measured while it is read and made into a configuration: 16 MiB
    // of small elements make many times that in memory.
    plat::MadeBound bound = KXBodyBounds::madeBoundFor(KXBodyPurpose::Configuration);
    const plat::MadeBound::Measuring measuring(&bound);
    if (bytes && !bytes->empty()) {
        plist = plat::PropertyList::read(*bytes, &error, plat::PropertyList::Mutability::MutableContainers, &bound);
        if (!plist && bound.passed()) error = KXBodyBounds::madeRefusal(KXBodyPurpose::Configuration, bound);
        if (!plist) {
            _KXLogVerbose(kKXLogCritical, "Can't process downloaded Config data.\nError: %@", error);
            return nullptr;
        }
    }
    Ref<KXConfig> config = plist ? KXConfig::configWithPropertyList(*plist) : nullptr;
    if (config && bound.passed()) {
        _KXLogVerbose(kKXLogCritical, "Can't process downloaded Config data.\nError: %@",
                      Value(KXBodyBounds::madeRefusal(KXBodyPurpose::Configuration, bound)));
        return nullptr;
    }
    if (!config) _KXLogVerbose(kKXLogCritical, "Can't process downloaded Config data.");
    return config;
}

std::optional<Value> KXConfigManager::resolvedUpdateUrl(const Ref<KXConfig>& config) {
    auto defaults = plat::UserDefaults::standardUserDefaults();
    auto bundle = plat::Bundle::mainBundle();
    std::optional<Value> masterUid = masterConfigUid();
    bool isMaster = config && masterUid && KXEqual(config->uid(), *masterUid);
    Value updateUrl = config ? optionalText(config->updateUrl_) : Value();
    Value url;
    if (isMaster) {
        url = firstNonEmpty({defaults->stringForKey("kx_master_configuration_url"), updateUrl,
                             optionalText(config->masterConfigurationUrl_),
                             bundle->objectForInfoDictionaryKey("KXMasterConfigurationUrl")});
        if (url.isAbsent() && forceUpdate()) url = Value("file://#/masterConfig.plist");
    } else {
        Ref<KXConfig> master = masterConfig();
        url = firstNonEmpty({defaults->stringForKey("kx_configuration_url"), updateUrl,
                             master ? optionalText(master->configurationUrl_) : Value(),
                             bundle->objectForInfoDictionaryKey("KXConfigurationUrl")});
    }
    Value uid = config && config->uid().isPresent() ? config->uid() : Value("[unknown]");
    if (url.isAbsent()) {
        // A configuration that names nowhere to update from (a bundled master, most often) is
        // kept as it is: nothing is wrong.
        _KXLogVerbose(kKXLogInfo, "No updateUrl specified, Config (%@) did not update.", uid);
        return std::nullopt;
    }
    _KXLogVerbose(kKXLogInfo, "Unresolved updateUrl for Config: %@\nURL: %@", uid, url);
    // Configuration macros read the configuration's own properties: it is the item here.
    // The update URLs a configuration, the settings or the information property list name are
    // read as configuration (a named road).
    Value itemUrl = Value::configured(plat::replaceOccurrences(url.str(), "$CONFIG(", "$ITEM("));
    Value resolved = KXMacroManager::sharedInstance()->resolveUrlWithItemAndKeyIncludeLookups(itemUrl, Value(config), Value(), true);
    _KXLogVerbose(kKXLogInfo, "Resolved updateUrl for Config: %@\nURL: %@", uid, resolved);
    return resolved;
}

Value KXConfigManager::downloadUpdatedConfigDataIfChangedSince(const Ref<KXConfig>& config, const Value& date) {
    std::optional<Value> url = resolvedUpdateUrl(config);
    return url ? downloadConfigDataIfChangedSince(*url, date) : Value();
}

std::optional<Value> KXConfigManager::updateUrlIfDue(const Ref<KXConfig>& config) {
    if (!config) {
        _KXLogVerbose(kKXLogInfo, "Request to update nil Config ignored");
        return std::nullopt;
    }
    Value uid = config->uid();
    if (KXEqual(uid, Value("inspector"))) return std::nullopt;
    if (suppressUpdateRequest(uid)) {
        _KXLogVerbose(kKXLogInfo, "Suppressing update request for Config (%@) within twenty second interval.", uid);
        return std::nullopt;
    }
    return resolvedUpdateUrl(config);
}

Ref<KXConfig> KXConfigManager::updatedConfigFromData(const Ref<KXConfig>& config, const Value& data) {
    if (!config || data.isAbsent()) return nullptr;
    Ref<KXConfig> updated = configFromConfigData(data);
    if (!updated) return nullptr;
    Value uid = config->uid();
    if (!config_files::hasUid(updated->uid())) {
        updated->uid_ = config->uid_;
    } else if (!KXEqual(updated->uid(), uid)) {
        _KXLogVerbose(kKXLogWarning, "Received Config with different id than expected (new: %@, original: %@)",
                      updated->uid(), uid);
    }
    _KXLogAnalyticVerbose(kKXAnalyticConfigUpdate, updated->uid(), Value(config->version_), Value(updated->version_));
    return updated;
}

bool KXConfigManager::fetchAsksTheNetwork(const Value& url, const Value& date) {
    if (NSStringAdditions::isEmpty(url)) return false;
    std::string urlString = url.isString() ? url.str() : url.description();
    if (isFileUrl(urlString)) return false;
    if (forceUpdate() || !date.date()) return true;
    return updateMode() != 2;
}

Ref<KXConfig> KXConfigManager::updateConfigIfChangedSince(const Ref<KXConfig>& config, const Value& date) {
    std::optional<Value> url = updateUrlIfDue(config);
    if (!url) return nullptr;
    return updatedConfigFromData(config, downloadConfigDataIfChangedSince(*url, date));
}

Ref<KXConfig> KXConfigManager::updateConfig(const Ref<KXConfig>& config) {
    return updateConfigIfChangedSince(config, Value());
}

Ref<KXConfig> KXConfigManager::updateConfigIfModified(const Ref<KXConfig>& config) {
    Value since;
    if (config && !KXEqual(config->uid(), Value("inspector"))) {
        if (Ref<Dictionary> info = getConfigInfo(config->uid())) since = info->objectForKey("lastModified");
    }
    return updateConfigIfChangedSince(config, since);
}

void KXConfigManager::downloadConfigStep(const Ref<Dictionary>& operation) {
    auto me = std::static_pointer_cast<KXConfigManager>(self());
    if (!plat::Thread::detach(kDownloadThreadName, [me, operation] { me->asyncDownload(operation); })) {
        // Without a thread the operation still has to come back, as a failed download.
        _KXLogVerbose(kKXLogCritical, "Can't start thread: %@", kDownloadThreadName);
        operation->setObjectForKey(Value("download_fail"), "step");
        plat::performOnMainThread([me, operation] { me->nextConfigStep(operation); }, false);
    }
}

void KXConfigManager::updateConfigStep(const Ref<Dictionary>& operation) {
    auto me = std::static_pointer_cast<KXConfigManager>(self());
    if (!plat::Thread::detach(kUpdateThreadName, [me, operation] { me->asyncUpdate(operation); })) {
        _KXLogVerbose(kKXLogCritical, "Can't start thread: %@", kUpdateThreadName);
        operation->setObjectForKey(Value("update_done"), "step");
        plat::performOnMainThread([me, operation] { me->nextConfigStep(operation); }, false);
    }
}

void KXConfigManager::asyncDownload(Ref<Dictionary> operation) {
    std::string name = threadName(kDownloadThreadName);
    _KXLogVerbose(kKXLogInfo, "Starting thread: %@", name);

    Value url = operation->objectForKey("url");
    Value expectedUid = operation->objectForKey("expected_uid");
    _KXLogVerbose(kKXLogInfo, "Attempting to download new Config from: %@", url);
    Value data = downloadConfigDataIfChangedSince(url, Value());
    Ref<KXConfig> config;
    if (data.isAbsent()) {
        _KXLogVerbose(kKXLogWarning, "Can't download Config from specified URL: %@", url);
    } else {
        config = configFromConfigData(data);
    }
    if (config && !config_files::hasUid(config->uid())) {
        if (config_files::hasUid(expectedUid)) {
            config->uid_ = expectedUid.str();
            _KXLogVerbose(kKXLogWarning, "Downloaded Config is missing a uid. Saving as: %@.", expectedUid);
        } else {
            // Nothing names it: it cannot be saved or registered, so the download has failed.
            _KXLogVerbose(kKXLogCritical, "Downloaded Config is missing a uid. Can't save.");
            config.reset();
        }
    }
    Ref<Dictionary> info = config ? getInfoForConfigAtPath(config, Value()) : nullptr;
    std::string why;
    if (config && !config_files::saveConfigToPath(config, config_files::expandTilde(info->objectForKey("path").str()), &why)) {
        // Not kept is not downloaded: the next launch would not have it, and the copy kept
        // before (if any) stays the one on record.
        _KXLogVerbose(kKXLogCritical, "Downloaded Config (%@) could not be saved: %@", config->uid(), Value(why));
        operation->setObjectForKey(Value("it could not be saved (" + why + ")"), "cause");
        config.reset();
    }
    if (config) {
        addConfigInfo(info);
        operation->setObjectForKey(Value("download_succeed"), "step");
        operation->setObjectForKey(Value(config), "config");
        operation->setObjectForKey(config->uid(), "uid");
    } else {
        operation->setObjectForKey(Value("download_fail"), "step");
    }

    _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", name);
    auto me = std::static_pointer_cast<KXConfigManager>(self());
    plat::performOnMainThread([me, operation] { me->nextConfigStep(operation); }, false);
}

void KXConfigManager::asyncUpdate(Ref<Dictionary> operation) {
    std::string name = threadName(kUpdateThreadName);
    _KXLogVerbose(kKXLogInfo, "Starting thread: %@", name);

    Ref<KXConfig> updated = updateConfigIfModified(operation->objectForKey("config").as<KXConfig>());
    if (updated) {
        operation->setObjectForKey(Value(updated), "config");
        Ref<Dictionary> info = getInfoForConfigAtPath(updated, Value());
        std::string why;
        if (config_files::saveConfigToPath(updated, config_files::expandTilde(info->objectForKey("path").str()), &why)) {
            addConfigInfo(info);
        } else {
            // The update still serves this run; the record keeps the copy on disk, so the next
            // launch asks for the update again.
            _KXLogVerbose(kKXLogCritical, "Updated Config (%@) could not be saved: %@. It is used until the application ends.",
                          updated->uid(), Value(why));
        }
    }
    operation->setObjectForKey(Value("update_done"), "step");

    _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", name);
    auto me = std::static_pointer_cast<KXConfigManager>(self());
    // Configuration state belongs to the main thread: the new configuration takes its place
    // there, just before the step machine sees the operation again.
    plat::performOnMainThread(
        [me, operation, updated] {
            if (updated) {
                std::optional<Value> master = me->masterConfigUid();
                std::optional<Value> working = me->workingConfigUid();
                if (master && KXEqual(updated->uid(), *master)) {
                    me->setMasterConfig(updated);
                    me->setMasterRoot(nullptr);
                } else if (working && KXEqual(updated->uid(), *working)) {
                    me->setWorkingConfig(updated);
                    me->setWorkingRoot(nullptr);
                }
            }
            me->nextConfigStep(operation);
        },
        false);
}

}  // namespace kx
