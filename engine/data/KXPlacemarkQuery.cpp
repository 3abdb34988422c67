/*
 * Builds a geocoding URL from configured parts, fetches the JSON answer and flattens each
 * placemark into a dictionary. makeLocalLoader copies the settings into a closure that does the
 * fetch and fills a list; publishResult then swaps that list in as items_. items_ is read and
 * replaced under publishLock_, and the array is replaced, not edited, so a reader keeps the one it
 * was given. placemarkWithSearchExpression runs the same path synchronously for a single lookup.
 */
#include "engine/data/KXPlacemarkQuery.h"

#include "engine/data/KXQueryURL.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

const char* const kKXMapsApiKey =
    "KX-maps-key-0000000000000000000000000000000000000000000000000000000000000000000000000_";

KX_CLASS(KXPlacemarkQuery, kx::KXJsonSource) {
    c.field("searchType", &KXPlacemarkQuery::searchType_);
    c.field("mapKey", &KXPlacemarkQuery::mapKey_);
    c.field("searchExpression", &KXPlacemarkQuery::searchExpression_);
    c.field("baseUrl", &KXPlacemarkQuery::baseUrl_);
    c.getter("items", &KXPlacemarkQuery::items);
    // Reading dataUrl gives the URL built from the current parts, and writing it is accepted but
    // has no effect.
    c.accessor("dataUrl", &KXPlacemarkQuery::builtUrl, &KXPlacemarkQuery::ignoreDataUrl);
}

namespace {

// The value at a "/"-separated path of keys, absent when a step yields nothing.
Value atPath(const Value& root, std::string_view path) {
    // Each pass looks up one key and moves start past the slash. For "Point/coordinates" the first
    // slash is at 5, so the key is "Point" and start becomes 6; the second pass finds no slash,
    // looks up "coordinates" and stops. A null on the way counts as absent.
    Value v = root;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view key = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        Ref<Dictionary> d = v.dictionary();
        if (!d) return {};
        v = d->objectForKey(key);
        if (!v.isPresent() || v.isNull()) return {};
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return v;
}

constexpr std::string_view kArea = "AddressDetails/Country/AdministrativeArea/";

}  // namespace

KXPlacemarkQuery::KXPlacemarkQuery() : mapKey_(kKXMapsApiKey), items_(Array::make()) { dataUrl_ = Value("*"); }

Ref<Array> KXPlacemarkQuery::items() const {
    std::lock_guard guard(publishLock_);
    return items_;
}

// Macros are left unresolved here, because shown gives the parts as configured; the loader
// resolves them for the real request.
Value KXPlacemarkQuery::builtUrl() const {
    // The answer is always asked for as JSON, the only form read.
    return Value(query_url::substitute(query_url::shown(baseUrl_), {query_url::encode(searchExpression_.value_or("")),
                                                                    "json", query_url::encode(query_url::shown(mapKey_))}));
}

