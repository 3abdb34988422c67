/*
 * Supplies the image type's sizes, rectangle arithmetic, bitmap preparation, views and editors as
 * functions that keep no state between calls. A format string becomes a negative size code, the
 * code becomes the side of a square, and the layout functions cap that square to the width on
 * offer. Display views are built from the same codes and then given the image fetched from the
 * object's key path. Photos from a picker take a separate path, which redraws them upright and
 * within a pixel limit before they are shown.
 */
#include "engine/types/KXTypeImageHelper.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeSizing.h"
#include "engine/ui/KXStyle.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Dictionary.h"
#include "engine/types/KXTypeViews.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

namespace kx {

Value KXTypeImageHelper::getDefaultValueForFormat(std::string_view) { return {}; }

Value KXTypeImageHelper::getSampleValueForFormat(std::string_view) { return {}; }

std::string KXTypeImageHelper::getDisplayStringForObjectWithFormat(const Value&, std::string_view) {
    return plat::Bundle::mainBundle()->localizedString("plcImage", "");
}

Value KXTypeImageHelper::objectFromString(std::string_view) {
    _KXLogVerbose(kKXLogWarning, "Attempt to coerce image from string not yet supported.");
    return {};
}

// A more negative code means a larger square. The small and standard formats have no line of their
// own and get -3 with every unknown format.
int KXTypeImageHelper::getElementSizeForFormat(std::string_view format) {
    if (format == kKXTypeImage_Zero) return -1;
    if (format == kKXTypeImage_ExtraSmall) return -2;
    if (format == kKXTypeImage_Medium) return -4;
    if (format == kKXTypeImage_Large) return -5;
    if (format == kKXTypeImage_ExtraLarge) return -6;
    return -3;
}

plat::Size KXTypeImageHelper::getCGSizeForSize(int size) {
    static constexpr double kSides[] = {640, 320, 160, 80, 40, 0};
    // The range check guards the table index: -6 reads entry 0 (640), -4 entry 2 (160) and -1
    // entry 5 (0).
    double side = size >= -6 && size <= -1 ? kSides[size + 6] : 50;
    return {side, side};
}

// ---- Geometry

plat::Rect KXTypeImageHelper::fitRectIntoRectWithScaling(const plat::Rect& source, const plat::Rect& target,
                                                         int scaling) {
    const double w = source.size.width, h = source.size.height;
    const double W = target.size.width, H = target.size.height;
    const plat::Point origin = target.origin;
    // Nothing to scale: an empty source keeps no area rather than dividing by zero.
    if (!(w > 0) || !(h > 0)) return {origin, {}};
    // Compares the width to height ratios to find the side that limits. In a 100 x 100 target, a
    // 200 x 100 source has ratio 2 against 1 and becomes 100 x 50, while a 100 x 200 source
    // becomes 50 x 100.
    auto aspectFit = [&]() -> plat::Size {
        const double rs = w / h;
        // A target without height would make the ratio below a division by zero.
        if (!(H > 0)) return {0, 0};
        const double rt = W / H;
        if (rs < rt) return {H * rs, H};
        if (rs > rt) return {W, W / rs};
        return {W, H};
    };
    switch (scaling) {
        case 1: return {origin, aspectFit()};
        // Filling one side lets the other run past the target: a 100 x 200 source in a 100 x 100
        // target stays 100 x 200 here. Mode 3 does the same across the width.
        case 2: return {origin, {W, h * W / w}};
        case 3: return {origin, {w * H / h, H}};
        case 4: return {origin, {W, H}};
        case 5: return {origin, {w, h}};
        default:
            // Only a source too big on some side is scaled, so a 50 x 50 source in a 100 x 100
            // target keeps its size.
            if (w > W || h > H) return {origin, aspectFit()};
            return {origin, {w, h}};
    }
}

plat::Rect KXTypeImageHelper::fitRectIntoRectStretchToFit(const plat::Rect& source, const plat::Rect& target,
                                                          bool stretch) {
    // The fit is worked out against a target at (0, 0), and the real origin is added once at the
    // end.
    const plat::Rect local{0, 0, target.size.width, target.size.height};
    if (stretch) {
        // Mode 1 keeps the proportions and enlarges small sources too. A 200 x 100 source in a 100
        // x 100 target at (10, 20) gives 100 x 50 at (10, 20); without stretch the same size is
        // centred at (10, 45).
        plat::Rect r = fitRectIntoRectWithScaling(source, local, 1);
        r.origin.x += target.origin.x;
        r.origin.y += target.origin.y;
        return r;
    }
    plat::Size size = source.size;
    if (size.width > local.size.width || size.height > local.size.height) {
        size = fitRectIntoRectWithScaling(source, local, 0).size;
    }
    return {target.origin.x + (target.size.width - size.width) / 2,
            target.origin.y + (target.size.height - size.height) / 2, size.width, size.height};
}

plat::Rect KXTypeImageHelper::placeRectInRectWithAlignmentAndPosition(const plat::Rect& source,
                                                                      const plat::Rect& target, int alignment,
                                                                      int position) {
    const double w = source.size.width, h = source.size.height;
    const double tx = target.origin.x, ty = target.origin.y, W = target.size.width, H = target.size.height;
    // Nothing is clipped: a source wider than the target hangs over on the right, on the left or
    // on both sides, according to the alignment.
    double x = alignment == 1 ? tx : alignment == 3 ? tx + W - w : tx + W / 2 - w / 2;
    double y;
    // Positions 1 and 5 lie wholly outside the target, touching its edge. For a source 20 high and
    // a target from 0 to 100, y is -20 for 1, 0 for 2, 80 for 4, 100 for 5 and 40 otherwise.
    switch (position) {
        case 1: y = ty - h; break;
        case 2: y = ty; break;
        case 4: y = ty + H - h; break;
        case 5: y = ty + H; break;
        default: y = ty + H / 2 - h / 2; break;
    }
    return {x, y, w, h};
}

plat::Rect KXTypeImageHelper::stageRectOutsideRectForTransition(const plat::Rect& view, const plat::Rect& outside,
                                                                int transition) {
    // The remainder is 0 to 9, so the draw gives 1 to 10 and can land on a transition that leaves
    // the view where it is.
    if (transition == 99) transition = static_cast<int>(random() % 10) + 1;
    plat::Rect r = view;
    // Right and below start at the outer rectangle's far edges; left and above step back by the
    // view's own size, so the view just touches from outside. A 100 x 50 view around a 320 x 480
    // rectangle at (0, 0) gets 320, -100, 480 and -50.
    const double right = outside.origin.x + outside.size.width, left = outside.origin.x - view.size.width;
    const double below = outside.origin.y + outside.size.height, above = outside.origin.y - view.size.height;
    switch (transition) {
        case 2:
            // The view's centre becomes the origin of the small rectangle, not its middle.
            return {view.origin.x + view.size.width / 2, view.origin.y + view.size.height / 2, 2, 2};
        // A one-way slide changes a single coordinate, so the view keeps its row or column; the
        // corner cases replace both.
        case 3: r.origin.x = right; break;
        case 4: r.origin.x = left; break;
        case 5: r.origin.y = below; break;
        case 6: r.origin.y = above; break;
        case 7: r.origin = {right, below}; break;
        case 8: r.origin = {left, below}; break;
        case 9: r.origin = {right, above}; break;
        case 10: r.origin = {left, above}; break;
        default: break;
    }
    return r;
}

Ref<plat::Image> KXTypeImageHelper::scaleAndRotateImageByOrientationFlagWithMaxResolution(const plat::Image& image,
                                                                                          int orientation,
                                                                                          int maxResolution) {
    const double w = image.pixelWidth(), h = image.pixelHeight();
    if (!(w > 0) || !(h > 0)) return nullptr;
    const double M = maxResolution;
    plat::Size bounds{w, h};
    // Images within the limit keep their size and are never enlarged. A 6000 x 4000 image with a
    // limit of 4800 has ratio 1.5 and becomes 4800 x 3200.
    if (w > M || h > M) {
        const double ratio = w / h;
        bounds = ratio <= 1 ? plat::Size{M * ratio, M} : plat::Size{M, M / ratio};
    }
    // A very thin image can shrink below one pixel: 10000 x 1 with a limit of 4800 would be 0.48
    // high, and gives null.
    if (!(bounds.width >= 1) || !(bounds.height >= 1)) return nullptr;
    // Taken before the sides are swapped, while bounds.width still belongs to w: 4800 / 6000 is
    // 0.8.
    const double factor = bounds.width / w;

    using plat::AffineTransform;
    constexpr double pi = std::numbers::pi;
    AffineTransform transform = AffineTransform::identity();
    bool swap = false;
    // The codes are the numeric values of the image's own orientation, where 0 is upright and 1 a
    // half turn. EXIF counts from 1 for upright, so its values cannot be passed in directly. Each
    // transform works in stored pixels, and its translation brings the turned image back to
    // coordinates of zero and up.
    switch (orientation) {
        case 1: transform = AffineTransform::makeTranslation(w, h).rotated(pi); break;
        case 2:
            // A quarter turn sends (x, y) to (y, w - x), so the result is h wide and w high, and
            // the canvas sides have to be swapped.
            transform = AffineTransform::makeTranslation(0, w).rotated(3 * pi / 2);
            swap = true;
            break;
        case 3:
            transform = AffineTransform::makeTranslation(h, 0).rotated(pi / 2);
            swap = true;
            break;
        case 4: transform = AffineTransform::makeTranslation(w, 0).scaled(-1, 1); break;
        case 5: transform = AffineTransform::makeTranslation(0, h).scaled(1, -1); break;
        // The two mirrored turns: their transforms as commonly written are each other's,
        // which drew one as the other (a transposed photo came out turned half round).
        case 6:
            // This one sends (x, y) to (y, x), which is never negative, so it needs no
            // translation.
            transform = AffineTransform::makeScale(-1, 1).rotated(pi / 2);
            swap = true;
            break;
        case 7:
            transform = AffineTransform::makeTranslation(h, w).scaled(-1, 1).rotated(3 * pi / 2);
            swap = true;
            break;
        default:  // 0, and codes no image should carry: drawn as stored
            break;
    }
    // The canvas takes the turned shape: 4800 x 3200 becomes 3200 x 4800.
    if (swap) std::swap(bounds.width, bounds.height);

    // Scale 1 makes one unit one pixel, and the canvas is not opaque, so transparent parts stay
    // transparent.
    plat::beginImageContext(bounds, false, 1);
    plat::GraphicsContext* context = plat::currentContext();
    // Every turned orientation (the mirrored ones too) flips the context this way; flipping
    // the mirrored turns the other way would draw them a row off the canvas.
    if (swap) {
        // Maps x to factor * (h - x): with h 4000 and factor 0.8, x 0 lands on 3200 and x 4000 on
        // 0, exactly the swapped canvas width. The other branch does the same with y.
        context->scaleCTM(-factor, factor);
        context->translateCTM(-h, 0);
    } else {
        context->scaleCTM(factor, -factor);
        context->translateCTM(0, -h);
    }
    // Added after the scaling, so it acts on the image first, at full stored size. That is why its
    // translations use w and h and not the reduced bounds.
    context->concatCTM(transform);
    // The bitmap as stored; the transform does the turning.
    Ref<plat::Image> stored = image.withOrientation(plat::ImageOrientation::Up);
    // Drawn at its full stored size; the context's factor does the shrinking.
    context->drawImage({0, 0, w, h}, *stored);
    Ref<plat::Image> out = plat::imageFromCurrentImageContext();
    plat::endImageContext();
    return out;
}

Ref<plat::Image> KXTypeImageHelper::processImageWithInfoWithCroppingAndMaxResolution(const Value& info, bool,
                                                                                      int maxResolution) {
    // Info that is not a dictionary, or whose entry is missing or no image, gives null, which the
    // editor takes as a reason to keep the image it shows.
    Ref<Dictionary> dict = info.dictionary();
    if (!dict) return nullptr;
    Ref<plat::Image> image = dict->objectForKey("UIImagePickerControllerOriginalImage").as<plat::Image>();
    if (!image) return nullptr;
    return scaleAndRotateImageByOrientationFlagWithMaxResolution(*image, static_cast<int>(image->orientation()),
                                                                 maxResolution);
}

// ---- Sizes

namespace {

// The fixed square formats size by their own code; "p[std]" and the rest by the style's.
plat::Size formatSize(std::string_view format, const Ref<KXStyle>& style, double width) {
    // The zero format is not in this list, so it takes the style's size like the standard one.
    const bool fixed = format == kKXTypeImage_ExtraSmall || format == kKXTypeImage_Small ||
                       format == kKXTypeImage_Medium || format == kKXTypeImage_Large ||
                       format == kKXTypeImage_ExtraLarge;
    plat::Size size = KXTypeImageHelper::getCGSizeForSize(
        fixed ? KXTypeImageHelper::getElementSizeForFormat(format) : KXTypeSizing::elementSizeOf(style));
    // Both sides are capped by the width, which keeps the square square: 320 in a width of 200
    // becomes 200 x 200.
    if (size.width > width) size.width = width;
    if (size.height > width) size.height = width;
    return size;
}

}  // namespace

plat::Size KXTypeImageHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
    const Value&, std::string_view, std::string_view format, const Ref<KXStyle>& style, double width) {
    // The object and key path play no part, so a layout can be measured without fetching the
    // image.
    return formatSize(format, style, width);
}

