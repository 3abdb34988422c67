/*
 * Gives a screen two picture layers, a background sent behind the other subviews and a foreground
 * brought in front of them that can react to taps. Neither layer is kept in a member: each is
 * found in the view by its tag, and made when its picture is first at hand. The resolve methods
 * turn the configured text into a picture and remember its id, so the repeated calls from
 * appearing, rotating and changed properties don't load it again. viewWillAppear() hides a layer
 * that is to enter with a transition, and viewDidAppear() shows and animates it. Taps come back
 * through the tap view's delegate calls and end in runAction().
 */
#include "engine/screens/KXLayeredImageViewController.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXRect.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/View.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

// Registers the fields and methods under the names they are reached by at run time.
// applyProperties() tests for some of these field names as plain strings, so a field renamed here
// has to be renamed there too.
KX_CLASS(KXLayeredImageViewController, KXViewController) {
    using C = KXLayeredImageViewController;
    c.field("backgroundImageUrl", &C::backgroundImageUrl_);
    c.field("backgroundImageStyleId", &C::backgroundImageStyleId_);
    c.field("backgroundImageTransition", &C::backgroundImageTransition_);
    c.field("backgroundImageTransitionMode", &C::backgroundImageTransitionMode_);
    c.field("backgroundImageTransitionDuration", &C::backgroundImageTransitionDuration_);
    c.field("backgroundImageHidden", &C::backgroundImageHidden_);
    c.field("foregroundImageUrl", &C::foregroundImageUrl_);
    c.field("foregroundImageStyleId", &C::foregroundImageStyleId_);
    c.field("foregroundImageTransition", &C::foregroundImageTransition_);
    c.field("foregroundImageTransitionMode", &C::foregroundImageTransitionMode_);
    c.field("foregroundImageTransitionDuration", &C::foregroundImageTransitionDuration_);
    c.field("foregroundImageHidden", &C::foregroundImageHidden_);
    c.field("foregroundImageActions", &C::foregroundImageActions_);
    c.field("foregroundImagePathArrays", &C::foregroundImagePathArrays_);
    c.field("foregroundImageActionShowNames", &C::foregroundImageActionShowNames_);
    c.field("foregroundImageActionShowImages", &C::foregroundImageActionShowImages_);
    c.field("foregroundImageActionShowPaths", &C::foregroundImageActionShowPaths_);
    c.field("foregroundImageSuppressBackTaps", &C::foregroundImageSuppressBackTaps_);
    c.field("foregroundImageActionStyleId", &C::foregroundImageActionStyleId_);
    c.field("foregroundImageSingleTapAction", &C::foregroundImageSingleTapAction_);
    c.field("foregroundImageDoubleTapAction", &C::foregroundImageDoubleTapAction_);
    c.field("foregroundImageTwoFingerTapAction", &C::foregroundImageTwoFingerTapAction_);
    c.field("backgroundImageStyle", &C::backgroundImageStyle_);
    c.field("foregroundImageStyle", &C::foregroundImageStyle_);
    c.field("oldBackgroundImageUrl", &C::oldBackgroundImageUrl_);
    c.field("oldForegroundImageUrl", &C::oldForegroundImageUrl_);
    c.field("backgroundImageAnimatedOnce", &C::backgroundImageAnimatedOnce_);
    c.field("foregroundImageAnimatedOnce", &C::foregroundImageAnimatedOnce_);
    methodTaking(c, "resolveBackgroundImage:", &C::resolveBackgroundImage, {{"ignored", ArgumentKind::Boolean, false}});
    methodTaking(c, "resolveForegroundImage:", &C::resolveForegroundImage, {{"ignored", ArgumentKind::Boolean, false}});
    c.method("adjustBackgroundOrientation", &C::adjustBackgroundOrientation);
    c.method("adjustForegroundOrientation", &C::adjustForegroundOrientation);
    c.method("showBackgroundImage", &C::showBackgroundImage);
    c.method("hideBackgroundImage", &C::hideBackgroundImage);
    c.method("toggleBackgroundImage", &C::toggleBackgroundImage);
    methodTaking(c, "showBackgroundImageWithTransition:", &C::showBackgroundImageWithTransition, {{"transition", ArgumentKind::Number}});
    methodTaking(c, "hideBackgroundImageWithTransition:", &C::hideBackgroundImageWithTransition, {{"transition", ArgumentKind::Number}});
    methodTaking(c, "toggleBackgroundImageWithTransition:", &C::toggleBackgroundImageWithTransition, {{"transition", ArgumentKind::Number}});
    c.method("showForegroundImage", &C::showForegroundImage);
    c.method("hideForegroundImage", &C::hideForegroundImage);
    c.method("toggleForegroundImage", &C::toggleForegroundImage);
    methodTaking(c, "showForegroundImageWithTransition:", &C::showForegroundImageWithTransition, {{"transition", ArgumentKind::Number}});
    methodTaking(c, "hideForegroundImageWithTransition:", &C::hideForegroundImageWithTransition, {{"transition", ArgumentKind::Number}});
    methodTaking(c, "toggleForegroundImageWithTransition:", &C::toggleForegroundImageWithTransition, {{"transition", ArgumentKind::Number}});
    methodTaking(c, "applyProperties:", &C::applyProperties, {{"properties", ArgumentKind::Dictionary}});
    c.conforms("KXTapImageViewDelegate");
}

