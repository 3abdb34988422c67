/*
 * Shows part of the flat map in a view, with annotation views, one callout and overlays on top. A
 * requested region is fitted to the view's aspect and kept as a rectangle of map points in
 * visible_, which the conversions between coordinates and view points read. Changes mark the view
 * for layout or display: layout makes, places and retires annotation views and then brings the
 * callout into line, while drawing paints ground, grid and overlays. Annotation views and
 * renderers are asked of the delegate when first needed and then kept.
 */
#include "platform/ui/MapView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"
#include "platform/runtime/Error.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/CalloutView.h"
#include "platform/ui/Event.h"
#include "platform/ui/Touch.h"
#include "platform/ui/MapShape.h"
#include "platform/ui/OverlayRenderer.h"
#include "platform/ui/PinAnnotationView.h"
#include "platform/ui/PointAnnotation.h"

namespace plat {

KX_CLASS_NAMED(MapView, "MKMapView", View) {
    c.accessor("mapType", &MapView::mapType, &MapView::setMapType);
    c.accessor("showsUserLocation", &MapView::showsUserLocation, &MapView::setShowsUserLocation);
    c.accessor("rotateEnabled", &MapView::isRotateEnabled, &MapView::setRotateEnabled);
    c.accessor("pitchEnabled", &MapView::isPitchEnabled, &MapView::setPitchEnabled);
}

namespace {

constexpr double kUserDot = 14;

double aspectOf(const Rect& bounds) {
    // Empty bounds count as square, so callers can divide by the result.
    return bounds.width() > 0 && bounds.height() > 0 ? bounds.width() / bounds.height() : 1.0;
}

// A rectangle of the map of the given size around a centre, kept within the world's height.
MapRect rectAround(MapPoint centre, double width, double height) {
    width = std::min(width, kMapSizeWorld);
    // Capping the height first keeps the upper bound of the clamp below from falling under zero.
    // Only y is clamped: a centre near longitude 180 gives a rectangle reaching past the world's
    // edge.
    height = std::min(height, kMapSizeWorld);
    double y = std::clamp(centre.y - height / 2, 0.0, kMapSizeWorld - height);
    return MapRect{{centre.x - width / 2, y}, {width, height}};
}

}  // namespace

MapView::MapView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    userLocation_ = std::make_shared<PointAnnotation>();
    userLocation_->setTitle("Current Location");
    // The bounds must already be set by the View constructor, since fitting reads their aspect.
    // The delegate is not told of this first region.
    applyVisible(fittedRect({{0, 0}, {140, 360}}), false, false);
}

MapView::~MapView() = default;

// Null when the delegate is gone or does not implement MapViewDelegate, so callers test the result
// at each use.
MapViewDelegate* MapView::mapDelegate() const { return dynamic_cast<MapViewDelegate*>(delegate_.lock().get()); }

void MapView::setMapType(int type) {
    if (type < kTypeStandard || type > kTypeHybrid || type == mapType_) return;
    mapType_ = type;
    setNeedsDisplay();
}

// ---- the region

CoordinateRegion MapView::region() const { return coordinateRegionForMapRect(visible_); }

