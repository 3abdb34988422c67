/*
 * Makes new images from old ones by drawing into a temporary image context, or by cutting the
 * bitmap directly in the case of a crop. Functions that draw begin a context, paint, read the
 * result and end the context, in that order, since the result comes from whichever context is
 * current. The mask painter instead uses the context its caller has made current.
 */
#include "engine/ui/UIImageAdditions.h"

#include <cmath>

#include "engine/resources/KXResourceManager.h"
#include "engine/types/KXTypeImageHelper.h"
#include "platform/device/Device.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"

namespace kx::UIImageAdditions {

Ref<plat::Image> imageWithResourceIdOrUrl(const Value& idOrUrl, std::function<void(const Ref<plat::Image>&)> arrived) {
    return KXResourceManager::sharedInstance()->loadImage(idOrUrl, std::move(arrived));
}

void drawInRectWithAlphaAsColor(const plat::Image& image, const plat::Rect& rect, const plat::Color& color) {
    plat::GraphicsContext* ctx = plat::currentContext();
    const plat::Size size = image.size();
    // No size gives no scale factors.
    if (!ctx || size.width <= 0 || size.height <= 0) return;
    ctx->saveGState();
    // The rectangle's origin counts, so that callers can paint anywhere in the context.
    ctx->translateCTM(rect.minX(), rect.minY() + rect.height());
    // The negative height flips the y axis around the bottom edge set above. A 20 x 20 image in a
    // rectangle at (10, 20) of 40 x 40 is moved to (10, 60) and scaled by (2, -2), so y = 20 lands
    // on 60 - 40 = 20, the rectangle's top.
    ctx->scaleCTM(rect.width() / size.width, -rect.height() / size.height);
    const plat::Rect whole{0, 0, size.width, size.height};
    ctx->clipToMask(whole, image);
    ctx->setFillColor(color);
    ctx->fillRect(whole);
    ctx->restoreGState();
}

Ref<plat::Image> imageWithAlphaFromImageAndColor(const plat::Image& image, const plat::Color& color) {
    const plat::Size size = image.size();
    plat::beginImageContext(size, false, image.scale());
    drawInRectWithAlphaAsColor(image, {0, 0, size.width, size.height}, color);
    Ref<plat::Image> result = plat::imageFromCurrentImageContext();
    plat::endImageContext();
    return result;
}

Ref<plat::Image> imageThumbnailOfSize(const plat::Image& image, plat::Size size) {
    plat::beginImageContext(size, false, 1);
    image.drawInRect({0, 0, size.width, size.height});
    Ref<plat::Image> result = plat::imageFromCurrentImageContext();
    plat::endImageContext();
    return result;
}

Ref<plat::Image> imageThumbnailOfSizeWithScaling(const plat::Image& image, plat::Size size, int scaling) {
    const plat::Rect fitted = KXTypeImageHelper::fitRectIntoRectWithScaling(
        plat::Rect{plat::Point{}, image.size()}, plat::Rect{plat::Point{}, size}, scaling);
    // Only the fitted size is used and its origin dropped, so the result has no empty margins and
    // can be smaller than the size asked for.
    return imageThumbnailOfSize(image, fitted.size);
}

Ref<plat::Image> crop(const Ref<plat::Image>& image, const plat::Rect& rect) {
    if (!image) return nullptr;
    // Points of this image become its own pixels: a scale-1 picture on a scale-2 screen is
    // cut where the caller pointed, not at twice the area.
    const double s = image->scale() > 0 ? image->scale() : 1;
    plat::Rect pixels{rect.minX() * s, rect.minY() * s, rect.width() * s, rect.height() * s};
    plat::Rect inside = pixels.intersection(plat::Rect(0, 0, image->pixelWidth(), image->pixelHeight()));
    if (inside.isNull() || inside.isEmpty()) return nullptr;
    Ref<plat::Image> cut = image->cropped(inside);
    // The scale is put back so that the cut keeps its size in points: at scale 2, 30 pixels are 15
    // points.
    return cut ? cut->withScale(s) : nullptr;
}

Ref<plat::Image> imageTintedWithColor(const Ref<plat::Image>& image, const std::optional<plat::Color>& color) {
    return imageTintedWithColorFraction(image, color, 0.0);
}

Ref<plat::Image> imageTintedWithColorFraction(const Ref<plat::Image>& image, const std::optional<plat::Color>& color,
                                              double fraction) {
    if (!color || !image) return image;
    const plat::Size size = image->size();
    const plat::Rect whole{0, 0, size.width, size.height};
    plat::beginImageContext(size, false, plat::Device::current().screenScale());
    plat::GraphicsContext* ctx = plat::currentContext();
    ctx->setFillColor(*color);
    ctx->fillRect(whole);
    // Keeps the colour just where the image has alpha, so the fill has to come first.
    image->drawInRect(whole, plat::BlendMode::DestinationIn, 1.0);
    // Blends within the shape left above: at 0.25 an opaque pixel becomes a quarter picture and
    // three quarters colour.
    if (fraction > 0) image->drawInRect(whole, plat::BlendMode::SourceAtop, fraction);
    Ref<plat::Image> result = plat::imageFromCurrentImageContext();
    plat::endImageContext();
    return result;
}

}  // namespace kx::UIImageAdditions
