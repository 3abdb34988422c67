#include "engine/screens/KXMapViewController.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXPoint.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/data/KMLParser.h"
#include "engine/data/KXDataSource.h"
#include "engine/data/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXPlacemark.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXMapView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationNotifications.h"
#include "platform/ui/Button.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Location.h"
#include "platform/ui/OverlayRenderer.h"
#include "platform/ui/PinAnnotationView.h"
#include "platform/ui/PointAnnotation.h"

namespace kx {

KX_CLASS(KXMapViewController, kx::KXLayeredImageViewController) {
    c.field("locationQuery", &KXMapViewController::locationQuery_);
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
    c.method("setUserLocationVisibility:", &KXMapViewController::setUserLocationVisibility);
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
    c.method("zoomToLayer:", &KXMapViewController::zoomToLayer);
    c.method("showLayer:", &KXMapViewController::showLayer);
    c.method("hideLayer:", &KXMapViewController::hideLayer);
    c.method("toggleLayerVisibility:", &KXMapViewController::toggleLayerVisibility);
    c.method("showLayers:", &KXMapViewController::showLayers);
    c.method("hideLayers:", &KXMapViewController::hideLayers);
    c.method("toggleLayersVisibility:", &KXMapViewController::toggleLayersVisibility);
    c.method("showAllKmlLayers", &KXMapViewController::showAllKmlLayers);
    c.method("hideAllKmlLayers", &KXMapViewController::hideAllKmlLayers);
    c.method("toggleAllKmlLayersVisibility", &KXMapViewController::toggleAllKmlLayersVisibility);
    c.method("showAllLayers", &KXMapViewController::showAllLayers);
    c.method("hideAllLayers", &KXMapViewController::hideAllLayers);
    c.method("toggleAllLayersVisibility", &KXMapViewController::toggleAllLayersVisibility);
    c.method("layerIsVisible:", &KXMapViewController::layerIsVisible);
    c.method("removeLayer:", &KXMapViewController::removeLayer);
    c.method("removeLayers:", &KXMapViewController::removeLayers);
    c.method("removeAllLayers", &KXMapViewController::removeAllLayers);
    c.method("parseKmlLayer:", &KXMapViewController::parseKmlLayer);
    c.method("processDataAndKml", &KXMapViewController::processDataAndKml);
    c.method("startProcessLayers", &KXMapViewController::startProcessLayers);
    c.method("reloadLayer:", &KXMapViewController::reloadLayer);
    c.method("reloadLayers:", &KXMapViewController::reloadLayers);
    c.method("reloadAllKmlLayers", &KXMapViewController::reloadAllKmlLayers);
    c.method("reloadAllLayers", &KXMapViewController::reloadAllLayers);
}

namespace {

constexpr const char* kMapTypeStatus = "map_display_type";

std::mutex& layersLock() {
    static std::mutex lock;
    return lock;
}

std::function<long()>& randomSource() {
    static std::function<long()> source = [] { return ::random(); };
    return source;
}

std::string text(const std::optional<std::string>& s) { return s.value_or(""); }
std::string text(const Value& v) { return v.isString() ? v.str() : v.isPresent() && !v.isNull() ? v.description() : ""; }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool isCoordinateText(const std::string& s) {
    return !s.empty() && s.find_first_not_of("-,.0123456789 ") == std::string::npos && s.find(',') != std::string::npos;
}

std::string resolveFor(const std::optional<std::string>& templ, const Value& item) {
    if (!templ || templ->empty()) return {};
    return text(KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(Value(*templ), item, Value()));
}

bool isZero(plat::Coordinate2D c) { return c.latitude == 0 && c.longitude == 0; }

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The pin, layer and anchor workers under way, process-wide. A worker holds no reference to its
// screen: a screen that goes only tells its workers to stop. The application's termination
// stops every worker and waits for it, so that none is still geocoding through the application
// delegate or reading the shared managers while the process tears them down.
class MapWorkers {
public:
    // Never destroyed: workers may still be listed when the process exits without terminating.
    static MapWorkers& shared() {
        static auto* workers = new MapWorkers;
        return *workers;
    }

    bool start(const void* owner, std::string name, std::function<void(const std::atomic<bool>& stop)> work) {
        std::lock_guard guard(lock_);
        reapLocked();
        if (!terminating_) {
            terminating_ = plat::NotificationCenter::defaultCenter().addObserver(
                plat::kApplicationWillTerminateNotification, nullptr,
                [](const plat::Notification&) { MapWorkers::shared().stopAndJoinAll(); });
        }
        auto worker = std::make_shared<Worker>();
        worker->owner = owner;
        try {
            worker->thread = std::thread([this, worker, name = std::move(name), work = std::move(work)] {
                plat::Thread::setCurrentName(name);
                work(worker->stop);
                std::lock_guard done(lock_);
                worker->done = true;
                ended_.notify_all();
            });
        } catch (const std::system_error&) {
            return false;
        }
        workers_.push_back(worker);
        return true;
    }

    void stopOwnedBy(const void* owner) {
        std::lock_guard guard(lock_);
        for (const auto& w : workers_) {
            if (w->owner == owner) w->stop = true;
        }
    }

