#pragma once
// What the arguments of a method a configuration calls by name must be: each parameter's name
// (what the argument is), its kind, and whether the method needs it. A class describes them
// where it registers the method:
//
//   KX_CLASS(KXFoo, kx::Object) {
//       kx::methodTaking(c, "startTimer:", &KXFoo::startTimer, {{"interval", kx::ArgumentKind::Number}});
//   }
//
// A call by name (an invoke-method action) fits its arguments to them before the method runs
// (fitArguments), and the reference lists them with each method. Kept beside the class table,
// not in it: only the classes a configuration calls into describe their methods.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Class.h"

namespace kx {

enum class ArgumentKind : std::uint8_t {
    Any,         // whatever is given
    Text,        // text; a number is taken as its text
    Number,      // a finite number, or text that reads whole as one
    Boolean,     // YES or NO, a number, or the text YES, NO, true, false, 1 or 0
    Date,        // a date, or text (the method reads it as a date)
    Dictionary,  // a dictionary
    Array,       // an array
    Record,      // an instance of the class `recordClass` names
};

struct MethodParameter {
    MethodParameter() = default;
    MethodParameter(std::string name_, ArgumentKind kind_, bool required_ = true, std::string recordClass_ = {})
        : name(std::move(name_)), kind(kind_), required(required_), recordClass(std::move(recordClass_)) {}

    std::string name;  // empty for an argument no class described
    ArgumentKind kind = ArgumentKind::Any;
    // A required argument that is missing (none, or empty text) refuses the call.
    bool required = true;
    std::string recordClass;
};

namespace detail {
void describeMethod(const Class& (*cls)(), std::string selector, int arity, std::vector<MethodParameter> parameters);
}

// Registers the method (as ClassBuilder::method) with what its arguments must be, one for each.
template <class C, class F>
ClassBuilder<C>& methodTaking(ClassBuilder<C>& c, std::string selector, F fn, std::vector<MethodParameter> parameters) {
    c.method(selector, fn);
    detail::describeMethod(&C::staticClass, std::move(selector), detail::MemberFn<F>::arity, std::move(parameters));
    return c;
}

// The parameters of the method `cls` answers `selector` with, one for each argument: as the
// class that registered the method (or the nearest class above `cls` that did) described them;
// an argument not described is any value, not needed, and has no name.
std::vector<MethodParameter> parametersOf(const Class& cls, const Method& method);

// How the reference and a refusal name a parameter's kind: "text", "a number", "a KXRect", ...
std::string argumentKindName(const MethodParameter& parameter);

// Fits the arguments of a call by name (one for each of the method's parameters, none where not
// given) to what the method takes, before it runs: text given as a number becomes that text.
// Empty when they fit; otherwise why the first that does not fit is refused, naming the action's
// parameter that carried it ("parameter", or "parameter1" and "parameter2" for two), what the
// argument is and the kind it takes: "parameter (interval) takes a number, not the text "soon"".
std::string fitArguments(const Class& cls, const Method& method, std::vector<Value>& args);

}  // namespace kx