// Grows the region in one direction until it has the view's aspect, so the requested size is not
// cut unless the world itself is too small. With an aspect of 2, a height of 100 and a width of
// 100 become 100 and 200.
MapRect MapView::fittedRect(const CoordinateRegion& region) const {
    // Non-finite values are replaced before clamping, because clamp passes NaN through and it
    // would then spoil every later conversion.
    Coordinate2D centre{std::clamp(std::isfinite(region.center.latitude) ? region.center.latitude : 0.0,
                                   -kMaxMercatorLatitude, kMaxMercatorLatitude),
                        std::clamp(std::isfinite(region.center.longitude) ? region.center.longitude : 0.0, -180.0, 180.0)};
    double latitudeDelta = std::isfinite(region.span.latitudeDelta) ? std::fabs(region.span.latitudeDelta) : 0;
    double longitudeDelta = std::isfinite(region.span.longitudeDelta) ? std::fabs(region.span.longitudeDelta) : 0;
    // Only latitude needs a lower limit: a longitude span of zero is widened from the height
    // further down, but a zero height would leave nothing to scale by.
    latitudeDelta = std::clamp(latitudeDelta, kMinimumSpan, 180.0);
    longitudeDelta = std::min(longitudeDelta, 360.0);
    MapPoint middle = mapPointForCoordinate(centre);
    // Both edges are projected because a degree of latitude takes more map points the further it
    // is from the equator. Only their distance is used; the rectangle is then centred on the
    // projected middle.
    double top = mapPointForCoordinate({centre.latitude + latitudeDelta / 2, centre.longitude}).y;
    double bottom = mapPointForCoordinate({centre.latitude - latitudeDelta / 2, centre.longitude}).y;
    double height = std::fabs(bottom - top);
    double width = longitudeDelta / 360.0 * kMapSizeWorld;
    double aspect = aspectOf(bounds());
    if (width < height * aspect) width = height * aspect;
    else height = width / aspect;
    // The order matters in a tall view. With an aspect of 0.5 and the full world width, the height
    // comes to twice the world; the second test cuts it to the world and halves the width.
    if (width > kMapSizeWorld) {
        width = kMapSizeWorld;
        height = width / aspect;
    }
    if (height > kMapSizeWorld) {
        height = kMapSizeWorld;
        width = height * aspect;
    }
    return rectAround(middle, width, height);
}

CoordinateRegion MapView::regionThatFits(const CoordinateRegion& region) const {
    // Gives the region setRegionAnimated would settle on, without moving the map.
    return coordinateRegionForMapRect(fittedRect(region));
}

// Every change of visible_ goes through here. With notify set, the delegate hears of the change
// before visible_ is replaced, so it can still read the old region; construction and resizing pass
// false and stay silent. The animated flag is only handed on to the delegate.
void MapView::applyVisible(const MapRect& rect, bool animated, bool notify) {
    MapViewDelegate* d = notify ? mapDelegate() : nullptr;
    if (d) d->mapViewRegionWillChangeAnimated(*this, animated);
    visible_ = rect;
    setNeedsLayout();
    setNeedsDisplay();
    if (!notify) return;
    // The block holds the view weakly, so it neither keeps the view alive nor touches it once
    // gone. The delegate is looked up again when the block runs, as it may have changed by then.
    kx::Weak<kx::Object> weak = weak_from_this();
    performOnMainThread(
        [weak, animated] {
            auto self = std::static_pointer_cast<MapView>(weak.lock());
            if (!self) return;
            if (MapViewDelegate* delegate = self->mapDelegate()) delegate->mapViewRegionDidChangeAnimated(*self, animated);
        },
        false);
}

void MapView::setRegionAnimated(const CoordinateRegion& region, bool animated) {
    applyVisible(fittedRect(region), animated, true);
}

void MapView::setFrame(const Rect& frame) {
    // The region is read before the resize and fitted after it, because fitting uses the new
    // bounds. Otherwise visible_ would keep the old aspect and the map would appear stretched.
    CoordinateRegion before = region();
    View::setFrame(frame);
    applyVisible(fittedRect(before), false, false);
}

void MapView::setBounds(const Rect& b) {
    CoordinateRegion before = region();
    View::setBounds(b);
    applyVisible(fittedRect(before), false, false);
}

Point MapView::convertMapPointToPoint(MapPoint p) const {
    Rect b = bounds();
    // Scales linearly from visible_ to the bounds: with 200 map points from x = 100 shown across
    // 320 view points from 0, map x 150 lands at 80. A width or height of zero is replaced by 1 to
    // avoid dividing by it.
    double w = visible_.size.width > 0 ? visible_.size.width : 1;
    double h = visible_.size.height > 0 ? visible_.size.height : 1;
    return {b.minX() + (p.x - visible_.minX()) / w * b.width(), b.minY() + (p.y - visible_.minY()) / h * b.height()};
}

Point MapView::convertCoordinateToPoint(Coordinate2D c) const { return convertMapPointToPoint(mapPointForCoordinate(c)); }

Coordinate2D MapView::convertPointToCoordinate(Point p) const {
    Rect b = bounds();
    // The inverse of convertMapPointToPoint. In a view without width or height, the missing
    // direction falls back to the edge at visible_'s origin.
    double x = visible_.minX() + (b.width() > 0 ? (p.x - b.minX()) / b.width() : 0) * visible_.size.width;
    double y = visible_.minY() + (b.height() > 0 ? (p.y - b.minY()) / b.height() : 0) * visible_.size.height;
    return coordinateForMapPoint({x, y});
}

