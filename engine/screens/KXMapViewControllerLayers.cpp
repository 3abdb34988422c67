// The map screen's loading pipeline (pins and KML layers built on a worker, then shown on the
// main thread) and the operations that show, hide, reload and remove layers.
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/data/KMLParser.h"
#include "engine/data/KXDataSource.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXMapViewController.h"
#include "engine/screens/KXMapViewControllerInternal.h"
#include "engine/screens/KXMapWorkers.h"
#include "engine/screens/KXPlacemark.h"
#include "engine/ui/KXMapView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {
// A layer's source as it was given: the configuration's text is read for macros by the loader,
// a source given as data is taken as it stands.
Value configuredSource(const Value& source) { return source; }
}  // namespace

using map_internal::isZero;
using map_internal::text;

namespace {

// Looks only at the characters, it does not parse: "48.85, 2.35" passes, "42" fails for want of a
// comma, and an address fails at its first letter. startProcessLayers uses it to tell a query it
// can read at once from one the worker must geocode.
bool isCoordinateText(const std::string& s) {
    return !s.empty() && s.find_first_not_of("-,.0123456789 ") == std::string::npos && s.find(',') != std::string::npos;
}

// A layer that cannot be shown is named with where it was looked for: the map would otherwise
// only lack its shapes.
void logLayerNotLoaded(const std::string& name, const Value& source, const Ref<KXLoadedResource>& loaded) {
    // The most telling reason wins: a load error first, then a status of 400 or more (404 gives
    // "HTTP status 404"), and "no data" when neither is there, which also covers a null resource.
    std::string why = loaded && loaded->error ? loaded->error->localizedDescription()
                      : loaded && loaded->status >= 400 ? "HTTP status " + std::to_string(loaded->status)
                                                        : std::string("no data");
    _KXLogVerbose(kKXLogWarning, "KML layer '%@' could not be loaded from %@: %@", Value(name),
                  Value(source.isString() ? source.str() : source.description()), Value(why));
}

// The layer's document read into shapes, or null when the reader refused it (named with where
// it came from): a refused layer keeps its earlier parse, as one whose load failed does.
Ref<KMLParser> parsedLayer(const std::string& name, const Value& source, const Data& data) {
    auto parser = std::make_shared<KMLParser>(data);
    parser->parseKML();
    // The refusal is filled in by the parse, so it can only be asked for after parseKML; an empty
    // one means the shapes can be used.
    if (parser->refusal().empty()) return parser;
    _KXLogVerbose(kKXLogWarning, "KML layer '%@' not read from %@: %@", Value(name),
                  Value(source.isString() ? source.str() : source.description()), Value(parser->refusal()));
    return nullptr;
}

}  // namespace

// ---- the pipeline

std::vector<std::string> KXMapViewController::kmlLayerNames() const {
    std::vector<std::string> names;
    // A screen without KML layers yields an empty list, so callers can loop over the result with
    // no check of their own.
    if (!kmlLayers_) return names;
    for (const Value& key : kmlLayers_->allKeys()) names.push_back(text(key));
    return names;
}

