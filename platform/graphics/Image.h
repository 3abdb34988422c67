#pragma once
// An immutable bitmap image with a scale (pixels per point), the platform's image object
// (registered as "UIImage"). Decoded from PNG (cairo) or JPEG (libjpeg-turbo), loaded from the
// bundle by name with "@2x"/"@3x" variants, made by an image context, encoded as PNG or JPEG.
//
// Pixels are 32-bit premultiplied ARGB in native byte order, rows top to bottom. An image may
// carry stretch caps or resizable insets; drawing it into a larger rectangle then keeps the
// corners at their size and stretches the middle (nine-patch).
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/runtime/Object.h"

namespace plat {

class Bundle;
enum class BlendMode;

// How the stored pixels are turned to show the picture upright, numbered as the platform
// numbers them (the EXIF orientations 1, 3, 8, 6, 2, 4, 5, 7 in that order).
enum class ImageOrientation { Up = 0, Down, Left, Right, UpMirrored, DownMirrored, LeftMirrored, RightMirrored };

class Image : public kx::Object {
public:
    static const kx::Class& staticClass();
    const kx::Class& classInfo() const override { return staticClass(); }

    Image() = default;
    // Takes premultiplied ARGB pixels (width × height, rows top to bottom); missing ones are
    // transparent, extra ones are dropped.
    Image(int pixelWidth, int pixelHeight, double scale, const std::vector<std::uint32_t>& pixels, bool opaque = false);
    // The same, taking the buffer over without a copy (a template only so that a braced list of
    // words keeps meaning the vector).
    template <std::same_as<PixelBuffer> Pixels>
    Image(int pixelWidth, int pixelHeight, double scale, Pixels&& pixels, bool opaque = false)
        : Image(pixelWidth, pixelHeight, scale, std::move(pixels), opaque, Adopt{}) {}

    // PNG or JPEG bytes (told apart by their signature); null for anything else, a corrupt
    // file, or a picture of more than 64 million pixels. A JPEG's Exif orientation becomes
    // the image's orientation.
    static kx::Ref<Image> fromData(const kx::Data& data, double scale = 1);
    // The same within a bound on the decoded bitmap (4 bytes a pixel, and what the decoder keeps
    // beside it): a picture whose header declares a larger bitmap is refused before a pixel is
    // decoded, and `declaredBytes` (when given) is set to the size it declared; else to 0.
    static kx::Ref<Image> fromData(const kx::Data& data, double scale, std::uint64_t maxBitmapBytes,
                                   std::uint64_t* declaredBytes);
    // A file; a name ending in "@2x" or "@3x" before its extension sets the scale.
    static kx::Ref<Image> fromFile(const std::string& path);
    // A bundle image by name ("Images/Logo" or "Images/Logo.png"): the variant for the
    // screen's scale ("Logo@2x.png") is preferred, then sharper variants, then coarser
    // ones down to the plain file. Images are cached by file. Null when none exists or it cannot be read.
    // Each variant is first looked for with the device suffix ("Logo@2x~ipad.png") when one
    // is given; the one-argument form gives the current device's ("~ipad" or "~iphone").
    static kx::Ref<Image> named(std::string_view name);
    static kx::Ref<Image> named(std::string_view name, const Bundle& bundle, double screenScale,
                                std::string_view deviceSuffix = {});
    // Forgets cached named images (tests and memory warnings).
    static void clearNamedCache();

    // Size in points (pixels divided by the scale), as shown: width and height are exchanged
    // for the four left and right orientations.
    Size size() const;
    ImageOrientation orientation() const { return orientation_; }
    // The same pixels shown with another orientation.
    kx::Ref<Image> withOrientation(ImageOrientation orientation) const;
    double scale() const { return scale_; }
    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    bool isOpaque() const { return opaque_; }
    const PixelBuffer& pixels() const { return *pixels_; }
    // One pixel, un-premultiplied; clear outside the image.
    Color pixelAt(int x, int y) const;

    // Stretch caps (the older form): the one-point column right of leftCapWidth and the
    // one-point row below topCapHeight stretch, the rest keeps its size; 0 means the image
    // scales plainly along that axis.
    kx::Ref<Image> stretchable(double leftCapWidth, double topCapHeight) const;
    // Resizable insets (points): the insets keep their size, the middle stretches.
    kx::Ref<Image> resizable(const EdgeInsets& capInsets) const;
    double leftCapWidth() const { return leftCap_; }
    double topCapHeight() const { return topCap_; }
    // The insets drawing honours (from the caps or the resizable insets).
    EdgeInsets capInsets() const { return insets_; }
    bool isStretchable() const { return insets_ != EdgeInsets{}; }

    // A part of the bitmap, in pixels (clipped to the image); null when nothing is left.
    kx::Ref<Image> cropped(const Rect& pixelRect) const;
    // The same pixels under another scale.
    kx::Ref<Image> withScale(double scale) const;

    // Drawing into the current context (see GraphicsContext.h), upright in its y-down user
    // space and turned by the orientation; nothing happens without a current context.
    // Stretchable images draw nine-patch (upright ones; others are scaled whole).
    void drawAtPoint(Point p) const;
    void drawInRect(const Rect& r) const;
    void drawInRect(const Rect& r, BlendMode mode, double alpha) const;

    // Encodings of the stored pixels (the orientation is not applied); empty data when
    // encoding fails.
    kx::Data pngData() const;
    // quality 0..1.
    kx::Data jpegData(double quality) const;

    std::string descriptionText() const override;

private:
    // A context draws straight into an image's pixel store and hands it over (takeImage).
    friend class GraphicsContext;

    struct Adopt {};
    Image(int pixelWidth, int pixelHeight, double scale, PixelBuffer&& pixels, bool opaque, Adopt);

    // A new image sharing the pixels and every attribute.
    kx::Ref<Image> clone() const;

    int width_ = 0;
    int height_ = 0;
    double scale_ = 1;
    bool opaque_ = false;
    std::shared_ptr<const PixelBuffer> pixels_ = std::make_shared<PixelBuffer>();
    double leftCap_ = 0;
    double topCap_ = 0;
    EdgeInsets insets_;
    ImageOrientation orientation_ = ImageOrientation::Up;
};

}  // namespace plat
