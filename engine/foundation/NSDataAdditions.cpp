#include "engine/foundation/NSDataAdditions.h"

#include <array>
#include <cstring>

#include "platform/foundation/Digest.h"

namespace kx {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The key as the platform's C string of it: everything up to the first NUL.
std::string_view keyBytes(std::string_view key) { return key.substr(0, key.find('\0')); }

}  // namespace

namespace NSDataAdditions {

std::string base64Encoding(const Data& data) { return base64EncodingWithLineLength(data, 0); }

std::string base64EncodingWithLineLength(const Data& data, unsigned lineLength) {
    const std::uint8_t* in = data.bytes();
    const std::size_t n = data.size();
    std::string out;
    out.reserve((n + 2) / 3 * 4 + (lineLength ? n / lineLength + 1 : 0));
    std::size_t onLine = 0;
    for (std::size_t i = 0; i < n; i += 3) {
        const std::size_t take = n - i < 3 ? n - i : 3;
        const std::uint32_t group = (std::uint32_t(in[i]) << 16) | (take > 1 ? std::uint32_t(in[i + 1]) << 8 : 0) |
                                    (take > 2 ? std::uint32_t(in[i + 2]) : 0);
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += take > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += take > 2 ? kAlphabet[group & 0x3F] : '=';
        onLine += 4;
        if (lineLength > 0 && onLine >= lineLength) {
            out += '\n';
            onLine = 0;
        }
    }
    return out;
}

bool hasPrefix(const Data& data, const Data& prefix) {
    return hasPrefixBytesLength(data, prefix.bytes(), prefix.size());
}

bool hasPrefixBytesLength(const Data& data, const void* bytes, std::size_t length) {
    if (!bytes || length == 0 || length > data.size()) return false;
    return std::memcmp(data.bytes(), bytes, length) == 0;
}

Data md5Digest(const Data& data) { return plat::md5(data.view()); }
Data sha1Digest(const Data& data) { return plat::sha1(data.view()); }
Data md5HMacWithKey(const Data& data, std::string_view key) { return plat::hmacMD5(keyBytes(key), data.view()); }
Data sha1HMacWithKey(const Data& data, std::string_view key) { return plat::hmacSHA1(keyBytes(key), data.view()); }

std::string hexStringValue(const Data& data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
        out += kHex[data.bytes()[i] >> 4];
        out += kHex[data.bytes()[i] & 0x0F];
    }
    return out;
}

Data dataWithBase64EncodedString(std::string_view string) { return Data(NewBase64Decode(string)); }

}  // namespace NSDataAdditions

std::vector<std::uint8_t> NewBase64Decode(std::string_view input) {
    static const auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    std::vector<std::uint8_t> out;
    out.reserve((input.size() + 3) / 4 * 3);
    std::uint32_t group = 0;
    int count = 0;
    for (char c : input) {
        const signed char v = table[static_cast<unsigned char>(c)];
        if (v < 0) continue;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    } else if (count == 2) {
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    }
    return out;
}

}  // namespace kx
