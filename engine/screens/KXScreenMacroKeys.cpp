#include "engine/screens/KXScreenMacroKeys.h"

#include <map>

namespace kx {

namespace {

using enum KXTextKind;

// Only keys that are not plain text, or that a class resolves macros in without the name
// "...Template", are named. A key whose text the screen hands to the resource loader (a picture,
// a script, a map's layers) has its macros resolved there: a value a context puts in stays marked
// until the loader places it, once. Never destroyed: screens are configured on threads the
// application detached as well.
const std::map<std::string, std::vector<KXScreenKey>, std::less<>>& screenKeys() {
    static const auto& keys = *new std::map<std::string, std::vector<KXScreenKey>, std::less<>>{
        {"KXViewController",
         {{"timerInterval", Text, true, {}, false, true},
          {"triggerInterval", Text, true, {}, false, true},
          {"bannerContentTemplate", Html, true, "bannerContentIsUrl", true}}},
        {"KXTabBarController", {{"bannerContentTemplate", Html, true, "bannerContentIsUrl", true}}},
        {"KXLayeredImageViewController", {{"backgroundImageUrl", Url, true}, {"foregroundImageUrl", Url, true}}},
        {"KXImageViewController", {{"imageUrl", Url, true}}},
        {"KXImageTabController", {{"imageUrl", Url, true}}},
        {"KXItemListViewController",
         {{"itemBackgroundImageUrl", Url, true}, {"alternatingItemBackgroundImageUrl", Url, true}}},
        {"KXTableViewController",
         {{"itemBackgroundImageUrl", Url, true}, {"alternatingItemBackgroundImageUrl", Url, true}}},
        {"KXMapViewController", {{"locationQuery", Text, true}, {"kmlLayers", Url, true}}},
        {"KXWebViewController",
         {{"contentTemplate", Html, true, "contentIsUrl", true}, {"installJavaScriptFromResource", Url, true}}},
    };
    return keys;
}

bool isTemplateName(std::string_view key) { return key.size() > 8 && key.ends_with("Template"); }

const KXScreenKey* entryFor(const Class& screenClass, std::string_view key) {
    for (const Class* cls = &screenClass; cls; cls = cls->superclass()) {
        for (const KXScreenKey& k : KXScreenKeysOf(cls->name())) {
            if (k.key == key) return &k;
        }
    }
    return nullptr;
}

}  // namespace

const std::vector<KXScreenKey>& KXScreenKeysOf(std::string_view className) {
    static const auto& none = *new std::vector<KXScreenKey>;
    auto found = screenKeys().find(className);
    return found == screenKeys().end() ? none : found->second;
}

bool KXScreenKeyResolvesMacros(const Class& screenClass, std::string_view key) {
    if (isTemplateName(key)) return true;
    const KXScreenKey* entry = entryFor(screenClass, key);
    return entry && entry->macros;
}

bool KXScreenKeyReadsAsNumber(const Class& screenClass, std::string_view key) {
    const KXScreenKey* entry = entryFor(screenClass, key);
    return entry && entry->number;
}

std::optional<KXTextKind> KXScreenKeyKind(const Class& screenClass, std::string_view key, const KXScreenFlagOf& flagOf) {
    if (const KXScreenKey* entry = entryFor(screenClass, key)) {
        if (entry->urlFlag.empty()) return entry->kind;
        std::optional<bool> flag = flagOf ? flagOf(entry->urlFlag) : std::nullopt;
        return flag.value_or(entry->urlFlagDefault) ? Url : entry->kind;
    }
    if (screenClass.property(key)) return Text;
    return std::nullopt;
}

}  // namespace kx
