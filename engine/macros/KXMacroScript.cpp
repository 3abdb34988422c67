/*
 * Follows JavaScript text one character at a time to tell what its end lies in, so that a value
 * can be written there in a fitting form. A Reader holds one or more readings, small state
 * machines with a stack of open parentheses and braces. Where a "/" may be division or a pattern
 * the reading forks; a reading that meets a line end inside a string or pattern is dropped, and
 * equal readings are merged. place() gives the spot the readings agree on, and appendValue()
 * writes for that spot. The text before the spot must be read in order before place() is asked.
 */
#include "engine/macros/KXMacroScript.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kx::KXMacroScript {

namespace {

using Reading = Reader::Reading;
using Prev = Reader::Prev;
using State = Reader::State;
using Open = Reader::Open;

constexpr char kHex[] = "0123456789abcdef";
// Beyond this many readings at once the script is too tangled to tell anything of.
constexpr std::size_t kMaxReadings = 16;

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Bytes from 0x80 up count as part of a name. Lead bytes 0xC2 to 0xF4 are taken by readsChar
// before this test, so there it sees only stray continuation bytes and bytes that can start no
// character.
bool isWordChar(char c) { return isAsciiAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80; }

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Reserved words after which an expression starts: a "/" there starts a pattern.
bool isOperatorWord(std::string_view word) {
    return isOneOf(word, {"return", "typeof", "instanceof", "in", "new", "delete", "void", "throw", "case", "extends",
                          "var", "const", "export", "default", "function", "class", "import", "debugger"});
}

// Words after which a statement starts.
bool isStatementWord(std::string_view word) { return isOneOf(word, {"else", "do", "try", "finally"}); }

// Words whose "(...)" is a condition or a head, after which a statement starts.
bool isConditionWord(std::string_view word) { return isOneOf(word, {"if", "while", "for", "with", "switch", "catch"}); }

// Words that are keywords in some places and names in others ("yield" outside a generator):
// what follows them cannot be told.
bool isEitherWord(std::string_view word) {
    return isOneOf(word, {"yield", "await", "let", "of", "async", "get", "set", "static", "as", "from"});
}

// Keeps the last three characters of code, with 0 for a blank or line end, so that "<!--" is found
// only when its four characters stand side by side.
void shiftTail(Reading& r, char c) {
    r.tail[0] = r.tail[1];
    r.tail[1] = r.tail[2];
    r.tail[2] = c;
}

// What the word just read leaves behind.
void endWord(Reading& r) {
    // With no word open nothing changes, so this can be called at each non-word character. That is
    // also how a flag set by "if" outlives the blanks before its "(".
    if (r.word.empty()) return;
    const bool keepsCondition = r.conditionNext && r.word == "await";  // for await (...)
    r.conditionNext = false;
    r.stmtStart = false;
    // After a dot a reserved word is only a property name: in "a.return / 2" the slash divides.
    if (r.wordAfterDot) {
        r.prev = Prev::Operand;
    } else if (isConditionWord(r.word)) {
        r.prev = Prev::Operator;
        r.conditionNext = true;
    } else if (isStatementWord(r.word)) {
        r.prev = Prev::Operator;
        r.stmtStart = true;
    } else if (isOperatorWord(r.word)) {
        r.prev = Prev::Operator;
    } else if (isEitherWord(r.word)) {
        r.prev = keepsCondition ? Prev::Operator : Prev::Either;
        r.conditionNext = keepsCondition;
    } else {
        r.prev = Prev::Operand;
    }
    r.word.clear();
}

// A token other than a blank was read in code.
void token(Reading& r, char c) {
    // Leaves r.prev and r.dashes alone: the callers set those, since they depend on what the token
    // was.
    r.lineStart = false;
    r.newlineSince = false;
    r.lastCode = c;
    shiftTail(r, c);
}

// Leaves r.prev as it was, because a line end does not finish an expression: a "/" that starts the
// line after "a" still divides.
void newline(Reading& r) {
    r.lineStart = true;
    r.newlineSince = true;
    r.dashes = 0;
    r.lastCode = 0;
    shiftTail(r, 0);
}

// Declared ahead because resolveSlash and readsChar call each other.
bool readsChar(Reading& r, char c, std::vector<Reading>& forks);

// The script language's blanks beyond ASCII: the no-break space, the byte order mark and every
// space separator.
bool isScriptBlank(unsigned cp) {
    return cp == 0xA0 || cp == 0xFEFF || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// A character of more than one byte in code, once its last byte is read: a blank, a line end, or
// a character of a name.
void codeCharacter(Reading& r) {
    // The view points into r.pending. Resetting the counts below does not touch the bytes, so they
    // can still be appended to the word.
    const std::string_view bytes(reinterpret_cast<const char*>(r.pending), r.pendingHave);
    std::size_t at = 0;
    const unsigned cp = decodeUtf8At(bytes, at);
    r.pendingHave = r.pendingNeed = 0;
    if (isScriptBlank(cp)) {
        endWord(r);
        r.lastCode = 0;
        shiftTail(r, 0);
        return;
    }
    if (cp == 0x2028 || cp == 0x2029) {
        endWord(r);
        newline(r);
        return;
    }
    // A space separator of older tables: a blank to some engines, a name's or no character to
    // others. What follows it in code cannot be told.
    if (cp == 0x180E) r.unsure = true;
    // Settled at the first character of the word, while r.prev still tells of what stood before
    // it.
    if (r.word.empty()) r.wordAfterDot = r.prev == Prev::Dot;
    r.word.append(bytes);
    r.dashes = 0;
    token(r, bytes.back());
}

// A "/" in code not followed by "/" or "*": division after an operand, a pattern after an
// operator; after what could be either, both readings go on.
void resolveSlash(Reading& r, std::vector<Reading>* forks, const char* next) {
    r.pendingSlash = false;
    r.dashes = 0;
    r.conditionNext = false;
    r.stmtStart = false;
    token(r, '/');
    if (r.prev == Prev::Either && forks) {
        // The copy goes on as division and r as a pattern. The caller hands the next character
        // only to r, so the copy has to read it here before it joins the forks; with no next
        // character, as when place() asks, it joins as it is.
        Reading division = r;
        division.prev = Prev::Operator;
        if (!next || readsChar(division, *next, *forks)) forks->push_back(std::move(division));
        r.state = State::Pattern;
        return;
    }
    // After an operand or a dot the slash divides, and what follows a division is again the start
    // of an operand.
    if (r.prev == Prev::Operator) {
        r.state = State::Pattern;
    } else {
        r.prev = Prev::Operator;
    }
}

// Reads one character; false when the reading proves wrong (a string or a pattern spanning
// lines). Readings that start here are added to `forks`, having read the character.
bool readsChar(Reading& r, char c, std::vector<Reading>& forks) {
    const auto b = static_cast<unsigned char>(c);
    if (r.pendingSlash) {
        if (c == '/' || c == '*') {
            r.pendingSlash = false;
            r.state = c == '/' ? State::LineComment : State::BlockComment;
            r.pendingStar = false;
            r.bytes[0] = r.bytes[1] = 0;
            return true;
        }
        resolveSlash(r, &forks, &c);
    }
    switch (r.state) {
        case State::Code: {
            // The bytes of a longer character are gathered until the last one is in, because only
            // the whole code point tells a blank or line end from part of a name.
            if (r.pendingNeed > 0) {
                if ((b & 0xC0) == 0x80) {
                    r.pending[r.pendingHave++] = b;
                    if (--r.pendingNeed == 0) codeCharacter(r);
                    return true;
                }
                // A broken character: what it was is no character of a name or a blank.
                r.pendingNeed = 0;
                // Decodes to U+FFFD and so joins the word. The byte that cut the character short
                // is not used up: it is read below in its own right.
                codeCharacter(r);
            }
            if (b >= 0xC2 && b <= 0xF4) {
                r.pending[0] = b;
                r.pendingHave = 1;
                // The number of bytes still to come: 0xE2 starts a three-byte character, so 2.
                r.pendingNeed = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
                return true;
            }
            if (isWordChar(c)) {
                if (r.word.empty()) r.wordAfterDot = r.prev == Prev::Dot;
                r.word += c;
                r.dashes = 0;
                token(r, c);
                return true;
            }
            // Must come before the character is judged, since the word decides r.prev: in
            // "return/" it makes the slash start a pattern.
            endWord(r);
            if (c == '\n' || c == '\r') {
                newline(r);
                return true;
            }
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
                // Parts what stands on either side, so "+ +" is two signs and not "++". The line
                // flags stay, as blanks may precede a "-->" at the start of a line.
                r.lastCode = 0;
                shiftTail(r, 0);
                return true;
            }
            if (c == '/') {
                r.pendingSlash = true;
                return true;
            }
            // Copies of what stood before this character, taken because token() and the resets
            // below overwrite the fields that the cases still need.
            const char last = r.lastCode;
            const bool lineStart = r.lineStart;
            const bool newlineSince = r.newlineSince;
            const bool conditionNext = r.conditionNext;
            const bool stmtStart = r.stmtStart;
            const bool arrow = r.arrow;
            const bool htmlOpen = c == '-' && r.tail[0] == '<' && r.tail[1] == '!' && r.tail[2] == '-';
            // "-->" opens a comment only when nothing but blanks or comments precede it on its
            // line. At a line start the two dashes count 1 and 2, and ">" matches; in "a-->b" the
            // count stays 0, and with three dashes it is 3, so neither matches.
            const bool htmlClose = c == '>' && r.dashes == 2 && last == '-';
            r.dashes = c == '-' && (lineStart || (r.dashes > 0 && last == '-')) ? r.dashes + 1 : 0;
            token(r, c);
            r.conditionNext = false;
            r.stmtStart = false;
            r.arrow = false;
            if (htmlOpen || htmlClose) {
                r.state = State::LineComment;
                r.bytes[0] = r.bytes[1] = 0;
                return true;
            }
            switch (c) {
                case '\'': r.state = State::Single; return true;
                case '"': r.state = State::Double; return true;
                case '`': r.state = State::Template; return true;
                case '(':
                    r.open.push_back(conditionNext ? Open::Condition : Open::Paren);
                    r.prev = Prev::Operator;
                    return true;
                case ')': {
                    // The parenthesis remembers what it was opened as: after "if (x)" a statement
                    // starts and "/" opens a pattern, while after "(x)" it divides. With nothing
                    // open, or a brace on top, the stack is left alone and what follows may be
                    // either.
                    const Open o = r.open.empty() ? Open::Either : r.open.back();
                    if (!r.open.empty() && (o == Open::Condition || o == Open::Paren)) r.open.pop_back();
                    if (o == Open::Condition) {
                        r.prev = Prev::Operator;
                        r.stmtStart = true;
                    } else {
                        r.prev = o == Open::Paren ? Prev::Operand : Prev::Either;
                    }
                    return true;
                }
                case '[': r.prev = Prev::Operator; return true;
                case ']': r.prev = Prev::Operand; return true;
                case '{': {
                    Open o;
                    // Decides what a "/" after the matching "}" will mean. In "; {" the brace is a
                    // block, in "x = {" an object, and after "=>", ":" or an operand, as in "f()
                    // {", it can't be told, so a later slash forks the reading.
                    if (stmtStart) {
                        o = Open::Block;
                    } else if (arrow || last == ':' || r.prev != Prev::Operator) {
                        o = Open::Either;
                    } else {
                        o = Open::Expression;
                    }
                    r.open.push_back(o);
                    r.prev = Prev::Operator;
                    // Inside a block, or what may be one, a statement can start at once, so a "{"
                    // directly after it is read as a block too.
                    r.stmtStart = o != Open::Expression;
                    return true;
                }
                case '}': {
                    const Open o = r.open.empty() ? Open::Either : r.open.back();
                    if (!r.open.empty()) r.open.pop_back();
                    switch (o) {
                        // This brace closes a "${", so the text after it belongs to the template
                        // again and not to code.
                        case Open::Substitution: r.state = State::Template; return true;
                        case Open::Block:
                            r.prev = Prev::Operator;
                            r.stmtStart = true;
                            return true;
                        case Open::Expression: r.prev = Prev::Operand; return true;
                        default: r.prev = Prev::Either; return true;
                    }
                }
                case ';':
                    r.prev = Prev::Operator;
                    r.stmtStart = true;
                    return true;
                case '.':
                    // "?." reads a name (or a call) next; "..." spreads an expression.
                    r.prev = last == '.' ? Prev::Operator : Prev::Dot;
                    return true;
                case '+':
                case '-':
                    if (last == c && !r.signPair) {
                        // "++" or "--": after an operand on the same line it ends an operand.
                        r.prev = r.prevBeforeSign;
                        r.signPair = true;
                    } else {
                        // Remembers what stood before the first sign in case a second follows. In
                        // "a++ / 2" the operand is restored and the slash divides; in "a", a line
                        // end, then "++" the pair belongs to what comes next, so an operand is
                        // still awaited. After a full pair a third sign starts afresh: "a+++b" is
                        // "a++ + b".
                        r.prevBeforeSign = r.prev == Prev::Operand && !newlineSince ? Prev::Operand : Prev::Operator;
                        r.prev = Prev::Operator;
                        r.signPair = false;
                    }
                    return true;
                case '>':
                    // Remembered across blanks so that the "{" of "=> {" is known to follow an
                    // arrow.
                    r.arrow = last == '=';
                    r.prev = Prev::Operator;
                    return true;
                default: r.prev = Prev::Operator; return true;
            }
        }
        case State::Single:
        case State::Double:
            // A backslash before a carriage return and line feed continues the string over both.
            // Without this flag the line feed would count as a bare line end and the reading would
            // be dropped.
            if (r.escapedReturn) {
                r.escapedReturn = false;
                if (c == '\n') return true;
            }
            if (r.escaped) {
                r.escaped = false;
                r.escapedReturn = c == '\r';
            } else if (c == '\\') {
                r.escaped = true;
            } else if (c == (r.state == State::Single ? '\'' : '"')) {
                r.state = State::Code;
                r.prev = Prev::Operand;
            } else if (c == '\n' || c == '\r') {
                // A bare line end can't stand in such a string, so this reading took a wrong turn
                // earlier. readChar drops it, which is how a wrong fork dies out.
                return false;
            }
            return true;
        case State::Template:
            if (r.escaped) {
                r.escaped = false;
                return true;
            }
            // The dollar is forgotten unless "{" comes right after it, but a second dollar sets it
            // again below, so "$${" still opens a substitution.
            if (r.pendingDollar) {
                r.pendingDollar = false;
                if (c == '{') {
                    // Pushed on the same stack as the braces of code, so that objects and blocks
                    // inside the substitution close first and only its own "}" leads back to the
                    // template.
                    r.open.push_back(Open::Substitution);
                    r.state = State::Code;
                    r.prev = Prev::Operator;
                    r.lastCode = 0;
                    return true;
                }
            }
            if (c == '\\') {
                r.escaped = true;
            } else if (c == '$') {
                r.pendingDollar = true;
            } else if (c == '`') {
                r.state = State::Code;
                r.prev = Prev::Operand;
                r.lastCode = '`';
            }
            return true;
        case State::LineComment: {
            // U+2028 and U+2029 end a line as well. In UTF-8 they are E2 80 A8 and E2 80 A9, so
            // the two bytes before this one are kept to recognise them.
            const bool separator = (b == 0xA8 || b == 0xA9) && r.bytes[0] == 0xE2 && r.bytes[1] == 0x80;
            r.bytes[0] = r.bytes[1];
            r.bytes[1] = b;
            if (c == '\n' || c == '\r' || separator) {
                r.state = State::Code;
                newline(r);
            }
            return true;
        }
        case State::BlockComment: {
            const bool separator = (b == 0xA8 || b == 0xA9) && r.bytes[0] == 0xE2 && r.bytes[1] == 0x80;
            r.bytes[0] = r.bytes[1];
            r.bytes[1] = b;
            if (c == '\n' || c == '\r' || separator) {
                // A comment that spans lines counts as a line end ("-->" may start the next).
                r.lineStart = true;
                r.newlineSince = true;
                r.dashes = 0;
            }
            if (r.pendingStar && c == '/') {
                r.pendingStar = false;
                r.state = State::Code;
                r.lastCode = 0;
                shiftTail(r, 0);
                return true;
            }
            r.pendingStar = c == '*';
            return true;
        }
        case State::Pattern:
        case State::PatternClass:
            if (r.escaped) {
                r.escaped = false;
                if (c == '\n' || c == '\r') return false;
            } else if (c == '\\') {
                r.escaped = true;
            } else if (c == '\n' || c == '\r') {
                return false;  // no pattern spans lines
            } else if (r.state == State::PatternClass) {
                // Inside "[...]" a slash is an ordinary character: "/[/]/" ends at its third
                // slash, not its second.
                if (c == ']') r.state = State::Pattern;
            } else if (c == '[') {
                r.state = State::PatternClass;
            } else if (c == '/') {
                r.state = State::Code;
                r.prev = Prev::Operand;  // its flags are a word that follows
                r.lastCode = '/';
            }
            return true;
    }
    return true;
}

// A word still being read counts as an operand, even a keyword such as "return", because text
// added straight after it would run into it. In the middle of a multi-byte character, or in code
// after a character that leaves the reading unsure, there is no answer.
Place placeOf(const Reading& r) {
    if (r.state == State::Code && (r.unsure || r.pendingNeed > 0)) return Place::Unknown;
    switch (r.state) {
        case State::Code: return r.prev == Prev::Operator && r.word.empty() ? Place::Code : Place::AfterOperand;
        case State::Single:
        case State::Double: return Place::String;
        case State::Template: return Place::Template;
        case State::LineComment: return Place::LineComment;
        case State::BlockComment: return Place::BlockComment;
        case State::Pattern:
        case State::PatternClass: return Place::Pattern;
    }
    return Place::Unknown;
}

void appendEscape(std::string& out, unsigned unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

}  // namespace

// settle() keeps only one of two equal readings, so a field that affects later reading must be
// compared here. If one were left out, readings that would part later would be merged and one of
// them lost.
bool Reader::Reading::operator==(const Reading& o) const {
    return state == o.state && prev == o.prev && escaped == o.escaped && escapedReturn == o.escapedReturn &&
           pendingSlash == o.pendingSlash && pendingStar == o.pendingStar && pendingDollar == o.pendingDollar &&
           lineStart == o.lineStart && newlineSince == o.newlineSince && conditionNext == o.conditionNext &&
           stmtStart == o.stmtStart && arrow == o.arrow && dashes == o.dashes && prevBeforeSign == o.prevBeforeSign &&
           lastCode == o.lastCode && signPair == o.signPair && std::memcmp(tail, o.tail, sizeof tail) == 0 &&
           std::memcmp(bytes, o.bytes, sizeof bytes) == 0 && word == o.word && wordAfterDot == o.wordAfterDot &&
           open == o.open && std::memcmp(pending, o.pending, sizeof pending) == 0 && pendingHave == o.pendingHave &&
           pendingNeed == o.pendingNeed && unsure == o.unsure;
}

Reader::Reader() { readings_.emplace_back(); }

std::string escapedContent(std::string_view value) {
    std::string out;
    out.reserve(value.size() * 2);
    for (std::size_t i = 0; i < value.size();) {
        if (isAsciiAlnum(value[i])) {
            out += value[i++];
            continue;
        }
        const unsigned cp = decodeUtf8At(value, i);
        if (cp >= 0x10000) {
            appendEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
            appendEscape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            appendEscape(out, cp);
        }
    }
    return out;
}

// Accepts the number form of JSON and nothing around it: "-5", "0.5" and "1e3" pass, while "",
// "+5", ".5", "1." and "12px" do not. What fails here is written by appendValue as a quoted
// string.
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
    // A leading zero is allowed only alone, so "007" stays text and keeps its zeros.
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
    // The form may be right and the size still too large: "1e999" overflows to infinity and is
    // refused. The copy is needed because strtod wants a terminated string, which a view need not
    // be.
    return std::isfinite(std::strtod(std::string(value).c_str(), nullptr));
}

