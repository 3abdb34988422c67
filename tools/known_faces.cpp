// Run by the build: records the faces fontconfig finds in each font file text reads, as
// patterns written out, so that the text engine adds a file unchanged since the build from the
// record instead of scanning it (scanning maps the file and works out every character it
// covers: most of the text set-up's time).
//   known_faces FONTS_CONF OUTPUT DEPFILE
// A face is recorded only if its written-out pattern reads back equal; a file that changes
// while it is read is left out. Either way the text engine scans what is not recorded.
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/FontFiles.h"

namespace {

constexpr const char* kDelimiter = "kxface";

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && plat::fontfiles::modifiedNs(a) == plat::fontfiles::modifiedNs(b);
}

std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FONTS_CONF OUTPUT DEPFILE\n", argv[0]);
        return 2;
    }
    const std::string conf = argv[1], output = argv[2], depfile = argv[3];
    FcConfig* config = FcConfigCreate();
    if (!config || !FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue)) {
        std::fprintf(stderr, "known_faces: cannot load %s\n", conf.c_str());
        return 1;
    }
    const std::string closing = std::string(")") + kDelimiter + "\"";
    std::string entries;
    std::vector<std::string> read;
    for (const std::string& file : plat::fontfiles::list()) {
        struct stat before {}, after {};
        if (::stat(file.c_str(), &before) != 0) continue;
        FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
        const int first = set ? set->nfont : 0;
        FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
        read.push_back(file);
        set = FcConfigGetFonts(config, FcSetApplication);
        if (!set || set->nfont == first || ::stat(file.c_str(), &after) != 0 || !sameFile(before, after)) continue;
        std::string faces;
        bool whole = true;
        for (int i = first; i < set->nfont && whole; ++i) {
            FcChar8* text = FcNameUnparse(set->fonts[i]);
            FcPattern* back = text ? FcNameParse(text) : nullptr;
            const std::string pattern = text ? reinterpret_cast<const char*>(text) : "";
            whole = back && FcPatternEqual(back, set->fonts[i]) && pattern.find(closing) == std::string::npos;
            if (back) FcPatternDestroy(back);
            std::free(text);
            faces += "    {\"" + file + "\", " + std::to_string(before.st_size) + ", " +
                     std::to_string(plat::fontfiles::modifiedNs(before)) + ", R\"" + kDelimiter + "(" + pattern + ")" +
                     kDelimiter + "\"},\n";
        }
        if (whole) entries += faces;
    }
    FcConfigDestroy(config);

    const std::string text = "// Written by the build (tools/known_faces.cpp) from the installed font files.\n"
                             "inline constexpr int kKnownFacesFontconfig = " +
                             std::to_string(FcGetVersion()) +
                             ";\n"
                             "inline constexpr plat::fontfiles::KnownFace kKnownFaces[] = {\n" +
                             entries + "    {nullptr, 0, 0, nullptr},\n};\n";
    std::string deps = escaped(output) + ":";
    for (const std::string& file : read) deps += " " + escaped(file);
    deps += " " + escaped(conf) + "\n";
    // Written whole or not at all: a build stopped half-way leaves the last complete record.
    for (const auto& [path, content] : {std::pair{output, text}, std::pair{depfile, deps}}) {
        const std::string partial = path + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << content;
            if (!out.flush()) {
                std::fprintf(stderr, "known_faces: cannot write %s\n", partial.c_str());
                return 1;
            }
        }
        std::error_code ec;
        std::filesystem::rename(partial, path, ec);
        if (ec) {
            std::fprintf(stderr, "known_faces: cannot write %s: %s\n", path.c_str(), ec.message().c_str());
            return 1;
        }
    }
    return 0;
}
