/*
 * Shows one zoomable picture, taken from a configured URL or from the current item of a data
 * source, and steps through the items when the source is a list. processData and the data source
 * notices feed the list to sortManager_, whose focus item decides what focusItem returns;
 * setupView then draws the picture, the hotspots and the tap settings, and resolveTitle writes the
 * position. Source notices, finished loads, steps and changed properties end in setupView, so it
 * has to bear being run again at any time. The holder reports taps back here, where a configured
 * action goes before the built-in zoom.
 */
#include "engine/screens/KXImageViewController.h"

#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXRect.h"
#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXSortManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXNamedCall.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/MethodArguments.h"

namespace kx {

using NSStringAdditions::isEmpty;

KX_CLASS(KXImageViewController, KXLayeredImageViewController) {
    using C = KXImageViewController;
    c.field("imageUrl", &C::imageUrl_);
    c.field("imageKeyPath", &C::imageKeyPath_);
    c.field("styleId", &C::styleId_);
    c.field("imageActions", &C::imageActions_);
    c.field("imagePathArrays", &C::imagePathArrays_);
    c.field("imageActionShowNames", &C::imageActionShowNames_);
    c.field("imageActionShowImages", &C::imageActionShowImages_);
    c.field("imageActionShowPaths", &C::imageActionShowPaths_);
    c.field("imageActionStyleId", &C::imageActionStyleId_);
    c.field("imageSingleTapAction", &C::imageSingleTapAction_);
    c.field("imageDoubleTapAction", &C::imageDoubleTapAction_);
    c.field("imageTwoFingerTapAction", &C::imageTwoFingerTapAction_);
    c.field("autoZoom", &C::autoZoom_);
    c.field("minZoom", &C::minZoom_);
    c.field("maxZoom", &C::maxZoom_);
    c.field("zoomFull", &C::zoomFull_);
    c.field("zoomStep", &C::zoomStep_);
    c.field("filterType", &C::filterType_);
    c.getter("isZoomed", &C::isZoomed);
    c.getter("lastKnownIndex", &C::lastKnownIndex);
    c.getter("manageTitle", &C::manageTitle);
    c.getter("focusItem", &C::focusItem);
    // Answers with the same item as focusItem, so what reads this key follows prev and next.
    c.getter("itemContext", &C::focusItem);
    c.method("processData", &C::processData);
    c.method("refreshDataSource", &C::refreshDataSource);
    c.method("setupView", &C::setupView);
    c.method("resolveTitle", &C::resolveTitle);
    c.method("prev", &C::prev);
    c.method("next", &C::next);
    methodTaking(c, "prevAndApplyProperties:", &C::prevAndApplyProperties, {{"properties", ArgumentKind::Dictionary}});
    methodTaking(c, "nextAndApplyProperties:", &C::nextAndApplyProperties, {{"properties", ArgumentKind::Dictionary}});
    c.method("zoomHome", &C::zoomHome);
    methodTaking(c, "zoomIn:", &C::zoomIn, {{"factor", ArgumentKind::Number}});
    methodTaking(c, "zoomOut:", &C::zoomOut, {{"factor", ArgumentKind::Number}});
    methodTaking(c, "zoomToRect:", &C::zoomToRect, {{"rect", ArgumentKind::Record, true, "KXRect"}});
    methodTaking(c, "zoomToRectAndMask:", &C::zoomToRectAndMask, {{"rect", ArgumentKind::Record, true, "KXRect"}});
    methodTaking(c, "applyProperties:", &C::applyProperties, {{"properties", ArgumentKind::Dictionary}});
    c.conforms("KXZoomingImageHolderDelegate");
}

namespace {

// What a list focus shows while the sort manager holds nothing: one shared empty item.
const Value& emptyItem() {
    // Never destroyed: images load on threads the application detached, which may read it while
    // static objects are torn down at exit.
    static const auto& empty = *new Value(Dictionary::make());
    return empty;
}

// Gives null for a value that is no object or an object of another class. The pointer owns nothing
// and is good only while the value keeps its object.
KXDataSource* asSource(const Value& v) { return v.isObject() ? dynamic_cast<KXDataSource*>(v.object().get()) : nullptr; }

// The hotspots' names (resolved against the screen's item and key, as its bar's buttons' are)
// or their pictures' ids.
Ref<Array> actionTexts(const Ref<Array>& actions, bool names, const Value& item = {}, const Value& key = {}) {
    // Each entry of the actions adds one entry here, even if it is no KXConfiguredAction, because
    // texts, path arrays and taps are matched by index.
    auto out = Array::make();
    for (const Value& v : *actions) {
        auto action = v.as<KXConfiguredAction>();
        // Stays null when the entry is not an action; an action whose text is unset gives a
        // pointer to an empty optional. Both end as an empty text.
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

Value kxRect(const plat::Rect& r) {
    auto rect = std::make_shared<KXRect>();
    rect->x = static_cast<float>(r.origin.x);
    rect->y = static_cast<float>(r.origin.y);
    rect->width = static_cast<float>(r.size.width);
    rect->height = static_cast<float>(r.size.height);
    return Value(rect);
}

}  // namespace

// sortManager_ is not made here but by processData or the first source notice, so the other
// methods test it for null.
KXImageViewController::KXImageViewController() : imageActions_(Array::make()), imagePathArrays_(Array::make()) {}

KXImageViewController::~KXImageViewController() = default;

bool KXImageViewController::isZoomed() const { return holder_ && holder_->isZoomed(); }

// ---- view

void KXImageViewController::loadView() {
    willLoadView();
    auto content = std::static_pointer_cast<KXContentView>(standardContentView());
    holder_ = std::make_shared<KXZoomingImageHolder>(content->frame());
    holder_->setHolderDelegate(std::dynamic_pointer_cast<KXZoomingImageHolderDelegate>(self()));
    holder_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    content->setMainView(holder_);
    // The same holder is main view and scroll view, since it does the zooming itself.
    content->setScrollView(holder_);
    content->setNeedsLayout();
}

void KXImageViewController::viewWillAppear(bool animated) {
    // A title or title template that is present now ends the counted title. The test comes before
    // processData, because resolveTitle there may set a title of its own.
    if (!title().empty() || (titleTemplate_ && !titleTemplate_->empty())) manageTitle_ = false;
    processData();
    KXLayeredImageViewController::viewWillAppear(animated);
}

// ---- data

Value KXImageViewController::focusItem() {
    // While the sort manager holds items, its focus item counts, and that may be nil. Otherwise a
    // single focus object is the item itself, and a list not yet distributed shows the shared
    // empty item.
    if (sortManager_ && sortManager_->unfilteredCount_ > 0) return sortManager_->focusItem_;
    Value focus = focusDataSource();
    return focus.array() ? emptyItem() : focus;
}

void KXImageViewController::refocus(const Value& focus) {
    // Needs sortManager_, which both callers make first. An equal item keeps the current focus as
    // it is.
    if (KXEqual(focus, sortManager_->focusItem_)) return;
    // An item the sort manager does not know clears the focus instead of leaving it on the earlier
    // item.
    sortManager_->focusItem_ = sortManager_->sortIndexForItem(focus) != KXSortManager::kNotFound ? focus : Value();
}

void KXImageViewController::processData() {
    if (!sortManager_) sortManager_ = std::make_unique<KXSortManager>();
    Value focus = focusDataSource();
    if (!focus.array()) {
        refocus(focus);
    } else if (focus.array()->count() > 0 && sortManager_->unfilteredCount_ == 0) {
        sortManager_->compareNonTextAsText_ = true;
        sortManager_->sortAndDistributeItemsAmongSections(focus.array());
        sortManager_->focusItem_ = sortManager_->firstItem_;
    }
    setupView();
    // setupView writes the title too, but returns early while there is no holder; this call covers
    // that case.
    resolveTitle();
}

void KXImageViewController::onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) {
    KXLayeredImageViewController::onDataSourceUpdatedWithShareKey(sourceId, shareKey);
    if (!sortManager_) sortManager_ = std::make_unique<KXSortManager>();
    Value focus = focusDataSource();
    if (focus.array()) {
        // Unlike processData, a notice distributes the list even when one is already held, and the
        // focus goes back to the first item: a user at the third of five items is at the first
        // after the update.
        sortManager_->compareNonTextAsText_ = true;
        sortManager_->sortAndDistributeItemsAmongSections(focus.array());
        sortManager_->focusItem_ = sortManager_->firstItem_;
    } else {
        refocus(focus);
    }
    setupView();
    resolveErrorView();
}

void KXImageViewController::refreshDataSource() {
    KXLayeredImageViewController::refreshDataSource();
    // Draws with the items held so far; a list that arrives later is taken in by
    // onDataSourceUpdatedWithShareKey.
    setupView();
    resolveTitle();
}

void KXImageViewController::setupView() {
    // The view may not be loaded yet when a notice or a property change gets here.
    if (!holder_) return;
    // Binding: wait for a loading source.
    Value source = resolvedDataSource();
    if (asSource(source)) {
        auto store = KXDataStore::sharedInstance();
        Value sourceId = store->getSourceIdForSource(source);
        if (!isEmpty(sourceId)) {
            // Asks for a notice when the source changes; it comes in through
            // onDataSourceUpdatedWithShareKey, which draws again. A source without an id is not
            // registered.
            store->notifyWhenDataSourceUpdatedForSourceWithShareKey(self(), sourceId, store->getShareKeyForSource(source));
            // As this method runs often, an indicator that is already showing is not started a
            // second time.
            if (asSource(source)->isLoading() && !isActivityIndicatorShowing()) {
                enableActivityIndicator();
                showActivityIndicator();
            }
        }
    }

    // The picture.
    Value item = focusItem();
    // A configured URL goes before imageKeyPath_, which is read only when there is none.
    if (isEmpty(imageUrl_ ? Value(*imageUrl_) : Value())) {
        const bool hasItem = !item.isNil();
        if (hasItem && imageKeyPath_ && !imageKeyPath_->empty()) {
            Value value = KXValueForKeyPath(item, *imageKeyPath_);
            if (value.isString()) {
                // A text found under the key path is taken as a URL, an image object is shown as
                // it is, and anything else is logged while the holder keeps its earlier picture.
                holder_->setImageUrl(value.str());
            } else if (auto image = value.as<plat::Image>()) {
                holder_->setImage(image);
            } else {
                _KXLogVerbose(1, "KXImageViewController: imageKeyPath (%@) does not indicate a string url or image in "
                                 "current item",
                              Value(*imageKeyPath_));
            }
        } else {
            // Without an item or a key path, URL and image are both cleared, so the picture of an
            // earlier item does not stay.
            holder_->setImageUrl(std::nullopt);
            holder_->setImage(nullptr);
        }
    } else {
        KXMacroManager::DrawnBy drawn(self());
        // Declared before the URL is resolved, since it has to be in place while the values are
        // read in order to tell whether some are still on their way.
        KXMacroManager::StillArriving arriving;
        Value url = KXMacroManager::sharedInstance()->resolveUrlWithItem(Value(*imageUrl_), item);
        // A URL read with values still on their way asks for the wrong picture: the screen draws
        // again when they come, and asks for the right one then.
        if (!arriving.any()) holder_->setImageUrl(url.isString() ? std::optional<std::string>(url.str()) : std::nullopt);
    }

    // Style.
    auto styles = KXStyleManager::sharedInstance();
    Ref<KXStyle> style = styleId_ ? styles->getStyle(Value(*styleId_)) : nullptr;
    // The standard image style is used when no id is set or when the id yields no style.
    holder_->style = style ? style : styles->getStyle(Value(kKXStyleImage));

    // Taps, from scratch.
    KXTapImageView& taps = *holder_->imageView();
    // With autoZoom_ at 2 a single tap zooms out and a double tap zooms in; at 1 only the double
    // tap counts and switches between home and full zoom.
    taps.reportSingleTaps = autoZoom_ == 2;
    taps.reportDoubleTaps = autoZoom_ == 1 || autoZoom_ == 2;
    taps.reportTwoFingerTaps = false;
    // Zero stands for not configured. The defaults are written back to the fields because the tap
    // methods multiply by zoomFull_ and divide by zoomStep_, where a zero would break the scale.
    if (zoomFull_ == 0) zoomFull_ = 2.0;
    if (zoomStep_ == 0) zoomStep_ = 1.5;
    holder_->minZoom = minZoom_;
    holder_->maxZoom = maxZoom_;
    // Clears the hotspots of an earlier setup, which would otherwise stay when there is no picture
    // or no action now.
    taps.setTapPathArrays(nullptr);
    taps.setTapNames(nullptr);
    taps.setTapImages(nullptr);
    taps.tapStyleId = imageActionStyleId_;
    taps.showTapNames = imageActionShowNames_;
    taps.showTapImages = imageActionShowImages_;
    taps.showTapPaths = imageActionShowPaths_;
    taps.suppressBackTaps = false;
    // Hotspots wait for a picture. Once it has loaded, didFinishLoadingZoomingImageHolder runs
    // this method again and they are set then.
    if (taps.image() && imageActions_ && imageActions_->count() > 0) {
        taps.setTapPathArrays(imagePathArrays_);
        taps.setTapNames(actionTexts(imageActions_, true, itemContext(), fieldContext()));
        taps.setTapImages(actionTexts(imageActions_, false));
        taps.reportSingleTaps = true;
    }
    // The configured actions only switch reports on, so they add to what autoZoom_ and the
    // hotspots asked for above.
    if (imageSingleTapAction_) taps.reportSingleTaps = true;
    if (imageDoubleTapAction_) taps.reportDoubleTaps = true;
    if (imageTwoFingerTapAction_) taps.reportTwoFingerTaps = true;
    taps.setNeedsLayout();
    holder_->setNeedsLayout();

    resolveTitle();
}

void KXImageViewController::resolveTitle() {
    // Values its texts read from sources still loading bring this screen a notice when they come.
    KXMacroManager::DrawnBy drawn(self());
    if (!manageTitle_) {
        // Without a template the title set from elsewhere stays untouched. A template that does
        // not resolve to text gives an empty title.
        if (titleTemplate_ && !titleTemplate_->empty()) {
            Value title = KXMacroManager::sharedInstance()->resolveMacroWithItemAndKey(Value(*titleTemplate_), itemContext(),
                                                                                        fieldContext());
            setTitle(title.isString() ? title.str() : std::string());
        }
        return;
    }
    if (!sortManager_) return;
    const std::size_t index = sortManager_->sortIndexForItem(focusItem());
    // The index counts from 0 and the title from 1. Index 2 with 5 items out of 8 unfiltered gives
    // the values 3, 5 and 8; with all 5 items showing it gives 3 and 5.
    if (index != KXSortManager::kNotFound) {
        const auto count = static_cast<double>(sortManager_->itemCount_);
        const auto total = static_cast<double>(sortManager_->unfilteredCount_);
        if (sortManager_->itemCount_ == 0) {
            setTitle(format(localized("fmtItemOfCount"), Value(0.0), Value(0.0)));
        } else if (sortManager_->itemCount_ != sortManager_->unfilteredCount_) {
            setTitle(format(localized("fmtItemOfCountWithTotal"), Value(double(index + 1)), Value(count), Value(total)));
        } else {
            setTitle(format(localized("fmtItemOfCount"), Value(double(index + 1)), Value(count)));
        }
        // Written only when the item was found, so it keeps the last position while the focus item
        // is outside the sorted items.
        lastKnownIndex_ = static_cast<long>(index);
    } else {
        setTitle(localized(sortManager_->isFiltering() ? "plcNotInFilter" : "strItem"));
    }
}

void KXImageViewController::applyProperties(const Ref<Dictionary>& properties) {
    KXLayeredImageViewController::applyProperties(properties);
    if (!properties) return;
    if (holdsAnyKey(*properties,
                    {"dataSource", "dataSourceId", "dataSourceKeyPath", "imageUrl", "imageKeyPath", "filterType"})) {
        // These keys can change which item or picture is shown and need the focus read again; the
        // keys below change only looks, taps and zoom, for which setupView is enough.
        processData();
    } else if (holdsAnyKey(*properties, {"styleId", "imageActions", "imagePathArrays", "imageActionShowNames",
                                         "imageActionShowImages", "imageActionShowPaths", "imageActionStyleId",
                                         "imageSingleTapAction", "imageDoubleTapAction", "imageTwoFingerTapAction",
                                         "autoZoom", "minZoom", "maxZoom", "zoomFull", "zoomStep"})) {
        setupView();
    }
}

// ---- stepping

void KXImageViewController::prev() {
    // Stepping needs a distributed list; with a single focus object there is nothing to step
    // through and the call does nothing.
    if (!sortManager_ || sortManager_->unfilteredCount_ == 0) return;
    sortManager_->prevItemFromFocusItem();
    setupView();
    resolveTitle();
    // The bars are resolved after the step, so that what they read from the item belongs to the
    // new one.
    resolveControls(true);
}

void KXImageViewController::next() {
    if (!sortManager_ || sortManager_->unfilteredCount_ == 0) return;
    sortManager_->nextItemFromFocusItem();
    setupView();
    resolveTitle();
    resolveControls(true);
}

void KXImageViewController::prevAndApplyProperties(const Ref<Dictionary>& properties) {
    prev();
    Weak<Object> weak = self();
    // With a delay of 0 the properties are applied in a later turn of the main run loop, after the
    // step has finished. They are applied even if prev had nothing to step through, but not if the
    // screen has gone by then.
    plat::RunLoop::main()->performAfterDelay(
        [weak, properties] {
            if (auto me = std::dynamic_pointer_cast<KXImageViewController>(weak.lock())) me->applyProperties(properties);
        },
        0);
}

void KXImageViewController::nextAndApplyProperties(const Ref<Dictionary>& properties) {
    next();
    // Held weakly, so the waiting call does not keep a closed screen alive.
    Weak<Object> weak = self();
    plat::RunLoop::main()->performAfterDelay(
        [weak, properties] {
            if (auto me = std::dynamic_pointer_cast<KXImageViewController>(weak.lock())) me->applyProperties(properties);
        },
        0);
}

// ---- zoom

void KXImageViewController::zoomHome() {
    if (holder_) holder_->zoomHome();
}
void KXImageViewController::zoomIn(const Value& factor) {
    // A factor of 0 or less zooms nothing: called by name, that fails the run.
    if (!(factor.doubleValue() > 0)) KXNamedCall::refuse("the factor " + factor.description() + " is not above 0");
    if (holder_) holder_->zoomIn(factor.doubleValue());
}
void KXImageViewController::zoomOut(const Value& factor) {
    if (!(factor.doubleValue() > 0)) KXNamedCall::refuse("the factor " + factor.description() + " is not above 0");
    if (holder_) holder_->zoomOut(factor.doubleValue());
}
void KXImageViewController::zoomToRect(const Value& rect) {
    auto r = rect.as<KXRect>();
    // A value that is no KXRect leaves the zoom as it is.
    if (r) zoomToCGRect(plat::Rect{r->x, r->y, r->width, r->height});
}
void KXImageViewController::zoomToRectAndMask(const Value& rect) { zoomToRect(rect); }
void KXImageViewController::zoomToCGRect(const plat::Rect& rect) {
    if (holder_) holder_->zoomToCGRect(rect);
}

plat::Point KXImageViewController::zoomPoint(plat::Point inTapView) const {
    // Turns a point of the tap view into one of the image frame, which is where the zoom rectangle
    // is reckoned. Needs the holder, so it is meant for calls that follow a tap.
    return holder_->imageView()->convertPointToView(inTapView, holder_->imageFrame().get());
}

void KXImageViewController::zoomAnimatedTo(double scale, plat::Point inTapView) {
    // The holder zooms to rectangles, so the wanted scale is first turned into the rectangle
    // around the tapped point.
    holder_->zoomToRectAnimated(holder_->zoomRectForScaleWithCenter(static_cast<float>(scale), zoomPoint(inTapView)),
                                true);
}

// ---- the holder's reports

Value KXImageViewController::holderRect(const plat::Rect& inTapView) const {
    // The converted rectangle lies in the scrolled content. Taking off the content offset gives
    // its place in the visible part: x of 300 with an offset of 120 becomes 180.
    plat::Rect r = holder_->imageView()->convertRectToView(inTapView, holder_.get());
    const plat::Point offset = holder_->contentOffset();
    r.origin.x -= offset.x;
    r.origin.y -= offset.y;
    return kxRect(r);
}

// Hotspots are set only when the tap view has a picture, so the setup has to run again after
// loading.
void KXImageViewController::didFinishLoadingZoomingImageHolder(KXZoomingImageHolder&) { setupView(); }

void KXImageViewController::didFailLoadingZoomingImageHolderWithError(KXZoomingImageHolder&, const Ref<Error>& error) {
    _KXLogVerbose(1, "KXImageViewController: Unable to load image. Error: %@\nReason: %@",
                  error ? Value(error->localizedDescription()) : Value(),
                  error ? error->localizedFailureReason() : Value());
    // The view is set up after a failure too, so taps and title match what the holder shows now.
    setupView();
}

void KXImageViewController::didTapZoomingImageHolderInPathIndex(KXZoomingImageHolder& holder, long index) {
    // The path arrays are configured apart from the actions, so a path without an action of the
    // same index does nothing.
    if (!imageActions_ || index < 0 || static_cast<std::size_t>(index) >= imageActions_->count()) return;
    auto action = imageActions_->objectAtIndex(static_cast<std::size_t>(index)).as<KXConfiguredAction>();
    const auto& bounds = holder_->imageView()->tapBounds();
    // The area's bounds may be missing for this index; the action then runs with a nil rectangle.
    Value rect = static_cast<std::size_t>(index) < bounds.size() ? holderRect(bounds[static_cast<std::size_t>(index)])
                                                                : Value();
    runAction(action, Value(holder.self()), rect);
}

void KXImageViewController::didSingleTapZoomingImageHolderAtPoint(KXZoomingImageHolder& holder, plat::Point point) {
    if (imageSingleTapAction_) {
        // The action gets a 4 by 4 square centred on the tap: a tap at 100, 50 gives the origin
        // 98, 48 before the change to the holder's coordinates.
        runAction(imageSingleTapAction_, Value(holder.self()), holderRect({point.x - 2, point.y - 2, 4, 4}));
    } else if (autoZoom_ == 2) {
        // One step out: with zoomStep_ at 1.5, a scale of 3 becomes 2.
        zoomAnimatedTo(holder_->zoomScale() / zoomStep_, point);
    }
}

void KXImageViewController::didDoubleTapZoomingImageHolderAtPoint(KXZoomingImageHolder& holder, plat::Point point) {
    if (imageDoubleTapAction_) {
        runAction(imageDoubleTapAction_, Value(holder.self()), holderRect({point.x - 2, point.y - 2, 4, 4}));
    } else if (autoZoom_ == 1) {
        // A zoomed picture goes back to its home zoom; otherwise the scale is multiplied, so 1
        // becomes 2 with the default zoomFull_ of 2.0.
        zoomAnimatedTo(holder_->isZoomed() ? holder_->homeZoom() : holder_->zoomScale() * zoomFull_, point);
    } else if (autoZoom_ == 2) {
        // The opposite of the single tap: with a step of 1.5, a scale of 2 becomes 3.
        zoomAnimatedTo(holder_->zoomScale() * zoomStep_, point);
    }
}

void KXImageViewController::didTwoFingerTapZoomingImageHolderAtPoint(KXZoomingImageHolder& holder, plat::Point point) {
    // Two-finger taps have no built-in zoom, so without an action nothing happens.
    if (imageTwoFingerTapAction_) {
        runAction(imageTwoFingerTapAction_, Value(holder.self()), holderRect({point.x - 2, point.y - 2, 4, 4}));
    }
}

}  // namespace kx
