#pragma once
// The engine's data additions: Base64 text, prefixes, digests and keyed digests, and
// hexadecimal text. Stateless; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Value.h"

namespace kx {

namespace NSDataAdditions {

// Standard Base64 ("+", "/", "=" padding); no line breaks.
std::string base64Encoding(const Data& data);
// With a line feed after each group of four that brings the current line to at least
// `lineLength` characters (0: one line).
std::string base64EncodingWithLineLength(const Data& data, unsigned lineLength);

// YES when the prefix is non-empty, not longer than the data and equal to its first bytes.
bool hasPrefix(const Data& data, const Data& prefix);
bool hasPrefixBytesLength(const Data& data, const void* bytes, std::size_t length);

Data md5Digest(const Data& data);
Data sha1Digest(const Data& data);
// Keyed with the key's UTF-8 bytes up to its first NUL.
Data md5HMacWithKey(const Data& data, std::string_view key);
Data sha1HMacWithKey(const Data& data, std::string_view key);

// Two lower-case hex digits per byte.
std::string hexStringValue(const Data& data);

// The text's Base64 decoded as NewBase64Decode does.
Data dataWithBase64EncodedString(std::string_view string);

}  // namespace NSDataAdditions

// Base64 text decoded: bytes outside the standard alphabet ("=", white space, line feeds,
// anything above 127) are skipped; a final group of 3 characters gives 2 bytes, of 2 gives 1,
// of 1 none.
std::vector<std::uint8_t> NewBase64Decode(std::string_view input);

}  // namespace kx
