#include "platform/net/CookieStorage.h"

#include "platform/net/Cookie.h"

namespace plat {

CookieStorage& CookieStorage::shared() {
    static CookieStorage storage;
    return storage;
}

CookieStorage::Cookies CookieStorage::cookiesWithResponseHeaderFields(const kx::Dictionary&, const URL&) { return {}; }
CookieStorage::Cookies CookieStorage::cookiesWithResponseHeaderFields(
    const std::vector<std::pair<std::string, std::string>>&, const URL&) {
    return {};
}
std::vector<std::pair<std::string, std::string>> CookieStorage::requestHeaderFieldsWithCookies(const Cookies&) {
    return {};
}
void CookieStorage::setCookie(const kx::Ref<Cookie>&) {}
void CookieStorage::setCookies(const Cookies&) {}
CookieStorage::Cookies CookieStorage::cookiesForURL(const URL&) const { return {}; }
CookieStorage::Cookies CookieStorage::cookies() const { return {}; }
void CookieStorage::deleteCookie(const Cookie&) {}
void CookieStorage::deleteAllCookies() {}

}  // namespace plat
