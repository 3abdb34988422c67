#pragma once
// A layout node that shows one value through its display definition.
#include <optional>
#include <string>

#include "engine/ui/KXLayoutNode.h"

namespace kx {

class KXDisplayDefinition;

class KXLayoutLeaf : public KXLayoutNode {
    KX_DECLARE_CLASS(KXLayoutLeaf)

public:
    std::optional<std::string> uid_;
    float marginLeft_ = 0;
    float marginRight_ = 0;
    float marginTop_ = 0;
    float marginBottom_ = 0;
    Ref<KXDisplayDefinition> displayDefinition_;

    const std::vector<std::string>& serializableProperties() const override;
};

}  // namespace kx
