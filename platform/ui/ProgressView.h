#pragma once
// A bar that fills from the left as progress goes from 0 to 1. Created by name as
// "UIProgressView".
#include <optional>

#include "platform/ui/View.h"

namespace plat {

// Values as the platform's.
enum class ProgressViewStyle { Default = 0, Bar = 1 };

class ProgressView : public View {
    KX_DECLARE_CLASS(ProgressView)
public:
    static constexpr Size kDefaultSize{150, 2};

    ProgressView();
    explicit ProgressView(const Rect& frame);
    // initWithProgressViewStyle: framed at the origin with the default size.
    explicit ProgressView(ProgressViewStyle style);
    ~ProgressView() override;

    ProgressViewStyle progressViewStyle() const { return style_; }
    void setProgressViewStyle(ProgressViewStyle style);
    // Kept between 0 and 1; a value that is not a number counts as 0.
    double progress() const { return progress_; }
    void setProgress(double progress) { setProgressAnimated(progress, false); }
    void setProgressAnimated(double progress, bool animated);
    Color progressTintColor() const;
    void setProgressTintColor(const std::optional<Color>& color);
    Color trackTintColor() const;
    void setTrackTintColor(const std::optional<Color>& color);

    // The width given (the default width when 0) and the bar's height.
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;

    // ---- values by key (geometry as its text form, colours as colour objects)
    int styleValue() const { return static_cast<int>(style_); }
    void setStyleValue(int v) { setProgressViewStyle(static_cast<ProgressViewStyle>(v)); }

private:

    ProgressViewStyle style_ = ProgressViewStyle::Default;
    double progress_ = 0;
    std::optional<Color> progressTint_;
    std::optional<Color> trackTint_;
};

}  // namespace plat
