/*
 * Registers the polygon class by name and defines its destructor.
 */
#include "platform/ui/MapPolygon.h"

namespace plat {

KX_CLASS_NAMED(MapPolygon, "MKPolygon", MapMultiPoint) {}

MapPolygon::~MapPolygon() = default;

}  // namespace plat
