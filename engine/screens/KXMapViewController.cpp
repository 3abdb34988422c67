/*
 * Shows a map screen with pins made from the items of a data source and with shapes from KML
 * layers. Configured templates go through map_internal::makePin, which turns an item into a
 * placemark; the finished pins sit in locations_ under a lock until dropPins puts them on the map.
 * The KML parsers have a lock of their own, and the delegate methods ask a copy of them for views
 * and renderers. Settings may change before the view exists: the map type then waits for loadView,
 * and a rebuild waits for viewDidLoad. When pins or layers are rebuilt, the old shapes leave the
 * map before the lists that name them are emptied.
 */
#include "engine/screens/KXMapViewController.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXPoint.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/data/KMLParser.h"
#include "engine/data/KXDataSource.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXMapViewControllerInternal.h"
#include "engine/screens/KXMapWorkers.h"
#include "engine/screens/KXPlacemark.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXMapView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/Button.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Location.h"
#include "platform/ui/OverlayRenderer.h"
#include "platform/ui/PinAnnotationView.h"
#include "platform/ui/PointAnnotation.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

KX_CLASS(KXMapViewController, kx::KXLayeredImageViewController) {
    c.field("locationQuery", &KXMapViewController::locationQuery_);
    // Goes through an accessor, not a plain field, because a new query must also throw away the
    // anchor worked out from the old one.
    c.accessor("anchorQuery", &KXMapViewController::anchorQuery, &KXMapViewController::setAnchorQuery);
    c.field("calloutTitleDisplayTemplate", &KXMapViewController::calloutTitleDisplayTemplate_);
    c.field("calloutSubtitleDisplayTemplate", &KXMapViewController::calloutSubtitleDisplayTemplate_);
    c.field("pinIconMapField", &KXMapViewController::pinIconMapField_);
    c.field("pinIconValueMap", &KXMapViewController::pinIconValueMap_);
    c.field("pinIconTemplate", &KXMapViewController::pinIconTemplate_);
    c.field("pinColorTemplate", &KXMapViewController::pinColorTemplate_);
    c.field("leftCalloutAccessoryAction", &KXMapViewController::leftCalloutAccessoryAction_);
    c.field("rightCalloutAccessoryAction", &KXMapViewController::rightCalloutAccessoryAction_);
    c.field("showsUserLocation", &KXMapViewController::showsUserLocation_);
    c.field("showsDataLayer", &KXMapViewController::showsDataLayer_);
    c.field("showsKmlLayers", &KXMapViewController::showsKmlLayers_);
    c.field("animatesDrop", &KXMapViewController::animatesDrop_);
    c.field("autoZoom", &KXMapViewController::autoZoom_);
    c.field("autoZoomLayer", &KXMapViewController::autoZoomLayer_);
    c.field("rotateEnabled", &KXMapViewController::rotateEnabled_);
    // An accessor too: the setter has to reach the live map, or the pending type, and the app-wide
    // status value.
    c.accessor("mapType", &KXMapViewController::mapType, &KXMapViewController::setMapType);
    c.field("kmlLayers", &KXMapViewController::kmlLayers_);
    c.field("kmlLayerPlacemarkIcons", &KXMapViewController::kmlLayerPlacemarkIcons_);
    c.getter("pinCount", &KXMapViewController::pinCount);
    c.getter("userLocationVisible", &KXMapViewController::userLocationVisible);
    c.getter("isMapTypeStandard", &KXMapViewController::isMapTypeStandard);
    c.getter("isMapTypeSatellite", &KXMapViewController::isMapTypeSatellite);
    c.getter("isMapTypeHybrid", &KXMapViewController::isMapTypeHybrid);
    c.method("showUserLocation", &KXMapViewController::showUserLocation);
    c.method("hideUserLocation", &KXMapViewController::hideUserLocation);
    c.method("toggleUserLocationVisibility", &KXMapViewController::toggleUserLocationVisibility);
    methodTaking(c, "setUserLocationVisibility:", &KXMapViewController::setUserLocationVisibility, {{"on or off", ArgumentKind::Text}});
    c.method("mapTypeStandard", &KXMapViewController::mapTypeStandard);
    c.method("mapTypeSatellite", &KXMapViewController::mapTypeSatellite);
    c.method("mapTypeHybrid", &KXMapViewController::mapTypeHybrid);
    c.method("setMapTypeToCurrent", &KXMapViewController::setMapTypeToCurrent);
    c.method("reloadData", &KXMapViewController::reloadData);
    c.method("forceReloadData", &KXMapViewController::forceReloadData);
    c.method("reload", &KXMapViewController::reload);
    c.method("zoomToFit", &KXMapViewController::zoomToFit);
    c.method("zoomToAnchor", &KXMapViewController::zoomToAnchor);
    c.method("zoomToUser", &KXMapViewController::zoomToUser);
    methodTaking(c, "zoomToLayer:", &KXMapViewController::zoomToLayer, {{"layer", ArgumentKind::Text}});
    methodTaking(c, "showLayer:", &KXMapViewController::showLayer, {{"layer", ArgumentKind::Text}});
    methodTaking(c, "hideLayer:", &KXMapViewController::hideLayer, {{"layer", ArgumentKind::Text}});
    methodTaking(c, "toggleLayerVisibility:", &KXMapViewController::toggleLayerVisibility, {{"layer", ArgumentKind::Text}});
    methodTaking(c, "showLayers:", &KXMapViewController::showLayers, {{"layers", ArgumentKind::Array}});
    methodTaking(c, "hideLayers:", &KXMapViewController::hideLayers, {{"layers", ArgumentKind::Array}});
    methodTaking(c, "toggleLayersVisibility:", &KXMapViewController::toggleLayersVisibility, {{"layers", ArgumentKind::Array}});
    c.method("showAllKmlLayers", &KXMapViewController::showAllKmlLayers);
    c.method("hideAllKmlLayers", &KXMapViewController::hideAllKmlLayers);
    c.method("toggleAllKmlLayersVisibility", &KXMapViewController::toggleAllKmlLayersVisibility);
    c.method("showAllLayers", &KXMapViewController::showAllLayers);
    c.method("hideAllLayers", &KXMapViewController::hideAllLayers);
    c.method("toggleAllLayersVisibility", &KXMapViewController::toggleAllLayersVisibility);
    methodTaking(c, "layerIsVisible:", &KXMapViewController::layerIsVisible, {{"layer", ArgumentKind::Text}});
    methodTaking(c, "removeLayer:", &KXMapViewController::removeLayer, {{"layer", ArgumentKind::Text}});
    methodTaking(c, "removeLayers:", &KXMapViewController::removeLayers, {{"layers", ArgumentKind::Array}});
    c.method("removeAllLayers", &KXMapViewController::removeAllLayers);
    methodTaking(c, "parseKmlLayer:", &KXMapViewController::parseKmlLayer, {{"layer", ArgumentKind::Text}});
    c.method("processDataAndKml", &KXMapViewController::processDataAndKml);
    c.method("startProcessLayers", &KXMapViewController::startProcessLayers);
    methodTaking(c, "reloadLayer:", &KXMapViewController::reloadLayer, {{"layer", ArgumentKind::Text}});
    methodTaking(c, "reloadLayers:", &KXMapViewController::reloadLayers, {{"layers", ArgumentKind::Array}});
    c.method("reloadAllKmlLayers", &KXMapViewController::reloadAllKmlLayers);
    c.method("reloadAllLayers", &KXMapViewController::reloadAllLayers);
}

