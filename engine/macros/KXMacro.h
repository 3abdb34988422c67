#pragma once
// One macro occurrence found in a text: the command token searched for ("$PROMPT("), its
// argument's id and, when one was given, its display format.
#include <optional>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class KXMacro : public Object {
    KX_DECLARE_CLASS(KXMacro)

public:
    std::optional<std::string> type;
    std::optional<std::string> uid;
    std::optional<std::string> format;

    // The macro text rebuilt ("$PROMPT(name)", "$PROMPT(name,n[$])"); absent without a type.
    Value macroDescription() const;
    std::string descriptionText() const override;
};

}  // namespace kx
