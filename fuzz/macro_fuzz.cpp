// Macros in configured texts (a downloaded configuration is as hostile as its server): the
// parsed form gives back the text it was cut from, and resolving it, with every kind the engine
// knows, with the key forms and with collected values, ends without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/macros/KXMacroManager.h"
#include "engine/macros/KXMacroTemplate.h"
#include "fuzz/FuzzEngine.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace {

void prepareOnce() {
    static const bool ready = [] {
        kxfuzz::prepareEngine("kx-macro-fuzz");
        kx::KXMacroManager::sharedInstance()->setValueForVar(
            kx::Value(kx::Dictionary::of({{"b", kx::Value(3)}, {"t", "text"}})), "a");
        return true;
    }();
    (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    prepareOnce();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The cut loses nothing and invents nothing: its pieces are the text.
    const auto parsed = kx::KXMacroTemplate::parse(text);
    std::string joined;
    for (const auto& segment : parsed->segments) joined += segment.raw;
    if (joined != text) std::abort();
    for (std::uint32_t i : parsed->order)
        if (i >= parsed->segments.size() || parsed->segments[i].type == 0) std::abort();

    const auto& macros = kx::KXMacroManager::sharedInstance();
    static const kx::Value item(kx::Dictionary::of({{"title", "T $ITEM(title)"},
                                                    {"n", kx::Value(12.5)},
                                                    {"when", kx::Value(kx::Date::fromUnix(1e9))},
                                                    {"flag", kx::Value(true)},
                                                    {"list", kx::Value(kx::Array::of({"x", "y"}))}}));
    const kx::Value string{std::string(text)};
    macros->resolveMacroWithItemAndKeyIncludeLookups(string, item, kx::Value("title"), false);
    macros->processMacroStringWithItemForType(string, item, kx::KXMacroTemplate::kTypeItem);
    static const kx::Ref<kx::Dictionary> values =
        kx::Dictionary::of({{"p1", "answer"}, {"n", kx::Value(3)}, {"d", kx::Value(kx::Date::fromUnix(0))}});
    macros->resolvePromptMacrosInStringWithValues(text, values);
    macros->resolveLookupMacrosInStringWithValues(text, values);
    macros->resolveNextPromptMacroWithValue(text, kx::Value("v"));
    macros->getMacrosForCommandFromString("$ITEM(", text);
    return 0;
}
