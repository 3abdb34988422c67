#pragma once
// A style: a font, an image scale, six colours, an element alignment, position and size, and
// a border size, looked up by id through the style manager.
//
// Unset markers: -999 for the font size, element size and border size; 0 for the image scale,
// alignment and position; nil or empty for strings. Size codes -1 (zero) to -6 (extra large).
// Colours are written "#AARRGGBB" or "#RRGGBB" (the "#" may be left out); a background may be
// a gradient "%(angle,colour,stop,colour,stop...)".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/graphics/Color.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXGradient;

// The "not set" marker of the font size, element size and border size.
inline constexpr int kKXStyleUnsetSize = -999;

// What a colour falls back to when neither the style nor "global" sets it.
inline constexpr const char* kKXStyleDefaultForeColor = "#ff000000";
inline constexpr const char* kKXStyleDefaultBackColor = "#ffffffff";
inline constexpr const char* kKXStyleDefaultActionColor = "#ff007aff";
inline constexpr const char* kKXStyleDefaultForeHighlightColor = "#ffffffff";
inline constexpr const char* kKXStyleDefaultBackHighlightColor = "#ff0000ee";
inline constexpr const char* kKXStyleDefaultBorderColor = "#ffa8abad";

class KXStyle : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXStyle)

public:
    // The six colours, in declaration order.
    enum ColorSlot { kFore, kBack, kAction, kForeHighlight, kBackHighlight, kBorder, kColorSlots };

    std::optional<std::string> uid_;
    std::optional<std::string> fontName_;
    float fontSize_ = static_cast<float>(kKXStyleUnsetSize);
    std::uint32_t imageScale_ = 0;
    std::uint32_t elementAlignment_ = 0;
    std::uint32_t elementPosition_ = 0;
    std::int32_t elementSize_ = kKXStyleUnsetSize;
    std::int32_t borderSize_ = kKXStyleUnsetSize;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    // The uid, or "" when it has none.
    const std::string& uidText() const;
    const std::string& fontNameText() const;
    int elementSize() const { return elementSize_; }

    // ---- colour strings (absent when unset)
    const std::optional<std::string>& colorString(ColorSlot slot) const { return colors_[slot]; }
    // The colour string, or "" when unset.
    const std::string& colorText(ColorSlot slot) const;
    // Nothing happens when the string equals the stored one; otherwise the string is stored
    // and the cached colour replaced. An empty or absent string clears the cached colour, so
    // the next read falls back to "global" and then to the default.
    void setColorString(ColorSlot slot, std::optional<std::string> color);

    const std::optional<std::string>& foreColor() const { return colors_[kFore]; }
    const std::optional<std::string>& backColor() const { return colors_[kBack]; }
    const std::optional<std::string>& actionColor() const { return colors_[kAction]; }
    const std::optional<std::string>& foreHighlightColor() const { return colors_[kForeHighlight]; }
    const std::optional<std::string>& backHighlightColor() const { return colors_[kBackHighlight]; }
    const std::optional<std::string>& borderColor() const { return colors_[kBorder]; }
    void setForeColor(std::optional<std::string> c) { setColorString(kFore, std::move(c)); }
    void setBackColor(std::optional<std::string> c) { setColorString(kBack, std::move(c)); }
    void setActionColor(std::optional<std::string> c) { setColorString(kAction, std::move(c)); }
    void setForeHighlightColor(std::optional<std::string> c) { setColorString(kForeHighlight, std::move(c)); }
    void setBackHighlightColor(std::optional<std::string> c) { setColorString(kBackHighlight, std::move(c)); }
    void setBorderColor(std::optional<std::string> c) { setColorString(kBorder, std::move(c)); }

    // Overlay generation of a colour: 0 when the last overlay set it, otherwise the number of
    // overlays since it was last set.
    int generation(ColorSlot slot) const { return gen_[slot]; }
    void setGeneration(ColorSlot slot, int g) { gen_[slot] = g; }
    int genBackColor() const { return gen_[kBack]; }

    // ---- colours: the own string, else that of "global", else the default constant
    plat::Color uiColor(ColorSlot slot) const;
    void setUIColor(ColorSlot slot, const plat::Color& color);
    plat::Color foreUIColor() const { return uiColor(kFore); }
    plat::Color backUIColor() const { return uiColor(kBack); }
    plat::Color actionUIColor() const { return uiColor(kAction); }
    plat::Color foreHighlightUIColor() const { return uiColor(kForeHighlight); }
    plat::Color backHighlightUIColor() const { return uiColor(kBackHighlight); }
    plat::Color borderUIColor() const { return uiColor(kBorder); }
    // Colours read from "global" or a default are read again after this (a configuration was
    // applied, so "global" may have changed); a style's own colours stay cached.
    static void invalidateFallbackColors();

    // ---- combining
    // A new style with every value of the given one (not its uid, not its generations).
    static Ref<KXStyle> styleWithStyle(const KXStyle& style);
    // A copy with the uid and generations.
    Ref<KXStyle> copy() const;
    // The style a value of that data type and format is shown in. A picture (the image type,
    // "t[img]", "t[photo]") is fitted into its place keeping its shape, unless `own` (the style
    // its author named for it) sets a scaling of its own: the styles a row inherits bring the
    // engine's default scaling, which stretches it. Any other value keeps `style`.
    static Ref<KXStyle> keepingPictureShape(const Ref<KXStyle>& style, const Ref<KXStyle>& own, unsigned type,
                                            std::string_view format);
    // Overlay: every value the other style sets replaces the receiver's; each colour the
    // other leaves unset ages by one generation.
    void addStyle(const KXStyle& other);
    // Completion: fills only what the receiver leaves unset.
    void completeFromStyle(const KXStyle& other);
    // Equal values (uid and generations aside).
    bool isEqualToStyle(const KXStyle* other) const;

    // The border width: borderSize when 0 or more, 1 when unset, else -borderSize-1.
    unsigned actualBorderSize() const;
    // 18 for 0; otherwise the font size of the (truncated) size, -999 giving 18.
    float actualFontSize() const;

    // ---- sizes
    // The value itself when 0 or more, else the default for the code.
    static double widthForSize(int size);
    static double heightForSize(int size);
    // -1 0 x 0, -2 60 x 30, -3 100 x 60, -4 160 x 90, -5 240 x 120, -6 240 x 120, else 100 x 30.
    static double defaultWidthForSize(int size);
    static double defaultHeightForSize(int size);
    // Half the default width; the default height.
    static double minimumWidthForSize(int size);
    static double minimumHeightForSize(int size);

    // ---- colour strings
    // "#aarrggbb" with each component clamped to 0..255.
    static std::string colorStringFromAlphaRedGreenBlue(int alpha, int red, int green, int blue);
    static std::string colorStringFromRedGreenBlue(int red, int green, int blue);
    // The two characters at the index read in base 16 as strtol reads them.
    static int componentValueOfColorStringFromIndex(std::string_view color, std::size_t index);
    // Components of a colour string (of its first colour when a gradient): -1 for a string of
    // the wrong length; an absent string reads as opaque black.
    static int alphaComponentFromColorString(const Value& color);
    static int redComponentFromColorString(const Value& color);
    static int greenComponentFromColorString(const Value& color);
    static int blueComponentFromColorString(const Value& color);
    // "#rrggbb", or "" for a string of the wrong length.
    static std::string colorStringWithoutAlphaFromColorString(const Value& color);
    // Never fails: an empty string gives black (logged), a malformed one a clamped colour.
    static plat::Color colorFromColorString(const Value& color);
    // A colour text the configuration's check has already named (with its style and key): the
    // lines of its use would tell the author the same mistake again, without saying where.
    static void noteColorStringTold(const std::string& color);
    static bool isColorStringDark(const Value& color);
    static bool isColorStringGradient(const Value& color);
    // Null only when no colour could be read at all.
    static Ref<KXGradient> gradientFromColorString(const Value& color);
    static double gradientAngleFromColorString(const Value& color);
    static std::string firstColorStringFromGradientColorString(const Value& color);
    static plat::Color firstColorFromGradientColorString(const Value& color);

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }

private:
    std::optional<std::string> colors_[kColorSlots];
    int gen_[kColorSlots] = {};
    struct Cached {
        std::optional<plat::Color> color;
        bool own = false;          // read from the style's own string or set directly
        unsigned generation = 0;   // fallback generation it was read at
    };
    mutable Cached cached_[kColorSlots];
};

}  // namespace kx
