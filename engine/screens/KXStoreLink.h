#pragma once
// Links to the application store, met in web pages and banners: such a link is not loaded in
// the page; it is fetched (keeping its own scheme), each redirect is recorded, and when the
// fetch ends the application is asked to open the last redirect, which is where the store
// sends the user. A fetch that fails does nothing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

class KXStoreLink {
public:
    // The store's host itself, or a name under it.
    static bool isStoreHost(std::string_view host);
    static bool isStoreLink(const std::string& url);
    // Starts following the link; `redirected` (main thread) hears where the last redirect led,
    // just before the application is asked to open it. The fetch lives until it ends.
    // A link of a web page is followed through the page's gate (`gatePort`, see
    // plat::WebPageGate), judged as the page's own load; 0 for a link of the application's own.
    static void follow(const std::string& url, std::function<void(const std::string&)> redirected = {},
                       int gatePort = 0);
};

}  // namespace kx
