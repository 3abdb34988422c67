#pragma once
// A serializable size (float fields, default 0); compares by identity.
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXSize : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXSize)

public:
    float width = 0;
    float height = 0;
    static Ref<KXSize> sizeWithWidthAndHeight(float width, float height);
    // A new size with the platform size's extents (narrowed to the fields' floats).
    static Ref<KXSize> sizeFromCGSize(plat::Size size);
    plat::Size size() const { return {width, height}; }
    const std::vector<std::string>& serializableProperties() const override;
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