std::map<std::string, Ref<KMLParser>> KXMapViewController::parsersCopy() const {
    // The copy is made under the lock and used outside it; its references keep the parsers alive
    // even if installKmlLayer replaces them meanwhile.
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
    // While the items are still loading there is nothing to build pins from, so no worker is
    // started and only the region is moved. A map that has been fitted once and does not zoom by
    // itself stays about where it is; otherwise it is fitted again.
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
    // An anchor that is already non-zero is kept. With the query "40.7,-74.0" the anchor is set
    // here and counts as resolved, so the worker skips its look-up; a street address leaves
    // anchorResolved_ false and goes to the worker.
    if (!query.empty() && isZero(anchor_) && isCoordinateText(query)) {
        anchor_ = KXAppDelegate::coordinateFromString(Value(query));
        anchorResolved_ = true;
    }
    // This fits the map to what is known before the worker ends; layersDidFinishProcessing decides
    // on the zoom again once the pins and layers are there.
    if (!zoomedOnce_ || autoZoom_) zoomToFit();
    showActivityIndicator();
    // Stays true until layersDidFinishProcessing has put the result on the map, or until the
    // worker turns out not to have started.
    processing_ = true;

    // Everything the worker reads is taken here, on the main thread.
    map_internal::PinRecipe recipe = map_internal::pinRecipe(*this);
    // Pins that exist already make the worker build none, so a caller that wants fresh pins must
    // empty the locations first, as reloadLayer and reloadAllLayers do.
    std::vector<Ref<KXPlacemark>> pins = currentLocations();
    bool loading = dataSourceLoading_;
    Value focus = focusDataSource();
    // The list itself is copied, so items added or removed on the main thread cannot disturb the
    // worker's walk through it.
    if (Ref<Array> list = focus.array()) focus = Value(list->mutableCopy());
    bool resolved = anchorResolved_;
    std::vector<std::pair<std::string, Value>> layers;
    // One stored parse is enough to keep all layers out of this run; single layers are then
    // refreshed through parseKmlLayer. reloadAllLayers clears the parsers so that the next run
    // queues every configured layer again.
    if (parsersCopy().empty()) {
        for (const std::string& name : kmlLayerNames()) layers.emplace_back(name, kmlLayers_->objectForKey(name));
    }
    // The worker holds the screen weakly, so a long download or look-up does not keep a closed
    // screen alive.
    Weak<KXMapViewController> weak = std::static_pointer_cast<KXMapViewController>(self());

    auto work = [weak, recipe, pins, loading, focus, query, resolved, layers](const std::atomic<bool>& stop) mutable {
        std::string name = plat::Thread::currentName();
        _KXLogVerbose(kKXLogInfo, "Starting thread: %@", Value(name));
        // No lock: the work reads only its own copies, and waits on the network (the anchor's
        // look-up, the layers' loads), where another map's work must not wait for it.
        plat::Coordinate2D anchor = recipe.anchor;
        bool anchorResolved = resolved;
        if (!anchorResolved && !query.empty()) {
            anchor = KXAppDelegate::appDelegate()->locationFromStringNearLocationHint(Value(query), nullptr);
            anchorResolved = true;
            // The recipe was copied before the address was looked up, so it must be given the new
            // anchor before the first makePin call.
            recipe.anchor = anchor;
        }
        std::vector<Ref<KXPlacemark>> built;
        // Tells "built, but no item had a location" from "not built". With true, even an empty
        // list replaces the current pins; with false, layersDidFinishProcessing leaves them alone.
        bool madePins = false;
        if (!loading && pins.empty() && focus.isPresent() && !focus.isNull()) {
            madePins = true;
            if (Ref<Array> list = focus.array()) {
                for (const Value& item : list->items()) {
                    // The stop flag is looked at between items, so a geocoding under way ends
                    // first and the remaining items are skipped.
                    if (stop) break;
                    // An item without a location gives a null pin and is left out: three items of
                    // which one has none give two pins.
                    if (auto pin = map_internal::makePin(recipe, item)) built.push_back(pin);
                }
            } else if (auto pin = map_internal::makePin(recipe, focus)) {
                built.push_back(pin);
            }
        }
        std::map<std::string, Ref<KMLParser>> parsed;
        for (const auto& [layer, source] : layers) {
            if (stop) break;
            Ref<KXLoadedResource> loaded = KXResourceManager::sharedInstance()->loadResourceDataForceReload(configuredSource(source), false);
            if (!loaded || !loaded->data.isData()) {
                logLayerNotLoaded(layer, source, loaded);
                // A layer that fails is absent from `parsed`, so it does not hold up the others
                // and no stored parse is overwritten for it.
                continue;
            }
            if (Ref<KMLParser> parser = parsedLayer(layer, source, *loaded->data.data())) parsed[layer] = parser;
        }
        // A stopped run hands nothing back: its screen is gone or the application is ending.
        if (stop) return;
        // The results travel by value and the weak reference is locked only on the main thread,
        // where the screen's state is changed. If the screen has gone by then, the results are
        // dropped.
        plat::RunLoop::main()->perform([weak, built, madePins, anchor, anchorResolved, parsed] {
            if (auto me = weak.lock()) me->layersDidFinishProcessing(built, madePins, anchor, anchorResolved, parsed);
        });
        _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(name));
    };
    // When no worker starts, layersDidFinishProcessing will not be called for this run, so the
    // flag is put back here.
    if (!KXMapWorkers::shared().start(this, "KXMapViewController processLayers thread", std::move(work))) {
        processing_ = false;
    }
}