namespace {

// The text a layer's picture is asked for with: the values a context put in stay apart until the
// loader places them.
Value urlOf(const std::optional<KXTemplateText>& s) { return s ? s->configured() : Value(""); }
// How the picture is told from the one shown (its text as it reads).
std::string shownOf(const std::optional<KXTemplateText>& s) { return s ? s->shown() : std::string(); }

// The variant of a resource id for the current orientation, locale and platform; a URL is its
// own.
std::string specificIdOf(const std::string& url) {
    auto resources = KXResourceManager::sharedInstance();
    if (!resources->isResourceId(Value(url))) return url;
    Value specific = resources->specificResourceId(Value(url));
    // Without a variant in text form the id itself is used, so the result is empty only for an
    // empty input or an empty variant.
    return specific.isString() ? specific.str() : url;
}

// Accepts a number or a text holding one, so 3 and "3" both give 3. Other kinds, null included,
// give 0, which the appearance code takes as no transition.
int transitionCode(const Value& v) { return v.isNumber() || v.isString() ? v.intValue() : 0; }

// The hotspots' names (resolved against the screen's item and key, as its bar's buttons' are)
// or their pictures' ids.
Ref<Array> stringsOf(const Ref<Array>& actions, bool names, const Value& item = {}, const Value& key = {}) {
    // Adds exactly one entry for each action, also for an element that is no action or has no name
    // or picture. Entry i must stay with action i, because didTapImageViewInPathIndex() uses the
    // tapped area's index to pick the action.
    auto out = Array::make();
    for (const Value& v : *actions) {
        auto action = v.as<KXConfiguredAction>();
        const std::optional<std::string>* field = nullptr;
        if (action) field = names ? &action->name_ : &action->imageUrl_;
        if (names && field && *field && !(*field)->empty()) {
            Value name = action->resolvedNameWithItemAndKeyPath(item, key);
            out->addObject(name.isString() ? name : Value(std::string()));
            continue;
        }
        // The action's picture is its configured text, read for macros where it loads.
        out->addObject(Value::configured(field && *field ? **field : std::string()));
    }
    return out;
}

}  // namespace

KXLayeredImageViewController::KXLayeredImageViewController() = default;
KXLayeredImageViewController::~KXLayeredImageViewController() = default;

// Asks isViewLoaded() first, so that looking for the layer never calls view() on a screen that has
// none yet. The result is null before the first picture is in place, and callers check for that.
Ref<KXImageView> KXLayeredImageViewController::backgroundImageView() {
    if (!isViewLoaded()) return nullptr;
    return std::dynamic_pointer_cast<KXImageView>(view()->viewWithTag(kBackgroundImageTag));
}

