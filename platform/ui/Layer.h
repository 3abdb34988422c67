#pragma once
// The drawing attributes a view's layer adds: corner rounding, a border drawn over the view
// and its subviews, and clipping to the (rounded) bounds. Owned by its view.
#include <optional>

#include "platform/graphics/Color.h"

namespace plat {

class View;

class Layer {
public:
    explicit Layer(View& owner) : owner_(owner) {}
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    // Black unless set.
    Color borderColor() const { return borderColor_; }
    void setBorderColor(const Color& color);
    // The view's clipsToBounds under the layer's name.
    bool masksToBounds() const;
    void setMasksToBounds(bool masks);

    View& view() const { return owner_; }

private:
    View& owner_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_ = Color::blackColor();
};

}  // namespace plat
