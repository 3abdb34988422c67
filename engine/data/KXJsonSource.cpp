#include "engine/data/KXJsonSource.h"

#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringJSON.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXJsonSource, kx::KXPlistSource) {}

Value KXJsonSource::jsonFromBytes(const Data& bytes, std::string* failure) {
    // Valid UTF-8 is parsed in place; anything else is read as text first (textFromBytes).
    std::string converted;
    std::string_view text = bytes.view();
    if (!plat::isValidUTF8(text)) text = converted = textFromBytes(bytes);
    if (text.empty()) {
        _KXLogVerbose(3, "Empty JSONValue");
        if (failure) *failure = "Empty JSONValue";
        return {};
    }
    Value document = NSStringJSON::JSONValue(text);
    if (document.isAbsent()) {
        _KXLogVerbose(1, "Invalid JSONValue");
        if (failure) *failure = "Invalid JSONValue";
    }
    return document;
}

KXDataSourceBase::Parser KXJsonSource::makeParser() {
    return [](const Value& data, const Value&) {
        LoadOutcome outcome;
        std::string failure;
        outcome.result = jsonFromBytes(*data.data(), &failure);
        if (outcome.result.isAbsent()) {
            outcome.failed = true;
            outcome.error = Error::make("KXDataSourceErrorDomain", 5, failure);
        }
        return outcome;
    };
}

}  // namespace kx