Ref<KXTapImageView> KXLayeredImageViewController::foregroundImageView() {
    if (!isViewLoaded()) return nullptr;
    return std::dynamic_pointer_cast<KXTapImageView>(view()->viewWithTag(kForegroundImageTag));
}

Ref<KXStyle> KXLayeredImageViewController::styleOrBuiltIn(const std::optional<std::string>& styleId,
                                                          const char* builtIn) {
    auto styles = KXStyleManager::sharedInstance();
    Ref<KXStyle> style = styleId ? styles->getStyle(Value(*styleId)) : nullptr;
    // Falls back both when no style id is set and when the style manager finds nothing under the
    // id that is set.
    return style ? style : styles->getStyle(Value(builtIn));
}

// ---- resolving the layers

// A layer whose picture is on its way is made when it comes, unless the screen has moved on to
// another picture meanwhile.
std::function<void(const Ref<plat::Image>&)> KXLayeredImageViewController::layerAgain(
    std::string KXLayeredImageViewController::*shown, const std::string& specific,
    void (KXLayeredImageViewController::*resolve)(bool)) {
    // The returned callback may be kept by the loader for long, so it holds the screen weakly. The
    // member pointers let one function serve both layers: shown is the remembered id, resolve the
    // method to run again.
    Weak<KXLayeredImageViewController> weak = std::static_pointer_cast<KXLayeredImageViewController>(self());
    return [weak, shown, specific, resolve](const Ref<plat::Image>& arrived) {
        auto screen = weak.lock();
        // Say A is requested and the screen then changes to B: the remembered id is now B, so A's
        // arrival is dropped. If it is still A, the id is cleared before resolving again, since
        // the resolve method would otherwise take A as already shown and return early.
        if (!arrived || !screen || (*screen).*shown != specific) return;
        ((*screen).*shown).clear();
        ((*screen).*resolve)(false);
    };
}

// Loads the background picture and puts it in its layer, making the layer if needed. The argument
// is not used; it only gives the method the signature that layerAgain() and the registration
// expect.
void KXLayeredImageViewController::resolveBackgroundImage(bool) {
    const std::string url = shownOf(backgroundImageUrl_);
    if (url.empty()) {
        if (isViewLoaded()) {
            if (auto v = view()->viewWithTag(kBackgroundImageTag)) v->removeFromSuperview();
        }
        // Forgetting the id along with the layer lets the same picture be set again later;
        // otherwise it would pass for already shown.
        oldBackgroundImageUrl_.clear();
        return;
    }
    const std::string specific = specificIdOf(url);
    // Appearing and rotating call this each time, so an unchanged id ends here. The id is the
    // variant for the current orientation, so a rotation that selects another variant gets past
    // this line.
    if (specific == oldBackgroundImageUrl_) return;
    Ref<plat::Image> image = UIImageAdditions::imageWithResourceIdOrUrl(
        urlOf(backgroundImageUrl_), layerAgain(&KXLayeredImageViewController::oldBackgroundImageUrl_, specific,
                               &KXLayeredImageViewController::resolveBackgroundImage));
    if (!image) {
        // The id is remembered although no picture is there yet. layerAgain() compares it when the
        // picture arrives, and until then further calls stop at the test above without asking the
        // loader again. A layer that already exists keeps its earlier picture meanwhile.
        oldBackgroundImageUrl_ = specific;
        return;
    }
    Ref<plat::View> root = view();
    Ref<KXImageView> layer = backgroundImageView();
    if (!layer) {
        layer = std::make_shared<KXImageView>(plat::Rect::zero());
        layer->setTag(kBackgroundImageTag);
        root->addSubview(layer);
    }
    // Done for a reused layer too, because subviews added or reordered since may have changed its
    // place.
    root->sendSubviewToBack(layer);
    layer->setImage(image);
    Ref<KXStyle> style = styleOrBuiltIn(backgroundImageStyleId_, kKXStyleBackImage);
    layer->setupInFrameWithStyle(getBackgroundRect(), style.get());
    // The style that was found is kept, as rotation and show or hide lay the layer out with it and
    // don't look the id up again.
    backgroundImageStyle_ = style;
    oldBackgroundImageUrl_ = specific;
}

