#pragma once
// A row's place in a sectioned list: section, then row. Ordered section first.
#include <compare>

namespace plat {

struct IndexPath {
    long section = 0;
    long row = 0;

    static constexpr IndexPath forRowInSection(long row, long section) { return {section, row}; }
    auto operator<=>(const IndexPath&) const = default;
};

}  // namespace plat
