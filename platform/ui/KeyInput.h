#pragma once
// What the keyboard talks to: the views that take typing (text fields and text views), the
// text input traits they carry, and typing a string key by key.
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Text.h"

namespace plat {

// Values as the platform's.
enum class KeyboardType {
    Default = 0, ASCIICapable = 1, NumbersAndPunctuation = 2, URL = 3, NumberPad = 4, PhonePad = 5,
    NamePhonePad = 6, EmailAddress = 7, DecimalPad = 8,
};
enum class ReturnKeyType {
    Default = 0, Go = 1, Google = 2, Join = 3, Next = 4, Route = 5, Search = 6, Send = 7, Yahoo = 8, Done = 9,
    EmergencyCall = 10,
};
enum class TextAutocapitalizationType { None = 0, Words = 1, Sentences = 2, AllCharacters = 3 };
enum class TextAutocorrectionType { Default = 0, No = 1, Yes = 2 };

class KeyInput {
public:
    virtual ~KeyInput() = default;
    virtual bool hasText() const = 0;
    // One keystroke or one paste: the text replaces the selection. "\n" is the return key.
    virtual void insertText(std::string_view text) = 0;
    // The delete key: removes the selection, or the character before the insertion point.
    virtual void deleteBackward() = 0;
};

// Editing the text of a view that takes typing; ranges count UTF-16 units.
// The selection kept inside `text`: one not found is the insertion point at the end.
Range selectionWithinText(const std::string& text, Range selection);
// What the delete key removes: the selection, or the composed character before the insertion
// point; nothing at the start.
std::optional<Range> rangeDeletedBackward(const std::string& text, Range selection);
// Puts `replacement` in place of `range` and returns the insertion point after it.
Range replaceTextInRange(std::string& text, Range range, std::string_view replacement);

// Types the text one character (composed sequence) at a time, as a user would; line breaks
// press the return key.
void typeText(KeyInput& input, std::string_view text);
// Types into whatever holds the first-responder place; false (and nothing typed) when that
// takes no typing or nothing holds it.
bool typeIntoFirstResponder(std::string_view text);
// Empties whatever holds the first-responder place as a user would (all selected, then the
// delete key): none when that takes no typing or nothing holds it, false when the text stayed.
std::optional<bool> clearFirstResponder();

}  // namespace plat
