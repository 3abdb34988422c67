/*
 * Turns a runtime value into text to be resolved for macros, and back into readable form. A
 * property assignment first checks the value with accepts, then stores what fromValue builds, so
 * configured text, text with separate parts and plain data each keep their kind.
 */
#include "engine/macros/KXTemplateText.h"

#include "engine/macros/KXConfiguredText.h"

namespace kx {

bool KXTemplateText::accepts(const Value& v) { return KXConfiguredText::isText(v) || v.isNumber(); }

KXTemplateText KXTemplateText::fromValue(const Value& v) {
    // Starts as empty text, so a value that accepts would refuse yields empty text here, not an
    // error.
    KXTemplateText out;
    if (KXConfiguredText::isText(v)) out.text_ = v;
    else if (v.isNumber()) out.text_ = Value(v.description());
    return out;
}

std::string KXTemplateText::shown() const {
    if (const KXConfiguredText* parts = KXConfiguredText::of(text_)) return parts->text();
    return text_.str();
}

bool KXTemplateText::empty() const {
    if (const KXConfiguredText* parts = KXConfiguredText::of(text_)) return parts->parts().empty();
    return text_.str().empty();
}

void PropertyTraits<KXTemplateText>::assign(KXTemplateText& out, const Value& v, std::string_view what) {
    if (!KXTemplateText::accepts(v)) detail::wrongType(v, "NSString", what);
    out = KXTemplateText::fromValue(v);
}

}  // namespace kx
