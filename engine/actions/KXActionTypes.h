#pragma once
// The action-type names, one exported constant each, so that every subsystem names a type
// through its constant; and the type table that turns a name into its integer code.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions/KXActionParameters.h"

namespace kx {

inline constexpr const char* kKXActionTypeUndefined = "undefined";
inline constexpr const char* kKXActionTypeNone = "none";
inline constexpr const char* kKXActionTypeSafariUrl = "safariUrl";
inline constexpr const char* kKXActionTypeBrowserUrl = "browserUrl";
inline constexpr const char* kKXActionTypeCustomUrl = "customUrl";
inline constexpr const char* kKXActionTypeDialPhone = "dialPhone";
inline constexpr const char* kKXActionTypeSendMail = "sendMail";
inline constexpr const char* kKXActionTypeMapQuery = "mapQuery";
inline constexpr const char* kKXActionTypeMapDirections = "mapDirections";
inline constexpr const char* kKXActionTypeMapLocation = "mapLocation";
inline constexpr const char* kKXActionTypeMapPin = "mapPin";
inline constexpr const char* kKXActionTypePlayMovie = "playMovie";
inline constexpr const char* kKXActionTypeSaveSetting = "saveSetting";
inline constexpr const char* kKXActionTypeClearSetting = "clearSetting";
inline constexpr const char* kKXActionTypeSaveSettings = "saveSettings";
inline constexpr const char* kKXActionTypeClearSettings = "clearSettings";
inline constexpr const char* kKXActionTypeSetVar = "setVar";
inline constexpr const char* kKXActionTypeSetVars = "setVars";
inline constexpr const char* kKXActionTypeIncrementVar = "incrementVar";
inline constexpr const char* kKXActionTypeDecrementVar = "decrementVar";
inline constexpr const char* kKXActionTypeSetViewTag = "setViewTag";
inline constexpr const char* kKXActionTypeSetViewTags = "setViewTags";
inline constexpr const char* kKXActionTypeIncrementViewTag = "incrementViewTag";
inline constexpr const char* kKXActionTypeDecrementViewTag = "decrementViewTag";
inline constexpr const char* kKXActionTypeEditItemProperty = "editItemProperty";
inline constexpr const char* kKXActionTypeDrilldown = "drilldown";
inline constexpr const char* kKXActionTypeDisplayConfig = "displayConfig";
inline constexpr const char* kKXActionTypeCallConfig = "callConfig";
inline constexpr const char* kKXActionTypeActivateConfig = "activateConfig";
inline constexpr const char* kKXActionTypeRestoreConfig = "restoreConfig";
inline constexpr const char* kKXActionTypeRestartCurrentConfig = "restartCurrentConfig";
inline constexpr const char* kKXActionTypeDisplayMasterConfig = "displayMasterConfig";
inline constexpr const char* kKXActionTypeDisplayWorkingConfig = "displayWorkingConfig";
inline constexpr const char* kKXActionTypeActivateMasterConfig = "activateMasterConfig";
inline constexpr const char* kKXActionTypeDownloadConfig = "downloadConfig";
inline constexpr const char* kKXActionTypeDeleteConfig = "deleteConfig";
inline constexpr const char* kKXActionTypeDeleteAllConfigs = "deleteAllConfigs";
inline constexpr const char* kKXActionTypePushController = "pushController";
inline constexpr const char* kKXActionTypeModalController = "modalController";
inline constexpr const char* kKXActionTypeShowController = "showController";
inline constexpr const char* kKXActionTypeShowActionSheet = "showActionSheet";
inline constexpr const char* kKXActionTypeShowPopoverMenu = "showPopoverMenu";
inline constexpr const char* kKXActionTypeShowPopup = "showPopupMessage";
inline constexpr const char* kKXActionTypeInvokeMethod = "invokeMethod";
inline constexpr const char* kKXActionTypeInvokeRootMethod = "invokeRootMethod";
inline constexpr const char* kKXActionTypeInvokeAppMethod = "invokeAppMethod";
inline constexpr const char* kKXActionTypeInvokeScript = "invokeScript";
inline constexpr const char* kKXActionTypeInvokeUrl = "invokeUrl";
inline constexpr const char* kKXActionTypeFetchData = "fetchData";
inline constexpr const char* kKXActionTypeLoadDataSource = "loadDataSource";
inline constexpr const char* kKXActionTypeFetchDataSource = "fetchDataSource";
inline constexpr const char* kKXActionTypeFetchItem = "fetchItem";
inline constexpr const char* kKXActionTypeFetchList = "fetchList";
inline constexpr const char* kKXActionTypeFetchImage = "fetchImage";
inline constexpr const char* kKXActionTypeFetchResource = "fetchResource";
inline constexpr const char* kKXActionTypeUploadData = "uploadData";
inline constexpr const char* kKXActionTypeAddPass = "addPass";
inline constexpr const char* kKXActionTypeRemovePass = "removePass";
inline constexpr const char* kKXActionTypeReplacePass = "replacePass";
inline constexpr const char* kKXActionTypeFetchPass = "fetchPass";
inline constexpr const char* kKXActionTypeFetchPasses = "fetchPasses";
inline constexpr const char* kKXActionTypeCreateEvent = "createEvent";
inline constexpr const char* kKXActionTypeCreateEditEvent = "createEditEvent";
inline constexpr const char* kKXActionTypeViewEvent = "viewEvent";
inline constexpr const char* kKXActionTypeCreateReminder = "createReminder";
inline constexpr const char* kKXActionTypeGetEventAccess = "getEventAccess";
inline constexpr const char* kKXActionTypeGetReminderAccess = "getReminderAccess";
inline constexpr const char* kKXActionTypeScanCode = "scanCode";
inline constexpr const char* kKXActionTypeTwitterUpdate = "twitterUpdate";
inline constexpr const char* kKXActionTypeFacebookLogin = "fbLogin";
inline constexpr const char* kKXActionTypeFacebookLogout = "fbLogout";
inline constexpr const char* kKXActionTypeFacebookPublishMessage = "fbPublishMessage";
inline constexpr const char* kKXActionTypeFacebookAddComment = "fbAddComment";
inline constexpr const char* kKXActionTypeFacebookAddLike = "fbAddLike";
inline constexpr const char* kKXActionTypeSaveItem = "saveItem";
inline constexpr const char* kKXActionTypeSaveCurrentItem = "saveCurrentItem";
inline constexpr const char* kKXActionTypeRemoveItem = "removeItem";
inline constexpr const char* kKXActionTypeMarkCurrentItemViewed = "markCurrentItemViewed";
inline constexpr const char* kKXActionTypeActionList = "actionList";

struct KXActionTypeEntry {
    const char* name;
    int code;
};

// All 79 types in code order ("undefined" maps to -1).
std::span<const KXActionTypeEntry> KXActionTypeTable();
// The code of a type name; -1 for a name that is not in the table.
int KXActionTypeCode(std::string_view typeName);
// Whether the name is in the table ("undefined" included).
bool KXActionTypeIsKnown(std::string_view typeName);
// Whether an action of the type does something: in the table, and performed (the table keeps
// names of services there are none of here, which end as undefined types).
bool KXActionTypeRuns(std::string_view typeName);

// The parameters the type reads, in the order it reads them; none for a name that is no type.
std::optional<std::vector<KXActionParameter>> KXActionTypeParameters(std::string_view typeName);
// The parameters every type reads besides its own ("logData", "suppressAnalytic").
const std::vector<KXActionParameter>& KXActionCommonParameters();
// A property name the type does not read, with the name it reads that the author most likely
// meant (empty when none is close).
struct KXUnknownActionParameter {
    std::string name;
    std::string meant;
};
std::vector<KXUnknownActionParameter> KXActionUnknownParameters(std::string_view typeName,
                                                                const std::vector<std::string>& names);

}  // namespace kx
