#include "engine/ui/KXStyle.h"

namespace kx {

KX_CLASS(KXStyle, kx::Object) {
    c.field("uid", &KXStyle::uid_);
    c.field("fontName", &KXStyle::fontName_);
    c.field("fontSize", &KXStyle::fontSize_);
    c.field("imageScale", &KXStyle::imageScale_);
    c.field("foreColor", &KXStyle::foreColor_);
    c.field("backColor", &KXStyle::backColor_);
    c.field("actionColor", &KXStyle::actionColor_);
    c.field("foreHighlightColor", &KXStyle::foreHighlightColor_);
    c.field("backHighlightColor", &KXStyle::backHighlightColor_);
    c.field("borderColor", &KXStyle::borderColor_);
    c.field("elementAlignment", &KXStyle::elementAlignment_);
    c.field("elementPosition", &KXStyle::elementPosition_);
    c.field("elementSize", &KXStyle::elementSize_);
    c.field("borderSize", &KXStyle::borderSize_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXStyle::serializableProperties() const {
    static const std::vector<std::string> keys{"uid",         "fontName",           "fontSize",
                                               "imageScale",  "foreColor",          "backColor",
                                               "actionColor", "foreHighlightColor", "backHighlightColor",
                                               "borderColor", "elementAlignment",   "elementPosition",
                                               "elementSize", "borderSize"};
    return keys;
}

double KXStyle::defaultWidthForSize(int size) {
    switch (size) {
        case -6: return 320;
        case -5: return 240;
        case -4: return 160;
        case -3: return 100;
        case -2: return 60;
        case -1: return 0;
        default: return 100;
    }
}

double KXStyle::minimumWidthForSize(int size) { return defaultWidthForSize(size) / 2; }

}  // namespace kx
