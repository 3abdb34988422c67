#pragma once
// What this thread takes from the heap while a meter runs, measured where it is taken: each
// allocation of the heap (the standard library's, the XML library's, any other's) by the size
// the allocator gave it, and memory a reader maps itself where it maps it. A reader's estimate
// of what its values take misses what it cannot see (the XML library's nodes and names, the
// containers' growth, the allocator's own share), and measured that was two to three times
// the estimate.
//
// Meters nest on a thread: an inner one counts alone while it runs, and hands its count on to
// the one it hid when it ends. What another thread takes is never counted, and what a meter's
// thread frees counts against it whoever took it.
#include <cstddef>
#include <cstdint>

namespace plat {

class AllocationMeter {
public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    // What the thread holds now of what it took since the meter started; below 0 when it gave
    // back more than it took.
    std::int64_t held() const { return held_; }
    // The most the thread held at once since the meter started (or since restartPeak()).
    std::uint64_t peak() const { return held_ > peak_ ? static_cast<std::uint64_t>(held_) : static_cast<std::uint64_t>(peak_); }
    // The peak from now on starts from what is held now: for a reader that starts again.
    void restartPeak() { peak_ = held_; }

    // Memory taken or given back outside the heap (mapped by hand), counted against the
    // thread's innermost meter if it has one.
    static void noteTaken(std::size_t bytes);
    static void noteGivenBack(std::size_t bytes);

    // The heap's hooks: counted against the thread's innermost meter.
    static void noteAllocated(std::int64_t bytes);

private:
    AllocationMeter* outer_;
    std::int64_t held_ = 0;
    std::int64_t peak_ = 0;
};

}  // namespace plat
