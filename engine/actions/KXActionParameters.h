#pragma once
// The parameters each action type knows, as its table lists them: name, kind, required flag and
// the kind of text a value of it is (a URL, a script), which decides how the values its macros
// resolve to go into it. A parameter whose text kind is the method's ("parameter" of the invoke
// types) takes it from the table of methods below.
#include <string>
#include <string_view>
#include <vector>

#include "engine/macros/KXTextKind.h"

namespace kx {

struct KXActionParameter {
    std::string name;
    char kind = 'S';  // S string, A array, D dictionary, U unknown
    bool required = false;
    KXTextKind text = KXTextKind::Text;
    bool textByMethod = false;
};

// The codes the table knows, in its order.
std::vector<int> KXActionParameterCodes();
// The parameters of the type, in registration order; none for a code the table does not know.
std::vector<KXActionParameter> KXActionParametersForCode(int code);

struct KXMethodParameter {
    std::string_view method;
    std::string_view parameter;
    KXTextKind text;
};
// The methods configurations call by name whose parameters are texts of a kind of their own.
const std::vector<KXMethodParameter>& KXMethodParameterTexts();

// The kind of text the parameter's values are for the type, given the method the action calls.
KXTextKind KXActionParameterText(int code, std::string_view name, std::string_view method);

// Whether the parameter's configured text writes line breaks as backslash-n and backslash-r pairs
// (a popup's message, a mail's body, a browser's or a map's query values): they are replaced in
// the configured text before its values go in, so that a value's own pair shows as it is typed.
bool KXActionParameterTakesEscapes(int code, std::string_view name);

}  // namespace kx
