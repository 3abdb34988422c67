#include "engine/config/KXTabDefinition.h"

#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXPoint.h"

namespace kx {

KX_CLASS(KXTabDefinition, kx::Object) {
    c.field("controllerId", &KXTabDefinition::controllerId_);
    c.field("name", &KXTabDefinition::name_);
    c.field("image", &KXTabDefinition::image_);
    c.field("pathArray", &KXTabDefinition::pathArray_);
    c.field("visibleTest", &KXTabDefinition::visibleTest_);
    c.field("visibleTestValue1", &KXTabDefinition::visibleTestValue1_);
    c.field("visibleTestValue2", &KXTabDefinition::visibleTestValue2_);
    c.field("selectedImage", &KXTabDefinition::selectedImage_);
    c.conforms(kKXSerializeInfo);
}

KXTabDefinition::KXTabDefinition() : pathArray_(Array::of({Value(KXPoint::pointWithXAndY(0, 0))})) {}

const std::vector<std::string>& KXTabDefinition::serializableProperties() const {
    // "selectedImage" is read from configurations and written (when given) so that a
    // configuration saved again keeps it.
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"controllerId", "name",          "image",
                                                            "pathArray",    "visibleTest",   "visibleTestValue1",
                                                            "visibleTestValue2", "selectedImage"};
    return keys;
}

bool KXTabDefinition::isVisibleForItemAndKey(const Value& item, const Value& key) const {
    auto text = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(); };
    return KXConfiguredAction::evaluateTest(visibleTest_, text(visibleTestValue1_), text(visibleTestValue2_), item, key,
                                            true);
}

}  // namespace kx
