#pragma once
// One parser and one writer behind a single object; a failed operation copies the component's
// error trace here, and the forms with an error argument also hand back its last error.
#include <optional>
#include <string>
#include <string_view>

#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/JZJsonWriter.h"

namespace kx {

class Error;

class JZJSON : public JZJsonBase {
public:
    JZJSON();

    // Reads the parser's limit; setting reaches both components.
    std::uint32_t maxDepth() const override { return parser_.maxDepth(); }
    void setMaxDepth(std::uint32_t depth) override;
    bool humanReadable() const { return writer_.humanReadable(); }
    void setHumanReadable(bool value) { writer_.setHumanReadable(value); }
    bool sortKeys() const { return writer_.sortKeys(); }
    void setSortKeys(bool value) { writer_.setSortKeys(value); }

    std::optional<std::string> stringWithObject(const Value& value);
    std::optional<std::string> stringWithFragmentError(const Value& value, Ref<Error>* error);
    std::optional<std::string> stringWithObjectError(const Value& value, Ref<Error>* error);
    std::optional<std::string> stringWithObjectAllowScalarError(const Value& value, bool allowScalar, Ref<Error>* error);

    Value objectWithString(std::optional<std::string_view> text);
    Value fragmentWithStringError(std::optional<std::string_view> text, Ref<Error>* error);
    Value objectWithStringError(std::optional<std::string_view> text, Ref<Error>* error);
    Value objectWithStringAllowScalarError(std::optional<std::string_view> text, bool allowScalar, Ref<Error>* error);

private:
    // Takes over the component's trace; hands back its last error when asked.
    void adoptTrace(const JZJsonBase& component, Ref<Error>* error);

    JZJsonParser parser_;
    JZJsonWriter writer_;
};

}  // namespace kx