using map_internal::text;

namespace {

// The status value lives on the app delegate, not on the screen. setMapTypeCode writes it and
// setMapTypeToCurrent reads it back, so a map screen can take up the type last chosen on another
// one.
constexpr const char* kMapTypeStatus = "map_display_type";

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a UTF-8
// byte can be.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A text of nothing but blanks has to return early, as substr throws when its start is npos.
std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A missing or empty template gives an empty text without asking the macro manager. A null result
// also comes back as "", so callers need to test for empty alone.
std::string resolveFor(const std::optional<KXTemplateText>& templ, const Value& item) {
    if (!templ || templ->empty()) return {};
    return text(KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(templ->value(), item, Value()));
}

}  // namespace

// The three dictionaries start out empty instead of null, so a screen with no icon map and no KML
// configuration still has something to look in.
KXMapViewController::KXMapViewController()
    : pinIconValueMap_(Dictionary::make()), kmlLayers_(Dictionary::make()), kmlLayerPlacemarkIcons_(Dictionary::make()) {}

// Workers are matched to their screen by this raw pointer, so they must be stopped before the
// object is gone.
KXMapViewController::~KXMapViewController() { KXMapWorkers::shared().stopOwnedBy(this); }

bool KXMapViewController::stopAllWorkers(double seconds) { return KXMapWorkers::shared().stopAndWaitAll(seconds); }

// ---- keys

Value KXMapViewController::anchorQuery() const { return anchorQuery_ ? Value(*anchorQuery_) : Value(); }

// Anything but a string clears the query. The resolved anchor is dropped just when the text really
// differs; setting the same query again keeps it and avoids another lookup.
void KXMapViewController::setAnchorQuery(const Value& query) {
    std::optional<std::string> next = query.isString() ? std::optional<std::string>(query.str()) : std::nullopt;
    if (next != anchorQuery_) {
        anchor_ = {};
        anchorResolved_ = false;
    }
    anchorQuery_ = next;
}

// A negative pending type means that none has been chosen; before the map exists it reads as 0,
// the standard type.
int KXMapViewController::mapTypeCode() const { return mapView_ ? mapView_->mapType() : std::max(0, pendingMapType_); }

