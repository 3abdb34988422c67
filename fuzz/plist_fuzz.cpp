// Property lists (both forms) and the serializer on top: refuse or read, never crash, never
// expand without bound; what reads and can be written reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/config/KXSerialize.h"
#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kx::Data bytes(data, size);
    std::string error;
    const auto v = plat::PropertyList::read(bytes, &error);
    if (!v) {
        if (error.empty()) std::abort();  // a refusal always says why
    } else if (auto written = plat::PropertyList::write(*v)) {
        if (!plat::PropertyList::read(*written)) std::abort();
    }
    kx::KXSerialize::objectFromData(bytes);
    return 0;
}
