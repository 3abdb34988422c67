#pragma once
// An inner layout node that divides its rectangle among its children: side by side when the
// split is vertical, stacked otherwise.
#include "engine/ui/KXLayoutNode.h"
#include "platform/runtime/Array.h"

namespace kx {

class KXLayoutSplit : public KXLayoutNode {
    KX_DECLARE_CLASS(KXLayoutSplit)

public:
    bool verticalSplit_ = false;
    Ref<Array> children_ = Array::make();  // of KXLayoutNode, in configured order

    // The last child whose weight (vertical weight) is above 0, else null.
    Ref<KXLayoutNode> lastWeightedChild() const;
    Ref<KXLayoutNode> lastVerticalWeightedChild() const;

    const std::vector<std::string>& serializableProperties() const override;
};

}  // namespace kx