Value KXMapViewController::mapType() const {
    int code = mapTypeCode();
    return Value(code == 2 ? "hybrid" : code == 1 ? "satellite" : "standard");
}

// Without a map the code is kept in pendingMapType_ and loadView applies it. The status value is
// written in both cases, so it can name a type that no map shows yet.
void KXMapViewController::setMapTypeCode(int code, const char* name) {
    if (mapView_) mapView_->setMapType(code);
    else pendingMapType_ = code;
    KXAppDelegate::appDelegate()->setStatusValueForKey(Value(name), kMapTypeStatus);
}

void KXMapViewController::mapTypeStandard() { setMapTypeCode(0, "standard"); }
void KXMapViewController::mapTypeSatellite() { setMapTypeCode(1, "satellite"); }
void KXMapViewController::mapTypeHybrid() { setMapTypeCode(2, "hybrid"); }

// Case does not matter, so "Hybrid" works, but the name is not trimmed. An unknown name leaves
// both the map and the status value as they are.
void KXMapViewController::setMapType(const Value& name) {
    std::string n = lower(text(name));
    if (n == "standard") mapTypeStandard();
    else if (n == "satellite") mapTypeSatellite();
    else if (n == "hybrid") mapTypeHybrid();
}

// With no status stored yet the type becomes standard, and setMapType then stores that as the
// status.
void KXMapViewController::setMapTypeToCurrent() {
    std::string current = text(KXAppDelegate::appDelegate()->statusValueForKey(kMapTypeStatus));
    setMapType(Value(current.empty() ? std::string("standard") : current));
}

// Asks for the view first, because loadView is what creates mapView_. Methods that must not force
// the view to load test mapView_ directly instead.
Ref<KXMapView> KXMapViewController::mapView() {
    if (!mapView_) view();
    return mapView_;
}

// Counts the pins that have been made, including those still waiting for dropPins, but gives 0
// while the data layer is hidden.
int KXMapViewController::pinCount() const {
    if (!layerIsVisible(kDataLayer)) return 0;
    return static_cast<int>(currentLocations().size());
}

bool KXMapViewController::userLocationVisible() { return mapView_ && mapView_->isUserLocationVisible(); }

// Copies the location manager's latest fix to the map. With no map, no manager or no fix yet, the
// position the map already has stays.
void KXMapViewController::refreshUserLocation() {
    if (!mapView_) return;
    auto delegate = KXAppDelegate::appDelegate();
    Ref<plat::Location> fix = delegate->locationManager ? delegate->locationManager->location() : nullptr;
    if (fix) mapView_->setUserLocationCoordinate(plat::Coordinate2D{fix->latitude, fix->longitude});
}

void KXMapViewController::showUserLocation() {
    refreshUserLocation();
    if (mapView()) mapView_->setShowsUserLocation(true);
}

void KXMapViewController::hideUserLocation() {
    if (mapView()) mapView_->setShowsUserLocation(false);
}

void KXMapViewController::toggleUserLocationVisibility() {
    if (mapView() && mapView_->showsUserLocation()) hideUserLocation();
    else showUserLocation();
}

// Takes "on" or "off" in any case. Any other text is refused with a message that quotes it as
// given, and the map is left alone.
void KXMapViewController::setUserLocationVisibility(const Value& state) {
    std::string s = lower(text(state));
    if (s == "on") showUserLocation();
    else if (s == "off") hideUserLocation();
    else KXNamedCall::refuse("the visibility \"" + text(state) + "\" is neither on nor off");
}

// The context is the item behind the first selected pin. With no selection, or with a selected
// annotation that is not a KXPlacemark, it is an empty value.
Value KXMapViewController::itemContext() {
    if (!mapView_ || mapView_->selectedAnnotations().empty()) return {};
    auto pin = std::dynamic_pointer_cast<KXPlacemark>(mapView_->selectedAnnotations().front());
    return pin ? pin->item : Value();
}

// ---- the screen

void KXMapViewController::loadView() {
    willLoadView();
    plat::Rect frame = KXAppDelegate::appDelegate()->orientationRelativeScreenBounds();
    auto content = std::make_shared<KXContentView>(frame);
    content->setAutoresizesSubviews(true);
    mapView_ = std::make_shared<KXMapView>(content->bounds());
    mapView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    // The delegate is set before any annotation or overlay is added, so the first ones already get
    // their views from this class.
    mapView_->setDelegate(self());
    mapView_->setRotateEnabled(rotateEnabled_);
    mapView_->setPitchEnabled(false);
    // A type chosen before the view was loaded is applied here. Negative means no choice was made,
    // and the map keeps its own default.
    if (pendingMapType_ >= 0) mapView_->setMapType(pendingMapType_);
    content->setMainView(mapView_);
    setView(content);
    content->setNeedsLayout();
}

