#pragma once
// The one road by which a screen's keys are set by name, whoever sets them: the screen's
// definition, the context an action or a drill-down gives it, its overrides, the properties set
// on it while it is shown (applyProperties:, prevAndApplyProperties:, nextAndApplyProperties:)
// and a setter a configuration calls by name (setTitleTemplate:). Each value is fitted to what
// its key takes, as a method's argument is fitted to its parameter: a flag YES or NO, a whole
// number, a number, text (a number is taken as its text), a date, data; a key the screen reads
// as a number once its macros resolve (timerInterval) takes text that reads as one. A value is
// never read for macros here: whoever gave it resolved it once, each value placed as the key's
// kind reads it (KXScreenMacroKeys.h), and the screen resolves its own templates when it draws.
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Object.h"

namespace kx {

class Class;
class Dictionary;

// Why the key (a key path: the last key fitted to the object the path leads to) takes no such
// value, as one line's end: `the key "fadeOnRotate" takes YES or NO, not the text "maybe"`.
// None when it fits. A flag that is no flag does not fit here.
std::optional<std::string> KXScreenKeyRefusal(Object& screen, std::string_view keyPath, const Value& value);
// The first key of `keys` that does not fit, and why; none when all fit.
std::optional<std::string> KXScreenKeysRefusal(Object& screen, const Ref<Dictionary>& keys);

// Sets each key, fitted (the null placeholder sets nil). A key the screen lacks, or a value its
// key does not take, is passed over with one line naming the screen, the key and why, and the
// keys after it still apply; a flag that is not YES or NO is NO with a line, as every flag a
// configuration gives is.
void KXSetScreenKeys(Object& screen, const Ref<Dictionary>& keys);

// The key a one-argument setter of the class sets ("setTitle:" sets "title"), where the class
// has the key and may set it; none for any other selector.
std::optional<std::string> KXSetterKey(const Class& cls, std::string_view selector);

// A setter called by name: the key is set only when the value fits; else nothing is set and
// the answer is why, for the run that called it to fail with.
std::optional<std::string> KXSetScreenKeyByName(Object& screen, std::string_view key, const Value& value);

}  // namespace kx