plat::Size KXTypeImageHelper::getDefaultCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                               const Ref<KXStyle>& style,
                                                                               double width) {
    return formatSize(format, style, width);
}

plat::Size KXTypeImageHelper::getEditCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                            const Ref<KXStyle>& style, double width) {
    return formatSize(format, style, width);
}

plat::Size KXTypeImageHelper::getPreferredCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    // The last argument is all that separates the preferred size from the minimum one.
    return KXTypeSizing::preferredSize<KXTypeImageHelper>(format, style, false);
}

plat::Size KXTypeImageHelper::getMinimumCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    return KXTypeSizing::preferredSize<KXTypeImageHelper>(format, style, true);
}

}  // namespace kx

// ---- Views and editors

namespace kx {

namespace {

// Codes out of range give 160 here, not the 50 of getCGSizeForSize; -1 is in range and gives a
// holder with no area.
double sideForCode(int code) { return code >= -6 && code <= -1 ? KXTypeImageHelper::getCGSizeForSize(code).width : 160; }

// Creating and updating a view both fetch through here, so they read the value in the same way.
Value fetchImage(const Value& object, std::string_view keyPath, std::string_view format) {
    return KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeImage, format, object, keyPath);
}

}  // namespace

Ref<plat::View> KXTypeImageHelper::createDisplayViewWithFormatAndStyle(std::string_view format,
                                                                       const Ref<KXStyle>& style) {
    Ref<plat::View> holder = KXTypeViews::makeImageHolder(sideForCode(getElementSizeForFormat(format)));
    KXTypeViews::setIfAnswered(holder, "format", Value(format));
    // The holder gets its own copy, so later changes to the caller's style do not reach it.
    if (style) KXTypeViews::setIfAnswered(holder, "style", Value(style->copy()));
    return holder;
}

