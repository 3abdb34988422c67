#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "platform/device/Device.h"
#include "platform/graphics/CairoAccess.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ViewInternal.h"
#include "platform/ui/Window.h"

namespace plat {

KX_CLASS_NAMED(View, "UIView", Responder) {
    c.accessor("frame", &View::frameValue, &View::setFrameValue);
    c.accessor("bounds", &View::boundsValue, &View::setBoundsValue);
    c.accessor("center", &View::centerValue, &View::setCenterValue);
    c.accessor("tag", &View::tag, &View::setTag);
    c.accessor("hidden", &View::isHidden, &View::setHidden);
    c.accessor("alpha", &View::alpha, &View::setAlpha);
    c.accessor("backgroundColor", &View::backgroundColorValue, &View::setBackgroundColorValue);
    c.accessor("clipsToBounds", &View::clipsToBounds, &View::setClipsToBounds);
    c.accessor("userInteractionEnabled", &View::isUserInteractionEnabled, &View::setUserInteractionEnabled);
    c.accessor("autoresizingMask", &View::autoresizingMask, &View::setAutoresizingMask);
    c.accessor("autoresizesSubviews", &View::autoresizesSubviews, &View::setAutoresizesSubviews);
    c.accessor("contentMode", &View::contentModeValue, &View::setContentModeValue);
    c.accessor("opaque", &View::isOpaque, &View::setOpaque);
    c.accessor("multipleTouchEnabled", &View::isMultipleTouchEnabled, &View::setMultipleTouchEnabled);
}

namespace {

std::string numberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // Prefer the shortest text that reads back the same.
    for (int precision = 1; precision < 17; ++precision) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, v);
        if (std::strtod(shorter, nullptr) == v) return shorter;
    }
    return buf;
}

std::string colorText(const std::optional<Color>& c) { return c ? c->description() : "nil"; }

// Thread-local marker: set when View::drawRect itself runs, so that a view whose drawing is
// only the base class's keeps no backing store.
thread_local bool baseDrawReached = false;

// Whether the clip of the render pass under way covers each pixel wholly or not at all: the pass
// drew into a context that did not clip or mask, and no view it is in clips between pixels.
thread_local bool clipOnWholePixels = false;

bool allClear(const Image& image) {
    for (std::uint32_t px : image.pixels()) {
        if (px != 0) return false;
    }
    return true;
}

Path boundsPath(const Rect& r, double radius) {
    Path p;
    if (radius > 0) {
        double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
        p.addRoundedRect(r, rr, rr);
    } else {
        p.addRect(r);
    }
    return p;
}

// One axis of autoresizing: the change of the superview's extent is shared among the
// flexible parts (leading margin, size, trailing margin) in proportion to their current
// extents, or evenly when those are all zero.
void resizeAxis(double& pos, double& size, double oldExtent, double newExtent, bool flexLead, bool flexSize,
                bool flexTrail) {
    double delta = newExtent - oldExtent;
    if (delta == 0 || !(flexLead || flexSize || flexTrail)) return;
    double lead = pos;
    double trail = oldExtent - (pos + size);
    double parts[3] = {flexLead ? lead : 0, flexSize ? size : 0, flexTrail ? trail : 0};
    bool flex[3] = {flexLead, flexSize, flexTrail};
    double sum = parts[0] + parts[1] + parts[2];
    int count = int(flexLead) + int(flexSize) + int(flexTrail);
    double share[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (!flex[i]) continue;
        share[i] = sum != 0 ? delta * parts[i] / sum : delta / count;
    }
    pos += share[0];
    size += share[1];
}

}  // namespace

View::View() = default;

