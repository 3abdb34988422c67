#pragma once
// Where a value resolved into a page lands, and how it goes in there. A value is data: in the
// page's text or a comment it is escaped as text; in an attribute it is escaped for the
// attribute's quote; a link attribute's value (href, src, action, formaction, srcset, style's
// url() and their kind) is a URL, refused when it would make a "javascript:", "vbscript:" or
// non-image "data:" link and else escaped for the part of the URL it lands in; in a <script>
// element or an "on…" attribute it goes in as a script's value does (KXMacroScript.h), in a
// <style> element or a style attribute as escaped style text. Inside a tag, outside any
// attribute value, only a plain name may stand.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/data/KXMacroScript.h"

namespace kx::KXMacroHtml {

// Reads a page's configured text piece by piece and places each value put after what it read.
class Reader {
public:
    void read(std::string_view text);
    // Appends the value as it must stand where the reader is. False, with nothing appended, when
    // it cannot stand there; `why` then says what it is ("a javascript: link", "no host").
    bool appendValue(std::string& out, std::string_view value, std::string& why);

private:
    enum class State : std::uint8_t {
        Text, TagOpen, TagName, EndTagName, InTag, AttributeName, AfterAttributeName, BeforeValue, Value,
        Comment, Bogus, Script, Style
    };
    void readChar(char c);
    void startValue(char quote);
    void endTag();

    State state_ = State::Text;
    std::string tagName_;        // of the tag being read, lower-cased
    std::string attributeName_;  // of the attribute being read, lower-cased
    char quote_ = 0;             // the attribute value's quote, 0 when unquoted
    std::string valueSoFar_;     // the attribute's value read so far, as the browser reads it
    std::string entity_;         // a character reference being read inside an attribute value
    std::string recent_;         // the last characters of a comment, script or style element
    std::string styleSoFar_;     // a <style> element's text read so far
    bool closing_ = false;       // the tag is an end tag
    KXMacroScript::Reader script_;  // of a <script> element or an "on…" attribute
};

// The page with the value placed at each "%@" of it as a macro's value would be. `why` (when
// given) says why it was left out somewhere, and stays empty when it went in everywhere.
std::string placeInPage(std::string_view page, std::string_view value, std::string* why = nullptr);

}  // namespace kx::KXMacroHtml
