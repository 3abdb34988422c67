#include "engine/foundation/KXHelpers.h"

#include <algorithm>

#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXOneLineText.h"
#include "platform/foundation/Bundle.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Value.h"

namespace kx {

std::string textOf(const Value& v) { return v.isString() ? v.str() : std::string(); }

std::string localized(std::string_view key) { return plat::Bundle::mainBundle()->localizedString(key); }

bool holdsAnyKey(const Dictionary& dictionary, std::initializer_list<const char*> keys) {
    return std::any_of(keys.begin(), keys.end(), [&](const char* key) { return dictionary.contains(key); });
}

std::string oneLineText(std::string text, std::string_view what) {
    // Every character takes at most four bytes: most texts are decided without a look inside.
    if (text.size() <= kMaxOneLineCharacters) return text;
    std::size_t characters = 0;
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && characters++ == kMaxOneLineCharacters) break;
    }
    if (at == text.size()) return text;
    _KXLogVerbose(kKXLogWarning, "The %@ is %@ bytes long, more than one line shows; cut to its first %@ characters.",
                  Value(std::string(what)), Value(text.size()), Value(kMaxOneLineCharacters));
    text.resize(at);
    return text;
}

}  // namespace kx
