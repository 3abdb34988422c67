/*
 * Registers Cookie with the runtime under the name NSHTTPCookie and defines its out-of-line
 * members; equality is object identity, with which the constant hash stays consistent.
 */
#include "platform/net/Cookie.h"

#include "platform/foundation/URL.h"
#include "platform/runtime/Class.h"

namespace plat {

KX_CLASS_NAMED(Cookie, "NSHTTPCookie", kx::Object) {}

kx::Ref<Cookie> Cookie::make(Parts) { return nullptr; }
bool Cookie::matchesURL(const URL&) const { return false; }
bool Cookie::isSameCookie(const Cookie&) const { return false; }
bool Cookie::isEqual(const kx::Object& other) const { return this == &other; }
std::size_t Cookie::hash() const { return 0; }
std::string Cookie::descriptionText() const { return {}; }

}  // namespace plat
