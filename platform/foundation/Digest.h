#pragma once
// Message digests and keyed digests (HMAC) of bytes: MD5 (16 bytes) and SHA-1 (20 bytes).
#include <string_view>

#include "platform/runtime/Value.h"

namespace plat {

kx::Data md5(std::string_view bytes);
kx::Data sha1(std::string_view bytes);
kx::Data hmacMD5(std::string_view key, std::string_view bytes);
kx::Data hmacSHA1(std::string_view key, std::string_view bytes);

}  // namespace plat
