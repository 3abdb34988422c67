// The map screen's anchor (resolved on a worker when it is an address) and the visible region
// fitted to what the map shows: pins, visible KML layers, the anchor and the device location.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>

#include "engine/app/KXAppDelegate.h"
#include "engine/data/KMLParser.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/screens/KXMapViewController.h"
#include "engine/screens/KXMapViewControllerInternal.h"
#include "engine/screens/KXMapWorkers.h"
#include "engine/screens/KXPlacemark.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/ui/KXMapView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Location.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PinAnnotationView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/TabBar.h"

namespace kx {

using map_internal::isZero;
using map_internal::text;

namespace {

// Hands out a reference to one process-wide function, so a source stored through setRandomSource
// is the one tweakRegion draws from afterwards, on whichever map screen.
std::function<long()>& randomSource() {
    // Never destroyed: threads the application detached may still use it while static objects are
    // torn down at exit.
    static auto& source = *new std::function<long()>([] { return ::random(); });
    return source;
}

}  // namespace

void KXMapViewController::setRandomSource(std::function<long()> source) {
    // An empty function puts ::random() back, so tweakRegion can call the source without testing
    // it first.
    randomSource() = source ? std::move(source) : std::function<long()>([] { return ::random(); });
}

// ---- anchor and region

bool KXMapViewController::coordinateIsValid(plat::Coordinate2D c) {
    // The ends of both ranges count as valid, so latitude 90 and longitude -180 pass. A NaN fails
    // its comparisons and is reported as invalid.
    if (c.latitude >= -90 && c.latitude <= 90 && c.longitude >= -180 && c.longitude <= 180) return true;
    _KXLogVerbose(kKXLogWarning, "Invalid location coordinate: lat = %@, long = %@", c.latitude, c.longitude);
    return false;
}

// Scales each span by 0.9995 or 1.0005 and leaves the centre alone: a span of 2 degrees becomes
// 1.999 or 2.001. The two spans draw separately, so one may shrink while the other grows.
// Remainders 0 to 50 shrink, 51 to 99 grow.
plat::CoordinateRegion KXMapViewController::tweakRegion(const plat::CoordinateRegion& region) const {
    plat::CoordinateRegion out = region;
    out.span.latitudeDelta *= randomSource()() % 100 <= 50 ? 0.9995 : 1.0005;
    out.span.longitudeDelta *= randomSource()() % 100 <= 50 ? 0.9995 : 1.0005;
    return out;
}

// Works in map points: first the smallest rectangle around the coordinates, then the percentage
// added around it, and last the minimum span. An empty list gives the null rectangle, which
// callers test with isNull.
plat::MapRect KXMapViewController::mapRectForLocations(const std::vector<plat::Coordinate2D>& coordinates,
                                                       double percentage, double minSpan) {
    if (coordinates.empty()) return plat::MapRect::null();
    // Starting from the infinities lets the first point set all four edges. The empty list has to
    // be gone by now, or they would stay infinite.
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (plat::Coordinate2D c : coordinates) {
        plat::MapPoint p = plat::mapPointForCoordinate(c);
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    plat::MapRect r{{x0, y0}, {x1 - x0, y1 - y0}};
    // The percentage goes on each side, so the size grows by twice as much: a width of 1000 at 5
    // percent gets 50 on the left and right and becomes 1100. A single point has no size and stays
    // a point.
    if (percentage != 0) {
        double dx = r.size.width * percentage / 100, dy = r.size.height * percentage / 100;
        r = plat::MapRect{{r.origin.x - dx, r.origin.y - dy}, {r.size.width + 2 * dx, r.size.height + 2 * dy}};
    }
    // A single point at x 500000 with a minSpan of 10000 becomes a square from 495000 to 505000. A
    // minSpan of 0 turns this step off.
    if (minSpan > 0 && r.size.width < minSpan) {
        r = plat::MapRect{{r.midX() - minSpan / 2, r.midY() - minSpan / 2}, {minSpan, minSpan}};
    }
    return r;
}

namespace {

// The rectangle a zoom to it shows: a tenth larger, and at least 20000 map points each way.
plat::MapRect zoomBox(const plat::MapRect& rect) {
    plat::MapPoint centre{rect.midX(), rect.midY()};
    double width = std::fabs(rect.size.width * 1.1), height = std::fabs(rect.size.height * 1.1);
    // The floor applies to each axis by itself: 10000 by 50000 grows to 11000 by 55000, and the
    // width is then raised to 20000 around the same centre.
    double halfWidth = width > 20000.0 ? width / 2 : 10000.0;
    double halfHeight = height > 20000.0 ? height / 2 : 10000.0;
    return plat::MapRect{{centre.x - halfWidth, centre.y - halfHeight}, {2 * halfWidth, 2 * halfHeight}};
}

}  // namespace

// Converts two opposite corners of the enlarged rectangle to degrees and takes the spans from
// their differences. The result has already been through tweakRegion.
plat::CoordinateRegion KXMapViewController::boundingBoxforMapRect(const plat::MapRect& rect) {
    const plat::MapRect box = zoomBox(rect);
    plat::MapPoint centre{box.midX(), box.midY()};
    double halfWidth = box.size.width / 2, halfHeight = box.size.height / 2;
    plat::Coordinate2D a = plat::coordinateForMapPoint({centre.x - halfWidth, centre.y - halfHeight});
    plat::Coordinate2D b = plat::coordinateForMapPoint({centre.x + halfWidth, centre.y + halfHeight});
    // The absolute value is needed because latitude falls as map y grows.
    plat::CoordinateRegion region{plat::coordinateForMapPoint(centre),
                                  {std::fabs(a.latitude - b.latitude), std::fabs(a.longitude - b.longitude)}};
    if (mapView()) region = mapView_->regionThatFits(region);
    return tweakRegion(region);
}

// A resolved anchor is a rectangle without size, which zoomBox later brings up to its minimum.
// Null tells zoomTo that there is no place to go to.
plat::MapRect KXMapViewController::getBoundingMapRectForAnchor() const {
    if (!anchorResolved_) return plat::MapRect::null();
    return plat::MapRect{plat::mapPointForCoordinate(anchor_), {0, 0}};
}

plat::MapRect KXMapViewController::getBoundingMapRectForUser() {
    auto delegate = KXAppDelegate::appDelegate();
    Ref<plat::Location> fix = delegate->locationManager ? delegate->locationManager->location() : nullptr;
    // The device counts only when location is available, a fix exists and the map is showing the
    // user's position; otherwise the result is null.
    if (!delegate->locationAvailable || !fix || !mapView() || !mapView_->showsUserLocation()) return plat::MapRect::null();
    return plat::MapRect{plat::mapPointForCoordinate({fix->latitude, fix->longitude}), {0, 0}};
}

plat::MapRect KXMapViewController::getBoundingMapRectForData() const {
    std::vector<plat::Coordinate2D> coords;
    for (const auto& p : currentLocations()) coords.push_back(p->coordinate());
    return mapRectForLocations(coords, 5.0, 0.0);
}

// The data layer's name stands for the pins, and other names are looked up among the KML parsers.
// The result is null both for an unknown layer and for one without overlays and points, because
// the union starts from null.
plat::MapRect KXMapViewController::getBoundingMapRectForLayer(const std::string& name) const {
    if (name == kDataLayer) return getBoundingMapRectForData();
    Ref<KMLParser> parser = kmlParser(name);
    if (!parser) return plat::MapRect::null();
    plat::MapRect all = plat::MapRect::null();
    for (const auto& o : parser->overlays()) all = all.unionWith(o->boundingMapRect());
    for (const auto& p : parser->points()) all = all.unionWith(plat::MapRect{plat::mapPointForCoordinate(p->coordinate()), {0, 0}});
    return all;
}

// Collects coordinates from the device fix, the pins and the visible layers, and fits the region
// around them. The anchor is used only when these give nothing, and after it the fix with a much
// wider surrounding. With no coordinate at all the map keeps its region.
plat::CoordinateRegion KXMapViewController::getBoundingRegion() {
    auto delegate = KXAppDelegate::appDelegate();
    Ref<plat::Location> fix = delegate->locationAvailable && delegate->locationManager ? delegate->locationManager->location()
                                                                                      : nullptr;
    std::vector<Ref<KXPlacemark>> pins = currentLocations();
    auto parsers = parsersCopy();
    if (parsers.empty() && pins.empty() && isZero(anchor_) && !fix) return mapView()->region();
    std::vector<plat::Coordinate2D> coords;
    // The minimum matters when the device fix stands alone: a single point then becomes 10000 map
    // points wide. Pins or a visible layer with content set it to 0, so their own extent decides.
    double minSpan = 10000;
    if (fix && mapView()->showsUserLocation() && coordinateIsValid({fix->latitude, fix->longitude})) {
        coords.push_back({fix->latitude, fix->longitude});
    }
    // While the data source is loading, the pins are left out and do not lift the minimum span
    // either.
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
            // Two opposite corners are enough for an overlay, since mapRectForLocations looks only
            // at the extremes.
            plat::MapRect r = o->boundingMapRect();
            coords.push_back(plat::coordinateForMapPoint(r.origin));
            coords.push_back(plat::coordinateForMapPoint({r.maxX(), r.maxY()}));
        }
        for (const auto& p : points) coords.push_back(plat::coordinateForMapPoint(plat::mapPointForCoordinate(p->coordinate())));
    }
    if (coords.empty()) {
        // The anchor gets 50000 map points on each side, a width of 100000, which the 5 percent
        // below brings to about 110000.
        if (!isZero(anchor_)) {
            plat::MapPoint a = plat::mapPointForCoordinate(anchor_);
            coords.push_back(plat::coordinateForMapPoint({a.x - 50000, a.y - 50000}));
            coords.push_back(plat::coordinateForMapPoint({a.x + 50000, a.y + 50000}));
        } else if (fix && coordinateIsValid({fix->latitude, fix->longitude})) {
            // Here the fix is used even when the map does not show the user's position, unlike
            // above. It gets 25000000 map points on each side.
            plat::MapPoint u = plat::mapPointForCoordinate({fix->latitude, fix->longitude});
            coords.push_back(plat::coordinateForMapPoint({u.x - 25000000, u.y - 25000000}));
            coords.push_back(plat::coordinateForMapPoint({u.x + 25000000, u.y + 25000000}));
        }
    }
    // Still reachable after the early return: hidden layers or pins of a loading data source pass
    // that test but add no coordinates.
    if (coords.empty()) return mapView()->region();
    return regionShowingMapRect(mapRectForLocations(coords, 5.0, minSpan));
}

