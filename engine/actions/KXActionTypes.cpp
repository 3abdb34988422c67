/*
 * Maps the names of action types to the integer codes that the action code switches on. A single
 * constant table holds the pairs, and the lookups scan it from the top, comparing whole names with
 * case. Nothing is built at start or changed later, so the functions share no mutable state and
 * need no order of calls. A new row is found by the lookups without further change here.
 */
#include "engine/actions/KXActionTypes.h"

namespace kx {

namespace {
// The codes are repeated as plain numbers where actions are performed: incrementVar gives 260,
// which performValueAction handles as case 260. A code changed here must change there too. Rows
// stand in ascending code order, which the lookups do not rely on.
constexpr KXActionTypeEntry kTable[] = {
    {kKXActionTypeUndefined, -1},
    {kKXActionTypeNone, 0},
    {kKXActionTypeSafariUrl, 10},
    {kKXActionTypeBrowserUrl, 15},
    {kKXActionTypeCustomUrl, 20},
    {kKXActionTypeDialPhone, 30},
    {kKXActionTypeSendMail, 40},
    {kKXActionTypeMapQuery, 50},
    {kKXActionTypeMapDirections, 60},
    {kKXActionTypeMapLocation, 70},
    {kKXActionTypeMapPin, 80},
    {kKXActionTypePlayMovie, 100},
    {kKXActionTypeSaveSetting, 200},
    {kKXActionTypeClearSetting, 210},
    {kKXActionTypeSaveSettings, 220},
    {kKXActionTypeClearSettings, 230},
    {kKXActionTypeSetVar, 250},
    {kKXActionTypeSetVars, 255},
    {kKXActionTypeIncrementVar, 260},
    {kKXActionTypeDecrementVar, 265},
    {kKXActionTypeSetViewTag, 270},
    {kKXActionTypeSetViewTags, 275},
    {kKXActionTypeIncrementViewTag, 280},
    {kKXActionTypeDecrementViewTag, 285},
    {kKXActionTypeEditItemProperty, 300},
    {kKXActionTypeDrilldown, 350},
    {kKXActionTypeDisplayConfig, 400},
    {kKXActionTypeCallConfig, 405},
    {kKXActionTypeActivateConfig, 410},
    {kKXActionTypeRestoreConfig, 415},
    {kKXActionTypeRestartCurrentConfig, 420},
    {kKXActionTypeDisplayMasterConfig, 425},
    {kKXActionTypeDisplayWorkingConfig, 430},
    {kKXActionTypeActivateMasterConfig, 435},
    {kKXActionTypeDownloadConfig, 440},
    {kKXActionTypeDeleteConfig, 445},
    {kKXActionTypeDeleteAllConfigs, 450},
    {kKXActionTypePushController, 500},
    {kKXActionTypeModalController, 510},
    {kKXActionTypeShowController, 520},
    {kKXActionTypeShowActionSheet, 600},
    {kKXActionTypeShowPopoverMenu, 605},
    {kKXActionTypeShowPopup, 610},
    {kKXActionTypeInvokeMethod, 1000},
    {kKXActionTypeInvokeRootMethod, 1001},
    {kKXActionTypeInvokeAppMethod, 1002},
    {kKXActionTypeInvokeScript, 1003},
    {kKXActionTypeInvokeUrl, 1100},
    {kKXActionTypeFetchData, 1150},
    {kKXActionTypeLoadDataSource, 1200},
    {kKXActionTypeFetchDataSource, 1201},
    {kKXActionTypeFetchItem, 1210},
    {kKXActionTypeFetchList, 1211},
    {kKXActionTypeFetchImage, 1212},
    {kKXActionTypeFetchResource, 1213},
    {kKXActionTypeUploadData, 1250},
    {kKXActionTypeAddPass, 1300},
    {kKXActionTypeRemovePass, 1310},
    {kKXActionTypeReplacePass, 1320},
    {kKXActionTypeFetchPass, 1350},
    {kKXActionTypeFetchPasses, 1360},
    {kKXActionTypeCreateEvent, 1400},
    {kKXActionTypeCreateEditEvent, 1410},
    {kKXActionTypeViewEvent, 1420},
    {kKXActionTypeCreateReminder, 1450},
    {kKXActionTypeGetEventAccess, 1480},
    {kKXActionTypeGetReminderAccess, 1490},
    {kKXActionTypeScanCode, 1500},
    {kKXActionTypeTwitterUpdate, 2000},
    {kKXActionTypeFacebookLogin, 2100},
    {kKXActionTypeFacebookLogout, 2110},
    {kKXActionTypeFacebookPublishMessage, 2120},
    {kKXActionTypeFacebookAddComment, 2130},
    {kKXActionTypeFacebookAddLike, 2140},
    {kKXActionTypeSaveItem, 2200},
    {kKXActionTypeSaveCurrentItem, 2210},
    {kKXActionTypeRemoveItem, 2220},
    {kKXActionTypeMarkCurrentItemViewed, 2230},
    {kKXActionTypeActionList, 2500},
};
}  // namespace

// The span views static storage, so it stays valid for the whole run and callers need not copy the
// rows.
std::span<const KXActionTypeEntry> KXActionTypeTable() { return kTable; }

// The comparison is by characters, not by pointer, so names read from a configuration match the
// constants: "setVar" gives 250, while "SetVar" and empty text give -1.
int KXActionTypeCode(std::string_view typeName) {
    for (const KXActionTypeEntry& t : kTable) {
        if (typeName == t.name) return t.code;
    }
    // The same number as the code of "undefined", so a caller that must tell the two apart has to
    // ask KXActionTypeIsKnown.
    return -1;
}

// Scans the names itself instead of testing the code for -1, which would wrongly turn away
// "undefined": that name is in the table and gives true, while a misspelt one gives false.
bool KXActionTypeIsKnown(std::string_view typeName) {
    for (const KXActionTypeEntry& t : kTable) {
        if (typeName == t.name) return true;
    }
    return false;
}

}  // namespace kx
