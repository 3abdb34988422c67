#pragma once
// A drawing context on a bitmap, the platform's graphics context. User space is y-down with
// the origin at the top left and one unit per point; the bitmap has `scale` pixels per point.
// (makeBitmapContext gives the other kind: pixels, origin at the bottom left, y up.)
//
// The state (saveGState/restoreGState) holds the transform, the clip, colours, line
// attributes, dash, blend mode, alpha and shadow. Drawing follows the platform: a current path
// is built with addPath and consumed by fillPath/strokePath/clip; images drawn with drawImage
// follow the platform's bottom-up image convention (the image's first row lands at the
// rectangle's maxY in user space, so in a y-down context it appears upside down), while
// Image::drawInRect draws upright.
//
// The current-context stack (pushContext, popContext, currentContext) and the image contexts
// (beginImageContext ... imageFromCurrentImageContext, endImageContext) are per thread, like
// the platform's own.
#include <memory>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Gradient.h"
#include "platform/graphics/Path.h"
#include "platform/runtime/Value.h"

namespace plat {

class Image;

enum class LineCap { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin { Miter = 0, Round = 1, Bevel = 2 };

// Numbered as the platform numbers them.
enum class BlendMode {
    Normal = 0, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn, SoftLight,
    HardLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity,
    Clear, Copy, SourceIn, SourceOut, SourceAtop, DestinationOver, DestinationIn, DestinationOut,
    DestinationAtop, XOR, PlusDarker, PlusLighter,
};

class GraphicsContext {
public:
    // A context on a new transparent (or, when opaque, black-filled) bitmap of
    // ceil(size × scale) pixels, user space scaled so that one unit is one point. A size that
    // is negative, not a number or over 32767 pixels gives an empty bitmap (drawing is ignored).
    GraphicsContext(Size sizeInPoints, double scale, bool opaque = false);
    // The same, drawing into the bitmap of `recycled` (cleared first) when the caller hands over
    // the last reference to it, nothing else shares its pixels and it has the size the new
    // bitmap needs; a new bitmap otherwise. Renderers that redraw the same picture often keep
    // their memory this way.
    // `overOnly` is for an opaque bitmap whose drawing only ever composites over what is there
    // (never clears, copies or blends otherwise), as a window's rendering does: it is kept with
    // an alpha channel that starts and stays opaque, so the colours come out as in a plain
    // opaque bitmap and takeImage need not make every pixel opaque afterwards.
    // `coveredFirst` is for a caller whose first drawing paints every pixel of the bitmap with an
    // opaque colour: a recycled bitmap is then not cleared first.
    GraphicsContext(Size sizeInPoints, double scale, bool opaque, kx::Ref<Image> recycled, bool overOnly = false,
                    bool coveredFirst = false);
    // The platform's bitmap context: one unit per pixel with the origin at the bottom left and
    // y up, so that drawImage shows images upright and shadow offsets point up. Null when a
    // side is not positive or over 32767.
    static std::unique_ptr<GraphicsContext> makeBitmapContext(int pixelWidth, int pixelHeight, bool opaque = false);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    Size size() const { return size_; }
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;

    // State stack. An unbalanced restore is ignored.
    void saveGState();
    void restoreGState();

    // A transparency layer: drawing until the matching end goes into a layer of its own,
    // which is then composited as one picture with the alpha, blend mode, shadow and mask clip
    // in force at the begin (inside the layer they start out neutral). Gives a group of
    // drawings one alpha, the way views with subviews fade. An end without a begin is
    // ignored; restoreGState does not reach past a begin.
    void beginTransparencyLayer();
    void endTransparencyLayer();

    // Current transform (user space to the base space: points, y down; for a bitmap context
    // pixels, y up).
    void translateCTM(double tx, double ty);
    void scaleCTM(double sx, double sy);
    void rotateCTM(double angle);
    void concatCTM(const AffineTransform& t);
    AffineTransform getCTM() const;