void KXMapViewController::viewDidLoad() {
    KXLayeredImageViewController::viewDidLoad();
    // Visibility is kept by layer name, with kDataLayer standing for the pins. The entries are
    // filled before processDataAndKml runs, so the layers start from the configured state.
    layerVisibility_[kDataLayer] = showsDataLayer_;
    for (const std::string& name : kmlLayerNames()) layerVisibility_[name] = showsKmlLayers_;
    refreshUserLocation();
    mapView_->setShowsUserLocation(showsUserLocation_);
    processDataAndKml();
}

void KXMapViewController::viewWillAppear(bool animated) {
    // The heartbeat set going here keeps the user's position fresh and looks for a data load that
    // never reported its end; see heartbeat().
    setHeartbeatPeriod(5);
    refreshUserLocation();
    KXLayeredImageViewController::viewWillAppear(animated);
}

void KXMapViewController::onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) {
    KXViewController::onDataSourceUpdatedWithShareKey(sourceId, shareKey);
    Weak<KXMapViewController> weak = std::static_pointer_cast<KXMapViewController>(self());
    // The reload touches the map, so it is handed to the main run loop. The weak reference lets
    // the screen be released in the meantime; the block then does nothing.
    plat::RunLoop::main()->perform([weak] {
        if (auto me = weak.lock()) me->reloadData();
    });
    resolveErrorView();
}

void KXMapViewController::heartbeat() {
    KXViewController::heartbeat();
    refreshUserLocation();
    // A flag still set while the source itself says it is idle means the end of the load was
    // missed, and the pins would otherwise wait for ever. A source that is not a KXDataSource
    // cannot be asked and is left alone.
    if (!dataSourceLoading_) return;
    auto* source = dynamic_cast<KXDataSource*>(resolvedDataSource().object().get());
    if (source && !source->isLoading()) {
        _KXLogVerbose(kKXLogWarning, "Anomalous data loading state detected, forcing reload");
        forceReloadData();
    }
}

void KXMapViewController::reloadData() {
    // The layer is removed while locations_ still names its pins; emptying the list first would
    // lose track of which annotations belong to it.
    removeLayer(kDataLayer);
    setLocations({});
    processDataAndKml();
}

void KXMapViewController::forceReloadData() {
    // Cleared at once, though the reload itself waits for the run loop: a heartbeat in between
    // then returns early and does not queue a second reload.
    dataSourceLoading_ = false;
    Weak<KXMapViewController> weak = std::static_pointer_cast<KXMapViewController>(self());
    plat::RunLoop::main()->perform([weak] {
        if (auto me = weak.lock()) me->reloadData();
    });
}

void KXMapViewController::reloadAndRefreshDataSource() {
    // A refresh asked for during a running load is ignored, so the layers on show are not cleared
    // a second time.
    if (dataSourceLoading_) return;
    removeAllLayers();
    setLocations({});
    {
        // The inner block releases the lock before the base class and the processing run, since
        // code reached from there may need the parsers too.
        std::lock_guard guard(parsersLock_);
        kmlParsers_.clear();
    }
    KXViewController::reloadAndRefreshDataSource();
    processDataAndKml();
}

// Builds all layers again like reloadAndRefreshDataSource, but does not ask the data source to
// refresh and does not stop for a running load.
void KXMapViewController::reload() {
    removeAllLayers();
    setLocations({});
    {
        std::lock_guard guard(parsersLock_);
        kmlParsers_.clear();
    }
    startProcessLayers();
}

void KXMapViewController::applyProperties(const Ref<Dictionary>& properties) {
    // The base class goes first so that the new values are in the fields before anything below is
    // rebuilt from them.
    KXLayeredImageViewController::applyProperties(properties);
    if (!properties) return;
    // A key counts as changed when it is present at all, even with a null value, since setting a
    // key to null is also a change.
    auto has = [&](std::initializer_list<const char*> keys) {
        for (const char* k : keys) {
            if (properties->objectForKey(k).isPresent()) return true;
        }
        return false;
    };
    // The keys fall into groups so that a change rebuilds no more than it must. A new
    // calloutTitleDisplayTemplate remakes the pins alone; a new pinColorTemplate is in both lists
    // and remakes pins and KML layers; a new autoZoomLayer removes nothing.
    bool pins = has({"dataSource", "dataSourceId", "dataSourceKeyPath", "locationQuery", "calloutTitleDisplayTemplate",
                     "calloutSubtitleDisplayTemplate", "pinColorTemplate", "pinIconTemplate", "pinIconMapField",
                     "pinIconValueMap", "leftCalloutAccessoryAction", "rightCalloutAccessoryAction", "animatesDrop",
                     "showsUserLocation"});
    bool kml = has({"kmlLayers", "kmlLayerPlacemarkIcons", "pinColorTemplate", "pinIconTemplate", "showsKmlLayers"});
    bool zoomLayer = has({"autoZoomLayer"});
    if (pins) {
        removeLayer(kDataLayer);
        setLocations({});
    }
    if (kml) {
        // The parsers hold the lists of shapes to take off the map, so this comes before they are
        // cleared. Looping over a copy means the lock is not held during the calls to the map.
        for (const auto& [name, parser] : parsersCopy()) {
            if (!mapView_) break;
            for (const auto& o : parser->overlays()) mapView_->removeOverlay(o);
            for (const auto& p : parser->points()) mapView_->removeAnnotation(p);
        }
        {
            std::lock_guard guard(parsersLock_);
            kmlParsers_.clear();
        }
        // The pins' visibility is read before the map is cleared and then put back, so a hidden
        // data layer stays hidden. KML layers start again from showsKmlLayers_, under the names of
        // the new configuration. Without an earlier entry none is made here; viewDidLoad adds it.
        bool data = layerIsVisible(kDataLayer);
        bool hadData = layerVisibility_.contains(kDataLayer);
        layerVisibility_.clear();
        if (hadData) layerVisibility_[kDataLayer] = data;
        for (const std::string& name : kmlLayerNames()) layerVisibility_[name] = showsKmlLayers_;
    }
    // The area remembered for the former layer must not count for the new one.
    if (zoomLayer) lastLayerZoomRect_ = plat::MapRect::null();
    // Before the view is loaded nothing needs processing: viewDidLoad will do it with the values
    // just set.
    if ((pins || kml || zoomLayer) && isViewLoaded()) processDataAndKml();
}