void KXMapViewController::layersDidFinishProcessing(std::vector<Ref<KXPlacemark>> pins, bool built,
                                                    plat::Coordinate2D anchor, bool anchorResolved,
                                                    std::map<std::string, Ref<KMLParser>> parsed) {
    // The pins must be in place before the layers are shown and dropPins runs below, as both work
    // from the current locations.
    if (built) setLocations(std::move(pins));
    // An anchor resolved on the main thread while the worker ran is kept over the one the worker
    // brings back.
    if (anchorResolved && !anchorResolved_) {
        anchor_ = anchor;
        anchorResolved_ = true;
    }
    if (!parsed.empty()) {
        std::lock_guard guard(parsersLock_);
        // Merged by name: layers that this run did not parse keep the entry they had.
        for (auto& [name, parser] : parsed) kmlParsers_[name] = parser;
    }
    needsDrop_ = true;
    for (const std::string& name : kmlLayerNames()) {
        // Setting a visible layer visible again is no idle step: it is what adds the shapes of the
        // newly stored parse to the map.
        if (layerIsVisible(name)) setLayerVisibilityToState(name, true);
    }
    dropPins();
    std::string followed = text(autoZoomLayer_);
    bool known = followed == kDataLayer || (kmlLayers_ && kmlLayers_->objectForKey(followed).isPresent());
    // Three outcomes: the first run and automatic zoom fit everything; otherwise a known
    // autoZoomLayer_ is followed; otherwise the region stays about as it was.
    if (!zoomedOnce_ || autoZoom_) {
        zoomToFit();
    } else if (!followed.empty() && known) {
        plat::MapRect r = getBoundingMapRectForLayer(followed);
        // The followed layer is zoomed to only when its bounds differ from those last zoomed to. A
        // refresh that brings the same shapes thus leaves the user's own panning alone, while a
        // pin added outside the old bounds moves the map.
        if (!(r == lastLayerZoomRect_)) {
            zoomToLayer(Value(followed));
            lastLayerZoomRect_ = r;
        } else {
            mapView()->setRegionAnimated(tweakRegion(mapView_->region()), false);
        }
    } else {
        mapView()->setRegionAnimated(tweakRegion(mapView_->region()), false);
    }
    // Set after the choice above, so that the first finished run still takes the fitting branch.
    zoomedOnce_ = true;
    if (!dataSourceLoading_) hideActivityIndicator();
    resolveControls(true);
    processing_ = false;
}

void KXMapViewController::parseKmlLayer(const std::string& name) {
    Value source = kmlLayers_ ? kmlLayers_->objectForKey(name) : Value();
    if (!source.isPresent()) return;
    // The counter is shared by all layers, so no two loads have the same number. If load 4 and
    // then load 5 are asked for one layer, the result of 4 finds 5 recorded and is dropped,
    // whichever arrives first.
    const std::uint64_t load = ++lastLayerLoad_;
    layerLoads_[name] = load;
    Weak<KXMapViewController> weak = std::static_pointer_cast<KXMapViewController>(self());
    // A failed load leaves the layer's earlier parse in place.
    auto parse = [weak, name, source, load](const Ref<KXLoadedResource>& loaded, bool arrivedLater) {
        auto me = weak.lock();
        if (!me) return;
        auto current = me->layerLoads_.find(name);
        if (current == me->layerLoads_.end() || current->second != load) return;
        // The entry goes before the result is judged, so a failed load is closed too. A superseded
        // load that ends after this one finds no entry and is dropped as well.
        me->layerLoads_.erase(current);
        if (!loaded || !loaded->data.isData()) {
            logLayerNotLoaded(name, source, loaded);
            return;
        }
        Ref<KMLParser> parser = parsedLayer(name, source, *loaded->data.data());
        if (!parser) return;
        me->installKmlLayer(name, parser);
        // The layer's reload zoomed before its shapes came: it follows them now.
        if (arrivedLater && me->autoZoom_) me->zoomToFit();
    };
    // A filled optional means the resource is at hand and is parsed within this call; an empty one
    // leaves the parse to the callback, which passes true so that the zoom is made up for.
    std::optional<Ref<KXLoadedResource>> atHand = KXResourceManager::sharedInstance()->loadResourceDataThen(
        configuredSource(source), false, KXBodyPurpose::Resource, [parse](const Ref<KXLoadedResource>& loaded) { parse(loaded, true); });
    if (atHand) parse(*atHand, false);
}

