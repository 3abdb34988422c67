#pragma once
// Any node of a layout tree: its weights in the layout and the rectangle the last layout pass
// gave it.
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXLayoutNode : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXLayoutNode)

public:
    float weight_ = 0;
    float verticalWeight_ = 0;
    plat::Rect bounds;  // computed by the layout, never stored

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
