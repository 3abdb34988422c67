/*
 * Holds a set of display values with unset markers, merges such sets, and turns colour texts into
 * colours and gradients. Setting a colour text parses it at once into a per-slot cache; a slot
 * without a text falls back to the "global" style and then to a built-in default, cached under a
 * shared generation number. Parsing runs from colorFromColorString down to the component readers,
 * with a gradient reduced to its first colour. A locked set of texts already reported and a
 * per-thread flag keep the log from repeating a complaint.
 */
#include "engine/ui/KXStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXGradient.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Lock.h"

namespace kx {

// The colours are registered with their setters, not as plain fields, so that a value written by
// key goes through setColorString and refreshes the cached colour.
KX_CLASS(KXStyle, kx::Object) {
    c.field("uid", &KXStyle::uid_);
    c.field("fontName", &KXStyle::fontName_);
    c.field("fontSize", &KXStyle::fontSize_);
    c.field("imageScale", &KXStyle::imageScale_);
    c.accessor("foreColor", &KXStyle::foreColor, &KXStyle::setForeColor);
    c.accessor("backColor", &KXStyle::backColor, &KXStyle::setBackColor);
    c.accessor("actionColor", &KXStyle::actionColor, &KXStyle::setActionColor);
    c.accessor("foreHighlightColor", &KXStyle::foreHighlightColor, &KXStyle::setForeHighlightColor);
    c.accessor("backHighlightColor", &KXStyle::backHighlightColor, &KXStyle::setBackHighlightColor);
    c.accessor("borderColor", &KXStyle::borderColor, &KXStyle::setBorderColor);
    c.field("elementAlignment", &KXStyle::elementAlignment_);
    c.field("elementPosition", &KXStyle::elementPosition_);
    c.field("elementSize", &KXStyle::elementSize_);
    c.field("borderSize", &KXStyle::borderSize_);
    c.conforms(kKXSerializeInfo);
}

namespace {

// While set, the colours this thread reads say nothing of a text that is no colour: a style's
// own colours are named with the style and the key by the configuration's check instead.
thread_local bool quietColours = false;


// Never destroyed, like the key list below: styles are read on threads the application detached,
// which may run while static objects are torn down at exit.
const std::string& emptyText() {
    static const auto& empty = *new std::string();
    return empty;
}

// Indexed by ColorSlot, so the order has to follow the enum.
const char* const kDefaultColors[KXStyle::kColorSlots] = {
    kKXStyleDefaultForeColor,          kKXStyleDefaultBackColor,          kKXStyleDefaultActionColor,
    kKXStyleDefaultForeHighlightColor, kKXStyleDefaultBackHighlightColor, kKXStyleDefaultBorderColor};

// Bumped whenever "global" may have changed; colours read through it are read again.
unsigned gFallbackGeneration = 1;

bool isEmpty(const std::optional<std::string>& s) { return !s || s->empty(); }

// The inner list of a gradient string split at commas ("%(" and ")" taken off).
std::vector<std::string_view> gradientItems(std::string_view s) {
    // The items are views into the caller's text, which has to outlive them. There is at least one
    // item, even for an empty text; "%(90,#ff0000,0,#0000ff,1)" gives five.
    if (s.starts_with("%(")) s.remove_prefix(2);
    if (s.ends_with(")")) s.remove_suffix(1);
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = s.find(',', start);
        items.push_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

// The leading number of a text, 0 when there is none (the platform's floatValue).
double leadingDouble(std::string_view s) {
    std::string text(s);
    return std::strtod(text.c_str(), nullptr);
}

// The single colour a string stands for: its first colour when a gradient, with "#" added.
std::string plainColorString(const std::string& s) {
    // With the "#" in place, the length alone tells the two forms apart: 7 characters without
    // alpha, 9 with it.
    std::string out = KXStyle::isColorStringGradient(Value(s)) ? KXStyle::firstColorStringFromGradientColorString(Value(s)) : s;
    if (!out.starts_with("#")) out.insert(out.begin(), '#');
    return out;
}

// `which` is 0 for alpha, then 1 to 3 for red, green and blue. In "#RRGGBB" the colour pairs start
// at 1, 3 and 5; in "#AARRGGBB" alpha takes 1 and they move to 3, 5 and 7. The -1 for another
// length lets colorFromColorString recognise a malformed text.
int component(const Value& color, int which) {
    const std::string* s = color.string();
    if (!s) return which == 0 ? 255 : 0;
    std::string c = plainColorString(*s);
    if (c.size() == 7) return which == 0 ? 255 : KXStyle::componentValueOfColorStringFromIndex(c, 1 + 2 * (which - 1));
    if (c.size() == 9) return KXStyle::componentValueOfColorStringFromIndex(c, 1 + 2 * which);
    return -1;
}

}  // namespace

const std::vector<std::string>& KXStyle::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"uid",         "fontName",           "fontSize",
                                                            "imageScale",  "foreColor",          "backColor",
                                                            "actionColor", "foreHighlightColor", "backHighlightColor",
                                                            "borderColor", "elementAlignment",   "elementPosition",
                                                            "elementSize", "borderSize"};
    return keys;
}

