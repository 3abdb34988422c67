/*
 * Reads HTML one character at a time, much as a browser's tokenizer does, to know what each place
 * in the output is: text, tag, link, style or script. step feeds the script and style readers and
 * passes the character to readChar, the state machine. Attribute values go through attributeChar,
 * which decodes character references, and endValue then judges links. A link whose scheme came
 * partly from a value and is not allowed loses its values from out_, and their ids go to refused_.
 * Characters must arrive in output order, since each decision rests on the state left by those
 * before.
 */
#include "engine/macros/KXMacroHtml.h"

#include <algorithm>

#include "engine/macros/KXMacroHtmlText.h"
#include "engine/macros/KXMacroScript.h"
#include "engine/macros/KXMacroUrl.h"
#include "platform/foundation/Text.h"

namespace kx::KXMacroHtml {

using namespace detail;

Reader::Reader(std::string& out, std::vector<std::string> alsoAllowed)
    : out_(out), alsoAllowed_(std::move(alsoAllowed)) {}

// The scheme comes without its ":" and is lowered first, so "HTTPS" passes. Entries of
// alsoAllowed_ are compared as given and so must be in lower case.
bool Reader::allowed(std::string_view scheme) const {
    const std::string s = lowered(scheme);
    if (isOneOf(s, {"http", "https", "mailto", "tel", "sms"})) return true;
    return std::find(alsoAllowed_.begin(), alsoAllowed_.end(), s) != alsoAllowed_.end();
}

// The name is tested as well as the state, because the "<" and end tag states are shared with
// elements such as style and title. Characters of a possible end tag still count as script, since
// "</b" inside a script is part of its text.
bool Reader::inScriptText() const {
    if (rawName_ != "script") return false;
    switch (state_) {
        case State::ScriptData:
        case State::TextLessThan:
        case State::TextEndTagOpen:
        case State::TextEndTagName:
        case State::ScriptEscapeStart:
        case State::ScriptEscapeStartDash:
        case State::ScriptEscaped:
        case State::ScriptEscapedDash:
        case State::ScriptEscapedDashDash:
        case State::ScriptDoubleEscapeStart:
        case State::ScriptDoubleEscaped:
        case State::ScriptDoubleEscapedDash:
        case State::ScriptDoubleEscapedDashDash:
        case State::ScriptDoubleEscapedLessThan:
        case State::ScriptDoubleEscapeEnd: return true;
        default: return false;
    }
}

void Reader::read(std::string_view text) {
    out_.append(text);
    // Counted from the end: a refusal while reading erases only what came before.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // With 10 characters in out_ and 3 appended, the first is at 13 - 3 = 10. If a refusal
        // there erases 4 earlier ones, the second is at 9 - 2 = 7, its true new place.
        at_ = out_.size() - (text.size() - i);
        step(text[i], false);
    }
}

// The readers see the character before readChar moves the state, so the ">" that ends a "<script>"
// tag is not taken for script. States that hand a character on call readChar rather than step,
// which keeps it from reaching these readers twice.
void Reader::step(char c, bool fromValue) {
    if (inScriptText()) script_.read(std::string_view(&c, 1));
    if (state_ == State::RawText && rawName_ == "style") styleSoFar_ += c;
    readChar(c, fromValue);
}

void Reader::startValue(char quote) {
    state_ = State::AttrValue;
    quote_ = quote;
    // A quoted value starts after its quote, an unquoted one at the current character.
    valueStart_ = quote ? at_ + 1 : at_;
    decoded_.clear();
    decodedFromValue_.clear();
    reference_.clear();
    uncertain_ = false;
    scriptLink_ = false;
    schemeSeen_ = false;
    pct_.clear();
    valueRanges_.clear();
    valueIds_.clear();
    const std::string& name = attributeName_;
    // The kind decides who reads the value: a name starting with "on" holds script and gets a
    // fresh script reader, while "content" matters on an opening meta tag alone. Names are already
    // in lower case here.
    if (name.starts_with("on")) {
        kind_ = Kind::Script;
        script_ = KXMacroScript::Reader();
    } else if (name == "style") {
        kind_ = Kind::Style;
    } else if (name == "srcdoc") {
        kind_ = Kind::Document;
    } else if (name == "srcset" || name == "imagesrcset") {
        kind_ = Kind::Srcset;
    } else if (isLinkAttribute(name)) {
        kind_ = Kind::Link;
    } else if (tagName_ == "meta" && name == "content" && !closing_) {
        kind_ = Kind::MetaContent;
    } else {
        kind_ = Kind::Plain;
    }
}

