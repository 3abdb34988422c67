/*
 * Paints paths, gradients, images and shadows through cairo into a 32-bit pixel bitmap, and hands
 * the result out as an image. Fill, stroke, gradient and image calls pass a drawing callback to
 * Impl::drawWithEffects, which adds shadow, blend mode, global alpha and mask. Colours, line style
 * and effects live in a state stack, while the transform and the clip live in cairo, so the two
 * must be pushed and popped together. The current path is held apart from both, in device pixels.
 * A per-thread stack at the end keeps track of the context that is current.
 */
#include "platform/graphics/GraphicsContext.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/device/Device.h"
#include "platform/graphics/CairoAccess.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/CheckedInteger.h"

namespace plat {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::shared_ptr<cairo_surface_t>;

// Takes over the caller's reference, so the caller must not destroy the surface afterwards.
SurfacePtr adopt(cairo_surface_t* s) { return SurfacePtr(s, SurfaceDeleter{}); }

cairo_operator_t cairoOperator(BlendMode m) {
    switch (m) {
        case BlendMode::Normal: return CAIRO_OPERATOR_OVER;
        case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
        case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
        case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
        case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
        case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
        case BlendMode::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
        case BlendMode::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
        case BlendMode::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
        case BlendMode::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
        case BlendMode::Difference: return CAIRO_OPERATOR_DIFFERENCE;
        case BlendMode::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
        case BlendMode::Hue: return CAIRO_OPERATOR_HSL_HUE;
        case BlendMode::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
        case BlendMode::Color: return CAIRO_OPERATOR_HSL_COLOR;
        case BlendMode::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
        case BlendMode::Clear: return CAIRO_OPERATOR_CLEAR;
        case BlendMode::Copy: return CAIRO_OPERATOR_SOURCE;
        case BlendMode::SourceIn: return CAIRO_OPERATOR_IN;
        case BlendMode::SourceOut: return CAIRO_OPERATOR_OUT;
        case BlendMode::SourceAtop: return CAIRO_OPERATOR_ATOP;
        case BlendMode::DestinationOver: return CAIRO_OPERATOR_DEST_OVER;
        case BlendMode::DestinationIn: return CAIRO_OPERATOR_DEST_IN;
        case BlendMode::DestinationOut: return CAIRO_OPERATOR_DEST_OUT;
        case BlendMode::DestinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
        case BlendMode::XOR: return CAIRO_OPERATOR_XOR;
        // cairo has no darkening sum; multiply is the nearest darkening mode it offers.
        case BlendMode::PlusDarker: return CAIRO_OPERATOR_MULTIPLY;
        case BlendMode::PlusLighter: return CAIRO_OPERATOR_ADD;
    }
    return CAIRO_OPERATOR_OVER;
}

void setSource(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

void buildPath(cairo_t* cr, const Path& p) {
    cairo_new_path(cr);
    for (const PathElement& e : p.elements()) {
        switch (e.type) {
            case PathElementType::MoveToPoint: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
            case PathElementType::AddLineToPoint: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
            case PathElementType::AddQuadCurveToPoint: {
                double x0, y0;
                cairo_get_current_point(cr, &x0, &y0);
                Point c = e.points[0], end = e.points[1];
                // cairo has only cubic curves, so the quadratic is raised in degree: each control
                // point lies two thirds of the way from an end to c. From (0, 0) with c = (3, 6)
                // to (6, 0), the cubic controls are (2, 4) and (4, 4).
                cairo_curve_to(cr, x0 + 2.0 / 3 * (c.x - x0), y0 + 2.0 / 3 * (c.y - y0), end.x + 2.0 / 3 * (c.x - end.x),
                               end.y + 2.0 / 3 * (c.y - end.y), end.x, end.y);
                break;
            }
            case PathElementType::AddCurveToPoint:
                cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                               e.points[2].y);
                break;
            case PathElementType::CloseSubpath: cairo_close_path(cr); break;
        }
    }
}

cairo_fill_rule_t cairoRule(FillRule r) {
    return r == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

// cairo computes x' = xx x + xy y + x0, so yx is our b and xy is our c. Swapping the two would
// turn rotations the other way.
AffineTransform fromCairo(const cairo_matrix_t& m) { return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}; }
cairo_matrix_t toCairo(const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

// Three box blurs approximate a Gaussian; works on the alpha of premultiplied ARGB in place.
void blurAlpha(std::vector<double>& a, int w, int h, int radius) {
    if (radius <= 0) return;
    std::vector<double> tmp(a.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            double sum = 0;
            const double* row = &a[std::size_t(y) * w];
            // First window of the row, centred on x = 0. Places outside the row count as 0: the
            // clamp keeps the index valid and the factor drops the term.
            for (int x = -radius; x <= radius; ++x) sum += row[std::clamp(x, 0, w - 1)] * (x >= 0 && x < w);
            for (int x = 0; x < w; ++x) {
                // The divisor stays 2 * radius + 1 at the borders too, so coverage fades out
                // there. With radius 1, the row 0, 1, 0 becomes a third in each place.
                tmp[std::size_t(y) * w + x] = sum / (2 * radius + 1);
                // Slides the window one step: the leftmost value leaves and the next on the right
                // enters, so the cost per pixel does not grow with the radius.
                int out = x - radius, in = x + radius + 1;
                if (out >= 0) sum -= row[out];
                if (in < w) sum += row[in];
            }
        }
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int y = 0; y <= radius && y < h; ++y) sum += tmp[std::size_t(y) * w + x];
            for (int y = 0; y < h; ++y) {
                a[std::size_t(y) * w + x] = sum / (2 * radius + 1);
                int out = y - radius, in = y + radius + 1;
                if (out >= 0) sum -= tmp[std::size_t(out) * w + x];
                if (in < h) sum += tmp[std::size_t(in) * w + x];
            }
        }
    }
}