void KXMapViewController::installKmlLayer(const std::string& name, const Ref<KMLParser>& parser) {
    // The shapes on the map are those of the parse they came from: the old ones go with it.
    const bool shown = layerIsVisible(name);
    // setLayerVisibilityToState finds the shapes to remove through the stored parser, so hiding
    // must come before the swap; afterwards the old shapes could no longer be reached and would
    // stay on the map.
    if (shown) setLayerVisibilityToState(name, false);
    {
        // The lock is confined to this block because showing the layer calls kmlParser, which
        // takes the same lock.
        std::lock_guard guard(parsersLock_);
        kmlParsers_[name] = parser;
    }
    if (shown) setLayerVisibilityToState(name, true);
}

// ---- layers

bool KXMapViewController::layerIsVisible(const std::string& name) const {
    auto it = layerVisibility_.find(name);
    // A layer without an entry counts as hidden.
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
        // Without a parse the call ends before the state is recorded, so the layer's visibility
        // stays as it was. Without a map view, by contrast, the state is recorded and nothing is
        // drawn.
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
    // Only a layer that has an entry can change; for one without, or one already in the wanted
    // state, the answer is false and changeLayers sees no reason to zoom.
    if (it == layerVisibility_.end() || it->second == state) return false;
    setLayerVisibilityToState(name, state);
    return true;
}

void KXMapViewController::removeLayer(const std::string& name) {
    if (KXNamedCall::active()) requireLayers(Value(name));
    // Only takes the shapes off the map: the visibility entry, the pins and the parse are kept, so
    // a layer still marked visible is drawn again by the next layersDidFinishProcessing.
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
        // Toggling is decided layer by layer: with one shown and one hidden, the two swap rather
        // than ending up alike.
        bool next = state == 2 ? !layerIsVisible(name) : state == 1;
        changed |= changeLayerVisibilityToState(name, next);
    }
    // One zoom after all the changes, and none when no layer changed.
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
    // Walking the configured names rather than the given ones drops unknown names and duplicates.
    // With "roads" and "parks" configured, the list "dataLayer", "parks", "parks", "lakes" gives
    // "parks", "dataLayer".
    for (const std::string& n : configured) {
        if (holds(n)) out.push_back(n);
    }
    // The data layer must stay last: reloadLayers recognises it by looking at the end of the list.
    if (holds(KXMapViewController::kDataLayer)) out.push_back(KXMapViewController::kDataLayer);
    return out;
}

}  // namespace

// A name that is no layer of the screen would change nothing while the action that named it
// passes: it ends that action with the reason, naming the layers there are.
void KXMapViewController::requireLayers(const Value& names) const {
    std::vector<std::string> known = kmlLayerNames();
    known.push_back(kDataLayer);
    std::vector<std::string> asked;
    if (Ref<Array> list = names.array()) {
        for (const Value& v : *list) asked.push_back(text(v));
    } else {
        asked.push_back(text(names));
    }
    for (const std::string& name : asked) {
        // The first unknown name ends the call with an exception, so callers check before they
        // change anything.
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        std::string layers;
        for (const std::string& k : known) layers += (layers.empty() ? "" : ", ") + k;
        throwException("KXUnknownLayer", "the map " + (uid().isString() ? "\"" + uid().str() + "\" " : std::string()) +
                                             "has no layer named \"" + name + "\" (its layers: " + layers + ")");
    }
}

