/*
 * Registers the polyline class by name and defines its destructor.
 */
#include "platform/ui/MapPolyline.h"

namespace plat {

KX_CLASS_NAMED(MapPolyline, "MKPolyline", MapMultiPoint) {}

MapPolyline::~MapPolyline() = default;

}  // namespace plat
