#pragma once
// Where a value resolved into a page lands, and how it goes in there. A value is data, and its
// text holds nothing that could end any place the reader might have misjudged: in the page's
// text (RCDATA alike), a comment and an attribute every character but letters, digits and blanks
// goes in as a numeric character reference; in a link attribute (href, src, action, srcset, ...)
// it is first escaped for the part of the URL it lands in; in a <script> element, an "on…"
// attribute or a "javascript:" link it goes in as a script's value does (KXMacroScript.h); in a
// <style> element or a style attribute as style escapes. A link is judged once its value has
// been read to its end, as the browser reads it: when any part of its scheme came from a value,
// a scheme other than http, https, mailto, tel or sms is refused and the link's values are left
// out. Inside a tag, outside any attribute value, only a plain name may stand.
//
// The reader follows the tokenizer of the page's engine: text, RCDATA (textarea, title) and raw
// text (style, xmp, iframe, noembed, noframes, noscript) ended only by their own end tag before a
// blank, "/" or ">"; plaintext; script data with its escaped and double-escaped states; tags and
// their attributes in every quoting; character references in attribute values; comments with
// every way they end ("-->", "--!>", "<!-->", "<!--->"), bogus comments and doctypes. Where it
// cannot know how the page goes on (inside svg or math markup, a script of a type other than
// JavaScript, a character reference it does not know in a script or a link, a value that would
// continue "<" or "<!"), the value is left out.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/macros/KXMacroScript.h"

namespace kx::KXMacroHtml {

class Reader {
public:
    // Appends the page to `out`, which must outlive the reader. `alsoAllowed` names schemes a
    // caller allows in links besides the usual ones (the engine's own pages of a picture).
    explicit Reader(std::string& out, std::vector<std::string> alsoAllowed = {});
    // Configured text: appended as it is, and read.
    void read(std::string_view text);
    // Appends the value as it must stand where the reader is. False, with nothing appended, when
    // it cannot stand there; `why` then says what it is ("a javascript: link", "no name").
    bool appendValue(std::string_view value, int id, std::string& why);
    // Values taken out again since the last call, when the link they went into proved, at its
    // end, to have a scheme they made that no page may follow: each value's id and why.
    std::vector<std::pair<int, std::string>> takeRefused();
    // The end of the page.
    void finish();

    enum class State : std::uint8_t {
        Data, RcData, RawText, ScriptData, PlainText,
        TagOpen, EndTagOpen, TagName, BeforeAttrName, AttrName, AfterAttrName, BeforeAttrValue, AttrValue,
        AfterAttrValueQuoted, SelfClosing,
        TextLessThan, TextEndTagOpen, TextEndTagName,  // in RCDATA, raw text and script data (and its escapes)
        ScriptEscapeStart, ScriptEscapeStartDash, ScriptEscaped, ScriptEscapedDash, ScriptEscapedDashDash,
        ScriptDoubleEscapeStart, ScriptDoubleEscaped, ScriptDoubleEscapedDash, ScriptDoubleEscapedDashDash,
        ScriptDoubleEscapedLessThan, ScriptDoubleEscapeEnd,
        MarkupDeclarationOpen, CommentStart, CommentStartDash, Comment, CommentLessThan, CommentLessThanBang,
        CommentLessThanBangDash, CommentLessThanBangDashDash, CommentEndDash, CommentEnd, CommentEndBang,
        BogusComment, Doctype, CData, CDataBracket, CDataEnd,
    };

private:
    enum class Kind : std::uint8_t { Plain, Script, Style, Link, Srcset, Document, MetaContent };
    void step(char c, bool fromValue);
    void readChar(char c, bool fromValue);
    void attributeChar(char c, bool fromValue);
    void decodedChars(std::string_view text, bool fromValue);
    bool resolveReference(char next);
    void startValue(char quote);
    void endValue();
    void emitTag();
    std::string judge(std::string_view link, const std::vector<bool>& fromValue, std::size_t offset) const;
    void refuse(std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::vector<int>& ids, const std::string& why);
    bool inScriptText() const;
    bool allowed(std::string_view scheme) const;

    std::string& out_;
    std::vector<std::string> alsoAllowed_;
    State state_ = State::Data;
    State back_ = State::Data;        // the text state a "<" that starts no end tag goes back to
    std::string tagName_;             // of the tag being read, lower-cased
    bool closing_ = false;            // the tag is an end tag
    bool selfClosing_ = false;        // the tag ends in "/>"
    std::string rawName_;             // the element whose end tag ends RCDATA, raw text or script data
    std::string buffer_;              // a possible end tag's name, "script" in the escapes, a markup declaration
    std::string attributeName_;
    Kind kind_ = Kind::Plain;
    char quote_ = 0;
    std::string decoded_;             // the attribute's value so far, as the browser reads it
    std::vector<bool> decodedFromValue_;
    std::string reference_;           // a character reference being read in an attribute value
    bool referenceFromValue_ = false;
    bool uncertain_ = false;          // the attribute holds a reference the reader does not know
    std::vector<std::pair<std::size_t, std::size_t>> valueRanges_;  // of the attribute's values in out_
    std::vector<int> valueIds_;
    std::string scriptType_;          // the type of the script element being opened
    bool scriptKnown_ = true;         // the open script element's text is JavaScript
    bool metaRefresh_ = false;        // the meta tag being read is a refresh
    std::string metaContent_;
    std::vector<bool> metaContentFromValue_;
    std::vector<std::pair<std::size_t, std::size_t>> metaRanges_;
    std::vector<int> metaIds_;
    std::size_t at_ = 0;              // where in out_ the character being read stands
    std::size_t valueStart_ = 0;      // where in out_ the attribute value being read starts
    std::pair<std::size_t, std::size_t> metaContentRange_{0, 0};  // the refresh's whole content in out_
    bool metaContentQuoted_ = true;
    int foreignDepth_ = 0;            // open svg and math elements
    std::string styleSoFar_;          // a <style> element's text read so far
    KXMacroScript::Reader script_;    // of a <script> element, an "on…" attribute or a javascript: link
    bool scriptLink_ = false;         // the link attribute being read is a javascript: link
    bool schemeSeen_ = false;         // the link attribute's scheme has been read
    std::string pct_;                 // a percent escape being read in a javascript: link
    std::vector<std::pair<int, std::string>> refused_;
};

// The page with the value placed at each "%@" of it as a macro's value would be. `why` (when
// given) says why it was left out somewhere, and stays empty when it went in everywhere.
std::string placeInPage(std::string_view page, std::string_view value, std::string* why = nullptr,
                        std::vector<std::string> alsoAllowed = {});

}  // namespace kx::KXMacroHtml
