// The application delegate's geocoding: the placemark dictionary of where the device is
// (looked up on a thread of its own after location updates), coordinates from texts and
// addresses, and the location manager's failures.
#include <cstdio>
#include <mutex>

#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXPoint.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/Condition.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/CircularRegion.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Geocoder.h"
#include "platform/ui/Location.h"
#include "platform/ui/Placemark.h"

namespace kx {

namespace {

// A text with any other character, a letter or a plus sign for instance, is treated as an address
// and goes to the geocoder. The space is allowed because coordinateFromString strips spaces before
// it splits.
constexpr std::string_view kCoordinateCharacters = "-,.0123456789 ";
// What the screens that drew where the device is hear of when it comes: no source of the data
// store, so none a screen is bound to.
constexpr const char* kWhereabouts = "kx_whereabouts";

// The two geocoders, made on first use; address and reverse lookups never share one.
// The geocoders are never destroyed: the placemark thread the application detached may use them
// while static objects are torn down at exit.
Ref<plat::Geocoder> addressGeocoder() {
    // The language runs this initialisation once even if two threads arrive together, so callers
    // on different threads get the same geocoder.
    static auto& geocoder = *new Ref<plat::Geocoder>(std::make_shared<plat::Geocoder>());
    return geocoder;
}

Ref<plat::Geocoder> reverseGeocoder() {
    static auto& geocoder = *new Ref<plat::Geocoder>(std::make_shared<plat::Geocoder>());
    return geocoder;
}

// The comma is required so that a bare number such as "1012" still counts as an address. Commas
// are not counted here: "1,2,3" passes too, and coordinateFromString then turns it down.
bool isCoordinateText(std::string_view text) {
    return text.find_first_not_of(kCoordinateCharacters) == std::string_view::npos &&
           text.find(',') != std::string_view::npos;
}

// Writes six decimals whatever the value, so 52.37 becomes "52.370000".
std::string fixed(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", d);
    return buf;
}

// A null error gives an empty Value, so the log calls can pass their error on without checking it
// first.
Value errorText(const Ref<Error>& error) { return error ? Value(error->localizedDescription()) : Value(); }
Value reasonText(const Ref<Error>& error) { return error ? error->localizedFailureReason() : Value(); }

}  // namespace

// Returns null for a null placemark, which updatePlacemark takes as nothing to store. Name parts
// that are empty get no key at all, so readers must expect them to be absent, while the four
// coordinate keys are set in every dictionary returned.
Ref<Dictionary> KXAppDelegate::placemarkDictionaryWithCLPlacemark(const Ref<plat::Placemark>& placemark) {
    if (!placemark) return nullptr;
    auto d = Dictionary::make();
    if (Ref<Dictionary> address = placemark->addressDictionary()) {
        d->setObjectForKey(Value(plat::Placemark::formattedAddress(*address, false)), Value("address"));
    }
    auto put = [&](const char* key, const std::string& value) {
        if (!value.empty()) d->setObjectForKey(Value(value), Value(key));
    };
    put("CountryName", placemark->country);
    put("AdministrativeAreaName", placemark->administrativeArea);
    put("SubAdministrativeAreaName", placemark->subAdministrativeArea);
    put("LocalityName", placemark->locality);
    put("SubLocalityName", placemark->subLocality);
    put("ThoroughfareName", placemark->thoroughfare);
    put("SubThoroughfareName", placemark->subThoroughfare);
    put("PostalCodeNumber", placemark->postalCode);
    // A placemark without a location falls back to the default coordinate, so the keys below are
    // written in that case as well.
    plat::Coordinate2D c = placemark->location.value_or(plat::Coordinate2D{});
    d->setObjectForKey(Value(fixed(c.latitude)), Value("latitude"));
    d->setObjectForKey(Value(fixed(c.longitude)), Value("longitude"));
    // The same pair is stored in both orders: latitude 52.37 and longitude 4.89 give
    // "52.370000,4.890000" here and "4.890000,52.370000" under "lnglat".
    d->setObjectForKey(Value(fixed(c.latitude) + "," + fixed(c.longitude)), Value("latlng"));
    d->setObjectForKey(Value(fixed(c.longitude) + "," + fixed(c.latitude)), Value("lnglat"));
    return d;
}

// Reads latitude first, then longitude: "52.37, 4.89" is compacted to "52.37,4.89", split at the
// comma and read as 52.37 and 4.89. Anything that is not a string, not coordinate text or not
// exactly two parts gives the default coordinate, which callers cannot tell from a real reading of
// the same value.
plat::Coordinate2D KXAppDelegate::coordinateFromString(const Value& text) {
    if (!text.isString() || !isCoordinateText(text.str())) return {};
    std::string compact;
    for (char c : text.str()) {
        if (c != ' ') compact += c;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The piece after the last comma is pushed before the loop ends, even when it is empty, so
    // "52.37," yields two parts and "1,2,3" yields three.
    while (true) {
        std::size_t at = compact.find(',', start);
        parts.push_back(compact.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    if (parts.size() != 2) return {};
    // Numbers are read in one fixed form whatever the device's language: a device whose
    // decimal mark is a comma would otherwise read "52.37" as 5237.
    plat::NumberFormatter formatter;
    formatter.setLocale(plat::Locale("en_US_POSIX"));
    // A part the formatter cannot read counts as 0.0 and does not reject the other part.
    auto number = [&](const std::string& part) {
        std::optional<Value> n = formatter.numberFromString(part);
        return n ? n->doubleValue() : 0.0;
    };
    return {number(parts[0]), number(parts[1])};
}

// Coordinate text is answered at once on any thread. An address blocks the calling thread until
// the geocoder answers or the application ends, which is why the main thread is turned away. Every
// failure returns the default coordinate.
plat::Coordinate2D KXAppDelegate::locationFromStringNearLocationHint(const Value& text, const Ref<KXPoint>& hint) {
    // A present value that is not a string is looked up by its description; an absent one becomes
    // the empty string, which has no comma and so takes the address path.
    std::string address = text.isString() ? text.str() : text.isPresent() ? text.description() : std::string();
    if (isCoordinateText(address)) return coordinateFromString(Value(address));
    if (plat::Thread::isMainThread()) {
        // The geocoder answers on this very thread: a wait here would turn the loop under
        // whatever called, or hold the application up while it waits.
        _KXLogVerbose(kKXLogCritical, "Unable to process location: %@ (an address is looked up off the main thread only)",
                      Value(address));
        return {};
    }

    Ref<plat::CircularRegion> region;
    // The hint keeps longitude in x and latitude in y, hence the swapped order. Without a hint the
    // region stays null.
    if (hint) region = std::make_shared<plat::CircularRegion>(plat::Coordinate2D{hint->y, hint->x}, 20000, "anchor");

    struct Answer {
        plat::Mutex lock;
        plat::Condition ready{"the geocoder's answer, given on the main thread"};
        bool done = false;
        std::vector<Ref<plat::Placemark>> places;
        Ref<Error> error;
    };
    // The callback holds its own reference. If the wait below gives up because the application is
    // ending, a late answer still writes into live memory and not into a stack frame that is gone.
    auto answer = std::make_shared<Answer>();
    addressGeocoder()->geocodeAddressString(
        address, region, [answer](const std::vector<Ref<plat::Placemark>>& places, const Ref<Error>& error) {
            std::lock_guard guard(answer->lock);
            answer->places = places;
            answer->error = error;
            answer->done = true;
            answer->ready.notify_all();
        });
    {
        // The answer comes through the main thread, which the application's end stops serving.
        std::unique_lock guard(answer->lock);
        // The condition is tested on done, so an answer that came before the wait began is not
        // missed and a stray wake-up does not end it. A false result means the end came first.
        if (!answer->ready.wait(guard, plat::Thread::endToken(), [&] { return answer->done; })) return {};
    }

    std::unique_lock guard(answer->lock);
    const Ref<Error> error = answer->error;
    const std::vector<Ref<plat::Placemark>> places = answer->places;
    guard.unlock();  // the lines below are logged without it
    // An error counts as failure only when no places came with it; otherwise the first place is
    // used.
    if (error && places.empty()) {
        _KXLogVerbose(kKXLogCritical, "Error processing location: %@\nError: %@\nReason: %@", Value(address),
                      errorText(error), reasonText(error));
        return {};
    }
    if (places.empty()) {
        _KXLogVerbose(kKXLogCritical, "Unable to process location: %@", Value(address));
        return {};
    }
    return places.front()->location.value_or(plat::Coordinate2D{});
}

// ---- reverse lookups

void KXAppDelegate::locationManagerDidUpdateLocations(plat::LocationManager&,
                                                      const std::vector<Ref<plat::Location>>& locations) {
    _KXLogVerbose(kKXLogInfo, "Did update locations");
    // This is told for every non-empty update while location is available, even if a lookup is
    // already running; updatePlacemark tells it again once the placemark is stored.
    if (locationAvailable && !locations.empty()) whereaboutsDrawnBeforeTheyCame.came(Value(kWhereabouts), {});
    // One lookup runs at a time. Updates that arrive meanwhile are dropped, not queued, and the
    // next one after the flag clears starts a new lookup.
    if (!locationAvailable || placemarkUpdating || locations.empty()) return;
    // Set before the thread starts: set afterwards, it could overwrite the clearing done by a
    // quick thread and block all later lookups.
    placemarkUpdating = true;
    // The strong reference travels into the thread and keeps the delegate alive until the lookup
    // returns.
    Ref<KXAppDelegate> me = std::static_pointer_cast<KXAppDelegate>(self());
    Ref<plat::Location> last = locations.back();
    if (!plat::Thread::detach("Update placemark thread", [me, last] { me->updatePlacemarkWithNewLocation(last); })) {
        // No thread was started, so nothing else would clear the flag.
        placemarkUpdating = false;
    }
}

// Runs on the detached thread and waits there for an answer delivered through the main thread, so
// it must not be called on the main thread. Each way out has to clear placemarkUpdating, or no
// further lookup would start.
void KXAppDelegate::updatePlacemarkWithNewLocation(const Ref<plat::Location>& location) {
    std::string name = plat::Thread::currentName();
    if (name.empty()) {
        plat::Thread::setCurrentName("Update placemark thread");
        name = "Update placemark thread";
    }
    _KXLogVerbose(kKXLogInfo, "Starting thread: %@", Value(name));

    struct Answer {
        plat::Mutex lock;
        plat::Condition ready{"the geocoder's answer, given on the main thread"};
        bool done = false;
        std::vector<Ref<plat::Placemark>> places;
        Ref<Error> error;
    };
    // Shared with the callback for the same reason as in the address lookup: the answer may come
    // after this method has given up waiting.
    auto answer = std::make_shared<Answer>();
    reverseGeocoder()->reverseGeocodeLocation(
        location, [answer](const std::vector<Ref<plat::Placemark>>& places, const Ref<Error>& error) {
            std::lock_guard guard(answer->lock);
            answer->places = places;
            answer->error = error;
            answer->done = true;
            answer->ready.notify_all();
        });
    bool answered = false;
    {
        // The answer comes through the main thread, which the application's end stops serving.
        std::unique_lock guard(answer->lock);
        answered = answer->ready.wait(guard, plat::Thread::endToken(), [&] { return answer->done; });
    }
    if (!answered) {
        placemarkUpdating = false;
        _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(name));
        return;
    }
    std::string where = location ? plat::describeCoordinate({location->latitude, location->longitude}) : "";
    if (answer->error && answer->places.empty()) {
        _KXLogVerbose(kKXLogCritical, "Error processing location: %@\nError: %@\nReason: %@", Value(where),
                      errorText(answer->error), reasonText(answer->error));
    } else if (answer->places.empty()) {
        _KXLogVerbose(kKXLogCritical, "Unable to process location: %@", Value(where));
    } else {
        updatePlacemark(answer->places.front());
    }
    placemarkUpdating = false;
    _KXLogVerbose(kKXLogInfo, "Exiting thread: %@", Value(name));
}

// Hands the finished dictionary to the main thread, where placemark is assigned. A null place
// leaves the previous placemark as it was.
void KXAppDelegate::updatePlacemark(const Ref<plat::Placemark>& place) {
    Ref<Dictionary> dictionary = placemarkDictionaryWithCLPlacemark(place);
    if (!dictionary) return;
    // Held weakly so that work still waiting for the main thread does not prolong the delegate's
    // life; if it is gone by then, the result is dropped.
    Weak<KXAppDelegate> weak = std::static_pointer_cast<KXAppDelegate>(self());
    plat::performOnMainThread(
        [weak, dictionary] {
            if (auto d = weak.lock()) {
                // Stored before the notice goes out, so that whoever reacts to it finds the new
                // placemark.
                d->placemark = dictionary;
                d->whereaboutsDrawnBeforeTheyCame.came(Value(kWhereabouts), {});
            }
        },
        false);
}

void KXAppDelegate::locationManagerDidFailWithError(plat::LocationManager& manager, const Ref<Error>& error) {
    // With a null error the code is -1 and the domain test is false, so it ends in the general
    // warning below.
    long code = error ? static_cast<long>(error->code()) : -1;
    // Error codes are distinct only within their domain, so the same number from another domain
    // must not be taken for a denial.
    bool locationDomain = error && error->domain() == plat::kCLErrorDomain;
    if (locationDomain && code == plat::kCLErrorDenied) {
        manager.stopUpdatingLocation();
        // From here on location updates are ignored and whereaboutsArriveLater answers false.
        locationAvailable = false;
        _KXLogVerbose(kKXLogInfo, "User has denied location services");
    } else if (locationDomain && code == plat::kCLErrorLocationUnknown) {
        // Only logged: updates are left running, so a later one can still bring a location.
        _KXLogVerbose(kKXLogInfo, "Location manager unable to determine location. Retrying");
    } else {
        _KXLogVerbose(kKXLogWarning, "Location manager failed with error: %@, Reason: %@", errorText(error),
                      reasonText(error));
    }
}

// Notes that something was drawn without the whereabouts, to be matched by the came calls made
// when a location or placemark arrives. Nothing is noted when the answer is false, as off the main
// thread, after a denial or without a location manager.
bool KXAppDelegate::whereaboutsArriveLater() {
    if (!plat::Thread::isMainThread() || !locationAvailable || !locationManager) return false;
    whereaboutsDrawnBeforeTheyCame.note();
    return true;
}

}  // namespace kx
