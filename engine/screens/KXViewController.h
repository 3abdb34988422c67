#pragma once
// The base of every configured screen. Its declared properties are its configuration keys: the
// controller manager sets them from a controller definition by key-value coding, between the
// two receive-properties hooks. This holds what the application's life cycle needs of a
// screen: identity and free values, the orientation keys and the mask they give, the loading
// indicator, and the return to the master configuration.
#include <optional>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"

namespace kx {

class Dictionary;
class KXActivityIndicatorView;

class KXViewController : public plat::ViewController, public plat::AlertViewDelegate {
    KX_DECLARE_CLASS(KXViewController)

public:
    // How often a blocked return to the master configuration is tried again, 0.2 s apart.
    static constexpr int kReturnToMasterRetries = 20;
    static constexpr double kReturnToMasterRetryDelay = 0.2;

    KXViewController();
    ~KXViewController() override;

    // ---- configuration keys
    std::optional<std::string> uid_;  // id of the definition the screen was made from
    std::optional<std::string> tag_;  // free text
    // 1 allows the orientation, 0 forbids it, anything else leaves the application's choice.
    int orientationPortrait_ = -1;
    int orientationPortraitUpsideDown_ = -1;
    int orientationLandscapeRight_ = -1;
    int orientationLandscapeLeft_ = -1;
    Ref<KXActivityIndicatorView> activityIndicator_;  // while shown
    std::optional<std::string> activityMessage_;
    int activityWaitType_ = 0;
    Ref<Dictionary> tags_;      // per-screen values of the view-tag actions
    Ref<Dictionary> userDict_;  // scratch values of actions

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    void setUid(const Value& uid);

    // ---- receiving properties (definitions, drill-downs, run-time changes); nothing here
    virtual void controllerWillReceiveProperties(const Ref<Dictionary>& properties);
    virtual void controllerDidReceiveProperties(const Ref<Dictionary>& properties);

    // ---- loading indicator
    // Makes the indicator once, with a zero frame.
    void enableActivityIndicator();
    // Nothing while it shows; otherwise makes it when needed, gives it the wait type and
    // message, puts it in the screen's view and shows it.
    virtual void showActivityIndicator();
    // Hides it, takes it out of the view and lets it go (the next show makes a new one).
    virtual void hideActivityIndicator();
    bool isActivityIndicatorShowing() const;
    void setProgress(float progress);

    // ---- orientation
    // The delegate's mask for the configuration or application, with this screen's four keys
    // applied while it is the active screen (or no configuration is current).
    unsigned supportedInterfaceOrientations() override;

    // ---- return to the master configuration
    // Shows the master configuration as soon as no action or action list runs, trying again
    // every 0.2 s up to 20 times; then gives up with a log line and an alert. A fresh request
    // while retries are pending is dropped.
    void invokeReturnToMasterConfig(bool fresh);
    // The retries pending (shared by all screens); for hosts and tests.
    static int returnToMasterRetryCount();
    static void resetReturnToMasterRetryCount();
};

}  // namespace kx
