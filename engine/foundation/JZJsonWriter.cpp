#include "engine/foundation/JZJsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "engine/config/KXSerialize.h"
#include "engine/config/KXSerializeInfo.h"
#include "engine/foundation/NSDateAdditions.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"

namespace kx {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Does this byte need more than copying inside a JSON string?
constexpr bool needsCare(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

std::uint32_t decodeAt(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
    std::uint32_t c = b(i);
    if (c < 0x80 || i + 1 >= s.size()) return c;
    if (c < 0xE0) return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    if (c < 0xF0) return i + 2 < s.size() ? ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F) : c;
    return i + 3 < s.size() ? ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F)
                            : c;
}

// The platform's string order: by UTF-16 code units, where characters beyond U+FFFF sort as
// their high surrogate does (below U+E000), not by code point as UTF-8 bytes would.
bool utf16Less(std::string_view a, std::string_view b) {
    auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ia == a.end() || ib == b.end()) return a.size() < b.size();
    std::size_t i = static_cast<std::size_t>(ia - a.begin());
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
    std::uint32_t ca = decodeAt(a, i), cb = decodeAt(b, i);
    auto unit = [](std::uint32_t cp) { return cp >= 0x10000 ? 0xD800 + ((cp - 0x10000) >> 10) : cp; };
    std::uint32_t ua = unit(ca), ub = unit(cb);
    return ua != ub ? ua < ub : ca < cb;
}

}  // namespace

std::optional<std::string> JZJsonWriter::stringWithObject(const Value& value) {
    if (!value.isDictionary() && !value.isArray()) {
        clearErrorTrace();
        addError(kJZJsonErrorFragment, "Not valid type for JSON");
        return std::nullopt;
    }
    return stringWithFragment(value);
}

std::optional<std::string> JZJsonWriter::stringWithFragment(const Value& value) {
    clearErrorTrace();
    depth_ = 0;
    proxyDepth_ = 0;
    std::string out;
    out.reserve(128);
    if (!appendValue(value, out)) return std::nullopt;
    return out;
}

// Grows the text four-fold rather than two-fold: each growth moves every byte written so far
// into fresh memory, and for a document of megabytes that copying (and the first touch of the
// new pages) costs more than all the formatting.
void JZJsonWriter::makeRoom(std::string& out, std::size_t extra) {
    if (out.capacity() - out.size() >= extra) return;
    out.reserve(std::max(out.capacity() * 4, out.size() + extra));
}

bool JZJsonWriter::enter() {
    if (++depth_ > depthLimit()) {
        addError(kJZJsonErrorDepth, "Nested too deep");
        return false;
    }
    return true;
}

void JZJsonWriter::appendIndent(std::string& out) const {
    out += '\n';
    out.append(2 * static_cast<std::size_t>(depth_), ' ');
}

bool JZJsonWriter::appendValue(const Value& value, std::string& out) {
    makeRoom(out, 64);
    switch (value.kind()) {
        // The object itself, not a new reference to it for every container written.
        case Value::Kind::Dictionary: return appendDictionary(static_cast<const Dictionary&>(*value.object()), out);
        case Value::Kind::Array: return appendArray(static_cast<const Array&>(*value.object()), out);
        case Value::Kind::String: return appendString(*value.string(), out);
        case Value::Kind::Boolean: out += value.boolValue() ? "true" : "false"; return true;
        case Value::Kind::Integer: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.int64Value());
            out.append(buf, r.ptr);
            return true;
        }
        case Value::Kind::Real: {
            const double d = value.doubleValue();
            if (!std::isfinite(d)) {
                addError(kJZJsonErrorUnsupported, std::string("JSON serialisation not supported for non-finite number ") +
                                                      (std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf"));
                return false;
            }
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, d);  // shortest text that reads back the same
            out.append(buf, r.ptr);
            return true;
        }
        case Value::Kind::Decimal: value.decimal()->appendTo(out); return true;
        case Value::Kind::Null: out += "null"; return true;
        case Value::Kind::Date: return appendString(NSDateAdditions::proxyForJson(*value.date()), out);
        case Value::Kind::Object:
            if (value.object()->respondsTo("proxyForJson")) return appendProxy(value, out);
            if (value.object()->conformsTo(kKXSerializeInfo)) return appendSerializable(value, out);
            break;
        default: break;
    }
    addError(kJZJsonErrorUnsupported,
             "JSON serialisation not supported for " + (value.isAbsent() ? std::string("(null)") : value.className()));
    return false;
}

