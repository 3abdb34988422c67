/*
 * Pairs colours with stop locations by index and tells whether the two lists form a usable
 * gradient.
 */
#include "platform/graphics/Gradient.h"

#include <cmath>

namespace plat {

Gradient::Gradient(std::vector<Color> colors, std::vector<double> locations)
    : colors_(std::move(colors)), locations_(std::move(locations)) {}

Gradient::Gradient(std::vector<Color> colors) : colors_(std::move(colors)) {
    std::size_t n = colors_.size();
    // Three colours land at 0, 0.5 and 1; the n > 1 test avoids dividing by zero.
    for (std::size_t i = 0; i < n; ++i) locations_.push_back(n > 1 ? double(i) / double(n - 1) : 0.0);
}

bool Gradient::valid() const {
    if (colors_.empty() || colors_.size() != locations_.size()) return false;
    for (double l : locations_) {
        if (!std::isfinite(l)) return false;
    }
    return true;
}

}  // namespace plat
