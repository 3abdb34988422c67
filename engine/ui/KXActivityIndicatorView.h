#pragma once
// The engine's wait view: a spinner (or a progress bar) with an optional message under it, on a
// dark rounded panel centred in its superview. Screens show it while their data loads, the
// application delegate over its modal overlay, and the configuration steps while startup
// resources download, when it is the load's progress receiver ("setProgress:").
#include <string>

#include "platform/runtime/Class.h"
#include "platform/ui/View.h"

namespace plat {
class ActivityIndicator;
class Label;
class ProgressView;
}  // namespace plat

namespace kx {

class KXActivityIndicatorView : public plat::View {
    KX_DECLARE_CLASS(KXActivityIndicatorView)

public:
    // Wait types.
    static constexpr int kWaitTypeSpinner = 0;
    static constexpr int kWaitTypeProgress = 2;

    KXActivityIndicatorView();
    explicit KXActivityIndicatorView(const plat::Rect& frame);  // initWithFrame:
    ~KXActivityIndicatorView() override;

    int waitType() const { return waitType_; }
    // Takes effect at the next show.
    void setWaitType(int waitType);
    const std::string& message() const { return message_; }
    // A shown view takes the new text at once and fits itself around it again.
    void setMessage(std::string message);

    // Only while in a superview: builds the spinner or the bar and the message label, centres
    // itself and unhides. Without a superview nothing happens.
    void show();
    // Stops the spinner, hides itself and drops the spinner, the bar and the label.
    void hide();
    bool isShowing() const { return !isHidden(); }
    // Sizes itself around its contents and centres itself in its superview.
    void moveCenter();
    // 0 to 1; shown by the bar while there is one, and kept for the next bar.
    void setProgress(float progress);
    float progress() const { return progress_; }

    // What is built while shown (null otherwise).
    const Ref<plat::ActivityIndicator>& spinner() const { return spinner_; }
    const Ref<plat::ProgressView>& progressBar() const { return bar_; }
    const Ref<plat::Label>& messageLabel() const { return label_; }

private:
    void setUp();
    // Lays the indicator and the label out inside the panel and returns the panel's size.
    plat::Size layoutContents();

    int waitType_ = kWaitTypeSpinner;
    std::string message_;
    float progress_ = 0;
    Ref<plat::ActivityIndicator> spinner_;
    Ref<plat::ProgressView> bar_;
    Ref<plat::Label> label_;
};

}  // namespace kx
