#include "engine/ui/KXUserInterface.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/graphics/Font.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {

// Fonts are immutable and a layout asks for the same few faces and sizes for every row, so
// each face and size is made once. A face the platform lacks is remembered as null.
Ref<plat::Font> fontNamed(const std::string& name, double size) {
    static plat::Mutex lock;
    // Never destroyed: text is drawn and measured on threads the application detached, which may
    // run while static objects are torn down at exit.
    static auto& fonts = *new std::unordered_map<std::string, Ref<plat::Font>>();
    std::lock_guard guard(lock);
    std::string key = name;
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    auto it = fonts.find(key);
    if (it != fonts.end()) return it->second;
    Ref<plat::Font> font = plat::Font::fontWithNameSize(name, size);
    fonts.emplace(std::move(key), font);
    return font;
}

}  // namespace

float KXUserInterface::getFontSizeFromElementSize(int size) {
    switch (size) {
        case -1: return 0;
        case -2: return 11;
        case -3: return 14;
        case -4: return 18;
        case -5: return 24;
        case -6: return 28;
        default: return size >= 1 ? static_cast<float>(size) : 18;
    }
}

Ref<plat::Font> KXUserInterface::getFontFromSize(int size) {
    double s = getFontSizeFromElementSize(size);
    if (Ref<KXStyle> global = KXStyleManager::sharedInstance()->getStyle(Value("global"))) {
        if (!global->fontNameText().empty()) {
            if (auto font = fontNamed(global->fontNameText(), s)) return font;
        }
    }
    return fontNamed("Helvetica-Bold", s);
}

Ref<plat::Font> KXUserInterface::getFontFromStyle(const KXStyle* style) {
    Ref<KXStyle> global;
    if (!style) {
        global = KXStyleManager::sharedInstance()->getStyle(Value("global"));
        style = global.get();
    }
    double s = 18;
    if (style && style->fontSize_ != 0) s = getFontSizeFromElementSize(checkedInteger<int>(style->fontSize_));
    if (style && !style->fontNameText().empty()) {
        if (auto font = fontNamed(style->fontNameText(), s)) return font;
    }
    return fontNamed("Helvetica", s);
}

Ref<plat::Font> KXUserInterface::getFontFromStyleId(const Value& styleId) {
    auto manager = KXStyleManager::sharedInstance();
    Ref<KXStyle> style = manager->getStyle(styleId);
    if (!style) style = manager->getStyle(Value("global"));
    return getFontFromStyle(style.get());
}

}  // namespace kx
