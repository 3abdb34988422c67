#pragma once
// Small pieces the concrete views share: the system tint, geometry boxed as the platform's
// text forms for key-value coding, and text measuring and drawing in one place.
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/runtime/Value.h"

namespace plat {

class Font;
class GraphicsContext;

namespace controls {

// The blue the platform draws controls in when no tint is set.
inline constexpr Color kSystemTint = Color::rgba(0.0, 122.0 / 255, 1.0);

inline kx::Value boxRect(const Rect& r) { return kx::Value(toString(r)); }
inline kx::Value boxSize(Size s) { return kx::Value(toString(s)); }
inline kx::Value boxPoint(Point p) { return kx::Value(toString(p)); }
inline kx::Value boxInsets(const EdgeInsets& e) { return kx::Value(toString(e)); }
inline std::string_view text(const kx::Value& v) { return v.isString() ? std::string_view(v.str()) : std::string_view(); }

// A colour set by key: a colour object or a colour's name; nil gives none, anything else
// raises NSInvalidArgumentException as the views' own colour keys do.
std::optional<Color> colorFromValue(const kx::Value& v, std::string_view key);

// One line of text, unlimited.
Size lineSize(std::string_view text, const Font& font);
// Draws one line in the colour with its top-left at the point; nothing without a context.
void drawLine(std::string_view text, const Font& font, const Color& color, const Rect& rect,
              TextAlignment alignment = TextAlignment::Left, LineBreakMode mode = LineBreakMode::TruncateTail);

// The rectangle of `inner` placed in `outer` the way a content mode places an image.
Rect placeForContentMode(Size inner, const Rect& outer, int contentMode);

}  // namespace controls
}  // namespace plat