// Works like the background's method, with one difference: an unchanged picture doesn't end it,
// because the tap areas, names and hidden flag can change while the picture stays. The layer gets
// no style or frame here; viewDidAppear() and adjustForegroundOrientation() see to that.
void KXLayeredImageViewController::resolveForegroundImage(bool) {
    const std::string url = shownOf(foregroundImageUrl_);
    if (url.empty()) {
        if (isViewLoaded()) {
            if (auto v = view()->viewWithTag(kForegroundImageTag)) v->removeFromSuperview();
        }
        oldForegroundImageUrl_.clear();
        return;
    }
    const std::string specific = specificIdOf(url);
    Ref<plat::View> root = view();
    if (specific == oldForegroundImageUrl_) {
        // Same picture, so nothing is loaded; the layer is only lifted above subviews that were
        // added after it.
        if (auto layer = foregroundImageView()) root->bringSubviewToFront(layer);
    } else {
        Ref<plat::Image> image = UIImageAdditions::imageWithResourceIdOrUrl(
            urlOf(foregroundImageUrl_), layerAgain(&KXLayeredImageViewController::oldForegroundImageUrl_, specific,
                                   &KXLayeredImageViewController::resolveForegroundImage));
        if (!image) {
            oldForegroundImageUrl_ = specific;
            // Leaves before the taps are set up. They follow when the picture arrives and
            // layerAgain() runs this method once more.
            return;
        }
        Ref<KXTapImageView> layer = foregroundImageView();
        if (!layer) {
            layer = std::make_shared<KXTapImageView>(plat::Rect::zero());
            layer->setTag(kForegroundImageTag);
            // The tap view reports to this screen, which tells its senders apart by tag in the tap
            // methods below.
            layer->setDelegate(std::dynamic_pointer_cast<KXTapImageViewDelegate>(self()));
            root->addSubview(layer);
        }
        root->bringSubviewToFront(layer);
        layer->setImage(image);
    }
    if (auto layer = foregroundImageView()) configureForegroundTaps(*layer);
    oldForegroundImageUrl_ = specific;
}

// Sets up taps from scratch on each call: areas and report switches are cleared first and then
// turned on as the current fields ask. This way an area or action that was taken away leaves
// nothing behind in a reused layer.
void KXLayeredImageViewController::configureForegroundTaps(KXTapImageView& layer) {
    layer.setTapPathArrays(nullptr);
    layer.setTapNames(nullptr);
    layer.setTapImages(nullptr);
    layer.tapStyleId = foregroundImageActionStyleId_;
    layer.showTapNames = foregroundImageActionShowNames_;
    layer.showTapImages = foregroundImageActionShowImages_;
    layer.showTapPaths = foregroundImageActionShowPaths_;
    layer.suppressBackTaps = foregroundImageSuppressBackTaps_;
    layer.reportSingleTaps = layer.reportDoubleTaps = layer.reportTwoFingerTaps = false;
    // Areas need both a picture and at least one action. Their names are resolved against the
    // current item and field, so they can differ from one call to the next.
    if (layer.image() && foregroundImageActions_ && foregroundImageActions_->count() > 0) {
        layer.setTapPathArrays(foregroundImagePathArrays_);
        layer.setTapNames(stringsOf(foregroundImageActions_, true, itemContext(), fieldContext()));
        layer.setTapImages(stringsOf(foregroundImageActions_, false));
        // Areas switch on single-tap reports by themselves, even when no single-tap action is
        // configured.
        layer.reportSingleTaps = true;
    }
    if (foregroundImageSingleTapAction_) layer.reportSingleTaps = true;
    if (foregroundImageDoubleTapAction_) layer.reportDoubleTaps = true;
    if (foregroundImageTwoFingerTapAction_) layer.reportTwoFingerTaps = true;
    // Applies the flag directly, without a transition. This is also how a hide requested before
    // the layer existed reaches it.
    layer.setHidden(foregroundImageHidden_);
    layer.setNeedsLayout();
}

