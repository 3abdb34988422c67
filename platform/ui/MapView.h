#pragma once
// A map: a region of the flat map projection shown in the view's bounds, annotations (pins)
// with views made only for those on screen, overlays drawn by renderers, and the device's
// location as a dot. There are no map tiles here (there is no network): the map is drawn as a
// plain grid of meridians and parallels under the overlays and pins, so screenshots show where
// things are. Regions set on it pass through regionThatFits:, which keeps the view's aspect
// ratio and a largest zoom (a region never spans less than kMinimumSpan degrees of latitude).
// The delegate (a MapViewDelegate) hears region changes on a later run-loop turn, is asked for
// annotation views and renderers, and hears the map "load" once after the view first shows.
// Created by name as "MKMapView".
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/MapGeometry.h"
#include "platform/ui/View.h"

namespace kx {
class Error;
}

namespace plat {

class AnnotationView;
class CalloutView;
class Control;
class MapShape;
class MapView;
class OverlayRenderer;
class PointAnnotation;

class MapViewDelegate {
public:
    virtual ~MapViewDelegate() = default;
    // Null: the map's own view (a red pin; the blue dot for the user location).
    virtual kx::Ref<AnnotationView> mapViewViewForAnnotation(MapView&, const kx::Ref<MapShape>&) { return nullptr; }
    virtual kx::Ref<OverlayRenderer> mapViewRendererForOverlay(MapView&, const kx::Ref<MapShape>&) { return nullptr; }
    virtual void mapViewRegionWillChangeAnimated(MapView&, bool /*animated*/) {}
    virtual void mapViewRegionDidChangeAnimated(MapView&, bool /*animated*/) {}
    virtual void mapViewDidAddAnnotationViews(MapView&, const std::vector<kx::Ref<AnnotationView>>&) {}
    virtual void mapViewAnnotationViewCalloutAccessoryControlTapped(MapView&, AnnotationView&, View& /*control*/) {}
    virtual void mapViewWillStartLoadingMap(MapView&) {}
    virtual void mapViewDidFinishLoadingMap(MapView&) {}
    virtual void mapViewDidFailLoadingMapWithError(MapView&, const kx::Ref<kx::Error>&) {}
};

class MapView : public View {
    KX_DECLARE_CLASS(MapView)
public:
    // The smallest latitude span a region may have (the largest zoom).
    static constexpr double kMinimumSpan = 0.002;
    // Map types as the platform numbers them.
    static constexpr int kTypeStandard = 0;
    static constexpr int kTypeSatellite = 1;
    static constexpr int kTypeHybrid = 2;

    MapView() : MapView(Rect{}) {}
    explicit MapView(const Rect& frame);
    ~MapView() override;

    kx::Ref<kx::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const kx::Ref<kx::Object>& delegate) { delegate_ = delegate; }

    int mapType() const { return mapType_; }
    void setMapType(int type);
    bool isRotateEnabled() const { return rotateEnabled_; }
    void setRotateEnabled(bool on) { rotateEnabled_ = on; }
    bool isPitchEnabled() const { return pitchEnabled_; }
    void setPitchEnabled(bool on) { pitchEnabled_ = on; }

    // ---- the region
    CoordinateRegion region() const;
    void setRegionAnimated(const CoordinateRegion& region, bool animated);
    // The region that would be shown for the one asked for: the same centre, the span widened
    // to the view's aspect ratio and to at least the minimum span, at most the whole world.
    CoordinateRegion regionThatFits(const CoordinateRegion& region) const;
    MapRect visibleMapRect() const { return visible_; }
    Point convertCoordinateToPoint(Coordinate2D c) const;
    Point convertMapPointToPoint(MapPoint p) const;
    Coordinate2D convertPointToCoordinate(Point p) const;

