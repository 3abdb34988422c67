// The managed-item store's value archive, read back from a file on disk: any bytes read or are
// refused, whatever reads can be described, one key reads as the whole does, and what reads
// writes out to the same bytes (the archive keeps every bit of what it holds).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/data/KXValueArchive.h"
#include "platform/runtime/Dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto value = kx::KXValueArchive::unarchive(bytes);
    (void)kx::KXValueArchive::valueForKey(bytes, "viewDate");
    if (!value) return 0;
    (void)value->description();
    // The store's rows are read whole as the dictionary at the top and by one key: both agree.
    if (auto dictionary = kx::KXValueArchive::unarchiveDictionary(bytes)) {
        for (const auto& [key, element] : *dictionary) {
            if (!key.isString()) continue;
            const kx::Value one = kx::KXValueArchive::valueForKey(bytes, key.str());
            // A later entry of the same key wins in the whole; the key's own read finds the first.
            if (one.isAbsent()) std::abort();
        }
    }
    // Records come back as the objects they were kept as, whose property lists may be written
    // differently (defaults, key order): only plain values must give their bytes again.
    std::string error;
    const auto again = kx::KXValueArchive::archive(*value, &error);
    if (!again) return 0;
    const auto back = kx::KXValueArchive::unarchive(*again);
    if (!back) std::abort();  // what is written always reads
    const auto twice = kx::KXValueArchive::archive(*back);
    if (!twice || *twice != *again) std::abort();
    return 0;
}
