// "Set-Cookie" fields of a response head, read both from the field list and from the joined
// dictionary form: every cookie kept has a name and a domain that covers the host it came from,
// and the cookies written back into a request field are one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/URL.h"
#include "platform/net/Cookie.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/HTTPMessage.h"
#include "platform/runtime/Dictionary.h"

namespace {

bool covers(const std::string& domain, std::string_view host) {
    std::string_view d = domain;
    if (d.starts_with('.')) d.remove_prefix(1);
    return host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto head = plat::HTTPMessage::responseWithHead(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!head) return 0;
    static const auto url = plat::URL::withString("http://www.example.com/dir/page.html");
    static const auto secure = plat::URL::withString("https://a.b.example.com/dir/sub/");
    for (const auto& from : {url, secure}) {
        for (const auto& cookies : {plat::CookieStorage::cookiesWithResponseHeaderFields(head->headerFields(), *from),
                                    plat::CookieStorage::cookiesWithResponseHeaderFields(*head->allHeaderFields(), *from)}) {
            plat::CookieStorage storage;
            for (const auto& c : cookies) {
                if (!c || c->name().empty() || c->domain().empty()) std::abort();
                if (!covers(c->domain(), from->host().value_or(""))) std::abort();
                storage.setCookie(c);
            }
            for (const auto& [name, value] :
                 plat::CookieStorage::requestHeaderFieldsWithCookies(storage.cookiesForURL(*from)))
                if (value.find_first_of("\r\n") != std::string::npos) std::abort();
        }
    }
    return 0;
}
