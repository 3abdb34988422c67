/*
 * Checks that compressing and then decompressing gives back the same bytes in the three ways
 * offered: a whole buffer in one call, a stream fed chunk by chunk, and file to file. Repeatable
 * generated data goes through the compressor, back through the decompressor, and is compared with
 * the input. The failure tests feed damaged or oversized data and look at the returned value
 * together with the error object, because a null result alone can also mean empty input. File
 * tests work in a temporary folder that is removed when its scope ends.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/http/KXDataCompressor.h"
#include "engine/http/KXDataDecompressor.h"
#include "platform/runtime/Error.h"

namespace kx {
namespace {

std::string text(const Data& d) { return std::string(d.view()); }

// The seed is fixed, so equal lengths give equal bytes, and tests rely on that by calling it twice
// and comparing. The unsigned product simply wraps.
std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        // Half predictable, half noise, so the data compresses but not to nothing.
        x = x * 1103515245u + 12345u;
        // Odd positions take the top byte of x, even ones a letter from a to g: i = 8 gives 8 % 7
        // = 1, so 'b'.
        s[i] = (i % 2) ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 7);
    }
    return s;
}

class Folder {
public:
    Folder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, which
        // then holds the name of the folder created.
        std::string p = (std::filesystem::temp_directory_path() / "kx-gzip-XXXXXX").string();
        path_ = ::mkdtemp(p.data()) ? p : std::string();
    }
    ~Folder() {
        // This overload reports a filesystem failure through ec instead of throwing, which matters
        // in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The temporary stream closes at the end of the statement, so the bytes are written out before a
// caller opens the file. Opening truncates, so a path can be written again.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators skip no whitespace, so binary data survives. The empty braces are
    // the end iterator, and a file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Gzip, BufferRoundTrips) {
    struct Case {
        const char* name;
        std::string input;
    };
    // The large case is 3145735 bytes, seven past a whole number of megabytes. The 4 MiB of zeros
    // shrink to a few kilobytes, so the output has to grow far beyond the size of its input.
    const Case cases[] = {
        {"small", "hello, hello, hello"},
        {"one byte", "x"},
        {"large", patterned(3 * 1024 * 1024 + 7)},
        {"expands a thousandfold", std::string(4 * 1024 * 1024, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<Error> error;
        auto packed = KXDataCompressor::compressDataError(Data::fromString(c.input), &error);
        ASSERT_FALSE(error);
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed->bytes()[0], 0x1f);
        EXPECT_EQ(packed->bytes()[1], 0x8b);
        auto unpacked = KXDataDecompressor::uncompressDataError(*packed, &error);
        ASSERT_FALSE(error) << error->localizedDescription();
        ASSERT_TRUE(unpacked);
        EXPECT_EQ(unpacked->size(), c.input.size());
        EXPECT_TRUE(text(*unpacked) == c.input);
    }
}

// Null has two meanings that the error tells apart: with an error it is a failure, without one
// there was nothing to convert. Both calls share one error object, which must stay unset.
TEST(Gzip, EmptyBufferGivesNothingWithoutError) {
    Ref<Error> error;
    EXPECT_FALSE(KXDataCompressor::compressDataError(Data(), &error));
    EXPECT_FALSE(KXDataDecompressor::uncompressDataError(Data(), &error));
    EXPECT_FALSE(error);
}

// Chunks compressed on one stream, only the last finishing, inflate chunk by chunk to the
// whole, and the inflater then closes cleanly.
TEST(Gzip, ChunkedStreamsRoundTrip) {
    // 700000 bytes make seven chunks of 100000. On the last, at is 600000 and at + n equals the
    // input size, so the finish flag is true for that call alone.
    const std::string input = patterned(700000);
    auto c = KXDataCompressor::compressor();
    std::string packed;
    for (std::size_t at = 0; at < input.size(); at += 100000) {
        const std::size_t n = std::min<std::size_t>(100000, input.size() - at);
        Ref<Error> e;
        auto out = c->compressBytesLengthErrorShouldFinish(reinterpret_cast<const std::uint8_t*>(input.data()) + at,
                                                           n, &e, at + n == input.size());
        ASSERT_FALSE(e);
        // Deflate may hold input back and produce nothing yet, so a null chunk without an error is
        // skipped.
        if (out) packed += text(*out);
    }
    EXPECT_FALSE(c->closeStream());
    auto d = KXDataDecompressor::decompressor();
    std::string unpacked;
    // Steps of 777 bytes ignore where the compressor's own chunks ended, so the stream is cut at
    // arbitrary places and the inflater must carry its state from call to call.
    for (std::size_t at = 0; at < packed.size(); at += 777) {
        const std::size_t n = std::min<std::size_t>(777, packed.size() - at);
        Ref<Error> e;
        auto out = d->uncompressBytesLengthError(reinterpret_cast<const std::uint8_t*>(packed.data()) + at, n, &e);
        ASSERT_FALSE(e);
        if (out) unpacked += text(*out);
    }
    EXPECT_TRUE(d->reachedStreamEnd());
    EXPECT_FALSE(d->closeStream());
    EXPECT_TRUE(unpacked == input);
}

TEST(Gzip, InflatesZlibHeaderToo) {
    const std::string input = "zlib framed data, zlib framed data";
    // compressBound gives the worst-case size. outLen goes in as the capacity and comes back as
    // the number of bytes written, so the Data below is built with outLen, not out.size().
    std::vector<Bytef> out(compressBound(input.size()));
    uLongf outLen = out.size();
    ASSERT_EQ(compress(out.data(), &outLen, reinterpret_cast<const Bytef*>(input.data()), input.size()), Z_OK);
    // 0x78 is the usual first byte of a zlib header, where gzip has 0x1f, so the input really uses
    // the other framing.
    EXPECT_EQ(out[0], 0x78);
    Ref<Error> error;
    auto unpacked = KXDataDecompressor::uncompressDataError(Data(out.data(), outLen), &error);
    ASSERT_FALSE(error);
    EXPECT_EQ(text(*unpacked), input);
}

// Input that is not compressed is a data error; compressed input that stops early is an
// error too, not a shorter body.
TEST(Gzip, BadInputIsAnError) {
    auto packed = KXDataCompressor::compressDataError(Data::fromString(patterned(50000)), nullptr);
    ASSERT_TRUE(packed);
    struct Case {
        const char* name;
        Data input;
        std::string message;
    };
    // -3 and -5 are zlib's Z_DATA_ERROR and Z_BUF_ERROR. The gzip trailer is 8 bytes, so dropping
    // 9 also loses the last byte of deflate data. A header without optional fields is 10 bytes, so
    // the last case stops before the first deflate block.
    const Case cases[] = {
        {"not compressed", Data::fromString("this is plain text, not gzip"), "Decompression of data failed with code -3"},
        {"ends early", Data(packed->bytes(), packed->size() - 9), "Decompression of data failed with code -5"},
        {"only the header", Data(packed->bytes(), 10), "Decompression of data failed with code -5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<Error> error;
        EXPECT_FALSE(KXDataDecompressor::uncompressDataError(c.input, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "KXHTTPRequestErrorDomain");
        EXPECT_EQ(error->code(), 11);
        EXPECT_EQ(error->localizedDescription(), c.message);
    }
}

// Concatenated gzip members are one stream, as gzip reads them; whatever else follows the end
// is an error, not dropped in silence. Whole, chunked and file to file.
TEST(Gzip, EveryMemberIsReadAndTrailingDataIsAnError) {
    auto one = KXDataCompressor::compressDataError(Data::fromString(patterned(3000)), nullptr);
    auto two = KXDataCompressor::compressDataError(Data::fromString("second member"), nullptr);
    ASSERT_TRUE(one && two);
    const std::string joined = text(*one) + text(*two);
    const std::string expected = patterned(3000) + "second member";
    Ref<Error> error;
    auto whole = KXDataDecompressor::uncompressDataError(Data::fromString(joined), &error);
    ASSERT_TRUE(whole) << error->localizedDescription();
    EXPECT_TRUE(text(*whole) == expected);

    // Chunks that end exactly where a member ends, and chunks that straddle the boundary.
    for (std::size_t chunk : {one->size(), std::size_t{7}}) {
        // Inflate state lives in the object, so each chunk size gets its own. When chunk is
        // one->size(), the first call ends a member with no input left, and the next must begin
        // another member on the same object.
        auto d = KXDataDecompressor::decompressor();
        std::string unpacked;
        for (std::size_t at = 0; at < joined.size(); at += chunk) {
            Ref<Error> e;
            auto out = d->uncompressBytesLengthError(reinterpret_cast<const std::uint8_t*>(joined.data()) + at,
                                                     std::min(chunk, joined.size() - at), &e);
            ASSERT_FALSE(e) << chunk;
            if (out) unpacked += text(*out);
        }
        EXPECT_FALSE(d->closeStream()) << chunk;
        EXPECT_TRUE(unpacked == expected) << chunk;
    }

    // A second member cut short, and plain bytes after the end.
    EXPECT_FALSE(KXDataDecompressor::uncompressDataError(Data::fromString(joined.substr(0, joined.size() - 3)), &error));
    // The extra bytes do not begin with the gzip magic 1f 8b, so they cannot be another member,
    // and the call fails although the first member is whole.
    EXPECT_FALSE(KXDataDecompressor::uncompressDataError(Data::fromString(text(*one) + "trailing"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 11);

    Folder folder;
    writeFile(folder / "two.gz", joined);
    ASSERT_TRUE(KXDataDecompressor::uncompressDataFromFileToFileError(folder / "two.gz", folder / "two", &error));
    EXPECT_TRUE(readFile(folder / "two") == expected);
}

// A small input cannot expand past the limit it is given, however it is fed.
TEST(Gzip, OutputLimitStopsABomb) {
    // 8 << 20 is 8388608 zero bytes. Deflate reaches roughly 1000 to 1 on such data, about 8 KiB,
    // well under the 16384 checked below.
    auto bomb = KXDataCompressor::compressDataError(Data::fromString(std::string(8 << 20, '\0')), nullptr);
    ASSERT_TRUE(bomb);
    EXPECT_LT(bomb->size(), 16u << 10);
    Ref<Error> error;
    EXPECT_FALSE(KXDataDecompressor::uncompressDataError(*bomb, &error, 1 << 20));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 11);
    EXPECT_EQ(error->localizedDescription(),
              "Decompression of data failed: the inflated data is larger than 1048576 bytes");

    auto d = KXDataDecompressor::decompressor();
    d->setOutputLimit(1 << 20);
    std::size_t total = 0;
    Ref<Error> e;
    // Feeding stops at the first error. Output handed out before it is added up, so the limit has
    // to hold for the sum of the calls, not for each call apart.
    for (std::size_t at = 0; at < bomb->size() && !e; at += 512) {
        auto out = d->uncompressBytesLengthError(bomb->bytes() + at, std::min<std::size_t>(512, bomb->size() - at), &e);
        if (out) total += out->size();
    }
    EXPECT_TRUE(e);
    EXPECT_LE(total, 1u << 20);

    // Exactly at the limit is fine.
    auto exact = KXDataDecompressor::uncompressDataError(*bomb, &error, 8 << 20);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 8u << 20);

    // From file to file: the limit holds the same, and exactly at it the file is whole.
    Folder folder;
    writeFile(folder / "bomb.gz", std::string(bomb->view()));
    // Cleared so that the check below sees an error from this call and not one kept from the
    // buffer calls above.
    error = nullptr;
    EXPECT_FALSE(KXDataDecompressor::uncompressDataFromFileToFileError(folder / "bomb.gz", folder / "out", &error,
                                                                       1 << 20));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              "Decompression of data failed: the inflated data is larger than 1048576 bytes");
    // file_size throws when the file is missing, so the failed call is expected to leave its
    // partial output behind, no longer than the limit.
    EXPECT_LE(std::filesystem::file_size(folder / "out"), 1u << 20);
    error = nullptr;
    // The destination is the one the failed call wrote to. A size of 8388608 shows that the
    // partial output was replaced, not appended to.
    EXPECT_TRUE(KXDataDecompressor::uncompressDataFromFileToFileError(folder / "bomb.gz", folder / "out", &error,
                                                                      8 << 20));
    EXPECT_EQ(std::filesystem::file_size(folder / "out"), 8u << 20);
}

TEST(Gzip, FileRoundTrips) {
    Folder folder;
    struct Case {
        const char* name;
        std::size_t size;
        bool askOutsideReader;
    };
    // An empty file, unlike an empty buffer, converts with success and comes back empty. The third
    // case ends exactly on a chunk boundary, so no short last chunk marks the end of the input.
    const Case cases[] = {
        {"empty", 0, false},
        {"small", 100, false},
        {"exact multiple of the chunk", 2 * KXDataCompressor::kFileChunkSize, true},
        {"large", 3 * KXDataCompressor::kFileChunkSize + 12345, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = patterned(c.size);
        writeFile(folder / "in", input);
        Ref<Error> error;
        ASSERT_TRUE(KXDataCompressor::compressDataFromFileToFileError(folder / "in", folder / "in.gz", &error))
            << (error ? error->localizedDescription() : "");
        ASSERT_TRUE(KXDataDecompressor::uncompressDataFromFileToFileError(folder / "in.gz", folder / "out", &error))
            << (error ? error->localizedDescription() : "");
        const std::string output = readFile(folder / "out");
        EXPECT_EQ(output.size(), input.size());
        EXPECT_TRUE(output == input);
        if (c.askOutsideReader) {
            // An outside reader agrees the file is one whole gzip member.
            const std::string cmd = "python3 -c \"import gzip,sys; sys.stdout.write(str(len(gzip.open('" +
                                    (folder / "in.gz") + "').read())))\"";
            // This needs python3 on the path; without it nothing is printed and the comparison
            // fails. The length is written without a newline so that the text matches exactly.
            FILE* p = ::popen(cmd.c_str(), "r");
            ASSERT_TRUE(p);
            char buf[64] = {};
            const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
            ::pclose(p);
            EXPECT_EQ(std::string(buf, n), std::to_string(c.size));
        }
    }
}

TEST(Gzip, FileOperationErrors) {
    Folder folder;
    auto packed = KXDataCompressor::compressDataError(Data::fromString(patterned(300000)), nullptr);
    // Cutting 20 bytes removes the 8-byte trailer and the last 12 bytes of deflate data, so the
    // source is valid up to where it stops.
    writeFile(folder / "cut.gz", std::string(packed->view().substr(0, packed->size() - 20)));
    writeFile(folder / "plain", "plain text");
    struct Case {
        const char* name;
        bool compress;
        std::string source, destination, message;
    };
    // A missing source is named in the message, and a destination that cannot be created is named
    // along with its source. Damaged content gives the same zlib codes as the buffer calls.
    const Case cases[] = {
        {"missing source", true, folder / "none", folder / "x",
         "Compression of " + (folder / "none") + " failed the file does not exist"},
        {"missing source inflating", false, folder / "none", folder / "x",
         "Decompression of " + (folder / "none") + " failed the file does not exist"},
        {"destination folder missing", true, folder / "plain", folder / "no/such/out",
         "Compression of " + (folder / "plain") + " failed because we were to create a file at " +
             (folder / "no/such/out")},
        {"inflating a cut file", false, folder / "cut.gz", folder / "out", "Decompression of data failed with code -5"},
        {"inflating plain text", false, folder / "plain", folder / "out", "Decompression of data failed with code -3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<Error> error;
        const bool ok = c.compress
                            ? KXDataCompressor::compressDataFromFileToFileError(c.source, c.destination, &error)
                            : KXDataDecompressor::uncompressDataFromFileToFileError(c.source, c.destination, &error);
        EXPECT_FALSE(ok);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 11);
        EXPECT_EQ(error->localizedDescription(), c.message);
    }
}

}  // namespace
}  // namespace kx