// A configuration record is written as the dictionary it is stored as: its class under
// "KXClass", then its keys.
bool JZJsonWriter::appendSerializable(const Value& value, std::string& out) {
    Value plist;
    try {
        plist = KXSerialize::propertyListFromObject(value);
    } catch (const Exception&) {
        plist = Value();
    }
    if (!plist.dictionary()) {
        addError(kJZJsonErrorUnsupported, "JSON serialisation not supported for " + value.className());
        return false;
    }
    return appendDictionary(*plist.dictionary(), out);
}

// A proxy that cannot be written fails the whole write: output with a hole in it would read
// back as a different document.
bool JZJsonWriter::appendProxy(const Value& value, std::string& out) {
    if (depth_ + ++proxyDepth_ > kHardDepthLimit) {
        addError(kJZJsonErrorDepth, "Nested too deep");
        return false;
    }
    Value proxy;
    try {
        // The proxy may be a callable method or a readable property of that name.
        Object& object = *value.object();
        proxy = object.classInfo().method("proxyForJson") ? object.perform("proxyForJson")
                                                          : object.valueForKey("proxyForJson");
    } catch (const Exception&) {
        proxy = Value();
    }
    bool ok = proxy.isPresent() && appendValue(proxy, out);
    if (!ok && proxy.isAbsent())
        addError(kJZJsonErrorUnsupported, "JSON serialisation not supported for " + value.className());
    --proxyDepth_;
    return ok;
}

bool JZJsonWriter::appendDictionary(const Dictionary& dictionary, std::string& out) {
    if (!enter()) return false;
    out += '{';
    const char* separator = humanReadable_ ? " : " : ":";
    // Sorting works on a list of the entries; otherwise they are written as they are kept.
    std::vector<const Dictionary::Map::value_type*> sorted;
    if (sortKeys_) {
        sorted.reserve(dictionary.count());
        for (const auto& entry : dictionary.entries()) sorted.push_back(&entry);
        // Keys that are not strings go first, so the failure they cause comes at once.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
            const std::string* ka = a->first.string();
            const std::string* kb = b->first.string();
            if (!ka || !kb) return !ka && kb;
            return utf16Less(*ka, *kb);
        });
    }
    std::size_t i = 0;
    for (; i < (sortKeys_ ? sorted.size() : dictionary.count()); ++i) {
        const auto& entry = sortKeys_ ? *sorted[i] : *dictionary.entries().nth(i);
        if (i > 0) out += ',';
        if (humanReadable_) appendIndent(out);
        const std::string* key = entry.first.string();
        if (!key) {
            addError(kJZJsonErrorUnsupported, "JSON object key must be string");
            return false;
        }
        if (!appendString(*key, out)) return false;
        out += separator;
        if (!appendValue(entry.second, out)) {
            addError(kJZJsonErrorUnsupported, "Unsupported value for key " + *key + " in object");
            return false;
        }
    }
    --depth_;
    if (humanReadable_ && i > 0) appendIndent(out);
    out += '}';
    return true;
}

bool JZJsonWriter::appendArray(const Array& array, std::string& out) {
    if (!enter()) return false;
    out += '[';
    bool first = true;
    for (const Value& item : array) {
        if (!first) out += ',';
        first = false;
        if (humanReadable_) appendIndent(out);
        if (!appendValue(item, out)) return false;
    }
    --depth_;
    if (humanReadable_ && !array.empty()) appendIndent(out);
    out += ']';
    return true;
}

// Plain runs are copied whole; only quotes, backslashes and control characters are escaped.
// Text that is not UTF-8 is refused: written raw it would make the document unreadable.
bool JZJsonWriter::appendString(std::string_view text, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    out += '"';
    makeRoom(out, text.size() + 2);
    const unsigned char* run = p;
    while (p < end) {
        if (!needsCare(*p)) {
            ++p;
            continue;
        }
        if (*p >= 0x80) {
            std::size_t n = utf8SequenceLength(p, end);
            if (n == 0) {
                addError(kJZJsonErrorUnsupported, "JSON serialisation not supported for text that is not valid UTF-8");
                return false;
            }
            p += n;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        const unsigned char c = *p++;
        run = p;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(esc, sizeof esc);
            }
        }
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
    out += '"';
    return true;
}

}  // namespace kx
