#pragma once
// What a reader may make of one document, counted as it builds: a body within its bound in
// bytes can still make thirty times as much in values (a list of twenty million empty objects
// is 60 MB of text), so a reader given a bound stops once its values, or the memory it has
// taken for them, pass it, and the document is refused rather than made whole.
//
// The memory is measured, not estimated: while a reader builds under Measuring, all its thread
// takes from the heap counts (see AllocationMeter.h), the most it held at once against the
// bound. A reader checks the bound at each value it makes (take()), so it passes the bound by
// at most one value's worth before it stops.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/runtime/AllocationMeter.h"

namespace plat {

class MadeBound {
public:
    MadeBound(std::uint64_t mostItems, std::uint64_t mostBytes) : mostItems_(mostItems), mostBytes_(mostBytes) {}
    MadeBound(const MadeBound&) = delete;
    MadeBound& operator=(const MadeBound&) = delete;
    MadeBound(MadeBound&& other) noexcept
        : mostItems_(other.mostItems_), mostBytes_(other.mostBytes_), items_(other.items_), peak_(other.peak_) {}

    // Measures what the thread takes for `bound` while it lives; nothing for a null bound or
    // one measured already (a reader inside a reader that measures for the same bound).
    class Measuring {
    public:
        explicit Measuring(MadeBound* bound);
        ~Measuring();
        Measuring(const Measuring&) = delete;
        Measuring& operator=(const Measuring&) = delete;

    private:
        MadeBound* bound_ = nullptr;
        MadeBound* hidden_ = nullptr;  // the bound measured on the thread before this one
        std::optional<AllocationMeter> meter_;
    };

    // The bound measured on this thread now, if any: for a builder that makes more of what a
    // reader read (a configuration's objects of its values) without being handed the bound,
    // so that it stops where the reader would.
    static MadeBound* measuredOnThisThread();

    // Counts `items` values made; false once the values or the memory measured pass the bound.
    bool take(std::uint64_t items) {
        items_ += items;
        return !passed();
    }
    bool passed() const { return items_ > mostItems_ || bytes() > mostBytes_; }

    // Counts afresh for a reader that drops what it made and reads the document again: the
    // values from none, the memory from what is held now.
    void restart() {
        items_ = 0;
        peak_ = 0;
        if (meter_) meter_->restartPeak();
    }

    std::uint64_t mostItems() const { return mostItems_; }
    std::uint64_t mostBytes() const { return mostBytes_; }
    std::uint64_t items() const { return items_; }
    // The most memory held at once for the document so far.
    std::uint64_t bytes() const { return meter_ && meter_->peak() > peak_ ? meter_->peak() : peak_; }

    // "more than 4194304 values" or "more than 268435456 bytes of values": which side was passed.
    std::string passedText() const {
        if (items_ > mostItems_) return "more than " + std::to_string(mostItems_) + " values";
        return "more than " + std::to_string(mostBytes_) + " bytes of values";
    }

private:
    std::uint64_t mostItems_;
    std::uint64_t mostBytes_;
    std::uint64_t items_ = 0;
    std::uint64_t peak_ = 0;  // of the measures ended
    AllocationMeter* meter_ = nullptr;  // the measure running, if any
};

}  // namespace plat
