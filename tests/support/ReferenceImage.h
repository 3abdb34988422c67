#pragma once
// Compares a drawn scene with a reference PNG in tests/fixtures/graphics/, with a tolerance for
// anti-aliasing. With KX_WRITE_REFERENCES=1 in the environment the scene is written as the new
// reference instead (look at it before committing it).
#include <gtest/gtest.h>

#include <string>

namespace plat {
class GraphicsContext;
class Image;
}

namespace kxtest {

// Passes when at most `maxOffPixels` (fraction of all pixels) differ from the reference by
// more than `channelTolerance` (0..255) in any channel.
::testing::AssertionResult matchesReference(const plat::GraphicsContext& ctx, const std::string& name,
                                            int channelTolerance = 6, double maxOffPixels = 0.003);

// Passes when both pictures have the same pixels, every one exactly; otherwise says how many
// differ and the first of them.
::testing::AssertionResult samePixels(const plat::Image& shown, const plat::Image& want);

}  // namespace kxtest