Ref<Dictionary> KXPlacemarkQuery::itemFromPlacemark(const Value& placemark) {
    auto item = Dictionary::make();
    // Takes the first path that yields a value, so the order of the paths is their priority. When
    // none does, the key is left out of the item.
    auto copy = [&](const char* key, std::initializer_list<std::string> paths) {
        for (const std::string& path : paths) {
            Value v = atPath(placemark, path);
            if (v.isPresent()) {
                item->setObjectForKey(v, Value(key));
                return;
            }
        }
    };
    std::string area(kArea);
    copy("address", {"address"});
    copy("CountryNameCode", {"AddressDetails/Country/CountryNameCode"});
    copy("CountryName", {"AddressDetails/Country/CountryName"});
    copy("AdministrativeAreaName", {area + "AdministrativeAreaName"});
    copy("SubAdministrativeAreaName", {area + "SubAdministrativeArea/SubAdministrativeAreaName"});
    // The locality may sit directly under the administrative area or one level deeper under a
    // sub-area, so both places are tried, here and for the two keys below.
    copy("LocalityName", {area + "Locality/LocalityName", area + "SubAdministrativeArea/Locality/LocalityName"});
    copy("ThoroughfareName", {area + "Locality/Thoroughfare/ThoroughfareName",
                              area + "SubAdministrativeArea/Locality/Thoroughfare/ThoroughfareName"});
    copy("PostalCodeNumber", {area + "Locality/PostalCode/PostalCodeNumber",
                              area + "SubAdministrativeArea/Locality/PostalCode/PostalCodeNumber"});
    for (const char* side : {"north", "south", "east", "west"}) {
        copy(side, {std::string("ExtendedData/LatLonBox/") + side});
    }
    // The answer puts longitude first: [-122.4, 37.8] gives latitude 37.8 and longitude -122.4.
    // With fewer than two entries neither key is set.
    Ref<Array> coordinates = atPath(placemark, "Point/coordinates").array();
    if (coordinates && coordinates->count() >= 2) {
        item->setObjectForKey(coordinates->objectAtIndex(1), Value("latitude"));
        item->setObjectForKey(coordinates->objectAtIndex(0), Value("longitude"));
    }
    return item;
}

KXDataSourceBase::LocalLoader KXPlacemarkQuery::makeLocalLoader() {
    struct Snapshot {
        Value baseUrl;
        std::string expression;
        Value mapKey;
        int policy;
        double expiry;
        bool force;
    } s{baseUrl_, searchExpression_.value_or(""), mapKey_, policy_, expiry_, forceReload()};
    return [s]() {
        // The key is resolved before it is encoded, since encode escapes "$" and a macro would no
        // longer be recognized afterwards. The expression is only encoded, so macro text typed by
        // a user stays text.
        std::string url = query_url::substitute(
            query_url::resolvedUrl(s.baseUrl),
            {query_url::encode(s.expression), "json", query_url::encode(query_url::resolved(s.mapKey))});
        LoadOutcome outcome;
        auto list = Array::make();
        // The outcome holds this same list, so items added below show up in it. The early returns
        // therefore give an empty list when the answer is no dictionary, its status is not 200 or
        // it has no placemarks.
        outcome.result = Value(list);
        Value document = query_url::fetchJson(url, s.policy, s.expiry, s.force);
        Ref<Dictionary> d = document.dictionary();
        if (!d) return outcome;
        Value code = atPath(document, "Status/code");
        Ref<Array> placemarks = d->objectForKey("Placemark").array();
        if (!code.isNumber() || code.int64Value() != 200 || !placemarks) return outcome;
        for (const Value& placemark : placemarks->items()) list->addObject(Value(itemFromPlacemark(placemark)));
        return outcome;
    };
}

void KXPlacemarkQuery::publishResult(const Value& result) {
    Ref<Array> list = result.array();
    {
        // The block ends before setRoot is called, because KXPlistSource's setRoot takes
        // publishLock_ too.
        std::lock_guard guard(publishLock_);
        items_ = list ? list : Array::make();
    }
    setRoot(emptyRootFromRootType(rootType_));
}

void KXPlacemarkQuery::clearPublishedResult() {
    {
        std::lock_guard guard(publishLock_);
        items_ = Array::make();
    }
    KXJsonSource::clearPublishedResult();
}

Value KXPlacemarkQuery::placemarkWithSearchExpression(const std::string& expression) {
    auto query = std::make_shared<KXPlacemarkQuery>();
    // Synchronous mode and the fields are set before the source is initialized, because items() is
    // read straight after that call and makeLocalLoader copies the fields as they are when it
    // runs.
    query->setProcessAsynchronous(false);
    query->searchExpression_ = expression;
    query->policy_ = 1;
    query->initializeDataSourceWithProperties(Value(Dictionary::make()));
    Ref<Array> list = query->items();
    return list && list->count() > 0 ? list->objectAtIndex(0) : Value();
}

}  // namespace kx
