/*
 * Measures strings in a font, on one line or wrapped to a size, and can shrink the font until a
 * line fits. The sizing operations turn their arguments into layout options and end in one
 * measuring function, which looks in a cache before laying the text out. Finding a line's natural
 * width and listing the line texts do a layout of their own, outside that cache. The text engine's
 * mutex guards the cache and the layouts, and each function that needs it takes it for itself.
 */
#include "platform/graphics/StringDrawing.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/graphics/Font.h"
#include "platform/graphics/TextEngine.h"
#include "platform/graphics/TextLayout.h"

namespace plat {

using textlayout::layoutText;
using textlayout::limited;
using textlayout::oneLine;
using textlayout::roundUp;
using textlayout::TextBlock;
using textlayout::wrapped;

// --- measurement cache -------------------------------------------------------------------------

namespace {

// Holds what the cached size depends on. An option that starts to affect the size must be added
// here too, or different layouts would share an entry. The text is an owned copy, since the
// caller's view may not outlive the call.
struct CacheKey {
    std::string text;
    int face;
    double size;
    double width;
    double height;
    int mode;
    int lines;
    bool singleLine;
    bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
    std::size_t operator()(const CacheKey& k) const {
        std::size_t h = std::hash<std::string>{}(k.text);
        // Folding in shifts of the running hash makes order count, so 100 by 50 and 50 by 100
        // generally hash apart.
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::size_t(k.face));
        mix(std::hash<double>{}(k.size));
        mix(std::hash<double>{}(k.width));
        mix(std::hash<double>{}(k.height));
        // Different values may meet here: mode 7 with 0 lines and mode 0 with 31 lines both give
        // 217. That costs a comparison, not a wrong hit, because equality checks each field.
        mix(std::size_t(k.mode) * 31 + std::size_t(k.lines) * 7 + std::size_t(k.singleLine));
        return h;
    }
};

// Two generations: a hit in the older one moves the entry to the newer, and when the newer is
// full the older is dropped. Recently used strings stay; memory stays bounded.
class MeasurementCache {
public:
    // Entries per generation, so the two together hold at most 32768.
    static constexpr std::size_t kGeneration = 16384;
    // In bytes, not characters. Longer texts are measured but not stored.
    static constexpr std::size_t kLongestText = 512;

    // Needs the mutex even for a lookup, because a hit in the older generation changes both maps.
    bool find(const CacheKey& key, Size& out) {
        if (auto it = young_.find(key); it != young_.end()) {
            out = it->second;
            return true;
        }
        if (auto it = old_.find(key); it != old_.end()) {
            // Copied out first: insert() may replace the older map, which would leave the iterator
            // dangling.
            out = it->second;
            insert(key, out);
            return true;
        }
        return false;
    }
    void insert(const CacheKey& key, Size size) {
        if (key.text.size() > kLongestText) return;
        if (young_.size() >= kGeneration) {
            old_ = std::move(young_);
            // A moved-from map is valid but its contents are unspecified, so it is emptied
            // explicitly.
            young_.clear();
        }
        young_.emplace(key, size);
    }
    void clear() {
        young_.clear();
        old_.clear();
    }
    bool enabled = true;

private:
    std::unordered_map<CacheKey, Size, CacheKeyHash> young_, old_;
};

// Never destroyed: threads the application detached may measure text while static objects are torn
// down at exit.
MeasurementCache& cache() {
    static auto& c = *new MeasurementCache();
    return c;
}

}  // namespace

void clearTextMeasurementCache() {
    std::lock_guard lock(textengine::mutex());
    cache().clear();
    // Dropped under the same lock as the sizes; otherwise the next measurement could still be
    // answered from a kept layout.
    textlayout::forgetRecentLayouts();
}

void setTextMeasurementCacheEnabled(bool enabled) {
    std::lock_guard lock(textengine::mutex());
    cache().enabled = enabled;
    // Emptied on switching off, so that switching on again starts with no old sizes.
    if (!enabled) cache().clear();
    textlayout::setRecentLayoutsKept(enabled);
}