// Takes text after its references are decoded and keeps one origin flag for each byte of decoded_.
// The two must stay the same length, because the scheme tests look flags up by position.
void Reader::decodedChars(std::string_view text, bool fromValue) {
    for (char c : text) {
        decoded_ += c;
        decodedFromValue_.push_back(fromValue);
        if (kind_ == Kind::Script) {
            script_.read(std::string_view(&c, 1));
        } else if (scriptLink_) {
            // A javascript: link's text is percent-decoded before it runs.
            pct_ += c;
            // A character outside an escape goes straight on, while "%" is held until what follows
            // decides. For "%27" the reader gets the one byte 39, an apostrophe.
            if (pct_[0] != '%') {
                script_.read(pct_);
                pct_.clear();
            } else if (pct_.size() == 3) {
                if (isHex(pct_[1]) && isHex(pct_[2])) {
                    const char b = static_cast<char>(std::stoi(pct_.substr(1), nullptr, 16));
                    script_.read(std::string_view(&b, 1));
                } else {
                    // "%2g" is no escape and goes on as written.
                    script_.read(pct_);
                }
                pct_.clear();
            } else if (pct_.size() == 2 && !isHex(pct_[1])) {
                script_.read(pct_);
                pct_.clear();
            }
        } else if (kind_ == Kind::Link && c == ':' && !schemeSeen_) {
            const Stripped link = strippedLink(decoded_);
            // The result counts the ":", so "javascript:" gives 11, and 0 means that no scheme
            // ends here. The position list in `link` leads back from the stripped text to
            // decoded_.
            const std::size_t end = schemeEnd(link.text);
            if (end) {
                schemeSeen_ = true;
                bool made = false;
                // One character from a value is enough to make the scheme a made one. Such a link
                // is not followed as script here but left for endValue to judge.
                for (std::size_t k = 0; k < end; ++k) made = made || decodedFromValue_[link.at[k]];
                if (!made && lowered(link.text.substr(0, end)) == "javascript:") {
                    // The configured link is a script: a value in it is one of its values.
                    scriptLink_ = true;
                    script_ = KXMacroScript::Reader();
                    pct_.clear();
                }
            }
        }
    }
}

// A character reference ends before `next`; true when `next` (its ";") belongs to it.
bool Reader::resolveReference(char next) {
    const std::string ref = std::move(reference_);
    reference_.clear();
    // One value character anywhere in the reference marks all its decoded text as coming from a
    // value.
    const bool fromValue = referenceFromValue_;
    if (ref.size() >= 2 && ref[1] == '#') {
        const bool hex = ref.size() >= 3 && (ref[2] == 'x' || ref[2] == 'X');
        // "&#x3a" leaves "3a" and "&#58" leaves "58"; both come to code 58, a ":". This is how a
        // scheme written with references is still seen.
        const std::string digits = ref.substr(hex ? 3 : 2);
        if (digits.empty()) {
            // "&#" or "&#x" without digits stays as written, and the next character is read on its
            // own.
            decodedChars(ref, fromValue);
            return false;
        }
        unsigned long code = 0;
        for (char d : digits) {
            const unsigned long v = isDigit(d) ? d - '0' : static_cast<unsigned long>(lower(d) - 'a' + 10);
            // Stopping at 0x110000, one past the last Unicode code point, keeps a long row of
            // digits from overflowing.
            code = std::min<unsigned long>(code * (hex ? 16 : 10) + v, 0x110000);
        }
        std::string text;
        plat::appendUTF8(text, referencedCode(code));
        decodedChars(text, fromValue);
        return next == ';';
    }
    const std::string name = ref.substr(1);
    if (next == ';') {
        for (const Named& n : kNamed) {
            // The table's name is compared without its last character, as `name` holds no ";".
            if (n.name.substr(0, n.name.size() - 1) == name) {
                decodedChars(n.text, fromValue);
                return true;
            }
        }
    }
    // In an attribute a reference without its ";" stands only before what cannot continue a name.
    for (const Named& n : kLegacy) {
        if (n.name == name && next != '=' && !isAlnum(next) && next != ';') {
            decodedChars(n.text, fromValue);
            return false;
        }
    }
    // A name the reader does not know may be one the browser knows.
    if (next == ';' && name.size() > 1) uncertain_ = true;
    // An unresolved reference stands as written. When uncertain_ was set, endValue refuses the
    // values of a link or srcset, since the real scheme cannot be known.
    decodedChars(ref, fromValue);
    return false;
}