void appendValue(std::string& out, std::string_view value, Place place) {
    switch (place) {
        case Place::Code:
        case Place::AfterOperand:
            if (isFiniteNumber(value)) {
                // In parentheses a number takes a method ("(2024).toString()") and keeps its sign
                // ("a -(-5)"); right after an operand they would call it, so it goes in bare there
                // (a syntax error, or part of a name).
                if (place == Place::Code) out += '(';
                out += value;
                if (place == Place::Code) out += ')';
            } else {
                out += '\'';
                out += escapedContent(value);
                out += '\'';
            }
            return;
        case Place::String:
        case Place::Template:
        case Place::LineComment:
        case Place::BlockComment:
        case Place::Pattern: out += escapedContent(value); return;
        case Place::Unknown: return;
    }
}

const char* placeName(Place place) {
    switch (place) {
        case Place::Code: return "code";
        case Place::AfterOperand: return "code after an operand";
        case Place::String: return "string";
        case Place::Template: return "template";
        case Place::LineComment: return "line comment";
        case Place::BlockComment: return "block comment";
        case Place::Pattern: return "pattern";
        case Place::Unknown: return "place that cannot be told";
    }
    return "";
}

// Surviving readings are moved down over the dropped ones. The forks have already read this
// character, so they are gathered apart and added only after the loop; otherwise they would read
// it twice.
void Reader::readChar(char c) {
    std::vector<Reading> forks;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < readings_.size(); ++i) {
        if (readsChar(readings_[i], c, forks)) {
            if (kept != i) readings_[kept] = std::move(readings_[i]);
            ++kept;
        }
    }
    readings_.resize(kept);
    for (Reading& f : forks) readings_.push_back(std::move(f));
    settle();
}

