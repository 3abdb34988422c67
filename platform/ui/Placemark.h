#pragma once
// A place as the geocoder describes it: the coordinate (when known), its address parts and the
// address dictionary they come from. Created by name as "CLPlacemark".
#include <optional>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/ui/MapGeometry.h"

namespace kx {
class Dictionary;
}

namespace plat {

class Placemark : public kx::Object {
    KX_DECLARE_CLASS(Placemark)
public:
    Placemark() = default;
    ~Placemark() override;

    std::optional<Coordinate2D> location;
    std::string name;
    std::string country;
    std::string isoCountryCode;
    std::string administrativeArea;
    std::string subAdministrativeArea;
    std::string locality;
    std::string subLocality;
    std::string thoroughfare;
    std::string subThoroughfare;
    std::string postalCode;

    // The address dictionary (keys "Street", "City", "State", "ZIP", "Country",
    // "CountryCode", "SubLocality", "SubAdministrativeArea", "Thoroughfare",
    // "SubThoroughfare"), or null when the place has no address part.
    kx::Ref<kx::Dictionary> addressDictionary() const;
    // The address written out in lines: street; postal code, city and state; and the country
    // when asked for.
    static std::string formattedAddress(const kx::Dictionary& address, bool addCountryName);
};

}  // namespace plat
