#pragma once
// A style: a font, an image scale, six colours, an element alignment, position and size, and
// a border size, looked up by id through the style manager. So far the record and its size
// table; colours, overlays and completion come with the views.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"

namespace kx {

// The "not set" marker of the font size, element size and border size.
inline constexpr int kKXStyleUnsetSize = -999;

class KXStyle : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXStyle)

public:
    std::optional<std::string> uid_;
    std::optional<std::string> fontName_;
    float fontSize_ = static_cast<float>(kKXStyleUnsetSize);
    std::uint32_t imageScale_ = 0;
    std::optional<std::string> foreColor_;
    std::optional<std::string> backColor_;
    std::optional<std::string> actionColor_;
    std::optional<std::string> foreHighlightColor_;
    std::optional<std::string> backHighlightColor_;
    std::optional<std::string> borderColor_;
    std::uint32_t elementAlignment_ = 0;
    std::uint32_t elementPosition_ = 0;
    std::int32_t elementSize_ = kKXStyleUnsetSize;
    std::int32_t borderSize_ = kKXStyleUnsetSize;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    int elementSize() const { return elementSize_; }

    // Width in points of a symbolic size: -6 320, -5 240, -4 160, -3 100, -2 60, -1 0,
    // anything else 100. The minimum width is half of it.
    static double defaultWidthForSize(int size);
    static double minimumWidthForSize(int size);

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
