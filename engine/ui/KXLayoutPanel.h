#pragma once
// A leaf placed at a fixed origin at the top level of a layout.
#include "engine/ui/KXLayoutLeaf.h"

namespace kx {

class KXLayoutPanel : public KXLayoutLeaf {
    KX_DECLARE_CLASS(KXLayoutPanel)

public:
    float xOrigin_ = 0;
    float yOrigin_ = 0;
    bool expandRight_ = false;
    bool expandDown_ = false;

    const std::vector<std::string>& serializableProperties() const override;
};

}  // namespace kx