// ---- rectangles and layout

plat::Rect KXLayeredImageViewController::getBackgroundRect() {
    Ref<plat::View> root = view();
    // With an extended layout the background fills what the root view lies in, or the screen's
    // bounds while the root has no superview.
    if (extendedLayout_) {
        if (auto super = root->superview()) return super->bounds();
        return KXAppDelegate::appDelegate()->orientationRelativeScreenBounds();
    }
    if (auto content = std::dynamic_pointer_cast<KXContentView>(root)) {
        plat::Rect main = content->mainFrame();
        // Keeps the main frame's size but drops its origin: a main frame at (0, 44) of 320 by 416
        // gives a background at (0, 0) of 320 by 416.
        return plat::Rect{0, 0, main.size.width, main.size.height};
    }
    return root->bounds();
}

// Unlike the background, the foreground keeps the origin of the content view's frame, covers only
// the visible part of it, and ignores extendedLayout_.
plat::Rect KXLayeredImageViewController::getForegroundRect() {
    Ref<plat::View> root = view();
    if (auto content = std::dynamic_pointer_cast<KXContentView>(root)) return content->visibleMainFrame();
    return root->bounds();
}

// Lays out the existing layer again with the style last found for it; neither the picture nor the
// style id is read anew.
void KXLayeredImageViewController::adjustBackgroundOrientation() {
    if (auto layer = backgroundImageView()) layer->setupInFrameWithStyle(getBackgroundRect(), backgroundImageStyle_.get());
}

// Uses the style stored by viewDidAppear(), which looks it up at each appearance.
void KXLayeredImageViewController::adjustForegroundOrientation() {
    if (auto layer = foregroundImageView()) layer->setupInFrameWithStyle(getForegroundRect(), foregroundImageStyle_.get());
}

// ---- show, hide, toggle

void KXLayeredImageViewController::setBackgroundHidden(bool hidden, int transition, bool toggle) {
    Ref<KXImageView> layer = backgroundImageView();
    // A toggle ignores the hidden argument and reverses what the layer shows now: a visible layer
    // gives isHidden() false, so hidden becomes true. Without a layer there is nothing to reverse,
    // and the flag stays as it was.
    if (toggle) {
        if (!layer) return;
        hidden = !layer->isHidden();
    } else {
        // Recorded before the layer is looked at, so the flag holds the request even when there is
        // no layer or it is already in the wanted state and no transition runs.
        backgroundImageHidden_ = hidden;
        if (!layer || layer->isHidden() == hidden) return;
    }
    layer->setIntoFrameHiddenWithStyleAndTransitionAndDuration(getBackgroundRect(), hidden, backgroundImageStyle_.get(),
                                                               transition, backgroundImageTransitionDuration_);
    // Needed for the toggle, whose new state is worked out above and not yet in the flag.
    backgroundImageHidden_ = hidden;
}

// Follows the same steps as setBackgroundHidden(). Here the recorded flag is read again by
// configureForegroundTaps(), so a request made while the picture is still loading takes hold when
// the layer is set up.
void KXLayeredImageViewController::setForegroundHidden(bool hidden, int transition, bool toggle) {
    Ref<KXTapImageView> layer = foregroundImageView();
    if (toggle) {
        if (!layer) return;
        hidden = !layer->isHidden();
    } else {
        foregroundImageHidden_ = hidden;
        if (!layer || layer->isHidden() == hidden) return;
    }
    layer->setIntoFrameHiddenWithStyleAndTransitionAndDuration(getForegroundRect(), hidden, foregroundImageStyle_.get(),
                                                               transition, foregroundImageTransitionDuration_);
    foregroundImageHidden_ = hidden;
}