void Reader::attributeChar(char c, bool fromValue) {
    if (!reference_.empty()) {
        const bool numeric = reference_.size() >= 2 && reference_[1] == '#';
        const bool hex = numeric && reference_.size() >= 3 && (reference_[2] == 'x' || reference_[2] == 'X');
        bool more;
        // A reference grows to 40 characters at most and is then resolved as it stands.
        if (reference_.size() >= 40) {
            more = false;
        } else if (reference_ == "&") {
            // What may follow depends on what is held: for "&#x3a;" the "&" takes "#", then "x",
            // then hex digits, and the ";" ends it.
            more = c == '#' || isAlnum(c);
        } else if (reference_ == "&#") {
            more = isDigit(c) || c == 'x' || c == 'X';
        } else if (numeric) {
            more = hex ? isHex(c) : isDigit(c);
        } else {
            more = isAlnum(c);
        }
        if (more) {
            reference_ += c;
            referenceFromValue_ = referenceFromValue_ || fromValue;
            return;
        }
        // When the character was not part of the reference it goes on below, where it may end the
        // value, open another reference or be plain text.
        if (resolveReference(c)) return;
    }
    // An unquoted value ends at a blank or ">", so a "/" stays part of it.
    if (quote_ ? c == quote_ : (isSpace(c) || c == '>')) {
        // endValue has to run before emitTag, which uses the script type and meta notes it leaves.
        endValue();
        if (quote_) {
            state_ = State::AfterAttrValueQuoted;
        } else if (c == '>') {
            emitTag();
        } else {
            state_ = State::BeforeAttrName;
        }
        return;
    }
    if (c == '&') {
        reference_ = "&";
        referenceFromValue_ = fromValue;
        return;
    }
    decodedChars(std::string_view(&c, 1), fromValue);
}

// Cuts the values out and leaves the configured text around them. It goes from the last range to
// the first, so ranges must be in ascending order: with 5-8 and 12-15, cutting 5-8 first would
// move the second to 9-12.
void Reader::refuse(std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::vector<int>& ids,
                    const std::string& why) {
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) out_.erase(it->first, it->second - it->first);
    for (int id : ids) refused_.emplace_back(id, why);
    ranges.clear();
    ids.clear();
}

// Why the link may not be followed, or "" when it may: a scheme any part of which came from a
// value must be one a page may follow.
std::string Reader::judge(std::string_view link, const std::vector<bool>& fromValue, std::size_t offset) const {
    // `link` may be a slice of the whole value, so `offset` is added to reach the flags, which
    // cover all of it.
    const Stripped s = strippedLink(link);
    const std::size_t end = schemeEnd(s.text);
    if (!end) return "";
    bool made = false;
    for (std::size_t k = 0; k < end; ++k) made = made || fromValue[offset + s.at[k]];
    // A scheme wholly from the configuration passes whatever it is. If a value gave any part of
    // it, allowed must accept it, without its ":"; otherwise the reason reads like "a data: link".
    if (!made || allowed(s.text.substr(0, end - 1))) return "";
    return "a " + lowered(s.text.substr(0, end)) + " link";
}