// ---- the device's location

void MapView::setShowsUserLocation(bool on) {
    if (on == showsUserLocation_) return;
    showsUserLocation_ = on;
    setNeedsLayout();
}

void MapView::setUserLocationCoordinate(std::optional<Coordinate2D> where) {
    userCoordinate_ = where;
    // Without a position the annotation keeps its last coordinate, but the empty userCoordinate_
    // makes the next layout take its view away.
    if (where) userLocation_->setCoordinate(*where);
    setNeedsLayout();
}

bool MapView::isUserLocationVisible() const {
    // Tells whether the position lies in the visible part, even when showsUserLocation is off.
    return userCoordinate_ && visible_.contains(mapPointForCoordinate(*userCoordinate_));
}

// ---- annotations

void MapView::addAnnotation(const kx::Ref<MapShape>& annotation) {
    // Null and already added annotations are ignored, so each one has a single entry and at most
    // one view in shown_.
    if (!annotation || std::find(annotations_.begin(), annotations_.end(), annotation) != annotations_.end()) return;
    annotations_.push_back(annotation);
    setNeedsLayout();
}

void MapView::addAnnotations(const std::vector<kx::Ref<MapShape>>& annotations) {
    for (const auto& a : annotations) addAnnotation(a);
}

void MapView::removeAnnotation(const kx::Ref<MapShape>& annotation) {
    std::erase(annotations_, annotation);
    // The callout is closed before the view it points at is taken off. That view is dropped rather
    // than put in reusable_.
    if (std::erase(selected_, annotation) > 0) closeCallout();
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (it->first == annotation) {
            it->second->removeFromSuperview();
            it = shown_.erase(it);
        } else {
            ++it;
        }
    }
    setNeedsLayout();
}

void MapView::removeAnnotations(const std::vector<kx::Ref<MapShape>>& annotations) {
    // Walks a copy, since the list passed in might be the very one removeAnnotation erases from.
    for (const auto& a : std::vector<kx::Ref<MapShape>>(annotations)) removeAnnotation(a);
}

kx::Ref<AnnotationView> MapView::viewForAnnotation(const kx::Ref<MapShape>& annotation) const {
    for (const auto& [a, view] : shown_) {
        if (a == annotation) return view;
    }
    return nullptr;
}

// Hands out the first pooled view with the identifier, or null if there is none. The view leaves
// the pool before it is reset, so it cannot be given out twice. realiseAnnotationViews fills the
// pool.
kx::Ref<AnnotationView> MapView::dequeueReusableAnnotationViewWithIdentifier(const std::string& identifier) {
    for (auto it = reusable_.begin(); it != reusable_.end(); ++it) {
        if ((*it)->reuseIdentifier() == identifier) {
            kx::Ref<AnnotationView> view = *it;
            reusable_.erase(it);
            view->prepareForReuse();
            return view;
        }
    }
    return nullptr;
}

void MapView::selectAnnotation(const kx::Ref<MapShape>& annotation, bool) {
    if (!annotation) return;
    // Selected again, a pin's callout opens afresh (with the accessories its view has now).
    closeCallout();
    // Replaces the whole selection, so only one annotation is selected at a time. If it has no
    // view yet, the selection stands and a later layout opens the callout.
    selected_ = {annotation};
    updateCallout();
}

void MapView::deselectAnnotation(const kx::Ref<MapShape>& annotation, bool) {
    std::erase(selected_, annotation);
    updateCallout();
}

void MapView::closeCallout() {
    if (!callout_) return;
    callout_->close();
    callout_->removeFromSuperview();
    callout_ = nullptr;
}