// Divides colour by alpha to undo premultiplication: 0x80400000 has alpha 128/255 and red 64/255,
// giving red 0.5. Alpha 0 would divide by zero and returns clear; min caps a channel byte larger
// than its alpha at 1.
Color unpremultiply(std::uint32_t px) {
    double a = ((px >> 24) & 0xff) / 255.0;
    if (a == 0) return Color::clearColor();
    double r = ((px >> 16) & 0xff) / 255.0, g = ((px >> 8) & 0xff) / 255.0, b = (px & 0xff) / 255.0;
    return {std::min(1.0, r / a), std::min(1.0, g / a), std::min(1.0, b / a), a};
}

}  // namespace

// Holds the cairo objects and the drawing state behind GraphicsContext. The helpers here work on
// the top state and on cr, which may be aimed at a layer's group rather than at surface.
struct GraphicsContext::Impl {
    struct State {
        Color fill = Color::blackColor();
        Color stroke = Color::blackColor();
        double lineWidth = 1;
        LineCap cap = LineCap::Butt;
        LineJoin join = LineJoin::Miter;
        double miterLimit = 10;
        double flatness = 0.5;
        std::vector<double> dash;
        double dashPhase = 0;
        BlendMode blend = BlendMode::Normal;
        double alpha = 1;
        bool antialias = true;
        bool shadow = false;
        Size shadowOffset;
        double shadowBlur = 0;
        Color shadowColor;
        // Device-sized A8 surface that clips everything drawn, or null.
        SurfacePtr mask;
        // Pushed by beginTransparencyLayer: restoreGState stops here.
        bool layer = false;
    };

    cairo_surface_t* surface = nullptr;
    // The surface's pixels (null for an empty bitmap, which cairo keeps itself).
    std::shared_ptr<PixelBuffer> pixels;
    cairo_t* cr = nullptr;
    bool opaque = false;
    // An opaque bitmap kept with its alpha channel (drawn over only, so it stays opaque).
    bool keepsAlpha = false;
    bool imageContext = false;
    // Whether anything may have painted into the bitmap since it was made: a bitmap nothing
    // painted holds its blank alone, which is known without reading it.
    bool painted = false;
    // Never empty: the first entry is the base state, which restoreGState leaves in place. Each
    // further entry is pushed along with a cairo_save or a cairo_push_group and must be popped
    // with its counterpart.
    std::vector<State> states{State{}};
    // The current path in device pixels, so later transform changes do not move it.
    Path path;

