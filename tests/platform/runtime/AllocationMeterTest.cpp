// The meter of what a thread takes from the heap: what a reader's bound is held to.
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/runtime/AllocationMeter.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;

// Blocks taken here are written to, so that no build can leave them out.
std::unique_ptr<char[]> take(std::int64_t bytes) {
    auto block = std::make_unique<char[]>(static_cast<std::size_t>(bytes));
    block[static_cast<std::size_t>(bytes) - 1] = 1;
    return block;
}

// Whatever takes the memory on the meter's thread (the standard library, the XML library),
// it counts; a meter inside another counts alone and hands its peak and what it still holds to
// the outer one when it ends; what the thread frees counts against it; another thread's
// allocations never count.
TEST(AllocationMeter, CountsWhatItsThreadTakesAndHandsItOutwards) {
    plat::AllocationMeter outer;
    auto kept = take(kMiB);
    EXPECT_GE(outer.held(), kMiB);
    EXPECT_LT(outer.held(), kMiB + kMiB / 4);
    {
        plat::AllocationMeter inner;
        auto dropped = take(4 * kMiB);
        void* xml = xmlMalloc(2 * kMiB);
        static_cast<char*>(xml)[2 * kMiB - 1] = 1;
        EXPECT_GE(inner.held(), 6 * kMiB);
        EXPECT_LT(outer.held(), kMiB + kMiB / 4);
        dropped.reset();
        EXPECT_LT(inner.held(), 2 * kMiB + kMiB / 4);
        EXPECT_GE(inner.peak(), 6 * static_cast<std::uint64_t>(kMiB));
        std::thread other([] { auto elsewhere = take(8 * kMiB); });
        other.join();
        EXPECT_LT(inner.held(), 2 * kMiB + kMiB / 4);
        xmlFree(xml);
        EXPECT_LT(inner.held(), kMiB / 4);
    }
    EXPECT_GE(outer.peak(), 7 * static_cast<std::uint64_t>(kMiB));
    EXPECT_LT(outer.held(), kMiB + kMiB / 4);
    kept.reset();
    EXPECT_LT(outer.held(), kMiB / 4);
}

}  // namespace