void Reader::endValue() {
    if (!reference_.empty()) resolveReference(quote_ ? quote_ : ' ');
    // An attribute without values is the configuration's own and is not judged.
    if (!valueIds_.empty()) {
        std::string why;
        if (kind_ == Kind::Link) {
            why = uncertain_ ? "in a link the reader cannot read whole" : judge(decoded_, decodedFromValue_, 0);
        } else if (kind_ == Kind::Srcset) {
            // Each candidate: a link, then its descriptors, up to a ",".
            std::size_t at = 0;
            // In "a.png 1x, b.png 2x" the first link is 0-5, the "," is at 8 and the next link is
            // 10-15. The first bad candidate ends the loop, and the values of the whole attribute
            // are then refused.
            while (why.empty() && at < decoded_.size()) {
                while (at < decoded_.size() && (isSpace(decoded_[at]) || decoded_[at] == ',')) ++at;
                std::size_t end = at;
                while (end < decoded_.size() && !isSpace(decoded_[end])) ++end;
                why = judge(std::string_view(decoded_).substr(at, end - at), decodedFromValue_, at);
                at = decoded_.find(',', end);
                if (at == std::string::npos) break;
            }
            if (uncertain_ && why.empty()) why = "in a link the reader cannot read whole";
        }
        if (!why.empty()) refuse(valueRanges_, valueIds_, why);
    }
    // Content is kept for emitTag instead of being judged now, because "http-equiv" may come after
    // it in the same tag. Its ranges and ids are copied before the lists are cleared below.
    if (kind_ == Kind::MetaContent) {
        metaContent_ = decoded_;
        metaContentFromValue_ = decodedFromValue_;
        metaRanges_ = valueRanges_;
        metaIds_ = valueIds_;
        metaContentRange_ = {std::min(valueStart_, at_), at_};
        metaContentQuoted_ = quote_ != 0;
    }
    if (!closing_ && tagName_ == "script" && attributeName_ == "type") scriptType_ = decoded_;
    if (!closing_ && tagName_ == "meta" && attributeName_ == "http-equiv") {
        metaRefresh_ = lowered(decoded_).find("refresh") != std::string::npos;
    }
    // Cleared so that a later attribute is not refused with this one's ranges and ids.
    valueRanges_.clear();
    valueIds_.clear();
    kind_ = Kind::Plain;
    scriptLink_ = false;
}