const std::string& KXStyle::uidText() const { return uid_ ? *uid_ : emptyText(); }
const std::string& KXStyle::fontNameText() const { return fontName_ ? *fontName_ : emptyText(); }
const std::string& KXStyle::colorText(ColorSlot slot) const { return colors_[slot] ? *colors_[slot] : emptyText(); }

void KXStyle::setColorString(ColorSlot slot, std::optional<std::string> color) {
    // An equal text leaves the cache as it is, including a colour put there by setUIColor.
    if (colors_[slot] == color) return;
    colors_[slot] = std::move(color);
    if (isEmpty(colors_[slot])) {
        cached_[slot] = {};
    } else {
        // The former flag is put back rather than cleared, so a caller that had already silenced
        // this thread stays silenced.
        const bool before = std::exchange(quietColours, true);
        cached_[slot] = {colorFromColorString(Value(*colors_[slot])), true, 0};
        quietColours = before;
    }
}

plat::Color KXStyle::uiColor(ColorSlot slot) const {
    Cached& c = cached_[slot];
    // An own colour stays valid until it is replaced; a fallback colour holds only while its
    // generation is the current one.
    if (c.color && (c.own || c.generation == gFallbackGeneration)) return *c.color;
    if (!isEmpty(colors_[slot])) {
        c = {colorFromColorString(Value(*colors_[slot])), true, 0};
        return *c.color;
    }
    std::string text = kDefaultColors[slot];
    Ref<KXStyle> global = KXStyleManager::sharedInstance()->getStyle(Value("global"));
    // The text of "global" is read, not its uiColor, so a colour given to "global" through
    // setUIColor is not seen here. When this style is "global" itself, the default stands.
    if (global && global.get() != this && !isEmpty(global->colors_[slot])) text = *global->colors_[slot];
    c = {colorFromColorString(Value(text)), false, gFallbackGeneration};
    return *c.color;
}

// The colour text stays as it was, so comparing and merging still go by the old text. Marked as
// own, the colour survives invalidateFallbackColors.
void KXStyle::setUIColor(ColorSlot slot, const plat::Color& color) { cached_[slot] = {color, true, 0}; }

// No style is visited: each finds its fallback colours stale at the next read.
void KXStyle::invalidateFallbackColors() { ++gFallbackGeneration; }

Ref<KXStyle> KXStyle::styleWithStyle(const KXStyle& style) {
    auto out = std::make_shared<KXStyle>();
    out->fontName_ = style.fontName_;
    out->fontSize_ = style.fontSize_;
    out->imageScale_ = style.imageScale_;
    for (int i = 0; i < kColorSlots; ++i) {
        out->colors_[i] = style.colors_[i];
        // The cache goes along with the texts, so nothing is parsed again and a colour from
        // setUIColor carries over.
        out->cached_[i] = style.cached_[i];
    }
    out->elementAlignment_ = style.elementAlignment_;
    out->elementPosition_ = style.elementPosition_;
    out->elementSize_ = style.elementSize_;
    out->borderSize_ = style.borderSize_;
    return out;
}

Ref<KXStyle> KXStyle::copy() const {
    Ref<KXStyle> out = styleWithStyle(*this);
    out->uid_ = uid_;
    std::copy(std::begin(gen_), std::end(gen_), std::begin(out->gen_));
    return out;
}

