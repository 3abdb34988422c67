#pragma once
// A rectangle on screen: frame in its superview, bounds of its own, ordered subviews, tag,
// visibility and alpha, autoresizing of subviews when the bounds change, layout and drawing
// passes run at the end of each main run-loop turn, coordinate conversion, hit testing and the
// responder chain. Created by name as "UIView" and read or written by key.
//
// Drawing: drawRect draws into the view's backing store (an image at the screen's scale)
// during the display pass; a window composites backing stores, background colours, layer
// borders and corner clips into one image.
//
// Animations are class operations here, as on the platform: the changes made inside an
// animation apply at once, each animated change is recorded (see ViewAnimation.h) and the
// completion runs from the main run loop when the clock reaches the animation's end.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Responder.h"

namespace plat {

class Image;
class GraphicsContext;
class Window;

// How a view follows its superview's bounds when they change (bit values as the platform's).
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1 << 0,
    AutoresizingFlexibleWidth = 1 << 1,
    AutoresizingFlexibleRightMargin = 1 << 2,
    AutoresizingFlexibleTopMargin = 1 << 3,
    AutoresizingFlexibleHeight = 1 << 4,
    AutoresizingFlexibleBottomMargin = 1 << 5,
};

enum class ContentMode {
    ScaleToFill = 0, ScaleAspectFit, ScaleAspectFill, Redraw, Center, Top, Bottom, Left, Right,
    TopLeft, TopRight, BottomLeft, BottomRight,
};

// Animation curves and block-animation options (values as the platform's).
enum class AnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };
enum AnimationOptions : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionLayoutSubviews = 1 << 0,
    AnimationOptionAllowUserInteraction = 1 << 1,
    AnimationOptionBeginFromCurrentState = 1 << 2,
    AnimationOptionRepeat = 1 << 3,
    AnimationOptionAutoreverse = 1 << 4,
    AnimationOptionCurveEaseInOut = 0 << 16,
    AnimationOptionCurveEaseIn = 1 << 16,
    AnimationOptionCurveEaseOut = 2 << 16,
    AnimationOptionCurveLinear = 3 << 16,
    AnimationOptionTransitionNone = 0 << 20,
    AnimationOptionTransitionFlipFromLeft = 1 << 20,
    AnimationOptionTransitionFlipFromRight = 2 << 20,
    AnimationOptionTransitionCurlUp = 3 << 20,
    AnimationOptionTransitionCurlDown = 4 << 20,
    AnimationOptionTransitionCrossDissolve = 5 << 20,
};
enum class AnimationTransition { None = 0, FlipFromLeft = 1, FlipFromRight = 2, CurlUp = 3, CurlDown = 4 };

class View : public Responder {
    KX_DECLARE_CLASS(View)
public:
    View();
    explicit View(const Rect& frame);  // initWithFrame:
    ~View() override;

