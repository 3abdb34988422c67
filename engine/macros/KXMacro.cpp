/*
 * Rebuilds a macro's text from its pieces: the type brings its own opening bracket, an absent id
 * counts as empty, and an empty format adds no comma.
 */
#include "engine/macros/KXMacro.h"

namespace kx {

KX_CLASS(KXMacro, kx::Object) {
    c.field("type", &KXMacro::type);
    c.field("uid", &KXMacro::uid);
    c.field("format", &KXMacro::format);
}

Value KXMacro::macroDescription() const {
    if (!type || type->empty()) return {};
    std::string text = *type + uid.value_or("");
    if (format && !format->empty()) text += "," + *format;
    return Value(text + ")");
}

std::string KXMacro::descriptionText() const { return macroDescription().description(); }

}  // namespace kx
