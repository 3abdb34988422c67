/*
 * Holds the range arithmetic for text editing and the routines that act as a person at the
 * keyboard. Those find the first responder, check that it is a KeyInput, and feed it keystrokes
 * through insertText and deleteBackward, so the view applies its own rules to each.
 */
#include "platform/ui/KeyInput.h"

#include <algorithm>

#include "platform/ui/PersonInput.h"
#include "platform/ui/Responder.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

namespace plat {

Range selectionWithinText(const std::string& text, Range selection) {
    std::size_t length = utf16Length(text);
    if (!selection.found()) selection = Range{length, 0};
    // The location is clamped first, since the unsigned subtraction below would otherwise wrap. In
    // a text of 5 units {3, 10} becomes {3, 2} and {9, 2} becomes {5, 0}.
    selection.location = std::min(selection.location, length);
    selection.length = std::min(selection.length, length - selection.location);
    return selection;
}

std::optional<Range> rangeDeletedBackward(const std::string& text, Range selection) {
    if (selection.length > 0) return selection;
    if (selection.location == 0) return std::nullopt;
    // After a surrogate pair at the start the insertion point is 2; the sequence around unit 1 is
    // {0, 2}, so both halves go together.
    return rangeOfComposedCharacterSequenceAtIndex(text, selection.location - 1);
}

Range replaceTextInRange(std::string& text, Range range, std::string_view replacement) {
    text = substringToIndex(text, range.location) + std::string(replacement) + substringFromIndex(text, range.end());
    return Range{range.location + utf16Length(replacement), 0};
}

void typeText(KeyInput& input, std::string_view text) {
    std::size_t length = utf16Length(text);
    std::size_t at = 0;
    while (at < length) {
        Range r = rangeOfComposedCharacterSequenceAtIndex(text, at);
        // An empty sequence would leave the position where it is and the loop would not end.
        if (!r.found() || r.length == 0) break;
        std::string key = substringWithRange(text, r);
        // A return typed as CR or CR LF reaches the view as one line feed.
        input.insertText(key == "\r\n" || key == "\r" ? std::string("\n") : key);
        at = r.end();
    }
}

bool typeIntoFirstResponder(std::string_view text) {
    auto responder = Responder::currentFirstResponder();
    // A null responder casts to null too, so one test covers both nobody and a view that takes no
    // typing.
    auto* input = dynamic_cast<KeyInput*>(responder.get());
    if (!input) return false;
    notePersonInput();
    typeText(*input, text);
    return true;
}

std::optional<bool> clearFirstResponder() {
    auto responder = Responder::currentFirstResponder();
    auto* input = dynamic_cast<KeyInput*>(responder.get());
    if (!input) return std::nullopt;
    if (!input->hasText()) return true;
    // The whole text selected, then the delete key: the view's delegate is asked as for any
    // keystroke, and may keep the text.
    if (auto* field = dynamic_cast<TextField*>(input)) field->setSelectedRange(Range{0, utf16Length(field->text())});
    else if (auto* view = dynamic_cast<TextView*>(input)) view->setSelectedRange(Range{0, utf16Length(view->text())});
    else return false;
    notePersonInput();
    input->deleteBackward();
    return !input->hasText();
}

}  // namespace plat
