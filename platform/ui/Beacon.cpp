/*
 * Binds a beacon's UUID and accuracy to keys for access by name.
 */
#include "platform/ui/Beacon.h"

namespace plat {

KX_CLASS_NAMED(Beacon, "CLBeacon", kx::Object) {
    c.field("proximityUUID", &Beacon::proximityUUID);
    c.field("accuracy", &Beacon::accuracy);
}

Beacon::~Beacon() = default;

}  // namespace plat
