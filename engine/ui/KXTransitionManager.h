#pragma once
// Replaces one subview of a container by another with a 0.75 s flip of the container (from
// the left for direction 0, from the right otherwise); the container takes no touches while
// its flip runs. A process-wide single instance.
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {
class View;
}

namespace kx {

class KXTransitionManager : public Object {
    KX_DECLARE_CLASS(KXTransitionManager)
public:
    static constexpr double kDuration = 0.75;

    static Ref<KXTransitionManager> sharedInstance();

    void setupTransitionInViewFromViewToView(int direction, const Ref<plat::View>& container,
                                             const Ref<plat::View>& fromView, const Ref<plat::View>& toView);
    // Nothing to do: each flip starts when it is set up.
    void commitTransitions() {}

    // The views of the flip running (null when none runs).
    const Ref<plat::View>& quickAndDirtyContainerView() const { return container_; }
    const Ref<plat::View>& quickAndDirtyFromView() const { return from_; }
    const Ref<plat::View>& quickAndDirtyToView() const { return to_; }

private:
    // The end of one flip: its own container takes touches again, whatever flip came after.
    void transitionDidStop(const Ref<plat::View>& container);

    Ref<plat::View> container_;
    Ref<plat::View> from_;
    Ref<plat::View> to_;
};

}  // namespace kx