// Starts from the map's bounds and cuts off the navigation bar, toolbar and tab bar one after
// another, so each bar is measured against what the earlier ones left. The result is in the map
// view's own coordinates.
plat::Rect KXMapViewController::unobscuredMapArea() {
    Ref<KXMapView> map = mapView();
    plat::Rect area = map->bounds();
    std::vector<Ref<plat::View>> bars;
    if (Ref<plat::NavigationController> nav = navigationController()) {
        bars.push_back(nav->navigationBar());
        if (!nav->isToolbarHidden()) bars.push_back(nav->toolbar());
    }
    if (Ref<KXTabBarController> tabs = KXAppDelegate::appDelegate()->tabBarController()) bars.push_back(tabs->tabBar());
    for (const Ref<plat::View>& bar : bars) {
        // A bar covers the map only when it is visible and in the same window.
        if (!bar || bar->isHidden() || !bar->window() || bar->window() != map->window()) continue;
        plat::Rect overlap = map->convertRectFromView(bar->bounds(), bar.get()).intersection(area);
        if (overlap.isNull() || overlap.isEmpty()) continue;
        // The half in which the overlap's middle lies decides the edge to cut. With an area from 0
        // to 480, a bar over 0 to 44 leaves 44 to 480; a bar over 431 to 480 then leaves 44 to
        // 431.
        if (overlap.midY() < area.midY()) {
            // The height must be set before the origin, because maxY is worked out from both.
            area.size.height = area.maxY() - overlap.maxY();
            area.origin.y = overlap.maxY();
        } else {
            area.size.height = overlap.minY() - area.minY();
        }
    }
    return area;
}