    void stopAndJoinAll() {
        std::unique_lock guard(lock_);
        for (const auto& w : workers_) w->stop = true;
        const bool onMain = plat::Thread::isMainThread();
        // A worker may be waiting for an answer that the main loop delivers (geocoding): keep
        // serving it until every worker has ended.
        while (!std::all_of(workers_.begin(), workers_.end(), [](const auto& w) { return w->done; })) {
            if (onMain) {
                guard.unlock();
                plat::RunLoop::main()->runUntilIdle();
                guard.lock();
            }
            ended_.wait_for(guard, std::chrono::milliseconds(5));
        }
        reapLocked();
    }

private:
    struct Worker {
        const void* owner = nullptr;
        std::atomic<bool> stop{false};
        bool done = false;  // under lock_
        std::thread thread;
    };

    // Joins the workers that have ended (at once: they are past their last step).
    void reapLocked() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if ((*it)->done) {
                if ((*it)->thread.joinable()) (*it)->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex lock_;
    std::condition_variable ended_;
    std::vector<std::shared_ptr<Worker>> workers_;
    std::optional<plat::NotificationCenter::Token> terminating_;
};

// What making a pin needs, copied on the main thread so the worker reads no live key.
struct PinRecipe {
    std::optional<std::string> locationQuery, title, subtitle, iconField, iconTemplate, colorTemplate;
    Ref<Dictionary> iconMap;
    plat::Coordinate2D anchor;
};

}  // namespace

KXMapViewController::KXMapViewController()
    : pinIconValueMap_(Dictionary::make()), kmlLayers_(Dictionary::make()), kmlLayerPlacemarkIcons_(Dictionary::make()) {}

KXMapViewController::~KXMapViewController() { MapWorkers::shared().stopOwnedBy(this); }

void KXMapViewController::stopAllWorkers() { MapWorkers::shared().stopAndJoinAll(); }

void KXMapViewController::setRandomSource(std::function<long()> source) {
    randomSource() = source ? std::move(source) : std::function<long()>([] { return ::random(); });
}

// ---- keys

Value KXMapViewController::anchorQuery() const { return anchorQuery_ ? Value(*anchorQuery_) : Value(); }

void KXMapViewController::setAnchorQuery(const Value& query) {
    std::optional<std::string> next = query.isString() ? std::optional<std::string>(query.str()) : std::nullopt;
    if (next != anchorQuery_) {
        anchor_ = {};
        anchorResolved_ = false;
    }
    anchorQuery_ = next;
}

int KXMapViewController::mapTypeCode() const { return mapView_ ? mapView_->mapType() : std::max(0, pendingMapType_); }

Value KXMapViewController::mapType() const {
    int code = mapTypeCode();
    return Value(code == 2 ? "hybrid" : code == 1 ? "satellite" : "standard");
}

void KXMapViewController::setMapTypeCode(int code, const char* name) {
    if (mapView_) mapView_->setMapType(code);
    else pendingMapType_ = code;
    KXAppDelegate::appDelegate()->setStatusValueForKey(Value(name), kMapTypeStatus);
}

void KXMapViewController::mapTypeStandard() { setMapTypeCode(0, "standard"); }
void KXMapViewController::mapTypeSatellite() { setMapTypeCode(1, "satellite"); }
void KXMapViewController::mapTypeHybrid() { setMapTypeCode(2, "hybrid"); }

void KXMapViewController::setMapType(const Value& name) {
    std::string n = lower(text(name));
    if (n == "standard") mapTypeStandard();
    else if (n == "satellite") mapTypeSatellite();
    else if (n == "hybrid") mapTypeHybrid();
}

void KXMapViewController::setMapTypeToCurrent() {
    std::string current = text(KXAppDelegate::appDelegate()->statusValueForKey(kMapTypeStatus));
    setMapType(Value(current.empty() ? std::string("standard") : current));
}

Ref<KXMapView> KXMapViewController::mapView() {
    if (!mapView_) view();
    return mapView_;
}

int KXMapViewController::pinCount() const {
    if (!layerIsVisible(kDataLayer)) return 0;
    return static_cast<int>(currentLocations().size());
}

bool KXMapViewController::userLocationVisible() { return mapView_ && mapView_->isUserLocationVisible(); }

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

void KXMapViewController::setUserLocationVisibility(const Value& state) {
    std::string s = lower(text(state));
    if (s == "on") showUserLocation();
    else if (s == "off") hideUserLocation();
}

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
    mapView_->setDelegate(self());
    mapView_->setRotateEnabled(rotateEnabled_);
    mapView_->setPitchEnabled(false);
    if (pendingMapType_ >= 0) mapView_->setMapType(pendingMapType_);
    content->setMainView(mapView_);
    setView(content);
    content->setNeedsLayout();
}

void KXMapViewController::viewDidLoad() {
    KXLayeredImageViewController::viewDidLoad();
    layerVisibility_[kDataLayer] = showsDataLayer_;
    for (const std::string& name : kmlLayerNames()) layerVisibility_[name] = showsKmlLayers_;
    refreshUserLocation();
    mapView_->setShowsUserLocation(showsUserLocation_);
    processDataAndKml();
}

void KXMapViewController::viewWillAppear(bool animated) {
    setHeartbeatPeriod(5);
    refreshUserLocation();
    KXLayeredImageViewController::viewWillAppear(animated);
}

void KXMapViewController::onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) {
    KXViewController::onDataSourceUpdatedWithShareKey(sourceId, shareKey);
    Weak<KXMapViewController> weak = std::static_pointer_cast<KXMapViewController>(self());
    plat::RunLoop::main()->perform([weak] {
        if (auto me = weak.lock()) me->reloadData();
    });
    resolveErrorView();
}

