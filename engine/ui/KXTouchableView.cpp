/*
 * Decides in hit testing whether a touch stays here, goes to a subview, or reaches a passthrough
 * view underneath; touches that stay are reported to the delegate when they begin.
 */
#include "engine/ui/KXTouchableView.h"

#include <algorithm>

namespace kx {

KX_CLASS(KXTouchableView, plat::View) {}

KXTouchableView::KXTouchableView() : KXTouchableView(plat::Rect{}) {}

KXTouchableView::KXTouchableView(const plat::Rect& frame) : plat::View(frame) {}

Ref<plat::View> KXTouchableView::hitTestWithEvent(plat::Point point, plat::Event* event) {
    // True only while the parent is searched below; answering null then takes this view out of the
    // search and stops endless recursion.
    if (testingHits_) return nullptr;
    auto self = std::static_pointer_cast<plat::View>(shared_from_this());
    if (touchForwardingDisabled_) return self;
    Ref<plat::View> hit = plat::View::hitTestWithEvent(point, event);
    // A subview, or null when the base test finds nothing, is returned unchanged.
    if (hit != self) return hit;
    // What lies below: taken when it is one of the views let through.
    Ref<plat::View> parent = superview();
    if (!parent) return self;
    testingHits_ = true;
    Ref<plat::View> below = parent->hitTestWithEvent(convertPointToView(point, parent.get()), event);
    testingHits_ = false;
    return below && isPassthroughView(below.get()) ? below : self;
}

void KXTouchableView::touchesBeganWithEvent(const plat::TouchSet&, plat::Event*) {
    if (auto d = delegate_.lock()) d->viewWasTouched(*this);
}

bool KXTouchableView::isPassthroughView(const plat::View* view) const {
    // Climbs from the view through its superviews, so a label inside a listed button counts as
    // well.
    for (const plat::View* v = view; v; v = v->superview().get()) {
        if (std::any_of(passthroughViews_.begin(), passthroughViews_.end(),
                        [v](const Ref<plat::View>& p) { return p.get() == v; })) {
            return true;
        }
    }
    return false;
}

}  // namespace kx