View::View(const Rect& frame) : View() {
    Rect f = frame;
    bounds_ = Rect(0, 0, f.size.width, f.size.height);
    center_ = Point{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
}

View::~View() {
    // Subviews that live on must not point at this view any more.
    for (auto& sub : subviews_) sub->superviewRaw_ = nullptr;
}

// ---- geometry

Rect View::frame() const {
    return Rect(center_.x - bounds_.size.width / 2, center_.y - bounds_.size.height / 2, bounds_.size.width,
                bounds_.size.height);
}

void View::setFrame(const Rect& f) {
    Rect old = frame();
    if (old == f) return;
    Size oldSize = bounds_.size;
    if (view_internal::animating()) view_internal::recordChange(*this, "frame", toString(old), toString(f));
    center_ = Point{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    bounds_.size = f.size;
    if (oldSize != f.size) boundsSizeChanged(oldSize);
}

void View::setBounds(const Rect& b) {
    if (b == bounds_) return;
    Size oldSize = bounds_.size;
    if (view_internal::animating()) view_internal::recordChange(*this, "bounds", toString(bounds_), toString(b));
    bounds_ = b;
    if (oldSize != b.size) {
        boundsSizeChanged(oldSize);
    } else {
        // A scrolled view lays its content out again.
        setNeedsLayout();
    }
}

void View::setCenter(Point c) {
    if (c == center_) return;
    if (view_internal::animating()) view_internal::recordChange(*this, "center", toString(center_), toString(c));
    center_ = c;
}

void View::boundsSizeChanged(Size oldSize) {
    if (autoresizesSubviews_) resizeSubviewsWithOldSize(oldSize);
    setNeedsLayout();
    if (auto* sup = superviewRaw_) sup->setNeedsLayout();
    if (contentMode_ == ContentMode::Redraw) setNeedsDisplay();
}

void View::resizeSubviewsWithOldSize(Size oldSize) {
    // Copied: a subview's resize may run code that changes the list.
    auto subs = subviews_;
    for (auto& sub : subs) sub->resizeWithOldSuperviewSize(oldSize);
}

void View::resizeWithOldSuperviewSize(Size oldSize) {
    if (autoresizingMask_ == AutoresizingNone || !superviewRaw_) return;
    Size newSize = superviewRaw_->bounds_.size;
    Rect f = frame();
    unsigned m = autoresizingMask_;
    resizeAxis(f.origin.x, f.size.width, oldSize.width, newSize.width, m & AutoresizingFlexibleLeftMargin,
               m & AutoresizingFlexibleWidth, m & AutoresizingFlexibleRightMargin);
    resizeAxis(f.origin.y, f.size.height, oldSize.height, newSize.height, m & AutoresizingFlexibleTopMargin,
               m & AutoresizingFlexibleHeight, m & AutoresizingFlexibleBottomMargin);
    setFrame(f);
}

// ---- attributes

void View::setHidden(bool hidden) {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    if (hidden && window()) {
        // A hidden view cannot keep typing focus.
        if (auto first = findFirstResponder()) first->resignFirstResponder();
    }
}

void View::setAlpha(double alpha) {
    if (alpha == alpha_) return;
    if (view_internal::animating()) view_internal::recordChange(*this, "alpha", numberText(alpha_), numberText(alpha));
    alpha_ = alpha;
}

void View::setBackgroundColor(const std::optional<Color>& color) {
    if (color == backgroundColor_) return;
    if (view_internal::animating()) {
        view_internal::recordChange(*this, "backgroundColor", colorText(backgroundColor_), colorText(color));
    }
    backgroundColor_ = color;
}

void View::setClipsToBounds(bool clips) { clipsToBounds_ = clips; }

void View::setContentMode(ContentMode mode) { contentMode_ = mode; }

kx::Value View::frameValue() const { return kx::Value(toString(frame())); }
void View::setFrameValue(kx::Value v) { setFrame(rectFromString(v.str())); }
kx::Value View::boundsValue() const { return kx::Value(toString(bounds_)); }
void View::setBoundsValue(kx::Value v) { setBounds(rectFromString(v.str())); }
kx::Value View::centerValue() const { return kx::Value(toString(center_)); }
void View::setCenterValue(kx::Value v) { setCenter(pointFromString(v.str())); }
kx::Value View::backgroundColorValue() const { return boxColor(backgroundColor_); }
void View::setBackgroundColorValue(kx::Value v) {
    if (v.isNil()) return setBackgroundColor(std::nullopt);
    auto c = unboxColor(v);
    if (!c && v.isString()) c = Color::named(v.str());
    if (!c) {
        kx::throwException(kx::kNSInvalidArgumentException,
                           "backgroundColor takes a colour, not " + v.className());
    }
    setBackgroundColor(c);
}

// ---- layer

void Layer::setCornerRadius(double radius) { cornerRadius_ = std::max(0.0, radius); }
void Layer::setBorderWidth(double width) { borderWidth_ = std::max(0.0, width); }
void Layer::setBorderColor(const Color& color) { borderColor_ = color; }
bool Layer::masksToBounds() const { return owner_.clipsToBounds(); }
void Layer::setMasksToBounds(bool masks) { owner_.setClipsToBounds(masks); }

// ---- hierarchy

kx::Ref<View> View::superview() const {
    // Empty before the superview is shared and after its last owner let go, so a subview
    // never hands out a superview that is being made or destroyed.
    if (!superviewRaw_) return nullptr;
    return std::static_pointer_cast<View>(superviewRaw_->weak_from_this().lock());
}

Window* View::windowRaw() const {
    const View* v = this;
    while (v->superviewRaw_) v = v->superviewRaw_;
    return v->isWindow_ ? static_cast<Window*>(const_cast<View*>(v)) : nullptr;
}

kx::Ref<Window> View::window() const {
    Window* w = windowRaw();
    return w ? std::static_pointer_cast<Window>(w->self()) : nullptr;
}

bool View::isDescendantOfView(const View* view) const {
    for (const View* v = this; v; v = v->superviewRaw_) {
        if (v == view) return true;
    }
    return false;
}

void View::insertAt(const kx::Ref<View>& view, std::size_t index) {
    if (!view) return;
    if (view.get() == this || isDescendantOfView(view.get())) {
        kx::throwException(kx::kNSInvalidArgumentException, "a view cannot be added to itself or to one of its subviews");
    }
    kx::Ref<View> keep = view;  // removal from the old superview may drop the last reference
    Window* oldWindow = view->windowRaw();
    Window* newWindow = windowRaw();
    if (view->superviewRaw_ == this) {
        // Reordering within the same superview.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        std::size_t from = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        if (index > from) --index;
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + static_cast<long>(index), keep);
        return;
    }
    view->willMoveToSuperview(this);
    if (oldWindow != newWindow) view->moveToWindow(oldWindow, newWindow);
    if (View* old = view->superviewRaw_) old->removeSubviewRaw(view.get());
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<long>(index), keep);
    view->superviewRaw_ = this;
    view->setNeedsLayout();
    view->didMoveToSuperview();
    didAddSubview(view.get());
    if (oldWindow != newWindow) {
        struct Notify {
            static void did(View& v) {
                v.didMoveToWindow();
                auto subs = v.subviews_;
                for (auto& s : subs) did(*s);
            }
        };
        Notify::did(*view);
    }
    setNeedsLayout();
}