    // ---- geometry
    // The frame is derived from the center and the bounds size (no transform).
    Rect frame() const;
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return center_; }
    virtual void setCenter(Point center);

    // ---- attributes
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden);
    double alpha() const { return alpha_; }
    virtual void setAlpha(double alpha);
    // Nothing (clear) unless set.
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(const std::optional<Color>& color);
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips);
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool on) { multipleTouchEnabled_ = on; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool on) { exclusiveTouch_ = on; }
    Layer& layer() { return layer_; }
    const Layer& layer() const { return layer_; }

    // ---- hierarchy
    // Null while the superview is still being made (a view may add subviews in its
    // constructor) and once it is being destroyed.
    kx::Ref<View> superview() const;
    // Back to front.
    const std::vector<kx::Ref<View>>& subviews() const { return subviews_; }
    // The window this view is in (itself for a window), or null.
    kx::Ref<Window> window() const;
    // Adding a view that has another superview moves it; adding a view to itself or to one
    // of its own subviews raises NSInvalidArgumentException.
    void addSubview(const kx::Ref<View>& view);
    // An index past the end appends.
    void insertSubviewAtIndex(const kx::Ref<View>& view, long index);
    // A sibling that is not a subview of this view appends (above) or inserts first (below).
    void insertSubviewAboveSubview(const kx::Ref<View>& view, const kx::Ref<View>& sibling);
    void insertSubviewBelowSubview(const kx::Ref<View>& view, const kx::Ref<View>& sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const kx::Ref<View>& view);
    void sendSubviewToBack(const kx::Ref<View>& view);
    // Indexes out of range raise NSRangeException.
    void exchangeSubviewAtIndexWithSubviewAtIndex(long index1, long index2);
    bool isDescendantOfView(const View* view) const;
    // This view or the first descendant (depth first, subviews in order) with the tag.
    kx::Ref<View> viewWithTag(long tag);

    // Hooks around hierarchy changes; the defaults do nothing.
    virtual void willMoveToSuperview(View* newSuperview);
    virtual void didMoveToSuperview();
    virtual void willMoveToWindow(Window* newWindow);
    virtual void didMoveToWindow();
    virtual void didAddSubview(View* subview);
    virtual void willRemoveSubview(View* subview);

    // The object (a view controller) that comes between this view and its superview in the
    // responder chain; not retained.
    void setOwningResponder(const kx::Ref<Responder>& responder) { owningResponder_ = responder; }
    kx::Ref<Responder> owningResponder() const { return owningResponder_.lock(); }

    // ---- layout
    // Marks the view; the layout pass at the end of the run-loop turn (or layoutIfNeeded)
    // runs layoutSubviews once however often it was marked.
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view, then its subviews, where marked.
    void layoutIfNeeded();
    // The default does nothing (autoresizing already happened when the bounds changed).
    virtual void layoutSubviews();
    // The size that suits the view within `size`; the default is the current size.
    virtual Size sizeThatFits(Size size) const;
    // Resizes the bounds to sizeThatFits(current size), keeping the frame's origin.
    void sizeToFit();

    // ---- drawing
    void setNeedsDisplay();
    void setNeedsDisplayInRect(const Rect& rect);
    bool needsDisplay() const { return needsDisplay_; }
    // Draws into the current graphics context, in the view's bounds coordinates. The default
    // draws nothing.
    virtual void drawRect(const Rect& rect);
    // Runs drawRect into a new backing store now, when marked.
    void displayIfNeeded();
    // The backing store made by the last display (null when the view draws nothing).
    const kx::Ref<Image>& contents() const { return contents_; }
    // Draws this view and its subviews (background, backing store, subviews, border) into the
    // context, in this view's bounds coordinates; hidden views and views with alpha below 0.01
    // are left out. Marked views are displayed first.
    void renderInContext(GraphicsContext& context);

    // ---- coordinates (a null view means the window's coordinates)
    Point convertPointToView(Point point, const View* view) const;
    Point convertPointFromView(Point point, const View* view) const;
    Rect convertRectToView(const Rect& rect, const View* view) const;
    Rect convertRectFromView(const Rect& rect, const View* view) const;

    // ---- hit testing (points in this view's bounds coordinates)
    // The deepest visible, interaction-enabled descendant (front-most first) containing the
    // point, this view when none does, or null when the point is outside or this view takes
    // no touches (hidden, alpha below 0.01, interaction disabled).
    virtual kx::Ref<View> hitTestWithEvent(Point point, Event* event);
    virtual bool pointInsideWithEvent(Point point, Event* event);

    // ---- responder
    // The owning controller when one is set, else the superview.
    Responder* nextResponder() const override;
    // A view takes the first-responder place only while it is in a window.
    bool becomeFirstResponder() override;
    // The view in the window's tree that is the first responder, depth first, or null.
    kx::Ref<View> findFirstResponder();
    // Resigns the first responder within this view's tree; answers whether none is left.
    bool endEditing(bool force);

    // ---- tests and dumps
    // The text a tree dump shows for this view (a label's text, a button's title); none here.
    virtual std::string dumpText() const;

    // ---- animations (class operations)
    static void animateWithDurationAnimations(double duration, std::function<void()> animations);
    static void animateWithDurationAnimationsCompletion(double duration, std::function<void()> animations,
                                                        std::function<void(bool finished)> completion);
    static void animateWithDurationDelayOptionsAnimationsCompletion(
        double duration, double delay, unsigned options, std::function<void()> animations,
        std::function<void(bool finished)> completion);
    static void transitionWithViewDurationOptionsAnimationsCompletion(
        const kx::Ref<View>& view, double duration, unsigned options, std::function<void()> animations,
        std::function<void(bool finished)> completion);
    // The begin/commit form: changes between the two are animated with the settings made in
    // between.
    static void beginAnimationsContext(const std::string& animationId, const kx::Value& context);
    static void commitAnimations();
    static void setAnimationDuration(double seconds);
    static void setAnimationDelay(double seconds);
    static void setAnimationCurve(AnimationCurve curve);
    static void setAnimationBeginsFromCurrentState(bool on);
    static void setAnimationTransitionForViewCache(AnimationTransition transition, const kx::Ref<View>& view,
                                                   bool cache);
    // The delegate's will-start and did-stop selectors, as functions.
    static void setAnimationWillStartHandler(
        std::function<void(const std::string& animationId, const kx::Value& context)> handler);
    static void setAnimationDidStopHandler(
        std::function<void(const std::string& animationId, bool finished, const kx::Value& context)> handler);
    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();

    // ---- values by key: geometry as its text form ("{{x, y}, {w, h}}"), the colour as a
    // colour object (a colour name is accepted on set)
    kx::Value frameValue() const;
    void setFrameValue(kx::Value v);
    kx::Value boundsValue() const;
    void setBoundsValue(kx::Value v);
    kx::Value centerValue() const;
    void setCenterValue(kx::Value v);
    kx::Value backgroundColorValue() const;
    void setBackgroundColorValue(kx::Value v);
    int contentModeValue() const { return static_cast<int>(contentMode_); }
    void setContentModeValue(int mode) { setContentMode(static_cast<ContentMode>(mode)); }

