/*
 * Pins down how path strings are taken apart, joined, split and tilde-expanded, using tables of
 * inputs and exact results. The functions are given text alone, and the expected values fix how
 * they treat repeated slashes, trailing slashes, the root and the empty path. Appending an
 * extension can fail, which shows as std::nullopt.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/PathString.h"

namespace {

TEST(PathString, ComponentsAndExtensions) {
    // Trailing slashes do not count, so "/tmp/" has last component "tmp" and parent "/". A leading
    // dot starts no extension (".profile"), nor does a dot in a directory name. Just the last dot
    // splits: "a//b..c" gives "c" and leaves "a/b.", with the doubled slash collapsed. "name." has
    // an empty extension, yet deleting it still drops the dot.
    struct Case {
        const char* path;
        const char* last;
        const char* extension;
        const char* withoutExtension;
        const char* withoutLast;
    } cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "tiff", "/tmp/scratch", "/tmp"},
        {"/tmp/scratch", "scratch", "", "/tmp/scratch", "/tmp"},
        {"/tmp/", "tmp", "", "/tmp", "/"},
        {"/tmp", "tmp", "", "/tmp", "/"},
        {"scratch.bundle/", "scratch.bundle", "bundle", "scratch", ""},
        {"/", "/", "", "/", "/"},
        {"", "", "", "", ""},
        {".profile", ".profile", "", ".profile", ""},
        {"/home/.profile", ".profile", "", "/home/.profile", "/home"},
        {"a//b..c", "b..c", "c", "a/b.", "a"},
        {"/tmp/x.tar.gz", "x.tar.gz", "gz", "/tmp/x.tar", "/tmp"},
        {"host.com/dir.d/file", "file", "", "host.com/dir.d/file", "host.com/dir.d"},
        {"name.", "name.", "", "name", ""},
    };
    for (const auto& c : cases) {
        // Four checks share a row, so the trace tells which path failed.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(plat::lastPathComponent(c.path), c.last);
        EXPECT_EQ(plat::pathExtension(c.path), c.extension);
        EXPECT_EQ(plat::stringByDeletingPathExtension(c.path), c.withoutExtension);
        EXPECT_EQ(plat::stringByDeletingLastPathComponent(c.path), c.withoutLast);
    }
}

TEST(PathString, Appending) {
    // Exactly one slash joins the parts, whichever side already has one. An empty base adds none,
    // so the result stays relative.
    struct Case {
        const char* path;
        const char* component;
        const char* expected;
    } cases[] = {
        {"/tmp", "scratch.tiff", "/tmp/scratch.tiff"},
        {"/tmp/", "scratch.tiff", "/tmp/scratch.tiff"},
        {"/", "scratch.tiff", "/scratch.tiff"},
        {"", "scratch.tiff", "scratch.tiff"},
        {"a", "/b//c/", "a/b/c"},
        {"a", "", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::stringByAppendingPathComponent(c.path, c.component), c.expected) << c.path;

    EXPECT_EQ(plat::stringByAppendingPathExtension("/tmp/scratch.old", "tiff"), "/tmp/scratch.old.tiff");
    // The trailing slash goes before the extension is added; otherwise the result would be
    // "/tmp/.tiff".
    EXPECT_EQ(plat::stringByAppendingPathExtension("/tmp/", "tiff"), "/tmp.tiff");
    EXPECT_EQ(plat::stringByAppendingPathExtension("scratch", ""), "scratch");
    // There is no result when the path has no name to extend, or when the extension itself
    // contains a slash.
    EXPECT_EQ(plat::stringByAppendingPathExtension("", "tiff"), std::nullopt);
    EXPECT_EQ(plat::stringByAppendingPathExtension("/", "tiff"), std::nullopt);
    EXPECT_EQ(plat::stringByAppendingPathExtension("a", "b/c"), std::nullopt);
}

TEST(PathString, SplittingAndTilde) {
    using V = std::vector<std::string>;
    // The parentheses around V{...} are needed because the preprocessor would take the commas
    // inside the braces as macro argument separators.
    EXPECT_EQ(plat::pathComponents("tmp/scratch"), (V{"tmp", "scratch"}));
    EXPECT_EQ(plat::pathComponents("/tmp//scratch"), (V{"/", "tmp", "scratch"}));
    // A trailing slash is kept here as a final "/" component, although lastPathComponent ignores
    // it.
    EXPECT_EQ(plat::pathComponents("/tmp/"), (V{"/", "tmp", "/"}));
    EXPECT_EQ(plat::pathComponents("/"), (V{"/"}));
    EXPECT_EQ(plat::pathComponents(""), V{});

    EXPECT_EQ(plat::stringByExpandingTildeInPath("~/Documents/a", "/home/u"), "/home/u/Documents/a");
    EXPECT_EQ(plat::stringByExpandingTildeInPath("~", "/home/u/"), "/home/u");
    // Expansion applies to a leading "~" that stands alone or before a slash; a user name after it
    // leaves the path unchanged.
    EXPECT_EQ(plat::stringByExpandingTildeInPath("~bob/x", "/home/u"), "~bob/x");
    EXPECT_EQ(plat::stringByExpandingTildeInPath("/a/~", "/home/u"), "/a/~");
}

}  // namespace
