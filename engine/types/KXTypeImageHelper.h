#pragma once
// The image type (10): images shown in square sizes chosen by the format, and the rectangle
// arithmetic every image-showing view uses: fitting a size into a rectangle by a scaling
// mode, placing it by alignment and position, staging a view outside a rectangle for a
// sliding transition.
#include <string>
#include <string_view>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Value.h"

namespace plat {
class Image;
class View;
}  // namespace plat

namespace kx {

class KXStyle;
class Object;

class KXTypeImageHelper {
public:
    KXTypeImageHelper() = delete;

    // Absent: there is no stock image value.
    static Value getDefaultValueForFormat(std::string_view format);
    static Value getSampleValueForFormat(std::string_view format);
    // The localized "plcImage" for any value.
    static std::string getDisplayStringForObjectWithFormat(const Value& value, std::string_view format);
    // Images cannot be read from text: absent with a warning.
    static Value objectFromString(std::string_view text);

    // Size code of a format: -1 "p[0x0]", -2 "p[40x40]", -3 "p[80x80]" and "p[std]", -4
    // "p[160x160]", -5 "p[320x320]", -6 "p[640x640]"; -3 for anything else.
    static int getElementSizeForFormat(std::string_view format);
    // The square of a code: 640, 320, 160, 80, 40, 0 for -6 to -1; 50 for any other code.
    static plat::Size getCGSizeForSize(int size);

    // ---- Rectangle geometry
    // The source's size fitted into the target by a scaling mode (0 none: shrink to fit only,
    // 1 aspect fit, 2 fill the width, 3 fill the height, 4 stretch, 5 keep), at the target's
    // origin. An empty source gives a zero size there.
    static plat::Rect fitRectIntoRectWithScaling(const plat::Rect& source, const plat::Rect& target, int scaling);
    // Aspect fit at the target's origin when stretching; otherwise shrunk only when too big,
    // and centred in the target.
    static plat::Rect fitRectIntoRectStretchToFit(const plat::Rect& source, const plat::Rect& target, bool stretch);
    // The source's size placed by alignment (1 left, 3 right, else centred) and position
    // (1 above, 2 top, 4 bottom, 5 below, else middle).
    static plat::Rect placeRectInRectWithAlignmentAndPosition(const plat::Rect& source, const plat::Rect& target,
                                                             int alignment, int position);
    // Where a view starts (or ends) a sliding transition: 2 a 2 x 2 point at its centre;
    // 3 right of, 4 left of, 5 below, 6 above the outside rectangle, 7-10 the corners; 99 a
    // random one of 1 to 10; anything else (1, fade, included) where it is.
    static plat::Rect stageRectOutsideRectForTransition(const plat::Rect& view, const plat::Rect& outside,
                                                        int transition);
    // The image drawn upright (its orientation applied) at most `maxResolution` pixels on
    // its longer side; null for an empty image. Unknown orientation codes draw as upright.
    static Ref<plat::Image> scaleAndRotateImageByOrientationFlagWithMaxResolution(const plat::Image& image,
                                                                                  int orientation,
                                                                                  int maxResolution);
    // The picker's original image ("UIImagePickerControllerOriginalImage") made upright and
    // bounded; null when there is none. The cropping flag has no effect.
    static Ref<plat::Image> processImageWithInfoWithCroppingAndMaxResolution(const Value& info, bool cropping,
                                                                             int maxResolution);

    // ---- Views and editors
    static Ref<plat::View> createDisplayViewWithFormatAndStyle(std::string_view format, const Ref<KXStyle>& style);
    static Ref<plat::View> createDisplayViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                 std::string_view keyPath,
                                                                                 std::string_view format,
                                                                                 const Ref<KXStyle>& style);
    static void updateDisplayViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                               std::string_view keyPath, std::string_view format);
    // A holder framed by the size code (160 points outside -6..-1), with the fetched image.
    static Ref<plat::View> createDisplayViewForObjectAtKeyPathWithFormatAndSize(const Value& object,
                                                                                std::string_view keyPath,
                                                                                std::string_view format, int size);
    // The type's editor screen; null when its class is not available.
    static Ref<Object> createEditViewControllerWithFormat(std::string_view format);
    static Ref<Object> createEditViewControllerForObjectAtKeyPathWithFormat(const Value& object,
                                                                            std::string_view keyPath,
                                                                            std::string_view format);

    // ---- Sizes (points); a null style falls back as each type says.
    static plat::Size getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(const Value& object,
                                                                                   std::string_view keyPath,
                                                                                   std::string_view format,
                                                                                   const Ref<KXStyle>& style,
                                                                                   double width);
    static plat::Size getDefaultCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                       const Ref<KXStyle>& style, double width);
    static plat::Size getEditCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                    const Ref<KXStyle>& style, double width);
    static plat::Size getPreferredCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style);
    static plat::Size getMinimumCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style);
};

}  // namespace kx
