#pragma once
// Pictures that lie about their size, for the tests of the bound on a decoded image.
#include <cstdint>
#include <string>

#include <zlib.h>

namespace picture_test {

// A small picture whose header declares other dimensions: a PNG's header chunk (its checksum
// made again, so that the reader takes it) or a JPEG's frame header. What follows the header
// stays the small picture's, so a reader that believes the header decodes a bitmap of the
// declared size from a few hundred bytes.
inline std::string declaring(std::string picture, std::uint32_t w, std::uint32_t h) {
    const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) picture[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
    };
    if (picture.compare(1, 3, "PNG") == 0) {
        put(16, w, 4);
        put(20, h, 4);
        const auto* chunk = reinterpret_cast<const Bytef*>(picture.data() + 12);
        put(29, static_cast<std::uint32_t>(crc32(0, chunk, 17)), 4);
        return picture;
    }
    for (std::size_t at = 2; at + 9 < picture.size(); at += 2 + (std::uint8_t(picture[at + 2]) << 8 | std::uint8_t(picture[at + 3]))) {
        if (std::uint8_t(picture[at + 1]) == 0xC0 || std::uint8_t(picture[at + 1]) == 0xC2) {
            put(at + 5, h, 2);
            put(at + 7, w, 2);
            break;
        }
    }
    return picture;
}

}  // namespace picture_test