void KXMapViewController::heartbeat() {
    KXViewController::heartbeat();
    refreshUserLocation();
    if (!dataSourceLoading_) return;
    auto* source = dynamic_cast<KXDataSource*>(resolvedDataSource().object().get());
    if (source && !source->isLoading()) {
        _KXLogVerbose(kKXLogWarning, "Anomalous data loading state detected, forcing reload");
        forceReloadData();
    }
}

void KXMapViewController::reloadData() {
    removeLayer(kDataLayer);
    setLocations({});
    processDataAndKml();
}

void KXMapViewController::forceReloadData() {
    dataSourceLoading_ = false;
    Weak<KXMapViewController> weak = std::static_pointer_cast<KXMapViewController>(self());
    plat::RunLoop::main()->perform([weak] {
        if (auto me = weak.lock()) me->reloadData();
    });
}

void KXMapViewController::reloadAndRefreshDataSource() {
    if (dataSourceLoading_) return;
    removeAllLayers();
    setLocations({});
    {
        std::lock_guard guard(parsersLock_);
        kmlParsers_.clear();
    }
    KXViewController::reloadAndRefreshDataSource();
    processDataAndKml();
}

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
    KXLayeredImageViewController::applyProperties(properties);
    if (!properties) return;
    auto has = [&](std::initializer_list<const char*> keys) {
        for (const char* k : keys) {
            if (properties->objectForKey(k).isPresent()) return true;
        }
        return false;
    };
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
        for (const auto& [name, parser] : parsersCopy()) {
            if (!mapView_) break;
            for (const auto& o : parser->overlays()) mapView_->removeOverlay(o);
            for (const auto& p : parser->points()) mapView_->removeAnnotation(p);
        }
        {
            std::lock_guard guard(parsersLock_);
            kmlParsers_.clear();
        }
        bool data = layerIsVisible(kDataLayer);
        bool hadData = layerVisibility_.contains(kDataLayer);
        layerVisibility_.clear();
        if (hadData) layerVisibility_[kDataLayer] = data;
        for (const std::string& name : kmlLayerNames()) layerVisibility_[name] = showsKmlLayers_;
    }
    if (zoomLayer) lastLayerZoomRect_ = plat::MapRect::null();
    if ((pins || kml || zoomLayer) && isViewLoaded()) processDataAndKml();
}

// ---- pins

namespace {

Ref<KXPlacemark> makePin(const PinRecipe& r, const Value& item,
                         const std::function<void(KXPlacemark&, const Value&)>& selectImage) {
    std::string query = trimmed(resolveFor(r.locationQuery ? std::optional<std::string>(trimmed(*r.locationQuery))
                                                           : std::nullopt,
                                           item));
    if (query.empty() && item.isString()) query = item.str();
    if (query.empty()) {
        _KXLogVerbose(kKXLogWarning, "Location query must not be empty.");
        return nullptr;
    }
    Ref<KXPoint> hint;
    if (!isZero(r.anchor)) {
        hint = KXPoint::pointWithXAndY(static_cast<float>(r.anchor.longitude), static_cast<float>(r.anchor.latitude));
    }
    plat::Coordinate2D c = KXAppDelegate::appDelegate()->locationFromStringNearLocationHint(Value(query), hint);
    if (isZero(c)) return nullptr;
    auto pin = std::make_shared<KXPlacemark>(c);
    pin->item = item;
    pin->setTitle(resolveFor(r.title, item));
    pin->setSubtitle(resolveFor(r.subtitle, item));
    Value imageId;
    if (r.iconField && !r.iconField->empty()) {
        Value key = KXValueForKeyPath(item, *r.iconField);
        if (key.isPresent() && !key.isNull() && r.iconMap) imageId = r.iconMap->objectForKey(key);
    }
    if (text(imageId).empty()) {
        const std::optional<std::string>& templ = r.iconTemplate && !r.iconTemplate->empty() ? r.iconTemplate
                                                                                              : r.colorTemplate;
        imageId = Value(resolveFor(templ, item));
    }
    selectImage(*pin, imageId);
    return pin;
}

}  // namespace

Ref<KXPlacemark> KXMapViewController::getPlacemarkForItem(const Value& item) {
    PinRecipe r{locationQuery_,    calloutTitleDisplayTemplate_, calloutSubtitleDisplayTemplate_, pinIconMapField_,
                pinIconTemplate_, pinColorTemplate_,            pinIconValueMap_,                anchor_};
    return makePin(r, item, [this](KXPlacemark& p, const Value& id) { selectImageForPlacemarkUsingId(p, id); });
}

void KXMapViewController::selectImageForPlacemarkUsingId(KXPlacemark& placemark, const Value& imageId) {
    std::string id = text(imageId);
    auto resources = KXResourceManager::sharedInstance();
    if (!id.empty()) {
        if (Ref<plat::Image> image = resources->loadImage(Value(id))) {
            placemark.image = image;
            Ref<KXResourceDefinition> definition = resources->getResourceDefinition(Value(id));
            if (definition && definition->resourceType_ == 1) {
                auto offset = [&](const char* key) {
                    Value v = definition->properties_ ? definition->properties_->objectForKey(key) : Value();
                    if (!v.isPresent()) return 0.0f;
                    return static_cast<float>(KXDataTypeHelper::coerceObjectToType(v, 2).doubleValue());
                };
                placemark.centerOffset = plat::Point{offset("centerOffsetX"), offset("centerOffsetY")};
            }
        }
    }
    if (!placemark.image) {
        std::string l = lower(id);
        placemark.pinColor = l == "green" ? 1 : l == "purple" ? 2 : 0;
    }
}

