/*
 * Parses a loaded body as JSON and returns the document, or an error with its reason. makeParser()
 * wraps jsonFromBytes() in a closure without state, so a load depends on nothing in the source
 * object.
 */
#include "engine/data/KXJsonSource.h"

#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/KXLog.h"
#include "engine/http/KXMadeBounds.h"
#include "platform/runtime/Format.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXJsonSource, kx::KXPlistSource) {}

// Failure shows as an absent value; the reason is written only when the caller passes a place for
// it.
Value KXJsonSource::jsonFromBytes(const Data& bytes, std::string* failure) {
    // Valid UTF-8 is parsed in place; anything else is read as text first (textFromBytes).
    std::string converted;
    std::string_view text = bytes.view();
    // The view points into "converted", which therefore has to outlive the parsing.
    if (!plat::isValidUTF8(text)) text = converted = textFromBytes(bytes);
    if (text.empty()) {
        _KXLogVerbose(3, "Empty JSONValue");
        if (failure) *failure = "Empty JSONValue";
        return {};
    }
    // Counted while the values are made: the bytes' own bound leaves room for thirty times their
    // size in values.
    plat::MadeBound bound = KXBodyBounds::madeBoundFor(KXBodyPurpose::DataSource);
    JZJsonParser parser;
    parser.setMadeBound(&bound);
    Value document = parser.objectWithString(text);
    // A passed bound and bad syntax can both leave the document absent, so the bound is asked
    // first to tell them apart.
    if (document.isAbsent() && bound.passed()) {
        const std::string refusal = "Document refused: " + KXBodyBounds::madeRefusal(KXBodyPurpose::DataSource, bound);
        _KXLogVerbose(1, "%@", Value(refusal));
        if (failure) *failure = refusal;
    } else if (document.isAbsent()) {
        KXLogConsole(format("-JSONValue failed. Error trace is: %@", parser.errorTraceDescription()) + "\n");
        _KXLogVerbose(1, "Invalid JSONValue");
        if (failure) *failure = "Invalid JSONValue";
    }
    return document;
}

KXDataSourceBase::Parser KXJsonSource::makeParser() {
    // The second argument goes unread: the text is worked out from the bytes alone.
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
