/*
 * Parses JSON text with a JZJsonParser made for the one call, which also holds the error trace
 * that is logged when nothing comes out.
 */
#include "engine/foundation/NSStringJSON.h"

#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/KXLog.h"
#include "platform/runtime/Format.h"

namespace kx::NSStringJSON {

Value JSONValue(std::string_view text, plat::MadeBound* bound) {
    JZJsonParser parser;
    parser.setMadeBound(bound);
    Value v = parser.objectWithString(text);
    // A null bound counts as not passed, so a call without one logs each absent result.
    if (v.isAbsent() && !(bound && bound->passed())) KXLogConsole(format("-JSONValue failed. Error trace is: %@", parser.errorTraceDescription()) + "\n");
    return v;
}

Value JSONFragmentValue(std::string_view text) {
    JZJsonParser parser;
    Value v = parser.fragmentWithString(text);
    if (v.isAbsent()) KXLogConsole(format("-JSONFragmentValue failed. Error trace is: %@", parser.errorTraceDescription()) + "\n");
    return v;
}

}  // namespace kx::NSStringJSON
