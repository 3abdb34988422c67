#include "engine/types/KXTypeTextHelper.h"

#include "engine/foundation/NSStringAdditions.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"

namespace kx {

namespace {

constexpr std::string_view kSecureText = "**********";

std::string localized(std::string_view key) { return plat::Bundle::mainBundle()->localizedString(key, ""); }

// Replaces every occurrence in place; nothing to do is the common case, so look first.
void replaceAll(std::string& s, std::string_view target, std::string_view replacement) {
    std::size_t pos = s.find(target);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    while (pos != std::string::npos) {
        out.append(s, from, pos - from).append(replacement);
        from = pos + target.size();
        pos = s.find(target, from);
    }
    out.append(s, from, std::string::npos);
    s.swap(out);
}

}  // namespace

Value KXTypeTextHelper::getDefaultValueForFormat(std::string_view) { return Value(""); }

Value KXTypeTextHelper::getSampleValueForFormat(std::string_view format) {
    if (format == kKXTypeText_Phone) return Value(localized("strSamplePhone"));
    if (format == kKXTypeText_SingleLineSecure) return Value(kSecureText);
    return Value(localized("strSampleText"));
}

std::string KXTypeTextHelper::cleanText(std::string_view text) {
    std::string out;
    if (text.find('<') != std::string_view::npos) {
        out = NSStringAdditions::stringByStrippingTagsWhilePreserving(text, {});
    } else {
        out.assign(text);
    }
    if (out.find("&#") != std::string::npos) out = NSStringAdditions::stringByConvertingEntities(out);
    replaceAll(out, "\\r", "\r");
    replaceAll(out, "\\n", "\n");
    replaceAll(out, "&nbsp;", " ");
    return out;
}

std::string KXTypeTextHelper::getDisplayStringForObjectWithFormat(const Value& value, std::string_view format) {
    if (value.isAbsent()) return {};
    // Other values reach here only through a text format; they show as their description.
    std::string text = value.isString() ? value.str() : value.description();
    if (format == kKXTypeText_SingleLineSecure) return std::string(kSecureText);
    if (format == kKXTypeText_MultipleLinesRaw) return text;
    if (format == kKXTypeText_SingleLine) {
        replaceAll(text, "&gt;", ">");
        replaceAll(text, "&lt;", "<");
    } else if (format == kKXTypeText_Prettify) {
        text = NSStringAdditions::prettify(text);
    } else if (format == kKXTypeText_PrettifyTitle) {
        text = NSStringAdditions::prettifyTitleCase(text);
    } else if (format == kKXTypeText_URLEncode) {
        text = NSStringAdditions::stringByURLEncoding(text);
    } else if (format == kKXTypeText_MultipleLines) {
        replaceAll(text, "&gt;", ">");
        replaceAll(text, "&lt;", "<");
        replaceAll(text, "\r\n", "\n");
        replaceAll(text, "<br/>\n", "\n");
        replaceAll(text, "<br />\n", "\n");
        replaceAll(text, "<p/>\n", "\n\n");
        replaceAll(text, "<p />\n", "\n\n");
        replaceAll(text, "</p>", "\n\n");
        replaceAll(text, "<br/>", "\n");
        replaceAll(text, "<br />", "\n");
        replaceAll(text, "<p/>", "\n\n");
        replaceAll(text, "<p />", "\n\n");
    }
    return cleanText(text);
}

Value KXTypeTextHelper::objectFromString(std::string_view text) { return Value(text); }

}  // namespace kx
