#pragma once
// Bytes that should be UTF-8 and may not be: a cut inside a character, a stray byte of another
// charset. Text that is UTF-8 but for a few bad sequences keeps its good characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Bytes read as UTF-8 with one U+FFFD for each bad sequence: a byte that starts no sequence, or
// the longest start of a sequence that cannot be finished, as Unicode advises.
struct RepairedUTF8 {
    std::string text;
    std::size_t badSequences = 0;  // the unfinished end included
    std::size_t multiByteCharacters = 0;
    bool unfinishedAtEnd = false;  // the bytes stop inside a character, as a cut document does
    // UTF-8 but for a few bad sequences: some good characters of more than one byte, at least as
    // many as the bad sequences before the end. Text in another charset rarely forms even one
    // ("caf\xE9" is Latin-1, not a cut).
    bool isMostlyUTF8() const {
        if (badSequences == 0) return true;
        return multiByteCharacters > 0 && multiByteCharacters >= badSequences - (unfinishedAtEnd ? 1 : 0);
    }
};
RepairedUTF8 repairUTF8(std::string_view bytes);
// The bytes as text when they are UTF-8 but for a few bad sequences (each then U+FFFD), absent
// when they are not UTF-8. `badSequences`, when given, is set to how many were replaced.
std::optional<std::string> mostlyUTF8Text(std::string_view bytes, std::size_t* badSequences = nullptr);
// The bytes as text: UTF-8 as above, anything else read as ISO Latin-1 (which reads any bytes).
std::string textFromUTF8OrLatin1(std::string_view bytes, std::size_t* badSequences = nullptr);

}  // namespace plat