// The six methods without an argument use the transition configured for their layer. In the
// toggles the first argument has no effect, as the direction comes from the layer.
void KXLayeredImageViewController::showBackgroundImage() { setBackgroundHidden(false, backgroundImageTransition_, false); }
void KXLayeredImageViewController::hideBackgroundImage() { setBackgroundHidden(true, backgroundImageTransition_, false); }
void KXLayeredImageViewController::toggleBackgroundImage() { setBackgroundHidden(false, backgroundImageTransition_, true); }
// The variants with an argument override the configured transition for this one call; the
// configured duration still applies.
void KXLayeredImageViewController::showBackgroundImageWithTransition(const Value& t) {
    setBackgroundHidden(false, transitionCode(t), false);
}
void KXLayeredImageViewController::hideBackgroundImageWithTransition(const Value& t) {
    setBackgroundHidden(true, transitionCode(t), false);
}
void KXLayeredImageViewController::toggleBackgroundImageWithTransition(const Value& t) {
    setBackgroundHidden(false, transitionCode(t), true);
}
void KXLayeredImageViewController::showForegroundImage() { setForegroundHidden(false, foregroundImageTransition_, false); }
void KXLayeredImageViewController::hideForegroundImage() { setForegroundHidden(true, foregroundImageTransition_, false); }
void KXLayeredImageViewController::toggleForegroundImage() { setForegroundHidden(false, foregroundImageTransition_, true); }
void KXLayeredImageViewController::showForegroundImageWithTransition(const Value& t) {
    setForegroundHidden(false, transitionCode(t), false);
}
void KXLayeredImageViewController::hideForegroundImageWithTransition(const Value& t) {
    setForegroundHidden(true, transitionCode(t), false);
}
void KXLayeredImageViewController::toggleForegroundImageWithTransition(const Value& t) {
    setForegroundHidden(false, transitionCode(t), true);
}

// ---- appearance and rotation

bool KXLayeredImageViewController::entryApplies(int mode, bool animatedOnce, bool animated) {
    // Mode 1 enters at every appearance and mode 2 only until the layer has entered once; other
    // modes follow the animated flag. In mode 2 the first appearance gives true and later ones
    // false, even when the screen itself appears animated.
    if (mode == 1) return true;
    if (mode == 2) return !animatedOnce;
    return animated;
}

void KXLayeredImageViewController::viewWillAppear(bool animated) {
    KXViewController::viewWillAppear(animated);
    resolveBackgroundImage();
    resolveForegroundImage();
    // A layer about to enter is hidden now, so that it isn't seen in place before its transition
    // starts. viewDidAppear() repeats this condition to show it again, so the two have to be
    // changed together; a layer hidden here and not matched there would stay hidden.
    if (entryApplies(backgroundImageTransitionMode_, backgroundImageAnimatedOnce_, animated) &&
        backgroundImageTransition_ != 0 && !shownOf(backgroundImageUrl_).empty()) {
        if (auto layer = backgroundImageView()) layer->setHidden(true);
    }
    if (entryApplies(foregroundImageTransitionMode_, foregroundImageAnimatedOnce_, animated) &&
        foregroundImageTransition_ != 0 && !shownOf(foregroundImageUrl_).empty()) {
        if (auto layer = foregroundImageView()) layer->setHidden(true);
    }
}

