#pragma once
// Where a value resolved into a script lands, and how it goes in there. A value is data, and its
// text holds nothing that could end any place the reader might have misjudged: every character
// but ASCII letters and digits goes in as an escape. Inside a string literal (any quote, a
// template's text), a comment or a pattern that escaped text is the value; anywhere else it goes
// in as one literal: a number within parentheses when the whole value reads as a finite number
// (bare after an operand, where parentheses would make a call), else a quoted string. Where the
// place cannot be told (a "/" that divides or starts a pattern by what came before, as after
// "}"), the value is left out. It is never code.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::KXMacroScript {

enum class Place {
    Code,          // where an expression may start: a literal goes in
    AfterOperand,  // right after an operand: a literal goes in without parentheses
    String,
    Template,
    LineComment,
    BlockComment,
    Pattern,
    Unknown,  // the readings of the script so far disagree: the value is left out
};

// Reads a script's configured text piece by piece and tells the place of a value put after what
// it has read. Where the text can be read two ways (a "/" after "}"), both readings are followed
// until they meet again or one proves wrong (a string or pattern that spans lines); a value is
// placed only where every reading puts it in the same place. "<!--" and a "-->" that starts a
// line begin a line comment, as in the engines that run pages and configured scripts.
class Reader {
public:
    Reader();
    // Reads configured text, and a value's text as it was placed.
    void read(std::string_view text);
    Place place();
    // Whether the text read so far ends outside every string, comment and pattern: when it does
    // not, the places the reader told may be wrong.
    bool complete();

    // What came last in code: an operator (or nothing) after which "/" starts a pattern, an
    // operand after which it divides, a "." after which a word is a name, or something after
    // which it can be either.
    enum class Prev : std::uint8_t { Operator, Operand, Dot, Either };
    enum class State : std::uint8_t { Code, Single, Double, Template, LineComment, BlockComment, Pattern, PatternClass };
    // The kind of an open bracket: what its end leaves behind.
    enum class Open : std::uint8_t { Condition, Paren, Block, Expression, Either, Substitution };

    struct Reading {
        State state = State::Code;
        Prev prev = Prev::Operator;
        bool escaped = false;       // the last character was a backslash inside a string or pattern
        bool escapedReturn = false; // ... and it escaped a carriage return, which a line feed may follow
        bool pendingSlash = false;  // a "/" in code whose meaning the next character tells
        bool pendingStar = false;   // a "*" in a block comment
        bool pendingDollar = false; // a "$" in a template's text
        bool lineStart = true;      // nothing but blanks and comments since the line began
        bool newlineSince = false;  // a line ended since the last token (no postfix "++" across it)
        bool conditionNext = false; // a "(" now opens a condition or a head ("if (", "for (")
        bool stmtStart = true;      // a statement starts here
        bool arrow = false;         // the last token was "=>"
        std::uint8_t dashes = 0;    // "-" read in a row at the start of a line
        Prev prevBeforeSign = Prev::Operator;  // before a "+" or "-" that a second one may make "++"/"--"
        char lastCode = 0;          // the last character read in code, 0 after a blank
        bool signPair = false;      // lastCode closed a "++" or "--"
        char tail[3] = {0, 0, 0};   // the last characters read in code, for "<!--"
        unsigned char bytes[2] = {0, 0};  // the last bytes of a comment, for the line separators
        unsigned char pending[4] = {0, 0, 0, 0};  // a character of more than one byte read in code
        std::uint8_t pendingHave = 0, pendingNeed = 0;
        bool unsure = false;        // a character read in code that engines take as a blank or not
        std::string word;
        bool wordAfterDot = false;
        std::vector<Open> open;
        bool operator==(const Reading& other) const;
    };

private:
    void readChar(char c);
    void settle();
    std::vector<Reading> readings_;
    bool lost_ = false;  // no reading is left, or too many: no place can be told
};

// Appends the value as it must stand at its place; nothing at Place::Unknown.
void appendValue(std::string& out, std::string_view value, Place place);

// The value as escaped text: every character but ASCII letters and digits as a "\uXXXX" escape,
// which is itself in a string, a template, a pattern and a comment.
std::string escapedContent(std::string_view value);

// Whether the whole value reads as a finite decimal number ("42", "-1.5", "2e3").
bool isFiniteNumber(std::string_view value);

const char* placeName(Place place);

// The code point of the UTF-8 sequence at `i` (advanced past it); U+FFFD for a broken one.
unsigned decodeUtf8At(std::string_view text, std::size_t& i);

}  // namespace kx::KXMacroScript
