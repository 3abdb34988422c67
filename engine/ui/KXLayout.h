#pragma once
// A layout as registered by id: label settings, cell spacing and its tree (one node, or a list
// of positioned roots, panels and nodes). Laying it out comes with the layout algorithm.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXLayout : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXLayout)

public:
    // Label widths are wider on tablets.
    KXLayout();

    std::optional<std::string> uid_;
    std::int32_t cellSpacing_ = 1;
    bool displayLabels_ = false;
    float minLabelWidth_ = 40;
    float maxLabelWidth_ = 100;
    Value root_;  // a KXLayoutNode or a mutable array

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