std::vector<Ref<KXPlacemark>> KXMapViewController::currentLocations() const {
    std::lock_guard guard(locationsLock_);
    return locations_;
}

void KXMapViewController::setLocations(std::vector<Ref<KXPlacemark>> pins) {
    std::lock_guard guard(locationsLock_);
    locations_ = std::move(pins);
}

void KXMapViewController::dropPins() {
    std::vector<Ref<KXPlacemark>> pins = currentLocations();
    if (pins.empty() || !needsDrop_) return;
    if (layerIsVisible(kDataLayer) && mapView_) {
        for (const auto& p : pins) mapView_->addAnnotation(p);
    }
    needsDrop_ = false;
}

// ---- the map's delegate

Ref<plat::AnnotationView> KXMapViewController::mapViewViewForAnnotation(plat::MapView& map,
                                                                       const Ref<plat::MapShape>& annotation) {
    if (annotation == map.userLocation()) return nullptr;
    if (auto pin = std::dynamic_pointer_cast<KXPlacemark>(annotation)) {
        Ref<plat::AnnotationView> view;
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
            pinView->setPinColor(static_cast<plat::PinAnnotationView::PinColor>(std::min(pin->pinColor, 2u)));
            view = pinView;
        }
        bool callout = !text(calloutTitleDisplayTemplate_).empty() || leftCalloutAccessoryAction_ ||
                       rightCalloutAccessoryAction_;
        view->setCanShowCallout(callout);
        view->setRightCalloutAccessoryView(nullptr);
        view->setLeftCalloutAccessoryView(nullptr);
        if (callout && rightCalloutAccessoryAction_) {
            auto button = plat::Button::buttonWithType(plat::ButtonType::DetailDisclosure);
            button->setTag(1);
            view->setRightCalloutAccessoryView(button);
        }
        if (callout && leftCalloutAccessoryAction_) {
            Ref<plat::Image> image;
            if (leftCalloutAccessoryAction_->imageUrl_ && !leftCalloutAccessoryAction_->imageUrl_->empty()) {
                image = KXResourceManager::sharedInstance()->loadImage(Value(*leftCalloutAccessoryAction_->imageUrl_));
            }
            Ref<plat::Button> button;
            if (image) {
                button = plat::Button::buttonWithType(plat::ButtonType::Custom);
                button->setFrame(plat::Rect{0, 0, 25, 25});
                button->setImageForState(image, 0);
            } else {
                button = plat::Button::buttonWithType(plat::ButtonType::InfoLight);
            }
            button->setTag(2);
            view->setLeftCalloutAccessoryView(button);
        }
        return view;
    }
    // A point of a KML layer.
    for (const auto& [name, parser] : parsersCopy()) {
        auto points = parser->points();
        if (std::find(points.begin(), points.end(), annotation) == points.end()) continue;
        KXPlacemark look(annotation->coordinate());
        selectImageForPlacemarkUsingId(look, kmlLayerPlacemarkIcons_ ? kmlLayerPlacemarkIcons_->objectForKey(name) : Value());
        if (look.image) {
            parser->setCustomImageForAnnotationWithCenterOffset(look.image, annotation, look.centerOffset);
            return parser->viewForAnnotation(annotation);
        }
        Ref<plat::AnnotationView> view = parser->viewForAnnotation(annotation);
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
        if (auto renderer = parser->rendererForOverlay(overlay)) return renderer;
    }
    return nullptr;
}

void KXMapViewController::mapViewRegionDidChangeAnimated(plat::MapView&, bool) {
    if (needsDrop_ && !mapLoading_ && !dataSourceLoading_) dropPins();
}

void KXMapViewController::mapViewDidAddAnnotationViews(plat::MapView& map,
                                                       const std::vector<Ref<plat::AnnotationView>>& views) {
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
    if (!pin) return;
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
    if (needsDrop_) dropPins();
}

// ---- anchor and region

bool KXMapViewController::coordinateIsValid(plat::Coordinate2D c) {
    if (c.latitude >= -90 && c.latitude <= 90 && c.longitude >= -180 && c.longitude <= 180) return true;
    _KXLogVerbose(kKXLogWarning, "Invalid location coordinate: lat = %@, long = %@", c.latitude, c.longitude);
    return false;
}

plat::CoordinateRegion KXMapViewController::tweakRegion(const plat::CoordinateRegion& region) const {
    plat::CoordinateRegion out = region;
    out.span.latitudeDelta *= randomSource()() % 100 <= 50 ? 0.9995 : 1.0005;
    out.span.longitudeDelta *= randomSource()() % 100 <= 50 ? 0.9995 : 1.0005;
    return out;
}

