#pragma once
// The spinning wait indicator: twelve spokes in the style's colour, shown while animating and
// (unless told otherwise) hidden while stopped. Created by name as
// "UIActivityIndicatorView".
#include <optional>

#include "platform/ui/View.h"

namespace plat {

// Values as the platform's.
enum class ActivityIndicatorStyle { WhiteLarge = 0, White = 1, Gray = 2 };

class ActivityIndicator : public View {
    KX_DECLARE_CLASS(ActivityIndicator)
public:
    ActivityIndicator();
    explicit ActivityIndicator(const Rect& frame);
    // initWithActivityIndicatorStyle: framed at the origin with the style's size.
    explicit ActivityIndicator(ActivityIndicatorStyle style);
    ~ActivityIndicator() override;

    ActivityIndicatorStyle style() const { return style_; }
    void setStyle(ActivityIndicatorStyle style);
    // The style's colour (white or grey) unless set.
    Color color() const;
    void setColor(const std::optional<Color>& color);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool on);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    // 37 × 37 for the large style, 20 × 20 otherwise.
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;

    // ---- values by key (geometry as its text form, colours as colour objects)
    int styleValue() const { return static_cast<int>(style_); }
    void setStyleValue(int v) { setStyle(static_cast<ActivityIndicatorStyle>(v)); }

private:

    ActivityIndicatorStyle style_ = ActivityIndicatorStyle::White;
    std::optional<Color> color_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
};

}  // namespace plat
