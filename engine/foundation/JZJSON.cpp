/*
 * Hands each JSON call to one parser or one writer, then takes that component's errors into this
 * object's own trace. The forms that return an error meet in two methods, one for each direction,
 * where a flag decides whether a bare scalar may stand at the top. The trace is replaced after
 * each operation, so it tells only of the latest one.
 */
#include "engine/foundation/JZJSON.h"

#include "platform/runtime/Array.h"
#include "platform/runtime/Error.h"

namespace kx {

JZJSON::JZJSON() {
    setMaxDepth(kDefaultMaxDepth);
}

void JZJSON::setMaxDepth(std::uint32_t depth) {
    JZJsonBase::setMaxDepth(depth);
    parser_.setMaxDepth(depth);
    writer_.setMaxDepth(depth);
}

void JZJSON::adoptTrace(const JZJsonBase& component, Ref<Error>* error) {
    // The local reference keeps the array alive through the loop, which reads it by reference.
    const Ref<Array> copy = component.errorTrace();
    std::vector<Ref<Error>> trace;
    for (const Value& e : *copy) trace.push_back(e.as<Error>());
    // The last error is the outermost and reaches the others through its chain: "[[1" leaves the
    // end of input first, then the outer array's error, which is handed back. An empty trace sets
    // the caller's error to null.
    if (error) *error = trace.empty() ? nullptr : trace.back();
    setErrorTrace(std::move(trace));
}

std::optional<std::string> JZJSON::stringWithObject(const Value& value) {
    auto out = writer_.stringWithObject(value);
    adoptTrace(writer_, nullptr);
    return out;
}

std::optional<std::string> JZJSON::stringWithFragmentError(const Value& value, Ref<Error>* error) {
    return stringWithObjectAllowScalarError(value, true, error);
}

std::optional<std::string> JZJSON::stringWithObjectError(const Value& value, Ref<Error>* error) {
    return stringWithObjectAllowScalarError(value, false, error);
}

std::optional<std::string> JZJSON::stringWithObjectAllowScalarError(const Value& value, bool allowScalar,
                                                                    Ref<Error>* error) {
    auto out = allowScalar ? writer_.stringWithFragment(value) : writer_.stringWithObject(value);
    adoptTrace(writer_, error);
    return out;
}

Value JZJSON::objectWithString(std::optional<std::string_view> text) {
    Value v = parser_.objectWithString(text);
    adoptTrace(parser_, nullptr);
    return v;
}

Value JZJSON::fragmentWithStringError(std::optional<std::string_view> text, Ref<Error>* error) {
    return objectWithStringAllowScalarError(text, true, error);
}

Value JZJSON::objectWithStringError(std::optional<std::string_view> text, Ref<Error>* error) {
    return objectWithStringAllowScalarError(text, false, error);
}

Value JZJSON::objectWithStringAllowScalarError(std::optional<std::string_view> text, bool allowScalar,
                                               Ref<Error>* error) {
    // The text "7" gives a number as a fragment, but an absent value and a fragment error
    // otherwise.
    Value v = allowScalar ? parser_.fragmentWithString(text) : parser_.objectWithString(text);
    adoptTrace(parser_, error);
    return v;
}

}  // namespace kx