Ref<plat::View> KXTypeImageHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                        std::string_view keyPath,
                                                                                        std::string_view format,
                                                                                        const Ref<KXStyle>& style) {
    Ref<plat::View> holder = createDisplayViewWithFormatAndStyle(format, style);
    KXTypeViews::setImage(holder, fetchImage(object, keyPath, format));
    return holder;
}

Ref<plat::View> KXTypeImageHelper::createDisplayViewForObjectAtKeyPathWithFormatAndSize(const Value& object,
                                                                                       std::string_view keyPath,
                                                                                       std::string_view format,
                                                                                       int size) {
    // The side comes from the caller's code; the format is still passed on to the holder and used
    // for the fetch, and no style is set.
    Ref<plat::View> holder = KXTypeViews::makeImageHolder(sideForCode(size));
    KXTypeViews::setIfAnswered(holder, "format", Value(format));
    KXTypeViews::setImage(holder, fetchImage(object, keyPath, format));
    return holder;
}

void KXTypeImageHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view,
                                                                       const Value& object, std::string_view keyPath,
                                                                       std::string_view format) {
    // Replaces the image alone: the frame, format and style stay as they were when the view was
    // made.
    KXTypeViews::setImage(view, fetchImage(object, keyPath, format));
}

Ref<Object> KXTypeImageHelper::createEditViewControllerWithFormat(std::string_view format) {
    // The editor class is named as text, so this must match its registered name. No object is
    // bound here; the function below passes one with its key path.
    return KXTypeViews::makeEditor("KXTypeImageEditViewController", format, {}, {}, false);
}

Ref<Object> KXTypeImageHelper::createEditViewControllerForObjectAtKeyPathWithFormat(const Value& object,
                                                                                   std::string_view keyPath,
                                                                                   std::string_view format) {
    return KXTypeViews::makeEditor("KXTypeImageEditViewController", format, object, keyPath, true);
}

}  // namespace kx