// Readings that have come to the same state are one; none left, or too many, is lost.
void Reader::settle() {
    // Merging comes before the count, so only readings that really differ weigh against the limit.
    // Once lost_ is set, read() stops and place() and complete() give up.
    if (readings_.size() > 1) {
        std::vector<Reading> distinct;
        for (Reading& r : readings_) {
            if (std::find(distinct.begin(), distinct.end(), r) == distinct.end()) distinct.push_back(std::move(r));
        }
        readings_ = std::move(distinct);
    }
    if (readings_.empty() || readings_.size() > kMaxReadings) {
        lost_ = true;
        readings_.clear();
    }
}

void Reader::read(std::string_view text) {
    for (char c : text) {
        if (lost_) return;
        readChar(c);
    }
}

// Not a mere query: a "/" still held back is settled here as division or a pattern, since the
// value will follow it. A "/" or "*" read afterwards no longer makes a comment of it.
Place Reader::place() {
    if (lost_) return Place::Unknown;
    std::vector<Reading> forks;
    for (Reading& r : readings_) {
        if (r.pendingSlash) resolveSlash(r, &forks, nullptr);
    }
    for (Reading& f : forks) readings_.push_back(std::move(f));
    settle();
    if (lost_) return Place::Unknown;
    // At least one reading exists here, because settle() reports an empty set as lost.
    Place agreed = placeOf(readings_.front());
    for (const Reading& r : readings_) {
        const Place p = placeOf(r);
        if (p == agreed) continue;
        // Where an operand may or may not have come last, a literal without parentheses does
        // for both.
        if ((p == Place::Code || p == Place::AfterOperand) && (agreed == Place::Code || agreed == Place::AfterOperand)) {
            agreed = Place::AfterOperand;
            continue;
        }
        // After "yield /" one reading is in a pattern and the other in code after a division. No
        // single form fits both, so the place is unknown.
        return Place::Unknown;
    }
    return agreed;
}

