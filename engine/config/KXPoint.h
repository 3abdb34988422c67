#pragma once
// A serializable point (float fields, default 0); compares by identity.
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXPoint : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXPoint)

public:
    float x = 0;
    float y = 0;
    static Ref<KXPoint> pointWithXAndY(float x, float y);
    // A new point with the platform point's coordinates (narrowed to the fields' floats).
    static Ref<KXPoint> pointFromCGPoint(plat::Point point);
    plat::Point point() const { return {x, y}; }
    const std::vector<std::string>& serializableProperties() const override;
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
