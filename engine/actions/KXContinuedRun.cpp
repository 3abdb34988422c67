#include "engine/actions/KXContinuedRun.h"

#include "engine/app/KXAppDelegate.h"

namespace kx {

KXContinuedRun::KXContinuedRun(KXActionManager& manager)
    : manager_(std::static_pointer_cast<KXActionManager>(manager.self())), token_(manager.runToken()) {}

bool KXContinuedRun::current() const {
    return manager_ && manager_->runToken() == token_ && manager_->actionRunning();
}

void KXContinuedRun::finish(int result) const {
    if (!current()) return;
    manager_->setActionResult(result);
    manager_->setRetainedObject(Value());
    if (auto delegate = KXAppDelegate::appDelegate()) delegate->clearAppModal();
    manager_->endContinuedRun();
}

void KXContinuedRun::fail(const Value& errorReason) const {
    if (!current()) return;
    manager_->setActionError(errorReason);
    finish(kKXActionResultError);
}

}  // namespace kx