void View::moveToWindow(Window* oldWindow, Window* newWindow) {
    (void)oldWindow;
    willMoveToWindow(newWindow);
    if (!newWindow) {
        // Leaving the screen: a responder inside cannot keep the first-responder place.
        if (isFirstResponder()) resignFirstResponder();
    } else {
        needsDisplay_ = true;
    }
    auto subs = subviews_;
    for (auto& s : subs) s->moveToWindow(oldWindow, newWindow);
}

void View::removeSubviewRaw(View* view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [view](const kx::Ref<View>& v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    willRemoveSubview(view);
    view->superviewRaw_ = nullptr;
    subviews_.erase(it);
    setNeedsLayout();
}

void View::addSubview(const kx::Ref<View>& view) { insertAt(view, subviews_.size()); }

void View::insertSubviewAtIndex(const kx::Ref<View>& view, long index) {
    insertAt(view, index < 0 ? 0 : static_cast<std::size_t>(index));
}

void View::insertSubviewAboveSubview(const kx::Ref<View>& view, const kx::Ref<View>& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    if (!sibling || it == subviews_.end()) return insertAt(view, subviews_.size());
    insertAt(view, static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelowSubview(const kx::Ref<View>& view, const kx::Ref<View>& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    if (!sibling || it == subviews_.end()) return insertAt(view, 0);
    insertAt(view, static_cast<std::size_t>(it - subviews_.begin()));
}

void View::removeFromSuperview() {
    View* sup = superviewRaw_;
    if (!sup) return;
    auto keep = std::static_pointer_cast<View>(self());
    Window* oldWindow = windowRaw();
    willMoveToSuperview(nullptr);
    if (oldWindow) moveToWindow(oldWindow, nullptr);
    sup->removeSubviewRaw(this);
    didMoveToSuperview();
    if (oldWindow) {
        struct Notify {
            static void did(View& v) {
                v.didMoveToWindow();
                auto subs = v.subviews_;
                for (auto& s : subs) did(*s);
            }
        };
        Notify::did(*this);
    }
}

void View::bringSubviewToFront(const kx::Ref<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (!view || it == subviews_.end()) return;
    std::rotate(it, it + 1, subviews_.end());
}

void View::sendSubviewToBack(const kx::Ref<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (!view || it == subviews_.end()) return;
    std::rotate(subviews_.begin(), it, it + 1);
}

void View::exchangeSubviewAtIndexWithSubviewAtIndex(long i1, long i2) {
    long n = static_cast<long>(subviews_.size());
    if (i1 < 0 || i2 < 0 || i1 >= n || i2 >= n) {
        kx::throwException(kx::kNSRangeException, "subview index " + std::to_string(std::max(i1, i2)) +
                                                      " beyond bounds [0 .. " + std::to_string(n - 1) + "]");
    }
    std::swap(subviews_[static_cast<std::size_t>(i1)], subviews_[static_cast<std::size_t>(i2)]);
}

kx::Ref<View> View::viewWithTag(long tag) {
    if (tag_ == tag) return std::static_pointer_cast<View>(self());
    for (auto& sub : subviews_) {
        if (auto found = sub->viewWithTag(tag)) return found;
    }
    return nullptr;
}

void View::willMoveToSuperview(View*) {}
void View::didMoveToSuperview() {}
void View::willMoveToWindow(Window*) {}
void View::didMoveToWindow() {}
void View::didAddSubview(View*) {}
void View::willRemoveSubview(View*) {}

// ---- layout

void View::setNeedsLayout() {
    needsLayout_ = true;
    view_internal::scheduleUpdate();
}

void View::layoutIfNeeded() {
    if (needsLayout_ && !inLayout_) {
        needsLayout_ = false;
        inLayout_ = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{inLayout_};
        layoutSubviews();
    }
    auto subs = subviews_;
    for (auto& sub : subs) sub->layoutIfNeeded();
}

void View::layoutSubviews() {}

Size View::sizeThatFits(Size) const { return bounds_.size; }

void View::sizeToFit() {
    Rect f = frame();
    f.size = sizeThatFits(bounds_.size);
    setFrame(f);
}

// ---- drawing

void View::setNeedsDisplay() {
    needsDisplay_ = true;
    view_internal::scheduleUpdate();
}

void View::setNeedsDisplayInRect(const Rect&) { setNeedsDisplay(); }

void View::drawRect(const Rect&) { baseDrawReached = true; }

// What drawing a view into a picture and the display pass share about backing stores.
struct ViewInternals {
    // A label or table cell that draws straight into the picture it is shown in when it can
    // (see drawsStraightInto) and makes a backing store only for a picture it cannot.
    static bool drawsStraight(const View& view) {
        if (auto* label = dynamic_cast<const Label*>(&view)) return label->drawsStraight();
        if (auto* cell = dynamic_cast<const TableViewCell*>(&view)) return cell->drawsStraight();
        return false;
    }

    // Whether the view's backing store would land on whole pixels of the context at the
    // store's own scale and be composited plainly: drawing into the context there makes the
    // very pixels that drawing into the store and compositing it would, without blanking a
    // store and compositing it.
    static bool drawsStraightInto(const View& view, GraphicsContext& context) {
        if (!drawsStraight(view) || !composesPlainly(context)) return false;
        cairo_matrix_t m;
        cairo_get_matrix(cairoContext(context), &m);
        return onWholePixels(view.bounds_, m);
    }

    // Whether drawing into the context lands as drawn: no global alpha, no other blend mode.
    static bool composesPlainly(GraphicsContext& context) {
        return context.alpha() == 1 && context.blendMode() == BlendMode::Normal;
    }

    // Whether `m` maps the rect onto whole pixels at the store's own scale.
    static bool onWholePixels(const Rect& b, const cairo_matrix_t& m) {
        const double s = Device::current().screenScale();
        if (m.xx != s || m.yy != s || m.xy != 0 || m.yx != 0) return false;
        const double x = m.x0 + s * b.minX(), y = m.y0 + s * b.minY(), w = s * b.width(), h = s * b.height();
        auto whole = [](double v) { return std::isfinite(v) && v == std::floor(v); };
        return w > 0 && h > 0 && whole(x) && whole(y) && whole(w) && whole(h);
    }

    // Whether the view, drawn straight, paints every pixel of its bounds opaquely by itself.
    static bool paintsOverItsBounds(const View& view) {
        auto* cell = dynamic_cast<const TableViewCell*>(&view);
        return cell && cell->paintsBoundsOpaquely();
    }

    // Whether what is drawn after the view's background covers every pixel of it with opaque
    // paint, so that painting it would change no pixel of the picture: the view's own drawing
    // (drawn straight), or subviews drawn straight side by side across the whole bounds (the
    // rows of a table scrolled through its data). A scrolled table's frame painted its whole
    // background under rows that hide it.
    // Paint under a clip that cuts through a pixel blends into it what was below, so only a clip
    // on whole pixels lets such a pixel go unpainted.
    static bool backgroundHidden(const View& view, GraphicsContext& context, bool straight) {
        // Rounded corners cut pixels: the view's clip would blend its own drawing into the
        // background there, and its background would show between rounded subviews.
        if (!clipOnWholePixels || view.layer_.cornerRadius() > 0) return false;
        if (straight && paintsOverItsBounds(view)) return true;
        if (view.subviews_.empty() || !composesPlainly(context)) return false;
        cairo_matrix_t m;
        cairo_get_matrix(cairoContext(context), &m);
        const Rect b = view.bounds_;
        if (!onWholePixels(b, m)) return false;
        // Spans of rows across the whole width, as the subviews are laid out (top to bottom
        // for a table, in any order otherwise).
        thread_local std::vector<std::pair<double, double>> spans;
        spans.clear();
        for (const auto& sub : view.subviews_) {
            if (sub->hidden_ || sub->alpha_ < 1 || sub->layer_.cornerRadius() > 0) continue;
            const Rect f = sub->frame();
            if (f.minX() > b.minX() || f.maxX() < b.maxX() || f.maxY() <= b.minY() || f.minY() >= b.maxY()) continue;
            if (!drawsStraight(*sub) || !paintsOverItsBounds(*sub)) continue;
            // The transform the subview is drawn with (renderTree's translation, as cairo
            // composes it).
            const double tx = f.origin.x - sub->bounds_.origin.x, ty = f.origin.y - sub->bounds_.origin.y;
            cairo_matrix_t at = m;
            at.x0 = tx * m.xx + ty * m.xy + m.x0;
            at.y0 = tx * m.yx + ty * m.yy + m.y0;
            if (!onWholePixels(sub->bounds_, at)) continue;
            spans.emplace_back(f.minY(), f.maxY());
        }
        if (spans.empty()) return false;
        std::sort(spans.begin(), spans.end());
        double covered = b.minY();
        for (const auto& [top, bottom] : spans) {
            if (top > covered) return false;
            covered = std::max(covered, bottom);
            if (covered >= b.maxY()) return true;
        }
        return false;
    }

    // Draws the view into a new backing store (or its last one, when nothing else holds it).
    static void display(View& view) {
        view.needsDisplay_ = false;
        const Size size = view.bounds_.size;
        // The base classes draw nothing: no bitmap is made for them (a window's would be the
        // size of the screen on every display).
        const std::type_info& type = typeid(view);
        bool drawsNothing = type == typeid(View) || type == typeid(Window) || type == typeid(Control);
        if (drawsNothing || !(size.width > 0 && size.height > 0)) {
            view.contents_.reset();
            return;
        }
        GraphicsContext context(size, Device::current().screenScale(), false, std::move(view.contents_));
        view.contents_.reset();
        context.translateCTM(-view.bounds_.origin.x, -view.bounds_.origin.y);
        bool onlyBase = false;
        {
            pushContext(context);
            struct Pop {
                ~Pop() { popContext(); }
            } pop;
            bool outer = baseDrawReached;
            baseDrawReached = false;
            view.drawRect(view.bounds_);
            onlyBase = baseDrawReached;
            baseDrawReached = outer;
        }
        // A view whose drawing was the base class's alone keeps no backing store when it left
        // it clear. A store nothing painted into is known clear without reading it: reading a
        // screen-sized store that was never touched faults in every page of it.
        const bool painted = mayHavePainted(context);
        auto image = context.takeImage();
        if (onlyBase && (!painted || allClear(*image))) image.reset();
        view.contents_ = std::move(image);
    }

    // Renders the tree of `root` into the context; `unclipped` when the context neither clips
    // nor masks.
    static void render(View& root, GraphicsContext& context, bool unclipped);

    // Draws the view's own drawing straight into the context, clipped to where its backing
    // store would lie. The store would be out of date after this: it is let go.
    static void drawStraight(View& view, GraphicsContext& context) {
        view.contents_.reset();
        view.needsDisplay_ = true;
        context.saveGState();
        context.clipToRect(view.bounds_);
        pushContext(context);
        struct Pop {
            ~Pop() { popContext(); }
        } pop;
        bool outer = baseDrawReached;
        view.drawRect(view.bounds_);
        baseDrawReached = outer;
        context.restoreGState();
    }
};

void View::displayIfNeeded() {
    // The last backing store is drawn over again when nothing else holds it (a picture taken of
    // it keeps it, and a new one is made).
    if (needsDisplay_ && !ViewInternals::drawsStraight(*this)) ViewInternals::display(*this);
}

namespace {
// Sets the flag for a scope and puts its former value back.
struct FlagScope {
    bool& flag;
    bool outer;
    FlagScope(bool& f, bool value) : flag(f), outer(f) { flag = value; }
    ~FlagScope() { flag = outer; }
};
}  // namespace

void ViewInternals::render(View& root, GraphicsContext& context, bool unclipped) {
    FlagScope clip{clipOnWholePixels, unclipped};
    pushContext(context);
    struct Pop {
        ~Pop() { popContext(); }
    } pop;
    root.renderTree(context);
}

// The context may clip or mask between pixels.
void View::renderInContext(GraphicsContext& context) { ViewInternals::render(*this, context, false); }

void view_internal::renderIntoUnclippedContext(View& root, GraphicsContext& context) {
    ViewInternals::render(root, context, true);
}

void View::renderTree(GraphicsContext& context) {
    if (hidden_ || alpha_ < 0.01) return;
    const bool straight = ViewInternals::drawsStraightInto(*this, context);
    if (!straight && needsDisplay_) ViewInternals::display(*this);
    const Rect b = bounds_;
    const double radius = layer_.cornerRadius();
    context.saveGState();
    // A view fades as one picture with its subviews: overlapping subviews of a half-faded
    // view do not show through each other.
    const bool faded = alpha_ < 1;
    if (faded) {
        context.setAlpha(alpha_);
        context.beginTransparencyLayer();
    }
    if (backgroundColor_ && !backgroundColor_->isClear() && !ViewInternals::backgroundHidden(*this, context, straight)) {
        context.setFillColor(*backgroundColor_);
        context.fillPath(boundsPath(b, radius));
    }
    context.saveGState();
    FlagScope clipScope{clipOnWholePixels, clipOnWholePixels};
    if (clipsToBounds_) {
        context.clipToPath(boundsPath(b, radius));
        if (clipOnWholePixels) {
            cairo_matrix_t m;
            cairo_get_matrix(cairoContext(context), &m);
            clipOnWholePixels = radius <= 0 && ViewInternals::onWholePixels(b, m);
        }
    }
    if (straight) ViewInternals::drawStraight(*this, context);
    else if (contents_) contents_->drawInRect(b);
    // Copied: drawing code may change the tree while it is walked.
    auto subs = subviews_;
    for (auto& sub : subs) {
        context.saveGState();
        Rect f = sub->frame();
        context.translateCTM(f.origin.x - sub->bounds_.origin.x, f.origin.y - sub->bounds_.origin.y);
        sub->renderTree(context);
        context.restoreGState();
    }
    context.restoreGState();
    double bw = layer_.borderWidth();
    if (bw > 0) {
        Rect inner = b.insetBy(bw / 2, bw / 2);
        if (!inner.isNull()) {
            context.setStrokeColor(layer_.borderColor());
            context.setLineWidth(bw);
            context.strokePath(boundsPath(inner, std::max(0.0, radius - bw / 2)));
        }
    }
    if (faded) context.endTransparencyLayer();
    context.restoreGState();
}

// ---- coordinates

Point View::toSuperview(Point p) const {
    Rect f = frame();
    return Point{p.x - bounds_.origin.x + f.origin.x, p.y - bounds_.origin.y + f.origin.y};
}

Point View::fromSuperview(Point p) const {
    Rect f = frame();
    return Point{p.x - f.origin.x + bounds_.origin.x, p.y - f.origin.y + bounds_.origin.y};
}


Point View::convertPointToView(Point point, const View* view) const {
    const View* root = nullptr;
    Point p = point;
    const View* cur = this;
    while (cur->superviewRaw_) {
        p = cur->toSuperview(p);
        cur = cur->superviewRaw_;
    }
    root = cur;
    if (!view) return p;
    // Down from the common root into `view`: collect the chain first.
    std::vector<const View*> chain;
    const View* targetRoot = view;
    for (const View* v = view; v; v = v->superviewRaw_) {
        chain.push_back(v);
        targetRoot = v;
    }
    if (targetRoot != root && root->isWindow_ && targetRoot->isWindow_) {
        // Between windows: through screen coordinates.
        p = root->toSuperview(p);
        p = targetRoot->fromSuperview(p);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (*it == targetRoot) continue;
        p = (*it)->fromSuperview(p);
    }
    return p;
}

Point View::convertPointFromView(Point point, const View* view) const {
    if (view) return view->convertPointToView(point, this);
    // From the coordinates of this view's root (its window) down to this view.
    std::vector<const View*> chain;
    for (const View* v = this; v->superviewRaw_; v = v->superviewRaw_) chain.push_back(v);
    Point p = point;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->fromSuperview(p);
    return p;
}

Rect View::convertRectToView(const Rect& rect, const View* view) const {
    Rect r = rect.standardized();
    Point a = convertPointToView(r.origin, view);
    Point b = convertPointToView(Point{r.maxX(), r.maxY()}, view);
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

Rect View::convertRectFromView(const Rect& rect, const View* view) const {
    Rect r = rect.standardized();
    Point a = convertPointFromView(r.origin, view);
    Point b = convertPointFromView(Point{r.maxX(), r.maxY()}, view);
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

// ---- hit testing

kx::Ref<View> View::hitTestWithEvent(Point point, Event* event) {
    if (hidden_ || alpha_ < 0.01 || !userInteractionEnabled_ || !takesTouches()) return nullptr;
    if (!pointInsideWithEvent(point, event)) return nullptr;
    auto subs = subviews_;
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        if (auto hit = (*it)->hitTestWithEvent((*it)->fromSuperview(point), event)) return hit;
    }
    return std::static_pointer_cast<View>(self());
}

bool View::pointInsideWithEvent(Point point, Event*) { return bounds_.contains(point); }

// ---- responder

Responder* View::nextResponder() const {
    if (auto owner = owningResponder_.lock()) return owner.get();
    return superviewRaw_;
}

bool View::becomeFirstResponder() {
    if (!windowRaw()) return false;
    return Responder::becomeFirstResponder();
}

kx::Ref<View> View::findFirstResponder() {
    if (isFirstResponder()) return std::static_pointer_cast<View>(self());
    for (auto& sub : subviews_) {
        if (auto found = sub->findFirstResponder()) return found;
    }
    return nullptr;
}

bool View::endEditing(bool force) {
    auto first = findFirstResponder();
    if (!first) return true;
    if (first->resignFirstResponder()) return true;
    // Forced: the place is taken even from a responder that refuses to give it up.
    if (force) clearFirstResponder();
    return !first->isFirstResponder();
}

std::string View::dumpText() const { return {}; }

}  // namespace plat
