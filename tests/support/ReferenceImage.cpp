/*
 * Two picture checks that walk packed 32-bit pixels by one index and report the first difference.
 * `matchesReference` renders the context to an image, then either stores it as the reference or
 * compares it within the tolerances; `samePixels` allows no difference at all.
 */
#include "support/ReferenceImage.h"

#include <cstdlib>
#include <cstdio>

#include "platform/foundation/FileManager.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"

namespace kxtest {

::testing::AssertionResult matchesReference(const plat::GraphicsContext& ctx, const std::string& name,
                                            int channelTolerance, double maxOffPixels) {
    const std::string path = std::string(KX_FIXTURES_DIR) + "/graphics/" + name + ".png";
    auto drawn = ctx.makeImage();
    // Only the exact value "1" switches to writing; nothing is compared then, so the check passes
    // once the file is written.
    if (const char* w = std::getenv("KX_WRITE_REFERENCES"); w && std::string(w) == "1") {
        if (!plat::FileManager::writeData(drawn->pngData(), path, true)) {
            return ::testing::AssertionFailure() << "cannot write " << path;
        }
        return ::testing::AssertionSuccess() << "wrote " << path;
    }
    auto reference = plat::Image::fromFile(path);
    if (!reference) return ::testing::AssertionFailure() << "no reference image " << path;
    // Equal sizes let one index name the same pixel in both buffers and stay inside each.
    if (reference->pixelWidth() != drawn->pixelWidth() || reference->pixelHeight() != drawn->pixelHeight()) {
        return ::testing::AssertionFailure() << "size " << drawn->pixelWidth() << "x" << drawn->pixelHeight()
                                             << " differs from the reference's " << reference->pixelWidth() << "x"
                                             << reference->pixelHeight();
    }
    const auto& a = drawn->pixels();
    const auto& b = reference->pixels();
    std::size_t off = 0, firstOff = a.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Each of the four bytes, alpha included, is held to the same tolerance, so their order
        // does not matter.
        for (int shift = 0; shift < 32; shift += 8) {
            int da = int((a[i] >> shift) & 0xff), db = int((b[i] >> shift) & 0xff);
            if (std::abs(da - db) > channelTolerance) {
                if (off == 0) firstOff = i;
                ++off;
                // A pixel counts once, however many of its channels are off.
                break;
            }
        }
    }
    // With 10000 pixels and 0.003, 30 off pixels pass and 31 fail.
    if (double(off) <= maxOffPixels * double(a.size())) return ::testing::AssertionSuccess();
    int w = drawn->pixelWidth();
    char buf[160];
    // The index becomes column and row: at width 100, index 250 is (50, 2).
    std::snprintf(buf, sizeof buf, "%zu of %zu pixels differ from %s; the first at (%zu, %zu): %08x, expected %08x", off,
                  a.size(), name.c_str(), firstOff % w, firstOff / w, a[firstOff], b[firstOff]);
    return ::testing::AssertionFailure() << buf;
}

::testing::AssertionResult samePixels(const plat::Image& shown, const plat::Image& want) {
    const auto& a = shown.pixels();
    const auto& b = want.pixels();
    if (a.size() != b.size()) {
        return ::testing::AssertionFailure() << a.size() << " pixels, want " << b.size();
    }
    std::size_t off = 0, first = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // `off++` runs only for a differing pixel, so `first` is set once while `off` counts them
        // all.
        if (a[i] != b[i] && off++ == 0) first = i;
    }
    if (off == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << off << " pixels differ, the first at " << first << ": " << std::hex << a[first]
                                         << ", want " << b[first];
}

}  // namespace kxtest
