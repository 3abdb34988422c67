/*
 * Passes the end of a single tap on to the scroll view's delegate, then lets the base class finish
 * the touch.
 */
#include "engine/ui/KXScrollView.h"

#include "platform/ui/Touch.h"

namespace kx {

KX_CLASS(KXScrollView, plat::ScrollView) {}

KXScrollView::KXScrollView() = default;
KXScrollView::KXScrollView(const plat::Rect& frame) : plat::ScrollView(frame) {}
KXScrollView::~KXScrollView() = default;

void KXScrollView::touchesEndedWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    if (!touches.empty() && touches.front()->tapCount() == 1) {
        // A delegate of another type fails the cast and hears nothing.
        if (auto listener = std::dynamic_pointer_cast<KXScrollViewDelegate>(delegate())) {
            listener->scrollViewWasTapped(*this);
        }
    }
    plat::ScrollView::touchesEndedWithEvent(touches, event);
}

}  // namespace kx
