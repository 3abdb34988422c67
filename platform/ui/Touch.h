#pragma once
// One finger on the screen, from touch-down to lift or cancel. The view is the one hit at
// touch-down and stays so while the finger moves; locations are kept in window coordinates
// and converted on request.
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class View;
class Window;

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

class Touch : public kx::Object {
    KX_DECLARE_CLASS(Touch)
public:
    Touch() = default;

    TouchPhase phase() const { return phase_; }
    // Clock seconds of the last change.
    double timestamp() const { return timestamp_; }
    // 1 for a single tap, 2 for the second tap of a double tap, and so on.
    int tapCount() const { return tapCount_; }
    kx::Ref<View> view() const { return view_; }
    kx::Ref<Window> window() const;
    // The location in `view`'s coordinates; null means the window's.
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
    // Which finger, as the injecting code numbered it.
    int finger() const { return finger_; }

private:
    friend class Application;
    int finger_ = 0;
    TouchPhase phase_ = TouchPhase::Began;
    double timestamp_ = 0;
    int tapCount_ = 1;
    kx::Ref<View> view_;
    kx::Weak<Window> window_;
    Point location_;          // window coordinates
    Point previousLocation_;  // window coordinates
};

}  // namespace plat
