/*
 * Holds the stored settings of one box, with the defaults a newly made one starts from. A new
 * field also needs its registration and its key in serializableProperties.
 */
#pragma once
// A positioned box of a layout holding one subtree.
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXLayoutNode;

class KXLayoutRoot : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXLayoutRoot)

public:
    std::optional<std::string> uid_;
    // Null until set, so a new box has no content.
    Ref<KXLayoutNode> root_;
    float xOrigin_ = 0;
    float yOrigin_ = 0;
    float width_ = 200;
    float height_ = 200;  // 0: as tall as its content
    float marginLeft_ = 4;
    float marginRight_ = 4;
    float marginTop_ = 4;
    float marginBottom_ = 4;
    bool expandRight_ = false;
    bool expandDown_ = false;

    const std::vector<std::string>& serializableProperties() const override;
    // Equality, hash and text all go through the shared record helpers, with no field compared by
    // hand here.
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
