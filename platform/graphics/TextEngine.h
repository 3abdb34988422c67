#pragma once
// Platform-internal: the one Pango setup behind fonts and text. Included by platform/graphics
// sources only; nothing outside the platform layer sees Pango.
#include <mutex>

#include <pango/pango.h>

namespace plat {
class Font;
}

namespace plat::textengine {

// One face of the font table.
struct Face {
    const char* family;  // fontconfig family of the installed face
    bool bold;
    bool italic;
};

// Font-unit metrics of a face, as fractions of the em.
struct FaceMetrics {
    double ascender = 0;   // positive
    double descender = 0;  // negative
    double lineGap = 0;
};

// The installed face serving a font (defined beside the font table).
const Face& faceOf(const Font& font);

// Guards every use of the objects below: Pango's font map is not thread-safe.
std::mutex& mutex();

// The measuring context: our own font configuration, 72 dots per inch (a point is a unit),
// no hinting, unrounded glyph positions. Hold mutex().
PangoContext* context();

// A new description of the face at the size; free with pango_font_description_free.
PangoFontDescription* newDescription(const Face& face, double size);

// The metrics of the installed face that serves the description. Hold mutex().
FaceMetrics faceMetrics(const Face& face);

}  // namespace plat::textengine
