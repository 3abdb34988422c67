/*
 * Answers address and location lookups from one table shared by every geocoder in the process,
 * with a log of the addresses asked for; one mutex guards both. A lookup gathers its placemarks
 * while holding that mutex, releases it, and passes them to the common answer step, which marks
 * the geocoder busy and posts the completion to the main thread. The busy flag belongs to each
 * geocoder and has its own lock. Finding nothing is reported as an error along with an empty list.
 */
#include "platform/ui/Geocoder.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/CircularRegion.h"
#include "platform/ui/Location.h"
#include "platform/ui/LocationManagerDelegate.h"
#include "platform/ui/Placemark.h"

namespace plat {

KX_CLASS_NAMED(Geocoder, "CLGeocoder", kx::Object) {}

namespace {

struct Entry {
    // Stored already folded, so a lookup folds only the address it was given. Empty when the
    // source had no text here; such an entry can be found by location only.
    std::string query;
    Coordinate2D where;
    kx::Ref<kx::Dictionary> fields;
};

// Never destroyed: lookups run on threads the application detached, which may still read the
// table while static objects are torn down at exit.
struct State {
    plat::Mutex mutex;
    std::vector<Entry> table;
    std::vector<std::string> queries;
};

State& state() {
    static auto& s = *new State();
    return s;
}

// The key both sides of an address match go through: "  Paris " becomes "paris". Lowering works
// byte by byte, and blanks inside the text stay as they are.
std::string folded(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    std::string out(s.substr(b, e - b));
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// With `at` given, the placemark carries that point instead of the entry's own, so a reverse
// lookup returns the coordinate asked about. Fields that are absent or not strings become empty
// strings.
kx::Ref<Placemark> placemarkOf(const Entry& e, std::optional<Coordinate2D> at = std::nullopt) {
    auto p = std::make_shared<Placemark>();
    p->location = at ? *at : e.where;
    auto text = [&](const char* key) {
        kx::Value v = e.fields->objectForKey(key);
        return v.isString() ? v.str() : std::string();
    };
    p->name = text("name");
    p->country = text("country");
    p->isoCountryCode = text("countryCode");
    p->administrativeArea = text("administrativeArea");
    p->subAdministrativeArea = text("subAdministrativeArea");
    p->locality = text("locality");
    p->subLocality = text("subLocality");
    p->thoroughfare = text("thoroughfare");
    p->subThoroughfare = text("subThoroughfare");
    p->postalCode = text("postalCode");
    return p;
}

}  // namespace

Geocoder::~Geocoder() = default;

// An element that is no dictionary, or lacks a numeric latitude or longitude, is skipped without
// failing the load. An empty array is valid and empties the table. The query log is left alone.
bool Geocoder::loadTable(const kx::Value& entries) {
    kx::Ref<kx::Array> array = entries.array();
    if (!array) return false;
    std::vector<Entry> table;
    for (const kx::Value& v : array->items()) {
        kx::Ref<kx::Dictionary> d = v.dictionary();
        if (!d) continue;
        kx::Value lat = d->objectForKey("latitude"), lon = d->objectForKey("longitude");
        if (!lat.isNumber() || !lon.isNumber()) continue;
        kx::Value q = d->objectForKey("query");
        table.push_back(Entry{q.isString() ? folded(q.str()) : std::string(), {lat.doubleValue(), lon.doubleValue()}, d});
    }
    // The new table is built before the lock is taken, so lookups on other threads see either the
    // whole old table or the whole new one.
    auto& s = state();
    std::lock_guard guard(s.mutex);
    s.table = std::move(table);
    return true;
}

bool Geocoder::loadTableFromFile(const std::string& path, std::string* error) {
    std::optional<kx::Data> data = FileManager::contentsAtPath(path);
    if (!data) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::optional<kx::Value> value = PropertyList::read(*data, error);
    if (!value || !loadTable(*value)) {
        // Only fills in a message when the reader left none, so a parse error is not overwritten.
        if (error && error->empty()) *error = path + " holds no array of places";
        return false;
    }
    return true;
}

void Geocoder::clearTable() {
    auto& s = state();
    std::lock_guard guard(s.mutex);
    s.table.clear();
    s.queries.clear();
}

std::vector<std::string> Geocoder::addressQueries() {
    auto& s = state();
    std::lock_guard guard(s.mutex);
    return s.queries;
}

bool Geocoder::isGeocoding() const {
    std::lock_guard guard(lock_);
    return busy_;
}

void Geocoder::answer(std::vector<kx::Ref<Placemark>> found, Completion completion) {
    {
        std::lock_guard guard(lock_);
        busy_ = true;
    }
    kx::Ref<kx::Error> error;
    if (found.empty()) error = kx::Error::make(kCLErrorDomain, kErrorGeocodeFoundNoResult);
    // A weak reference lets the geocoder go away before the main thread gets here; the completion
    // is still called then, and only the flag is left out.
    kx::Weak<kx::Object> weak = weak_from_this();
    performOnMainThread(
        [weak, found = std::move(found), error, completion = std::move(completion)] {
            if (auto self = std::static_pointer_cast<Geocoder>(weak.lock())) {
                // The guard ends with this block, so the completion runs without the lock and may
                // query the geocoder or start another lookup.
                std::lock_guard guard(self->lock_);
                self->busy_ = false;
            }
            if (completion) completion(found, error);
        },
        false);
}

void Geocoder::geocodeAddressString(const std::string& address, const kx::Ref<CircularRegion>& region,
                                    Completion completion) {
    std::vector<std::pair<double, kx::Ref<Placemark>>> found;
    {
        auto& s = state();
        std::lock_guard guard(s.mutex);
        s.queries.push_back(address);
        std::string key = folded(address);
        for (const Entry& e : s.table) {
            if (key.empty() || e.query != key) continue;
            // Without a region all distances are 0, and the stable sort below then keeps table
            // order. With one, matches are ordered by distance from its centre; those outside it
            // are kept.
            double distance = region ? metresBetweenCoordinates(region->center(), e.where) : 0;
            found.emplace_back(distance, placemarkOf(e));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<kx::Ref<Placemark>> places;
    for (auto& f : found) places.push_back(f.second);
    answer(std::move(places), std::move(completion));
}

void Geocoder::reverseGeocodeLocation(const kx::Ref<Location>& location, Completion completion) {
    std::vector<kx::Ref<Placemark>> places;
    if (location) {
        Coordinate2D at{location->latitude, location->longitude};
        auto& s = state();
        std::lock_guard guard(s.mutex);
        const Entry* best = nullptr;
        // The limit in metres, inclusive. It shrinks to each better match, and because of the <=
        // the later of two equally near entries wins.
        double bestDistance = 5000;
        for (const Entry& e : s.table) {
            double d = metresBetweenCoordinates(at, e.where);
            if (d <= bestDistance) {
                best = &e;
                bestDistance = d;
            }
        }
        // Still under the lock, since `best` points into the table and a reload would leave it
        // dangling.
        if (best) places.push_back(placemarkOf(*best, at));
    }
    answer(std::move(places), std::move(completion));
}

}  // namespace plat
