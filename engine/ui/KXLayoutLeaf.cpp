/*
 * Registers the leaf's stored fields, names the keys it is serialized under, and resolves the two
 * styles a layout pass uses. Style resolution reads the style ids from the display definition,
 * asks the shared style manager for the styles, and leaves the results in valStyle and lblStyle.
 */
#include "engine/ui/KXLayoutLeaf.h"

#include "engine/config/KXDisplayDefinition.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"

namespace kx {

KX_CLASS(KXLayoutLeaf, KXLayoutNode) {
    c.field("uid", &KXLayoutLeaf::uid_);
    c.field("marginLeft", &KXLayoutLeaf::marginLeft_);
    c.field("marginRight", &KXLayoutLeaf::marginRight_);
    c.field("marginTop", &KXLayoutLeaf::marginTop_);
    c.field("marginBottom", &KXLayoutLeaf::marginBottom_);
    c.field("displayDefinition", &KXLayoutLeaf::displayDefinition_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXLayoutLeaf::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "weight", "verticalWeight", "uid", "marginLeft", "marginRight", "marginTop", "marginBottom",
        "displayDefinition"};
    return keys;
}

void KXLayoutLeaf::setStylesFromBaseStyleAndBaseLabelStyle(const Ref<KXStyle>& baseStyle,
                                                           const Ref<KXStyle>& baseLabelStyle) {
    auto manager = KXStyleManager::sharedInstance();
    const KXDisplayDefinition* d = displayDefinition_.get();
    // A missing definition and a definition without the id both end as an empty Value, which leads
    // to the fallbacks below.
    Value styleId = d && d->styleId_ ? Value(*d->styleId_) : Value();
    Value labelStyleId = d && d->labelStyleId_ ? Value(*d->labelStyleId_) : Value();
    if (baseStyle) {
        // The inner call adds the base to no style, the outer one lays the definition's style over
        // that; swapping them would let the base win.
        valStyle = manager->styleSynthesizedFromStyleByAddingStyle(
            manager->styleSynthesizedFromStyleByAddingStyle(nullptr, baseStyle), manager->getStyle(styleId));
    } else {
        valStyle = manager->getStyleOrGlobalDefault(styleId);
    }
    if (baseLabelStyle) {
        lblStyle = manager->styleSynthesizedFromStyleByAddingStyle(
            manager->styleSynthesizedFromStyleByAddingStyle(nullptr, baseLabelStyle), manager->getStyle(labelStyleId));
    } else {
        lblStyle = manager->getStyle(labelStyleId);
        if (!lblStyle) lblStyle = manager->getStyle(Value(kKXStyleLabel));
    }
    // labelWidth and labelHeight may belong to the previous label style, so they have to be
    // measured again.
    labelMeasured = false;
}

}  // namespace kx