    State& st() { return states.back(); }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }

    AffineTransform deviceMatrix() const {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        return fromCairo(m);
    }

    void applyStroke(cairo_t* c) {
        State& s = st();
        double width = s.lineWidth;
        if (width == 0) {
            // Zero is the thinnest line the bitmap shows: one device pixel.
            double dx = 1, dy = 0;
            // Length of one device pixel in user units: at a scale of 2 this is 0.5, and hypot
            // keeps it right under rotation.
            cairo_device_to_user_distance(c, &dx, &dy);
            width = std::hypot(dx, dy);
        }
        cairo_set_line_width(c, width);
        cairo_set_line_cap(c, s.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                              : s.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                         : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(c, s.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                               : s.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                           : CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(c, s.miterLimit);
        // cairo enters its error state for a negative dash length or for dashes that add up to 0,
        // so such patterns are drawn as a solid line.
        bool usable = !s.dash.empty();
        double total = 0;
        for (double d : s.dash) {
            if (d < 0) usable = false;
            total += d;
        }
        if (usable && total > 0) cairo_set_dash(c, s.dash.data(), int(s.dash.size()), s.dashPhase);
        else cairo_set_dash(c, nullptr, 0, 0);
    }

    // Draws the shadow of whatever `draw` paints: the shape's alpha, blurred, in the shadow
    // colour, at the offset (device space, unaffected by the transform).
    void drawShadow(const std::function<void(cairo_t*)>& draw) {
        State& s = st();
        int w = width(), h = height();
        if (w <= 0 || h <= 0) return;
        // An A8 surface keeps the alpha alone, so the colours that draw sets do not matter. It has
        // the bitmap's size and matrix, which makes its pixel positions those of the target.
        cairo_surface_t* tmp = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        cairo_t* t = cairo_create(tmp);
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        cairo_set_matrix(t, &m);
        cairo_set_antialias(t, cairo_get_antialias(cr));
        draw(t);
        cairo_destroy(t);
        cairo_surface_flush(tmp);
        const int stride = cairo_image_surface_get_stride(tmp);
        const unsigned char* data = cairo_image_surface_get_data(tmp);

        // Only the part that was drawn on, widened by the blur's reach, is blurred.
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        for (int y = 0; y < h; ++y) {
            const unsigned char* row = data + std::size_t(y) * stride;
            for (int x = 0; x < w; ++x) {
                if (row[x]) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
            }
        }
        if (x1 < 0) {
            cairo_surface_destroy(tmp);
            return;
        }
        // Half the blur in device pixels. A blur of 10 at scale 2 gives radius 10, and three
        // passes each reach that far, hence the margin of 30 pixels below.
        const int radius = int(std::lround(s.shadowBlur * owner->scale_ / 2));
        x0 = std::max(0, x0 - 3 * radius);
        y0 = std::max(0, y0 - 3 * radius);
        x1 = std::min(w - 1, x1 + 3 * radius);
        y1 = std::min(h - 1, y1 + 3 * radius);
        const int rw = x1 - x0 + 1, rh = y1 - y0 + 1;
        std::vector<double> alpha(std::size_t(rw) * rh);
        for (int y = 0; y < rh; ++y) {
            const unsigned char* row = data + std::size_t(y0 + y) * stride + x0;
            for (int x = 0; x < rw; ++x) alpha[std::size_t(y) * rw + x] = row[x] / 255.0;
        }
        cairo_surface_destroy(tmp);
        blurAlpha(alpha, rw, rh, radius);

        cairo_surface_t* shadow = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rw, rh);
        cairo_surface_flush(shadow);
        unsigned char* out = cairo_image_surface_get_data(shadow);
        const int outStride = cairo_image_surface_get_stride(shadow);
        const Color& c = s.shadowColor;
        auto byte = [](double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        for (int y = 0; y < rh; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * outStride);
            for (int x = 0; x < rw; ++x) {
                // ARGB32 wants premultiplied colour: half coverage with a pure red of alpha 0.5
                // gives a = 0.25, stored as 64 in both the alpha and the red byte.
                double a = alpha[std::size_t(y) * rw + x] * c.alpha;
                row[x] = byte(a) << 24 | byte(c.red * a) << 16 | byte(c.green * a) << 8 | byte(c.blue * a);
            }
        }
        cairo_surface_mark_dirty(shadow);
        // The offset is in the base space (points, y down; pixels, y up for bitmap contexts).
        Size offset = base.apply(s.shadowOffset);
        cairo_save(cr);
        // The shadow image is already in device pixels, so it is placed with the transform
        // switched off. At scale 2 the offset (3, 4) has become (6, 8); in a flipped bitmap
        // context it is (3, -4), so a positive height moves the shadow up.
        cairo_identity_matrix(cr);
        // Keeps operators such as SOURCE, which also act where the source is transparent, from
        // touching pixels beyond the shadow's own rectangle.
        cairo_rectangle(cr, x0 + offset.width, y0 + offset.height, rw, rh);
        cairo_clip(cr);
        cairo_set_source_surface(cr, shadow, x0 + offset.width, y0 + offset.height);
        composite();
        cairo_restore(cr);
        cairo_surface_destroy(shadow);
    }

    // Paints the current source through the blend mode, global alpha and mask clip.
    void composite() {
        State& s = st();
        cairo_set_operator(cr, cairoOperator(s.blend));
        if (s.mask) {
            // cairo_mask_surface takes no alpha, so the alpha is worked into the source first: the
            // group is painted with OVER and becomes the new source.
            if (s.alpha < 1) {
                cairo_push_group(cr);
                cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
                cairo_paint_with_alpha(cr, s.alpha);
                cairo_pop_group_to_source(cr);
                cairo_set_operator(cr, cairoOperator(s.blend));
            }
            // The mask is in device pixels, so it is applied under the identity matrix. The source
            // stays put, because cairo fixes a pattern to the space in force when it was set.
            cairo_matrix_t m;
            cairo_get_matrix(cr, &m);
            cairo_identity_matrix(cr);
            cairo_mask_surface(cr, s.mask.get(), 0, 0);
            cairo_set_matrix(cr, &m);
        } else if (s.alpha < 1) {
            cairo_paint_with_alpha(cr, s.alpha);
        } else {
            cairo_paint(cr);
        }
    }

    // The shadow goes first so that the shape covers it, then the shape itself. draw may therefore
    // run twice, on different targets, and has to set up everything on the cairo_t it is given. It
    // must not push or pop graphics states, since s refers into the state vector and a push can
    // leave it dangling.
    void drawWithEffects(const std::function<void(cairo_t*)>& draw) {
        State& s = st();
        if (s.alpha <= 0 && s.blend == BlendMode::Normal) return;
        painted = true;
        if (s.shadow) drawShadow(draw);
        cairo_save(cr);
        // Drawing into a group first lets alpha and mask act once on the finished picture;
        // overlapping parts within draw would otherwise show through each other.
        if (s.mask || s.alpha < 1) {
            cairo_push_group(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            draw(cr);
            cairo_pop_group_to_source(cr);
            composite();
        } else {
            cairo_set_operator(cr, cairoOperator(s.blend));
            draw(cr);
        }
        cairo_restore(cr);
    }

    GraphicsContext* owner = nullptr;
    // Base space to device pixels: the scale, or the flip of a bitmap context.
    AffineTransform base;
};

GraphicsContext::GraphicsContext(Size sizeInPoints, double scale, bool opaque)
    : GraphicsContext(sizeInPoints, scale, opaque, nullptr) {}

// Makes the bitmap, reusing the memory of recycled when nobody else holds the image or its pixels
// and the pixel size matches. A scale of 0, below 0 or NaN becomes 1. overOnly has an effect only
// with opaque, where it keeps a real alpha channel.
GraphicsContext::GraphicsContext(Size sizeInPoints, double scale, bool opaque, kx::Ref<Image> recycled,
                                 bool overOnly, bool coveredFirst)
    : size_(sizeInPoints), scale_(scale > 0 ? scale : 1), impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->opaque = opaque;
    impl_->keepsAlpha = opaque && overOnly;
    // RGB24 ignores its top byte; ARGB32 uses it, so an opaque bitmap in that format has to start
    // with alpha 255, which is what blank supplies.
    const cairo_format_t format = opaque && !overOnly ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    const std::uint32_t blank = impl_->keepsAlpha ? 0xff000000u : 0u;
    // Sizes that are not numbers, negative or beyond what a bitmap can hold give an empty one.
    auto pixels = [this](double points) {
        // Rounds part pixels up but forgives rounding noise: 33.4 points at scale 3 need 101
        // pixels, while a product of 100.0000000001 stays at 100. NaN fails v > 0 and gives 0.
        double v = std::ceil(points * scale_ - 1e-9);
        return v > 0 && v <= 32767 ? kx::checkedInteger<int>(v) : 0;
    };
    if (!std::isfinite(scale_)) scale_ = 1;
    int w = pixels(sizeInPoints.width);
    int h = pixels(sizeInPoints.height);
    const std::size_t count = std::size_t(w) * std::size_t(h);
    if (count > 0) {
        // The bitmap lives in a pixel store an image can take over whole (takeImage).
        std::shared_ptr<const PixelBuffer> store;
        // A count of 1 means the caller moved in its only reference. store then takes a share of
        // the pixels, which makes the second count below meaningful once the image is gone.
        if (recycled && recycled.use_count() == 1 && recycled->width_ == w && recycled->height_ == h &&
            recycled->pixels_->size() == count) {
            store = recycled->pixels_;
        }
        // The image goes first: the store is free only when the image held the last share of it.
        recycled.reset();
        if (store && store.use_count() == 1) {
            // Every store is made mutable (see Image's constructor) and shared as const.
            impl_->pixels = std::const_pointer_cast<PixelBuffer>(std::move(store));
            // With coveredFirst the old picture stays in the memory until it is painted over, so
            // the caller has to cover every pixel.
            if (!coveredFirst) impl_->pixels->fill(blank);
        } else {
            // A new store comes zeroed without a pass over it; only an opaque blank is filled in.
            impl_->pixels = std::make_shared<PixelBuffer>(count, blank);
        }
        // cairo gets a bare pointer and does not own the memory. Both formats take four bytes a
        // pixel, so a row is w * 4 bytes with no padding.
        impl_->surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(impl_->pixels->data()),
                                                             format, w, h, w * 4);
    } else {
        impl_->surface = cairo_image_surface_create(format, w, h);
    }
    impl_->cr = cairo_create(impl_->surface);
    // base has to repeat exactly the matrix set on cr here, because getCTM divides it out again.
    cairo_scale(impl_->cr, scale_, scale_);
    impl_->base = AffineTransform::makeScale(scale_, scale_);
}

