/*
 * Converts between a place's separate address parts, a dictionary of them and lines of text. Both
 * directions leave out empty parts, so neither yields blank entries or lines. formattedAddress
 * needs only a dictionary, not a placemark.
 */
#include "platform/ui/Placemark.h"

#include "platform/runtime/Dictionary.h"

namespace plat {

KX_CLASS_NAMED(Placemark, "CLPlacemark", kx::Object) {
    c.field("name", &Placemark::name);
    c.field("country", &Placemark::country);
    c.field("locality", &Placemark::locality);
    c.field("postalCode", &Placemark::postalCode);
}

Placemark::~Placemark() = default;

kx::Ref<kx::Dictionary> Placemark::addressDictionary() const {
    auto d = kx::Dictionary::make();
    auto put = [&](const char* key, const std::string& value) {
        if (!value.empty()) d->setObjectForKey(kx::Value(value), kx::Value(key));
    };
    // The number follows the street name: "Main Street" and "5" give "Main Street 5". If one is
    // empty the other stands alone, without a stray space.
    std::string street = subThoroughfare.empty() ? thoroughfare
                         : thoroughfare.empty()  ? subThoroughfare
                                                 : thoroughfare + " " + subThoroughfare;
    put("Street", street);
    put("City", locality);
    put("State", administrativeArea);
    put("ZIP", postalCode);
    put("Country", country);
    put("CountryCode", isoCountryCode);
    put("SubLocality", subLocality);
    put("SubAdministrativeArea", subAdministrativeArea);
    put("Thoroughfare", thoroughfare);
    put("SubThoroughfare", subThoroughfare);
    // The name and location are not address parts, so a place with only those gives null.
    if (d->count() == 0) return nullptr;
    return d;
}

std::string Placemark::formattedAddress(const kx::Dictionary& address, bool addCountryName) {
    auto get = [&](const char* key) {
        kx::Value v = address.objectForKey(key);
        // A missing key and a value that is not a string both read as empty.
        return v.isString() ? v.str() : std::string();
    };
    std::vector<std::string> lines;
    if (!get("Street").empty()) lines.push_back(get("Street"));
    std::string town = get("ZIP");
    // "10115" and "Berlin" with no state give "10115 Berlin"; without a postal code the line
    // starts at the city.
    for (const std::string& part : {get("City"), get("State")}) {
        if (part.empty()) continue;
        if (!town.empty()) town += " ";
        town += part;
    }
    if (!town.empty()) lines.push_back(town);
    if (addCountryName && !get("Country").empty()) lines.push_back(get("Country"));
    std::string out;
    for (const std::string& line : lines) {
        // Line breaks go only between lines, so an address with no usable part returns an empty
        // string.
        if (!out.empty()) out += "\n";
        out += line;
    }
    return out;
}

}  // namespace plat
