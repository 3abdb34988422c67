#pragma once
// The map screen: the items of its data source as pins (located by a template resolved
// against each item: "latitude,longitude" read at once, addresses geocoded on a worker
// thread), KML layers drawn over the map, the device's location, and a visible region fitted
// to what it shows (or to an anchor). Pins keep their items, so callout buttons and bar
// actions run on the selected pin's item. Layers ("dataLayer" for the pins, the names of
// `kmlLayers` for KML documents) can be shown, hidden, reloaded and zoomed to.
//
// The pins and layers are built on a worker thread from a snapshot of the items taken on the
// main thread; the anchor and the pins are handed back on the main thread.
#include <functional>
#include <map>
#include <vector>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/macros/KXTemplateText.h"
#include "engine/screens/KXLayeredImageViewController.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/MapGeometry.h"
#include "platform/ui/MapView.h"

namespace plat {
class AnnotationView;
class OverlayRenderer;
}  // namespace plat

namespace kx {

class KMLParser;
class KXConfiguredAction;
class KXMapView;
class KXPlacemark;

class KXMapViewController : public KXLayeredImageViewController, public plat::MapViewDelegate {
    KX_DECLARE_CLASS(KXMapViewController)

public:
    static constexpr const char* kDataLayer = "dataLayer";

    KXMapViewController();
    ~KXMapViewController() override;

    // ---- configuration keys
    std::optional<KXTemplateText> locationQuery_;
    std::optional<std::string> anchorQuery_;
    std::optional<KXTemplateText> calloutTitleDisplayTemplate_;
    std::optional<KXTemplateText> calloutSubtitleDisplayTemplate_;
    std::optional<std::string> pinIconMapField_;
    Ref<Dictionary> pinIconValueMap_;
    std::optional<KXTemplateText> pinIconTemplate_;
    std::optional<KXTemplateText> pinColorTemplate_;
    Ref<KXConfiguredAction> leftCalloutAccessoryAction_;
    Ref<KXConfiguredAction> rightCalloutAccessoryAction_;
    bool showsUserLocation_ = false;
    bool showsDataLayer_ = true;
    bool showsKmlLayers_ = false;
    bool animatesDrop_ = true;
    bool autoZoom_ = false;
    std::optional<std::string> autoZoomLayer_;
    bool rotateEnabled_ = false;
    Ref<Dictionary> kmlLayers_;
    Ref<Dictionary> kmlLayerPlacemarkIcons_;

    void setAnchorQuery(const Value& query);
    Value anchorQuery() const;
    // The map type's name; setting it before the view exists is kept and applied when the
    // view is made (reaching the map view would load the view in the middle of configuration).
    Value mapType() const;
    void setMapType(const Value& name);

    // ---- read-only
    Ref<KXMapView> mapView();
    int pinCount() const;
    bool userLocationVisible();
    bool isMapTypeStandard() const { return mapTypeCode() == 0; }
    bool isMapTypeSatellite() const { return mapTypeCode() == 1; }
    bool isMapTypeHybrid() const { return mapTypeCode() == 2; }

    // ---- operations reached by configurations
    void showUserLocation();
    void hideUserLocation();
    void toggleUserLocationVisibility();
    void setUserLocationVisibility(const Value& state);
    void mapTypeStandard();
    void mapTypeSatellite();
    void mapTypeHybrid();
    void setMapTypeToCurrent();
    void reloadData();
    void forceReloadData();
    void reload();
    void reloadAndRefreshDataSource() override;
    Value itemContext() override;

    // ---- pins
    Ref<KXPlacemark> getPlacemarkForItem(const Value& item);
    // Reads no state of the screen, so the pin worker calls it without holding the screen. An id
    // `resolved` already (a template resolved for the pin's item) is asked for as it stands.
    static void selectImageForPlacemarkUsingId(KXPlacemark& placemark, const Value& imageId, bool resolved = false);
    void dropPins();
    // A copy of the current pins.
    std::vector<Ref<KXPlacemark>> currentLocations() const;

    // ---- anchor and region
    void zoomToFit();
    void zoomToAnchor();
    void zoomToUser();
    void zoomToLayer(const Value& name);
    void startProcessAnchor();
    plat::CoordinateRegion getBoundingRegion();
    plat::MapRect getBoundingMapRectForAnchor() const;
    plat::MapRect getBoundingMapRectForUser();
    plat::MapRect getBoundingMapRectForData() const;
    plat::MapRect getBoundingMapRectForLayer(const std::string& name) const;
    static plat::MapRect mapRectForLocations(const std::vector<plat::Coordinate2D>& coordinates, double percentage,
                                             double minSpan);
    plat::CoordinateRegion boundingBoxforMapRect(const plat::MapRect& rect);
    // The part of the map view (its bounds' coordinates) that no bar of its containers covers.
    plat::Rect unobscuredMapArea();
    // The region whose map shows the rectangle in the unobscured area, with room above it for
    // the height of a pin standing on its northern edge.
    plat::CoordinateRegion regionShowingMapRect(const plat::MapRect& rect);
    plat::CoordinateRegion tweakRegion(const plat::CoordinateRegion& region) const;
    static bool coordinateIsValid(plat::Coordinate2D c);
    // The pseudo-random draws of tweakRegion (the system's `random` unless replaced).
    static void setRandomSource(std::function<long()> source);
    plat::Coordinate2D anchor() const { return anchor_; }
    bool anchorResolved() const { return anchorResolved_; }

