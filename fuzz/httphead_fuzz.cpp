// HTTP response heads as received from a server.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/net/HTTPMessage.h"
#include "platform/runtime/Dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto m = plat::HTTPMessage::responseWithHead(std::string_view(reinterpret_cast<const char*>(data), size));
    if (m) m->allHeaderFields();
    return 0;
}
