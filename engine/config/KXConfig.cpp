/*
 * Decodes a configuration from a property list, installs its definitions into the shared managers
 * and stores it on disk. configWithPropertyList decodes and then runs onCreate; apply empties the
 * shared managers and refills them from the configuration's lists, so the definitions of the one
 * applied last are in force. The save methods differ in how they choose the file, but meet in
 * writeConfigData, which checks the place and writes the bytes. Loading and saving report failure
 * through a null or false result and a log line.
 */
#include "engine/config/KXConfig.h"

#include <algorithm>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXAction.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXLookup.h"
#include "engine/config/KXPrompt.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXSerialize.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Error.h"

namespace kx {

// Ties the property names to their members. serializableProperties repeats the same field names as
// strings, so adding or renaming a stored field means changing both places.
KX_CLASS(KXConfig, kx::Object) {
    c.field("uid", &KXConfig::uid_);
    c.field("type", &KXConfig::type_);
    c.field("name", &KXConfig::name_);
    c.field("description", &KXConfig::description_);
    c.field("version", &KXConfig::version_);
    c.field("installVersion", &KXConfig::installVersion_);
    c.field("iconUrl", &KXConfig::iconUrl_);
    c.field("updateUrl", &KXConfig::updateUrl_);
    c.readonlyField("orientationPortrait", &KXConfig::orientationPortrait_);
    c.readonlyField("orientationPortraitUpsideDown", &KXConfig::orientationPortraitUpsideDown_);
    c.readonlyField("orientationLandscapeRight", &KXConfig::orientationLandscapeRight_);
    c.readonlyField("orientationLandscapeLeft", &KXConfig::orientationLandscapeLeft_);
    c.field("styles", &KXConfig::styles_);
    c.field("layouts", &KXConfig::layouts_);
    c.field("actions", &KXConfig::actions_);
    c.field("prompts", &KXConfig::prompts_);
    c.field("lookups", &KXConfig::lookups_);
    c.field("dataSourceDefinitions", &KXConfig::dataSourceDefinitions_);
    c.field("resourceDefinitions", &KXConfig::resourceDefinitions_);
    c.field("controllerDefinitions", &KXConfig::controllerDefinitions_);
    c.field("regions", &KXConfig::regions_);
    c.field("tags", &KXConfig::tags_);
    c.field("ostrings", &KXConfig::ostrings_);
    c.readonlyField("ojsls", &KXConfig::ojsls_);
    c.readonlyField("oscrs", &KXConfig::oscrs_);
    c.field("rootControllerDefinitionId", &KXConfig::rootControllerDefinitionId_);
    // Registered under names with a colon, so they can be called by name with one argument. They
    // are behaviour and not stored state, so serializableProperties leaves them out.
    c.method("loadStartupRequestDidFinish:", &KXConfig::loadStartupRequestDidFinish);
    c.method("loadStartupRequestDidFail:", &KXConfig::loadStartupRequestDidFail);
    c.method("loadStartupQueueDidFinish:", &KXConfig::loadStartupQueueDidFinish);
    c.field("shakeActionId", &KXConfig::shakeActionId_);
    c.field("appDidWakeAction", &KXConfig::appDidWakeAction_);
    c.field("configDidShowAction", &KXConfig::configDidShowAction_);
    c.field("notifyWasReceivedAction", &KXConfig::notifyWasReceivedAction_);
    c.field("suppressAnalytics", &KXConfig::suppressAnalytics_);
    c.field("logAnalyticsToConsole", &KXConfig::logAnalyticsToConsole_);
    c.field("logConsoleLevel", &KXConfig::logConsoleLevel_);
    c.field("logReportLevel", &KXConfig::logReportLevel_);
    c.field("logRecordBatchSize", &KXConfig::logRecordBatchSize_);
    c.field("logWWANSleepInterval", &KXConfig::logWWANSleepInterval_);
    c.field("logWiFiSleepInterval", &KXConfig::logWiFiSleepInterval_);
    c.field("logWiFiSendBatchSize", &KXConfig::logWiFiSendBatchSize_);
    c.field("logMaxFiles", &KXConfig::logMaxFiles_);
    c.field("configurationUrl", &KXConfig::configurationUrl_);
    c.field("masterConfigurationUrl", &KXConfig::masterConfigurationUrl_);
    c.field("pushRegistrationUrl", &KXConfig::pushRegistrationUrl_);
    c.field("notificationUrl", &KXConfig::notificationUrl_);
    c.field("defaultWorkingConfigId", &KXConfig::defaultWorkingConfigId_);
    c.field("appDidStartAction", &KXConfig::appDidStartAction_);
    c.field("displayViaShakeAction", &KXConfig::displayViaShakeAction_);
    c.field("displayViaSetting", &KXConfig::displayViaSetting_);
    c.field("displayViaStatusDoubleTap", &KXConfig::displayViaStatusDoubleTap_);
    c.field("displayViaOverlay", &KXConfig::displayViaOverlay_);
    c.readonlyField("preserveMasterState", &KXConfig::preserveMasterState_);
    c.readonlyField("preserveWorkingState", &KXConfig::preserveWorkingState_);
    c.field("userDataSourceId", &KXConfig::userDataSourceId_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXConfig::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "uid", "type", "name", "description", "version", "installVersion", "iconUrl", "updateUrl",
        "orientationPortrait", "orientationPortraitUpsideDown", "orientationLandscapeRight", "orientationLandscapeLeft",
        "styles", "layouts", "actions", "prompts", "lookups", "dataSourceDefinitions", "resourceDefinitions",
        "controllerDefinitions", "regions", "tags", "ostrings", "ojsls", "oscrs", "rootControllerDefinitionId",
        "shakeActionId", "appDidWakeAction", "configDidShowAction", "notifyWasReceivedAction", "suppressAnalytics",
        "logAnalyticsToConsole", "logConsoleLevel", "logReportLevel", "logRecordBatchSize", "logWWANSleepInterval",
        "logWiFiSleepInterval", "logWiFiSendBatchSize", "logMaxFiles", "configurationUrl", "masterConfigurationUrl",
        "pushRegistrationUrl", "notificationUrl", "defaultWorkingConfigId", "appDidStartAction",
        "displayViaShakeAction", "displayViaSetting", "displayViaStatusDoubleTap", "displayViaOverlay",
        "preserveMasterState", "preserveWorkingState", "userDataSourceId"};
    return keys;
}

Ref<KXConfig> KXConfig::configWithPropertyList(const Value& plist) {
    Ref<Dictionary> dict = plist.dictionary();
    // The class entry is checked before decoding, so a list describing some other object is turned
    // away without building it.
    if (!dict || !KXEqual(dict->objectForKey("KXClass"), Value("KXConfig"))) {
        _KXLogVerbose(1, "Attempt to deserialize an KXConfig from an incorrect plist.");
        return nullptr;
    }
    // The cast gives null both when decoding yields nothing and when it yields another class, so
    // one test covers the two.
    auto config = KXSerialize::configurationFromPropertyList(plist).as<KXConfig>();
    if (!config) {
        _KXLogVerbose(3, "Failed to deserialize KXConfig.");
        return nullptr;
    }
    // Has to follow decoding, because it edits the list of suppressed analytics that came with the
    // property list.
    config->onCreate();
    return config;
}

void KXConfig::onCreate() {
    _KXLogVerbose(3, "Config onCreate: %@", uid());
    // These events are needed by the analytics themselves and stay recorded whatever the
    // configuration says.
    std::size_t before = suppressAnalytics_->count();
    // The warning below depends on the count alone: a list of 100, 50 and 7 shrinks from 3 entries
    // to 1 and is reported once, while a list holding just 7 stays at 1 and passes silently.
    for (int code : {100, 700, 600, 510, 50}) suppressAnalytics_->removeObject(Value(code));
    if (suppressAnalytics_->count() != before) {
        _KXLogVerbose(2,
                      "Certain analytics cannot be suppressed (Config - %@): AppStart, UserData, LocationChange, "
                      "ActionInvoke, LogFilesDeleted",
                      uid());
    }
}

namespace {
// Calls fn for the items that are a T and skips the others silently, since the arrays can come
// from a property list and hold values of another kind. The list itself must not be null.
template <class T, class F>
void each(const Ref<Array>& list, F&& fn) {
    for (const Value& v : *list) {
        if (auto item = v.as<T>()) fn(item);
    }
}
}  // namespace

// Works on the configuration passed in, which must not be null. The managers are emptied before
// they are refilled; otherwise definitions of the previous configuration whose ids do not occur in
// this one would stay in force. The result is true even if items of the wrong type were skipped.
bool KXConfig::apply(const Ref<KXConfig>& config) {
    auto resources = KXResourceManager::sharedInstance();
    resources->removeAllObjects();
    each<KXResourceDefinition>(config->resourceDefinitions_, [&](auto& d) { resources->addResourceDefinition(d); });

    auto styles = KXStyleManager::sharedInstance();
    styles->removeAllObjects();
    each<KXStyle>(config->styles_, [&](auto& s) { styles->addStyle(s); });

    auto layouts = KXLayoutManager::sharedInstance();
    layouts->removeAllObjects();
    each<KXLayout>(config->layouts_, [&](auto& l) { layouts->addLayout(l); });

    // Actions, global prompts and global lookups share this manager, so it is emptied once, ahead
    // of all three loops. Emptying it between them would lose what had just been added.
    auto actions = KXActionManager::sharedInstance();
    actions->removeAllObjects();
    each<KXAction>(config->actions_, [&](auto& a) { actions->addAction(a); });
    each<KXPrompt>(config->prompts_, [&](auto& p) { actions->addGlobalPrompt(p); });
    each<KXLookup>(config->lookups_, [&](auto& l) { actions->addGlobalLookup(l); });

    auto store = KXDataStore::sharedInstance();
    // Installed before it is shown (the user record's source loads for the master at launch), the
    // configuration's live sources are its own when it is shown: made anew, each would ask its
    // server again while the first load is still on its way.
    auto configs = KXConfigManager::sharedInstance();
    // True marks this call as the early install, which is noted once the store is filled. A later
    // call for the same configuration finds that note and carries the live sources over.
    const bool ahead = KXConfigManager::threadFocused();
    Ref<Dictionary> kept;
    // The order of the test matters: during an early install takeInstalledAhead is not called at
    // all. The sources are copied because the store is emptied right after, and the copy keeps
    // them alive until they are put back.
    if (!ahead && configs->takeInstalledAhead(config)) {
        if (auto sources = store->activeSources()) kept = sources->copy();
    }
    store->removeAllObjects();
    each<KXDataSourceDefinition>(config->dataSourceDefinitions_, [&](auto& d) { store->addDefinition(d); });
    // The sources return under the keys they had before, after the definitions, so the store
    // already knows the definitions they belong to.
    if (kept) {
        for (const auto& [key, source] : *kept) store->addSourceForSyntheticKey(source, key);
    }
    if (ahead) configs->noteInstalledAhead(config);

    auto controllers = KXControllerManager::sharedInstance();
    controllers->removeAllObjects();
    each<KXControllerDefinition>(config->controllerDefinitions_, [&](auto& d) { controllers->addDefinition(d); });

    // A missing or empty id is not passed on, so the setter sees nothing but real ids.
    if (config->rootControllerDefinitionId_ && !config->rootControllerDefinitionId_->empty()) {
        controllers->setRootControllerDefinitionId(Value(*config->rootControllerDefinitionId_));
    }
    // Comes last, when the managers hold the whole configuration. What it reports does not change
    // the result.
    config->reportMistakes();
    return true;
}

// These methods append to the configuration's own lists and leave the shared managers alone, so an
// added item takes effect with the next apply. No check for duplicates is made here.
void KXConfig::addStyle(const Ref<KXStyle>& style) { styles_->addObject(Value(style)); }
void KXConfig::addLayout(const Ref<KXLayout>& layout) { layouts_->addObject(Value(layout)); }
void KXConfig::addAction(const Ref<KXAction>& action) { actions_->addObject(Value(action)); }
void KXConfig::addPrompt(const Ref<KXPrompt>& prompt) { prompts_->addObject(Value(prompt)); }
void KXConfig::addLookup(const Ref<KXLookup>& lookup) { lookups_->addObject(Value(lookup)); }
void KXConfig::addResourceDefinition(const Ref<KXResourceDefinition>& d) { resourceDefinitions_->addObject(Value(d)); }
void KXConfig::addDataSourceDefinition(const Ref<KXDataSourceDefinition>& d) { dataSourceDefinitions_->addObject(Value(d)); }
void KXConfig::addControllerDefinition(const Ref<KXControllerDefinition>& d) { controllerDefinitions_->addObject(Value(d)); }
// Regions are kept as plain values without a type of their own, and apply hands them to none of
// the managers.
void KXConfig::addRegion(const Value& region) { regions_->addObject(region); }

// Accepts a name that stays a single path component: "main" passes, while "a/b", "." and ".." do
// not. A NUL is refused because C file calls would end the name there. An empty name passes too;
// saveDataWithNameRootInFolder turns that away before it asks.
bool KXConfig::isSafeFileNameRoot(std::string_view nameRoot) {
    return nameRoot.find('/') == std::string_view::npos && nameRoot.find('\0') == std::string_view::npos &&
           nameRoot != "." && nameRoot != "..";
}

namespace {

std::string documentsFolder() { return plat::ApplicationHome::documentsDirectory(); }

}  // namespace

// The one way a configuration reaches the disk. The file must lie inside `confinedTo` with its
// links followed: a configuration's path may come from a downloaded file or an opened link, and
// a link placed inside the home must not carry the write elsewhere. Written beside and renamed
// into place, so a reader never sees half a file and a failed write leaves the old one.
bool KXConfig::writeConfigData(const Data& data, const std::string& path, const std::string& confinedTo,
                               std::string* why) {
    // Keeps each refusal to one return statement; the reason is stored if the caller gave a place
    // for it, as `why` may be null.
    auto refuse = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    // Checked before the folder is made, so a refused path does not leave new folders behind.
    if (!NSStringAdditions::resolvedPathLiesInside(path, confinedTo)) {
        _KXLogVerbose(1, "Unable to save Config outside the folder %@: %@", Value(confinedTo), Value(path));
        return refuse("the path lies outside " + confinedTo);
    }
    // The folder may not exist yet on a fresh home ("Definitions").
    Ref<Error> error;
    if (!plat::FileManager::createDirectoryAtPath(plat::stringByDeletingLastPathComponent(path), true, &error))
        return refuse(error ? error->localizedDescription() : "its folder could not be made");
    // Made folders are checked again: one of them may have been a link.
    if (!NSStringAdditions::resolvedPathLiesInside(path, confinedTo)) return refuse("the path lies outside " + confinedTo);
    // A failure that brings no error object still yields a reason, so the caller's log line says
    // something.
    if (!plat::FileManager::writeData(data, path, true, &error))
        return refuse(error ? error->localizedDescription() : "it could not be written");
    return true;
}

// A text path is used as the caller's choice of place; with a path of any other kind, the uid
// names the file. `why` is filled when encoding or writing fails, and stays as it was when no
// usable name is found.
bool KXConfig::saveAs(const Value& path, std::string* why) {
    std::string name;
    if (path.isString()) {
        name = path.str();
    } else if (uid_) {
        // The uid comes from a downloaded file: it must not lead outside the folder.
        if (!isSafeFileNameRoot(*uid_)) {
            _KXLogVerbose(1, "Unable to save Config with unsafe uid: %@", uid());
            return false;
        }
        name = *uid_;
    } else {
        _KXLogVerbose(1, "Unable to save Config without path or uid.");
        return false;
    }
    std::string documents = documentsFolder();
    std::string full;
    if (!path.isString()) {
        // A uid names a definition file and nothing else: not the home ("~"), nor another file
        // of the documents folder (a uid ending in "plist").
        full = documents + "/Definitions/" + name + ".plist";
    } else {
        // Given a path, "~/a.plist" is expanded against the application's home and then used as it
        // is, like any path starting with "/". "backup.plist" goes straight into the documents
        // folder, and "main" becomes "Definitions/main.plist" there. The test is for the ending
        // "plist" without a dot, so "myplist" also lands directly in the documents folder.
        name = plat::stringByExpandingTildeInPath(name, plat::ApplicationHome::root());
        if (name.starts_with("/")) full = name;
        else if (name.ends_with("plist")) full = documents + "/" + name;
        else full = documents + "/Definitions/" + name + ".plist";
    }
    std::optional<Data> data = KXSerialize::dataFromObject(Value(self()));
    // This reason stands when encoding gives no data, because writeConfigData is then not called;
    // if the write itself fails, it is replaced by the reason from there.
    std::string reason = "it cannot be written as a property list";
    // The bound is the whole home and not just the documents folder, because a path from the
    // caller may name another place within the home.
    if (data && writeConfigData(*data, full, plat::ApplicationHome::root(), &reason)) {
        _KXLogVerbose(3, "Config (%@) saved to path: %@", uid(), full);
        return true;
    }
    _KXLogVerbose(1, "Unable to save Config (%@) to path: %@ (%@)", uid(), full, Value(reason));
    if (why) *why = reason;
    return false;
}

// Encodes the configuration and leaves the choice of file to saveDataWithNameRootInFolder, with
// the uid as name root. A uid that is not text, or is empty, is refused there.
bool KXConfig::saveConfigInFolder(const Ref<KXConfig>& config, const Value& folder) {
    std::optional<Data> data = KXSerialize::dataFromObject(Value(config));
    if (!data) {
        _KXLogVerbose(1, "Unable to save Config (%@) to %@", config->uid(), folder);
        return false;
    }
    return saveDataWithNameRootInFolder(*data, config->uid(), folder);
}

// Takes bytes that are already encoded, so a property list can be stored exactly as it is at hand.
// The name root must be a single path component. The folder is not tested as a name and may have
// several components; one like "../x" leads out of the documents folder, and writeConfigData
// refuses it.
bool KXConfig::saveDataWithNameRootInFolder(const Data& data, const Value& nameRoot, const Value& folder) {
    const std::string root = nameRoot.isString() ? nameRoot.str() : std::string();
    if (root.empty()) {
        _KXLogVerbose(2, "Unable to save Config with missing file name.");
        return false;
    }
    if (!isSafeFileNameRoot(root)) {
        _KXLogVerbose(1, "Unable to save Config with unsafe uid: %@", nameRoot);
        return false;
    }
    // Without a folder the file is the name root's own in the documents folder: the default
    // master's "masterConfig.plist" is written only by the start-up load that fetched it, never
    // by a save of some other configuration made before its id was stored.
    const std::string folderName = folder.isString() ? folder.str() : std::string();
    // Root "main" with folder "Definitions" gives "Definitions/main.plist"; without a folder it
    // gives "main.plist".
    std::string file = folderName.empty() ? root + ".plist" : folderName + "/" + root + ".plist";
    std::string path = documentsFolder() + "/" + file;
    std::string reason;
    // Confined to the documents folder, a narrower bound than in saveAs, because the path here is
    // built from that folder in every case.
    if (writeConfigData(data, path, documentsFolder(), &reason)) {
        _KXLogVerbose(3, "Config (%@) saved to %@", nameRoot, file);
        return true;
    }
    _KXLogVerbose(1, "Unable to save Config (%@) to %@ (%@)", nameRoot, file, Value(reason));
    return false;
}

}  // namespace kx
