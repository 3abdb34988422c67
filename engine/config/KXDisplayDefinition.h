#pragma once
// One value shown by a layout leaf or an item screen: where the value comes from, its data
// type and format, its label and badge, its styles, its sizes and its tap action.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "engine/macros/KXTemplateText.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXConfiguredAction;

class KXDisplayDefinition : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXDisplayDefinition)

public:
    using Size = plat::Size;

    std::optional<std::string> uid_;
    std::optional<std::string> dataSourceId_;
    std::optional<std::string> dataSourceShareKey_ = std::string("shared");
    std::optional<std::string> dataSourceKeyPath_;
    // Texts read for macros, each of the kind it was given (the configuration's, or data).
    std::optional<KXTemplateText> displayTemplate_;
    std::uint32_t dataType_ = 0;
    std::optional<std::string> dataTypeFormat_;
    Ref<KXConfiguredAction> tapAction_;
    std::optional<std::string> label_;
    std::optional<KXTemplateText> labelTemplate_;
    std::optional<KXTemplateText> badgeTemplate_;
    std::optional<std::string> badgeKeyPath_;
    std::optional<std::string> badgeFormat_;
    std::optional<std::string> styleId_;
    std::optional<std::string> labelStyleId_;
    std::optional<std::string> badgeStyleId_;
    float preferredWidth_ = 0;
    float preferredHeight_ = 0;
    float minimumWidth_ = 0;
    float minimumHeight_ = 0;
    bool hideOnEmpty_ = false;
    bool markOnEmpty_ = false;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    // The tap action is copied when set.
    const Ref<KXConfiguredAction>& tapAction() const { return tapAction_; }
    void setTapAction(Ref<KXConfiguredAction> action);

    // Sizes in points: 0 takes the style's size (100 x 30 without a style), -6 to -1 the
    // symbolic sizes, anything else negative the defaults.
    Size preferredSize() const;
    Size minimumSize() const;

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }

private:
    Size sizeFrom(float width, float height, bool minimum) const;
};

}  // namespace kx
