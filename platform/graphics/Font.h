#pragma once
// A font: a face by the platform's name at a size in points, with the face's metrics.
//
// The platform's faces are served by a fixed set installed with the project (Liberation Sans
// for the Helvetica and Arial names, Liberation Serif for Times, Liberation Mono for Courier,
// DejaVu as fallback for characters those lack) under a font configuration of our own, so a
// font measures the same on every machine. Only the names in the table exist: asking for any
// other gives no font, as the platform does. Fonts are immutable; registered as "UIFont".
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class Font : public kx::Object {
    KX_DECLARE_CLASS(Font)
public:
    // The face of the given name (a PostScript name such as "Helvetica-Bold" or "ArialMT", or
    // one of the few family names the platform also accepts, such as "Arial"), or null when
    // the platform has no font of that name. Sizes are points; a negative or non-finite size
    // is taken as 0 (a font that measures every text as empty), a size above 4096 as 4096.
    static kx::Ref<Font> fontWithNameSize(std::string_view name, double size);
    static kx::Ref<Font> systemFontOfSize(double size);
    static kx::Ref<Font> boldSystemFontOfSize(double size);
    static kx::Ref<Font> italicSystemFontOfSize(double size);

    // The platform's standard sizes.
    static double labelFontSize() { return 17; }
    static double buttonFontSize() { return 18; }
    static double smallSystemFontSize() { return 12; }
    static double systemFontSize() { return 14; }

    // Family names in alphabetical order, and the face names of one family (empty for an
    // unknown family).
    static std::vector<std::string> familyNames();
    static std::vector<std::string> fontNamesForFamilyName(std::string_view familyName);

    // The same face at another size.
    kx::Ref<Font> fontWithSize(double size) const;

    const std::string& fontName() const { return fontName_; }
    const std::string& familyName() const { return familyName_; }
    double pointSize() const { return pointSize_; }
    // Distance from the baseline to the top of the line (positive) and to its bottom
    // (negative), and the distance between baselines of wrapped lines: ascender - descender +
    // the face's line gap. All read from the face's own tables and scaled by the size.
    double ascender() const { return ascender_; }
    double descender() const { return descender_; }
    double leading() const { return leading_; }
    double lineHeight() const { return ascender_ - descender_ + leading_; }

    bool isBold() const;
    bool isItalic() const;

    // Equal when the same face at the same size.
    bool isEqual(const kx::Object& other) const override;
    std::size_t hash() const override;
    std::string descriptionText() const override;

    // Platform-internal: index of the face in the font table.
    int faceIndex() const { return face_; }

    // Fonts are made by the factories above.
    Font(int face, std::string fontName, double size);

private:
    int face_;
    std::string fontName_;
    std::string familyName_;
    double pointSize_;
    double ascender_ = 0;
    double descender_ = 0;
    double leading_ = 0;
};

}  // namespace plat