plat::MapRect KXMapViewController::mapRectForLocations(const std::vector<plat::Coordinate2D>& coordinates,
                                                       double percentage, double minSpan) {
    if (coordinates.empty()) return plat::MapRect::null();
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (plat::Coordinate2D c : coordinates) {
        plat::MapPoint p = plat::mapPointForCoordinate(c);
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    plat::MapRect r{{x0, y0}, {x1 - x0, y1 - y0}};
    if (percentage != 0) {
        double dx = r.size.width * percentage / 100, dy = r.size.height * percentage / 100;
        r = plat::MapRect{{r.origin.x - dx, r.origin.y - dy}, {r.size.width + 2 * dx, r.size.height + 2 * dy}};
    }
    if (minSpan > 0 && r.size.width < minSpan) {
        r = plat::MapRect{{r.midX() - minSpan / 2, r.midY() - minSpan / 2}, {minSpan, minSpan}};
    }
    return r;
}

plat::CoordinateRegion KXMapViewController::boundingBoxforMapRect(const plat::MapRect& rect) {
    plat::MapPoint centre{rect.midX(), rect.midY()};
    double width = std::fabs(rect.size.width * 1.1), height = std::fabs(rect.size.height * 1.1);
    double halfWidth = width > 20000.0 ? width / 2 : 10000.0;
    double halfHeight = height > 20000.0 ? height / 2 : 10000.0;
    plat::Coordinate2D a = plat::coordinateForMapPoint({centre.x - halfWidth, centre.y - halfHeight});
    plat::Coordinate2D b = plat::coordinateForMapPoint({centre.x + halfWidth, centre.y + halfHeight});
    plat::CoordinateRegion region{plat::coordinateForMapPoint(centre),
                                  {std::fabs(a.latitude - b.latitude), std::fabs(a.longitude - b.longitude)}};
    if (mapView()) region = mapView_->regionThatFits(region);
    return tweakRegion(region);
}

plat::MapRect KXMapViewController::getBoundingMapRectForAnchor() const {
    if (!anchorResolved_) return plat::MapRect::null();
    return plat::MapRect{plat::mapPointForCoordinate(anchor_), {0, 0}};
}

plat::MapRect KXMapViewController::getBoundingMapRectForUser() {
    auto delegate = KXAppDelegate::appDelegate();
    Ref<plat::Location> fix = delegate->locationManager ? delegate->locationManager->location() : nullptr;
    if (!delegate->locationAvailable || !fix || !mapView() || !mapView_->showsUserLocation()) return plat::MapRect::null();
    return plat::MapRect{plat::mapPointForCoordinate({fix->latitude, fix->longitude}), {0, 0}};
}

plat::MapRect KXMapViewController::getBoundingMapRectForData() const {
    std::vector<plat::Coordinate2D> coords;
    for (const auto& p : currentLocations()) coords.push_back(p->coordinate());
    return mapRectForLocations(coords, 5.0, 0.0);
}

plat::MapRect KXMapViewController::getBoundingMapRectForLayer(const std::string& name) const {
    if (name == kDataLayer) return getBoundingMapRectForData();
    Ref<KMLParser> parser = kmlParser(name);
    if (!parser) return plat::MapRect::null();
    plat::MapRect all = plat::MapRect::null();
    for (const auto& o : parser->overlays()) all = all.unionWith(o->boundingMapRect());
    for (const auto& p : parser->points()) all = all.unionWith(plat::MapRect{plat::mapPointForCoordinate(p->coordinate()), {0, 0}});
    return all;
}

plat::CoordinateRegion KXMapViewController::getBoundingRegion() {
    auto delegate = KXAppDelegate::appDelegate();
    Ref<plat::Location> fix = delegate->locationAvailable && delegate->locationManager ? delegate->locationManager->location()
                                                                                      : nullptr;
    std::vector<Ref<KXPlacemark>> pins = currentLocations();
    auto parsers = parsersCopy();
    if (parsers.empty() && pins.empty() && isZero(anchor_) && !fix) return mapView()->region();
    std::vector<plat::Coordinate2D> coords;
    double minSpan = 10000;
    if (fix && mapView()->showsUserLocation() && coordinateIsValid({fix->latitude, fix->longitude})) {
        coords.push_back({fix->latitude, fix->longitude});
    }
    if (!dataSourceLoading_ && !pins.empty()) {
        for (const auto& p : pins) coords.push_back(p->coordinate());
        minSpan = 0;
    }
    for (const auto& [name, parser] : parsers) {
        if (!layerIsVisible(name)) continue;
        auto overlays = parser->overlays();
        auto points = parser->points();
        if (!overlays.empty() || !points.empty()) minSpan = 0;
        for (const auto& o : overlays) {
            plat::MapRect r = o->boundingMapRect();
            coords.push_back(plat::coordinateForMapPoint(r.origin));
            coords.push_back(plat::coordinateForMapPoint({r.maxX(), r.maxY()}));
        }
        for (const auto& p : points) coords.push_back(plat::coordinateForMapPoint(plat::mapPointForCoordinate(p->coordinate())));
    }
    if (coords.empty()) {
        if (!isZero(anchor_)) {
            plat::MapPoint a = plat::mapPointForCoordinate(anchor_);
            coords.push_back(plat::coordinateForMapPoint({a.x - 50000, a.y - 50000}));
            coords.push_back(plat::coordinateForMapPoint({a.x + 50000, a.y + 50000}));
        } else if (fix && coordinateIsValid({fix->latitude, fix->longitude})) {
            plat::MapPoint u = plat::mapPointForCoordinate({fix->latitude, fix->longitude});
            coords.push_back(plat::coordinateForMapPoint({u.x - 25000000, u.y - 25000000}));
            coords.push_back(plat::coordinateForMapPoint({u.x + 25000000, u.y + 25000000}));
        }
    }
    if (coords.empty()) return mapView()->region();
    return plat::coordinateRegionForMapRect(mapRectForLocations(coords, 5.0, minSpan));
}

void KXMapViewController::zoomToFit() {
    plat::CoordinateRegion region = getBoundingRegion();
    if (isZero(region.center) && region.span.latitudeDelta < 0.05) return;
    mapView()->setRegionAnimated(tweakRegion(region), true);
}

namespace {

void zoomTo(KXMapViewController& screen, const plat::MapRect& rect) {
    plat::CoordinateRegion region = rect.isNull() ? screen.mapView()->region() : screen.boundingBoxforMapRect(rect);
    screen.mapView()->setRegionAnimated(screen.tweakRegion(region), true);
}

}  // namespace

void KXMapViewController::zoomToAnchor() {
    if (!anchorResolved_ && !text(anchorQuery_).empty()) {
        startProcessAnchor();
        return;
    }
    zoomTo(*this, getBoundingMapRectForAnchor());
}

void KXMapViewController::zoomToUser() { zoomTo(*this, getBoundingMapRectForUser()); }

void KXMapViewController::zoomToLayer(const Value& name) { zoomTo(*this, getBoundingMapRectForLayer(text(name))); }

void KXMapViewController::startProcessAnchor() {
    showActivityIndicator();
    Weak<KXMapViewController> weak = std::static_pointer_cast<KXMapViewController>(self());
    std::string query = text(anchorQuery_);
    bool resolved = anchorResolved_;
    MapWorkers::shared().start(this, "KXMapViewController processAnchor thread", [weak, query, resolved](
                                                                                 const std::atomic<bool>& stop) {
        std::string name = plat::Thread::currentName();
        _KXLogVerbose(kKXLogInfo, "Starting thread: %@", Value(name));
        std::optional<plat::Coordinate2D> found;
        if (!resolved && !query.empty()) {
            found = KXAppDelegate::appDelegate()->locationFromStringNearLocationHint(Value(query), nullptr);
        }
        if (stop) return;
        // The anchor is handed over on the main thread, where it is read.
        plat::RunLoop::main()->perform([weak, found, query] {
            auto me = weak.lock();
            if (!me) return;
            if (found && text(me->anchorQuery_) == query) {
                me->anchor_ = *found;
                me->anchorResolved_ = true;
            }
            me->zoomToAnchor();
            if (!me->dataSourceLoading_) me->hideActivityIndicator();
            me->resolveControls(true);
        });
        _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(name));
    });
}

