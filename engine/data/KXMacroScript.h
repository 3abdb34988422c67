#pragma once
// Where a value resolved into a script lands, and how it goes in there. A value is data: inside a
// string literal (any quote, a template's text) it becomes the string's content; inside a comment
// or a pattern it becomes text that cannot end them; anywhere else it becomes one literal, a number
// when the whole value reads as a finite number, else a quoted string. It is never code.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::KXMacroScript {

enum class Place { Code, String, Template, LineComment, BlockComment, Pattern };

// Reads a script's configured text piece by piece and tells the place of a value put after what
// it has read. A value read in between is one literal (in code) or part of the text around it.
class Reader {
public:
    void read(std::string_view text);
    // A value has gone in at the place the reader told.
    void readValue();
    Place place();
    // Whether the text read so far ends outside every string, comment and pattern: when it does
    // not, the places the reader told may be wrong.
    bool complete();

private:
    enum class State : std::uint8_t { Code, Single, Double, Template, LineComment, BlockComment, Pattern, PatternClass };
    void readChar(char c);
    void startSlash();
    void endWord();

    State state_ = State::Code;
    bool escaped_ = false;      // the last character was a backslash inside a string or pattern
    bool pendingSlash_ = false; // a "/" in code whose meaning the next character tells
    bool pendingStar_ = false;  // a "*" in a block comment
    bool pendingDollar_ = false;  // a "$" in a template's text
    // What came last in code: whether a "/" after it divides (after an operand) or starts a
    // pattern (after an operator, an opening bracket or a keyword such as "return").
    bool afterOperand_ = false;
    std::string word_;
    std::vector<int> templateDepth_;  // open "{" inside each "${" of an open template
};

// Appends the value as it must stand at its place.
void appendValue(std::string& out, std::string_view value, Place place);

// The value as the content of a string literal, whatever its quote: it cannot end the string,
// a template substitution, a comment around it or the page's script element.
std::string stringContent(std::string_view value);

// Whether the whole value reads as a finite decimal number ("42", "-1.5", "2e3").
bool isFiniteNumber(std::string_view value);

}  // namespace kx::KXMacroScript
