/*
 * Turns PNG and JPEG bytes into premultiplied 32-bit ARGB pixels, encodes such pixels back, and
 * draws them through cairo into the thread's current context. Loading by name finds a file variant
 * in a bundle, consults a cache shared between threads, and passes the file's bytes to the decoder
 * their signature selects. A decoder checks the declared dimensions before allocating the bitmap;
 * its C library reports errors by jumping back to a setjmp frame, whose caller then frees the
 * library's state. Copies of an image with another scale, orientation or caps share one pixel
 * store, which the code here treats as read-only.
 */
#include "platform/graphics/Image.h"

#include <cairo.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/CairoAccess.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"

namespace plat {

KX_CLASS_NAMED(Image, "UIImage", kx::Object) {}

Image::Image(int pixelWidth, int pixelHeight, double scale, PixelBuffer&& pixels, bool opaque, Adopt)
    : width_(std::max(0, pixelWidth)),
      height_(std::max(0, pixelHeight)),
      scale_(scale > 0 ? scale : 1),
      opaque_(opaque) {
    // Widened before multiplying, so the product of the two sides is not computed in int.
    const std::size_t count = std::size_t(width_) * height_;
    // A buffer of the wrong length is cut or extended to width × height words, so that y * width +
    // x stays inside the store for each valid pixel. A 4 × 2 image handed 10 words keeps the first
    // 8.
    if (pixels.size() != count) {
        PixelBuffer fitted(count);
        if (const std::size_t kept = std::min(count, pixels.size()))
            std::memcpy(fitted.data(), pixels.data(), kept * sizeof(std::uint32_t));
        pixels = std::move(fitted);
    }
    // Made mutable and shared as const: a context may draw into a store nobody else holds.
    pixels_ = std::make_shared<PixelBuffer>(std::move(pixels));
}

Image::Image(int pixelWidth, int pixelHeight, double scale, const std::vector<std::uint32_t>& pixels, bool opaque)
    : Image(pixelWidth, pixelHeight, scale, PixelBuffer(pixels), opaque, Adopt{}) {}

namespace {

// ---- PNG ---------------------------------------------------------------------------------

struct ReadCursor {
    // Borrowed from the caller's data, which must outlive the decode.
    const std::uint8_t* bytes;
    std::size_t size;
    // Stays at or below size, so that size - at in readChunk cannot wrap around.
    std::size_t at = 0;
};

// Delivers the whole length or nothing: a request past the end fails and leaves the cursor where
// it was. The test subtracts instead of adding, so a huge length cannot overflow it.
cairo_status_t readChunk(void* closure, unsigned char* out, unsigned int length) {
    auto* c = static_cast<ReadCursor*>(closure);
    if (c->size - c->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, c->bytes + c->at, length);
    c->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// Receives the encoded stream piece by piece from cairo; closure is the vector that pngData
// collects the file in.
cairo_status_t writeChunk(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::vector<std::uint8_t>*>(closure)->insert(static_cast<std::vector<std::uint8_t>*>(closure)->end(),
                                                            data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Larger pictures are refused rather than decoded into gigabytes of pixels.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

// What a decode may make: its bitmap's bytes, and what it declared when that was too many.
struct DecodeBound {
    // Four bytes per pixel, so the default bound is 256 MiB.
    std::uint64_t maxBitmapBytes = kMaxPixels * 4;
    // Stays 0 unless a picture was refused for its size, which lets a caller tell an oversized
    // picture from a damaged one.
    std::uint64_t declared = 0;

    // Whether a picture of these dimensions fits; one that does not is noted.
    bool admits(std::uint64_t width, std::uint64_t height) {
        const std::uint64_t pixels = width * height;  // each below 2^32
        // Saturates instead of wrapping: 2^31 × 2^31 is 2^62 pixels, whose byte count 2^64 would
        // wrap to 0 and pass for a tiny picture.
        const std::uint64_t bytes = pixels > UINT64_MAX / 4 ? UINT64_MAX : pixels * 4;
        // The pixel limit holds even if the byte limit is larger. 8000 × 8000 is 64,000,000 pixels
        // and passes the default bound; 10000 × 10000 is refused and noted as 400,000,000 bytes.
        if (pixels <= kMaxPixels && bytes <= maxBitmapBytes) return true;
        declared = bytes;
        return false;
    }
};

// Needs four readable bytes at p. The casts come before the shifts so that a first byte of 0x80 or
// more is not shifted into the sign bit of an int.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The rows are decoded straight into the image's pixel store, with the transformations cairo's
// own PNG reader applies (so that the pixels are the ones it made): every kind of PNG becomes
// 8-bit RGB or RGBA, then premultiplied ARGB words, or opaque ones with the top byte set.
// Decoding into a bitmap of cairo's and copying it over touched twice the fresh memory, whose
// every page traps on first touch here: most of a launch image's cost.
void pngRead(png_structp png, png_bytep out, png_size_t length) {
    // A short read must not return to libpng as if the buffer were filled; png_error leaves
    // through pngFail instead.
    if (readChunk(png_get_io_ptr(png), out, static_cast<unsigned int>(length)) != CAIRO_STATUS_SUCCESS)
        png_error(png, nullptr);
}

// libpng requires its error handler not to return. The jump lands at the setjmp in runPngDecode,
// which then reports failure; the message is dropped.
[[noreturn]] void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Warnings are swallowed and decoding goes on.
void pngQuiet(png_structp, png_const_charp) {}

// Computes alpha × color / 255, rounded, without a division. For alpha 128 and colour 200: 25600 +
// 128 = 25728, plus 25728 >> 8 = 100 gives 25828, and >> 8 gives 100. Alpha 255 returns the colour
// unchanged.
std::uint8_t multiplyAlpha(unsigned alpha, unsigned color) {
    unsigned t = alpha * color + 0x80;
    return std::uint8_t((t + (t >> 8)) >> 8);
}

// Runs as libpng's last step on a row and rewrites it in place, four RGBA bytes becoming one
// 32-bit word, so the row's length does not change.
void premultiplyRow(png_structp, png_row_infop row, png_bytep data) {
    for (std::size_t i = 0; i + 4 <= row->rowbytes; i += 4) {
        std::uint8_t* p = data + i;
        const unsigned alpha = p[3];
        std::uint32_t word = 0;
        // A fully transparent pixel becomes 0 whatever colour the file stored, as premultiplied
        // form requires.
        if (alpha != 0) {
            unsigned r = p[0], g = p[1], b = p[2];
            if (alpha != 0xff) {
                r = multiplyAlpha(alpha, r);
                g = multiplyAlpha(alpha, g);
                b = multiplyAlpha(alpha, b);
            }
            word = std::uint32_t(alpha) << 24 | r << 16 | g << 8 | b;
        }
        // Copying the word stores it in the machine's own byte order, which is how cairo reads
        // ARGB32, and makes no assumption about the alignment of the row.
        std::memcpy(p, &word, 4);
    }
}

// The counterpart of premultiplyRow for pictures without alpha. Pixels are still four bytes apart
// because png_set_filler added a byte to each; that byte is not read, and the word's top byte is
// set to 0xff.
void opaqueRow(png_structp, png_row_infop row, png_bytep data) {
    for (std::size_t i = 0; i + 4 <= row->rowbytes; i += 4) {
        std::uint8_t* p = data + i;
        const std::uint32_t word = 0xff000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        std::memcpy(p, &word, 4);
    }
}

// Everything that needs cleaning up lives outside the setjmp frame.
struct PngDecodeState {
    // Created by runPngDecode and freed by decodePng whether the decode succeeds or not.
    png_structp png = nullptr;
    png_infop info = nullptr;
    PixelBuffer pixels;
    // Pointers into pixels, one per row, so pixels must not be replaced or resized while libpng is
    // reading.
    std::vector<png_bytep> rows;
    int width = 0, height = 0;
    bool opaque = false;
    // Must be set before runPngDecode, which uses it without a null test.
    DecodeBound* bound = nullptr;
};

// Reads the header, sets up the conversions, checks the resulting format and size, and then
// allocates and reads the rows. A false return can leave st half filled; freeing the libpng
// structures is the caller's job in either case.
bool runPngDecode(PngDecodeState& st, ReadCursor& cursor) {
    st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    if (!st.png) return false;
    st.info = png_create_info_struct(st.png);
    if (!st.info) return false;
    // Errors in the libpng calls below come back here a second time, as a nonzero result. The
    // calls have to stay in this function, since the jump target is valid only while its frame is
    // alive.
    if (setjmp(png_jmpbuf(st.png))) return false;
    png_set_read_fn(st.png, &cursor, pngRead);
    png_read_info(st.png, st.info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(st.png, st.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    // The conversions from here to the filler bring the different PNG kinds to one layout of four
    // 8-bit channels. Palette indexes become colours, grey samples of 1, 2 or 4 bits grow to 8,
    // 16-bit samples are cut to 8, and grey is repeated into three channels.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(st.png);
    if (colorType == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(st.png);
    // Transparency given by a tRNS chunk becomes a real alpha channel, so such a picture later
    // counts as RGBA and is premultiplied.
    if (png_get_valid(st.png, st.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(st.png);
    if (depth == 16) png_set_strip_16(st.png);
    if (depth < 8) png_set_packing(st.png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(st.png);
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(st.png);
    // Gives RGB rows the fourth byte that opaqueRow steps over; rows that already have alpha are
    // left alone.
    png_set_filler(st.png, 0xff, PNG_FILLER_AFTER);
    // Has to follow the conversions above: it updates the info so that the next png_get_IHDR
    // describes the converted rows and not the file's.
    png_read_update_info(st.png, st.info);
    // A palette picture with a tRNS chunk, for instance, reported PALETTE the first time and
    // reports RGB_ALPHA now.
    png_get_IHDR(st.png, st.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (depth != 8 || !(colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA)) return false;
    // The limit on a side is separate from the one on the area: 40000 × 100 is just 4 million
    // pixels but is refused here.
    if (width == 0 || height == 0 || width > 32767 || height > 32767 || !st.bound->admits(width, height))
        return false;
    st.opaque = colorType == PNG_COLOR_TYPE_RGB;
    // Installed this late because the choice depends on the colour type after conversion.
    png_set_read_user_transform_fn(st.png, st.opaque ? opaqueRow : premultiplyRow);
    st.width = int(width);
    st.height = int(height);
    // Running out of memory for the bitmap counts as a failed decode, so control returns normally
    // to decodePng and its cleanup.
    try {
        st.pixels = PixelBuffer(std::size_t(width) * height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    st.rows.resize(height);
    // A row is width words, which is the width × 4 bytes libpng writes for four 8-bit channels.
    for (png_uint_32 y = 0; y < height; ++y) st.rows[y] = reinterpret_cast<png_bytep>(&st.pixels[std::size_t(y) * width]);
    png_read_image(st.png, st.rows.data());
    // Reads on to the end of the file, so a PNG cut off after its pixel data also fails.
    png_read_end(st.png, st.info);
    return true;
}

kx::Ref<Image> decodePng(const kx::Data& data, double scale, DecodeBound& bound) {
    // The header chunk comes first: width and height at bytes 16 and 20.
    if (data.size() < 24) return nullptr;
    // Tested on the raw header bytes, so an oversized picture is refused before libpng is set up.
    // runPngDecode tests again with the dimensions libpng parsed.
    if (!bound.admits(bigEndian32(data.bytes() + 16), bigEndian32(data.bytes() + 20))) return nullptr;
    ReadCursor cursor{data.bytes(), data.size()};
    PngDecodeState st;
    st.bound = &bound;
    const bool ok = runPngDecode(st, cursor);
    // Reached after success and failure alike, since runPngDecode leaves its structures in st.
    png_destroy_read_struct(&st.png, st.info ? &st.info : nullptr, nullptr);
    if (!ok) return nullptr;
    return std::make_shared<Image>(st.width, st.height, scale, std::move(st.pixels), st.opaque);
}

// ---- JPEG --------------------------------------------------------------------------------

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to mgr, and jpegFail casts it to
    // the enclosing JpegError to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return. The decoder and the encoder share this handler, and
// the jump goes to whichever setjmp filled the jump buffer of the same JpegError.
void jpegFail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(err->jump, 1);
}

// Replaces the printing of warnings and trace messages. A warning does not stop the decode.
void jpegQuiet(j_common_ptr, int) {}

// Everything that needs cleaning up lives outside the setjmp frame.
struct JpegDecodeState {
    // Zeroed, so that jpeg_destroy_decompress finds nothing to free if creation itself fails.
    jpeg_decompress_struct info{};
    JpegError err{};
    PixelBuffer pixels;
    // One scanline as libjpeg delivers it, before its samples are packed into pixels.
    std::vector<std::uint8_t> row;
    int width = 0, height = 0;
    ImageOrientation orientation = ImageOrientation::Up;
    DecodeBound* bound = nullptr;
};

// The orientation tag (0x0112) of an Exif block ("Exif\0\0" and a TIFF header), if any.
ImageOrientation exifOrientation(const std::uint8_t* p, std::size_t n) {
    // 14 bytes are the 6 of the signature and the 8 of the TIFF header, so the byte order mark and
    // the directory offset read below are in range.
    if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return ImageOrientation::Up;
    const std::uint8_t* tiff = p + 6;
    std::size_t size = n - 6;
    // "II" means least significant byte first and "MM" most significant first; the readers below
    // follow that choice.
    bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return ImageOrientation::Up;
    // Neither reader checks its range; the code below tests against size before reading at an
    // offset taken from the file.
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    // Offsets in the block count from the TIFF header and not from the "Exif" signature, which is
    // why tiff and size leave out the first 6 bytes.
    std::size_t ifd = u32(4);
    if (ifd + 2 > size) return ImageOrientation::Up;
    std::size_t entries = u16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes long and follow a 2-byte count: with the directory at 8, entry 0 is
        // at 10 and entry 1 at 22.
        std::size_t e = ifd + 2 + i * 12;
        // The count comes from the file and may promise more entries than the block holds.
        if (e + 12 > size) break;
        if (u16(e) != 0x0112) continue;
        // Exif numbers 1..8: up, up mirrored, down, down mirrored, left mirrored, right,
        // right mirrored, left.
        static const ImageOrientation kByExif[8] = {ImageOrientation::Up,           ImageOrientation::UpMirrored,
                                                    ImageOrientation::Down,         ImageOrientation::DownMirrored,
                                                    ImageOrientation::LeftMirrored, ImageOrientation::Right,
                                                    ImageOrientation::RightMirrored, ImageOrientation::Left};
        // A 16-bit value sits in the first two bytes of the entry's value field in either byte
        // order. A value of 6 picks kByExif[5], Right; 0 or 9 falls back to Up.
        std::uint32_t v = u16(e + 8);
        return v >= 1 && v <= 8 ? kByExif[v - 1] : ImageOrientation::Up;
    }
    return ImageOrientation::Up;
}

// Works like runPngDecode: the state belongs to the caller, which destroys the decompressor after
// either result.
bool runJpegDecode(JpegDecodeState& st, const kx::Data& data) {
    // The error manager and the jump target have to be in place before jpeg_create_decompress,
    // which can already raise an error.
    st.info.err = jpeg_std_error(&st.err.mgr);
    st.err.mgr.error_exit = jpegFail;
    st.err.mgr.emit_message = jpegQuiet;
    if (setjmp(st.err.jump)) return false;
    jpeg_create_decompress(&st.info);
    // What the decoder keeps of a whole picture besides its rows (a progressive picture's
    // coefficients) stays within the bitmap's bound: past it the decode fails.
    st.info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(st.bound->maxBitmapBytes, LONG_MAX));
    jpeg_mem_src(&st.info, data.bytes(), static_cast<unsigned long>(data.size()));
    // Must precede jpeg_read_header, because libjpeg discards APP1 markers it was not asked to
    // keep. 0xffff is enough for the longest marker.
    jpeg_save_markers(&st.info, JPEG_APP0 + 1, 0xffff);
    if (jpeg_read_header(&st.info, TRUE) != JPEG_HEADER_OK) return false;
    for (jpeg_saved_marker_ptr m = st.info.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1) {
            st.orientation = exifOrientation(m->data, m->data_length);
            break;
        }
    }
    // Tested once the header is known but before jpeg_start_decompress and the bitmap allocate
    // memory for the picture.
    if (!st.bound->admits(st.info.image_width, st.info.image_height)) return false;
    // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so for these files the loop
    // below does that last step.
    bool cmyk = st.info.jpeg_color_space == JCS_CMYK || st.info.jpeg_color_space == JCS_YCCK;
    st.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&st.info);
    st.width = int(st.info.output_width);
    st.height = int(st.info.output_height);
    int comps = st.info.output_components;
    st.pixels = PixelBuffer(std::size_t(st.width) * st.height);
    st.row.assign(std::size_t(st.width) * comps, 0);
    while (st.info.output_scanline < st.info.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        int y = int(st.info.output_scanline);
        JSAMPROW rows[1] = {st.row.data()};
        jpeg_read_scanlines(&st.info, rows, 1);
        for (int x = 0; x < st.width; ++x) {
            const std::uint8_t* p = &st.row[std::size_t(x) * comps];
            std::uint32_t r, g, b;
            // With inverted values, 255 means no ink, so colour times black gives the light left
            // over: a stored 200 with a stored black of 128 gives 200 × 128 / 255 = 100, and a
            // stored black of 0 gives 0.
            if (cmyk) {
                // Adobe writes CMYK inverted: the stored values are already 255 - ink.
                r = p[0] * p[3] / 255;
                g = p[1] * p[3] / 255;
                b = p[2] * p[3] / 255;
            } else if (comps == 1) {
                r = g = b = p[0];
            } else {
                r = p[0], g = p[1], b = p[2];
            }
            // The alpha is 255, so the colours already are their own premultiplied values.
            st.pixels[std::size_t(y) * st.width + x] = 0xff000000u | r << 16 | g << 8 | b;
        }
    }
    jpeg_finish_decompress(&st.info);
    return true;
}

kx::Ref<Image> decodeJpeg(const kx::Data& data, double scale, DecodeBound& bound) {
    JpegDecodeState st;
    st.bound = &bound;
    bool ok = runJpegDecode(st, data);
    // Frees what libjpeg holds, including after a jump out of the decode.
    jpeg_destroy_decompress(&st.info);
    if (!ok || st.width <= 0 || st.height <= 0) return nullptr;
    auto img = std::make_shared<Image>(st.width, st.height, scale, std::move(st.pixels), true);
    // The pixels stay as stored and the orientation is kept as a tag, which size() and drawInRect
    // take into account.
    return st.orientation == ImageOrientation::Up ? img : img->withOrientation(st.orientation);
}

struct JpegEncodeState {
    jpeg_compress_struct info{};
    JpegError err{};
    // Allocated by libjpeg through jpeg_mem_dest and released with free in jpegData.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    std::vector<std::uint8_t> row;
};

// On true, st.out and st.outSize describe the finished file. On false they must not be used as a
// picture, but the caller still has to release the buffer and the compressor.
bool runJpegEncode(JpegEncodeState& st, const Image& img, int quality) {
    st.info.err = jpeg_std_error(&st.err.mgr);
    st.err.mgr.error_exit = jpegFail;
    st.err.mgr.emit_message = jpegQuiet;
    if (setjmp(st.err.jump)) return false;
    jpeg_create_compress(&st.info);
    jpeg_mem_dest(&st.info, &st.out, &st.outSize);
    st.info.image_width = JDIMENSION(img.pixelWidth());
    st.info.image_height = JDIMENSION(img.pixelHeight());
    st.info.input_components = 3;
    st.info.in_color_space = JCS_RGB;
    // Derives its settings from in_color_space, so it comes after that is set, and before
    // jpeg_set_quality, whose tables it would otherwise overwrite.
    jpeg_set_defaults(&st.info);
    jpeg_set_quality(&st.info, quality, TRUE);
    jpeg_start_compress(&st.info, TRUE);
    st.row.assign(std::size_t(img.pixelWidth()) * 3, 0);
    const auto& px = img.pixels();
    while (st.info.next_scanline < st.info.image_height) {
        // Read before writing the row, because jpeg_write_scanlines advances next_scanline.
        std::size_t y = st.info.next_scanline;
        for (int x = 0; x < img.pixelWidth(); ++x) {
            // No alpha in JPEG: premultiplied values are the picture over black.
            std::uint32_t p = px[y * img.pixelWidth() + x];
            // Takes the word apart from the top: 0xff204060 is written as the bytes 0x20, 0x40,
            // 0x60, and the alpha is left out.
            st.row[std::size_t(x) * 3] = std::uint8_t(p >> 16);
            st.row[std::size_t(x) * 3 + 1] = std::uint8_t(p >> 8);
            st.row[std::size_t(x) * 3 + 2] = std::uint8_t(p);
        }
        JSAMPROW rows[1] = {st.row.data()};
        jpeg_write_scanlines(&st.info, rows, 1);
    }
    jpeg_finish_compress(&st.info);
    return true;
}

// Data shorter than the signature does not match, so the comparison stays inside the data.
bool hasPrefix(const kx::Data& d, std::initializer_list<std::uint8_t> sig) {
    if (d.size() < sig.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t b : sig) {
        if (d.bytes()[i++] != b) return false;
    }
    return true;
}

// "@2x" before the extension (or at the end) gives the scale.
double scaleFromFileName(const std::string& path) {
    // Looks at the last path component, so an "@2x" in a directory's name has no effect. For
    // "icons/star@2x~ipad.png" the extension goes first, then the device modifier, leaving
    // "star@2x" and a scale of 2.
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    auto dot = name.find_last_of('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    // Device modifiers ("~ipad") may follow the scale.
    auto tilde = stem.find('~');
    if (tilde != std::string::npos) stem = stem.substr(0, tilde);
    // Takes a single digit from 1 to 9. For "star@10x" the third character from the end is '1' and
    // not '@', so the scale is 1, as it is for "star@0x".
    if (stem.size() >= 3 && stem[stem.size() - 3] == '@' && stem.back() == 'x') {
        char digit = stem[stem.size() - 2];
        if (digit >= '1' && digit <= '9') return digit - '0';
    }
    return 1;
}

// The cache is never destroyed: threads the application detached may load images while static
// objects are torn down at exit.
plat::Mutex gCacheLock;
// Keyed by the resolved path, so different names that lead to one file share an entry. Hold
// gCacheLock while using the returned map.
std::map<std::string, kx::Ref<Image>>& namedCache() {
    static auto& cache = *new std::map<std::string, kx::Ref<Image>>();
    return cache;
}

}  // namespace

// The leading bytes choose the decoder, whatever the file was called. Data with neither signature
// gives null, as does a failed decode.
kx::Ref<Image> Image::fromData(const kx::Data& data, double scale) {
    DecodeBound bound;
    if (hasPrefix(data, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a})) return decodePng(data, scale, bound);
    if (hasPrefix(data, {0xff, 0xd8, 0xff})) return decodeJpeg(data, scale, bound);
    return nullptr;
}

kx::Ref<Image> Image::fromData(const kx::Data& data, double scale, std::uint64_t maxBitmapBytes,
                               std::uint64_t* declaredBytes) {
    // A caller can lower the bound but not raise it above the default.
    DecodeBound bound{std::min(maxBitmapBytes, kMaxPixels * 4)};
    kx::Ref<Image> image;
    if (hasPrefix(data, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a})) image = decodePng(data, scale, bound);
    else if (hasPrefix(data, {0xff, 0xd8, 0xff})) image = decodeJpeg(data, scale, bound);
    // Written on success as well, as 0. With a limit of 1,000,000 bytes, a 1000 × 1000 picture
    // returns null and 4,000,000 here.
    if (declaredBytes) *declaredBytes = bound.declared;
    return image;
}

// Null when the file cannot be read or decoded; the scale comes from the name alone.
kx::Ref<Image> Image::fromFile(const std::string& path) {
    auto data = FileManager::contentsAtPath(path);
    if (!data) return nullptr;
    return fromData(*data, scaleFromFileName(path));
}

kx::Ref<Image> Image::named(std::string_view name) {
    Device device = Device::current();
    return named(name, *Bundle::mainBundle(), device.screenScale(),
                 device.userInterfaceIdiom() == UserInterfaceIdiom::Pad ? "~ipad" : "~iphone");
}

kx::Ref<Image> Image::named(std::string_view name, const Bundle& bundle, double screenScale,
                            std::string_view deviceSuffix) {
    // The name is split into directory, base and extension: "ui/star.jpg" gives "ui", "star" and
    // "jpg", and a name without an extension is looked up as "png".
    if (name.empty()) return nullptr;
    std::string full(name);
    std::string dir, base = full;
    if (auto slash = full.find_last_of('/'); slash != std::string::npos) {
        dir = full.substr(0, slash);
        base = full.substr(slash + 1);
    }
    std::string ext = "png";
    // A dot at the very start belongs to the name and does not begin an extension.
    if (auto dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) {
        ext = base.substr(dot + 1);
        base = base.substr(0, dot);
    }
    // Rounded and held to the variants 1 to 3 searched below. A scale of 2 tries star@2x, star@3x,
    // then star.
    int preferred = std::clamp(int(std::lround(screenScale)), 1, 3);
    // The screen's own scale first, then the sharper variants, then the coarser ones down to
    // the plain file (1x).
    auto variant = [&](int s) { return s == 1 ? base : base + "@" + std::to_string(s) + "x"; };
    std::vector<std::string> variants{variant(preferred)};
    for (int s = preferred + 1; s <= 3; ++s) variants.push_back(variant(s));
    for (int s = preferred - 1; s >= 1; --s) variants.push_back(variant(s));
    std::vector<std::string> candidates;
    for (const std::string& v : variants) {
        // Within a scale the device's own file goes first, so with "~ipad" the order is
        // star@2x~ipad, star@2x, star@3x~ipad and so on.
        if (!deviceSuffix.empty()) candidates.push_back(v + std::string(deviceSuffix));
        candidates.push_back(v);
    }
    for (const std::string& c : candidates) {
        auto path = bundle.pathForResource(c, ext, dir);
        if (!path) continue;
        {
            // The lock covers the lookup and is released before fromFile, so a slow decode does
            // not hold up other threads. Two threads may therefore decode the same file at once;
            // the later one's image stays in the cache.
            std::lock_guard lock(gCacheLock);
            auto it = namedCache().find(*path);
            if (it != namedCache().end()) return it->second;
        }
        auto img = fromFile(*path);
        // A file that exists but does not decode ends the search; the remaining variants are not
        // tried. The failure is not cached, so the next call reads the file again.
        if (!img) return nullptr;
        std::lock_guard lock(gCacheLock);
        namedCache()[*path] = img;
        return img;
    }
    return nullptr;
}

// Drops the cache's references; images still held elsewhere live on, and a later lookup loads a
// new object.
void Image::clearNamedCache() {
    std::lock_guard lock(gCacheLock);
    namedCache().clear();
}

namespace {
// The orientations that show the picture turned by a quarter, which swaps its width and height.
bool sideways(ImageOrientation o) {
    return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
           o == ImageOrientation::RightMirrored;
}
}  // namespace

// In points and as shown: 200 × 100 pixels at scale 2 give 100 × 50, or 50 × 100 when the
// orientation is sideways.
Size Image::size() const {
    Size s{width_ / scale_, height_ / scale_};
    return sideways(orientation_) ? Size{s.height, s.width} : s;
}

// Copies the attributes and shares the pixel store, so variants cost no bitmap. A field added to
// the class has to be copied here too, or the variants built on this method lose it.
kx::Ref<Image> Image::clone() const {
    auto img = std::make_shared<Image>();
    img->width_ = width_;
    img->height_ = height_;
    img->scale_ = scale_;
    img->opaque_ = opaque_;
    img->pixels_ = pixels_;
    img->leftCap_ = leftCap_;
    img->topCap_ = topCap_;
    img->insets_ = insets_;
    img->orientation_ = orientation_;
    return img;
}

// Replaces the orientation; it is not combined with the one the image had.
kx::Ref<Image> Image::withOrientation(ImageOrientation orientation) const {
    auto img = clone();
    img->orientation_ = orientation;
    return img;
}

// Coordinates are stored pixels, before orientation. Division by alpha undoes the
// premultiplication: alpha 128 with red 64 gives a red of 0.5. Zero alpha returns early to avoid
// dividing by zero, and the cap at 1 handles a channel larger than its alpha.
Color Image::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return Color::clearColor();
    std::uint32_t px = (*pixels_)[std::size_t(y) * width_ + x];
    double a = ((px >> 24) & 0xff) / 255.0;
    if (a == 0) return Color::clearColor();
    return {std::min(1.0, ((px >> 16) & 0xff) / 255.0 / a), std::min(1.0, ((px >> 8) & 0xff) / 255.0 / a),
            std::min(1.0, (px & 0xff) / 255.0 / a), a};
}

// Turns the two caps, in points, into the insets drawInRect uses. A width of 30 with a left cap of
// 14 gives left 14 and right 15, leaving one point to stretch. An axis whose cap is 0 gets no
// insets and stretches as a whole.
kx::Ref<Image> Image::stretchable(double leftCapWidth, double topCapHeight) const {
    auto img = clone();
    // Clears the insets copied by clone, which an axis without a cap would otherwise keep.
    img->insets_ = {};
    img->leftCap_ = std::max(0.0, leftCapWidth);
    img->topCap_ = std::max(0.0, topCapHeight);
    Size s = size();
    // The stretching part is the one point after each cap.
    if (img->leftCap_ > 0) {
        img->insets_.left = std::min(img->leftCap_, s.width);
        img->insets_.right = std::max(0.0, s.width - img->insets_.left - 1);
    }
    if (img->topCap_ > 0) {
        img->insets_.top = std::min(img->topCap_, s.height);
        img->insets_.bottom = std::max(0.0, s.height - img->insets_.top - 1);
    }
    return img;
}

// Negative insets count as 0. The caps are set from the left and top insets so that both
// descriptions agree.
kx::Ref<Image> Image::resizable(const EdgeInsets& capInsets) const {
    auto img = clone();
    img->insets_ = {std::max(0.0, capInsets.top), std::max(0.0, capInsets.left), std::max(0.0, capInsets.bottom),
                    std::max(0.0, capInsets.right)};
    img->leftCap_ = img->insets_.left;
    img->topCap_ = img->insets_.top;
    return img;
}

// The rectangle is in stored pixels, not points, and is cut to the bitmap; null when nothing of it
// remains.
kx::Ref<Image> Image::cropped(const Rect& pixelRect) const {
    Rect r = pixelRect.integral().intersection(Rect(0, 0, width_, height_));
    if (r.isEmpty()) return nullptr;
    int x0 = kx::checkedInteger<int>(r.minX()), y0 = kx::checkedInteger<int>(r.minY()), w = kx::checkedInteger<int>(r.width()),
        h = kx::checkedInteger<int>(r.height());
    if (x0 == 0 && y0 == 0 && w == width_ && h == height_) {
        // The whole bitmap: its pixels are shared (no image changes them), not copied into
        // fresh memory, whose every page traps on first touch here. A launch image the
        // status bar does not cover is cut this way.
        auto whole = clone();
        // clone carried these over, and a crop is a plain upright picture without caps.
        whole->leftCap_ = 0;
        whole->topCap_ = 0;
        whole->insets_ = {};
        whole->orientation_ = ImageOrientation::Up;
        return whole;
    }
    PixelBuffer out(std::size_t(w) * h);
    // Rows lie w words apart in the crop but width_ apart in the source, so they are copied one by
    // one. For a crop at (10, 5) of a picture 100 wide, the first row starts at word 5 × 100 + 10
    // = 510.
    for (int y = 0; y < h; ++y) {
        std::memcpy(&out[std::size_t(y) * w], &(*pixels_)[std::size_t(y0 + y) * width_ + x0], std::size_t(w) * 4);
    }
    return std::make_shared<Image>(w, h, scale_, std::move(out), opaque_);
}

// Keeps the pixels and changes the size in points: 200 pixels are 100 points at scale 2 and 200 at
// scale 1. A scale that is not positive becomes 1.
kx::Ref<Image> Image::withScale(double scale) const {
    auto img = clone();
    img->scale_ = scale > 0 ? scale : 1;
    return img;
}

void Image::drawAtPoint(Point p) const { drawInRect(Rect(p, size())); }

// Draws upright, scaled to the rectangle, and does nothing without a current context. A turned or
// mirrored picture goes through one matrix; an upright one is drawn as a grid of cells, so that
// its caps keep their size while the middle stretches.
void Image::drawInRect(const Rect& r) const {
    GraphicsContext* ctx = currentContext();
    if (!ctx || width_ <= 0 || height_ <= 0 || r.isEmpty()) return;
    // Reads this image's memory directly, so the image must live until the surface is destroyed,
    // which both ways out below do.
    cairo_surface_t* src = cairoSurfaceForImage(*this);
    Rect dst = r.standardized();

    if (orientation_ != ImageOrientation::Up) {
        // Display space (the picture as shown, in pixels) from pixel space, per orientation.
        const double w = width_, h = height_;
        cairo_matrix_t d;
        // The arguments are xx, yx, xy, yy, x0, y0. For Right, x' = h - y and y' = x: in a 200 ×
        // 100 bitmap the pixel corner (0, 0) goes to (100, 0), the top right of the 100 × 200
        // picture shown.
        switch (orientation_) {
            case ImageOrientation::Down: cairo_matrix_init(&d, -1, 0, 0, -1, w, h); break;
            case ImageOrientation::Left: cairo_matrix_init(&d, 0, -1, 1, 0, 0, w); break;
            case ImageOrientation::Right: cairo_matrix_init(&d, 0, 1, -1, 0, h, 0); break;
            case ImageOrientation::UpMirrored: cairo_matrix_init(&d, -1, 0, 0, 1, w, 0); break;
            case ImageOrientation::DownMirrored: cairo_matrix_init(&d, 1, 0, 0, -1, 0, h); break;
            case ImageOrientation::LeftMirrored: cairo_matrix_init(&d, 0, 1, 1, 0, 0, 0); break;
            case ImageOrientation::RightMirrored: cairo_matrix_init(&d, 0, -1, -1, 0, h, w); break;
            case ImageOrientation::Up: cairo_matrix_init_identity(&d); break;
        }
        const double shownW = sideways(orientation_) ? h : w, shownH = sideways(orientation_) ? w : h;
        drawWithEffects(*ctx, [&](cairo_t* cr) {
            cairo_save(cr);
            // cairo applies these to a point in reverse order: first the turn into display space,
            // then the scaling to the rectangle, then the move to its corner.
            cairo_translate(cr, dst.minX(), dst.minY());
            cairo_scale(cr, dst.width() / shownW, dst.height() / shownH);
            cairo_transform(cr, &d);
            fillWithSurface(cr, src, w, h);
            cairo_restore(cr);
        });
        cairo_surface_destroy(src);
        return;
    }

    // Source cells in pixels and destination cells in points; without insets one cell.
    std::vector<double> sx{0}, sy{0}, dx{dst.minX()}, dy{dst.minY()};
    EdgeInsets in = insets_;
    if (isStretchable()) {
        // Caps larger than the target shrink in proportion, as the platform draws them.
        double hx = in.left + in.right, hy = in.top + in.bottom;
        // Caps of 20 + 20 in a target 30 wide give 30 / 40 = 0.75, so both become 15 and the
        // middle has no width left.
        double fx = hx > dst.width() && hx > 0 ? dst.width() / hx : 1;
        double fy = hy > dst.height() && hy > 0 ? dst.height() / hy : 1;
        // Insets are in points and the source is in pixels, hence the scale. A bitmap 100 wide at
        // scale 2 with insets of 10 is cut at 0, 20, 80 and 100; drawn 200 points wide from 0, it
        // lands at 0, 10, 190 and 200.
        sx = {0, in.left * scale_, width_ - in.right * scale_};
        sy = {0, in.top * scale_, height_ - in.bottom * scale_};
        dx = {dst.minX(), dst.minX() + in.left * fx, dst.maxX() - in.right * fx};
        dy = {dst.minY(), dst.minY() + in.top * fy, dst.maxY() - in.bottom * fy};
    }
    // Adds the closing edges: the lists hold boundaries, so two make one cell and four make three,
    // a 3 × 3 grid when there are insets.
    sx.push_back(width_);
    sy.push_back(height_);
    dx.push_back(dst.maxX());
    dy.push_back(dst.maxY());

    drawWithEffects(*ctx, [&](cairo_t* cr) {
        for (std::size_t j = 0; j + 1 < sy.size(); ++j) {
            for (std::size_t i = 0; i + 1 < sx.size(); ++i) {
                double sw = sx[i + 1] - sx[i], sh = sy[j + 1] - sy[j];
                double dw = dx[i + 1] - dx[i], dh = dy[j + 1] - dy[j];
                // Skips cells without area, such as a middle squeezed out by its caps. Their scale
                // factor would be zero or a division by zero, and cairo puts a context given such
                // a scale into an error state.
                if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
                // A surface for the cell alone makes the padding in fillWithSurface repeat the
                // cell's own edge instead of drawing in pixels of its neighbour.
                cairo_surface_t* cell = cairo_surface_create_for_rectangle(src, sx[i], sy[j], sw, sh);
                cairo_save(cr);
                cairo_translate(cr, dx[i], dy[j]);
                cairo_scale(cr, dw / sw, dh / sh);
                fillWithSurface(cr, cell, sw, sh);
                cairo_restore(cr);
                cairo_surface_destroy(cell);
            }
        }
    });
    cairo_surface_destroy(src);
}

// The state is saved around the drawing so that the blend mode and alpha do not stay on the
// caller's context.
void Image::drawInRect(const Rect& r, BlendMode mode, double alpha) const {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    ctx->saveGState();
    ctx->setBlendMode(mode);
    ctx->setAlpha(alpha);
    drawInRect(r);
    ctx->restoreGState();
}

// cairo undoes the premultiplication while writing, as PNG stores plain colours. An image without
// pixels gives empty data, and so does an error, whose partial output is dropped.
kx::Data Image::pngData() const {
    if (width_ <= 0 || height_ <= 0) return {};
    cairo_surface_t* s = cairoSurfaceForImage(*this);
    std::vector<std::uint8_t> out;
    cairo_status_t status = cairo_surface_write_to_png_stream(s, writeChunk, &out);
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) return {};
    return kx::Data(std::move(out));
}

kx::Data Image::jpegData(double quality) const {
    if (width_ <= 0 || height_ <= 0) return {};
    JpegEncodeState st;
    // Maps 0..1 to libjpeg's 1..100: 0.8 becomes 80, 0 becomes 1 and 1.5 becomes 100.
    int q = std::clamp(int(std::lround(quality * 100)), 1, 100);
    bool ok = runJpegEncode(st, *this, q);
    kx::Data result;
    if (ok) result = kx::Data(st.out, st.outSize);
    jpeg_destroy_compress(&st.info);
    // Destroying the compressor does not release the output buffer, so it is freed here, after
    // failure too.
    std::free(st.out);
    return result;
}

std::string Image::descriptionText() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "<UIImage %p> size {%g, %g} scale %g", static_cast<const void*>(this),
                  size().width, size().height, scale_);
    return buf;
}

// The surface borrows the image's pixels without a copy: the image has to outlive it and the
// caller destroys it. cairo takes a non-const pointer, hence the cast, but the store may be shared
// by several images, so use the surface as a source and do not draw on it.
cairo_surface_t* cairoSurfaceForImage(const Image& image) {
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels().data()));
    return cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, image.pixelWidth(), image.pixelHeight(),
                                               image.pixelWidth() * 4);
}

