/*
 * Turns values into JSON text with a JZJsonWriter made for the one call. The writer stays alive
 * past the conversion because, when no text comes out, the error trace is read back from that same
 * writer.
 */
#include "engine/foundation/NSObjectJSON.h"

#include "engine/foundation/JZJsonWriter.h"
#include "engine/foundation/KXLog.h"
#include "platform/runtime/Format.h"

namespace kx::NSObjectJSON {

std::optional<std::string> JSONRepresentation(const Value& value) {
    JZJsonWriter writer;
    auto out = writer.stringWithObject(value);
    if (!out) KXLogConsole(format("-JSONRepresentation failed. Error trace is: %@", writer.errorTraceDescription()) + "\n");
    return out;
}

std::optional<std::string> JSONFragment(const Value& value) {
    JZJsonWriter writer;
    auto out = writer.stringWithFragment(value);
    if (!out) KXLogConsole(format("-JSONFragment failed. Error trace is: %@", writer.errorTraceDescription()) + "\n");
    return out;
}

}  // namespace kx::NSObjectJSON