void KXLayeredImageViewController::viewDidAppear(bool animated) {
    KXViewController::viewDidAppear(animated);
    const plat::Rect frame = view()->frame();
    if (entryApplies(backgroundImageTransitionMode_, backgroundImageAnimatedOnce_, animated) &&
        backgroundImageTransition_ != 0 && !shownOf(backgroundImageUrl_).empty()) {
        if (auto layer = backgroundImageView()) {
            layer->setHidden(false);
            layer->animateInFrameEnteringWithTransitionAndDuration(frame, true, backgroundImageTransition_,
                                                                   backgroundImageTransitionDuration_);
            // Set only when a layer was there to animate. If the picture was still loading, mode 2
            // keeps its one entry for a later appearance.
            backgroundImageAnimatedOnce_ = true;
        }
    }
    if (auto layer = foregroundImageView()) {
        // The foreground gets its style and frame here whether or not it enters with a transition,
        // and before the transition, which runs in the same rectangle.
        Ref<KXStyle> style = styleOrBuiltIn(foregroundImageStyleId_, kKXStyleForeImage);
        layer->setupInFrameWithStyle(getForegroundRect(), style.get());
        foregroundImageStyle_ = style;
        if (entryApplies(foregroundImageTransitionMode_, foregroundImageAnimatedOnce_, animated) &&
            foregroundImageTransition_ != 0 && !shownOf(foregroundImageUrl_).empty()) {
            layer->setHidden(false);
            layer->animateInFrameEnteringWithTransitionAndDuration(getForegroundRect(), true,
                                                                   foregroundImageTransition_,
                                                                   foregroundImageTransitionDuration_);
            foregroundImageAnimatedOnce_ = true;
        }
    }
    // Catches an orientation that differs from the last one recorded, for instance after a turn
    // while another screen was in front. Pictures are resolved before the layout, since the new
    // orientation may call for another variant.
    if (interfaceOrientation() != lastOrientation()) {
        resolveBackgroundImage();
        resolveForegroundImage();
        adjustBackgroundOrientation();
        adjustForegroundOrientation();
        setInterfaceOrientation();
    }
}

void KXLayeredImageViewController::didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) {
    KXViewController::didRotateFromInterfaceOrientation(from);
    // Resolving comes first because the picture variant can depend on orientation. Where the
    // variant is the same, the background's resolve returns at once, and the adjust calls are what
    // fit the layers to the new size.
    resolveBackgroundImage();
    resolveForegroundImage();
    adjustBackgroundOrientation();
    adjustForegroundOrientation();
}

// Lets the base class take the properties first and then refreshes just the layers whose keys are
// among them.
void KXLayeredImageViewController::applyProperties(const Ref<Dictionary>& properties) {
    KXViewController::applyProperties(properties);
    if (!properties) return;
    // Before the view is loaded there is nothing to refresh; viewWillAppear() resolves both layers
    // from the fields later.
    if (!isViewLoaded()) return;
    if (holdsAnyKey(*properties, {"backgroundImageUrl", "backgroundImageHidden", "backgroundImageStyleId"}))
        resolveBackgroundImage();
    // The area and name keys are listed because resolveForegroundImage() sets up the taps again
    // even for an unchanged picture.
    if (holdsAnyKey(
            *properties,
            {"foregroundImageUrl", "foregroundImageStyleId", "foregroundImageHidden", "foregroundImageActions",
             "foregroundImagePathArrays", "foregroundImageActionShowNames", "foregroundImageActionShowImages",
             "foregroundImageActionShowPaths", "foregroundImageSuppressBackTaps", "foregroundImageActionStyleId"})) {
        resolveForegroundImage();
    }
    view()->setNeedsDisplay();
}

void KXLayeredImageViewController::didReceiveMemoryWarning() {
    KXViewController::didReceiveMemoryWarning();
    // With the ids forgotten, the next resolve loads both pictures again. A picture still on its
    // way is ignored if it arrives before that, as its id no longer matches. The layers themselves
    // stay in the view.
    oldBackgroundImageUrl_.clear();
    oldForegroundImageUrl_.clear();
}

// ---- taps

void KXLayeredImageViewController::didTapImageView(KXTapImageView& tapped) {
    // Reads and clears the mark in one go, so it covers a single tap only. This relies on the area
    // report arriving before the general one: a tap on an area sets the mark, skips the single-tap
    // action here, and the next tap outside the areas runs it.
    const bool areaTap = areaTapReported_;
    areaTapReported_ = false;
    if (tapped.tag() == kTitleImageTag) {
        runAction(centerTitleTapAction_, Value(tapped.self()));
    } else if (tapped.tag() == kForegroundImageTag) {
        // The tap view reports every single tap, also one that hit an area and ran that area's
        // action: the single-tap action is for taps outside the areas.
        if (!areaTap) runAction(foregroundImageSingleTapAction_, Value(tapped.self()));
    }
}

