// JSON: any bytes parse or fail cleanly; what parses writes out and reads back to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/JZJsonWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kx::JZJsonParser parser;
    const kx::Value v = parser.fragmentWithString(text);
    if (v.isAbsent()) return 0;
    kx::JZJsonWriter writer;
    const auto written = writer.stringWithFragment(v);
    if (!written) std::abort();  // everything the parser makes has a JSON form
    kx::JZJsonParser again;
    const kx::Value back = again.fragmentWithString(*written);
    if (back.isAbsent() || !(back == v)) std::abort();
    return 0;
}