void Reader::emitTag() {
    // Text after a tag is ordinary markup unless an element below chooses another state.
    state_ = State::Data;
    const std::string name = tagName_;
    if (closing_) {
        if (foreignDepth_ > 0 && (name == "svg" || name == "math")) --foreignDepth_;
        return;
    }
    if (metaRefresh_ && !metaIds_.empty()) {
        // "5; url=LINK": the link after the first ";" or ",".
        const std::size_t sep = metaContent_.find_first_of(";,");
        if (sep != std::string::npos) {
            // In "5; url=LINK" the ";" is at 1, "url" at 3, "=" at 6 and the link at 7. Without an
            // "=", as in "5; urls.html", the link starts at the "url" itself.
            std::size_t at = sep + 1;
            while (at < metaContent_.size() && isSpace(metaContent_[at])) ++at;
            if (lowered(std::string_view(metaContent_).substr(at, 3)) == "url") {
                std::size_t eq = at + 3;
                while (eq < metaContent_.size() && isSpace(metaContent_[eq])) ++eq;
                if (eq < metaContent_.size() && metaContent_[eq] == '=') {
                    at = eq + 1;
                    while (at < metaContent_.size() && isSpace(metaContent_[at])) ++at;
                }
            }
            // An opening quote is skipped, or it would hide the scheme behind it.
            if (at < metaContent_.size() && (metaContent_[at] == '"' || metaContent_[at] == '\'')) ++at;
            const std::string why = judge(std::string_view(metaContent_).substr(at), metaContentFromValue_, at);
            if (!why.empty()) {
                // The whole content goes: a refresh left with its delay and no link reloads the
                // page itself, again and again, and its text never shows.
                const auto [from, to] = metaContentRange_;
                if (from <= to && to <= out_.size()) {
                    // An unquoted one is left as "", or the next attribute would read as its value.
                    out_.replace(from, to - from, metaContentQuoted_ ? "" : "\"\"");
                    // The ids are recorded here without refuse, which would erase ranges the
                    // replacement has already removed.
                    for (int id : metaIds_) refused_.emplace_back(id, why);
                    metaRanges_.clear();
                    metaIds_.clear();
                } else {
                    refuse(metaRanges_, metaIds_, why);
                }
            }
        }
    }
    metaRanges_.clear();
    metaIds_.clear();
    // Inside svg or math, names such as "style" and "title" do not open raw text, so their content
    // is read as markup. Self-closing tags add no depth, as no end tag follows them:
    // "<svg><svg/><svg>" goes 1, 1, 2.
    if (foreignDepth_ > 0) {
        if (breaksOutOfForeign(name)) {
            foreignDepth_ = 0;
        } else if ((name == "svg" || name == "math") && !selfClosing_) {
            ++foreignDepth_;
        }
        return;
    }
    if ((name == "svg" || name == "math") && !selfClosing_) {
        ++foreignDepth_;
    } else if (name == "script") {
        state_ = State::ScriptData;
        // rawName_ names the one end tag that will end this text, and inScriptText relies on it
        // until then.
        rawName_ = name;
        script_ = KXMacroScript::Reader();
        scriptKnown_ = isJavaScriptType(scriptType_);
    } else if (isOneOf(name, {"style", "xmp", "iframe", "noembed", "noframes", "noscript"})) {
        // Tags inside these elements are text, so a "<b>" within "<xmp>" changes nothing.
        state_ = State::RawText;
        rawName_ = name;
        styleSoFar_.clear();
    } else if (name == "textarea" || name == "title") {
        state_ = State::RcData;
        rawName_ = name;
    } else if (name == "plaintext") {
        // No state change leads out of plain text: the rest of the page stays text.
        state_ = State::PlainText;
    }
}