Ref<KXStyle> KXStyle::keepingPictureShape(const Ref<KXStyle>& style, const Ref<KXStyle>& own, unsigned type,
                                           std::string_view format) {
    constexpr std::uint32_t kFitKeepingShape = 1;
    const bool picture = type == kKXDataTypeImage || format == kKXTypeText_Image || format == kKXTypeText_Photo;
    if (!picture || !style || (own && own->imageScale_ != 0) || style->imageScale_ == kFitKeepingShape) return style;
    // The change goes into a copy, since the caller's style may be in use elsewhere.
    Ref<KXStyle> fitted = style->copy();
    fitted->imageScale_ = kFitKeepingShape;
    return fitted;
}

void KXStyle::addStyle(const KXStyle& other) {
    // What the other style leaves unset is skipped, so an overlay cannot return a value to unset.
    if (!isEmpty(other.fontName_)) fontName_ = other.fontName_;
    if (other.fontSize_ != static_cast<float>(kKXStyleUnsetSize)) fontSize_ = other.fontSize_;
    for (int i = 0; i < kColorSlots; ++i) {
        auto slot = static_cast<ColorSlot>(i);
        if (isEmpty(other.colors_[i])) {
            // A background set by one overlay and left out by the next two ends at generation 2.
            ++gen_[i];
        } else {
            setColorString(slot, other.colors_[i]);
            gen_[i] = 0;
        }
    }
    if (other.imageScale_ != 0) imageScale_ = other.imageScale_;
    if (other.elementAlignment_ != 0) elementAlignment_ = other.elementAlignment_;
    if (other.elementPosition_ != 0) elementPosition_ = other.elementPosition_;
    if (other.elementSize_ != kKXStyleUnsetSize) elementSize_ = other.elementSize_;
    if (other.borderSize_ != kKXStyleUnsetSize) borderSize_ = other.borderSize_;
}

void KXStyle::completeFromStyle(const KXStyle& other) {
    // The receiver's values win here, the reverse of addStyle, so several completions have to run
    // from the most specific style to the most general. Generations are left alone.
    if (isEmpty(fontName_)) fontName_ = other.fontName_;
    if (fontSize_ == static_cast<float>(kKXStyleUnsetSize)) fontSize_ = other.fontSize_;
    for (int i = 0; i < kColorSlots; ++i) {
        if (isEmpty(colors_[i])) setColorString(static_cast<ColorSlot>(i), other.colors_[i]);
    }
    if (imageScale_ == 0) imageScale_ = other.imageScale_;
    if (elementAlignment_ == 0) elementAlignment_ = other.elementAlignment_;
    if (elementPosition_ == 0) elementPosition_ = other.elementPosition_;
    if (elementSize_ == kKXStyleUnsetSize) elementSize_ = other.elementSize_;
    if (borderSize_ == kKXStyleUnsetSize) borderSize_ = other.borderSize_;
}

bool KXStyle::isEqualToStyle(const KXStyle* other) const {
    if (!other) return false;
    // The texts are compared, not the cached colours, so two styles that differ only through
    // setUIColor are equal.
    for (int i = 0; i < kColorSlots; ++i) {
        if (colors_[i] != other->colors_[i]) return false;
    }
    return fontName_ == other->fontName_ && fontSize_ == other->fontSize_ && imageScale_ == other->imageScale_ &&
           elementAlignment_ == other->elementAlignment_ && elementPosition_ == other->elementPosition_ &&
           elementSize_ == other->elementSize_ && borderSize_ == other->borderSize_;
}

unsigned KXStyle::actualBorderSize() const {
    if (borderSize_ >= 0) return static_cast<unsigned>(borderSize_);
    // The marker has to be tested before the codes, or -999 would come out as 998. The codes count
    // up from no border: -1 gives 0, -2 gives 1, -3 gives 2.
    if (borderSize_ == kKXStyleUnsetSize) return 1;
    return static_cast<unsigned>(-borderSize_ - 1);
}

float KXStyle::actualFontSize() const {
    if (fontSize_ == 0) return 18.0f;
    return KXUserInterface::getFontSizeFromElementSize(checkedInteger<int>(fontSize_));
}

double KXStyle::widthForSize(int size) { return size >= 0 ? size : defaultWidthForSize(size); }
double KXStyle::heightForSize(int size) { return size >= 0 ? size : defaultHeightForSize(size); }

