#pragma once
// Texts the engine shows in one line: a title, a button's or a tab's name, a badge.
#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// The most characters a text shown in one line keeps: more than the widest screen shows in one
// line, few enough that laying it out costs nothing, whatever the configuration or the data held.
inline constexpr std::size_t kMaxOneLineCharacters = 1000;
// The text cut to kMaxOneLineCharacters, at a character's boundary; a cut is logged naming what
// the text is ("title of screen home").
std::string oneLineText(std::string text, std::string_view what);

}  // namespace kx
