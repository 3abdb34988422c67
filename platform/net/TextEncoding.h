#pragma once
// Text encodings by the platform's numbers, and the IANA character-set names a response may
// give in its "Content-Type": any set the conversion library knows has a number, and bytes in it
// decode to UTF-8 text.
#include <optional>
#include <string>
#include <string_view>

namespace plat {

class TextEncoding {
public:
    // The platform's own numbers for the common sets.
    static constexpr unsigned kASCII = 1;
    static constexpr unsigned kJapaneseEUC = 3;
    static constexpr unsigned kUTF8 = 4;
    static constexpr unsigned kISOLatin1 = 5;
    static constexpr unsigned kShiftJIS = 8;
    static constexpr unsigned kISOLatin2 = 9;
    static constexpr unsigned kUTF16 = 10;
    static constexpr unsigned kWindowsCP1251 = 11;
    static constexpr unsigned kWindowsCP1252 = 12;
    static constexpr unsigned kWindowsCP1253 = 13;
    static constexpr unsigned kWindowsCP1254 = 14;
    static constexpr unsigned kWindowsCP1250 = 15;
    static constexpr unsigned kISO2022JP = 21;
    static constexpr unsigned kMacOSRoman = 30;
    static constexpr unsigned kUTF16BigEndian = 0x90000100;
    static constexpr unsigned kUTF16LittleEndian = 0x94000100;
    static constexpr unsigned kUTF32 = 0x8c000100;
    static constexpr unsigned kUTF32BigEndian = 0x98000100;
    static constexpr unsigned kUTF32LittleEndian = 0x9c000100;

    // The encoding an IANA name (or alias; letter case, quotes and surrounding blanks do not
    // matter) stands for: the platform's number when it has one, else a number given to that
    // set for the life of the process. None for a name no converter knows.
    static std::optional<unsigned> encodingForIANACharsetName(std::string_view name);
    // The bytes as UTF-8 text; none when they are not valid in the encoding or the encoding is
    // not one of the numbers above or given out by encodingForIANACharsetName.
    static std::optional<std::string> decode(std::string_view bytes, unsigned encoding);
};

}  // namespace plat
