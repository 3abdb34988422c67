#pragma once
// The engine's wait view: a spinner (or a progress bar) with an optional one-line message, on a
// rounded panel drawn from a style ("wait" unless another is named), centred in its superview.
// Screens show it while their data loads, the application delegate over its modal overlay, and
// the configuration steps while startup resources download, when it is the load's progress
// receiver ("setProgress:").
#include <string>

#include "platform/runtime/Class.h"
#include "platform/ui/View.h"

namespace plat {
class ActivityIndicator;
class GraphicsContext;
class Label;
class ProgressView;
}  // namespace plat

namespace kx {

class KXStyle;

// Adds a closed rounded rectangle filling the rect to the context's current path; the corner
// radius is 10, or half the shorter side when the rect is smaller than 20 either way.
void addRoundedRectToPath(plat::GraphicsContext& context, const plat::Rect& rect);

class KXActivityIndicatorView : public plat::View {
    KX_DECLARE_CLASS(KXActivityIndicatorView)

public:
    // Wait types: any value other than the two bars waits with a spinner.
    static constexpr int kWaitTypeSpinner = 0;
    static constexpr int kWaitTypeProgressDefault = 1;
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
    // Empty means "wait"; a style id that names no style draws as "wait" too.
    const std::string& styleId() const { return styleId_; }
    void setStyleId(std::string styleId) { styleId_ = std::move(styleId); }

    // Only while in a superview: builds the spinner or the bar and the message label, centres
    // itself and unhides. A second show without hide replaces what the first built. Without a
    // superview nothing happens.
    void show();
    // Stops the spinner, hides itself and drops the spinner, the bar and the label.
    void hide();
    bool isShowing() const { return !isHidden(); }
    // Sizes itself to sizeThatFits and centres itself in its superview.
    void moveCenter();
    // 0 to 1; passed to the bar of the two progress types, ignored by a spinner.
    void setProgress(float progress);

    // What show built (null otherwise).
    const Ref<plat::View>& activityView() const { return activityView_; }
    Ref<plat::ActivityIndicator> spinner() const;
    Ref<plat::ProgressView> progressBar() const;
    const Ref<plat::Label>& messageLabel() const { return label_; }

    plat::Size sizeThatFits(plat::Size size) const override;
    void layoutSubviews() override;
    void drawRect(const plat::Rect& rect) override;

private:
    void setUp();
    void tearDown();
    // The style of styleId, "wait" when it is empty or names no style.
    Ref<KXStyle> waitStyle() const;

    int waitType_ = kWaitTypeSpinner;
    std::string message_;
    std::string styleId_;
    Ref<plat::View> activityView_;
    Ref<plat::Label> label_;
    bool centering_ = false;
};

}  // namespace kx