// Finds the region of the whole map view at which the rectangle falls inside the part the bars
// leave free, with room for the pins. It computes a scale first, then the centre that puts the
// rectangle in that part.
plat::CoordinateRegion KXMapViewController::regionShowingMapRect(const plat::MapRect& rect) {
    const plat::Rect view = mapView()->bounds();
    const plat::Rect area = unobscuredMapArea();
    // A pin stands on its point: the northern one needs its height above the rectangle. And no
    // pin touches an edge: a pin's width is kept clear on every side.
    const double room = plat::PinAnnotationView::kPinSize.height;
    const double margin = plat::PinAnnotationView::kPinSize.width;
    const double usableWidth = area.width() - 2 * margin;
    // The width margin is kept at the top and bottom too, and the pin's height once more at the
    // top.
    const double usable = area.height() - room - 2 * margin;
    // Map points per point of the view; none when the rectangle is a point (the map's own
    // largest zoom then decides) or the view has no room to speak of.
    const double scale = view.width() > 0 && usableWidth > 0 && usable > 0
                             ? std::max(rect.size.width / usableWidth, rect.size.height / usable)
                             : 0;
    // Without a usable scale the rectangle is converted as it is, with no allowance for bars or
    // pins. Writing the test as a negation also catches NaN.
    if (!(scale > 0) || !std::isfinite(scale)) return plat::coordinateRegionForMapRect(rect);
    // The rectangle's middle goes to the middle of the area inside the room kept.
    const double x = area.midX(), y = area.minY() + room + margin + usable / 2;
    // The larger ratio was taken so that both directions fit: 30000 by 20000 in 300 by 400 points
    // gives 100, not 50. If the free middle then lies 20 points below the view's middle, the
    // centre moves 2000 map points north, and the rectangle appears 20 points lower.
    plat::MapPoint centre{rect.midX() - scale * (x - view.midX()), rect.midY() - scale * (y - view.midY())};
    // Covers the whole view, including what lies under the bars, and so has the view's own
    // proportions.
    plat::MapRect shown{{centre.x - scale * view.width() / 2, centre.y - scale * view.height() / 2},
                        {scale * view.width(), scale * view.height()}};
    return plat::coordinateRegionForMapRect(shown);
}

