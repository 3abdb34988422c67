// Sizes of values by type.
#include "engine/types/KXDataTypeHelper.h"

namespace kx {

plat::Size KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(const Value&,
                                                                                          std::string_view,
                                                                                          std::string_view,
                                                                                          const Ref<KXStyle>&,
                                                                                          double width) {
    return {width, 30};
}

plat::Size KXDataTypeHelper::getDefaultCGSizeForTypeWithFormatAndStyleDontExceedWidth(unsigned, std::string_view,
                                                                                      const Ref<KXStyle>&,
                                                                                      double width) {
    return {width, 30};
}

plat::Size KXDataTypeHelper::getEditCGSizeForTypeWithFormatAndStyleDontExceedWidth(unsigned, std::string_view,
                                                                                   const Ref<KXStyle>&, double width) {
    return {width, 37};
}

plat::Size KXDataTypeHelper::getPreferredCGSizeForTypeWithFormatAndStyle(unsigned, std::string_view,
                                                                         const Ref<KXStyle>&) {
    return {100, 30};
}

plat::Size KXDataTypeHelper::getMinimumCGSizeForTypeWithFormatAndStyle(unsigned, std::string_view,
                                                                       const Ref<KXStyle>&) {
    return {50, 30};
}

}  // namespace kx