// Brings the callout into line with the selection and can be called at any time. An open callout
// is kept only while it belongs to the selected annotation's current view and holds that view's
// present accessories; otherwise it is closed and, if still wanted, rebuilt.
void MapView::updateCallout() {
    kx::Ref<MapShape> annotation = selected_.empty() ? nullptr : selected_.front();
    kx::Ref<AnnotationView> view = annotation ? viewForAnnotation(annotation) : nullptr;
    const bool wanted = view && view->canShowCallout() && CalloutView::hasContent(*view);
    if (callout_ && (!wanted || callout_->annotationView() != view || !callout_->holdsAccessoriesOf(*view))) closeCallout();
    if (!wanted) return;
    if (!callout_) {
        // The map holds the callout, so strong references in its handler could form a cycle. If
        // either the map or the pin is gone, a tap on a control does nothing.
        kx::Weak<kx::Object> weakMap = weak_from_this();
        kx::Weak<AnnotationView> weakPin = view;
        callout_ = CalloutView::forPin(view, [weakMap, weakPin](View& control) {
            auto map = std::static_pointer_cast<MapView>(weakMap.lock());
            auto pin = weakPin.lock();
            if (!map || !pin) return;
            if (MapViewDelegate* d = map->mapDelegate()) d->mapViewAnnotationViewCalloutAccessoryControlTapped(*map, *pin, control);
        });
    }
    // Pins added after the callout would cover it, so it is moved back to the front, but only when
    // something else is there.
    if (callout_->superview().get() != this) addSubview(callout_);
    else if (subviews().back() != callout_) bringSubviewToFront(callout_);
    // Done on every call, because the pin may have moved with the region or the view may have been
    // resized.
    callout_->refresh(view->frame(), bounds());
}

void MapView::touchesEndedWithEvent(const TouchSet& touches, Event* event) {
    // A tap on the map itself, beside the pins and the callout, deselects: the callout closes.
    bool onMap = !touches.empty();
    // Every touch must have landed on the map itself; one on a subview, or an empty set, leaves
    // the selection alone.
    for (const auto& touch : touches) onMap = onMap && touch->view().get() == this;
    if (onMap && !selected_.empty()) {
        // deselectAnnotation erases from selected_, so the loop needs its own copy.
        for (const auto& annotation : std::vector<kx::Ref<MapShape>>(selected_)) deselectAnnotation(annotation, false);
    }
    View::touchesEndedWithEvent(touches, event);
}

// Acts as a tap on the left or right control of an annotation's callout: it opens the callout by
// selecting, then tells the delegate directly. Returns false, with the selection untouched, when
// the annotation has no view on screen, shows no callout or lacks that control.
bool MapView::tapCalloutAccessory(const kx::Ref<MapShape>& annotation, bool right) {
    kx::Ref<AnnotationView> view = viewForAnnotation(annotation);
    if (!view || !view->canShowCallout()) return false;
    kx::Ref<View> control = right ? view->rightCalloutAccessoryView() : view->leftCalloutAccessoryView();
    if (!control) return false;
    selectAnnotation(annotation, false);
    if (MapViewDelegate* d = mapDelegate()) d->mapViewAnnotationViewCalloutAccessoryControlTapped(*this, *view, *control);
    return true;
}

