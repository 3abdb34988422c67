/*
 * Compares the font set behind the shared text context with one built here from the same files.
 * The test takes the folders from the context's own fontconfig configuration, lists and sorts the
 * files in them, adds these one at a time to a second configuration, and compares the two
 * application sets as lists of text.
 */
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics/TextEngine.h"

namespace {

std::vector<std::string> describe(FcFontSet* set) {
    std::vector<std::string> out;
    // A null set, which fontconfig gives when no application font was added, yields an empty list.
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* text = FcNameUnparse(set->fonts[i]);
        out.emplace_back(reinterpret_cast<const char*>(text));
        std::free(text);
    }
    return out;
}

// The faces the text set-up reads (several files at once) are the ones fontconfig's own
// file-by-file call makes of the configured folders, pattern for pattern and in the same order.
TEST(FontSetup, ReadsTheFacesFontconfigMakesFileByFile) {
    std::lock_guard lock(plat::textengine::mutex());
    FcConfig* config = pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(pango_context_get_font_map(plat::textengine::context())));
    ASSERT_NE(config, nullptr);

    std::vector<std::filesystem::path> files;
    FcStrList* dirs = FcConfigGetFontDirs(config);
    while (FcChar8* dir = FcStrListNext(dirs)) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(reinterpret_cast<const char*>(dir), ec))
            if (entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    FcStrListDone(dirs);
    // Folders are listed in no fixed order, and the comparison at the end is sensitive to order.
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 1u);

    FcConfig* plain = FcConfigCreate();
    FcConfigSetSysRoot(plain, nullptr);
    for (const auto& f : files) FcConfigAppFontAddFile(plain, reinterpret_cast<const FcChar8*>(f.c_str()));
    // Copied into strings before the destroy below, which frees the set along with its
    // configuration.
    const std::vector<std::string> expected = describe(FcConfigGetFonts(plain, FcSetApplication));
    FcConfigDestroy(plain);

    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(describe(FcConfigGetFonts(config, FcSetApplication)), expected);
}

}  // namespace