    // Clipping intersects the current clip; restoreGState undoes it.
    void clipToRect(const Rect& r);
    void clipToPath(const Path& p, FillRule rule = FillRule::NonZero);
    // The platform's mask clip: the image is laid over `r` with the bottom-up convention; a
    // mask without alpha (opaque) clips by its luminance, one with alpha by its alpha.
    void clipToMask(const Rect& r, const Image& mask);
    // The clip's bounds in user space.
    Rect clipBoundingBox() const;

    // The current path, in user space at the time each piece is added.
    void beginPath();
    void addPath(const Path& p);
    void addRect(const Rect& r);
    void moveToPoint(Point p);
    void addLineToPoint(Point p);
    bool isPathEmpty() const;
    // Consume the current path.
    void fillPath(FillRule rule = FillRule::NonZero);
    void strokePath();
    void clip(FillRule rule = FillRule::NonZero);

    // Conveniences that leave the current path alone.
    void fillPath(const Path& p, FillRule rule = FillRule::NonZero);
    void strokePath(const Path& p);
    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    void fillEllipseInRect(const Rect& r);
    void strokeEllipseInRect(const Rect& r);
    void strokeLineSegments(const std::vector<Point>& pairs);
    // Makes the rectangle transparent (ignores blend mode, alpha and shadow).
    void clearRect(const Rect& r);

    void setFillColor(const Color& c);
    void setStrokeColor(const Color& c);
    Color fillColor() const;
    Color strokeColor() const;
    void setLineWidth(double w);
    double lineWidth() const;
    void setLineCap(LineCap cap);
    LineCap lineCap() const;
    void setLineJoin(LineJoin join);
    LineJoin lineJoin() const;
    void setMiterLimit(double limit);
    double miterLimit() const;
    // Curve tolerance for stroking, in device pixels (stored; the back end flattens finer).
    void setFlatness(double flatness);
    double flatness() const;
    // An empty pattern draws solid lines.
    void setLineDash(double phase, const std::vector<double>& lengths);
    std::vector<double> lineDash() const;
    double lineDashPhase() const;
    void setBlendMode(BlendMode mode);
    BlendMode blendMode() const;
    // Global alpha for everything drawn, 0..1.
    void setAlpha(double alpha);
    double alpha() const;
    void setShouldAntialias(bool on);

    // Shadows: offset in the base space, untouched by the transform (in points with positive
    // height going down; in a bitmap context pixels going up), blur radius in points; a clear
    // colour or zero blur and offset turns the shadow off.
    void setShadow(Size offset, double blur, const Color& color = Color::blackColor().withAlpha(1.0 / 3));
    void clearShadow();

    // Gradients between two points or two circles, over the whole clip, with the given
    // GradientDrawingOptions.
    void drawLinearGradient(const Gradient& g, Point start, Point end, unsigned options = GradientDrawsNone);
    void drawRadialGradient(const Gradient& g, Point startCenter, double startRadius, Point endCenter,
                            double endRadius, unsigned options = GradientDrawsNone);

    // The platform's image drawing: bottom-up (see above), the whole image scaled to `r`.
    void drawImage(const Rect& r, const Image& image);

    // A snapshot of the bitmap as an image at the context's scale.
    kx::Ref<Image> makeImage() const;
    // The bitmap itself as an image, without a copy: the context's last use. Drawing afterwards
    // goes nowhere (the context is left with an empty bitmap).
    kx::Ref<Image> takeImage();
    // One pixel of the bitmap (device pixels from the top left), un-premultiplied.
    Color pixelAt(int x, int y) const;
    // The bitmap encoded as PNG.
    kx::Data pngData() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    Size size_;
    double scale_;
    std::unique_ptr<Impl> impl_;
};

// The per-thread current-context stack. Push does not take ownership; the context must
// outlive its time on the stack.
void pushContext(GraphicsContext& context);
void popContext();
// The top of the stack, or null.
GraphicsContext* currentContext();

// An image context: a new context (scale 0 means the device's screen scale) pushed on the
// stack; imageFromCurrentImageContext snapshots the top image context (null when the current
// context is not an image context); endImageContext pops and frees it (ignored when the top
// is not an image context).
void beginImageContext(Size size, bool opaque = false, double scale = 1);
kx::Ref<Image> imageFromCurrentImageContext();
void endImageContext();

}  // namespace plat
