// Strings tables in text or property-list form.
#include <cstddef>
#include <cstdint>

#include "platform/foundation/StringsFile.h"
#include "platform/runtime/Dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    plat::StringsFile::parse(kx::Data(data, size), &error);
    return 0;
}
