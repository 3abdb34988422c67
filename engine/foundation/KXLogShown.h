#pragma once
// How the console shows what a line holds: a record the engine made, whose own breaks start
// indented continuation lines, and the values within it, escaped and cut to their bound.
#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// Writes a record the engine made: each break within it starts a continuation line, indented so
// that no continuation can pass for a record of its own; any other control character is written
// as an escape. The values it shows are to be made with KXLogShownText.
void KXLogConsoleRecord(std::string_view record);

// The most bytes of one value a logged line shows: a value a megabyte long, refused and named in
// three lines, would otherwise fill the console and the records three times over.
inline constexpr std::size_t kMostLoggedValueBytes = 1000;
// A value's text as a line shows it: its control characters written as escapes, its breaks too
// unless `keepBreaks` (a list's or a dictionary's own layout, whose texts are quoted), and cut
// after kMostLoggedValueBytes bytes (at a character's boundary) with its whole length said.
std::string KXLogShownText(std::string_view text, bool keepBreaks = false);

}  // namespace kx
