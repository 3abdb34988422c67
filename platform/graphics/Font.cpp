/*
 * Maps the platform's font names to installed faces and builds Font objects with metrics scaled to
 * their size. A lookup by name yields an index into kFonts; the Font keeps that index, and its
 * style queries and the text engine go back to the table through it. The constructor checks the
 * index and limits the size before anything is derived from them, then reads the face's metrics
 * under the text engine's lock.
 */
#include "platform/graphics/Font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "platform/graphics/TextEngine.h"
#include "platform/runtime/Exception.h"

namespace plat {

KX_CLASS_NAMED(Font, "UIFont", kx::Object) {
    c.getter("fontName", &Font::fontName);
    c.getter("familyName", &Font::familyName);
    c.getter("pointSize", &Font::pointSize);
    c.getter("ascender", &Font::ascender);
    c.getter("descender", &Font::descender);
    c.getter("leading", &Font::leading);
    c.getter("lineHeight", &Font::lineHeight);
}

namespace {

using textengine::Face;

constexpr const char* kSans = "Liberation Sans";
constexpr const char* kSerif = "Liberation Serif";
constexpr const char* kMono = "Liberation Mono";

// One row of the table. A row's position is the face index that fonts hold, and several rows may
// share an installed face: "Helvetica" and "ArialMT" both use the regular sans.
struct Entry {
    const char* name;    // the platform's face name
    const char* family;  // the platform's family name
    Face face;
};

// The platform's faces and the installed face serving each. Weights the installed families
// lack take the nearest they have, as font matching does: light and medium the regular face,
// heavier ones the bold face.
constexpr Entry kFonts[] = {
    {"Helvetica", "Helvetica", {kSans, false, false}},
    {"Helvetica-Bold", "Helvetica", {kSans, true, false}},
    {"Helvetica-Oblique", "Helvetica", {kSans, false, true}},
    {"Helvetica-BoldOblique", "Helvetica", {kSans, true, true}},
    {"Helvetica-Light", "Helvetica", {kSans, false, false}},
    {"Helvetica-LightOblique", "Helvetica", {kSans, false, true}},
    {"HelveticaNeue", "Helvetica Neue", {kSans, false, false}},
    {"HelveticaNeue-Bold", "Helvetica Neue", {kSans, true, false}},
    {"HelveticaNeue-Italic", "Helvetica Neue", {kSans, false, true}},
    {"HelveticaNeue-BoldItalic", "Helvetica Neue", {kSans, true, true}},
    {"HelveticaNeue-Medium", "Helvetica Neue", {kSans, false, false}},
    {"HelveticaNeue-MediumItalic", "Helvetica Neue", {kSans, false, true}},
    {"HelveticaNeue-Light", "Helvetica Neue", {kSans, false, false}},
    {"HelveticaNeue-LightItalic", "Helvetica Neue", {kSans, false, true}},
    {"HelveticaNeue-Thin", "Helvetica Neue", {kSans, false, false}},
    {"HelveticaNeue-ThinItalic", "Helvetica Neue", {kSans, false, true}},
    {"HelveticaNeue-UltraLight", "Helvetica Neue", {kSans, false, false}},
    {"HelveticaNeue-UltraLightItalic", "Helvetica Neue", {kSans, false, true}},
    {"HelveticaNeue-CondensedBold", "Helvetica Neue", {kSans, true, false}},
    {"HelveticaNeue-CondensedBlack", "Helvetica Neue", {kSans, true, false}},
    {"ArialMT", "Arial", {kSans, false, false}},
    {"Arial-BoldMT", "Arial", {kSans, true, false}},
    {"Arial-ItalicMT", "Arial", {kSans, false, true}},
    {"Arial-BoldItalicMT", "Arial", {kSans, true, true}},
    {"TimesNewRomanPSMT", "Times New Roman", {kSerif, false, false}},
    {"TimesNewRomanPS-BoldMT", "Times New Roman", {kSerif, true, false}},
    {"TimesNewRomanPS-ItalicMT", "Times New Roman", {kSerif, false, true}},
    {"TimesNewRomanPS-BoldItalicMT", "Times New Roman", {kSerif, true, true}},
    {"Courier", "Courier", {kMono, false, false}},
    {"Courier-Bold", "Courier", {kMono, true, false}},
    {"Courier-Oblique", "Courier", {kMono, false, true}},
    {"Courier-BoldOblique", "Courier", {kMono, true, true}},
    {"CourierNewPSMT", "Courier New", {kMono, false, false}},
    {"CourierNewPS-BoldMT", "Courier New", {kMono, true, false}},
    {"CourierNewPS-ItalicMT", "Courier New", {kMono, false, true}},
    {"CourierNewPS-BoldItalicMT", "Courier New", {kMono, true, true}},
};
constexpr int kFontCount = int(std::size(kFonts));

// Names the platform also accepts for a face: the family's regular face by its family name.
struct Alias {
    // The face must be the name of a row in kFonts, because indexOfFace looks it up again by that
    // name.
    const char* name;
    const char* face;
};
constexpr Alias kAliases[] = {
    {"Arial", "ArialMT"},
    {"Helvetica Neue", "HelveticaNeue"},
    {"Times New Roman", "TimesNewRomanPSMT"},
    {"Courier New", "CourierNewPSMT"},
};

// Tries the exact, case-sensitive face names first, then the aliases, and gives -1 when neither
// matches. "Arial" is no row of its own, so its alias leads to a second search for "ArialMT",
// which ends at index 20. An alias that named itself would recurse without end.
int indexOfFace(std::string_view name) {
    for (int i = 0; i < kFontCount; ++i) {
        if (name == kFonts[i].name) return i;
    }
    for (const Alias& a : kAliases) {
        if (name == a.name) return indexOfFace(a.face);
    }
    return -1;
}

// Turns NaN, infinities and negative sizes into 0 and caps the rest, so -3 gives 0 and 5000 gives
// 4096. The finite test is needed for NaN, which would pass the comparison with 0.
double saneSize(double size) {
    if (!std::isfinite(size) || size < 0) return 0;
    return std::min(size, 4096.0);
}

}  // namespace

// Needs no range check of its own, since a Font cannot be constructed with an index outside the
// table. The reference points into static data and outlives the font.
const textengine::Face& textengine::faceOf(const Font& font) { return kFonts[font.faceIndex()].face; }

namespace {
// Rejects an index outside the table by throwing, which stops the Font's construction.
int checkedFace(int face) {
    if (face < 0 || face >= kFontCount) {
        kx::throwException(kx::kNSInvalidArgumentException, "no font face " + std::to_string(face));
    }
    return face;
}
}  // namespace

// Members are initialised in the order the class declares them, so face_ and its check come before
// familyName_ reads the table. Moving face_ below familyName_ in the class would index the table
// with an unchecked value.
Font::Font(int face, std::string fontName, double size)
    : face_(checkedFace(face)), fontName_(std::move(fontName)), familyName_(kFonts[face].family),
      pointSize_(saneSize(size)) {
    textengine::FaceMetrics m;
    {
        // The lock covers just the call into the text engine; the scaling below works on a local
        // copy of the metrics.
        std::lock_guard lock(textengine::mutex());
        m = textengine::faceMetrics(kFonts[face].face);
    }
    // The engine's metrics are for a size of one point: an ascender of 0.9 at 10 points would
    // become 9. The limited size is used, so a font of size 0 has zero metrics.
    ascender_ = m.ascender * pointSize_;
    descender_ = m.descender * pointSize_;
    leading_ = m.lineGap * pointSize_;
}

kx::Ref<Font> Font::fontWithNameSize(std::string_view name, double size) {
    int i = indexOfFace(name);
    if (i < 0) return nullptr;
    // The font takes the table's name, not the one asked for: a request for "Arial" reports
    // "ArialMT" and equals a font asked for by that name.
    return std::make_shared<Font>(i, kFonts[i].name, size);
}

// The three system fonts name rows that are in the table, so they do not come back null; removing
// or renaming those rows would change that.
kx::Ref<Font> Font::systemFontOfSize(double size) { return fontWithNameSize("Helvetica", size); }
kx::Ref<Font> Font::boldSystemFontOfSize(double size) { return fontWithNameSize("Helvetica-Bold", size); }
kx::Ref<Font> Font::italicSystemFontOfSize(double size) { return fontWithNameSize("Helvetica-Oblique", size); }

std::vector<std::string> Font::familyNames() {
    std::vector<std::string> out;
    for (const Entry& e : kFonts) {
        // Rows of the same family appear many times, so a family is added only if it is not yet in
        // the list.
        if (std::find(out.begin(), out.end(), e.family) == out.end()) out.emplace_back(e.family);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Gives the names in table order, not sorted. Aliases are not listed.
std::vector<std::string> Font::fontNamesForFamilyName(std::string_view familyName) {
    std::vector<std::string> out;
    for (const Entry& e : kFonts) {
        if (familyName == e.family) out.emplace_back(e.name);
    }
    return out;
}

// Skips the name lookup because the index is already known; the constructor limits the new size
// again.
kx::Ref<Font> Font::fontWithSize(double size) const { return std::make_shared<Font>(face_, fontName_, size); }

bool Font::isBold() const { return kFonts[face_].face.bold; }
bool Font::isItalic() const { return kFonts[face_].face.italic; }

// Compares the platform's face name, not the installed face, so "Helvetica" and "ArialMT" differ
// at the same size although they draw with the same face. Sizes are compared after limiting: 5000
// and 4096 are equal.
bool Font::isEqual(const kx::Object& other) const {
    auto* f = dynamic_cast<const Font*>(&other);
    return f && f->fontName_ == fontName_ && f->pointSize_ == pointSize_;
}

// Uses the same two fields as isEqual, as equal fonts must have equal hashes.
std::size_t Font::hash() const {
    return std::hash<std::string>{}(fontName_) ^ (std::hash<double>{}(pointSize_) << 1);
}

std::string Font::descriptionText() const {
    char size[32];
    std::snprintf(size, sizeof size, "%.2f", pointSize_);
    // Weight and style come from the installed face, so "HelveticaNeue-Light" is described as
    // normal.
    return "<UIFont> font-family: \"" + familyName_ + "\"; font-weight: " + (isBold() ? "bold" : "normal") +
           "; font-style: " + (isItalic() ? "italic" : "normal") + "; font-size: " + size + "pt";
}

}  // namespace plat
