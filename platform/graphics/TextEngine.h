#pragma once
// Platform-internal: the one Pango setup behind fonts and text. Included by platform/ sources
// only; nothing outside the platform layer sees Pango.
#include <mutex>

#include <pango/pango.h>

#include "platform/runtime/Lock.h"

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

// Starts the set-up on a thread of its own (once), so that it overlaps the launch instead of
// holding up the first text measured: reading the installed faces is most of a first screen's
// own time. The first use of the objects below waits for it to end, as it would have made them.
void prepareInBackground();

// Guards every use of the objects below: Pango's font map is not thread-safe.
plat::Mutex& mutex();

// The measuring context: our own font configuration, 72 dots per inch (a point is a unit),
// no hinting, unrounded glyph positions. Hold mutex().
PangoContext* context();

// A new description of the face at the size; free with pango_font_description_free.
PangoFontDescription* newDescription(const Face& face, double size);

// The metrics of the installed face that serves the description. Hold mutex().
FaceMetrics faceMetrics(const Face& face);

}  // namespace plat::textengine