protected:
    // Whether hit testing may descend into and return this view (beyond hidden, alpha and
    // userInteractionEnabled); a disabled control answers NO.
    virtual bool takesTouches() const { return true; }

private:
    friend class Window;
    friend class Layer;
    friend struct ViewInternals;

    void setSuperviewRaw(View* superview);
    void moveToWindow(Window* oldWindow, Window* newWindow);
    Window* windowRaw() const;
    void removeSubviewRaw(View* view);
    void insertAt(const kx::Ref<View>& view, std::size_t index);
    void resizeSubviewsWithOldSize(Size oldSize);
    void resizeWithOldSuperviewSize(Size oldSize);
    void boundsSizeChanged(Size oldSize);
    void animatedChange(const char* key, const std::string& from, const std::string& to);
    void renderTree(GraphicsContext& context);
    Point toSuperview(Point p) const;
    Point fromSuperview(Point p) const;

    Rect bounds_;
    Point center_;
    long tag_ = 0;
    bool hidden_ = false;
    double alpha_ = 1;
    std::optional<Color> backgroundColor_;
    bool clipsToBounds_ = false;
    bool userInteractionEnabled_ = true;
    unsigned autoresizingMask_ = AutoresizingNone;
    bool autoresizesSubviews_ = true;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    bool opaque_ = true;
    bool multipleTouchEnabled_ = false;
    bool exclusiveTouch_ = false;
    bool needsLayout_ = false;
    bool needsDisplay_ = true;
    bool inLayout_ = false;
    bool isWindow_ = false;
    Layer layer_{*this};
    // The superview holds this view; cleared when it lets go or is destroyed. Shared
    // references to it are taken on demand, so that adding a subview needs none.
    View* superviewRaw_ = nullptr;
    std::vector<kx::Ref<View>> subviews_;
    kx::Weak<Responder> owningResponder_;
    kx::Ref<Image> contents_;
};

}  // namespace plat
