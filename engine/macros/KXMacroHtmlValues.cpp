// Placing a value where the page reader says it lands: as the page's text, an attribute's
// value, a link judged by what it opens, or the content of a script or a style element.
#include <algorithm>
#include <utility>

#include "engine/macros/KXMacroHtml.h"
#include "engine/macros/KXMacroHtmlText.h"
#include "engine/macros/KXMacroScript.h"
#include "engine/macros/KXMacroUrl.h"

namespace kx::KXMacroHtml {

using namespace detail;

// Writes values into a page under construction, escaping or refusing each by the place the reader
// has reached. appendValue picks the treatment from the tokenizer state, and inside an attribute
// from the attribute's kind too; it then appends the result to out_ and steps the reader over it,
// so the next text is read from the right state. A refusal returns false with a reason and adds
// nothing to out_. Some values are judged only when their attribute ends, so those refusals come
// through takeRefused. placeInPage drives the whole sequence: read, append, drain, and finish at
// the end.
bool Reader::appendValue(std::string_view value, int id, std::string& why) {
    if (foreignDepth_ > 0) {
        why = "inside svg or math markup, which the reader does not follow";
        return false;
    }
    std::string placed;
    switch (state_) {
        case State::Data:
        case State::RcData:
        case State::PlainText:
        case State::Comment:
        case State::CommentStart:
        case State::CommentStartDash:
        case State::CommentLessThan:
        case State::CommentLessThanBang:
        case State::CommentLessThanBangDash:
        case State::CommentLessThanBangDashDash:
        case State::CommentEndDash:
        case State::CommentEnd:
        case State::CommentEndBang:
        case State::BogusComment:
        case State::Doctype:
        case State::CData:
        case State::CDataBracket:
        case State::CDataEnd: placed = asReferences(value, true); break;
        case State::RawText:
            if (rawName_ == "style") {
                // A scheme matters only where the style text so far has just opened a URL;
                // elsewhere the value is only escaped. A value without a scheme gives end 0 and
                // passes.
                if (opensUrl(styleSoFar_)) {
                    const std::size_t end = schemeEnd(strippedLink(value).text);
                    // end lies one past the colon: for "ftp:x" it is 4, so "ftp" is what allowed()
                    // is asked about, and a refusal reads "a ftp: link".
                    if (end && !allowed(strippedLink(value).text.substr(0, end - 1))) {
                        why = "a " + lowered(strippedLink(value).text.substr(0, end)) + " link";
                        return false;
                    }
                }
                placed = styleEscaped(value);
            } else {
                placed = asReferences(value, true);
            }
            break;
        case State::ScriptData:
        case State::ScriptEscaped:
        case State::ScriptEscapedDash:
        case State::ScriptEscapedDashDash:
        case State::ScriptDoubleEscaped:
        case State::ScriptDoubleEscapedDash:
        case State::ScriptDoubleEscapedDashDash: {
            if (!scriptKnown_) {
                why = "in a script of type " + scriptType_ + ", which the reader does not follow";
                return false;
            }
            const KXMacroScript::Place place = script_.place();
            if (place == KXMacroScript::Place::Unknown) {
                why = "at a place of the script that cannot be told";
                return false;
            }
            // Written to placed and not straight to out_, because the loop at the end has to step
            // the reader over these characters as well.
            KXMacroScript::appendValue(placed, value, place);
            break;
        }
        case State::TextLessThan:
        case State::TextEndTagOpen:
        case State::TextEndTagName:
        case State::ScriptEscapeStart:
        case State::ScriptEscapeStartDash:
        case State::ScriptDoubleEscapeStart:
        case State::ScriptDoubleEscapedLessThan:
        case State::ScriptDoubleEscapeEnd:
        case State::MarkupDeclarationOpen:
            // No escaping helps here: the value's first characters would themselves decide what
            // the "<" already written turns into.
            why = "right after \"<\", where it could end the element or start markup";
            return false;
        case State::TagOpen:
        case State::EndTagOpen:
        case State::TagName: {
            // The name is judged as it will stand in the page, joined to what was already read and
            // in lower case: "scr" followed by "IPT" is checked as "script". After "<" or "</"
            // there is no name yet, so the value starts it.
            const std::string name = (state_ == State::TagName ? tagName_ : std::string()) + lowered(value);
            if (!isPlainName(value) || changesReading(name)) {
                why = "no name of an element that may be named";
                return false;
            }
            placed = value;
            break;
        }
        case State::BeforeAttrName:
        case State::AttrName:
        case State::AfterAttrName:
        case State::AfterAttrValueQuoted:
        case State::SelfClosing: {
            // The name of an attribute; anything else would make markup of its own.
            const std::string name = (state_ == State::AttrName ? attributeName_ : std::string()) + lowered(value);
            // The joined name is tested, so "on" followed by "Click" is refused as "onclick". The
            // prefix test also refuses harmless names such as "once". The value itself is written
            // in its own case.
            if (!isPlainName(value) || name.starts_with("on") || name == "style" || name == "srcdoc" ||
                name == "srcset" || isLinkAttribute(name)) {
                why = "no name of an attribute that may be named";
                return false;
            }
            placed = value;
            break;
        }
        case State::BeforeAttrValue:
            // No quote came before the value, so it opens an unquoted attribute value itself.
            // startValue has to run before the shared code below reads quote_ and kind_.
            at_ = out_.size();
            startValue(0);
            [[fallthrough]];
        case State::AttrValue: {
            const bool unquoted = quote_ == 0;
            std::string text;
            switch (kind_) {
                case Kind::Plain: text = std::string(value); break;
                case Kind::Document:
                    why = "in a page inside an attribute, which the reader does not follow";
                    return false;
                case Kind::Script: {
                    // When uncertain_ is set, the script reader's place is not relied on, and the
                    // value is refused just as at an unknown place.
                    const KXMacroScript::Place place = uncertain_ ? KXMacroScript::Place::Unknown : script_.place();
                    if (place == KXMacroScript::Place::Unknown) {
                        why = "at a place of the script that cannot be told";
                        return false;
                    }
                    KXMacroScript::appendValue(text, value, place);
                    break;
                }
                case Kind::Style:
                    // The same scheme check as in a style element, but made on decoded_, since the
                    // style is what remains once the attribute's character references are decoded.
                    if (opensUrl(decoded_)) {
                        const Stripped link = strippedLink(value);
                        const std::size_t end = schemeEnd(link.text);
                        if (end && !allowed(link.text.substr(0, end - 1))) {
                            why = "a " + lowered(link.text.substr(0, end)) + " link";
                            return false;
                        }
                    }
                    text = styleEscaped(value);
                    break;
                case Kind::Link:
                case Kind::Srcset:
                case Kind::MetaContent: {
                    // A link that holds script is escaped for its place in the script; the URL
                    // rules below are skipped.
                    if (scriptLink_) {
                        const KXMacroScript::Place place = uncertain_ ? KXMacroScript::Place::Unknown : script_.place();
                        if (place == KXMacroScript::Place::Unknown) {
                            why = "at a place of the script that cannot be told";
                            return false;
                        }
                        KXMacroScript::appendValue(text, value, place);
                        break;
                    }
                    std::string_view link = decoded_;
                    // Only the candidate being written counts: in "a.png 1x, b" the link so far is
                    // " b".
                    if (kind_ == Kind::Srcset) {
                        const std::size_t comma = link.rfind(',');
                        if (comma != std::string_view::npos) link.remove_prefix(comma + 1);
                    } else if (kind_ == Kind::MetaContent) {
                        // The link follows the delay and an optional name: "0;url=/go" is cut to
                        // "url=/go" and then to "/go". Without a separator there is no link yet,
                        // and the place is told from empty text.
                        const std::size_t sep = link.find_first_of(";,");
                        link = sep == std::string_view::npos ? std::string_view() : link.substr(sep + 1);
                        const std::size_t eq = link.find('=');
                        if (eq != std::string_view::npos) link.remove_prefix(eq + 1);
                    }
                    // The second argument is empty because the text after the value has not been
                    // read yet.
                    const KXMacroUrl::Place place = KXMacroUrl::placeOf(strippedLink(link).text, {});
                    if (!KXMacroUrl::appendValue(text, value, place)) {
                        why = std::string("no ") + KXMacroUrl::placeName(place);
                        return false;
                    }
                    break;
                }
            }
            // References go on last, over the script, style or URL escaping, because a browser
            // decodes them first and only then hands the text to the inner language. An unquoted
            // value is flagged, since there even a space would end it.
            placed = asReferences(text, !unquoted);
            if (kind_ != Kind::Plain) {
                // Taken before placed is appended, so out_.size() is still the start: 40
                // characters and a value of 5 give the half-open range 40 to 45. valueIds_ runs
                // parallel to valueRanges_, and both must grow together.
                valueRanges_.emplace_back(out_.size(), out_.size() + placed.size());
                valueIds_.push_back(id);
            }
            break;
        }
    }
    out_ += placed;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // Counted back from the end of out_, so at_ still points at placed[i] if a step changes
        // the length of the text before it. With 45 characters and a value of 5, it runs from 40
        // to 44.
        at_ = out_.size() - (placed.size() - i);
        step(placed[i], true);
    }
    return true;
}