std::unique_ptr<GraphicsContext> GraphicsContext::makeBitmapContext(int pixelWidth, int pixelHeight, bool opaque) {
    if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > 32767 || pixelHeight > 32767) return nullptr;
    std::unique_ptr<GraphicsContext> ctx(new GraphicsContext(Size{double(pixelWidth), double(pixelHeight)}, 1, opaque));
    // Moves the origin to the bottom left with y upwards: in a bitmap 100 pixels high, y = 10
    // lands at device y = 90. base records the same flip.
    cairo_translate(ctx->impl_->cr, 0, pixelHeight);
    cairo_scale(ctx->impl_->cr, 1, -1);
    ctx->impl_->base = {1, 0, 0, -1, 0, double(pixelHeight)};
    return ctx;
}

GraphicsContext::~GraphicsContext() {
    // The pixels are a member of impl_ and go after this body, when cairo no longer refers to
    // them.
    cairo_destroy(impl_->cr);
    cairo_surface_destroy(impl_->surface);
}

int GraphicsContext::pixelWidth() const { return impl_->width(); }
int GraphicsContext::pixelHeight() const { return impl_->height(); }

void GraphicsContext::saveGState() {
    cairo_save(impl_->cr);
    impl_->states.push_back(impl_->st());
    impl_->st().layer = false;
}

void GraphicsContext::restoreGState() {
    // An unmatched call does nothing: neither the base state nor the entry of an open layer is
    // popped. The current path is not part of the state and survives a restore.
    if (impl_->states.size() <= 1 || impl_->st().layer) return;
    cairo_restore(impl_->cr);
    impl_->states.pop_back();
}

void GraphicsContext::beginTransparencyLayer() {
    Impl::State inner = impl_->st();
    inner.layer = true;
    // Alpha, blend mode, shadow and mask are reset here because they apply to the layer as a whole
    // when it ends; left on, they would act twice.
    inner.alpha = 1;
    inner.blend = BlendMode::Normal;
    inner.shadow = false;
    inner.mask.reset();
    impl_->states.push_back(std::move(inner));
    // From here on cr draws into the group, and surface gets nothing until the layer ends.
    cairo_push_group(impl_->cr);
}

void GraphicsContext::endTransparencyLayer() {
    auto& states = impl_->states;
    auto marker = std::find_if(states.rbegin(), states.rend(), [](const Impl::State& st) { return st.layer; });
    if (marker == states.rend()) return;
    // States saved inside the layer and not restored end with it.
    while (!states.back().layer) {
        cairo_restore(impl_->cr);
        states.pop_back();
    }
    // Pops cairo's side and the entry below together, so drawWithEffects sees the outer state and
    // applies its alpha, blend mode, shadow and mask to the whole layer.
    cairo_pattern_t* layer = cairo_pop_group(impl_->cr);
    states.pop_back();
    impl_->drawWithEffects([layer](cairo_t* cr) {
        cairo_set_source(cr, layer);
        cairo_paint(cr);
    });
    cairo_pattern_destroy(layer);
}

