// The registry of installed configurations: its records and files, loading a configuration by
// uid or path, and deletion.
#include <atomic>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXConfigManagerFiles.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXSerialize.h"
#include "engine/config/KXURL.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Format.h"

namespace kx {

namespace {

// The function-local static is built on first use, so the flag is ready whenever the first caller
// comes. Being atomic, it is read by configInfosLoaded and set by the loading code without taking
// lock_.
std::atomic<bool>& loadedFlag() {
    static std::atomic<bool> loaded{false};
    return loaded;
}

// A reserved uid: addConfigInfo refuses it, and getConfigInfo answers it from inspectorConfigInfo_
// instead of the table.
constexpr std::string_view kInspectorUid = "inspector";
// Shown for a configuration that names no icon of its own; looked for in the Documents folder
// first, then in the bundle.
constexpr std::string_view kDefaultIconUrl = "file://^/Images/kx_config_icon.png";

// Texts of the two families of load messages: by file path (loadConfigFromPath) and by uid
// (loadConfig and loadConfigDirectly).
struct LoadMessages {
    // The placeholders must match the arguments readConfigFile passes: the label alone here and in
    // parsedNothing, the label and then the parser's error in cannotParse.
    const char* cannotRead;
    const char* cannotParse;
    const char* parsedNothing;
};
constexpr LoadMessages kByPath{"Can't read Config file: %@", "Can't process Config file: %@\nError: %@",
                               "Can't process Config file: %@\nError: [unknown]"};
constexpr LoadMessages kByUid{"Unable to load Config: %@", "Error loading Config: %@\nError: %@",
                              "Error loading Config: %@\nError: [unknown]"};

// Reads, parses and builds in turn; the first stage that fails logs at critical level and ends in
// null. The label serves the messages only, while rawPath names the file and may start with "~",
// as the paths in records do.
Ref<KXConfig> readConfigFile(const std::string& rawPath, const Value& label, const LoadMessages& messages) {
    std::string path = config_files::expandTilde(rawPath);
    Ref<Error> error;
    std::optional<Data> data = plat::FileManager::contentsAtPath(path, &error);
    if (!data) {
        _KXLogVerbose(kKXLogCritical, messages.cannotRead, label);
        // The error may be unset even though the read failed, so both texts fall back to an absent
        // value.
        _KXLogVerbose(kKXLogCritical, "Error: %@\nReason: %@", error ? Value(error->localizedDescription()) : Value(),
                      error ? error->localizedFailureReason() : Value());
        return nullptr;
    }
    std::string parseError;
    std::optional<Value> plist =
        plat::PropertyList::read(*data, &parseError, plat::PropertyList::Mutability::MutableContainers);
    if (!plist) {
        _KXLogVerbose(kKXLogCritical, messages.cannotParse, label, parseError);
        return nullptr;
    }
    Ref<KXConfig> config = KXConfig::configWithPropertyList(*plist);
    if (!config) _KXLogVerbose(kKXLogCritical, messages.parsedNothing, label);
    return config;
}

// A missing optional becomes empty text, so the record always carries the key with a string under
// it.
Value textOrEmpty(const std::optional<std::string>& s) { return Value(s ? *s : std::string()); }

}  // namespace

namespace config_files {

std::string documentsPath(std::string_view name) {
    return plat::stringByAppendingPathComponent(plat::ApplicationHome::documentsDirectory(), name);
}

std::string registryPath() { return documentsPath("configs.plist"); }

// "~" stands for the application's home root here, the same root abbreviateTilde strips, so the
// two undo each other.
std::string expandTilde(std::string_view path) {
    return plat::stringByExpandingTildeInPath(path, plat::ApplicationHome::root());
}

// With the home "/data/app", "/data/app/Documents/a.plist" becomes "~/Documents/a.plist".
// "/data/application/a.plist" shares the prefix but has "l" where the "/" must be, so it comes
// back whole, as does any path outside the home.
std::string abbreviateTilde(std::string_view path) {
    // Trailing slashes would defeat both comparisons below. The size test leaves a home of "/" as
    // it is instead of emptying it.
    std::string home = plat::ApplicationHome::root();
    while (home.size() > 1 && home.ends_with('/')) home.pop_back();
    if (path == home) return "~";
    if (path.starts_with(home) && path.size() > home.size() && path[home.size()] == '/') {
        return "~" + std::string(path.substr(home.size()));
    }
    return std::string(path);
}

std::string configFileName(const Value& uid) { return NSStringAdditions::safeFileName(format("%@.plist", uid)); }

// The preference only decides between the fixed name and a name of its own; that name comes from
// the uid passed in. With no preference set, the result is masterConfig.plist whatever the uid.
std::string masterConfigPath(const Value& uid) {
    Value preference = plat::UserDefaults::standardUserDefaults()->stringForKey("kx_master_config_id");
    return documentsPath(NSStringAdditions::isEmpty(preference) ? std::string("masterConfig.plist")
                                                                : configFileName(uid));
}

// Makes the same choice as masterConfigPath but takes the name from the preference itself, so it
// needs no loaded master. The two give the same path when the master's uid equals the preference.
std::string masterConfigPathFromPreference() {
    Value preference = plat::UserDefaults::standardUserDefaults()->stringForKey("kx_master_config_id");
    return documentsPath(NSStringAdditions::isEmpty(preference) ? std::string("masterConfig.plist")
                                                                : configFileName(preference));
}

// A number is no uid, even one that would print well: the value must already be a string.
bool hasUid(const Value& uid) { return uid.isString() && !uid.str().empty(); }

// The match is case-sensitive and takes off one suffix at most: "map.plist.plist" gives
// "map.plist", and "map.PLIST" stays whole.
std::string nameWithoutPlist(std::string_view fileName) {
    constexpr std::string_view kSuffix = ".plist";
    if (fileName.ends_with(kSuffix)) fileName.remove_suffix(kSuffix.size());
    return std::string(fileName);
}

Ref<Dictionary> readRegistryFile() {
    std::string path = registryPath();
    if (!plat::FileManager::fileExistsAtPath(path)) return nullptr;
    return KXSerialize::objectFromDataAtPath(path).dictionary();
}

Value modificationDate(const std::string& path) {
    auto attributes = plat::FileManager::attributesOfItemAtPath(path);
    return attributes ? Value(attributes->modificationDate) : Value();
}

// A null configuration gives false and leaves `why` untouched.
bool saveConfigToPath(const Ref<KXConfig>& config, const std::string& path, std::string* why) {
    return config && config->saveAs(Value(path), why);
}

void setConfigInfosLoaded() { loadedFlag() = true; }
void resetConfigInfosLoadedForTesting() { loadedFlag() = false; }

}  // namespace config_files

bool KXConfigManager::configInfosLoaded() { return loadedFlag(); }

// The path is both the file to read and the label in the messages. A configuration without a uid
// is returned that way; getInfoForConfigAtPath is what gives it one.
Ref<KXConfig> KXConfigManager::loadConfigFromPath(const Value& path) {
    return readConfigFile(path.str(), path, kByPath);
}

// Builds the record that addConfigInfo files and loadConfig later reads the path from. It can also
// change the configuration passed in: one without a uid gets one here, so that record and
// configuration agree.
Ref<Dictionary> KXConfigManager::getInfoForConfigAtPath(const Ref<KXConfig>& config, const Value& path) {
    if (!config) return nullptr;
    bool withPath = !NSStringAdditions::isEmpty(path);
    if (!config_files::hasUid(config->uid())) {
        // For "~/Documents/trip.plist" the uid becomes "trip". Without a path there is no name to
        // take, and the fixed text is used.
        config->uid_ = withPath ? config_files::nameWithoutPlist(plat::lastPathComponent(path.str()))
                                : std::string("[unknown_id]");
    }
    Value uid = config->uid();

    auto info = Dictionary::make();
    info->setObjectForKey(uid, "uid");
    // An absent or empty name falls back to the uid, so there is something to show.
    info->setObjectForKey(config->name_ && !config->name_->empty() ? Value(*config->name_) : uid, "name");
    info->setObjectForKey(textOrEmpty(config->description_), "description");
    info->setObjectForKey(textOrEmpty(config->type_), "type");
    info->setObjectForKey(Value(config->version_), "version");
    info->setObjectForKey(Value(config->installVersion_), "installVersion");

    std::string icon = config->iconUrl_ && !config->iconUrl_->empty() ? *config->iconUrl_ : std::string(kDefaultIconUrl);
    // The icon may be the uid of one of the configuration's own resources. If it is "logo" and the
    // resource "logo" has the data URL "images/logo.png", the record gets "images/logo.png". A
    // match without a usable URL is passed over and the search goes on; with no usable match the
    // icon stays as it was.
    for (const Value& entry : *config->resourceDefinitions_) {
        auto definition = entry.as<KXResourceDefinition>();
        if (!definition || !definition->uid_ || *definition->uid_ != icon || !definition->dataUrl_) continue;
        const auto& dataUrl = definition->dataUrl_->urlString;
        if (dataUrl && !dataUrl->empty()) {
            icon = *dataUrl;
            break;
        }
    }
    info->setObjectForKey(Value(icon), "iconUrl");

    std::string file;
    if (withPath) {
        file = config_files::expandTilde(path.str());
    } else {
        // Without a path the record names the place where the configuration would be stored: the
        // master's Documents copy, or a file in the configurations folder named after the uid.
        std::optional<Value> master = masterConfigUid();
        if (master && KXEqual(uid, *master)) {
            file = config_files::masterConfigPath(uid);
        } else {
            file = config_files::documentsPath(
                plat::stringByAppendingPathComponent(folderName().str(), config_files::configFileName(uid)));
        }
    }
    // Stored relative to the home, so the record still leads to the file if the home root is a
    // different folder when it is read back.
    info->setObjectForKey(Value(config_files::abbreviateTilde(file)), "path");

    // Dates and size describe an actual file, so they are set only for a path that was given. What
    // cannot be read is left out of the record, and readers must expect these keys to be missing.
    if (withPath) {
        if (auto created = KXResourceManager::creationDateOfItemAtPath(file)) info->setObjectForKey(Value(*created), "creationDate");
        if (auto attributes = plat::FileManager::attributesOfItemAtPath(file)) {
            info->setObjectForKey(Value(attributes->modificationDate), "lastModified");
            info->setObjectForKey(Value(static_cast<std::int64_t>(attributes->size)), "size");
        }
    }
    return info;
}

// Files the record under its own uid, replacing an earlier one with the same uid. The master and
// the inspector are turned away because getConfigInfo looks for them elsewhere and would never
// reach such an entry.
void KXConfigManager::addConfigInfo(const Ref<Dictionary>& info) {
    if (!info) return;
    Value uid = info->objectForKey("uid");
    if (!config_files::hasUid(uid) || uid.str() == kInspectorUid) return;
    std::lock_guard guard(lock_);
    // The master's uid is compared under the same lock that covers the swap, so the check and the
    // change see one state.
    std::optional<Value> master = masterUidLocked();
    if (master && KXEqual(uid, *master)) return;
    // Readers may hold the dictionary they were given: it is replaced, never changed under them.
    Ref<Dictionary> next = configInfos_->mutableCopy();
    next->setObjectForKey(Value(info), uid);
    configInfos_ = next;
}

void KXConfigManager::removeConfigInfo(const Value& uid) {
    if (NSStringAdditions::isEmpty(uid)) return;
    std::lock_guard guard(lock_);
    // An unknown uid ends here, which spares copying the table for nothing.
    if (configInfos_->objectForKey(uid).isAbsent()) return;
    Ref<Dictionary> next = configInfos_->mutableCopy();
    next->removeObjectForKey(uid);
    configInfos_ = next;
}

// The master is tested first, then the inspector, then the table. The inner block releases lock_
// before the warning is logged.
Ref<Dictionary> KXConfigManager::getConfigInfo(const Value& uid) {
    Ref<Dictionary> info;
    {
        std::lock_guard guard(lock_);
        std::optional<Value> master = masterUidLocked();
        if (master && KXEqual(uid, *master)) {
            info = masterConfigInfo_;
        } else if (KXEqual(uid, Value(kInspectorUid))) {
            info = inspectorConfigInfo_;
        } else {
            info = configInfos_->objectForKey(uid).dictionary();
        }
    }
    if (!info) _KXLogVerbose(kKXLogWarning, "ConfigInfo not found: %@", uid);
    return info;
}

bool KXConfigManager::configAvailable(const Value& uid) {
    // For an unknown uid the lookup logs its own warning, so two messages appear.
    bool available = getConfigInfo(uid) != nullptr;
    _KXLogVerbose(kKXLogInfo, available ? "Config available: %@" : "Config not available: %@", uid);
    return available;
}

// The file is read again on every call; what the registry supplies is the path.
Ref<KXConfig> KXConfigManager::loadConfig(const Value& uid) {
    _KXLogVerbose(kKXLogInfo, "Load Config: %@", uid);
    Ref<Dictionary> info = getConfigInfo(uid);
    if (!info) {
        _KXLogVerbose(kKXLogCritical, "Invalid Config id: %@", uid);
        return nullptr;
    }
    Ref<KXConfig> config = readConfigFile(info->objectForKey("path").str(), uid, kByUid);
    // The file may carry no uid. It then takes the one it was asked for by, so later lookups find
    // its record.
    if (config && !config_files::hasUid(config->uid()) && uid.isString()) config->uid_ = uid.str();
    return config;
}

// The file goes first, then the registry file, the record, the regions and the display. Every
// false return comes before the record is touched, so a refused deletion leaves the configuration
// installed. `why` is filled only when the file could not be removed.
bool KXConfigManager::deleteConfig(const Value& uid, std::string* why) {
    _KXLogVerbose(kKXLogInfo, "Delete Config: %@", uid);
    std::optional<Value> master = masterConfigUid();
    if (master && KXEqual(uid, *master)) {
        _KXLogVerbose(kKXLogWarning, "Attempt to delete masterConfig");
        return false;
    }
    // Only the registry's own records can be deleted: neither the master nor the inspector
    // is held there.
    Ref<Dictionary> info = configInfos()->objectForKey(uid).dictionary();
    if (!info || info->empty()) {
        _KXLogVerbose(kKXLogWarning, "Attempt to delete unknown config: %@", uid);
        return false;
    }
    // A record with no path, or whose file is already gone, has nothing to remove on disk, and the
    // deletion carries on.
    Value path = info->objectForKey("path");
    // A file that stays would bring the configuration back at the next launch: not deleted.
    if (std::string file = NSStringAdditions::isEmpty(path) ? std::string() : config_files::expandTilde(path.str());
        !file.empty() && plat::FileManager::fileExistsAtPath(file)) {
        Ref<Error> error;
        if (!plat::FileManager::removeItemAtPath(file, &error)) {
            const std::string reason = error ? error->localizedDescription() : file;
            _KXLogVerbose(kKXLogCritical, "Unable to delete the file of Config %@: %@", uid, Value(reason));
            if (why) *why = "its file could not be removed (" + reason + ")";
            return false;
        }
    }
    // A cache of the records, read only for files still there and unchanged: one that stays
    // brings nothing back.
    if (plat::FileManager::fileExistsAtPath(config_files::registryPath())) {
        (void)plat::FileManager::removeItemAtPath(config_files::registryPath());
    }
    removeConfigInfo(uid);
    // Its regions go with it: left monitored, they would wake a configuration that is gone.
    if (Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate()) {
        delegate->removeRegionsForConfigExcept(uid, nullptr);
        delegate->syncRegions();
    }
    // If the deleted configuration was the current one, the master takes its place on display.
    std::optional<Value> current = currentConfigUid();
    if (current && KXEqual(uid, *current)) displayMasterConfig(true);
    return true;
}

// Works from the folder's contents, so files without a record go too. One failure does not stop
// the rest: if b and c of a, b and c cannot be removed, a is gone, `why` names b and the result is
// false.
bool KXConfigManager::deleteAllConfigs(std::string* why) {
    std::string folder = config_files::documentsPath(folderName().str());
    bool all = true;
    if (auto names = plat::FileManager::contentsOfDirectoryAtPath(folder)) {
        for (const std::string& name : *names) {
            Ref<Error> error;
            if (plat::FileManager::removeItemAtPath(plat::stringByAppendingPathComponent(folder, name), &error)) continue;
            const std::string reason = name + " could not be removed (" + (error ? error->localizedDescription() : name) + ")";
            _KXLogVerbose(kKXLogCritical, "Unable to delete a Config file: %@", Value(reason));
            // `all` is still true only at the first failure, so later ones are logged but do not
            // overwrite the reason.
            if (all && why) *why = reason;
            all = false;
        }
    }
    // A cache of the records, read only for files still there and unchanged: one that stays
    // brings nothing back.
    if (plat::FileManager::fileExistsAtPath(config_files::registryPath())) {
        (void)plat::FileManager::removeItemAtPath(config_files::registryPath());
    }
    // What stays on disk stays on record: the next launch finds those files.
    Ref<Dictionary> remaining = Dictionary::make();
    for (const auto& [uid, record] : *configInfos()) {
        Ref<Dictionary> info = record.dictionary();
        Value path = info ? info->objectForKey("path") : Value();
        // Each record is judged by its own path, so one whose file lies outside the emptied folder
        // is kept as well.
        if (path.isString() && plat::FileManager::fileExistsAtPath(config_files::expandTilde(path.str())))
            remaining->setObjectForKey(record, uid);
    }
    std::lock_guard guard(lock_);
    configInfos_ = remaining;
    return all;
}

// Looks in the registry file on disk, not in the table in memory, so it gives an answer before any
// records have been loaded. Null means no readable registry or no such uid.
Ref<Dictionary> KXConfigManager::loadConfigInfoDirectly(const Value& uid) {
    Ref<Dictionary> infos = config_files::readRegistryFile();
    return infos ? infos->objectForKey(uid).dictionary() : nullptr;
}

// Takes the record itself, such as one from loadConfigInfoDirectly, and so needs no lookup in the
// table. Otherwise it reads the file and fills in a missing uid as loadConfig does.
Ref<KXConfig> KXConfigManager::loadConfigDirectly(const Ref<Dictionary>& info) {
    if (!info) return nullptr;
    Value uid = info->objectForKey("uid");
    Ref<KXConfig> config = readConfigFile(info->objectForKey("path").str(), uid, kByUid);
    if (config && !config_files::hasUid(config->uid()) && uid.isString()) config->uid_ = uid.str();
    return config;
}

}  // namespace kx
