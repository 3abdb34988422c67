#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/PixelBuffer.h"

using plat::Color;
using plat::GraphicsContext;
using plat::Image;
using plat::PixelBuffer;
using plat::Rect;
using plat::Size;

namespace {

// The first pixel that is not `want`, or -1.
long firstOtherThan(const PixelBuffer& pixels, std::uint32_t want) {
    auto at = std::find_if(pixels.begin(), pixels.end(), [want](std::uint32_t px) { return px != want; });
    return at == pixels.end() ? -1 : long(at - pixels.begin());
}

// Bitmaps small enough for the allocator's blocks, just either side of where a buffer becomes a
// mapping of its own, and over several huge pages with a part of one left over.
const std::vector<Size> kSizes = {Size{10, 10}, Size{511, 511}, Size{513, 512}, Size{1100, 1000}};

}  // namespace

TEST(PixelBuffers, NewBitmapsStartBlankWhateverWasDrawnBefore) {
    struct Case {
        bool opaque;
        bool overOnly;
        std::uint32_t blank;
    };
    const Case cases[] = {{false, false, 0u}, {true, true, 0xff000000u}};
    for (const Size& size : kSizes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " opaque " << c.opaque);
            // A store drawn over and let go first: memory handed back must not show through.
            {
                GraphicsContext dirty(size, 1, c.opaque, nullptr, c.overOnly);
                dirty.setFillColor(Color::redColor());
                dirty.fillRect(Rect(0, 0, size.width, size.height));
                ASSERT_EQ(firstOtherThan(dirty.takeImage()->pixels(), 0xffff0000u), -1);
            }
            GraphicsContext fresh(size, 1, c.opaque, nullptr, c.overOnly);
            EXPECT_EQ(firstOtherThan(fresh.takeImage()->pixels(), c.blank), -1);
        }
    }
}

TEST(PixelBuffers, RecycledBitmapsAreClearedUnlessTheirFirstDrawingCoversThem) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        for (bool coveredFirst : {false, true}) {
            GraphicsContext first(size, 1);
            first.setFillColor(Color::redColor());
            first.fillRect(Rect(0, 0, size.width, size.height));
            kx::Ref<Image> last = first.takeImage();
            const std::uint32_t* store = last->pixels().data();
            GraphicsContext again(size, 1, false, std::move(last), false, coveredFirst);
            kx::Ref<Image> picture = again.takeImage();
            // The same memory, drawn over again.
            EXPECT_EQ(picture->pixels().data(), store);
            EXPECT_EQ(firstOtherThan(picture->pixels(), coveredFirst ? 0xffff0000u : 0u), -1);
        }
    }
}

TEST(PixelBuffers, ImagesTakeTheirPixelsAsGivenAndCopiesMatch) {
    // Fewer words than pixels leave the rest transparent, more are dropped.
    struct Case {
        int width, height;
        std::size_t given;
    };
    for (const Case& c : {Case{3, 2, 6}, Case{3, 2, 4}, Case{3, 2, 9}, Case{1100, 1000, 1100 * 1000}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " from " << c.given);
        std::vector<std::uint32_t> words(c.given);
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0xff000000u | std::uint32_t(i + 1);
        Image image(c.width, c.height, 1, words, true);
        const std::size_t count = std::size_t(c.width) * c.height;
        ASSERT_EQ(image.pixels().size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(image.pixels()[i], i < c.given ? words[i] : 0u) << "pixel " << i;
        }
        // A copy holds the same words in memory of its own; a part of the image holds its rows.
        PixelBuffer copy = image.pixels();
        EXPECT_EQ(copy, image.pixels());
        EXPECT_NE(copy.data(), image.pixels().data());
        copy.fill(7);
        EXPECT_EQ(firstOtherThan(copy, 7), -1);
        EXPECT_FALSE(copy == image.pixels());
        kx::Ref<Image> part = image.cropped(Rect(1, 1, c.width - 1, 1));
        ASSERT_TRUE(part);
        for (int x = 0; x < c.width - 1; ++x) {
            ASSERT_EQ(part->pixels()[std::size_t(x)], image.pixels()[std::size_t(c.width + 1 + x)]) << "x " << x;
        }
    }
    EXPECT_TRUE(PixelBuffer(std::vector<std::uint32_t>{1, 2, 3}) == (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_FALSE(PixelBuffer(std::vector<std::uint32_t>{1, 2, 3}) == (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(PixelBuffer().empty());
}