// cairo puts a context into a lasting error state for a transform it cannot invert or a
// number that is not finite, after which nothing draws; such steps are ignored instead.
void GraphicsContext::translateCTM(double tx, double ty) {
    if (std::isfinite(tx) && std::isfinite(ty)) cairo_translate(impl_->cr, tx, ty);
}
void GraphicsContext::scaleCTM(double sx, double sy) {
    if (sx == 0 || sy == 0 || !std::isfinite(sx) || !std::isfinite(sy)) return;
    cairo_scale(impl_->cr, sx, sy);
}
void GraphicsContext::rotateCTM(double angle) {
    if (std::isfinite(angle)) cairo_rotate(impl_->cr, angle);
}
void GraphicsContext::concatCTM(const AffineTransform& t) {
    if (!t.isInvertible() || !std::isfinite(t.tx) || !std::isfinite(t.ty)) return;
    cairo_matrix_t m = toCairo(t);
    cairo_transform(impl_->cr, &m);
}
// Removes the base step, so callers see their own transform alone. At scale 2, a fresh context has
// a device scale of 2 and reports the identity; after a translation by 5, the device tx of 10
// reads as 5.
AffineTransform GraphicsContext::getCTM() const {
    return impl_->deviceMatrix().concat(impl_->base.inverted());
}

void GraphicsContext::clipToRect(const Rect& r) {
    if (r.isInfinite()) return;
    cairo_new_path(impl_->cr);
    // The null rectangle clips everything away.
    if (r.isNull() || !std::isfinite(r.width()) || !std::isfinite(r.height())) cairo_rectangle(impl_->cr, 0, 0, 0, 0);
    else cairo_rectangle(impl_->cr, r.minX(), r.minY(), r.width(), r.height());
    cairo_clip(impl_->cr);
}

void GraphicsContext::clipToPath(const Path& p, FillRule rule) {
    buildPath(impl_->cr, p);
    cairo_set_fill_rule(impl_->cr, cairoRule(rule));
    cairo_clip(impl_->cr);
    // cairo keeps the rule for later clips, and clipToRect sets none, so it is put back to the
    // default.
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
}

void GraphicsContext::clipToMask(const Rect& r, const Image& mask) {
    int w = pixelWidth(), h = pixelHeight();
    if (mask.pixelWidth() <= 0 || mask.pixelHeight() <= 0 || w <= 0 || h <= 0) {
        clipToRect(Rect::zero());
        return;
    }
    // The mask's coverage per pixel: alpha, or luminance for an image without alpha.
    int mw = mask.pixelWidth(), mh = mask.pixelHeight();
    cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
    cairo_surface_flush(src);
    unsigned char* sd = cairo_image_surface_get_data(src);
    int ss = cairo_image_surface_get_stride(src);
    const auto& px = mask.pixels();
    for (int y = 0; y < mh; ++y) {
        for (int x = 0; x < mw; ++x) {
            std::uint32_t p = px[std::size_t(y) * mw + x];
            double v;
            if (mask.isOpaque()) {
                v = 0.299 * ((p >> 16) & 0xff) + 0.587 * ((p >> 8) & 0xff) + 0.114 * (p & 0xff);
            } else {
                v = (p >> 24) & 0xff;
            }
            sd[std::size_t(y) * ss + x] = static_cast<unsigned char>(std::lround(v));
        }
    }
    cairo_surface_mark_dirty(src);

    // A new surface is made each time, since saved states may still share the old mask.
    cairo_surface_t* dev = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* t = cairo_create(dev);
    cairo_matrix_t m;
    cairo_get_matrix(impl_->cr, &m);
    cairo_set_matrix(t, &m);
    // Bottom-up, as images are drawn by the context.
    cairo_translate(t, r.minX(), r.maxY());
    cairo_scale(t, r.width() / mw, -r.height() / mh);
    fillWithSurface(t, src, mw, mh);
    // DEST_IN multiplies the new coverage by the old, so nested masks narrow: 0.5 within 0.5
    // leaves 0.25.
    if (impl_->st().mask) {
        cairo_identity_matrix(t);
        cairo_set_operator(t, CAIRO_OPERATOR_DEST_IN);
        cairo_set_source_surface(t, impl_->st().mask.get(), 0, 0);
        cairo_paint(t);
    }
    cairo_destroy(t);
    cairo_surface_destroy(src);
    impl_->st().mask = adopt(dev);
    // The mask also bounds the clip, so that clipBoundingBox reflects it.
    clipToRect(r);
}