double KXStyle::defaultWidthForSize(int size) {
    switch (size) {
        case -6: return 240;
        case -5: return 240;
        case -4: return 160;
        case -3: return 100;
        case -2: return 60;
        case -1: return 0;
        // The unset marker lands here too, as wide as code -3 but, in the height table, only as
        // high as code -2.
        default: return 100;
    }
}

double KXStyle::defaultHeightForSize(int size) {
    switch (size) {
        case -6: return 120;
        case -5: return 120;
        case -4: return 90;
        case -3: return 60;
        case -2: return 30;
        case -1: return 0;
        default: return 30;
    }
}

// Code -2 gives a minimum of 30 by 30. A size of 0 or more is no code and takes the default case,
// so its minimum is 50 by 30 whatever its value.
double KXStyle::minimumWidthForSize(int size) { return defaultWidthForSize(size) / 2; }
double KXStyle::minimumHeightForSize(int size) { return defaultHeightForSize(size); }

std::string KXStyle::colorStringFromAlphaRedGreenBlue(int alpha, int red, int green, int blue) {
    auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    char buf[16];
    // Clamping keeps each component at two digits, so the text is 9 characters and fits the
    // buffer: (255, 300, -5, 16) gives "#ffff0010".
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", clamp(alpha), clamp(red), clamp(green), clamp(blue));
    return buf;
}

std::string KXStyle::colorStringFromRedGreenBlue(int red, int green, int blue) {
    return colorStringFromAlphaRedGreenBlue(255, red, green, blue);
}

int KXStyle::componentValueOfColorStringFromIndex(std::string_view color, std::size_t index) {
    if (index >= color.size()) return 0;
    std::string two(color.substr(index, 2));
    // strtol stops at the first character that is no hex digit and accepts a sign, so "g0" reads
    // as 0 and "-5" as -5. That is one way a component can be negative.
    return static_cast<int>(std::strtol(two.c_str(), nullptr, 16));
}

int KXStyle::alphaComponentFromColorString(const Value& color) { return component(color, 0); }
int KXStyle::redComponentFromColorString(const Value& color) { return component(color, 1); }
int KXStyle::greenComponentFromColorString(const Value& color) { return component(color, 2); }
int KXStyle::blueComponentFromColorString(const Value& color) { return component(color, 3); }

std::string KXStyle::colorStringWithoutAlphaFromColorString(const Value& color) {
    const std::string* s = color.string();
    if (!s) return "";
    std::string c = plainColorString(*s);
    if (c.size() == 7) return c;
    // Position 3 is past the "#" and the alpha pair: "#80ff0000" becomes "#ff0000".
    if (c.size() == 9) return "#" + c.substr(3);
    return "";
}

namespace {
plat::Mutex& toldLock() {
    static auto& lock = *new plat::Mutex;
    return lock;
}
// Callers hold toldLock for as long as they use the returned set.
std::set<std::string>& toldColours() {
    static auto& told = *new std::set<std::string>;
    return told;
}
// True when a complaint about this text is to be dropped. The match is on the exact text, so the
// same colour with and without "#" makes two entries.
bool colourTold(const Value& color) {
    if (quietColours) return true;
    const std::string* s = color.string();
    if (!s) return false;
    std::lock_guard guard(toldLock());
    return toldColours().contains(*s);
}
}  // namespace

void KXStyle::noteColorStringTold(const std::string& color) {
    std::vector<std::string> texts{color};
    // The colours inside a gradient are read one by one: each is the same mistake.
    if (isColorStringGradient(Value(color))) {
        // The items are stored as written, which is also how the gradient readers hand them to
        // colorFromColorString, so the later lookups match.
        for (std::string_view item : gradientItems(color)) texts.emplace_back(item);
    }
    std::lock_guard guard(toldLock());
    toldColours().insert(texts.begin(), texts.end());
}