    // ---- the pipeline and layers
    void processDataAndKml();
    void startProcessLayers();
    // Loads and parses one layer. On the main thread a download is not waited for: the layer
    // keeps what it had until the new parse comes, which then takes its place (on the map too
    // when the layer is shown), unless a later load of the layer was asked for meanwhile.
    void parseKmlLayer(const std::string& name);
    bool layerIsVisible(const std::string& name) const;
    void setLayerVisibilityToState(const std::string& name, bool state);
    bool changeLayerVisibilityToState(const std::string& name, bool state);
    void removeLayer(const std::string& name);
    void removeLayers(const Value& names);
    void removeAllLayers();
    void showLayer(const Value& name);
    void hideLayer(const Value& name);
    void toggleLayerVisibility(const Value& name);
    void showLayers(const Value& names);
    void hideLayers(const Value& names);
    void toggleLayersVisibility(const Value& names);
    void showAllKmlLayers();
    void hideAllKmlLayers();
    void toggleAllKmlLayersVisibility();
    void showAllLayers();
    void hideAllLayers();
    void toggleAllLayersVisibility();
    void reloadLayer(const Value& name);
    void reloadLayers(const Value& names);
    void reloadAllKmlLayers();
    void reloadAllLayers();
    Ref<KMLParser> kmlParser(const std::string& name) const;
    // The worker under way has finished and its result is on the map (tests and hosts).
    bool isProcessingLayers() const { return processing_; }
    // Stops every pin, layer and anchor worker of every map screen and waits for each to end,
    // `seconds` at most: false when one still runs. The application's end stops them by itself
    // and joins them within its bound.
    static bool stopAllWorkers(double seconds);

    // ---- the screen
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) override;
    void heartbeat() override;
    void applyProperties(const Ref<Dictionary>& properties) override;

    // ---- the map's delegate
    Ref<plat::AnnotationView> mapViewViewForAnnotation(plat::MapView&, const Ref<plat::MapShape>&) override;
    Ref<plat::OverlayRenderer> mapViewRendererForOverlay(plat::MapView&, const Ref<plat::MapShape>&) override;
    void mapViewRegionDidChangeAnimated(plat::MapView&, bool) override;
    void mapViewDidAddAnnotationViews(plat::MapView&, const std::vector<Ref<plat::AnnotationView>>&) override;
    void mapViewAnnotationViewCalloutAccessoryControlTapped(plat::MapView&, plat::AnnotationView&,
                                                            plat::View& control) override;
    void mapViewWillStartLoadingMap(plat::MapView&) override;
    void mapViewDidFinishLoadingMap(plat::MapView&) override;
    void mapViewDidFailLoadingMapWithError(plat::MapView&, const Ref<Error>&) override;

private:
    int mapTypeCode() const;
    void setMapTypeCode(int code, const char* name);
    void setLocations(std::vector<Ref<KXPlacemark>> pins);
    std::vector<std::string> kmlLayerNames() const;
    // Throws, naming the layers there are, when a name (or one of a list) is no layer here.
    void requireLayers(const Value& names) const;
    void changeLayers(const std::vector<std::string>& names, int state);  // 0 hide, 1 show, 2 toggle
    void reloadKmlLayer(const std::string& name);
    void layersDidFinishProcessing(std::vector<Ref<KXPlacemark>> pins, bool built, plat::Coordinate2D anchor,
                                   bool anchorResolved, std::map<std::string, Ref<KMLParser>> parsed);
    void refreshUserLocation();
    std::map<std::string, Ref<KMLParser>> parsersCopy() const;

    Ref<KXMapView> mapView_;
    int pendingMapType_ = -1;
    plat::Coordinate2D anchor_;
    bool anchorResolved_ = false;
    std::vector<Ref<KXPlacemark>> locations_;
    mutable plat::Mutex locationsLock_;
    bool needsDrop_ = false;
    bool mapLoading_ = false;
    bool zoomedOnce_ = false;
    bool processing_ = false;
    plat::MapRect lastLayerZoomRect_ = plat::MapRect::null();
    std::map<std::string, bool> layerVisibility_;
    std::map<std::string, Ref<KMLParser>> kmlParsers_;
    mutable plat::Mutex parsersLock_;
    // The last load asked for, by layer: an earlier one that ends later is dropped.
    std::map<std::string, std::uint64_t> layerLoads_;
    std::uint64_t lastLayerLoad_ = 0;
    // Puts a layer's new parse in its place (and on the map when the layer is shown).
    void installKmlLayer(const std::string& name, const Ref<KMLParser>& parser);
};

}  // namespace kx
