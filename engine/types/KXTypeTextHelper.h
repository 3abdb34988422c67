#pragma once
// The text type (1): how a text value is cleaned of markup for display in each text format,
// parsed, shown, edited and measured, and a width-fitting truncation with a trailing ellipsis.
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

class KXTypeTextHelper {
public:
    KXTypeTextHelper() = delete;

    // The empty string for every format.
    static Value getDefaultValueForFormat(std::string_view format);
    // The localized "strSamplePhone" for "t[phone]", ten asterisks for "t[*]", else the
    // localized "strSampleText".
    static Value getSampleValueForFormat(std::string_view format);
    // The text as the format shows it: entities and markup turned into plain text, line
    // breaks for the multi-line format, ten asterisks for the secure one; "" for absent.
    static std::string getDisplayStringForObjectWithFormat(const Value& value, std::string_view format);
    // Text parses as itself.
    static Value objectFromString(std::string_view text);
    // Markup tags stripped, numeric character references converted, the two-character "\r"
    // and "\n" turned into line breaks and "&nbsp;" into a blank.
    static std::string cleanText(std::string_view text);
};

}  // namespace kx