Rect GraphicsContext::clipBoundingBox() const {
    double x0, y0, x1, y1;
    cairo_clip_extents(impl_->cr, &x0, &y0, &x1, &y1);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

void GraphicsContext::beginPath() { impl_->path.removeAll(); }
// Points are turned into device pixels as they are added: (3, 4) at scale 2 is stored as (6, 8).
// Changing the transform between two calls affects only the later points.
void GraphicsContext::addPath(const Path& p) { impl_->path.addPath(p, impl_->deviceMatrix()); }
void GraphicsContext::addRect(const Rect& r) { impl_->path.addRect(r, impl_->deviceMatrix()); }
void GraphicsContext::moveToPoint(Point p) { impl_->path.moveTo(p, impl_->deviceMatrix()); }
void GraphicsContext::addLineToPoint(Point p) { impl_->path.lineTo(p, impl_->deviceMatrix()); }
bool GraphicsContext::isPathEmpty() const { return impl_->path.isEmpty(); }

void GraphicsContext::fillPath(FillRule rule) {
    // Back to the user space of now, because drawing applies the matrix again; the two cancel and
    // the shape stays where it was built. The stored path is used up, painted or not.
    Path p = impl_->path.transformed(impl_->deviceMatrix().inverted());
    impl_->path.removeAll();
    fillPath(p, rule);
}

void GraphicsContext::strokePath() {
    // Only the outline's position is fixed; the line width is scaled by the transform in force
    // now.
    Path p = impl_->path.transformed(impl_->deviceMatrix().inverted());
    impl_->path.removeAll();
    strokePath(p);
}

void GraphicsContext::clip(FillRule rule) {
    Path p = impl_->path.transformed(impl_->deviceMatrix().inverted());
    impl_->path.removeAll();
    clipToPath(p, rule);
}

void GraphicsContext::fillPath(const Path& p, FillRule rule) {
    if (p.isEmpty()) return;
    Color c = impl_->st().fill;
    bool aa = impl_->st().antialias;
    impl_->drawWithEffects([&](cairo_t* cr) {
        cairo_set_antialias(cr, aa ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        buildPath(cr, p);
        cairo_set_fill_rule(cr, cairoRule(rule));
        setSource(cr, c);
        cairo_fill(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    });
}

void GraphicsContext::strokePath(const Path& p) {
    if (p.isEmpty()) return;
    Color c = impl_->st().stroke;
    bool aa = impl_->st().antialias;
    impl_->drawWithEffects([&](cairo_t* cr) {
        cairo_set_antialias(cr, aa ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        impl_->applyStroke(cr);
        buildPath(cr, p);
        setSource(cr, c);
        cairo_stroke(cr);
    });
}

void GraphicsContext::fillRect(const Rect& r) {
    Path p;
    p.addRect(r);
    fillPath(p);
}

void GraphicsContext::strokeRect(const Rect& r) {
    Path p;
    p.addRect(r);
    strokePath(p);
}

void GraphicsContext::fillEllipseInRect(const Rect& r) {
    Path p;
    p.addEllipse(r);
    fillPath(p);
}

void GraphicsContext::strokeEllipseInRect(const Rect& r) {
    Path p;
    p.addEllipse(r);
    strokePath(p);
}

void GraphicsContext::strokeLineSegments(const std::vector<Point>& pairs) {
    Path p;
    // Each two points make a separate line. Testing i + 1 leaves out an odd last point and copes
    // with an empty list without underflow; five points give two lines.
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        p.moveTo(pairs[i]);
        p.lineTo(pairs[i + 1]);
    }
    strokePath(p);
}

void GraphicsContext::clearRect(const Rect& r) {
    impl_->painted = true;
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    // Goes to cairo directly, so fill colour, alpha, blend mode and shadow play no part; the cairo
    // clip still holds.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_new_path(cr);
    cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
    cairo_fill(cr);
    cairo_restore(cr);
}

void GraphicsContext::setFillColor(const Color& c) { impl_->st().fill = c; }
void GraphicsContext::setStrokeColor(const Color& c) { impl_->st().stroke = c; }
Color GraphicsContext::fillColor() const { return impl_->st().fill; }
Color GraphicsContext::strokeColor() const { return impl_->st().stroke; }
// Negative, NaN and infinite widths become 0, which applyStroke draws one device pixel wide.
void GraphicsContext::setLineWidth(double w) { impl_->st().lineWidth = std::isfinite(w) && w > 0 ? w : 0; }
double GraphicsContext::lineWidth() const { return impl_->st().lineWidth; }
void GraphicsContext::setLineCap(LineCap cap) { impl_->st().cap = cap; }
LineCap GraphicsContext::lineCap() const { return impl_->st().cap; }
void GraphicsContext::setLineJoin(LineJoin join) { impl_->st().join = join; }
LineJoin GraphicsContext::lineJoin() const { return impl_->st().join; }
void GraphicsContext::setMiterLimit(double limit) { impl_->st().miterLimit = std::isfinite(limit) ? limit : 10; }
double GraphicsContext::miterLimit() const { return impl_->st().miterLimit; }
void GraphicsContext::setFlatness(double flatness) { impl_->st().flatness = flatness; }
double GraphicsContext::flatness() const { return impl_->st().flatness; }
void GraphicsContext::setLineDash(double phase, const std::vector<double>& lengths) {
    impl_->st().dash = lengths;
    impl_->st().dashPhase = phase;
}
std::vector<double> GraphicsContext::lineDash() const { return impl_->st().dash; }
double GraphicsContext::lineDashPhase() const { return impl_->st().dashPhase; }
void GraphicsContext::setBlendMode(BlendMode mode) { impl_->st().blend = mode; }
BlendMode GraphicsContext::blendMode() const { return impl_->st().blend; }
void GraphicsContext::setAlpha(double alpha) { impl_->st().alpha = std::clamp(alpha, 0.0, 1.0); }
double GraphicsContext::alpha() const { return impl_->st().alpha; }
void GraphicsContext::setShouldAntialias(bool on) { impl_->st().antialias = on; }

void GraphicsContext::setShadow(Size offset, double blur, const Color& color) {
    auto& s = impl_->st();
    // Without blur and offset the shadow would lie right beneath the shape, and with alpha 0 it
    // would be invisible, so neither counts as a shadow.
    s.shadow = color.alpha > 0 && (blur > 0 || offset.width != 0 || offset.height != 0);
    s.shadowOffset = offset;
    s.shadowBlur = std::max(0.0, blur);
    s.shadowColor = color;
}

void GraphicsContext::clearShadow() { impl_->st().shadow = false; }

namespace {

// Indexes both lists by the colour count, so g must have passed valid(). The same pattern is
// returned to allow nesting; the caller still has to destroy it.
cairo_pattern_t* stopsPattern(cairo_pattern_t* pat, const Gradient& g) {
    for (std::size_t i = 0; i < g.count(); ++i) {
        const Color& c = g.colors()[i];
        cairo_pattern_add_color_stop_rgba(pat, std::clamp(g.locations()[i], 0.0, 1.0), c.red, c.green, c.blue, c.alpha);
    }
    return pat;
}

// Limits painting to the band of a linear gradient that the options allow.
void clipLinearBand(cairo_t* cr, Point start, Point end, unsigned options) {
    // u points along the gradient and n across it. The clip is a rectangle from s0 to s1 along u
    // and 1e5 units to each side. For (0, 0) to (100, 0) with only the before option, it covers x
    // from -100000 to 100.
    double dx = end.x - start.x, dy = end.y - start.y, len = std::hypot(dx, dy);
    if (len == 0) return;
    double ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
    const double big = 1e5;
    double s0 = (options & GradientDrawsBeforeStartLocation) ? -big : 0;
    double s1 = (options & GradientDrawsAfterEndLocation) ? len + big : len;
    cairo_new_path(cr);
    cairo_move_to(cr, start.x + ux * s0 + nx * big, start.y + uy * s0 + ny * big);
    cairo_line_to(cr, start.x + ux * s1 + nx * big, start.y + uy * s1 + ny * big);
    cairo_line_to(cr, start.x + ux * s1 - nx * big, start.y + uy * s1 - ny * big);
    cairo_line_to(cr, start.x + ux * s0 - nx * big, start.y + uy * s0 - ny * big);
    cairo_close_path(cr);
    cairo_clip(cr);
}

}  // namespace

namespace {
bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
}  // namespace

void GraphicsContext::drawLinearGradient(const Gradient& g, Point start, Point end, unsigned options) {
    if (!g.valid() || !finite(start) || !finite(end)) return;
    impl_->drawWithEffects([&](cairo_t* cr) {
        cairo_pattern_t* pat = stopsPattern(cairo_pattern_create_linear(start.x, start.y, end.x, end.y), g);
        bool before = options & GradientDrawsBeforeStartLocation, after = options & GradientDrawsAfterEndLocation;
        cairo_save(cr);
        // Equal points give no axis to spread the colours along, so nothing is painted; the
        // pattern and the saved state are still released.
        if (start == end) {
            cairo_pattern_destroy(pat);
            cairo_restore(cr);
            return;
        }
        if (before || after) {
            // PAD continues both end colours without limit. If only one side is wanted, the band
            // clip cuts off the other.
            cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
            if (!(before && after)) clipLinearBand(cr, start, end, options);
        } else {
            cairo_pattern_set_extend(pat, CAIRO_EXTEND_NONE);
            clipLinearBand(cr, start, end, options);
        }
        cairo_set_source(cr, pat);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_pattern_destroy(pat);
    });
}

void GraphicsContext::drawRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1, unsigned options) {
    // Writing !(r0 >= 0) rejects NaN along with negative radii.
    if (!g.valid() || !finite(c0) || !finite(c1) || !(r0 >= 0) || !(r1 >= 0) || std::isinf(r0) || std::isinf(r1)) return;
    impl_->drawWithEffects([&](cairo_t* cr) {
        cairo_pattern_t* pat = stopsPattern(cairo_pattern_create_radial(c0.x, c0.y, r0, c1.x, c1.y, r1), g);
        bool before = options & GradientDrawsBeforeStartLocation, after = options & GradientDrawsAfterEndLocation;
        cairo_save(cr);
        cairo_pattern_set_extend(pat, (before || after) ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
        // PAD would also paint past the end circle, so painting is held inside it.
        if (before && !after) {
            cairo_new_path(cr);
            cairo_arc(cr, c1.x, c1.y, r1, 0, 2 * M_PI);
            cairo_clip(cr);
        } else if (after && !before && r0 > 0) {
            // Cuts the start circle out of the clip area: under the even-odd rule, points inside
            // both the rectangle and the circle are left out. A start radius of 0 has no inside to
            // cut.
            double x0, y0, x1, y1;
            cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
            cairo_new_path(cr);
            cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
            // Without a new subpath, cairo_arc would add a line from the rectangle to the start of
            // the circle.
            cairo_new_sub_path(cr);
            cairo_arc(cr, c0.x, c0.y, r0, 0, 2 * M_PI);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_clip(cr);
        }
        cairo_set_source(cr, pat);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_pattern_destroy(pat);
    });
}

void GraphicsContext::drawImage(const Rect& r, const Image& image) {
    // An empty rectangle would make a zero scale below, which puts cairo into its error state.
    if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0 || r.isEmpty()) return;
    cairo_surface_t* src = cairoSurfaceForImage(image);
    int w = image.pixelWidth(), h = image.pixelHeight();
    impl_->drawWithEffects([&](cairo_t* cr) {
        cairo_save(cr);
        // The first image row goes to maxY and later rows run towards minY. A 200 by 100 image in
        // (0, 0, 100, 50) is scaled by 0.5 and -0.5: its top edge is at y = 50, its bottom edge at
        // y = 0.
        cairo_translate(cr, r.minX(), r.maxY());
        cairo_scale(cr, r.width() / w, -r.height() / h);
        fillWithSurface(cr, src, w, h);
        cairo_restore(cr);
    });
    cairo_surface_destroy(src);
}

kx::Ref<Image> GraphicsContext::makeImage() const {
    // Reads surface, so what has been drawn in a transparency layer still open is not included.
    auto img = imageFromCairoSurface(impl_->surface, scale_);
    return img;
}

// Moves the pixel memory into the image without a copy. Afterwards the context is left with a 0 by
// 0 bitmap and no store, so a second call falls back to makeImage on that empty bitmap.
kx::Ref<Image> GraphicsContext::takeImage() {
    if (!impl_->pixels) return makeImage();
    cairo_surface_flush(impl_->surface);
    const int w = impl_->width(), h = impl_->height();
    // The surface lets go of the pixels before they change hands; an empty one takes its place.
    cairo_destroy(impl_->cr);
    cairo_surface_destroy(impl_->surface);
    impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
    impl_->cr = cairo_create(impl_->surface);
    auto store = std::move(impl_->pixels);
    // An opaque bitmap's unused byte is its alpha in an image.
    if (impl_->opaque && !impl_->keepsAlpha) {
        for (std::uint32_t& px : *store) px |= 0xff000000u;
    }
    auto img = std::make_shared<Image>();
    img->width_ = w;
    img->height_ = h;
    img->scale_ = scale_;
    img->opaque_ = impl_->opaque;
    img->pixels_ = std::move(store);
    return img;
}

// x and y count device pixels from the first row in memory, which is the top one, whatever the
// transform or flip.
Color GraphicsContext::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return Color::clearColor();
    cairo_surface_flush(impl_->surface);
    auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(impl_->surface) +
                                                        std::size_t(y) * cairo_image_surface_get_stride(impl_->surface));
    std::uint32_t px = row[x];
    if (impl_->opaque) px |= 0xff000000u;
    return unpremultiply(px);
}