void KXMapViewController::zoomToFit() {
    plat::CoordinateRegion region = getBoundingRegion();
    // A region whose centre passes isZero and whose latitude span is under 0.05 degrees is not
    // applied, and the map stays where it is.
    if (isZero(region.center) && region.span.latitudeDelta < 0.05) return;
    mapView()->setRegionAnimated(tweakRegion(region), true);
}

namespace {

void zoomTo(KXMapViewController& screen, const plat::MapRect& rect) {
    // A null rectangle re-applies the current region, changed only by the tweak. Any other
    // rectangle is tweaked twice, once in boundingBoxforMapRect and once below.
    plat::CoordinateRegion region = rect.isNull() ? screen.mapView()->region() : screen.boundingBoxforMapRect(rect);
    screen.mapView()->setRegionAnimated(screen.tweakRegion(region), true);
}

}  // namespace

void KXMapViewController::zoomToAnchor() {
    // An anchor still to be looked up goes to a worker first. When that has stored the coordinate
    // it calls this method again, which then takes the zoom below.
    if (!anchorResolved_ && !text(anchorQuery_).empty()) {
        startProcessAnchor();
        return;
    }
    zoomTo(*this, getBoundingMapRectForAnchor());
}

void KXMapViewController::zoomToUser() { zoomTo(*this, getBoundingMapRectForUser()); }

void KXMapViewController::zoomToLayer(const Value& name) {
    // Named by a configuration's call, a layer the map has not fails that call; the map's own
    // follow of a layer that is not there yet zooms to fit.
    if (KXNamedCall::active()) requireLayers(name);
    plat::MapRect rect = getBoundingMapRectForLayer(text(name));
    // Covers both a missing layer and an empty one; the region calculation below needs a real
    // rectangle.
    if (rect.isNull()) return zoomTo(*this, rect);
    // A layer's pins stand on their points: the northern one needs room, clear of the bars.
    mapView()->setRegionAnimated(tweakRegion(regionShowingMapRect(zoomBox(rect))), true);
}

// Looks the anchor's text up on a worker thread. The text and the resolved flag are copied here
// beforehand, so the worker reads no field of the screen, and it holds the screen only weakly.
void KXMapViewController::startProcessAnchor() {
    showActivityIndicator();
    Weak<KXMapViewController> weak = std::static_pointer_cast<KXMapViewController>(self());
    std::string query = text(anchorQuery_);
    bool resolved = anchorResolved_;
    // The screen's address serves only as a tag that stopOwnedBy compares; the worker does not
    // follow it.
    KXMapWorkers::shared().start(this, "KXMapViewController processAnchor thread", [weak, query, resolved](
                                                                                 const std::atomic<bool>& stop) {
        std::string name = plat::Thread::currentName();
        _KXLogVerbose(kKXLogInfo, "Starting thread: %@", Value(name));
        std::optional<plat::Coordinate2D> found;
        if (!resolved && !query.empty()) {
            found = KXAppDelegate::appDelegate()->locationFromStringNearLocationHint(Value(query), nullptr);
        }
        // The flag is read after the lookup, so a worker told to stop meanwhile hands nothing to
        // the main thread.
        if (stop) return;
        // The anchor is handed over on the main thread, where it is read.
        plat::RunLoop::main()->perform([weak, found, query] {
            auto me = weak.lock();
            if (!me) return;
            // The query may have changed during the lookup. A coordinate found for the old text is
            // dropped rather than stored as the new anchor.
            if (found && text(me->anchorQuery_) == query) {
                me->anchor_ = *found;
                me->anchorResolved_ = true;
            }
            me->zoomToAnchor();
            // The indicator is shared with the data source's loading, so it stays while that is
            // still under way.
            if (!me->dataSourceLoading_) me->hideActivityIndicator();
            me->resolveControls(true);
        });
        _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(name));
    });
}

}  // namespace kx
