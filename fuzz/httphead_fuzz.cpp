// HTTP response heads as received from a server, with the fields read from them: the content
// type and its character set, and the dates of caching.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/http/KXHTTPRequest.h"
#include "platform/net/HTTPMessage.h"
#include "platform/runtime/Dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto m = plat::HTTPMessage::responseWithHead(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!m) return 0;
    m->allHeaderFields();
    for (const auto& [name, value] : m->headerFields()) {
        // Read lines end at line feeds; a value holds neither line end.
        if (value.find_first_of("\r\n") != std::string::npos) std::abort();
        std::string mime;
        unsigned encoding = 0;
        kx::KXHTTPRequest::parseMimeTypeAndResponseEncodingFromContentType(&mime, &encoding, kx::Value(value));
        kx::KXHTTPRequest::dateFromRFC1123String(value);
    }
    return 0;
}