// ---- the pipeline

std::vector<std::string> KXMapViewController::kmlLayerNames() const {
    std::vector<std::string> names;
    if (!kmlLayers_) return names;
    for (const Value& key : kmlLayers_->allKeys()) names.push_back(text(key));
    return names;
}

std::map<std::string, Ref<KMLParser>> KXMapViewController::parsersCopy() const {
    std::lock_guard guard(parsersLock_);
    return kmlParsers_;
}

Ref<KMLParser> KXMapViewController::kmlParser(const std::string& name) const {
    std::lock_guard guard(parsersLock_);
    auto it = kmlParsers_.find(name);
    return it == kmlParsers_.end() ? nullptr : it->second;
}

void KXMapViewController::processDataAndKml() {
    auto* source = dynamic_cast<KXDataSource*>(resolvedDataSource().object().get());
    if (source && source->isLoading()) {
        if (zoomedOnce_ && !autoZoom_) mapView()->setRegionAnimated(tweakRegion(mapView_->region()), false);
        else zoomToFit();
        return;
    }
    startProcessLayers();
    setMapTypeToCurrent();
}

void KXMapViewController::startProcessLayers() {
    // Only the numeric form is read here: an address is left to the worker, which geocodes it.
    std::string query = text(anchorQuery_);
    if (!query.empty() && isZero(anchor_) && isCoordinateText(query)) {
        anchor_ = KXAppDelegate::coordinateFromString(Value(query));
        anchorResolved_ = true;
    }
    if (!zoomedOnce_ || autoZoom_) zoomToFit();
    showActivityIndicator();
    processing_ = true;

    // Everything the worker reads is taken here, on the main thread.
    PinRecipe recipe{locationQuery_,    calloutTitleDisplayTemplate_, calloutSubtitleDisplayTemplate_, pinIconMapField_,
                     pinIconTemplate_, pinColorTemplate_,            pinIconValueMap_,                anchor_};
    std::vector<Ref<KXPlacemark>> pins = currentLocations();
    bool loading = dataSourceLoading_;
    Value focus = focusDataSource();
    if (Ref<Array> list = focus.array()) focus = Value(list->mutableCopy());
    bool resolved = anchorResolved_;
    std::vector<std::pair<std::string, Value>> layers;
    if (parsersCopy().empty()) {
        for (const std::string& name : kmlLayerNames()) layers.emplace_back(name, kmlLayers_->objectForKey(name));
    }
    Weak<KXMapViewController> weak = std::static_pointer_cast<KXMapViewController>(self());

    auto work = [weak, recipe, pins, loading, focus, query, resolved, layers](const std::atomic<bool>& stop) mutable {
        std::string name = plat::Thread::currentName();
        _KXLogVerbose(kKXLogInfo, "Starting thread: %@", Value(name));
        std::unique_lock guard(layersLock());
        plat::Coordinate2D anchor = recipe.anchor;
        bool anchorResolved = resolved;
        if (!anchorResolved && !query.empty()) {
            anchor = KXAppDelegate::appDelegate()->locationFromStringNearLocationHint(Value(query), nullptr);
            anchorResolved = true;
            recipe.anchor = anchor;
        }
        std::vector<Ref<KXPlacemark>> built;
        bool madePins = false;
        if (!loading && pins.empty() && focus.isPresent() && !focus.isNull()) {
            madePins = true;
            auto select = [](KXPlacemark& p, const Value& id) { selectImageForPlacemarkUsingId(p, id); };
            if (Ref<Array> list = focus.array()) {
                for (const Value& item : list->items()) {
                    if (stop) break;
                    if (auto pin = makePin(recipe, item, select)) built.push_back(pin);
                }
            } else if (auto pin = makePin(recipe, focus, select)) {
                built.push_back(pin);
            }
        }
        std::map<std::string, Ref<KMLParser>> parsed;
        for (const auto& [layer, source] : layers) {
            if (stop) break;
            Ref<KXLoadedResource> loaded = KXResourceManager::sharedInstance()->loadResourceDataForceReload(source, false);
            if (!loaded || !loaded->data.isData()) continue;
            auto parser = std::make_shared<KMLParser>(*loaded->data.data());
            parser->parseKML();
            parsed[layer] = parser;
        }
        guard.unlock();
        // A stopped run hands nothing back: its screen is gone or the application is ending.
        if (stop) return;
        plat::RunLoop::main()->perform([weak, built, madePins, anchor, anchorResolved, parsed] {
            if (auto me = weak.lock()) me->layersDidFinishProcessing(built, madePins, anchor, anchorResolved, parsed);
        });
        _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(name));
    };
    if (!MapWorkers::shared().start(this, "KXMapViewController processLayers thread", std::move(work))) {
        processing_ = false;
    }
}

