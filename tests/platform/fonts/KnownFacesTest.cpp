/*
 * Holds the face descriptions recorded at build time against a new fontconfig scan of the same
 * files. A record is looked up by path, size and modification time; the first test wants each
 * listed file to have one that equals the scan, and the second wants no answer once one of the
 * three differs.
 */
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/graphics/FontFiles.h"

namespace {

using plat::fontfiles::modifiedNs;

// What the build recorded must be what a scan finds now, face for face, or text would measure
// and draw with faces that are not the files'.
TEST(KnownFaces, EachIsWhatAScanOfItsFileFinds) {
    const std::vector<std::string> files = plat::fontfiles::list();
    ASSERT_FALSE(files.empty());
    FcConfig* fresh = FcConfigCreate();
    for (const std::string& file : files) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        const std::vector<const char*> known = plat::fontfiles::knownFaces(file, st.st_size, modifiedNs(st));
        EXPECT_FALSE(known.empty()) << file << " was not recorded by the build";
        FcFontSet* before = FcConfigGetFonts(fresh, FcSetApplication);
        // One configuration collects the faces of all files, so this file's faces start where the
        // earlier ones end: after files with three faces in total, its first is at index 3. The
        // set is null before the first file.
        const int first = before ? before->nfont : 0;
        FcConfigAppFontAddFile(fresh, reinterpret_cast<const FcChar8*>(file.c_str()));
        FcFontSet* scanned = FcConfigGetFonts(fresh, FcSetApplication);
        ASSERT_NE(scanned, nullptr);
        if (known.empty()) continue;
        ASSERT_EQ(static_cast<std::size_t>(scanned->nfont - first), known.size()) << file;
        for (std::size_t i = 0; i < known.size(); ++i) {
            // The parsed pattern belongs to this test and is destroyed below; the scanned one
            // belongs to the configuration.
            FcPattern* recorded = FcNameParse(reinterpret_cast<const FcChar8*>(known[i]));
            ASSERT_NE(recorded, nullptr) << file;
            EXPECT_TRUE(FcPatternEqual(recorded, scanned->fonts[first + static_cast<int>(i)])) << file << " face " << i;
            FcPatternDestroy(recorded);
        }
    }
    FcConfigDestroy(fresh);
}

TEST(KnownFaces, AFileNotAsTheBuildReadItIsScanned) {
    const std::string file = plat::fontfiles::list().front();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    struct Case {
        const char* what;
        std::string path;
        long long size;
        long long modified;
    };
    const Case cases[] = {
        {"another size", file, st.st_size + 1, modifiedNs(st)},
        {"another time", file, st.st_size, modifiedNs(st) + 1},
        {"another path", file + ".copy", st.st_size, modifiedNs(st)},
    };
    // The unchanged triple must be known, or the empty answers below would prove nothing.
    ASSERT_FALSE(plat::fontfiles::knownFaces(file, st.st_size, modifiedNs(st)).empty());
    for (const Case& c : cases) EXPECT_TRUE(plat::fontfiles::knownFaces(c.path, c.size, c.modified).empty()) << c.what;
}

}  // namespace
