#include "platform/graphics/TextEngine.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include "platform/foundation/Thread.h"
#include "platform/graphics/FontFiles.h"
#include "platform/runtime/Exception.h"

namespace plat::textengine {
namespace {

// platform/graphics/fonts.conf, compiled in: the machine's own font configuration is never read.
const char kFontsConf[] =
#include "platform/graphics/FontsConf.inc"
    ;

#include "platform/graphics/KnownFaces.inc"
#include "platform/runtime/Lock.h"

struct Engine {
    FcConfig* config = nullptr;
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;
    std::map<std::tuple<std::string, bool, bool>, FaceMetrics> metrics;
};

[[noreturn]] void fail(const std::string& why) {
    kx::throwException(kx::kNSInternalInconsistencyException, "text: " + why);
}

// Adds the faces the build recorded for `file`, all or none; false if there are none to add.
bool addKnownFaces(FcFontSet& faces, const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    const std::vector<const char*> known = fontfiles::knownFaces(file, st.st_size, fontfiles::modifiedNs(st));
    std::vector<FcPattern*> parsed;
    for (const char* text : known) {
        FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(text));
        if (!p) break;
        parsed.push_back(p);
    }
    if (parsed.empty() || parsed.size() != known.size()) {
        for (FcPattern* p : parsed) FcPatternDestroy(p);
        return false;
    }
    for (FcPattern* p : parsed) {
        if (!FcFontSetAdd(&faces, p)) FcPatternDestroy(p);
    }
    return true;
}

Engine* makeEngine() {
    auto* e = new Engine;
    e->config = FcConfigCreate();
    // Font paths are read from the real root, whatever FONTCONFIG_SYSROOT says.
    if (e->config) FcConfigSetSysRoot(e->config, nullptr);
    if (!e->config || !FcConfigParseAndLoadFromMemory(e->config, reinterpret_cast<const FcChar8*>(kFontsConf), FcTrue)) {
        fail("the font configuration could not be loaded");
    }
    // The configuration names no folder, so that making it the process's current one (below)
    // scans nothing; the faces of the two packages' folders are added file by file, in name
    // order: scanning the folders as a whole would read and write fontconfig's cache files,
    // which belong to the machine. The first file made the configuration's set of faces; a
    // file the build recorded, unchanged since, joins it without being scanned.
    FcFontSet* faces = nullptr;
    for (const std::string& file : fontfiles::list()) {
        if (faces && addKnownFaces(*faces, file)) continue;
        FcConfigAppFontAddFile(e->config, reinterpret_cast<const FcChar8*>(file.c_str()));
        faces = FcConfigGetFonts(e->config, FcSetApplication);
    }
    // Font files are pinned by the packages; nothing is rescanned while the program runs.
    FcConfigSetRescanInterval(e->config, 0);
    FcFontSet* fonts = FcConfigGetFonts(e->config, FcSetApplication);
    if (!fonts || fonts->nfont == 0) {
        fail("no fonts found; install fonts-liberation2 and fonts-dejavu-core");
    }

    // Made the process's current configuration before the font map exists: the map's first
    // use otherwise waits for fontconfig to load the machine's configuration and to read its
    // font caches, none of which text uses.
    FcConfigSetCurrent(e->config);
    e->fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!e->fontMap) fail("no FreeType font map");
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(e->fontMap), e->config);
    // One unit is one point, as on the platform.
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(e->fontMap), 72.0);

    e->context = pango_font_map_create_context(e->fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    // Hinted metrics would round advances to whole pixels and make widths depend on size steps.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(e->context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(e->context, FALSE);
    // The default language comes from the process locale; fix it so fallback choices do not.
    pango_context_set_language(e->context, pango_language_from_string("en"));
    return e;
}

Engine& engine() {
    static Engine* e = makeEngine();
    return *e;
}

}  // namespace

void prepareInBackground() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without a thread (none to be had, or the application ending) the first use makes it.
        plat::Thread::detach("Text engine set-up", [] {
            // A set-up that fails is made again, and fails aloud, on the first use.
            try {
                engine();
            } catch (...) {
            }
        });
    });
}

plat::Mutex& mutex() {
    static plat::Mutex m;
    return m;
}

PangoContext* context() { return engine().context; }

PangoFontDescription* newDescription(const Face& face, double size) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family_static(d, face.family);
    pango_font_description_set_weight(d, face.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, face.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    return d;
}

FaceMetrics faceMetrics(const Face& face) {
    Engine& e = engine();
    auto key = std::make_tuple(std::string(face.family), face.bold, face.italic);
    if (auto it = e.metrics.find(key); it != e.metrics.end()) return it->second;

    PangoFontDescription* d = newDescription(face, 100);
    PangoFont* font = pango_font_map_load_font(e.fontMap, e.context, d);
    pango_font_description_free(d);
    if (!font) fail(std::string("no font for ") + face.family);

    // The installed face must be the one asked for, or every measurement would be off.
    PangoFontDescription* got = pango_font_describe(font);
    const char* gotFamily = pango_font_description_get_family(got);
    bool same = gotFamily && std::strcmp(gotFamily, face.family) == 0;
    pango_font_description_free(got);
    if (!same) {
        g_object_unref(font);
        fail(std::string("the face ") + face.family + " is not installed (fonts-liberation2)");
    }

    // Read the face's tables in font units rather than through the scaled font.
    hb_face_t* hbFace = hb_font_get_face(pango_font_get_hb_font(font));
    hb_font_t* raw = hb_font_create(hbFace);
    unsigned upem = hb_face_get_upem(hbFace);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(raw, &ext);
    hb_font_destroy(raw);
    g_object_unref(font);

    FaceMetrics m;
    m.ascender = double(ext.ascender) / upem;
    m.descender = double(ext.descender) / upem;
    m.lineGap = double(ext.line_gap) / upem;
    e.metrics.emplace(std::move(key), m);
    return m;
}

}  // namespace plat::textengine

std::vector<const char*> plat::fontfiles::knownFaces(const std::string& path, long long size, long long modifiedNs) {
    std::vector<const char*> out;
    if (FcGetVersion() != textengine::kKnownFacesFontconfig) return out;
    for (const KnownFace* face = textengine::kKnownFaces; face->path; ++face) {
        if (path == face->path && size == face->size && modifiedNs == face->modifiedNs) out.push_back(face->pattern);
    }
    return out;
}