kx::Data GraphicsContext::pngData() const {
    auto img = makeImage();
    return img ? img->pngData() : kx::Data();
}

cairo_t* cairoContext(GraphicsContext& context) {
    // Whoever holds the cairo_t may draw with it.
    context.impl().painted = true;
    return context.impl().cr;
}

// Stays true once set: drawWithEffects, clearRect and handing out the cairo_t set it, and nothing
// here resets it.
bool mayHavePainted(GraphicsContext& context) { return context.impl().painted; }

void setCairoSourceToFill(GraphicsContext& context) {
    Color c = context.fillColor();
    cairo_set_source_rgba(context.impl().cr, c.red, c.green, c.blue, c.alpha);
}

// Lets other drawing code use the context's shadow, alpha, blend mode and mask; the rules for draw
// are those of Impl::drawWithEffects.
void drawWithEffects(GraphicsContext& context, const std::function<void(cairo_t*)>& draw) {
    context.impl().drawWithEffects(draw);
}

// ---- The per-thread context stack -------------------------------------------------------

namespace {
// stack lists the contexts in order and owns none; imageContexts owns those made by
// beginImageContext, in the same relative order. Each thread has its own pair, so no locking is
// needed.
struct ContextStack {
    std::vector<GraphicsContext*> stack;
    std::vector<std::unique_ptr<GraphicsContext>> imageContexts;
};
thread_local ContextStack tStack;
}  // namespace

