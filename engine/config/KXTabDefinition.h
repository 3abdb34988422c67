#pragma once
// One tab of a tab screen: the screen it shows, its title and images, the tap path of an image
// tab, and the test that decides whether it shows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXTabDefinition : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXTabDefinition)

public:
    KXTabDefinition();

    std::optional<std::string> controllerId_;
    std::optional<std::string> name_;
    std::optional<std::string> image_;
    Ref<Array> pathArray_;  // of KXPoint; one point (0, 0) to start with
    std::uint32_t visibleTest_ = 0;
    std::optional<std::string> visibleTestValue1_;
    std::optional<std::string> visibleTestValue2_;
    std::optional<std::string> selectedImage_;

    // The configured-action test, except that a code above 12 shows the tab.
    bool isVisibleForItemAndKey(const Value& item, const Value& key) const;

    const std::vector<std::string>& serializableProperties() const override;
    // Tab definitions compare by identity; their description is the object's own.
};

}  // namespace kx
