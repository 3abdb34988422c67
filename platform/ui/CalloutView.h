#pragma once
// The bubble a map shows above its selected pin when the pin's view can show one: the
// annotation's title and subtitle between the view's left and right accessory controls, with
// a point down to the pin. The accessories are the annotation view's own controls, lent to the
// bubble while it is open and handed back when it closes. Taps on the bubble stay in it.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/View.h"

namespace plat {

class AnnotationView;
class Label;

class CalloutView : public View {
    KX_DECLARE_CLASS(CalloutView)
public:
    static constexpr double kHeight = 44;
    static constexpr double kArrowHeight = 10;

    // What a tap on an accessory control does (the map hands it to its delegate).
    using AccessoryTapped = std::function<void(View& control)>;

    CalloutView();
    // The bubble of the pin, holding the pin's accessories as they are now.
    static kx::Ref<CalloutView> forPin(const kx::Ref<AnnotationView>& pin, AccessoryTapped tapped);
    ~CalloutView() override;

    // The pin view it stands for (null once that is gone).
    kx::Ref<AnnotationView> annotationView() const { return pin_.lock(); }
    // Whether the pin has anything to show in a bubble: a title, a subtitle or an accessory.
    static bool hasContent(const AnnotationView& pin);

    // Whether the accessories it holds are still the pin's.
    bool holdsAccessoriesOf(const AnnotationView& pin) const;
    // Takes the pin's title and subtitle, and places itself above the pin's frame (in the
    // map's coordinates), inside the map's bounds, its point on the pin.
    void refresh(const Rect& pinFrame, const Rect& area);
    // Hands the accessories back: they leave the bubble and no longer call it.
    void close();

    const kx::Ref<Label>& titleLabel() const { return title_; }
    // The accessories it holds (null for none).
    const kx::Ref<View>& leftAccessoryView() const { return left_; }
    const kx::Ref<View>& rightAccessoryView() const { return right_; }
    const kx::Ref<Label>& subtitleLabel() const { return subtitle_; }

    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    void touchesBeganWithEvent(const TouchSet& touches, Event* event) override;
    void touchesEndedWithEvent(const TouchSet& touches, Event* event) override;

private:
    kx::Weak<AnnotationView> pin_;
    kx::Ref<Label> title_;
    kx::Ref<Label> subtitle_;
    kx::Ref<View> left_;
    kx::Ref<View> right_;
    AccessoryTapped tapped_;
    // The actions added to the accessory controls, taken off again on close.
    std::vector<std::pair<kx::Weak<View>, std::uint64_t>> actions_;
    // Where the point sits along the bubble's bottom edge, in its coordinates.
    double arrowX_ = 0;
};

}  // namespace plat