// Keeps a bare pointer, so the context must outlive its place on the stack.
void pushContext(GraphicsContext& context) { tStack.stack.push_back(&context); }

void popContext() {
    if (tStack.stack.empty()) return;
    GraphicsContext* top = tStack.stack.back();
    // The stack entry goes before the owner is destroyed, so currentContext does not name a
    // context that is gone.
    tStack.stack.pop_back();
    // An image context popped this way is ended too, so it is not leaked.
    if (!tStack.imageContexts.empty() && tStack.imageContexts.back().get() == top) tStack.imageContexts.pop_back();
}

GraphicsContext* currentContext() { return tStack.stack.empty() ? nullptr : tStack.stack.back(); }

void beginImageContext(Size size, bool opaque, double scale) {
    // A scale of 0 or less means the screen's. NaN is not caught here, but the constructor turns
    // it into 1.
    if (scale <= 0) scale = Device::current().screenScale();
    auto ctx = std::make_unique<GraphicsContext>(size, scale, opaque);
    ctx->impl().imageContext = true;
    tStack.stack.push_back(ctx.get());
    tStack.imageContexts.push_back(std::move(ctx));
}

kx::Ref<Image> imageFromCurrentImageContext() {
    GraphicsContext* top = currentContext();
    if (!top || !top->impl().imageContext) return nullptr;
    if (top->pixelWidth() <= 0 || top->pixelHeight() <= 0) return nullptr;
    return top->makeImage();
}

void endImageContext() {
    GraphicsContext* top = currentContext();
    // If a context pushed by pushContext is on top, nothing ends, not even an image context
    // beneath it.
    if (!top || !top->impl().imageContext) return;
    popContext();
}

}  // namespace plat