// ---- pins

namespace map_internal {

std::string text(const std::optional<std::string>& s) { return s.value_or(""); }
std::string text(const std::optional<KXTemplateText>& s) { return s ? s->shown() : std::string(); }
// Missing and null both become "", and a value that is not a string gives its description, so a
// number can serve as a title or a query.
std::string text(const Value& v) { return v.isString() ? v.str() : v.isPresent() && !v.isNull() ? v.description() : ""; }

// Exactly 0,0 stands for "no place" here: makePin reads it as an anchor that is not set and as a
// lookup that found nothing.
bool isZero(plat::Coordinate2D c) { return c.latitude == 0 && c.longitude == 0; }

// Gathers everything makePin needs from the screen, which lets makePin work from the recipe and
// the item without reading the controller's fields.
PinRecipe pinRecipe(const KXMapViewController& s) {
    return PinRecipe{s.locationQuery_,    s.calloutTitleDisplayTemplate_, s.calloutSubtitleDisplayTemplate_,
                     s.pinIconMapField_, s.pinIconTemplate_,             s.pinColorTemplate_,
                     s.pinIconValueMap_, s.anchor(),                     s.uid()};
}

// Why a query made of numbers is no place a pin can stand, or empty when it is one (or is an
// address to look up). Without this a KML coordinate ("longitude,latitude,altitude") or a pair
// in the wrong order gave no pin and no word.
std::string coordinateFault(const std::string& query) {
    // Only text made of digits, signs, points and blanks with at least one comma is judged as a
    // coordinate. "12 Main St, Springfield" has letters and "94107" has no comma, so both pass on
    // to the lookup.
    if (query.find_first_not_of("-,.0123456789 ") != std::string::npos || query.find(',') == std::string::npos) {
        return {};
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty parts are kept, so "37.4," splits into "37.4" and "" and is reported as not a number,
    // while "1,2," counts as three values.
    while (true) {
        std::size_t at = query.find(',', start);
        parts.push_back(trimmed(query.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    if (parts.size() != 2) {
        std::string why = "it holds " + std::to_string(parts.size()) + " values where a place is \"latitude,longitude\"";
        if (parts.size() == 3) why += " (a KML coordinate is \"longitude,latitude,altitude\": give its second value, then its first)";
        return why;
    }
    double values[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const std::string& part = parts[static_cast<std::size_t>(i)];
        // Read in one fixed form, whatever the device's decimal mark.
        const char* first = part.data() + (part.starts_with('+') ? 1 : 0);
        // The number must use up the whole part. For "1.2.3" the reading stops after 1.2, end
        // falls short of the part's end, and the text is refused instead of being cut to 1.2.
        auto [end, error] = std::from_chars(first, part.data() + part.size(), values[i]);
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
            return "\"" + part + "\" is not a number";
        }
    }
    // Both limits themselves are allowed. A swapped pair such as "-122.08,37.42" is caught here,
    // as -122.08 is below -90; hence the reminder about the order in the message.
    if (values[0] < -90 || values[0] > 90) {
        return "its latitude " + parts[0] + " lies beyond 90 degrees (a place is \"latitude,longitude\", the latitude first)";
    }
    if (values[1] < -180 || values[1] > 180) return "its longitude " + parts[1] + " lies beyond 180 degrees";
    return {};
}

// Returns null whenever the item can have no pin: an empty query, a coordinate that cannot be
// read, or a lookup without result. Callers must expect that.
Ref<KXPlacemark> makePin(const PinRecipe& r, const Value& item) {
    // The configured query is trimmed before it is resolved, at its ends and in its configured
    // runs only: a value in it is data and comes out as it holds it. What the geocoder is given
    // is trimmed as a whole, a place's name read as data there.
    std::optional<KXTemplateText> configured;
    if (r.locationQuery) configured = KXTemplateText::fromValue(KXConfiguredText::trimmedAtEnds(r.locationQuery->value()));
    std::string query = trimmed(resolveFor(configured, item));
    // When the template gives nothing, an item that is itself a string is used as the place, so a
    // plain list of addresses needs no locationQuery.
    if (query.empty() && item.isString()) query = item.str();
    if (query.empty()) {
        _KXLogVerbose(kKXLogWarning, "Location query must not be empty.");
        return nullptr;
    }
    if (std::string fault = coordinateFault(query); !fault.empty()) {
        _KXLogVerbose(kKXLogWarning, "Screen %@: locationQuery gives \"%@\", which the map cannot read: %@; that item has no pin",
                      r.screen, Value(query), Value(fault));
        return nullptr;
    }
    Ref<KXPoint> hint;
    // The anchor steers an ambiguous name towards nearby places. Note the order: x is the
    // longitude and y the latitude, the reverse of a query's text.
    if (!isZero(r.anchor)) {
        hint = KXPoint::pointWithXAndY(static_cast<float>(r.anchor.longitude), static_cast<float>(r.anchor.latitude));
    }
    plat::Coordinate2D c = KXAppDelegate::appDelegate()->locationFromStringNearLocationHint(Value(query), hint);
    if (isZero(c)) return nullptr;
    auto pin = std::make_shared<KXPlacemark>(c);
    // The pin carries its item, because itemContext and the callout actions later hand it on from
    // the pin alone.
    pin->item = item;
    pin->setTitle(resolveFor(r.title, item));
    pin->setSubtitle(resolveFor(r.subtitle, item));
    Value imageId;
    // The icon is looked for in three steps: the field's value through the icon map, then the icon
    // template, then the colour template. With the map {"open": "flag"}, an item whose field holds
    // "open" gets "flag"; one holding "shut" has no entry and falls through to the templates.
    if (r.iconField && !r.iconField->empty()) {
        Value key = KXValueForKeyPath(item, *r.iconField);
        if (key.isPresent() && !key.isNull() && r.iconMap) imageId = r.iconMap->objectForKey(key);
    }
    // Stays false for an id from the icon map and turns true for one that a template has already
    // resolved; selectImageForPlacemarkUsingId treats the two differently when it loads.
    bool resolved = false;
    if (text(imageId).empty()) {
        const std::optional<KXTemplateText>& templ = r.iconTemplate && !r.iconTemplate->empty() ? r.iconTemplate
                                                                                                 : r.colorTemplate;
        // A resource's name or a URL, as the configured template says; never as a value says.
        if (templ && !templ->empty()) {
            imageId = KXMacroManager::sharedInstance()->resolveResourceIdOrUrlWithItem(templ->value(), item);
            resolved = true;
        }
    }
    KXMapViewController::selectImageForPlacemarkUsingId(*pin, imageId, resolved);
    return pin;
}

}  // namespace map_internal

Ref<KXPlacemark> KXMapViewController::getPlacemarkForItem(const Value& item) {
    return map_internal::makePin(map_internal::pinRecipe(*this), item);
}

// The id may name a picture or a colour. A picture at hand is set at once and one still loading is
// set when it arrives; as long as there is none, the id is read as a colour name.
void KXMapViewController::selectImageForPlacemarkUsingId(KXPlacemark& placemark, const Value& imageId, bool resolved) {
    std::string id = text(imageId);
    auto resources = KXResourceManager::sharedInstance();
    // Captures by value, because the copy inside the arrival callback can run long after this
    // method has returned.
    auto show = [id, resources](KXPlacemark& pin, const Ref<plat::Image>& image) {
        pin.image = image;
        Ref<KXResourceDefinition> definition = resources->getResourceDefinition(Value(id));
        if (definition && definition->resourceType_ == 1) {
            auto offset = [&](const char* key) {
                Value v = definition->properties_ ? definition->properties_->objectForKey(key) : Value();
                // An offset that is not configured counts as 0, which leaves the picture centred
                // on that axis.
                if (!v.isPresent()) return 0.0f;
                return static_cast<float>(KXDataTypeHelper::coerceObjectToType(v, 2).doubleValue());
            };
            pin.centerOffset = plat::Point{offset("centerOffsetX"), offset("centerOffsetY")};
        }
    };
    if (!id.empty()) {
        // A picture on its way is the pin's when it comes.
        Weak<Object> weakPin = placemark.weak_from_this();
        auto arrived = [weakPin, show](const Ref<plat::Image>& image) {
            auto pin = std::dynamic_pointer_cast<KXPlacemark>(weakPin.lock());
            if (pin && image) show(*pin, image);
        };
        std::optional<KXResourceManager::ResolvedText> resolvedText;
        // The object lives to the end of the enclosing block, so it is in place during the
        // loadImage call and gone afterwards.
        if (resolved) resolvedText.emplace();
        if (Ref<plat::Image> image = resources->loadImage(Value(id), arrived)) show(placemark, image);
    }
    // Green is 1, purple 2, and anything else, an empty id included, 0. These are the numbers
    // mapViewViewForAnnotation casts to PinColor, so both places must change together.
    if (!placemark.image) {
        std::string l = lower(id);
        placemark.pinColor = l == "green" ? 1 : l == "purple" ? 2 : 0;
    }
}

// Hands out a copy, so callers can walk the pins and call the map without holding the lock.
std::vector<Ref<KXPlacemark>> KXMapViewController::currentLocations() const {
    std::lock_guard guard(locationsLock_);
    return locations_;
}

// The whole list is replaced under the lock, so a reader gets the old pins or the new ones and no
// mixture.
void KXMapViewController::setLocations(std::vector<Ref<KXPlacemark>> pins) {
    std::lock_guard guard(locationsLock_);
    locations_ = std::move(pins);
}

void KXMapViewController::dropPins() {
    std::vector<Ref<KXPlacemark>> pins = currentLocations();
    // An empty list leaves needsDrop_ set, so pins that are made later still get dropped by a
    // later call. With the flag clear, repeated calls add nothing twice.
    if (pins.empty() || !needsDrop_) return;
    if (layerIsVisible(kDataLayer) && mapView_) {
        for (const auto& p : pins) mapView_->addAnnotation(p);
    }
    needsDrop_ = false;
}

// ---- the map's delegate

Ref<plat::AnnotationView> KXMapViewController::mapViewViewForAnnotation(plat::MapView& map,
                                                                       const Ref<plat::MapShape>& annotation) {
    // Null makes the map draw its own marker for the user's position.
    if (annotation == map.userLocation()) return nullptr;
    if (auto pin = std::dynamic_pointer_cast<KXPlacemark>(annotation)) {
        Ref<plat::AnnotationView> view;
        // Pictures and plain pins use separate reuse identifiers, since their views are of
        // different classes and must not be handed out for one another.
        if (pin->image) {
            view = map.dequeueReusableAnnotationViewWithIdentifier("pmav");
            if (!view) view = std::make_shared<plat::AnnotationView>(annotation, "pmav");
            view->setImage(pin->image);
            view->setCenterOffset(pin->centerOffset);
        } else {
            auto pinView = std::dynamic_pointer_cast<plat::PinAnnotationView>(
                map.dequeueReusableAnnotationViewWithIdentifier("pmpin"));
            if (!pinView) pinView = std::make_shared<plat::PinAnnotationView>(annotation, "pmpin");
            pinView->setAnimatesDrop(animatesDrop_);
            // The colour is unsigned, so capping it at 2 is enough to keep the cast within the
            // known pin colours.
            pinView->setPinColor(static_cast<plat::PinAnnotationView::PinColor>(std::min(pin->pinColor, 2u)));
            view = pinView;
        }
        // A title template or either action is enough for a callout; a subtitle template alone is
        // not.
        bool callout = !text(calloutTitleDisplayTemplate_).empty() || leftCalloutAccessoryAction_ ||
                       rightCalloutAccessoryAction_;
        view->setCanShowCallout(callout);
        // A reused view may still carry the buttons of its former pin, so both sides are emptied
        // before they are filled again.
        view->setRightCalloutAccessoryView(nullptr);
        view->setLeftCalloutAccessoryView(nullptr);
        if (callout && rightCalloutAccessoryAction_) {
            auto button = plat::Button::buttonWithType(plat::ButtonType::DetailDisclosure);
            // The tag tells the sides apart when a button is tapped: 1 is right, 2 is left. The
            // tap handler picks the action by it, so every button made here needs the right one.
            button->setTag(1);
            view->setRightCalloutAccessoryView(button);
        }
        if (callout && leftCalloutAccessoryAction_) {
            Ref<plat::Image> image;
            // Shared by the picture at hand and the one that comes later, so both give a button of
            // the same size with tag 2 and the tap works alike.
            auto pictured = [](const Ref<plat::Image>& picture) {
                auto button = plat::Button::buttonWithType(plat::ButtonType::Custom);
                button->setFrame(plat::Rect{0, 0, 25, 25});
                button->setImageForState(picture, 0);
                button->setTag(2);
                return button;
            };
            if (leftCalloutAccessoryAction_->imageUrl_ && !leftCalloutAccessoryAction_->imageUrl_->empty()) {
                // A picture on its way replaces the standing-in button when it comes.
                Weak<plat::AnnotationView> weakView = view;
                image = KXResourceManager::sharedInstance()->loadImage(
                    KXConfiguredText::configured(*leftCalloutAccessoryAction_->imageUrl_),
                    [weakView, pictured](const Ref<plat::Image>& picture) {
                        auto shown = weakView.lock();
                        if (shown && picture) shown->setLeftCalloutAccessoryView(pictured(picture));
                    });
            }
            Ref<plat::Button> button;
            if (image) {
                button = pictured(image);
            } else {
                // Stands in until the picture arrives, and remains when no picture is configured;
                // it has the same tag, so it already works.
                button = plat::Button::buttonWithType(plat::ButtonType::InfoLight);
                button->setTag(2);
            }
            view->setLeftCalloutAccessoryView(button);
        }
        return view;
    }
    // A point of a KML layer.
    for (const auto& [name, parser] : parsersCopy()) {
        auto points = parser->points();
        // Only the parser that owns the point can build its view, so the others are skipped.
        if (std::find(points.begin(), points.end(), annotation) == points.end()) continue;
        // A throwaway placemark: it borrows the icon choice made for data pins and carries back
        // the image, its offset or the colour.
        KXPlacemark look(annotation->coordinate());
        selectImageForPlacemarkUsingId(look, kmlLayerPlacemarkIcons_ ? kmlLayerPlacemarkIcons_->objectForKey(name) : Value());
        if (look.image) {
            // The picture must be given to the parser before it is asked for the view.
            parser->setCustomImageForAnnotationWithCenterOffset(look.image, annotation, look.centerOffset);
            return parser->viewForAnnotation(annotation);
        }
        Ref<plat::AnnotationView> view = parser->viewForAnnotation(annotation);
        // Without a picture the configured icon is taken as a colour name, so "purple" for this
        // layer tints its points with colour 2. Views of other kinds stay as the parser made them.
        if (auto pinView = std::dynamic_pointer_cast<plat::PinAnnotationView>(view)) {
            pinView->setPinColor(static_cast<plat::PinAnnotationView::PinColor>(look.pinColor));
        }
        return view;
    }
    return nullptr;
}

Ref<plat::OverlayRenderer> KXMapViewController::mapViewRendererForOverlay(plat::MapView&,
                                                                         const Ref<plat::MapShape>& overlay) {
    for (const auto& [name, parser] : parsersCopy()) {
        // A parser answers null for an overlay it does not render, so the first answer that is not
        // null settles it.
        if (auto renderer = parser->rendererForOverlay(overlay)) return renderer;
    }
    return nullptr;
}

void KXMapViewController::mapViewRegionDidChangeAnimated(plat::MapView&, bool) {
    // A further chance for pins that could not be dropped earlier. It waits until neither the map
    // nor the data source is loading.
    if (needsDrop_ && !mapLoading_ && !dataSourceLoading_) dropPins();
}

void KXMapViewController::mapViewDidAddAnnotationViews(plat::MapView& map,
                                                       const std::vector<Ref<plat::AnnotationView>>& views) {
    // If the user's position is already in sight there is nothing to bring into view. Otherwise
    // the arrival of its marker is the moment to fit the map again, provided autoZoom_ is set.
    if (map.isUserLocationVisible()) return;
    for (const auto& v : views) {
        if (v->annotation() == map.userLocation()) {
            if (autoZoom_) zoomToFit();
            return;
        }
    }
}

void KXMapViewController::mapViewAnnotationViewCalloutAccessoryControlTapped(plat::MapView&, plat::AnnotationView& view,
                                                                            plat::View& control) {
    auto pin = std::dynamic_pointer_cast<KXPlacemark>(view.annotation());
    // Annotations that are not KXPlacemark carry no item to act on, so a tap on them ends here.
    if (!pin) return;
    // A control with any other tag yields no action, and neither does a side whose action has been
    // removed since the button was made.
    Ref<KXConfiguredAction> action = control.tag() == 1   ? rightCalloutAccessoryAction_
                                     : control.tag() == 2 ? leftCalloutAccessoryAction_
                                                          : nullptr;
    if (action) action->invokeWithItemAndKeyPathAndIdKeyPathFromSender(pin->item, Value(), Value(), Value(control.self()));
}

void KXMapViewController::mapViewWillStartLoadingMap(plat::MapView&) { mapLoading_ = true; }

void KXMapViewController::mapViewDidFinishLoadingMap(plat::MapView&) {
    mapLoading_ = false;
    if (needsDrop_) dropPins();
}

void KXMapViewController::mapViewDidFailLoadingMapWithError(plat::MapView&, const Ref<Error>& error) {
    mapLoading_ = false;
    _KXLogVerbose(kKXLogWarning, "KXMapViewController: Failed to load map. Error: %@\nReason: %@",
                  error ? Value(error->localizedDescription()) : Value(), error ? error->localizedFailureReason() : Value());
    // Pins do not depend on the map's own pictures, so a failed load still drops them instead of
    // leaving them waiting.
    if (needsDrop_) dropPins();
}

}  // namespace kx
