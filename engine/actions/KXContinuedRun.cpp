/*
 * Remembers one run by its token and ends it only while the manager lives and still counts that
 * token as current; fail() records the reason first, then goes through finish(), which does the
 * shared clean-up.
 */
#include "engine/actions/KXContinuedRun.h"

#include "engine/app/KXAppDelegate.h"

namespace kx {

KXContinuedRun::KXContinuedRun(KXActionManager& manager)
    : manager_(std::static_pointer_cast<KXActionManager>(manager.self())), token_(manager.runToken()) {}

bool KXContinuedRun::current() const {
    Ref<KXActionManager> manager = manager_.lock();
    return manager && manager->isCurrentRun(token_);
}

void KXContinuedRun::finish(int result) const {
    Ref<KXActionManager> manager = manager_.lock();
    // A default-built object has an empty weak pointer, so it stops here as well.
    if (!manager || !manager->isCurrentRun(token_)) return;
    manager->setActionResult(result);
    manager->setRetainedObject(Value());
    if (auto delegate = KXAppDelegate::appDelegate()) delegate->clearAppModal();
    manager->endContinuedRun();
}

void KXContinuedRun::fail(const Value& errorReason) const {
    Ref<KXActionManager> manager = manager_.lock();
    if (!manager || !manager->isCurrentRun(token_)) return;
    manager->setActionError(errorReason);
    finish(kKXActionResultError);
}

}  // namespace kx