void KXLayeredImageViewController::didTapImageViewInPathIndex(KXTapImageView& tapped, long index) {
    if (tapped.tag() != kForegroundImageTag) return;
    // Set before the index is checked, so a tap on an area that has no action still counts as an
    // area tap and doesn't set off the single-tap action.
    areaTapReported_ = true;
    if (!foregroundImageActions_ || index < 0 || static_cast<std::size_t>(index) >= foregroundImageActions_->count()) {
        return;
    }
    auto action = foregroundImageActions_->objectAtIndex(static_cast<std::size_t>(index)).as<KXConfiguredAction>();
    Value rect;
    const auto& bounds = tapped.tapBounds();
    // There can be fewer bounds than actions. The action then runs with a null rectangle instead
    // of one read past the end.
    if (static_cast<std::size_t>(index) < bounds.size()) {
        auto r = std::make_shared<KXRect>();
        const plat::Rect& b = bounds[static_cast<std::size_t>(index)];
        r->x = static_cast<float>(b.origin.x);
        r->y = static_cast<float>(b.origin.y);
        r->width = static_cast<float>(b.size.width);
        r->height = static_cast<float>(b.size.height);
        rect = Value(r);
    }
    // An element of the list that is no configured action gives a null action here, as the cast
    // finds nothing.
    runAction(action, Value(tapped.self()), rect);
}

// The point is not passed on; the action gets only the tapped view as its sender. The tag test
// keeps out other tap views that report to this screen, such as the title image.
void KXLayeredImageViewController::didDoubleTapImageViewAtPoint(KXTapImageView& tapped, plat::Point) {
    if (tapped.tag() == kForegroundImageTag) runAction(foregroundImageDoubleTapAction_, Value(tapped.self()));
}

void KXLayeredImageViewController::didTwoFingerTapImageViewAtPoint(KXTapImageView& tapped, plat::Point) {
    if (tapped.tag() == kForegroundImageTag) runAction(foregroundImageTwoFingerTapAction_, Value(tapped.self()));
}

// The sender may be null, and the action then runs with a null Value as its sender.
void KXLayeredImageViewController::didTapCenterButton(Object* sender) {
    runAction(centerTitleTapAction_, sender ? Value(sender->self()) : Value());
}

void KXLayeredImageViewController::didTapTitleImage() {
    Value sender;
    // The title view stands in as the sender where the navigation item has one; otherwise the
    // sender is null.
    if (auto titleView = navigationItem()->titleView()) sender = Value(titleView);
    runAction(centerTitleTapAction_, sender);
}

// Creates the control through the class registered under its name. The result is null when there
// is no such class or it makes something else, so the caller has to check it.
Ref<plat::RefreshControl> KXLayeredImageViewController::addPullToRefresh(plat::View& scrollView) {
    const Class* refreshClass = Class::named("UIRefreshControl");
    auto control = refreshClass ? std::dynamic_pointer_cast<plat::RefreshControl>(refreshClass->create()) : nullptr;
    if (!control) return nullptr;
    // The control keeps its handler for as long as it lives, so the screen is held weakly; a pull
    // after the screen is gone does nothing.
    Weak<Object> weak = self();
    control->addAction(
        [weak](plat::Control&, plat::Event*) {
            if (auto screen = std::dynamic_pointer_cast<KXViewController>(weak.lock())) screen->refreshDataSource();
        },
        plat::ControlEventValueChanged);
    scrollView.addSubview(control);
    return control;
}

void KXLayeredImageViewController::endRefreshingUnlessSourceLoads(const Ref<plat::RefreshControl>& control) {
    // While the bound source is loading the control goes on spinning. Nothing here tries again, so
    // the method has to be called once more when loading has ended.
    if (!control || !control->isRefreshing() || boundSourceIsLoading()) return;
    control->endRefreshing();
}

}  // namespace kx
