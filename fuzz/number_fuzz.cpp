// Numbers as feeds, servers and users write them, read by the number type (the formatters of
// the locale, then plain decimals); a number that reads is displayed in every format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/types/KXTypeNumberHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& v : {kx::KXTypeNumberHelper::objectFromString(text), kx::KXTypeNumberHelper::numberFromUserText(text)}) {
        if (v.isAbsent()) continue;
        for (const char* format : {"n[num]", "n[posnum]", "n[int]", "n[posint]", "n[$]", "n[0-5]", "n[bytes]", "n[%]", "#,##0.###"})
            kx::KXTypeNumberHelper::getDisplayStringForObjectWithFormat(v, format);
    }
    return 0;
}
