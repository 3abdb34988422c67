#pragma once
// Colour stops for linear and radial gradients: colours with locations in 0..1, interpolated
// in device RGB with alpha. Drawn by GraphicsContext.
#include <vector>

#include "platform/graphics/Color.h"

namespace plat {

// Whether a gradient paints beyond its ends, with the end colours (flags, combinable).
enum GradientDrawingOptions : unsigned {
    GradientDrawsNone = 0,
    GradientDrawsBeforeStartLocation = 1,
    GradientDrawsAfterEndLocation = 2,
};

class Gradient {
public:
    Gradient() = default;
    // One location per colour; stops are kept in the given order. Returns false from valid()
    // when the counts differ, there is no colour, or a location is not a finite number.
    Gradient(std::vector<Color> colors, std::vector<double> locations);
    // Locations spread evenly from 0 to 1 (a single colour sits at 0).
    explicit Gradient(std::vector<Color> colors);

    bool valid() const;
    const std::vector<Color>& colors() const { return colors_; }
    const std::vector<double>& locations() const { return locations_; }
    std::size_t count() const { return colors_.size(); }

private:
    std::vector<Color> colors_;
    std::vector<double> locations_;
};

}  // namespace plat