Size measureText(std::string_view text, const Font& font, const TextLayoutOptions& options) {
    if (text.empty() || font.pointSize() <= 0) return {};
    std::lock_guard lock(textengine::mutex());
    MeasurementCache& c = cache();
    // Declared outside the block because the lookup fills it and the store below uses it. The lock
    // is held throughout, so `enabled` cannot change between the two.
    CacheKey key;
    if (c.enabled) {
        key = {std::string(text),
               font.faceIndex(),
               font.pointSize(),
               options.bounds.width,
               options.bounds.height,
               int(options.lineBreakMode),
               options.numberOfLines,
               options.singleLine};
        Size hit;
        if (c.find(key, hit)) return hit;
    }
    auto block = textlayout::recentLayout(text, font, options);
    // Rounded before storing, so a cache hit and a fresh layout return the same value.
    Size size{roundUp(block->size.width), roundUp(block->size.height)};
    if (c.enabled) c.insert(key, size);
    return size;
}

std::vector<std::string> lineTexts(std::string_view text, const Font& font, const TextLayoutOptions& options) {
    std::lock_guard lock(textengine::mutex());
    TextBlock block;
    layoutText(block, text, font, options);
    return textlayout::lineTexts(block);
}

// --- the platform's operations -----------------------------------------------------------------

namespace StringDrawing {

namespace {
// The unrounded width of the text on one line.
double naturalWidth(std::string_view text, const Font& font) {
    // Skips measureText() because its rounding up could make a line that just fits look too wide.
    // The lock is released on return, before the caller measures again.
    std::lock_guard lock(textengine::mutex());
    TextBlock block;
    layoutText(block, text, font, oneLine(TextLayoutOptions::kNoTextLimit, LineBreakMode::WordWrap));
    return block.size.width;
}
}  // namespace

Size sizeWithFont(std::string_view text, const Font& font) {
    return measureText(text, font, oneLine(TextLayoutOptions::kNoTextLimit, LineBreakMode::WordWrap));
}

Size sizeWithFontForWidthLineBreakMode(std::string_view text, const Font& font, double width, LineBreakMode mode) {
    return measureText(text, font, oneLine(width, mode));
}

Size sizeWithFontConstrainedToSizeLineBreakMode(std::string_view text, const Font& font, Size size,
                                                LineBreakMode mode) {
    return measureText(text, font, wrapped(size, mode));
}

Size sizeWithFontMinFontSizeActualFontSizeForWidthLineBreakMode(std::string_view text, const Font& font,
                                                                double minFontSize, double* actualFontSize,
                                                                double width, LineBreakMode mode) {
    double size = font.pointSize();
    // Written before the early returns, so they report the unshrunk size. The pointer may be null.
    if (actualFontSize) *actualFontSize = size;
    if (text.empty() || size <= 0 || !limited(width) || width <= 0) {
        return sizeWithFontForWidthLineBreakMode(text, font, width, mode);
    }
    double natural = naturalWidth(text, font);
    // Past this point natural is greater than width, and width is greater than 0, so the division
    // below is sound and shrinks the font.
    if (natural <= width || minFontSize >= size) {
        return sizeWithFontForWidthLineBreakMode(text, font, width, mode);
    }
    // NaN and negative minimums count as 0, meaning no lower limit.
    double minimum = std::isfinite(minFontSize) ? std::max(0.0, minFontSize) : 0.0;
    // Unhinted text scales with its size, so the size that fits is nearly proportional; step
    // down from there until it does fit, or the minimum is reached.
    double candidate = std::max(minimum, size * width / natural);
    kx::Ref<Font> shrunk = font.fontWithSize(candidate);
    // At the minimum the loop stops even if the text is still too wide, and the final measurement
    // handles it through `width` and `mode`. The 32 steps reach about 15 percent below the first
    // candidate.
    for (int step = 0; step < 32 && candidate > minimum; ++step) {
        if (naturalWidth(text, *shrunk) <= width) break;
        candidate = std::max(minimum, candidate * 0.995);
        shrunk = font.fontWithSize(candidate);
    }
    // Reports the size of the font actually measured with, taken from the font itself.
    if (actualFontSize) *actualFontSize = shrunk->pointSize();
    return sizeWithFontForWidthLineBreakMode(text, *shrunk, width, mode);
}

}  // namespace StringDrawing
}  // namespace plat
