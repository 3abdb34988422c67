#include "engine/screens/KXViewController.h"

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/View.h"

namespace kx {

KX_CLASS(KXViewController, plat::ViewController) {
    c.field("uid", &KXViewController::uid_);
    c.field("tag", &KXViewController::tag_);
    c.field("activityIndicator", &KXViewController::activityIndicator_);
    c.field("activityMessage", &KXViewController::activityMessage_);
    c.field("activityWaitType", &KXViewController::activityWaitType_);
    c.field("orientationPortrait", &KXViewController::orientationPortrait_);
    c.field("orientationPortraitUpsideDown", &KXViewController::orientationPortraitUpsideDown_);
    c.field("orientationLandscapeRight", &KXViewController::orientationLandscapeRight_);
    c.field("orientationLandscapeLeft", &KXViewController::orientationLandscapeLeft_);
    c.field("tags", &KXViewController::tags_);
    c.field("userDict", &KXViewController::userDict_);
    c.method("invokeReturnToMasterConfig:", &KXViewController::invokeReturnToMasterConfig);
}

namespace {
// Class-wide: every screen shares one pending return to the master configuration. Main
// thread only.
int returnToMasterRetries = 0;
}  // namespace

KXViewController::KXViewController() : tags_(Dictionary::make()), userDict_(Dictionary::make()) {}

KXViewController::~KXViewController() = default;

void KXViewController::setUid(const Value& uid) {
    if (uid.isString()) uid_ = uid.str();
    else uid_.reset();
}

void KXViewController::controllerWillReceiveProperties(const Ref<Dictionary>&) {}
void KXViewController::controllerDidReceiveProperties(const Ref<Dictionary>&) {}

// ---- loading indicator

void KXViewController::enableActivityIndicator() {
    if (!activityIndicator_) activityIndicator_ = std::make_shared<KXActivityIndicatorView>(plat::Rect::zero());
}

bool KXViewController::isActivityIndicatorShowing() const {
    return activityIndicator_ && !activityIndicator_->isHidden();
}

void KXViewController::showActivityIndicator() {
    if (isActivityIndicatorShowing()) return;
    enableActivityIndicator();
    activityIndicator_->setWaitType(activityWaitType_);
    if (activityMessage_ && !activityMessage_->empty()) activityIndicator_->setMessage(*activityMessage_);
    view()->addSubview(activityIndicator_);
    activityIndicator_->show();
}

void KXViewController::hideActivityIndicator() {
    if (!activityIndicator_) return;
    activityIndicator_->hide();
    activityIndicator_->removeFromSuperview();
    activityIndicator_.reset();
}

void KXViewController::setProgress(float progress) {
    if (activityIndicator_) activityIndicator_->setProgress(progress);
}

// ---- orientation

unsigned KXViewController::supportedInterfaceOrientations() {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    unsigned mask = delegate->supportedInterfaceOrientationsForConfigOrApp();
    // Another screen decides while a configuration is shown.
    if (KXConfigManager::sharedInstance()->currentConfigUid() && delegate->activeViewController.lock().get() != this) {
        return mask;
    }
    auto apply = [&mask](int setting, unsigned bit) {
        if (setting == 1) mask |= bit;
        else if (setting == 0) mask &= ~bit;
    };
    apply(orientationPortrait_, plat::InterfaceOrientationMaskPortrait);
    apply(orientationPortraitUpsideDown_, plat::InterfaceOrientationMaskPortraitUpsideDown);
    apply(orientationLandscapeRight_, plat::InterfaceOrientationMaskLandscapeRight);
    apply(orientationLandscapeLeft_, plat::InterfaceOrientationMaskLandscapeLeft);
    return mask;
}

// ---- return to the master configuration

int KXViewController::returnToMasterRetryCount() { return returnToMasterRetries; }
void KXViewController::resetReturnToMasterRetryCount() { returnToMasterRetries = 0; }

void KXViewController::invokeReturnToMasterConfig(bool fresh) {
    if (fresh && returnToMasterRetries > 0) return;
    if (KXActionManager::sharedInstance()->canRunAction()) {
        returnToMasterRetries = 0;
        KXConfigManager::sharedInstance()->displayMasterConfig(true);
        return;
    }
    if (returnToMasterRetries < kReturnToMasterRetries) {
        ++returnToMasterRetries;
        _KXLogVerbose(3, "Not safe to run displayMasterConfig action. Will retry in 0.2s");
        auto me = std::static_pointer_cast<KXViewController>(self());
        plat::RunLoop::main()->performAfterDelay([me] { me->invokeReturnToMasterConfig(false); },
                                                 kReturnToMasterRetryDelay);
        return;
    }
    returnToMasterRetries = 0;
    _KXLogVerbose(1, "Unable to run displayMasterConfig action after multiple retries.");
    auto bundle = plat::Bundle::mainBundle();
    auto alert = plat::AlertView::withTitle(
        "", bundle->localizedString("strUnableToReturnToMaster"),
        std::static_pointer_cast<KXViewController>(self()), bundle->localizedString("strOK"), {});
    alert->show();
}

}  // namespace kx
