/*
 * Makes the eight values of a location fix available by key under the platform's class name, each
 * key bound directly to a public member without an accessor between.
 */
#include "platform/ui/Location.h"

namespace plat {

KX_CLASS_NAMED(Location, "CLLocation", kx::Object) {
    c.field("latitude", &Location::latitude);
    c.field("longitude", &Location::longitude);
    c.field("altitude", &Location::altitude);
    c.field("horizontalAccuracy", &Location::horizontalAccuracy);
    c.field("verticalAccuracy", &Location::verticalAccuracy);
    c.field("speed", &Location::speed);
    c.field("course", &Location::course);
    c.field("timestamp", &Location::timestamp);
}

Location::~Location() = default;

}  // namespace plat
