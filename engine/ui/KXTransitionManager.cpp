#include "engine/ui/KXTransitionManager.h"

#include "platform/ui/View.h"

namespace kx {

KX_CLASS(KXTransitionManager, Object) {}

Ref<KXTransitionManager> KXTransitionManager::sharedInstance() {
    // Never destroyed: threads the application detached may still reach the manager while static
    // objects are torn down at exit.
    static const auto& instance = *new Ref<KXTransitionManager>(std::make_shared<KXTransitionManager>());
    return instance;
}

void KXTransitionManager::setupTransitionInViewFromViewToView(int direction, const Ref<plat::View>& container,
                                                             const Ref<plat::View>& fromView,
                                                             const Ref<plat::View>& toView) {
    if (!container) return;
    container->setUserInteractionEnabled(false);
    plat::View::beginAnimationsContext("", Value());
    plat::View::setAnimationDuration(kDuration);
    std::weak_ptr<plat::View> flipped = container;
    plat::View::setAnimationDidStopHandler([flipped](const std::string&, bool, const Value&) {
        sharedInstance()->transitionDidStop(flipped.lock());
    });
    plat::View::setAnimationTransitionForViewCache(
        direction != 0 ? plat::AnimationTransition::FlipFromRight : plat::AnimationTransition::FlipFromLeft, container,
        false);
    if (fromView) fromView->removeFromSuperview();
    if (toView) container->addSubview(toView);
    container_ = container;
    from_ = fromView;
    to_ = toView;
    plat::View::commitAnimations();
}

void KXTransitionManager::transitionDidStop(const Ref<plat::View>& container) {
    if (container) container->setUserInteractionEnabled(true);
    // The stored views belong to this flip only when no later one replaced them.
    if (container_ == container) {
        container_ = nullptr;
        from_ = nullptr;
        to_ = nullptr;
    }
}

}  // namespace kx
