#pragma once
// One pin of a map screen: where it stands, its callout texts, its pin colour or image, and
// the data-source item it stands for.
#include <cstdint>

#include "platform/graphics/Geometry.h"
#include "platform/ui/PointAnnotation.h"

namespace plat {
class Image;
}

namespace kx {

class KXPlacemark : public plat::PointAnnotation {
    KX_DECLARE_CLASS(KXPlacemark)
public:
    KXPlacemark() = default;
    // initWithCoordinate:
    explicit KXPlacemark(plat::Coordinate2D c) : plat::PointAnnotation(c) {}
    ~KXPlacemark() override;

    // 0 red, 1 green, 2 purple.
    unsigned pinColor = 0;
    Ref<plat::Image> image;
    plat::Point centerOffset;
    Value item;
};

}  // namespace kx
