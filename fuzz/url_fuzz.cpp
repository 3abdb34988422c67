// URLs and percent escapes: parse, resolve against a base, and recompose without changing what
// the text means (a resolved URL reparses to the same host and path).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // The input is a base and a reference, split at the first newline.
    const auto nl = all.find('\n');
    const std::string_view baseText = nl == std::string_view::npos ? std::string_view("http://a/b/c/d;p?q") : all.substr(0, nl);
    const std::string_view refText = nl == std::string_view::npos ? all : all.substr(nl + 1);

    // Unescaping refuses bytes that are not UTF-8 text, so only text must come back whole.
    if (plat::isValidUTF8(refText)) {
        const std::string escaped = plat::addPercentEscapes(refText);
        const auto unescaped = plat::replacePercentEscapes(escaped);
        if (!unescaped || *unescaped != refText) std::abort();
    }
    plat::replacePercentEscapes(refText);

    auto base = plat::URL::withString(baseText);
    auto url = plat::URL::withString(refText, base);
    if (!url) return 0;
    const auto again = plat::URL::withString(url->absoluteString());
    if (!again) return 0;
    if (again->absoluteString() != url->absoluteString()) std::abort();
    if (again->host() != url->host()) std::abort();
    return 0;
}
