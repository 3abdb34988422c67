/*
 * Takes byte streams over memory and files through opening, reading or writing, and closing, and
 * checks the status and return value on the way. A stream has to be opened before use. A failed
 * open is kept in the stream as its status, with an error to ask for, and later reads and writes
 * return -1. Results are compared with the bytes put in, or with the file read back after closing.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "TestFolder.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/OutputStream.h"
#include "platform/runtime/Error.h"

namespace plat {
namespace {

using filestest::TestFolder;

// The loop stops alike at the end (0) and on an error (-1), so a caller that must tell them apart
// checks the stream's status afterwards.
std::string drain(InputStream& in, std::size_t step) {
    std::string out;
    std::uint8_t buf[64];
    for (;;) {
        // A small step forces several reads: with 5, the 12 bytes of "memory bytes" need at least
        // three. The cap at the buffer's size keeps a larger step within bounds.
        const auto n = in.read(buf, std::min(step, sizeof buf));
        if (n <= 0) break;
        out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

TEST(ByteStreams, InputFromDataAndFile) {
    TestFolder folder;
    filestest::writeFile(folder / "in.txt", "file bytes here");
    struct Case {
        const char* name;
        std::shared_ptr<InputStream> stream;
        std::string expected;
    };
    const Case cases[] = {
        {"data", InputStream::withData(kx::Data::fromString("memory bytes")), "memory bytes"},
        {"empty data", InputStream::withData(kx::Data()), ""},
        {"file", InputStream::withFileAtPath(folder / "in.txt"), "file bytes here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t b;
        // A read before open fails but does no lasting harm: the status stays NotOpen and the same
        // stream opens normally next.
        EXPECT_EQ(c.stream->read(&b, 1), -1);  // not open yet
        EXPECT_EQ(c.stream->status(), StreamStatus::NotOpen);
        c.stream->open();
        // This holds for the empty data too: the stream does not know that it is at its end until
        // a read has found nothing. A true answer therefore does not promise that the next read
        // returns bytes.
        EXPECT_TRUE(c.stream->hasBytesAvailable());
        EXPECT_EQ(drain(*c.stream, 5), c.expected);
        EXPECT_EQ(c.stream->status(), StreamStatus::AtEnd);
        EXPECT_FALSE(c.stream->hasBytesAvailable());
        // Reading on at the end gives 0 again, which keeps it distinct from the -1 of a failure.
        EXPECT_EQ(c.stream->read(&b, 1), 0);
        c.stream->close();
        EXPECT_EQ(c.stream->status(), StreamStatus::Closed);
        EXPECT_FALSE(c.stream->error());
    }
}

TEST(ByteStreams, MissingFileIsAnErrorAtOpen) {
    auto in = InputStream::withFileAtPath("/no/such/file");
    in->open();
    EXPECT_EQ(in->status(), StreamStatus::Error);
    ASSERT_TRUE(in->error());
    EXPECT_EQ(in->error()->domain(), "NSPOSIXErrorDomain");
    // The code is the plain errno value, as the POSIX domain implies.
    EXPECT_EQ(in->error()->code(), ENOENT);
    std::uint8_t b;
    EXPECT_EQ(in->read(&b, 1), -1);

    // An output stream makes a missing file but not a missing folder, so this open fails as well.
    auto out = OutputStream::toFileAtPath("/no/such/folder/file", false);
    out->open();
    EXPECT_EQ(out->status(), StreamStatus::Error);
    EXPECT_EQ(out->write(&b, 1), -1);
}

TEST(ByteStreams, OutputTruncatesOrAppends) {
    TestFolder folder;
    const std::string path = folder / "out.txt";
    struct Case {
        const char* before;  // null: no file yet
        bool append;
        std::string expected;
    };
    // A file is cut only where it holds something; one there empty (as a temporary file made
    // beforehand is) or absent is written from its start all the same.
    for (const Case& c : {Case{"old content", true, "old content+more"}, Case{"old content", false, "+more"},
                          Case{"", false, "+more"}, Case{nullptr, false, "+more"}, Case{"", true, "+more"}}) {
        SCOPED_TRACE(std::string(c.append ? "append to " : "write over ") + (c.before ? "\"" + std::string(c.before) + "\"" : "no file"));
        // The rows share one path, so what the row before wrote must go first; otherwise the row
        // without a file would find one.
        std::filesystem::remove(path);
        if (c.before) filestest::writeFile(path, c.before);
        auto out = OutputStream::toFileAtPath(path, c.append);
        out->open();
        EXPECT_EQ(out->write(reinterpret_cast<const std::uint8_t*>("+more"), 5), 5);
        out->close();
        // The file is read after close, when everything written must have reached it.
        EXPECT_EQ(filestest::readFile(path), c.expected);
    }
    auto memory = OutputStream::toMemory();
    memory->open();
    EXPECT_EQ(memory->write(reinterpret_cast<const std::uint8_t*>("ab"), 2), 2);
    EXPECT_EQ(memory->write(reinterpret_cast<const std::uint8_t*>("cd"), 2), 2);
    // Successive writes join up in memory, and the data can be read while the stream is still
    // open.
    EXPECT_EQ(memory->data().view(), "abcd");
}

}  // namespace
}  // namespace plat
