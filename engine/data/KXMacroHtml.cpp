/*
 * Puts a value into each "%@" of an HTML page, written in the way its position calls for.
 * placeInPage() feeds the configured text up to a mark to a Reader, which follows the markup one
 * character at a time as a browser would, and then calls appendValue(), which picks the escaping
 * from the state reached. The order matters, because the reader has to have seen everything before
 * the mark. Values do not pass through read(); appendValue() updates the reader's state for them.
 * A refused value is left out with a reason, and the rest of the page is still produced.
 */
#include "engine/data/KXMacroHtml.h"

#include "engine/data/KXMacroUrl.h"

namespace kx::KXMacroHtml {

namespace {

// Maps only ASCII letters and leaves other bytes alone, so UTF-8 text is not damaged and the
// locale has no say.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// An empty value is no name, so it is refused wherever a tag or attribute name is needed.
bool isPlainName(std::string_view value) {
    if (value.empty()) return false;
    for (char c : value) {
        if (!isNameChar(c)) return false;
    }
    return true;
}

// Attributes whose value is a link the page follows or loads.
bool isLinkAttribute(std::string_view name) {
    // The comparison is exact, so the name must come in lower case, as the reader stores it.
    for (std::string_view n : {"href", "src", "action", "formaction", "srcset", "poster", "cite", "background", "data",
                               "codebase", "longdesc", "usemap", "manifest", "xlink:href", "icon", "profile", "classid",
                               "archive", "ping", "lowsrc", "dynsrc", "imagesrcset"}) {
        if (name == n) return true;
    }
    return false;
}

// Writes the byte as a decimal reference: a space becomes "&#32;" and "=" becomes "&#61;".
void appendCharacterReference(std::string& out, unsigned char b) {
    out += "&#";
    out += std::to_string(b);
    out += ';';
}

// Text that can end neither the element's text nor an attribute's value: markup characters and
// quotes as references, and for an unquoted value also what would end it.
void appendEscaped(std::string& out, std::string_view text, bool unquoted) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (unquoted && (isSpace(c) || c == '=' || c == '`')) {
                    appendCharacterReference(out, static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
}

// Style text: every mark written as a style escape, so that the value ends no string, url(),
// declaration, rule or element.
void appendStyleEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up stay as they are, which keeps UTF-8 sequences whole.
        if (isNameChar(c) || c == ' ' || c == '.' || b >= 0x80) {
            out += c;
        } else {
            out += '\\';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
            // The blank ends the hex escape. ";a" becomes "\3b a"; without the blank the "a" would
            // be read as a third hex digit.
            out += ' ';
        }
    }
}

// The scheme a browser reads at the start of a link ("" when there is none yet): blanks and
// controls before it and tabs and line breaks inside it are ignored.
std::string schemeOf(std::string_view link) {
    // Collects lower-case characters up to the first colon. "JaVa", a tab and "Script:x" together
    // give "javascript", while "a/b:c" gives an empty string because the slash comes before the
    // colon.
    std::string scheme;
    std::size_t i = 0;
    while (i < link.size() && static_cast<unsigned char>(link[i]) <= 0x20) ++i;
    for (; i < link.size(); ++i) {
        const char c = link[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == ':') return scheme;
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return "";
        scheme += lower(c);
    }
    // The link ended before a colon, so text added later may still complete a scheme;
    // appendValue() relies on this.
    return "";
}

// Why a link may not be followed from a page: it runs script or holds a page of its own.
const char* refusedKind(std::string_view link) {
    // Returns the label used in the refusal message, or null when the link may stay.
    const std::string scheme = schemeOf(link);
    if (scheme == "javascript") return "javascript:";
    if (scheme == "vbscript") return "vbscript:";
    if (scheme == "data") {
        const std::size_t colon = link.find(':');
        std::string type;
        // The media type ends at the first ";" or ",". "data:text/html,x" gives "text/html" and is
        // refused, "data:image/png,x" passes, and a missing type is refused too. SVG is singled
        // out because such an image can carry script.
        for (char c : link.substr(colon + 1)) {
            if (c == ';' || c == ',') break;
            if (!isSpace(c)) type += lower(c);
        }
        if (!type.starts_with("image/") || type.starts_with("image/svg")) return "data:";
    }
    return nullptr;
}

// Whether style text read so far opens a url( for what follows.
bool opensUrl(std::string_view style) {
    while (!style.empty() && (isSpace(style.back()) || style.back() == '"' || style.back() == '\'')) style.remove_suffix(1);
    // Blanks and an opening quote after the bracket are already stripped, so a style ending in
    // url(" counts as open.
    return style.size() >= 4 && lowered(style.substr(style.size() - 4)) == "url(";
}

// The character a reference inside an attribute value stands for, when it stands for one of
// the marks that matter to a link or a script; 0 for any other.
char referencedMark(std::string_view reference) {
    struct Named {
        std::string_view name;
        char c;
    };
    static constexpr Named kNamed[] = {{"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},  {"&lt;", '<'},
                                       {"&gt;", '>'},   {"&colon;", ':'}, {"&sol;", '/'},  {"&tab;", '\t'},
                                       {"&newline;", '\n'}, {"&lpar;", '('}, {"&rpar;", ')'}};
    // Names are compared in lower case, so "&Colon;" and "&colon;" both give a colon.
    const std::string name = lowered(reference);
    for (const Named& n : kNamed) {
        if (name == n.name) return n.c;
    }
    if (name.size() > 3 && name[1] == '#' && name.back() == ';') {
        unsigned long code = 0;
        const bool hex = name[2] == 'x';
        // Cuts off "&#" or "&#x" in front and ";" at the end. "&#x3a;" leaves "3a", which is 58,
        // the colon; "&#58;" leaves "58" and gives the same.
        std::string_view digits = std::string_view(name).substr(hex ? 3 : 2, name.size() - (hex ? 4 : 3));
        // Seven digits at most keep the sum below from overflowing: seven hex digits need 28 bits.
        if (digits.empty() || digits.size() > 7) return 0;
        for (char c : digits) {
            int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return 0;
            code = code * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        }
        if (code > 0 && code < 0x80) return static_cast<char>(code);
    }
    return 0;
}

}  // namespace

// State carries over between calls, so a page can be fed in pieces, with a value placed between
// them.
void Reader::read(std::string_view text) {
    for (char c : text) readChar(c);
}

// A quote of 0 marks an unquoted value. Attributes whose name starts with "on" hold script, so
// each such value starts with a fresh script reader.
void Reader::startValue(char quote) {
    state_ = State::Value;
    quote_ = quote;
    valueSoFar_.clear();
    entity_.clear();
    if (attributeName_.starts_with("on")) script_ = KXMacroScript::Reader();
}

// The content after an opening script or style tag is not markup, so it gets a state of its own;
// after a closing tag, plain text follows. Clearing recent_ makes the search for the end tag begin
// with the element's own content.
void Reader::endTag() {
    state_ = State::Text;
    if (closing_) return;
    recent_.clear();
    if (tagName_ == "script") {
        state_ = State::Script;
        script_ = KXMacroScript::Reader();
    } else if (tagName_ == "style") {
        state_ = State::Style;
        styleSoFar_.clear();
    }
}

void Reader::readChar(char c) {
    switch (state_) {
        case State::Text:
            if (c == '<') {
                state_ = State::TagOpen;
                tagName_.clear();
                closing_ = false;
            }
            return;
        case State::TagOpen:
            if (isAlpha(c)) {
                state_ = closing_ ? State::EndTagName : State::TagName;
                tagName_ += lower(c);
            } else if (c == '/' && !closing_) {
                closing_ = true;
            } else if (c == '!' || c == '?') {
                state_ = State::Bogus;
                recent_.clear();
            } else {
                state_ = State::Text;
                // Reads the character again as text, so that in "<<b" the second "<" still opens a
                // tag.
                if (c == '<') readChar(c);
            }
            return;
        case State::TagName:
        case State::EndTagName:
            if (isSpace(c) || c == '/') {
                state_ = State::InTag;
            } else if (c == '>') {
                endTag();
            } else {
                tagName_ += lower(c);
            }
            return;
        case State::InTag:
            if (c == '>') {
                endTag();
            } else if (!isSpace(c) && c != '/') {
                state_ = State::AttributeName;
                attributeName_.assign(1, lower(c));
            }
            return;
        case State::AttributeName:
        case State::AfterAttributeName:
            if (c == '=') {
                state_ = State::BeforeValue;
            } else if (c == '>') {
                endTag();
            } else if (c == '/') {
                state_ = State::InTag;
            } else if (isSpace(c)) {
                state_ = State::AfterAttributeName;
            } else if (state_ == State::AfterAttributeName) {
                // A further word after a blank is a new attribute: in "disabled href" the name
                // restarts and becomes "href".
                state_ = State::AttributeName;
                attributeName_.assign(1, lower(c));
            } else {
                attributeName_ += lower(c);
            }
            return;
        case State::BeforeValue:
            if (isSpace(c)) return;
            if (c == '>') {
                endTag();
            } else if (c == '"' || c == '\'') {
                startValue(c);
            } else {
                // The character just read is already the first one of an unquoted value, so it is
                // read again in the new state.
                startValue(0);
                readChar(c);
            }
            return;
        case State::Value: {
            // A quoted value ends only at its own kind of quote, an unquoted one at a blank or
            // ">". While a reference is being collected, this test is left to the code further
            // down.
            if (entity_.empty() && (quote_ ? c == quote_ : (isSpace(c) || c == '>'))) {
                state_ = State::InTag;
                if (c == '>') endTag();
                return;
            }
            // What the browser reads: references that stand for marks are read as the marks.
            std::string plain;
            if (!entity_.empty() || c == '&') {
                entity_ += c;
                // Collecting goes on for at most 12 characters, which has room for the longest
                // forms known to referencedMark(): "&newline;" has 9, and a hex reference with
                // seven digits has 11.
                const bool more = entity_.size() < 12 && c != ';' && (entity_.size() == 1 || c == '#' || isNameChar(c));
                if (more) return;
                // Only a reference closed by ";" is turned into its mark; anything else is kept as
                // written. "javascript&colon;" is thus remembered as "javascript:", and schemeOf()
                // recognizes it.
                const char mark = c == ';' ? referencedMark(entity_) : 0;
                plain = mark ? std::string(1, mark) : entity_;
                entity_.clear();
                // The character that stopped the reference may also end the value. For a value
                // ending in "&b" and its quote, the quote is taken off, "&b" is kept and the value
                // closes here.
                if (!mark && (quote_ ? c == quote_ : (isSpace(c) || c == '>'))) {
                    plain.pop_back();
                    valueSoFar_ += plain;
                    if (attributeName_.starts_with("on")) script_.read(plain);
                    state_ = State::InTag;
                    if (c == '>') endTag();
                    return;
                }
            } else {
                plain.assign(1, c);
            }
            valueSoFar_ += plain;
            if (attributeName_.starts_with("on")) script_.read(plain);
            return;
        }
        case State::Bogus:
            recent_ += c;
            // recent_ was emptied at the "!", so this matches only when two dashes come first, as
            // in "<!--". Other declarations, such as a doctype, end at the next ">".
            if (recent_ == "--") {
                state_ = State::Comment;
                recent_.clear();
            } else if (c == '>') {
                state_ = State::Text;
            }
            return;
        case State::Comment:
            recent_ += c;
            // The last three characters are enough to recognize the end of the comment.
            if (recent_.size() > 3) recent_.erase(0, recent_.size() - 3);
            if (recent_ == "-->") state_ = State::Text;
            return;
        case State::Script:
        case State::Style: {
            const std::string_view end = state_ == State::Script ? "</script" : "</style";
            recent_ += lower(c);
            // Keeps a window as long as the end mark, so the mark is found wherever it begins;
            // lower-casing makes "</SCRIPT" match too.
            if (recent_.size() > end.size()) recent_.erase(0, recent_.size() - end.size());
            if (state_ == State::Script) {
                script_.read(std::string_view(&c, 1));
            } else {
                styleSoFar_ += c;
            }
            if (recent_ == end) {
                // The rest of the end tag is read as markup up to its ">". The name is filled in
                // here because its letters went by as content.
                state_ = State::EndTagName;
                closing_ = true;
                tagName_ = std::string(end.substr(2));
            }
            return;
        }
    }
}

// Writes one value at the reader's present position and moves the state on. On refusal it returns
// false, sets "why" and leaves "out" as it was.
bool Reader::appendValue(std::string& out, std::string_view value, std::string& why) {
    // Marks gathered before the value must not join with what follows it, so matching starts
    // afresh.
    recent_.clear();
    switch (state_) {
        case State::Text:
        case State::Comment:
        case State::Bogus:
            appendEscaped(out, value, false);
            return true;
        case State::TagOpen:
        case State::TagName:
        case State::EndTagName:
        case State::InTag:
        case State::AttributeName:
        case State::AfterAttributeName:
            // A name of a tag or an attribute; anything else would make markup of its own.
            if (!isPlainName(value)) {
                why = "no name";
                return false;
            }
            out += value;
            // The value supplies the first letters of the tag name, so the state has to change
            // before the test below. With "<%@>" and the value "script", tagName_ becomes "script"
            // and endTag() then treats what follows as script.
            if (state_ == State::TagOpen) state_ = closing_ ? State::EndTagName : State::TagName;
            if (state_ == State::TagName || state_ == State::EndTagName) {
                tagName_ += lowered(value);
            } else if (state_ == State::InTag || state_ == State::AfterAttributeName) {
                state_ = State::AttributeName;
                attributeName_ = lowered(value);
            } else {
                attributeName_ += lowered(value);
            }
            return true;
        case State::Script: {
            // The place is asked for before readValue() reports the value, because the escaping
            // depends on where the value begins.
            KXMacroScript::appendValue(out, value, script_.place());
            script_.readValue();
            return true;
        }
        case State::Style:
            if (opensUrl(styleSoFar_) && refusedKind(value)) {
                why = std::string("a ") + refusedKind(value) + " link";
                return false;
            }
            appendStyleEscaped(out, value);
            // The value is remembered unescaped, so opensUrl() sees its real characters when
            // another value follows.
            styleSoFar_ += value;
            return true;
        case State::BeforeValue:
            // A value straight after "=" starts an unquoted attribute value, which is then handled
            // like any other.
            startValue(0);
            break;
        case State::Value:
            break;
    }

    // In an attribute's value.
    entity_.clear();
    // Holds the value as the attribute's own language needs it, be that script, style or link. The
    // HTML escaping comes last, because a browser undoes it first.
    std::string placed;
    if (attributeName_.starts_with("on")) {
        KXMacroScript::appendValue(placed, value, script_.place());
        script_.readValue();
    } else if (attributeName_ == "style") {
        if (opensUrl(valueSoFar_) && refusedKind(value)) {
            why = std::string("a ") + refusedKind(value) + " link";
            return false;
        }
        appendStyleEscaped(placed, value);
    } else if (isLinkAttribute(attributeName_)) {
        // The configured start of the link decides: a script link takes the value as script data,
        // an unfinished or refused scheme has the whole link judged, and any other scheme is
        // settled, so only the value's place in the URL matters.
        const std::string scheme = schemeOf(valueSoFar_);
        if (scheme == "javascript") {
            // The configured link is a script: the value is one of its values, and the link's
            // escapes are read before the script is, so "%" stays itself.
            KXMacroScript::Reader script;
            // schemeOf() returns a name only on meeting a colon, so find() succeeds, and the
            // script begins right after it.
            script.read(std::string_view(valueSoFar_).substr(valueSoFar_.find(':') + 1));
            std::string inScript;
            KXMacroScript::appendValue(inScript, value, script.place());
            for (char c : inScript) {
                if (c == '%') {
                    // The link's decoding turns "%25" back into "%", so a "%41" in the value
                    // reaches the script as those three characters and not as "A".
                    placed += "%25";
                } else {
                    placed += c;
                }
            }
        } else if (scheme.empty() || refusedKind(valueSoFar_)) {
            // The value may make or extend the scheme: the whole link is what counts.
            if (const char* kind = refusedKind(valueSoFar_ + std::string(value))) {
                // Neither part need be refused alone: "java" in the page and "script:x" in the
                // value join to a script link. In turn, "data:" alone is refused but passes once
                // the value adds "image/png,".
                why = std::string("a ") + kind + " link";
                return false;
            }
            if (!KXMacroUrl::appendValue(placed, value, KXMacroUrl::placeOf(valueSoFar_, {}))) {
                why = std::string("no ") + KXMacroUrl::placeName(KXMacroUrl::placeOf(valueSoFar_, {}));
                return false;
            }
        } else {
            const KXMacroUrl::Place place = KXMacroUrl::placeOf(valueSoFar_, {});
            if (!KXMacroUrl::appendValue(placed, value, place)) {
                why = std::string("no ") + KXMacroUrl::placeName(place);
                return false;
            }
        }
    } else {
        placed = value;
    }
    // Stored before the HTML escaping, the same form readChar() keeps, so the checks for a later
    // value see the link or style as a browser reads it.
    valueSoFar_ += placed;
    // Without quotes, blanks need references too: a ";" in an unquoted style is first "\3b " and
    // then "\3b&#32;".
    appendEscaped(out, placed, quote_ == 0);
    return true;
}

// Places the same value at every mark: "<b>%@</b>" with "a<b" gives "<b>a&lt;b</b>". With several
// refusals "why" holds the last reason, and with none it is left untouched.
std::string placeInPage(std::string_view page, std::string_view value, std::string* why) {
    Reader reader;
    std::string out;
    std::size_t at = 0;
    for (std::size_t mark = page.find("%@"); mark != std::string_view::npos; mark = page.find("%@", at)) {
        reader.read(page.substr(at, mark - at));
        out.append(page.substr(at, mark - at));
        std::string refused;
        if (!reader.appendValue(out, value, refused) && why) *why = refused;
        // The search goes on in the page behind the mark and not in the output, so a "%@" inside
        // the value is not replaced again.
        at = mark + 2;
    }
    // The tail needs no reading, since no value follows it.
    out.append(page.substr(at));
    return out;
}

}  // namespace kx::KXMacroHtml