void KXMapViewController::showLayer(const Value& name) {
    // The name is checked first because changeLayers would pass over an unknown one without a
    // word.
    requireLayers(name);
    changeLayers({text(name)}, 1);
}
void KXMapViewController::hideLayer(const Value& name) {
    requireLayers(name);
    changeLayers({text(name)}, 0);
}
void KXMapViewController::toggleLayerVisibility(const Value& name) {
    requireLayers(name);
    changeLayers({text(name)}, 2);
}
void KXMapViewController::showLayers(const Value& names) {
    changeLayers(namedLayers(kmlLayerNames(), names), 1);
}
void KXMapViewController::hideLayers(const Value& names) {
    changeLayers(namedLayers(kmlLayerNames(), names), 0);
}
void KXMapViewController::toggleLayersVisibility(const Value& names) {
    // A list names the layers it may: names the map does not have are passed over.
    changeLayers(namedLayers(kmlLayerNames(), names), 2);
}
void KXMapViewController::showAllKmlLayers() { changeLayers(kmlLayerNames(), 1); }
void KXMapViewController::hideAllKmlLayers() { changeLayers(kmlLayerNames(), 0); }
void KXMapViewController::toggleAllKmlLayersVisibility() { changeLayers(kmlLayerNames(), 2); }

void KXMapViewController::showAllLayers() {
    auto names = kmlLayerNames();
    // kmlLayerNames covers only the KML documents, so the layer of the pins is added by hand.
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
    // A list names the layers it may, as for showing them: the others are passed over.
    for (const std::string& name : namedLayers(kmlLayerNames(), names)) removeLayer(name);
}

void KXMapViewController::reloadKmlLayer(const std::string& name) {
    // A shown layer's shapes are swapped for the new parse's when it comes.
    parseKmlLayer(name);
}

void KXMapViewController::reloadLayer(const Value& value) {
    if (KXNamedCall::active()) requireLayers(value);
    std::string name = text(value);
    if (name == kDataLayer) {
        // The qualified call runs the base class's reload, not this screen's override.
        KXViewController::reloadAndRefreshDataSource();
        // The pins come off the map while the locations still list them. Emptying the list next is
        // what makes the worker build new ones.
        if (!currentLocations().empty()) removeLayer(kDataLayer);
        setLocations({});
        processDataAndKml();
        return;
    }
    // Outside a named call, an unknown layer is passed over here.
    if (!kmlLayers_ || !kmlLayers_->objectForKey(name).isPresent()) return;
    reloadKmlLayer(name);
    if (autoZoom_) zoomToFit();
}

void KXMapViewController::reloadLayers(const Value& names) {
    std::vector<std::string> layers = namedLayers(kmlLayerNames(), names);
    bool data = !layers.empty() && layers.back() == kDataLayer;
    if (data) layers.pop_back();
    for (const std::string& name : layers) reloadKmlLayer(name);
    // No extra zoom is needed after the data layer: with autoZoom_ set, both paths of
    // processDataAndKml already call zoomToFit.
    if (data) reloadLayer(Value(kDataLayer));
    else if (autoZoom_) zoomToFit();
}

void KXMapViewController::reloadAllKmlLayers() {
    for (const std::string& name : kmlLayerNames()) reloadKmlLayer(name);
    // Fits to the parses there are now; layers still downloading zoom again when they arrive.
    if (autoZoom_) zoomToFit();
}

void KXMapViewController::reloadAllLayers() {
    // The shapes must leave the map before the pins and parsers are cleared, since removeLayer
    // finds them through those.
    removeAllLayers();
    setLocations({});
    {
        std::lock_guard guard(parsersLock_);
        kmlParsers_.clear();
    }
    reloadAndRefreshDataSource();
}

}  // namespace kx