    // ---- the device's location (the location service's fix, set by the owner)
    bool showsUserLocation() const { return showsUserLocation_; }
    void setShowsUserLocation(bool on);
    const kx::Ref<PointAnnotation>& userLocation() const { return userLocation_; }
    void setUserLocationCoordinate(std::optional<Coordinate2D> where);
    // The user location is known and inside the visible area.
    bool isUserLocationVisible() const;

    // ---- annotations: views exist only for those on screen
    void addAnnotation(const kx::Ref<MapShape>& annotation);
    void addAnnotations(const std::vector<kx::Ref<MapShape>>& annotations);
    void removeAnnotation(const kx::Ref<MapShape>& annotation);
    void removeAnnotations(const std::vector<kx::Ref<MapShape>>& annotations);
    const std::vector<kx::Ref<MapShape>>& annotations() const { return annotations_; }
    // The view shown for the annotation, or null while it is off screen (or not on the map).
    kx::Ref<AnnotationView> viewForAnnotation(const kx::Ref<MapShape>& annotation) const;
    kx::Ref<AnnotationView> dequeueReusableAnnotationViewWithIdentifier(const std::string& identifier);
    const std::vector<kx::Ref<MapShape>>& selectedAnnotations() const { return selected_; }
    // Selecting an annotation whose view can show a callout (and has something to show in it)
    // opens its callout above it; deselecting it, or a tap on the map beside the pins, closes it.
    void selectAnnotation(const kx::Ref<MapShape>& annotation, bool animated);
    void deselectAnnotation(const kx::Ref<MapShape>& annotation, bool animated);
    // The open callout, or null.
    const kx::Ref<CalloutView>& callout() const { return callout_; }
    // A tap on a callout button of the annotation's view (the runner and tests).
    bool tapCalloutAccessory(const kx::Ref<MapShape>& annotation, bool right);

    // ---- overlays
    void addOverlay(const kx::Ref<MapShape>& overlay);
    void addOverlays(const std::vector<kx::Ref<MapShape>>& overlays);
    void removeOverlay(const kx::Ref<MapShape>& overlay);
    void removeOverlays(const std::vector<kx::Ref<MapShape>>& overlays);
    const std::vector<kx::Ref<MapShape>>& overlays() const { return overlays_; }
    // The renderer the delegate gave for the overlay (asked once), or null.
    kx::Ref<OverlayRenderer> rendererForOverlay(const kx::Ref<MapShape>& overlay);

    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    void didMoveToWindow() override;
    void setFrame(const Rect& frame) override;
    void setBounds(const Rect& bounds) override;
    void touchesEndedWithEvent(const TouchSet& touches, Event* event) override;

private:
    class MapViewDelegate* mapDelegate() const;
    // The rectangle shown for the region: centred on its centre, widened to the view's aspect
    // ratio and the minimum span, at most the world.
    MapRect fittedRect(const CoordinateRegion& region) const;
    void applyVisible(const MapRect& rect, bool animated, bool notify);
    void realiseAnnotationViews();
    // Opens the callout of the selected annotation when its view shows one, closes it when
    // not, and keeps an open one above its pin and in front of every pin.
    void updateCallout();
    void closeCallout();

    kx::Weak<kx::Object> delegate_;
    int mapType_ = kTypeStandard;
    bool rotateEnabled_ = true;
    bool pitchEnabled_ = true;
    bool showsUserLocation_ = false;
    bool loaded_ = false;
    MapRect visible_;
    kx::Ref<PointAnnotation> userLocation_;
    std::optional<Coordinate2D> userCoordinate_;
    std::vector<kx::Ref<MapShape>> annotations_;
    std::vector<kx::Ref<MapShape>> selected_;
    kx::Ref<CalloutView> callout_;
    std::vector<std::pair<kx::Ref<MapShape>, kx::Ref<AnnotationView>>> shown_;
    std::vector<kx::Ref<AnnotationView>> reusable_;
    std::vector<kx::Ref<MapShape>> overlays_;
    std::vector<std::pair<kx::Ref<MapShape>, kx::Ref<OverlayRenderer>>> renderers_;
};

}  // namespace plat
