/*
 * Registers the map view's class; behaviour comes from the platform's view.
 */
#include "engine/ui/KXMapView.h"

namespace kx {

KX_CLASS(KXMapView, plat::MapView) {}

KXMapView::~KXMapView() = default;

}  // namespace kx
