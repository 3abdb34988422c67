#pragma once
// A serializable rectangle (float fields, default 0); compares by identity.
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXRect : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXRect)

public:
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    // A new rectangle with the platform rectangle's origin and size as given (not
    // standardized), narrowed to the fields' floats.
    static Ref<KXRect> rectFromCGRect(const plat::Rect& rect);
    void setFromCGRect(const plat::Rect& rect);
    plat::Rect rect() const { return {x, y, width, height}; }
    const std::vector<std::string>& serializableProperties() const override;
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
