#include "engine/ui/KXLayout.h"

#include "engine/app/KXAppDelegate.h"

namespace kx {

KX_CLASS(KXLayout, kx::Object) {
    c.field("uid", &KXLayout::uid_);
    c.field("cellSpacing", &KXLayout::cellSpacing_);
    c.field("displayLabels", &KXLayout::displayLabels_);
    c.field("minLabelWidth", &KXLayout::minLabelWidth_);
    c.field("maxLabelWidth", &KXLayout::maxLabelWidth_);
    c.field("root", &KXLayout::root_);
    c.conforms(kKXSerializeInfo);
}

KXLayout::KXLayout() {
    if (KXAppDelegate::appDelegate()->currentPlatform == "t") {
        minLabelWidth_ = 80;
        maxLabelWidth_ = 200;
    }
}

const std::vector<std::string>& KXLayout::serializableProperties() const {
    static const std::vector<std::string> keys{"uid", "cellSpacing", "displayLabels", "minLabelWidth", "maxLabelWidth",
                                               "root"};
    return keys;
}

}  // namespace kx