// Hands the refusals over and leaves the list empty, so each is reported once.
std::vector<std::pair<int, std::string>> Reader::takeRefused() { return std::exchange(refused_, {}); }

void Reader::finish() {
    // A tag the page ends in is dropped by the browser; its values are judged all the same.
    at_ = out_.size();
    // Ending the value can add refusals, so callers drain takeRefused once more after finish.
    if (state_ == State::AttrValue) endValue();
}

// Puts the same value at every "%@" of the page. Marks are searched for in page alone, so a "%@"
// inside the value is never filled. A refused value leaves its place empty and the rest of the
// page is still written.
std::string placeInPage(std::string_view page, std::string_view value, std::string* why,
                        std::vector<std::string> alsoAllowed) {
    std::string out;
    Reader reader(out, std::move(alsoAllowed));
    std::size_t at = 0;
    auto note = [&](const std::string& refused) {
        // Each refusal overwrites the one before, so the caller sees the last; with none, the
        // string is left untouched.
        if (why) *why = refused;
    };
    for (std::size_t mark = page.find("%@"); mark != std::string_view::npos; mark = page.find("%@", at)) {
        reader.read(page.substr(at, mark - at));
        // Reading on can close an attribute that holds an earlier value, so refusals are drained
        // after each read. The ids are ignored, as there is only one value.
        for (const auto& [id, refused] : reader.takeRefused()) note(refused);
        std::string refused;
        if (!reader.appendValue(value, 0, refused)) note(refused);
        at = mark + 2;
    }
    // at is at most page.size(), so substr cannot throw; a page that ends in "%@" gives an empty
    // tail.
    reader.read(page.substr(at));
    reader.finish();
    for (const auto& [id, refused] : reader.takeRefused()) note(refused);
    return out;
}

}  // namespace kx::KXMacroHtml
