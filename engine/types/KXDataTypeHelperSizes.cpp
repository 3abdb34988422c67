// Sizes of values by type.
#include <algorithm>

#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeBooleanHelper.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/types/KXTypeNumberHelper.h"
#include "engine/types/KXTypeSizing.h"
#include "engine/types/KXTypeTextHelper.h"
#include "engine/ui/KXStyle.h"

namespace kx {

namespace {

// Values of no known type take the style's element size (of "global" without a style).
plat::Size untypedSize(const Ref<KXStyle>& style, std::optional<double> limit, bool minimum) {
    // Without a style of its own the size comes from the "global" one, so a result exists even
    // when the caller passes no style.
    int code = KXTypeSizing::elementSizeOf(KXTypeSizing::styleOr(style, "global"));
    double width = KXStyle::defaultWidthForSize(code);
    // The limit caps the width only; the height is the same whatever the limit. A code whose
    // default width is 200 gives 120 under a limit of 120, and stays 200 under a limit of 300.
    if (limit) width = std::min(width, *limit);
    // The callers in this file ask for the minimum without a limit, so the halving works on the
    // style's full default width: 200 becomes 100. The height is not halved.
    if (minimum) width /= 2;
    return {width, KXStyle::defaultHeightForSize(code)};
}

}  // namespace

// Measures an actual value rather than a type. The value is read first, and its own class then
// picks the helper, so the result follows the value even when the caller knows nothing of its
// type.
plat::Size KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(const Value& object,
                                                                                          std::string_view keyPath,
                                                                                          std::string_view format,
                                                                                          const Ref<KXStyle>& style,
                                                                                          double width) {
    // Type 0 leaves the choice to the format: a number read with a text format is already text
    // here and is measured by the text helper. With an empty format the value keeps its type.
    Value value = getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeUnknown, format, object, keyPath);
    // The helpers read the value again from the object: hand them the value itself.
    switch (getDataTypeForObject(value)) {
        case kKXDataTypeText:
            return KXTypeTextHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(value, {}, format,
                                                                                                  style, width);
        case kKXDataTypeNumber:
            return KXTypeNumberHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(value, {}, format,
                                                                                                    style, width);
        case kKXDataTypeDateTime:
            return KXTypeDateTimeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(value, {}, format,
                                                                                                      style, width);
        case kKXDataTypeBoolean:
            return KXTypeBooleanHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(value, {}, format,
                                                                                                     style, width);
        case kKXDataTypeImage:
            return KXTypeImageHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(value, {}, format,
                                                                                                   style, width);
        // Absent values, nulls, containers and other objects get a zero size here, not the style's
        // element size that the type-based methods below give for type 0.
        default: return {};
    }
}

// Returns from the enclosing method for the four types listed, and lets control run on past the
// switch for the rest, so each use needs a return after it. It reads a variable named type from
// the place of use, and each of the four helpers must have a static Op taking the same arguments.
// Images are left to the callers, because one of them has no image case.
#define KX_SIZE_DISPATCH(Op, ...)                                             \
    switch (type) {                                                           \
        case kKXDataTypeText: return KXTypeTextHelper::Op(__VA_ARGS__);       \
        case kKXDataTypeNumber: return KXTypeNumberHelper::Op(__VA_ARGS__);   \
        case kKXDataTypeDateTime: return KXTypeDateTimeHelper::Op(__VA_ARGS__); \
        case kKXDataTypeBoolean: return KXTypeBooleanHelper::Op(__VA_ARGS__); \
        default: break;                                                       \
    }

plat::Size KXDataTypeHelper::getDefaultCGSizeForTypeWithFormatAndStyleDontExceedWidth(unsigned type,
                                                                                      std::string_view format,
                                                                                      const Ref<KXStyle>& style,
                                                                                      double width) {
    // Type 0 has no helper, so it is settled before the dispatch; otherwise it would end in the
    // zero size at the bottom.
    if (type == kKXDataTypeUnknown) return untypedSize(style, width, false);
    KX_SIZE_DISPATCH(getDefaultCGSizeForFormatAndStyleDontExceedWidth, format, style, width)
    if (type == kKXDataTypeImage) {
        return KXTypeImageHelper::getDefaultCGSizeForFormatAndStyleDontExceedWidth(format, style, width);
    }
    // References and unlisted type numbers end here with a zero size.
    return {};
}

// Unlike its three siblings this has no image branch: an image type gets a zero edit size, as a
// reference does.
plat::Size KXDataTypeHelper::getEditCGSizeForTypeWithFormatAndStyleDontExceedWidth(unsigned type,
                                                                                   std::string_view format,
                                                                                   const Ref<KXStyle>& style,
                                                                                   double width) {
    if (type == kKXDataTypeUnknown) return untypedSize(style, width, false);
    KX_SIZE_DISPATCH(getEditCGSizeForFormatAndStyleDontExceedWidth, format, style, width)
    return {};
}

plat::Size KXDataTypeHelper::getPreferredCGSizeForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                         const Ref<KXStyle>& style) {
    // No limit is passed, so the width is the style's full default however wide that is; fitting
    // it into the space at hand is up to the caller.
    if (type == kKXDataTypeUnknown) return untypedSize(style, std::nullopt, false);
    KX_SIZE_DISPATCH(getPreferredCGSizeForFormatAndStyle, format, style)
    if (type == kKXDataTypeImage) return KXTypeImageHelper::getPreferredCGSizeForFormatAndStyle(format, style);
    return {};
}

plat::Size KXDataTypeHelper::getMinimumCGSizeForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                       const Ref<KXStyle>& style) {
    // The only request with the minimum flag: values of no known type may shrink to half their
    // default width but keep their full height.
    if (type == kKXDataTypeUnknown) return untypedSize(style, std::nullopt, true);
    KX_SIZE_DISPATCH(getMinimumCGSizeForFormatAndStyle, format, style)
    if (type == kKXDataTypeImage) return KXTypeImageHelper::getMinimumCGSizeForFormatAndStyle(format, style);
    return {};
}

#undef KX_SIZE_DISPATCH

}  // namespace kx
