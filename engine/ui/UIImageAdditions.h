#pragma once
// Operations the engine's views and screens add to images: images by resource id or URL,
// thumbnails, crops, tints and an image's alpha mask painted in one colour (template icons on
// bars and buttons).
#include <functional>
#include <optional>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Value.h"

namespace plat {
class Image;
}

namespace kx {



namespace UIImageAdditions {

// The resource manager's image of the id or URL (bundle, cache or download), or null. On the
// main thread a download is not waited for: `arrived` gets the image when it comes.
Ref<plat::Image> imageWithResourceIdOrUrl(const Value& idOrUrl,
                                          std::function<void(const Ref<plat::Image>&)> arrived = {});
// The image's silhouette in the colour, at the image's size.
Ref<plat::Image> imageWithAlphaFromImageAndColor(const plat::Image& image, const plat::Color& color);

// Paints the image's alpha mask, filled with the colour, into the current context, scaled to
// the rectangle. An image of no size draws nothing.
void drawInRectWithAlphaAsColor(const plat::Image& image, const plat::Rect& rect, const plat::Color& color);
// The picture stretched to the size (scale 1).
Ref<plat::Image> imageThumbnailOfSize(const plat::Image& image, plat::Size size);
// The picture fitted into the size by the scaling mode, keeping the proportions it gives.
Ref<plat::Image> imageThumbnailOfSizeWithScaling(const plat::Image& image, plat::Size size, int scaling);
// The part of the picture inside the rectangle (points of the image); what lies outside the
// bitmap is cut off, and null when nothing is left.
Ref<plat::Image> crop(const Ref<plat::Image>& image, const plat::Rect& rect);
// The colour where the image is opaque; a fraction above 0 lets that much of the picture
// show through. Without a colour the image itself.
Ref<plat::Image> imageTintedWithColor(const Ref<plat::Image>& image, const std::optional<plat::Color>& color);
Ref<plat::Image> imageTintedWithColorFraction(const Ref<plat::Image>& image, const std::optional<plat::Color>& color,
                                              double fraction);

}  // namespace UIImageAdditions
}  // namespace kx
