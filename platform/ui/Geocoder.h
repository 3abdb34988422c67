#pragma once
// Turns an address into places and a location into the place there. Answers come from a table
// that the runner and tests load (there is no geocoding service here): an address matches the
// entries whose "query" equals it, ignoring letter case and surrounding blanks; a location is
// answered by the nearest entry within 5 km. Each lookup answers once, on a later main
// run-loop turn, as the platform's does; a geocoder runs one lookup at a time. Created by name
// as "CLGeocoder".
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"
#include "platform/ui/MapGeometry.h"

namespace kx {
class Error;
}

namespace plat {

class CircularRegion;
class Location;
class Placemark;

class Geocoder : public kx::Object {
    KX_DECLARE_CLASS(Geocoder)
public:
    using Completion = std::function<void(const std::vector<kx::Ref<Placemark>>&, const kx::Ref<kx::Error>&)>;
    // The error codes of the service's domain.
    static constexpr long kErrorGeocodeFoundNoResult = 8;
    static constexpr long kErrorGeocodeCanceled = 10;

    Geocoder() = default;
    ~Geocoder() override;

    // The table: an array of dictionaries with "query", "latitude", "longitude" and any of
    // "name", "country", "countryCode", "administrativeArea", "subAdministrativeArea",
    // "locality", "subLocality", "thoroughfare", "subThoroughfare", "postalCode". Replaces
    // the table; returns false (keeping the old one) when the value is no such array.
    static bool loadTable(const kx::Value& entries);
    // A property-list file holding the array.
    static bool loadTableFromFile(const std::string& path, std::string* error = nullptr);
    static void clearTable();
    // Every address asked for so far, oldest first (tests).
    static std::vector<std::string> addressQueries();

    // Entries within the region are preferred when it is given.
    void geocodeAddressString(const std::string& address, const kx::Ref<CircularRegion>& region,
                              Completion completion);
    void reverseGeocodeLocation(const kx::Ref<Location>& location, Completion completion);
    bool isGeocoding() const;

private:
    void answer(std::vector<kx::Ref<Placemark>> found, Completion completion);
    mutable plat::Mutex lock_;
    bool busy_ = false;
};

}  // namespace plat
