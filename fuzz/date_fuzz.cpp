// Dates as feeds and servers write them, read by the date-time type (the direct reading of the
// usual shapes, then the formatters); a date that reads is displayed in every format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <string_view>

#include "engine/types/KXTypeDateTimeHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto v = kx::KXTypeDateTimeHelper::objectFromString(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!v.isDate()) return 0;
    if (!std::isfinite(v.date()->sinceReferenceDate)) std::abort();
    for (const char* format : {"dt[sdt]", "dt[dt]", "dt[ldt]", "dt[sd]", "dt[d]", "dt[ld]", "dt[t]", "dt[mt]", "dt[gmt]",
                               "dt[ut]", "dt[rfc822]", "dt[w3ciso]", "dt[cmpiso]", "yyyy-MM-dd'T'HH:mm"})
        kx::KXTypeDateTimeHelper::getDisplayStringForObjectWithFormat(v, format);
    return 0;
}
