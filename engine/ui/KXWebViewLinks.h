#pragma once
// The links a page's web view does not load itself, handed to the system as the phone does: a
// call asks first (as a dialled number does), a mail link opens the mail composer (or the mail
// application when no account can send), a text-message link opens its application; a link of
// any other scheme is refused with a line that names it and its page.
#include <string>

namespace kx {

// Whether the web view loads the URL itself (web, file, data and blank pages).
bool KXWebViewLoadsScheme(const std::string& url);
// Hands the link of the page on (or refuses it); the web view does not load it.
void KXWebViewHandOverLink(const std::string& url, const std::string& page);

}  // namespace kx
