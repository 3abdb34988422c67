#include "platform/ui/KeyInput.h"

#include "platform/foundation/Text.h"
#include "platform/ui/Responder.h"

namespace plat {

void typeText(KeyInput& input, std::string_view text) {
    std::size_t length = utf16Length(text);
    std::size_t at = 0;
    while (at < length) {
        Range r = rangeOfComposedCharacterSequenceAtIndex(text, at);
        if (!r.found() || r.length == 0) break;
        std::string key = substringWithRange(text, r);
        // A return typed as CR or CR LF reaches the view as one line feed.
        input.insertText(key == "\r\n" || key == "\r" ? std::string("\n") : key);
        at = r.end();
    }
}

bool typeIntoFirstResponder(std::string_view text) {
    auto responder = Responder::currentFirstResponder();
    auto* input = dynamic_cast<KeyInput*>(responder.get());
    if (!input) return false;
    typeText(*input, text);
    return true;
}

}  // namespace plat
