#pragma once
// Calendar fields of a date; a field left unset takes no part in building or adding.
#include <optional>

namespace plat {

struct DateComponents {
    std::optional<int> year{};
    std::optional<int> month{};    // 1-12
    std::optional<int> day{};      // of the month, from 1
    std::optional<int> hour{};     // 0-23
    std::optional<int> minute{};
    std::optional<int> second{};
    std::optional<int> weekday{};  // 1 Sunday ... 7 Saturday; read only when building dates

    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

}  // namespace plat
