/*
 * Tracks where in a script the text read so far ends (code, a string, a template, a comment or a
 * pattern) and escapes a value to fit that place. For each value, read() takes the text before it,
 * place() names the spot, appendValue() writes the value, and readValue() tells the reader that
 * something now stands there. The reader works one character at a time and keeps its state between
 * calls, so text may arrive in pieces cut anywhere. The hard case is "/", which may divide, open a
 * comment or open a pattern; it is held until the next character, value or query settles it.
 */
#include "engine/data/KXMacroScript.h"

#include <cmath>
#include <cstdlib>

namespace kx::KXMacroScript {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isWordChar(char c) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters; counting them as word characters
    // keeps names in other scripts in one piece.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Words after which a "/" starts a pattern rather than dividing.
bool isOperatorWord(std::string_view word) {
    for (std::string_view w : {"return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw", "case",
                               "do", "else", "yield", "await"}) {
        if (word == w) return true;
    }
    return false;
}

// The line and paragraph separators end a line inside a script.
bool isSeparatorAt(std::string_view value, std::size_t i) {
    // In UTF-8 these are E2 80 A8 and E2 80 A9. A sequence cut short by the end of the value does
    // not match.
    return static_cast<unsigned char>(value[i]) == 0xE2 && i + 2 < value.size() &&
           static_cast<unsigned char>(value[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(value[i + 2]) == 0xA8 || static_cast<unsigned char>(value[i + 2]) == 0xA9);
}

void appendUnicodeEscape(std::string& out, unsigned char b) {
    out += "\\u00";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

// The value as a pattern's literal text: every mark escaped, so that it matches itself and can
// end neither a character class nor the pattern.
std::string patternContent(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const auto b = static_cast<unsigned char>(c);
        // Must come first: the lead byte is above 0x7F, so the last branch would copy the
        // separator raw. The loop's own step adds the third byte to the two skipped here.
        if (isSeparatorAt(value, i)) {
            out += static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (b < 0x20 || b == 0x7F) {
            // A raw line break would end the pattern, so a newline goes in as \x0a; this escape
            // takes exactly two digits.
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else if (b < 0x80 && !isWordChar(c) && c != ' ') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string stringContent(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            // Here "continue" moves the loop to the next character, so one already escaped does
            // not reach the tests below the switch.
            case '\\': out += "\\\\"; continue;
            case '\'': out += "\\'"; continue;
            case '"': out += "\\\""; continue;
            case '`': out += "\\`"; continue;
            case '/': out += "\\/"; continue;  // no "*/" that ends a comment around it
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        const auto b = static_cast<unsigned char>(c);
        // "$" could open a template substitution, "<" and ">" close the page's script element.
        if (isSeparatorAt(value, i)) {
            out += static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (b < 0x20 || b == 0x7F || c == '$' || c == '<' || c == '>') {
            appendUnicodeEscape(out, b);
        } else {
            out += c;
        }
    }
    return out;
}

// Accepts decimal numbers as JSON writes them: "0", "-0.5" and "1e3" pass, while "", "+1", ".5",
// "1." and "0x10" do not.
bool isFiniteNumber(std::string_view value) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
        return i - start;
    };
    if (i < value.size() && value[i] == '-') ++i;
    const std::size_t intStart = i;
    const std::size_t whole = digits();
    // A leading zero is refused because a script may read "010" as octal 8; such a value is then
    // kept as a string.
    if (whole == 0 || (whole > 1 && value[intStart] == '0')) return false;
    if (i < value.size() && value[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
        ++i;
        if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    if (i != value.size()) return false;
    // "1e999" has the right form but overflows to infinity, so it is refused. The copy supplies
    // the terminating null that strtod needs and a view does not promise.
    return std::isfinite(std::strtod(std::string(value).c_str(), nullptr));
}

void appendValue(std::string& out, std::string_view value, Place place) {
    switch (place) {
        case Place::Code:
            // Here 12 goes in bare, -5 as (-5), and 12px as '12px'. Words such as true are quoted
            // too, so a value in code is a number or a string, not a name. An empty value is no
            // number, so front() is not reached for it.
            if (isFiniteNumber(value)) {
                // A sign of its own: "a -$VAR(n)" must not read "a --5".
                if (value.front() == '-') {
                    out += '(';
                    out += value;
                    out += ')';
                } else {
                    out += value;
                }
            } else {
                out += '\'';
                out += stringContent(value);
                out += '\'';
            }
            return;
        case Place::Pattern:
            out += patternContent(value);
            return;
        case Place::String:
        case Place::Template:
        case Place::LineComment:
        case Place::BlockComment:
            out += stringContent(value);
            return;
    }
}

void Reader::read(std::string_view text) {
    for (char c : text) readChar(c);
}

// Call it after the value is placed and before reading on, or the following text is judged as if
// it directly followed the preceding text.
void Reader::readValue() {
    if (pendingSlash_) startSlash();
    if (state_ == State::Code) {
        // Ending the word first matters: it may set afterOperand_ to false, as after "return", and
        // the value, being an operand itself, must have the last say. A "/" after it then divides.
        endWord();
        afterOperand_ = true;
    }
    // A value in a string or pattern is part of it; a backslash before it escaped its first
    // character, which the value's own escaping has taken care of.
    escaped_ = false;
    // The value now stands between the two characters, so a "*" before it and a "/" after it do
    // not end a comment, nor do "$" and "{" open a substitution.
    pendingStar_ = false;
    pendingDollar_ = false;
}

Place Reader::place() {
    // Asking can change the state: a "/" at the end of the text is settled here, since the value's
    // first character cannot turn it into a comment. After "x = /" the place is a pattern, after
    // "x /" it is code.
    if (pendingSlash_) startSlash();
    switch (state_) {
        case State::Code: return Place::Code;
        case State::Single:
        case State::Double: return Place::String;
        case State::Template: return Place::Template;
        case State::LineComment: return Place::LineComment;
        case State::BlockComment: return Place::BlockComment;
        case State::Pattern:
        case State::PatternClass: return Place::Pattern;
    }
    return Place::Code;
}

// True when the script could stop here: no string, pattern or block comment is open, and neither
// is a "${" substitution.
bool Reader::complete() {
    if (pendingSlash_) startSlash();
    return (state_ == State::Code || state_ == State::LineComment) && templateDepth_.empty();
}

void Reader::endWord() {
    // With no word pending the flag stays as it was, so spaces after "return" or ")" do not change
    // how a later "/" is read.
    if (word_.empty()) return;
    afterOperand_ = !isOperatorWord(word_);
    word_.clear();
}

void Reader::startSlash() {
    pendingSlash_ = false;
    if (afterOperand_) {
        afterOperand_ = false;  // division: an operand follows
    } else {
        state_ = State::Pattern;
    }
}

void Reader::readChar(char c) {
    if (pendingSlash_) {
        pendingSlash_ = false;
        if (c == '/') {
            state_ = State::LineComment;
            return;
        }
        if (c == '*') {
            state_ = State::BlockComment;
            return;
        }
        pendingSlash_ = true;
        startSlash();
        if (state_ == State::Pattern) {
            // The character is the pattern's first and is read again in the new state, so that "["
            // opens a class and a backslash escapes. After a division it falls through and is read
            // as code instead.
            readChar(c);
            return;
        }
    }
    switch (state_) {
        case State::Code:
            if (isWordChar(c)) {
                // Numbers gather here as well and count as operands, so the "/" in "2 / 3"
                // divides.
                word_ += c;
                return;
            }
            endWord();
            switch (c) {
                case '\'': state_ = State::Single; return;
                case '"': state_ = State::Double; return;
                case '`': state_ = State::Template; return;
                case '/': pendingSlash_ = true; return;
                case ' ': case '\t': case '\n': case '\r': case '\f': case '\v': return;
                case ')': case ']': afterOperand_ = true; return;
                case '{':
                    // Each open "${" has one entry, counting the plain braces open inside it. In
                    // `${ {a: 1} }` the count goes 0, 1, 0, and the last "}" finds 0 and returns
                    // to the template.
                    if (!templateDepth_.empty()) ++templateDepth_.back();
                    afterOperand_ = false;
                    return;
                case '}':
                    if (!templateDepth_.empty()) {
                        if (templateDepth_.back() == 0) {
                            templateDepth_.pop_back();
                            state_ = State::Template;
                            return;
                        }
                        --templateDepth_.back();
                    }
                    afterOperand_ = true;
                    return;
                default: afterOperand_ = false; return;
            }
        case State::Single:
        case State::Double:
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == (state_ == State::Single ? '\'' : '"')) {
                state_ = State::Code;
                afterOperand_ = true;
            }
            return;
        case State::Template:
            if (escaped_) {
                escaped_ = false;
                return;
            }
            if (pendingDollar_) {
                pendingDollar_ = false;
                // Any other character after "$" goes on to the tests below: in "$${" the second
                // "$" becomes the pending one, and in "$`" the backtick still closes the template.
                if (c == '{') {
                    templateDepth_.push_back(0);
                    state_ = State::Code;
                    afterOperand_ = false;
                    return;
                }
            }
            if (c == '\\') {
                escaped_ = true;
            } else if (c == '$') {
                pendingDollar_ = true;
            } else if (c == '`') {
                state_ = State::Code;
                afterOperand_ = true;
            }
            return;
        case State::LineComment:
            // The operand flag outlives the comment, so a "/" on the line after "a // note" still
            // divides.
            if (c == '\n' || c == '\r') state_ = State::Code;
            return;
        case State::BlockComment:
            if (pendingStar_ && c == '/') {
                pendingStar_ = false;
                state_ = State::Code;
                return;
            }
            pendingStar_ = c == '*';
            return;
        case State::Pattern:
        case State::PatternClass:
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '\n' || c == '\r') {
                state_ = State::Code;  // no pattern spans lines: the script is wrong here
            } else if (state_ == State::PatternClass) {
                // Inside a class a "/" is plain text, so "/[/]/" ends at its third slash.
                if (c == ']') state_ = State::Pattern;
            } else if (c == '[') {
                state_ = State::PatternClass;
            } else if (c == '/') {
                state_ = State::Code;
                afterOperand_ = true;  // its flags are a word that follows
            }
            return;
    }
}

}  // namespace kx::KXMacroScript
