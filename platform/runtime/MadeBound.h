#pragma once
// What a reader may make of one document, counted as it builds: a body within its bound in
// bytes can still make thirty times as much in values (a list of twenty million empty objects
// is 60 MB of text), so a reader given a bound stops once its values, or the memory they take,
// pass it, and the document is refused rather than made whole.
#include <cstdint>
#include <string>

namespace plat {

class MadeBound {
public:
    MadeBound(std::uint64_t mostItems, std::uint64_t mostBytes) : mostItems_(mostItems), mostBytes_(mostBytes) {}

    // Counts `items` values taking about `bytes`; false once the count passes the bound.
    bool take(std::uint64_t items, std::uint64_t bytes) {
        items_ += items;
        bytes_ += bytes;
        return !passed();
    }
    bool passed() const { return items_ > mostItems_ || bytes_ > mostBytes_; }

    std::uint64_t mostItems() const { return mostItems_; }
    std::uint64_t mostBytes() const { return mostBytes_; }
    std::uint64_t items() const { return items_; }
    std::uint64_t bytes() const { return bytes_; }

    // "more than 4194304 values" or "more than 268435456 bytes of values": which side was passed.
    std::string passedText() const {
        if (items_ > mostItems_) return "more than " + std::to_string(mostItems_) + " values";
        return "more than " + std::to_string(mostBytes_) + " bytes of values";
    }

    // What a reader counts for a value of its own, beside the text it holds: its slot in a
    // container and, for a container or a string, the object itself.
    static constexpr std::uint64_t kSlotBytes = 16;
    static constexpr std::uint64_t kObjectBytes = 64;

private:
    std::uint64_t mostItems_;
    std::uint64_t mostBytes_;
    std::uint64_t items_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace plat
