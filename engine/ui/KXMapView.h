#pragma once
// The engine's map view: the platform's map under the engine's class name, so that screens
// and configurations reach it by that name.
#include "platform/ui/MapView.h"

namespace kx {

class KXMapView : public plat::MapView {
    KX_DECLARE_CLASS(KXMapView)
public:
    using plat::MapView::MapView;
    ~KXMapView() override;
};

}  // namespace kx