// One closed reading is enough. A trailing line comment counts as closed, but an open string,
// pattern, block comment or "${" does not; unclosed parentheses and other braces are not looked
// at.
bool Reader::complete() {
    if (lost_) return false;
    for (const Reading& r : readings_) {
        const bool closed = (r.state == State::Code || r.state == State::LineComment) &&
                            std::find(r.open.begin(), r.open.end(), Open::Substitution) == r.open.end();
        if (closed) return true;
    }
    return false;
}

// The code point of the UTF-8 sequence at `i` (advanced past it); U+FFFD for a broken one.
unsigned decodeUtf8At(std::string_view text, std::size_t& i) {
    // The caller must make sure that `i` is inside the text. At least one byte is always used up,
    // so a loop over broken text still ends.
    const auto b0 = static_cast<unsigned char>(text[i++]);
    if (b0 < 0x80) return b0;
    int more = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 && b0 < 0xF0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
    if (more < 0) return 0xFFFD;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
    // three further bytes.
    unsigned cp = b0 & (0x3F >> more);
    for (int k = 0; k < more; ++k) {
        // The byte that breaks the sequence is left unread, so the next call starts with it and an
        // ASCII character after a cut-off sequence is not swallowed.
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    const unsigned least[] = {0, 0x80, 0x800, 0x10000};
    // Refuses forms longer than needed, surrogates and values past the last code point. E0 80 80,
    // for instance, yields 0, below the 0x800 that three bytes must reach.
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

}  // namespace kx::KXMacroScript
