/*
 * Converts a touch's stored window points into a view's coordinates on request, and hands out its
 * window only while that still exists.
 */
#include "platform/ui/Touch.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace plat {

KX_CLASS_NAMED(Touch, "UITouch", kx::Object) {
    c.getter("tapCount", &Touch::tapCount);
    c.getter("timestamp", &Touch::timestamp);
}

kx::Ref<Window> Touch::window() const { return window_.lock(); }

Point Touch::locationInView(const View* view) const {
    if (!view) return location_;
    return view->convertPointFromView(location_, nullptr);
}

Point Touch::previousLocationInView(const View* view) const {
    if (!view) return previousLocation_;
    // Uses the view's present geometry, even if it moved since.
    return view->convertPointFromView(previousLocation_, nullptr);
}

}  // namespace plat