plat::Color KXStyle::colorFromColorString(const Value& color) {
    const std::string* s = color.string();
    if (!s || s->empty()) {
        if (s) _KXLogVerbose(kKXLogWarning, "Empty color string specified, substituting black.");
        return plat::Color::blackColor();
    }
    // This goes one level deep: an item holds no comma, so it cannot be a gradient itself.
    if (isColorStringGradient(color)) return firstColorFromGradientColorString(color);
    int a = alphaComponentFromColorString(color), r = redComponentFromColorString(color);
    int g = greenComponentFromColorString(color), b = blueComponentFromColorString(color);
    auto bad = [](int v) { return v < 0 || v > 255; };
    if (bad(a) || bad(r) || bad(g) || bad(b)) {
        // A text of the wrong length has -1 for all four components, so "#12345" ends as fully
        // transparent black.
        if (!colourTold(color)) _KXLogVerbose(kKXLogCritical, "Invalid color string: %@", *s);
        a = std::clamp(a, 0, 255);
        r = std::clamp(r, 0, 255);
        g = std::clamp(g, 0, 255);
        b = std::clamp(b, 0, 255);
    }
    return plat::Color::rgba(r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

bool KXStyle::isColorStringDark(const Value& color) {
    double r = redComponentFromColorString(color), g = greenComponentFromColorString(color);
    double b = blueComponentFromColorString(color);
    // The weights add up to 1, so the result stays on the 0 to 255 scale. Pure green gives 211 and
    // is light, pure red gives 125 and is dark. Alpha plays no part.
    return checkedInteger<int>(std::sqrt(0.241 * r * r + 0.691 * g * g + 0.068 * b * b)) < 130;
}

bool KXStyle::isColorStringGradient(const Value& color) {
    const std::string* s = color.string();
    if (!s || s->size() < 4 || !s->starts_with("%(") || !s->ends_with(")")) return false;
    std::size_t n = gradientItems(*s).size();
    // An angle followed by pairs of colour and stop makes an odd number of items: 3 for one
    // colour, 5 for two.
    return n >= 3 && n % 2 == 1;
}

Ref<KXGradient> KXStyle::gradientFromColorString(const Value& color) {
    const std::string* s = color.string();
    std::vector<std::string_view> items = s ? gradientItems(*s) : std::vector<std::string_view>{};
    bool invalid = items.empty();
    std::vector<plat::Color> colors;
    std::vector<double> stops;
    // Item 0 is the angle, which gradientAngleFromColorString reads. Pair i has its colour at 2i+1
    // and its stop at 2i+2, so five items give 1 and 2, then 3 and 4.
    for (std::size_t i = 0; i < items.size() / 2; ++i) {
        colors.push_back(colorFromColorString(Value(items[2 * i + 1])));
        if (2 * i + 2 < items.size()) {
            stops.push_back(leadingDouble(items[2 * i + 2]));
        } else {
            // A last colour without a stop, as in a list of four items, is placed at the end. Both
            // lists stay equally long, which matters because the stops are passed as a bare
            // pointer; the gradient is still built, but the text is reported.
            stops.push_back(1.0);
            invalid = true;
        }
    }
    Ref<KXGradient> gradient =
        colors.empty() ? nullptr : KXGradient::initWithColorsAtLocationsColorSpace(colors, stops.data(), nullptr);
    if ((invalid || colors.empty()) && !colourTold(color)) {
        _KXLogVerbose(kKXLogCritical, "Invalid gradient color string: %@", color);
    }
    return gradient;
}

double KXStyle::gradientAngleFromColorString(const Value& color) {
    const std::string* s = color.string();
    if (!s) return 90.0;
    std::vector<std::string_view> items = gradientItems(*s);
    // An empty text or "%()" has one empty item and takes the default of 90. Otherwise a first
    // item that does not begin with a number gives 0.
    if (items.size() == 1 && items[0].empty()) return 90.0;
    return static_cast<float>(leadingDouble(items[0]));
}

std::string KXStyle::firstColorStringFromGradientColorString(const Value& color) {
    const std::string* s = color.string();
    std::vector<std::string_view> items = s ? gradientItems(*s) : std::vector<std::string_view>{};
    // Only the number of items is checked. The colour comes back as written, perhaps without its
    // "#", which plainColorString adds when the components are read.
    if (items.size() < 2) {
        if (!colourTold(color)) _KXLogVerbose(kKXLogCritical, "Invalid gradient color string: %@", color);
        return "#000000";
    }
    return std::string(items[1]);
}

plat::Color KXStyle::firstColorFromGradientColorString(const Value& color) {
    return colorFromColorString(Value(firstColorStringFromGradientColorString(color)));
}

}  // namespace kx
