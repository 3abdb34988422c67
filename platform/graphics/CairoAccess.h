#pragma once
// Platform-internal: the cairo objects behind a GraphicsContext and an Image, for other parts
// of platform/ (text drawing with Pango, view rendering). Never include from engine/.
#include <cairo.h>

#include <functional>

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"

namespace plat {

// The context's cairo_t; its transform maps user space to device pixels. Callers that change
// cairo state directly wrap their work in cairo_save/cairo_restore.
cairo_t* cairoContext(GraphicsContext& context);

// Whether anything may have painted into the context's bitmap since it was made (drawing
// through the context, or taking its cairo_t): when not, the bitmap holds its blank alone.
bool mayHavePainted(GraphicsContext& context);

// The context's fill colour and global alpha applied as the cairo source, for drawing text.
void setCairoSourceToFill(GraphicsContext& context);

// Runs `draw` (which draws on the cairo_t it is given, in the context's user space, with its
// own source) through the context's effects: shadow, global alpha, blend mode and mask clip.
// Text drawing goes through here so that it gets shadows like any other drawing.
void drawWithEffects(GraphicsContext& context, const std::function<void(cairo_t*)>& draw);

// A cairo surface reading the image's pixels (no copy; valid while the image lives). The
// surface has the image's pixel size; release it with cairo_surface_destroy.
cairo_surface_t* cairoSurfaceForImage(const Image& image);

// Fills (0, 0)-(width, height) of the current user space with `surface` placed at the origin,
// its edge pixels extended outward so that scaled edges stay solid rather than fading.
void fillWithSurface(cairo_t* cr, cairo_surface_t* surface, double width, double height);

// An image copied from an ARGB32 or RGB24 cairo image surface.
kx::Ref<Image> imageFromCairoSurface(cairo_surface_t* surface, double scale);

}  // namespace plat
