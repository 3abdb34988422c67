// Configurations reach screens' operations only through the class tables (invoke-method
// actions look a selector up by name): a name left out of a table fails at run time with
// "Invalid selector for invokeMethod". Each class a configuration can name is walked here with
// every operation it must answer by name.
#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Class.h"

namespace {

// What an invoke-method action accepts: a method of the table, or "setFoo:" of a settable
// property "foo".
bool reachableByName(const kx::Class& cls, std::string_view selector) {
    // A table method is accepted whatever its shape, so names without a colon, such as
    // "setMapTypeToCurrent", can pass only here; the property route below needs a trailing colon.
    if (cls.method(selector)) return true;
    // The size test rejects a bare "set:", so at least one character is left for the property
    // name. Requiring the first colon to be the last character limits this route to one argument:
    // in "setTabBadge:toValue:" the first colon is at index 11 of 20 characters, so that selector
    // must be a real method.
    if (selector.size() > 4 && selector.starts_with("set") && selector.back() == ':' &&
        selector.find(':') == selector.size() - 1) {
        // Drops the three letters of "set" and the final colon: "setMapType:" has 11 characters,
        // so 7 are taken from index 3, giving "MapType".
        std::string name(selector.substr(3, selector.size() - 4));
        // Only the first letter changes, "MapType" to "mapType". The cast to unsigned char matters
        // because std::tolower is undefined for negative values other than EOF.
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        const kx::Property* p = cls.property(name);
        // A property that exists but has no setter does not count as reachable.
        return p && p->set;
    }
    return false;
}

const std::vector<std::string> kBase = {
    "showTitleBar", "hideTitleBar",  "toggleTitleBar",  "showStatusBar", "hideStatusBar", "toggleStatusBar",
    "showToolBar",  "hideToolBar",   "toggleToolBar",   "showSearchBar", "hideSearchBar", "toggleSearchBar",
    "applyProperties:", "refreshDataSource", "reloadAndRefreshDataSource"};

// Required in addition to kBase, and not asked of KXViewController or KXTabBarController.
const std::vector<std::string> kLayered = {
    "showBackgroundImage", "hideBackgroundImage", "toggleBackgroundImage", "showBackgroundImageWithTransition:",
    "hideBackgroundImageWithTransition:", "toggleBackgroundImageWithTransition:", "showForegroundImage",
    "hideForegroundImage", "toggleForegroundImage", "showForegroundImageWithTransition:",
    "hideForegroundImageWithTransition:", "toggleForegroundImageWithTransition:"};

// KXTabBarController is checked against this group alone, without kBase.
const std::vector<std::string> kTabBadges = {"setTabBadge:toValue:", "setTabBadge:toContentsOfUrl:", "clearTabBadge:",
                                             "clearTabBadges"};

struct Screen {
    const char* name;
    // Shared groups and a class's own names sit side by side, so a failure message gives the class
    // and selector but not the group.
    std::vector<std::vector<std::string>> operations;
};

TEST(CallableByName, EveryOperationAConfigurationNamesIsInItsClassTable) {
    const Screen screens[] = {
        {"KXViewController", {kBase}},
        {"KXLayeredImageViewController", {kBase, kLayered}},
        {"KXImageViewController", {kBase, kLayered}},
        {"KXTabBarController", {kTabBadges}},
        {"KXListTabController", {kBase, kLayered, kTabBadges}},
        {"KXImageTabController", {kBase, kLayered, kTabBadges}},
        {"KXItemListViewController",
         {kBase,
          kLayered,
          {"reload", "sortAndFilterNow", "sortAscendingByField:", "sortDescendingByField:",
           "showActivityIndicatorIfNeeded", "hideActivityIndicatorIfNotNeeded", "markAllItemsAsViewed",
           "markAllItemsAsViewedWithDatetime:", "showCountBar", "hideCountBar", "toggleCountBar", "showFilterBar",
           "hideFilterBar", "toggleFilterBar", "resolveFilterBar", "resetFilterBar"}}},
        {"KXTableViewController", {kBase, kLayered, {"reload", "reloadIfNeeded"}}},
        {"KXItemViewController",
         {kBase, kLayered, {"prev", "next", "prevAndApplyProperties:", "nextAndApplyProperties:"}}},
        {"KXWebViewController",
         {kBase,
          kLayered,
          {"loadContent", "prev", "next", "reload", "evaluateJavaScriptCode:", "evaluateJavaScript:",
           "evaluateJavaScriptFromResource:"}}},
        {"KXMapViewController",
         {kBase,
          kLayered,
          {"showUserLocation", "hideUserLocation", "toggleUserLocationVisibility", "setUserLocationVisibility:",
           "mapTypeStandard", "mapTypeSatellite", "mapTypeHybrid", "setMapType:", "setMapTypeToCurrent", "reloadData",
           "forceReloadData", "reload", "zoomToFit", "zoomToAnchor", "zoomToUser", "zoomToLayer:",
           "processDataAndKml", "startProcessLayers", "parseKmlLayer:", "layerIsVisible:", "removeLayer:",
           "removeLayers:", "removeAllLayers", "showLayer:", "hideLayer:", "toggleLayerVisibility:", "showLayers:",
           "hideLayers:", "toggleLayersVisibility:", "showAllKmlLayers", "hideAllKmlLayers",
           "toggleAllKmlLayersVisibility", "showAllLayers", "hideAllLayers", "toggleAllLayersVisibility",
           "reloadLayer:", "reloadLayers:", "reloadAllKmlLayers", "reloadAllLayers"}}},
        {"KXFormViewController", {kBase, kLayered}},
    };
    for (const Screen& screen : screens) {
        const kx::Class* cls = kx::Class::named(screen.name);
        // Stops the whole test at the first class that is not found, since the loops below
        // dereference the pointer; screens later in the list then go unchecked.
        ASSERT_TRUE(cls) << screen.name;
        for (const auto& group : screen.operations) {
            for (const std::string& selector : group) {
                // A non-fatal check, so one run reports every missing selector of the classes it
                // reaches.
                EXPECT_TRUE(reachableByName(*cls, selector)) << screen.name << " " << selector;
            }
        }
    }
}

}  // namespace