// Moves the state machine by one character. A state that cannot use the character sets another
// state and calls this again with the same one, so nothing is skipped: in "<<b" the second "<"
// goes back to Data and opens the tag.
void Reader::readChar(char c, bool fromValue) {
    switch (state_) {
        case State::Data:
            if (c == '<') state_ = State::TagOpen;
            return;
        case State::RcData:
        case State::RawText:
        case State::ScriptData:
            if (c == '<') {
                // Remembers which text to return to if this "<" starts no end tag.
                back_ = state_;
                state_ = State::TextLessThan;
            }
            return;
        case State::PlainText: return;
        case State::TagOpen:
            if (c == '!') {
                state_ = State::MarkupDeclarationOpen;
                buffer_.clear();
            } else if (c == '/') {
                state_ = State::EndTagOpen;
            } else if (isAlpha(c)) {
                closing_ = false;
                selfClosing_ = false;
                tagName_.clear();
                // Notes of an earlier tag must not reach this one, or a plain meta tag after a
                // refresh would be judged as a refresh.
                scriptType_.clear();
                metaRefresh_ = false;
                metaRanges_.clear();
                metaIds_.clear();
                state_ = State::TagName;
                readChar(c, fromValue);
            } else if (c == '?') {
                state_ = State::BogusComment;
            } else {
                state_ = State::Data;
                readChar(c, fromValue);
            }
            return;
        case State::EndTagOpen:
            if (isAlpha(c)) {
                // The script type and meta notes are not reset here, since endValue does not set
                // them and emitTag does not use them for an end tag.
                closing_ = true;
                selfClosing_ = false;
                tagName_.clear();
                state_ = State::TagName;
                readChar(c, fromValue);
            } else if (c == '>') {
                state_ = State::Data;
            } else {
                state_ = State::BogusComment;
                readChar(c, fromValue);
            }
            return;
        case State::TagName:
            if (isSpace(c)) {
                state_ = State::BeforeAttrName;
            } else if (c == '/') {
                state_ = State::SelfClosing;
            } else if (c == '>') {
                emitTag();
            } else {
                // Stored in lower case for the name comparisons. Other characters join the name
                // too, so "<a<b" is one tag named "a<b".
                tagName_ += lower(c);
            }
            return;
        case State::BeforeAttrName:
            if (isSpace(c)) return;
            if (c == '/' || c == '>') {
                state_ = State::AfterAttrName;
                readChar(c, fromValue);
                return;
            }
            // Even "=" starts a name here: "<a =b>" has an attribute called "=b".
            state_ = State::AttrName;
            attributeName_.assign(1, lower(c));
            return;
        case State::AttrName:
            if (isSpace(c) || c == '/' || c == '>') {
                state_ = State::AfterAttrName;
                readChar(c, fromValue);
            } else if (c == '=') {
                state_ = State::BeforeAttrValue;
            } else {
                attributeName_ += lower(c);
            }
            return;
        case State::AfterAttrName:
            if (isSpace(c)) return;
            if (c == '/') {
                state_ = State::SelfClosing;
            } else if (c == '=') {
                state_ = State::BeforeAttrValue;
            } else if (c == '>') {
                emitTag();
            } else {
                state_ = State::AttrName;
                attributeName_.assign(1, lower(c));
            }
            return;
        case State::BeforeAttrValue:
            if (isSpace(c)) return;
            if (c == '>') {
                // "<a href=>" ends the tag with no value, so startValue and endValue do not run.
                emitTag();
            } else if (c == '"' || c == '\'') {
                startValue(c);
            } else {
                // The first character belongs to the unquoted value, so it is read again as part
                // of it.
                startValue(0);
                readChar(c, fromValue);
            }
            return;
        case State::AttrValue: attributeChar(c, fromValue); return;
        case State::AfterAttrValueQuoted:
            if (isSpace(c)) {
                state_ = State::BeforeAttrName;
            } else if (c == '/') {
                state_ = State::SelfClosing;
            } else if (c == '>') {
                emitTag();
            } else {
                // A missing blank, as in a="1"b="2", still starts a new attribute.
                state_ = State::BeforeAttrName;
                readChar(c, fromValue);
            }
            return;
        case State::SelfClosing:
            if (c == '>') {
                // The "/" counts only directly before ">": "<svg/ >" is an ordinary opening tag.
                selfClosing_ = true;
                emitTag();
            } else {
                state_ = State::BeforeAttrName;
                readChar(c, fromValue);
            }
            return;
        case State::TextLessThan:
            if (c == '/') {
                buffer_.clear();
                state_ = State::TextEndTagOpen;
            } else if (back_ == State::ScriptData && c == '!') {
                state_ = State::ScriptEscapeStart;
            } else if (back_ == State::ScriptEscaped && isAlpha(c)) {
                // Within an escaped script a "<" and a letter may begin a nested "<script", whose
                // name is gathered in buffer_.
                buffer_.clear();
                state_ = State::ScriptDoubleEscapeStart;
                readChar(c, fromValue);
            } else {
                state_ = back_;
                readChar(c, fromValue);
            }
            return;
        case State::TextEndTagOpen:
            if (isAlpha(c)) {
                state_ = State::TextEndTagName;
                readChar(c, fromValue);
            } else {
                state_ = back_;
                readChar(c, fromValue);
            }
            return;
        case State::TextEndTagName:
            // Only the element's own end tag, before a blank, "/" or ">", ends its text.
            if ((isSpace(c) || c == '/' || c == '>') && buffer_ == rawName_) {
                closing_ = true;
                selfClosing_ = false;
                // The tag goes on as a normal end tag, which may carry attributes. Clearing
                // rawName_ also makes inScriptText false from here on.
                tagName_ = rawName_;
                rawName_.clear();
                state_ = isSpace(c) ? State::BeforeAttrName : c == '/' ? State::SelfClosing : State::Data;
                if (c == '>') emitTag();
            } else if (isAlpha(c)) {
                buffer_ += lower(c);
            } else {
                // "</scripty>" ends up here at its ">", since buffer_ is not the element's name,
                // and the text goes on.
                state_ = back_;
                readChar(c, fromValue);
            }
            return;
        case State::ScriptEscapeStart:
            if (c == '-') {
                state_ = State::ScriptEscapeStartDash;
            } else {
                state_ = State::ScriptData;
                readChar(c, fromValue);
            }
            return;
        case State::ScriptEscapeStartDash:
            if (c == '-') {
                // The two dashes of "<!--" already count towards the close, so "<!-->" goes
                // straight back to plain script data.
                state_ = State::ScriptEscapedDashDash;
            } else {
                state_ = State::ScriptData;
                readChar(c, fromValue);
            }
            return;
        // After "<!--" the script's own end tag still ends it, but a nested "<script>" adds a
        // level. In "<!-- <script> </script> --> </script>" the first end tag leaves that level,
        // "-->" ends the escape and the second end tag ends the element.
        case State::ScriptEscaped:
        case State::ScriptEscapedDash:
        case State::ScriptEscapedDashDash:
            if (c == '-') {
                // More dashes stay in the last state, so "--->" closes as "-->" does.
                state_ = state_ == State::ScriptEscaped ? State::ScriptEscapedDash : State::ScriptEscapedDashDash;
            } else if (c == '<') {
                // Going back to the state without dashes forgets those before the "<", so "--<>"
                // does not close.
                back_ = State::ScriptEscaped;
                state_ = State::TextLessThan;
            } else if (c == '>' && state_ == State::ScriptEscapedDashDash) {
                state_ = State::ScriptData;
            } else {
                state_ = State::ScriptEscaped;
            }
            return;
        case State::ScriptDoubleEscapeStart:
            if (isSpace(c) || c == '/' || c == '>') {
                // The whole name must match: "<scripts>" adds no level.
                state_ = buffer_ == "script" ? State::ScriptDoubleEscaped : State::ScriptEscaped;
            } else if (isAlpha(c)) {
                buffer_ += lower(c);
            } else {
                state_ = State::ScriptEscaped;
                readChar(c, fromValue);
            }
            return;
        case State::ScriptDoubleEscaped:
        case State::ScriptDoubleEscapedDash:
        case State::ScriptDoubleEscapedDashDash:
            if (c == '-') {
                state_ = state_ == State::ScriptDoubleEscaped ? State::ScriptDoubleEscapedDash
                                                              : State::ScriptDoubleEscapedDashDash;
            } else if (c == '<') {
                state_ = State::ScriptDoubleEscapedLessThan;
            } else if (c == '>' && state_ == State::ScriptDoubleEscapedDashDash) {
                state_ = State::ScriptData;
            } else {
                state_ = State::ScriptDoubleEscaped;
            }
            return;
        case State::ScriptDoubleEscapedLessThan:
            if (c == '/') {
                buffer_.clear();
                state_ = State::ScriptDoubleEscapeEnd;
            } else {
                state_ = State::ScriptDoubleEscaped;
                readChar(c, fromValue);
            }
            return;
        case State::ScriptDoubleEscapeEnd:
            if (isSpace(c) || c == '/' || c == '>') {
                // The mirror of the start: "</script>" goes back one level, and another name stays
                // where it was.
                state_ = buffer_ == "script" ? State::ScriptEscaped : State::ScriptDoubleEscaped;
            } else if (isAlpha(c)) {
                buffer_ += lower(c);
            } else {
                state_ = State::ScriptDoubleEscaped;
                readChar(c, fromValue);
            }
            return;
        case State::MarkupDeclarationOpen: {
            // Characters are gathered until they spell "--", "doctype" in either case or
            // "[CDATA[", or can no longer become one of them. The two words are 7 characters long,
            // hence the limit below.
            buffer_ += c;
            if (buffer_ == "--") {
                state_ = State::CommentStart;
                return;
            }
            const std::string_view doctype = "doctype";
            const std::string_view cdata = "[CDATA[";
            if (lowered(buffer_) == doctype.substr(0, std::min(buffer_.size(), doctype.size())) && buffer_.size() <= 7) {
                if (buffer_.size() == doctype.size()) state_ = State::Doctype;
                return;
            }
            if (buffer_ == cdata.substr(0, std::min(buffer_.size(), cdata.size())) && buffer_.size() <= 7) {
                // A CDATA section exists only within svg or math. Elsewhere the same text is a
                // comment that the first ">" ends.
                if (buffer_.size() == cdata.size()) state_ = foreignDepth_ > 0 ? State::CData : State::BogusComment;
                return;
            }
            if (buffer_ == "-") return;
            // Anything else is a bogus comment, which these characters begin.
            state_ = State::BogusComment;
            // The gathered characters are read again, so that the ">" of "<!do>" ends the comment.
            const std::string again = std::move(buffer_);
            buffer_.clear();
            for (char a : again) {
                // Only the last character can be a ">", as those before it matched a beginning, so
                // stopping here loses none.
                if (state_ != State::BogusComment) break;
                readChar(a, fromValue);
            }
            return;
        }
        case State::CommentStart:
            if (c == '-') {
                state_ = State::CommentStartDash;
            } else if (c == '>') {
                state_ = State::Data;  // "<!-->"
            } else {
                state_ = State::Comment;
                readChar(c, fromValue);
            }
            return;
        case State::CommentStartDash:
            if (c == '-') {
                // "<!----" is already at a possible end, so "<!---->" is an empty comment.
                state_ = State::CommentEnd;
            } else if (c == '>') {
                state_ = State::Data;  // "<!--->"
            } else {
                state_ = State::Comment;
                readChar(c, fromValue);
            }
            return;
        case State::Comment:
            if (c == '<') {
                state_ = State::CommentLessThan;
            } else if (c == '-') {
                state_ = State::CommentEndDash;
            }
            return;
        // These states follow a "<!--" inside a comment. Its dashes can also close the outer
        // comment: in "<!-- <!-->" the final ">" is read again in CommentEnd and ends it.
        case State::CommentLessThan:
            if (c == '!') {
                state_ = State::CommentLessThanBang;
            } else if (c != '<') {
                state_ = State::Comment;
                readChar(c, fromValue);
            }
            return;
        case State::CommentLessThanBang:
            if (c == '-') {
                state_ = State::CommentLessThanBangDash;
            } else {
                state_ = State::Comment;
                readChar(c, fromValue);
            }
            return;
        case State::CommentLessThanBangDash:
            if (c == '-') {
                state_ = State::CommentLessThanBangDashDash;
            } else {
                // One dash after "<!" counts as the first dash of a closing "-->".
                state_ = State::CommentEndDash;
                readChar(c, fromValue);
            }
            return;
        case State::CommentLessThanBangDashDash:
            state_ = State::CommentEnd;
            readChar(c, fromValue);
            return;
        case State::CommentEndDash:
            if (c == '-') {
                state_ = State::CommentEnd;
            } else {
                state_ = State::Comment;
                readChar(c, fromValue);
            }
            return;
        // A further "-" keeps this state, so any row of two or more dashes before ">" closes the
        // comment.
        case State::CommentEnd:
            if (c == '>') {
                state_ = State::Data;
            } else if (c == '!') {
                state_ = State::CommentEndBang;
            } else if (c != '-') {
                state_ = State::Comment;
                readChar(c, fromValue);
            }
            return;
        case State::CommentEndBang:
            if (c == '-') {
                // The "-" after "--!" starts a new close, so "--!-->" ends the comment.
                state_ = State::CommentEndDash;
            } else if (c == '>') {
                state_ = State::Data;  // "--!>"
            } else {
                state_ = State::Comment;
                readChar(c, fromValue);
            }
            return;
        case State::BogusComment:
        case State::Doctype:
            // The first ">" ends it, even one within a doctype's quotes.
            if (c == '>') state_ = State::Data;
            return;
        case State::CData:
            if (c == ']') state_ = State::CDataBracket;
            return;
        case State::CDataBracket:
            state_ = c == ']' ? State::CDataEnd : State::CData;
            return;
        // More "]" stay here, so "]]]>" ends the section as "]]>" does.
        case State::CDataEnd:
            if (c == '>') {
                state_ = State::Data;
            } else if (c != ']') {
                state_ = State::CData;
            }
            return;
    }
}

}  // namespace kx::KXMacroHtml