// Matches the annotation views to what the screen shows, on every layout. The first pass retires
// views no longer needed, the second finds or makes a view for each annotation on screen and
// places it, and the callout follows last.
void MapView::realiseAnnotationViews() {
    std::vector<kx::Ref<MapShape>> wanted = annotations_;
    // The user's location joins as one more annotation for this layout only, and is not entered in
    // annotations_.
    if (showsUserLocation_ && userCoordinate_) wanted.push_back(userLocation_);
    Rect area = bounds();
    auto onScreen = [&](const kx::Ref<MapShape>& annotation) {
        // An annotation in shown_ may no longer be wanted, as when the user's location is switched
        // off. The test below looks at the coordinate's point, edges included, not at the frame of
        // the view.
        if (std::find(wanted.begin(), wanted.end(), annotation) == wanted.end()) return false;
        Point at = convertCoordinateToPoint(annotation->coordinate());
        return at.x >= area.minX() && at.x <= area.maxX() && at.y >= area.minY() && at.y <= area.maxY();
    };
    // Views of annotations that left the screen (or the map) are taken off first and kept for
    // reuse, so that the views the screen now needs can be made from them.
    std::vector<std::pair<kx::Ref<MapShape>, kx::Ref<AnnotationView>>> keep;
    for (const auto& [annotation, view] : shown_) {
        if (onScreen(annotation)) {
            keep.emplace_back(annotation, view);
            continue;
        }
        view->removeFromSuperview();
        // A view without an identifier could not be asked for again, so it is let go.
        if (!view->reuseIdentifier().empty()) reusable_.push_back(view);
    }
    // Stored before the second pass, where viewForAnnotation and anything the delegate looks up
    // read shown_.
    shown_ = std::move(keep);
    std::vector<kx::Ref<AnnotationView>> added;
    for (const kx::Ref<MapShape>& annotation : wanted) {
        if (!onScreen(annotation)) continue;
        kx::Ref<AnnotationView> view = viewForAnnotation(annotation);
        if (!view) {
            MapViewDelegate* d = mapDelegate();
            // The delegate chooses first. If it gives nothing, the user's location becomes a plain
            // blue square and any other annotation a standard pin.
            view = d ? d->mapViewViewForAnnotation(*this, annotation) : nullptr;
            if (!view && annotation == userLocation_) {
                view = std::make_shared<AnnotationView>(annotation, "");
                view->setBounds(Rect{0, 0, kUserDot, kUserDot});
                view->setBackgroundColor(Color::rgba(0.1, 0.45, 0.95));
            } else if (!view) {
                view = std::make_shared<PinAnnotationView>(annotation, "");
            }
            // A view the delegate took from the pool may still carry its former annotation.
            view->setAnnotation(annotation);
            addSubview(view);
            added.push_back(view);
            shown_.emplace_back(annotation, view);
        }
        // Kept views are placed again too, since the region may have moved. The offset shifts the
        // view from its point: a point at 100,50 with an offset of 0,-10 centres the view at
        // 100,40.
        Point at = convertCoordinateToPoint(annotation->coordinate());
        Point offset = view->centerOffset();
        view->setCenter(Point{at.x + offset.x, at.y + offset.y});
    }
    if (!added.empty()) {
        // Sent once for the whole batch, when the new views are already placed and can be found
        // through viewForAnnotation.
        if (MapViewDelegate* d = mapDelegate()) d->mapViewDidAddAnnotationViews(*this, added);
    }
    // Comes after placing, because the callout reads the pin's frame. If the selected pin left the
    // screen the callout closes, but the selection stays, so it opens again when the pin returns.
    updateCallout();
}

void MapView::layoutSubviews() {
    View::layoutSubviews();
    realiseAnnotationViews();
}

// ---- overlays

void MapView::addOverlay(const kx::Ref<MapShape>& overlay) {
    if (!overlay || std::find(overlays_.begin(), overlays_.end(), overlay) != overlays_.end()) return;
    overlays_.push_back(overlay);
    // Overlays are painted in drawRect and have no views, so a redraw is enough and no layout is
    // needed.
    setNeedsDisplay();
}

void MapView::addOverlays(const std::vector<kx::Ref<MapShape>>& overlays) {
    for (const auto& o : overlays) addOverlay(o);
}

void MapView::removeOverlay(const kx::Ref<MapShape>& overlay) {
    std::erase(overlays_, overlay);
    // The renderer goes with its overlay; adding the overlay again asks the delegate for a new
    // one.
    std::erase_if(renderers_, [&](const auto& r) { return r.first == overlay; });
    setNeedsDisplay();
}

void MapView::removeOverlays(const std::vector<kx::Ref<MapShape>>& overlays) {
    for (const auto& o : std::vector<kx::Ref<MapShape>>(overlays)) removeOverlay(o);
}

// Asks the delegate once per overlay and keeps the answer. An overlay not on the map gets null,
// and a null answer is not kept, so the delegate is asked again at the next draw.
kx::Ref<OverlayRenderer> MapView::rendererForOverlay(const kx::Ref<MapShape>& overlay) {
    for (const auto& [o, renderer] : renderers_) {
        if (o == overlay) return renderer;
    }
    if (std::find(overlays_.begin(), overlays_.end(), overlay) == overlays_.end()) return nullptr;
    MapViewDelegate* d = mapDelegate();
    kx::Ref<OverlayRenderer> renderer = d ? d->mapViewRendererForOverlay(*this, overlay) : nullptr;
    if (renderer) renderers_.emplace_back(overlay, renderer);
    return renderer;
}

// ---- drawing

