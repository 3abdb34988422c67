// Authentication challenges of 401 and 407 responses: the first head starts the exchange and
// is answered, the second (after the blank line closing the first) is the server's next
// challenge, answered again (an NTLM server challenge and its target information are read from
// it). Whatever the server sends, the answer is one header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/URL.h"
#include "platform/net/HTTPAuthentication.h"
#include "platform/net/HTTPMessage.h"
#include "platform/runtime/Dictionary.h"

namespace {

void answer(plat::HTTPAuthentication& auth, bool proxy) {
    static const auto credentials =
        kx::Dictionary::of({{plat::kHTTPAuthenticationUsername, "user"},
                            {plat::kHTTPAuthenticationPassword, "p\xC3\xA4ss"},
                            {plat::kHTTPAuthenticationAccountDomain, "DOMAIN"}});
    auto request = plat::HTTPMessage::request("GET", plat::URL::withString("http://example.com/a/b?c=d"));
    if (!auth.applyCredentials(*request, *credentials)) return;
    const auto field = request->headerField(proxy ? "Proxy-Authorization" : "Authorization");
    if (!field || field->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const auto split = all.find("\r\n\r\n");
    const std::string_view first = split == std::string_view::npos ? all : all.substr(0, split + 4);
    const std::string_view second = split == std::string_view::npos ? std::string_view() : all.substr(split + 4);
    auto challenge = plat::HTTPMessage::responseWithHead(first);
    if (!challenge) return 0;
    auto auth = plat::HTTPAuthentication::fromResponse(*challenge);
    if (!auth) return 0;
    auth->method();
    auth->realm();
    answer(*auth, auth->isProxy());
    if (auto next = plat::HTTPMessage::responseWithHead(second)) {
        auth->updateWithResponse(*next);
        answer(*auth, auth->isProxy());
    }
    return 0;
}