void KXMapViewController::layersDidFinishProcessing(std::vector<Ref<KXPlacemark>> pins, bool built,
                                                    plat::Coordinate2D anchor, bool anchorResolved,
                                                    std::map<std::string, Ref<KMLParser>> parsed) {
    if (built) setLocations(std::move(pins));
    if (anchorResolved && !anchorResolved_) {
        anchor_ = anchor;
        anchorResolved_ = true;
    }
    if (!parsed.empty()) {
        std::lock_guard guard(parsersLock_);
        for (auto& [name, parser] : parsed) kmlParsers_[name] = parser;
    }
    needsDrop_ = true;
    for (const std::string& name : kmlLayerNames()) {
        if (layerIsVisible(name)) setLayerVisibilityToState(name, true);
    }
    dropPins();
    std::string followed = text(autoZoomLayer_);
    bool known = followed == kDataLayer || (kmlLayers_ && kmlLayers_->objectForKey(followed).isPresent());
    if (!zoomedOnce_ || autoZoom_) {
        zoomToFit();
    } else if (!followed.empty() && known) {
        plat::MapRect r = getBoundingMapRectForLayer(followed);
        if (!(r == lastLayerZoomRect_)) {
            zoomToLayer(Value(followed));
            lastLayerZoomRect_ = r;
        } else {
            mapView()->setRegionAnimated(tweakRegion(mapView_->region()), false);
        }
    } else {
        mapView()->setRegionAnimated(tweakRegion(mapView_->region()), false);
    }
    zoomedOnce_ = true;
    if (!dataSourceLoading_) hideActivityIndicator();
    resolveControls(true);
    processing_ = false;
}

void KXMapViewController::parseKmlLayer(const std::string& name) {
    Value source = kmlLayers_ ? kmlLayers_->objectForKey(name) : Value();
    if (!source.isPresent()) return;
    Ref<KXLoadedResource> loaded = KXResourceManager::sharedInstance()->loadResourceDataForceReload(source, false);
    if (!loaded || !loaded->data.isData()) return;
    auto parser = std::make_shared<KMLParser>(*loaded->data.data());
    parser->parseKML();
    std::lock_guard guard(parsersLock_);
    kmlParsers_[name] = parser;
}

// ---- layers

bool KXMapViewController::layerIsVisible(const std::string& name) const {
    auto it = layerVisibility_.find(name);
    return it != layerVisibility_.end() && it->second;
}

void KXMapViewController::setLayerVisibilityToState(const std::string& name, bool state) {
    if (name == kDataLayer) {
        if (mapView_) {
            for (const auto& p : currentLocations()) {
                if (state) mapView_->addAnnotation(p);
                else mapView_->removeAnnotation(p);
            }
        }
    } else {
        Ref<KMLParser> parser = kmlParser(name);
        if (!parser) return;
        if (mapView_) {
            for (const auto& o : parser->overlays()) {
                if (state) mapView_->addOverlay(o);
                else mapView_->removeOverlay(o);
            }
            for (const auto& p : parser->points()) {
                if (state) mapView_->addAnnotation(p);
                else mapView_->removeAnnotation(p);
            }
        }
    }
    layerVisibility_[name] = state;
}