// Fills from (0, 0) in the current user space, so callers set the transform first. It replaces the
// context's source and current path.
void fillWithSurface(cairo_t* cr, cairo_surface_t* surface, double width, double height) {
    cairo_set_source_surface(cr, surface, 0, 0);
    // Without padding, scaling would blend the border pixels with the transparency outside the
    // surface and leave soft edges.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
}

// Copies an image surface into a new image, so the surface can be changed or destroyed afterwards.
// A surface with pixels in a format other than ARGB32, RGB24 or A8 gives null.
kx::Ref<Image> imageFromCairoSurface(cairo_surface_t* surface, double scale) {
    // Makes cairo finish pending drawing before the memory is read directly.
    cairo_surface_flush(surface);
    cairo_format_t fmt = cairo_image_surface_get_format(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    // Rows of a surface may be padded beyond their pixels, so source rows are found by stride
    // while the copy is packed tightly.
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    PixelBuffer px(std::size_t(std::max(0, w)) * std::max(0, h));
    bool opaque = fmt == CAIRO_FORMAT_RGB24;
    // A surface of no width (a view of no width but some height) has rows of no pixels, and
    // neither memory of its own nor room in the buffer to copy them to.
    if (px.empty() || !data) return std::make_shared<Image>(std::max(0, w), std::max(0, h), scale, std::move(px), opaque);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = data + std::size_t(y) * stride;
        if (fmt == CAIRO_FORMAT_ARGB32 || fmt == CAIRO_FORMAT_RGB24) {
            std::memcpy(&px[std::size_t(y) * w], row, std::size_t(w) * 4);
            // The top byte of an RGB24 pixel is undefined, and the image needs it to be 255.
            if (opaque) {
                for (int x = 0; x < w; ++x) px[std::size_t(y) * w + x] |= 0xff000000u;
            }
        } else if (fmt == CAIRO_FORMAT_A8) {
            // A mask's coverage becomes the alpha of black: 0x80 turns into 0x80000000, which is
            // already premultiplied.
            for (int x = 0; x < w; ++x) px[std::size_t(y) * w + x] = std::uint32_t(row[x]) << 24;
        } else {
            return nullptr;
        }
    }
    return std::make_shared<Image>(w, h, scale, std::move(px), opaque);
}

}  // namespace plat
