/*
 * Lays out a screen's root view from the content rectangle of the view controller that owns it.
 * The add and insert calls keep pins and overlays in four ordered lists, and layoutSubviews turns
 * those lists into frames, stacking inwards from the top and bottom edges. Pins take room from the
 * main view or from its scroll view's insets, while overlays take none. The two frame queries
 * repeat the layout's arithmetic, so a change to one must be made in the other. Helpers at the end
 * search view trees and the responder chain.
 */
#include "engine/ui/KXContentView.h"

#include <algorithm>
#include <deque>

#include "platform/runtime/Value.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

namespace kx {

KX_CLASS(KXContentView, plat::View) {
    c.accessor("extendMainView", &KXContentView::extendMainView, &KXContentView::setExtendMainView);
}

namespace {
constexpr double kAnimationDuration = 0.3;

// Gives the same sums as h and k in layoutSubviews, where hidden pins take no room either.
double visibleHeight(const std::vector<Ref<plat::View>>& views) {
    double h = 0;
    for (const auto& v : views) {
        if (!v->isHidden()) h += v->frame().height();
    }
    return h;
}

// The class is looked up by name; if none is registered under it, no controller counts as a
// screen.
bool isScreen(const plat::ViewController& controller) {
    const Class* screen = Class::named("KXViewController");
    return screen && controller.isKindOf(*screen);
}

// The screen's content rectangle and whether its layout runs under the bars, read by key so that
// any screen class that declares them is understood.
Value screenValue(plat::ViewController& controller, std::string_view key) {
    // Asking for the property first avoids a lookup by key on a class that does not declare it. A
    // getter that throws an engine exception is treated like a missing property, so layout goes on
    // with the defaults.
    if (!controller.classInfo().property(key)) return {};
    try {
        return controller.valueForKey(key);
    } catch (const Exception&) {
        return {};
    }
}

// A refreshing pull-to-refresh control keeps its room above the content; a new layout must
// not take it away (it gives the room back itself when it ends).
double refreshRoom(const plat::ScrollView& scroll) {
    for (const auto& sub : scroll.subviews()) {
        if (auto control = std::dynamic_pointer_cast<plat::RefreshControl>(sub); control && control->holdsScrollViewOpen()) {
            return plat::RefreshControl::kHeight;
        }
    }
    return 0;
}

double toolbarHeightWhenShown(const Ref<plat::ViewController>& owner) {
    if (!owner) return 0;
    Ref<plat::NavigationController> nav = owner->navigationController();
    if (!nav || nav->isToolbarHidden()) return 0;
    Ref<plat::Toolbar> bar = nav->toolbar();
    return bar ? bar->frame().height() : 0;
}
}  // namespace

KXContentView::KXContentView() = default;
KXContentView::KXContentView(const plat::Rect& frame) : plat::View(frame) {}
KXContentView::~KXContentView() = default;

// Setting the same view again does nothing, so its place among the subviews is kept.
void KXContentView::setMainView(const Ref<plat::View>& view) {
    if (view == mainView_) return;
    if (mainView_) mainView_->removeFromSuperview();
    mainView_ = view;
    if (mainView_) addSubview(mainView_);
}

void KXContentView::insertInto(std::vector<Ref<plat::View>>& list, const Ref<plat::View>& view, std::size_t index,
                               bool front) {
    if (!view) return;
    // A view stands in one list at a time.
    for (auto* other : {&topPins_, &bottomPins_, &topOverlays_, &bottomOverlays_}) {
        std::erase(*other, view);
    }
    // The index is limited after the view has left its old list. Moving the first of three pins to
    // the end passes index 3, but the list then holds two, so it goes in at 2.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), view);
    addSubview(view);
    setNeedsLayout();
    if (front) bringSubviewToFront(view);
}

void KXContentView::addTopPin(const Ref<plat::View>& v) { insertInto(topPins_, v, topPins_.size(), false); }
void KXContentView::addBottomPin(const Ref<plat::View>& v) { insertInto(bottomPins_, v, bottomPins_.size(), false); }
void KXContentView::insertTopPinAtIndex(const Ref<plat::View>& v, unsigned i) { insertInto(topPins_, v, i, false); }
void KXContentView::insertBottomPinAtIndex(const Ref<plat::View>& v, unsigned i) {
    insertInto(bottomPins_, v, i, false);
}
void KXContentView::addTopOverlay(const Ref<plat::View>& v) { insertInto(topOverlays_, v, topOverlays_.size(), true); }
void KXContentView::addBottomOverlay(const Ref<plat::View>& v) {
    insertInto(bottomOverlays_, v, bottomOverlays_.size(), true);
}
void KXContentView::insertTopOverlayAtIndex(const Ref<plat::View>& v, unsigned i) {
    insertInto(topOverlays_, v, i, true);
}
void KXContentView::insertBottomOverlayAtIndex(const Ref<plat::View>& v, unsigned i) {
    insertInto(bottomOverlays_, v, i, true);
}

void KXContentView::removePinOrOverlay(const Ref<plat::View>& view) {
    // The main view is replaced through setMainView, so it is refused here.
    if (!view || view == mainView_ || view->superview().get() != this) return;
    view->removeFromSuperview();
    for (auto* list : {&topPins_, &bottomPins_, &topOverlays_, &bottomOverlays_}) {
        auto it = std::find(list->begin(), list->end(), view);
        if (it != list->end()) {
            list->erase(it);
            // insertInto keeps a view in one list at most, so the search can stop at the first
            // hit.
            return;
        }
    }
}

void KXContentView::removeAllPinAndOverlayViews() {
    // Walks a copy, since removing a view changes the subview list. This takes out every subview,
    // even one that is in none of the lists, and the main view is then put back.
    for (const Ref<plat::View>& v : std::vector<Ref<plat::View>>(subviews())) v->removeFromSuperview();
    if (mainView_) addSubview(mainView_);
    topPins_.clear();
    bottomPins_.clear();
    topOverlays_.clear();
    bottomOverlays_.clear();
}

void KXContentView::layoutAnimated(bool animated) {
    if (!animated) {
        setNeedsLayout();
        layoutIfNeeded();
        return;
    }
    plat::View::beginAnimationsContext(std::string(), Value());
    plat::View::setAnimationDuration(kAnimationDuration);
    setNeedsLayout();
    // The pass has to run before the commit, so that the frame changes fall inside the animation.
    layoutIfNeeded();
    plat::View::commitAnimations();
}

// Reads the owner anew on each call. For a screen, the main view extends only if the screen's
// layout does; for any other owner, or none, the view's own flag decides alone.
KXContentView::Frame KXContentView::screenFrame() const {
    Frame f;
    f.owner = UIViewKXExtensions::firstAvailableUIViewController(*this);
    if (f.owner && isScreen(*f.owner)) {
        Value cf = screenValue(*f.owner, "contentFrame");
        if (cf.isString()) f.contentFrame = plat::rectFromString(cf.str());
        Value ext = screenValue(*f.owner, "extendedLayout");
        // Only a boolean or a number counts, so a string or an empty value leaves the layout not
        // extended.
        f.extended = (ext.isBoolean() || ext.isNumber()) && ext.boolValue();
        f.extendMain = f.extended && extendMainView_;
    } else {
        f.extendMain = extendMainView_;
    }
    return f;
}

void KXContentView::layoutSubviews() {
    plat::View::layoutSubviews();
    const Frame f = screenFrame();
    const plat::Rect b = bounds();
    const plat::Rect cf = f.contentFrame;
    // Both edges are in this view's coordinates. With a content rectangle at y 64 and 372 high, an
    // extended layout runs from 64 to 436; otherwise the view is taken to start below the bars and
    // the range is 0 to 372.
    const double top = f.extended ? cf.minY() : 0;
    const double bottom = f.extended ? cf.minY() + cf.height() : cf.height();
    // The bottom inset covers what lies between the content area's bottom and the screen
    // view's bottom: the place the screen's container gives it (its frame), which is the
    // superview's whole frame only when the container lays the screen under its bars.
    plat::Rect sv;
    if (f.owner && f.owner->isViewLoaded()) {
        if (Ref<plat::View> screenView = f.owner->view(); screenView && screenView->superview()) {
            sv = screenView->frame();
        }
    }
    double h = 0;
    // Pins keep their own height and get the full width. With the top at 64, pins of 44 and 30
    // land at 64 and 108, and h ends at 74.
    for (const auto& pin : topPins_) {
        if (pin->isHidden()) continue;
        const double ph = pin->frame().height();
        pin->setFrame({0, top + h, b.width(), ph});
        h += ph;
    }
    double k = 0;
    for (const auto& pin : bottomPins_) {
        if (pin->isHidden()) continue;
        const double ph = pin->frame().height();
        // The height is added before placing, because a frame is set by its top edge: with the
        // bottom at 436, pins of 44 and 30 land at 392 and 362.
        k += ph;
        pin->setFrame({0, bottom - k, b.width(), ph});
    }
    if (mainView_) {
        // For a screen the second flag implies the first, so it matters only when the owner is not
        // a screen.
        if (f.extended || f.extendMain) {
            mainView_->setFrame(b);
            if (Ref<plat::ScrollView> scroll = scrollView()) {
                // The content scrolls under bars and pins but can come to rest clear of them. With
                // top 64, h 74, a screen view 480 high, bottom 436 and k 74, the insets are 138
                // and 118, plus any refresh room at the top.
                scroll->setContentInset(plat::EdgeInsets{top + h + refreshRoom(*scroll), 0, (sv.height() - bottom) + k, 0});
            }
        } else {
            mainView_->setFrame({b.minX(), b.minY() + h, b.width(), b.height() - h - k});
        }
    }
    // Overlays start again at the content edge, not after the pins, so they cover them. A hidden
    // overlay still gets a frame but does not move the ones after it.
    double running = 0;
    for (const auto& overlay : topOverlays_) {
        const double oh = overlay->frame().height();
        overlay->setFrame({0, top + running, b.width(), oh});
        if (!overlay->isHidden()) running += oh;
    }
    running = 0;
    for (const auto& overlay : bottomOverlays_) {
        const double oh = overlay->frame().height();
        // A hidden overlay is placed without its own height: as the first in the list it sits just
        // past the bottom edge.
        if (!overlay->isHidden()) running += oh;
        overlay->setFrame({0, bottom - running, b.width(), oh});
    }
}

// Pending layout runs first, so the answer rests on current bounds. Outside a window, the height
// of a shown toolbar is taken off the bounds.
plat::Rect KXContentView::mainFrame() {
    layoutIfNeeded();
    const Frame f = screenFrame();
    plat::Rect b = bounds();
    if (!window()) b.size.height -= toolbarHeightWhenShown(f.owner);
    const double h = visibleHeight(topPins_), k = visibleHeight(bottomPins_);
    if (f.extended || f.extendMain) return b;
    return {b.minX(), b.minY() + h, b.width(), b.height() - h - k};
}

plat::Rect KXContentView::visibleMainFrame() {
    layoutIfNeeded();
    const Frame f = screenFrame();
    plat::Rect cf = f.contentFrame;
    const plat::Rect b = bounds();
    if (f.owner && isScreen(*f.owner) && !window()) cf.size.height -= toolbarHeightWhenShown(f.owner);
    const double h = visibleHeight(topPins_), k = visibleHeight(bottomPins_);
    // With a content rectangle at y 64 and 372 high in an extended layout, one top pin of 44 gives
    // y 108 and height 328.
    return {b.minX(), (f.extended ? cf.minY() : 0) + h, b.width(), cf.height() - h - k};
}

// ---- UIView(KXExtensions)

namespace UIViewKXExtensions {

// The queue makes the search go level by level, so a match nearer the root wins over a deeper one.
// A null root gives null.
Ref<plat::View> viewWithKindOfClass(const Ref<plat::View>& view, const Class& cls) {
    std::deque<Ref<plat::View>> queue{view};
    while (!queue.empty()) {
        Ref<plat::View> v = queue.front();
        queue.pop_front();
        if (!v) continue;
        if (v->isKindOf(cls)) return v;
        for (const auto& s : v->subviews()) queue.push_back(s);
    }
    return nullptr;
}

// A name with no registered class gives null, the same as finding no match.
Ref<plat::View> viewWithKindOfClass(const Ref<plat::View>& view, std::string_view className) {
    const Class* cls = Class::named(className);
    return cls ? viewWithKindOfClass(view, *cls) : nullptr;
}

Ref<plat::View> findFirstResponder(const Ref<plat::View>& view) {
    if (!view) return nullptr;
    if (view->isFirstResponder()) return view;
    for (const auto& s : view->subviews()) {
        if (Ref<plat::View> found = findFirstResponder(s)) return found;
    }
    return nullptr;
}

// Compares addresses, and a view counts as its own descendant.
bool hasDescendantView(const plat::View& view, const plat::View& other) {
    if (&view == &other) return true;
    for (const auto& s : view.subviews()) {
        if (hasDescendantView(*s, other)) return true;
    }
    return false;
}

// The walk starts at the next responder and ends with null at the first one that is neither a
// controller nor a view.
Ref<plat::ViewController> traverseRespondersForUIViewController(const plat::View& view) {
    plat::Responder* next = view.nextResponder();
    while (next) {
        if (auto* controller = dynamic_cast<plat::ViewController*>(next)) {
            // Shares ownership with the existing references, so the controller must already be
            // held by a shared pointer.
            return std::static_pointer_cast<plat::ViewController>(controller->shared_from_this());
        }
        if (!dynamic_cast<plat::View*>(next)) return nullptr;
        next = next->nextResponder();
    }
    return nullptr;
}

Ref<plat::ViewController> firstAvailableUIViewController(const plat::View& view) {
    return traverseRespondersForUIViewController(view);
}

}  // namespace UIViewKXExtensions

}  // namespace kx