bool KXMapViewController::changeLayerVisibilityToState(const std::string& name, bool state) {
    auto it = layerVisibility_.find(name);
    if (it == layerVisibility_.end() || it->second == state) return false;
    setLayerVisibilityToState(name, state);
    return true;
}

void KXMapViewController::removeLayer(const std::string& name) {
    if (!mapView_) return;
    if (name == kDataLayer) {
        for (const auto& p : currentLocations()) mapView_->removeAnnotation(p);
        return;
    }
    if (Ref<KMLParser> parser = kmlParser(name)) {
        for (const auto& o : parser->overlays()) mapView_->removeOverlay(o);
        for (const auto& p : parser->points()) mapView_->removeAnnotation(p);
    }
}

void KXMapViewController::removeAllLayers() {
    removeLayer(kDataLayer);
    for (const std::string& name : kmlLayerNames()) removeLayer(name);
}

void KXMapViewController::changeLayers(const std::vector<std::string>& names, int state) {
    bool changed = false;
    for (const std::string& name : names) {
        bool next = state == 2 ? !layerIsVisible(name) : state == 1;
        changed |= changeLayerVisibilityToState(name, next);
    }
    if (autoZoom_ && changed) zoomToFit();
}

namespace {

// The configured layer names the array holds, then "dataLayer" when it does.
std::vector<std::string> namedLayers(const std::vector<std::string>& configured, const Value& names) {
    std::vector<std::string> out;
    Ref<Array> list = names.array();
    if (!list) return out;
    auto holds = [&](const std::string& n) {
        return std::any_of(list->items().begin(), list->items().end(), [&](const Value& v) { return text(v) == n; });
    };
    for (const std::string& n : configured) {
        if (holds(n)) out.push_back(n);
    }
    if (holds(KXMapViewController::kDataLayer)) out.push_back(KXMapViewController::kDataLayer);
    return out;
}

}  // namespace

void KXMapViewController::showLayer(const Value& name) { changeLayers({text(name)}, 1); }
void KXMapViewController::hideLayer(const Value& name) { changeLayers({text(name)}, 0); }
void KXMapViewController::toggleLayerVisibility(const Value& name) { changeLayers({text(name)}, 2); }
void KXMapViewController::showLayers(const Value& names) { changeLayers(namedLayers(kmlLayerNames(), names), 1); }
void KXMapViewController::hideLayers(const Value& names) { changeLayers(namedLayers(kmlLayerNames(), names), 0); }
void KXMapViewController::toggleLayersVisibility(const Value& names) {
    changeLayers(namedLayers(kmlLayerNames(), names), 2);
}
void KXMapViewController::showAllKmlLayers() { changeLayers(kmlLayerNames(), 1); }
void KXMapViewController::hideAllKmlLayers() { changeLayers(kmlLayerNames(), 0); }
void KXMapViewController::toggleAllKmlLayersVisibility() { changeLayers(kmlLayerNames(), 2); }

void KXMapViewController::showAllLayers() {
    auto names = kmlLayerNames();
    names.push_back(kDataLayer);
    changeLayers(names, 1);
}

void KXMapViewController::hideAllLayers() {
    auto names = kmlLayerNames();
    names.push_back(kDataLayer);
    changeLayers(names, 0);
}

void KXMapViewController::toggleAllLayersVisibility() {
    auto names = kmlLayerNames();
    names.push_back(kDataLayer);
    changeLayers(names, 2);
}

void KXMapViewController::removeLayers(const Value& names) {
    Ref<Array> list = names.array();
    if (!list) return;
    for (const Value& name : list->items()) removeLayer(text(name));
}

void KXMapViewController::reloadKmlLayer(const std::string& name) {
    if (layerIsVisible(name)) {
        setLayerVisibilityToState(name, false);
        parseKmlLayer(name);
        setLayerVisibilityToState(name, true);
    } else {
        parseKmlLayer(name);
    }
}

void KXMapViewController::reloadLayer(const Value& value) {
    std::string name = text(value);
    if (name == kDataLayer) {
        KXViewController::reloadAndRefreshDataSource();
        if (!currentLocations().empty()) removeLayer(kDataLayer);
        setLocations({});
        processDataAndKml();
        return;
    }
    if (!kmlLayers_ || !kmlLayers_->objectForKey(name).isPresent()) return;
    reloadKmlLayer(name);
    if (autoZoom_) zoomToFit();
}

void KXMapViewController::reloadLayers(const Value& names) {
    std::vector<std::string> layers = namedLayers(kmlLayerNames(), names);
    bool data = !layers.empty() && layers.back() == kDataLayer;
    if (data) layers.pop_back();
    for (const std::string& name : layers) reloadKmlLayer(name);
    if (data) reloadLayer(Value(kDataLayer));
    else if (autoZoom_) zoomToFit();
}

void KXMapViewController::reloadAllKmlLayers() {
    for (const std::string& name : kmlLayerNames()) reloadKmlLayer(name);
    if (autoZoom_) zoomToFit();
}

void KXMapViewController::reloadAllLayers() {
    removeAllLayers();
    setLocations({});
    {
        std::lock_guard guard(parsersLock_);
        kmlParsers_.clear();
    }
    reloadAndRefreshDataSource();
}

}  // namespace kx