void MapView::drawRect(const Rect&) {
    GraphicsContext* context = currentContext();
    if (!context) return;
    Rect b = bounds();
    Color ground = mapType_ == kTypeSatellite ? Color::rgba(0.27, 0.36, 0.27)
                   : mapType_ == kTypeHybrid  ? Color::rgba(0.33, 0.40, 0.33)
                                              : Color::rgba(0.93, 0.92, 0.88);
    context->setFillColor(ground);
    context->fillRect(b);

    // Meridians and parallels at a round step that gives a handful of lines across.
    CoordinateRegion shown = region();
    static const double kSteps[] = {0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30};
    double span = std::max(shown.span.longitudeDelta, shown.span.latitudeDelta);
    double step = kSteps[std::size(kSteps) - 1];
    for (double s : kSteps) {
        // Takes the finest step that splits the larger span into at most 8 parts: for a span of 3
        // degrees, 0.2 gives 15 and 0.5 gives 6, so 0.5 is used. Past 240 degrees none fits and
        // the last step, 30, stays.
        if (span / s <= 8) {
            step = s;
            break;
        }
    }
    Coordinate2D nw = convertPointToCoordinate({b.minX(), b.minY()});
    Coordinate2D se = convertPointToCoordinate({b.maxX(), b.maxY()});
    std::vector<Point> lines;
    // Each line is counted from the first, never added up: a region off the globe (or not
    // finite) draws a bounded grid, or none, rather than lines without end.
    auto gridLines = [&](double from, double to) {
        std::vector<double> at;
        // The first multiple of the step at or after the start: from 1.3 with a step of 0.5, the
        // first line is at 1.5. Lines therefore stay on round degrees as the map moves.
        double first = std::ceil(from / step) * step;
        for (int i = 0; i < 1000 && std::isfinite(first) && first + i * step <= to; ++i) at.push_back(first + i * step);
        return at;
    };
    for (double lon : gridLines(nw.longitude, se.longitude)) {
        // In this projection x depends on longitude alone and y on latitude alone, so the other
        // coordinate can be 0 here and below.
        double x = convertCoordinateToPoint({0, lon}).x;
        lines.push_back({x, b.minY()});
        lines.push_back({x, b.maxY()});
    }
    // Latitude falls from north to south, so the southern edge is the lower end of the range.
    for (double lat : gridLines(se.latitude, nw.latitude)) {
        double y = convertCoordinateToPoint({lat, 0}).y;
        lines.push_back({b.minX(), y});
        lines.push_back({b.maxX(), y});
    }
    context->setStrokeColor(mapType_ == kTypeStandard ? Color::rgba(0.78, 0.77, 0.72) : Color::rgba(0.5, 0.58, 0.5));
    context->setLineWidth(1);
    if (!lines.empty()) context->strokeLineSegments(lines);

    auto toView = [this](MapPoint p) { return convertMapPointToPoint(p); };
    // Asking for a renderer calls the delegate, which may add or remove overlays, so a copy is
    // walked.
    for (const kx::Ref<MapShape>& overlay : std::vector<kx::Ref<MapShape>>(overlays_)) {
        // Overlays out of view are skipped before their renderer is asked for. A shape with no
        // points has the null rectangle, which intersects nothing.
        if (!overlay->boundingMapRect().intersects(visible_)) continue;
        if (kx::Ref<OverlayRenderer> renderer = rendererForOverlay(overlay)) renderer->draw(*context, toView);
    }
}

void MapView::didMoveToWindow() {
    View::didMoveToWindow();
    if (!window() || loaded_) return;
    // Set before anything is queued, so moving to another window later does not report loading
    // again.
    loaded_ = true;
    // The map "loads" once it is first shown: there are no tiles, so it always succeeds.
    kx::Weak<kx::Object> weak = weak_from_this();
    performOnMainThread(
        [weak] {
            auto self = std::static_pointer_cast<MapView>(weak.lock());
            if (!self) return;
            if (MapViewDelegate* d = self->mapDelegate()) d->mapViewWillStartLoadingMap(*self);
            // The finish is queued from inside the start block, so it comes after the start. The
            // view and its delegate are looked up afresh, as either may have gone in between.
            performOnMainThread(
                [weak] {
                    auto again = std::static_pointer_cast<MapView>(weak.lock());
                    if (!again) return;
                    if (MapViewDelegate* d = again->mapDelegate()) d->mapViewDidFinishLoadingMap(*again);
                },
                false);
        },
        false);
}

}  // namespace plat
