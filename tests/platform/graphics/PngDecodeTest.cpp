/*
 * Decodes the same PNG bytes twice, once through Image::fromData and once through cairo, and
 * expects equal results. Both ways end in one plain value holding size, opacity and pixels, or in
 * nothing when the bytes give no picture, so a single comparison covers it all. The bytes are
 * either written on the spot with libpng, one small picture for each kind in a table, or read from
 * the .png files below the project's folders. No expected pixels are stored, so a failure says
 * that the two readers differ, not which one is wrong.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/graphics/Image.h"

// PNG pictures decode to the very pixels cairo's own reader makes of them: every picture the
// project carries, and the kinds that are made RGB or RGBA first (a palette with transparency,
// gray below 8 bits or with a transparent value, gray with alpha or RGB at 16 bits, interlaced).
namespace plat::test {
namespace {

// The words lie row after row without padding, so the comparison does not depend on how either
// reader lays out its memory.
struct Decoded {
    int width = 0, height = 0;
    bool opaque = false;
    std::vector<std::uint32_t> words;
    bool operator==(const Decoded&) const = default;
};

// The read position in bytes it does not own; the data must outlive the decoding. `at` never
// passes the size.
struct Cursor {
    const kx::Data* data;
    std::size_t at = 0;
};

// cairo pulls the bytes through the callback, which either fills the whole request or reports an
// error, and the surface is then copied out before it is destroyed.
std::optional<Decoded> byCairo(const kx::Data& data) {
    Cursor cursor{&data};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
            auto* c = static_cast<Cursor*>(closure);
            // Comparing with what is left, instead of adding length to the position, cannot
            // overflow.
            if (c->data->size() - c->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(out, c->data->bytes() + c->at, length);
            c->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &cursor);
    // On failure cairo returns a surface in an error state, not a null pointer, so the status has
    // to be asked and the surface still destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    Decoded d;
    d.width = cairo_image_surface_get_width(s);
    d.height = cairo_image_surface_get_height(s);
    d.opaque = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24;
    // The stride counts bytes, so each row is found on the byte pointer before the cast to 32-bit
    // words.
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < d.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) + std::size_t(y) * stride);
        // The top byte of an RGB24 pixel is unused in cairo and may hold anything. It is set to ff
        // so that opaque pixels compare equal.
        for (int x = 0; x < d.width; ++x) d.words.push_back(d.opaque ? row[x] | 0xff000000u : row[x]);
    }
    cairo_surface_destroy(s);
    return d;
}

std::optional<Decoded> byImage(const kx::Data& data) {
    kx::Ref<Image> image = Image::fromData(data);
    if (!image) return std::nullopt;
    return Decoded{image->pixelWidth(), image->pixelHeight(), image->isOpaque(),
                   std::vector<std::uint32_t>(image->pixels().begin(), image->pixels().end())};
}

// colorType and depth must be a pair that PNG allows, since encode passes them to libpng as they
// are. A pair it rejects ends in empty data.
struct Kind {
    const char* what;
    int colorType;
    int depth;
    bool interlaced;
    bool transparency;  // a tRNS chunk: palette alphas, or the transparent gray or colour
};

// A small picture of the kind with varied (but fixed) samples.
kx::Data encode(const Kind& kind, int width, int height) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. The caller recognises the empty result by its
    // size.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep bytes, png_size_t n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), bytes, bytes + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, kind.depth, kind.colorType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A full palette, 16 entries at 4 bits or 256 at 8, makes every random index below a valid
    // one.
    const int entries = kind.colorType == PNG_COLOR_TYPE_PALETTE ? 1 << kind.depth : 0;
    std::vector<png_color> palette(entries);
    std::vector<png_byte> alphas(entries);
    // The colours wrap at 256: entry 3 gets 111, 222 and 273 - 256 = 17. The alphas rise evenly
    // from 0 to 255, in steps of 17 for 16 entries.
    for (int i = 0; i < entries; ++i) {
        palette[i] = {png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 91)};
        alphas[i] = png_byte(i * 255 / std::max(1, entries - 1));
    }
    if (entries) png_set_PLTE(png, info, palette.data(), entries);
    png_color_16 transparent{};
    transparent.gray = 1;
    transparent.red = 7, transparent.green = 7, transparent.blue = 7;
    if (kind.transparency) {
        // A palette takes one alpha for each entry. The other types take a single transparent
        // value, of which gray pictures use the gray field and RGB ones the three colours.
        if (entries) png_set_tRNS(png, info, alphas.data(), entries, nullptr);
        else png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    // This writes the header, palette and transparency chunks, so all of them have to be set
    // before it.
    png_write_info(png, info);
    // Rows are packed and rounded up to whole bytes: 13 pixels at 4 bits are 52 bits, so 7 bytes.
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(height, std::vector<png_byte>(rowBytes));
    // A fixed seed gives the same picture on every run. The bytes are taken from bit 16 up because
    // the low bits of such a generator repeat quickly.
    unsigned seed = 12345;
    for (auto& row : rows) {
        for (png_byte& b : row) {
            seed = seed * 1103515245u + 12345u;
            b = png_byte(seed >> 16);
        }
    }
    // A few samples equal to the transparent value, so that it shows.
    if (kind.transparency && !entries && kind.depth == 8) rows[0][0] = rows[0][1] = rows[0][2] = 7;
    // Four pixels share a byte, the leftmost in the top bits: 0x40 is 01 00 00 00, so the first
    // pixel has the transparent value 1 and the next three have 0.
    if (kind.transparency && !entries && kind.depth == 2) rows[0][0] = 0x40;
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    // Takes the rows as an array of pointers and makes all the passes of an interlaced picture
    // itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return kx::Data(std::move(out));
}

TEST(PngDecoding, MakesCairosPixelsForEveryKindOfPicture) {
    const Kind kinds[] = {
        {"RGB", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        {"RGBA interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
        {"RGB 16-bit with a transparent colour", PNG_COLOR_TYPE_RGB, 16, false, true},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        {"palette 4-bit with alphas", PNG_COLOR_TYPE_PALETTE, 4, false, true},
        {"palette 8-bit, interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, false},
        {"gray 1-bit", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"gray 2-bit with a transparent value", PNG_COLOR_TYPE_GRAY, 2, false, true},
        {"gray 8-bit with a transparent value", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"gray with alpha, 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
    };
    for (const Kind& kind : kinds) {
        // A width of 13 leaves the last byte of a row partly used at depths below 8.
        kx::Data data = encode(kind, 13, 7);
        ASSERT_GT(data.size(), 0u) << kind.what;
        std::optional<Decoded> expected = byCairo(data);
        // Two empty results would compare equal, so cairo must have produced a picture before the
        // comparison means anything.
        ASSERT_TRUE(expected) << kind.what;
        EXPECT_EQ(byImage(data), expected) << kind.what;
        // Cut short: no picture, from either.
        kx::Data cut(data.bytes(), data.size() - 20);
        // The 20 bytes are the closing chunk (12), the checksum of the last data chunk (4) and the
        // final 4 bytes of its data.
        EXPECT_EQ(byImage(cut).has_value(), byCairo(cut).has_value()) << kind.what;
    }
}

TEST(PngDecoding, MakesCairosPixelsForThePicturesTheProjectCarries) {
    const char* source = std::getenv("KX_SOURCE_DIR");
    // Without the variable the test has to be started from the project's root.
    const std::filesystem::path root = source ? source : std::filesystem::current_path();
    int seen = 0;
    for (const char* folder : {"examples", "tests/fixtures"}) {
        // With an error code a folder that cannot be opened yields the end iterator instead of an
        // exception, so it is passed over.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root / folder, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() != ".png") continue;
            std::optional<kx::Data> data = FileManager::contentsAtPath(it->path().string());
            ASSERT_TRUE(data) << it->path();
            EXPECT_EQ(byImage(*data), byCairo(*data)) << it->path();
            ++seen;
        }
    }
    // A wrong root would otherwise pass without comparing a single picture.
    EXPECT_GT(seen, 0) << "no pictures found under " << root;
}

}  // namespace
}  // namespace plat::test
