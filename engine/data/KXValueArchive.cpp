/*
 * Stores a value tree as a compact binary archive and reads it back whole or by a single key. An
 * archive is the four magic bytes followed by one tagged value; encode writes it recursively, and
 * Reader mirrors it with a cursor that refuses anything encode would not have produced. Strings,
 * data and containers all carry a byte length after their tag, which lets valueForKey jump over
 * the entries it does not want. Any change to the layout must therefore be made in encode,
 * archiveEntries, Reader::value, Reader::skip and valueForKey together.
 */
#include "engine/data/KXValueArchive.h"

#include <cstdint>
#include <cstring>

#include "engine/config/KXSerialize.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

namespace {

// Written first by both archiving paths and tested before anything is decoded; bytes that start
// otherwise are not read at all.
constexpr std::string_view kMagic = "kxa1";
// Deeper nesting than any item has: a bound that keeps a damaged file from exhausting the stack.
constexpr int kMaxDepth = 256;

// These characters are the stored bytes themselves, so changing one makes existing archives
// unreadable or read as another kind. A new tag needs a case in encode, Reader::value and
// Reader::skip.
enum Tag : char {
    kNull = 'n',
    kFalse = 'f',
    kTrue = 't',
    kInteger = 'i',
    kReal = 'r',
    kDecimal = 'm',
    kString = 's',
    kDate = 'd',
    kData = 'b',
    kArray = 'a',
    kDictionary = 'o',
    kRecord = 'k',
};

// Low byte first whatever the machine's own order: 258 is written as 02 01 00 00.
void putU32(std::string& out, std::uint32_t v) {
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    out.append(b, 4);
}

void putU64(std::string& out, std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 8);
}

void putBytes(std::string& out, char tag, std::string_view bytes) {
    out.push_back(tag);
    putU32(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

// Overwrites four bytes in place, so they must already exist: callers first put a zero there with
// putU32 and fill it in once the body's size is known.
void patchU32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

// Appends one value to out. On failure it returns at once and leaves the partial bytes behind, so
// the public callers clear the buffer. The depth limit is the one Reader::value applies, so
// nesting that was accepted here is accepted on reading.
bool encode(std::string& out, const Value& value, std::string* error, int depth) {
    if (depth > kMaxDepth) {
        if (error) *error = "nesting too deep";
        return false;
    }
    switch (value.kind()) {
        case Value::Kind::Absent:
            if (error) *error = "absent value";
            return false;
        case Value::Kind::Null: out.push_back(kNull); return true;
        case Value::Kind::Boolean: out.push_back(value.boolValue() ? kTrue : kFalse); return true;
        case Value::Kind::Integer:
            out.push_back(kInteger);
            putU64(out, static_cast<std::uint64_t>(value.int64Value()));
            return true;
        // The bit pattern is stored rather than a decimal text, so the number comes back exactly.
        case Value::Kind::Real: {
            double d = value.doubleValue();
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            out.push_back(kReal);
            putU64(out, bits);
            return true;
        }
        case Value::Kind::Decimal: putBytes(out, kDecimal, value.decimal()->toString()); return true;
        case Value::Kind::String: putBytes(out, kString, value.str()); return true;
        case Value::Kind::Date: {
            double d = value.date()->sinceReferenceDate;
            // The property lists' range: what is written here can always be read back.
            if (!plat::PropertyList::isDateInRange(d)) {
                if (error) *error = "a date outside the years 0 to 9999";
                return false;
            }
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            out.push_back(kDate);
            putU64(out, bits);
            return true;
        }
        case Value::Kind::Data: putBytes(out, kData, value.data()->view()); return true;
        case Value::Kind::Array: {
            Ref<Array> array = value.array();
            out.push_back(kArray);
            // The length counts everything after its own four bytes, including the count. An array
            // of true and null is 'a', length 6, count 2, 't', 'n': four bytes of count and one
            // for each element.
            std::size_t lengthAt = out.size();
            putU32(out, 0);
            putU32(out, static_cast<std::uint32_t>(array->count()));
            for (const Value& element : *array) {
                if (!encode(out, element, error, depth + 1)) return false;
            }
            patchU32(out, lengthAt, static_cast<std::uint32_t>(out.size() - lengthAt - 4));
            return true;
        }
        case Value::Kind::Dictionary: {
            Ref<Dictionary> dictionary = value.dictionary();
            out.push_back(kDictionary);
            std::size_t lengthAt = out.size();
            putU32(out, 0);
            putU32(out, static_cast<std::uint32_t>(dictionary->count()));
            for (const auto& [key, element] : *dictionary) {
                // Keys go through encode like values, so a key need not be a string; each is
                // followed directly by its element.
                if (!encode(out, key, error, depth + 1) || !encode(out, element, error, depth + 1)) return false;
            }
            patchU32(out, lengthAt, static_cast<std::uint32_t>(out.size() - lengthAt - 4));
            return true;
        }
        // An object is stored by way of its property list, and only if its class conforms to
        // KXSerializeInfo. The record has a length but no count, since it holds exactly one value.
        case Value::Kind::Object: {
            const Ref<Object>& object = value.object();
            if (!object->classInfo().conformsTo("KXSerializeInfo")) {
                if (error) *error = "a value of class " + value.className() + " cannot be stored";
                return false;
            }
            Value plist = KXSerialize::propertyListFromObject(value);
            out.push_back(kRecord);
            std::size_t lengthAt = out.size();
            putU32(out, 0);
            if (!encode(out, plist, error, depth + 1)) return false;
            patchU32(out, lengthAt, static_cast<std::uint32_t>(out.size() - lengthAt - 4));
            return true;
        }
    }
    return false;
}

// Reads one value from a bounded cursor; every read checks what is left.
class Reader {
public:
    // Keeps pointers into the given bytes without copying them, so they must outlive the reader
    // and the views it hands out.
    explicit Reader(std::string_view bytes, std::size_t room = 0)
        : p_(bytes.data()), end_(bytes.data() + bytes.size()), room_(room) {}

    bool atEnd() const { return p_ == end_; }

    bool u32(std::uint32_t& v) {
        if (end_ - p_ < 4) return false;
        // Read as unsigned, because a signed char such as 0xFF would be sign-extended and spoil
        // the higher bytes.
        const auto* b = reinterpret_cast<const unsigned char*>(p_);
        v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        p_ += 4;
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (end_ - p_ < 8) return false;
        const auto* b = reinterpret_cast<const unsigned char*>(p_);
        v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(b[i]) << (8 * i);
        p_ += 8;
        return true;
    }
    // Hands out a view into the archive, not a copy. The length is compared with what is left
    // before the cursor moves over the content.
    bool bytes(std::string_view& out) {
        std::uint32_t n;
        if (!u32(n) || static_cast<std::size_t>(end_ - p_) < n) return false;
        out = std::string_view(p_, n);
        p_ += n;
        return true;
    }
    bool tag(char& t) {
        if (p_ == end_) return false;
        t = *p_++;
        return true;
    }

    // Decodes one value at the cursor and recurses for containers. An empty optional means damage
    // and passes up through every level, so no partly read container is returned; a stored null is
    // a real value and not a failure.
    std::optional<Value> value(int depth) {
        char t;
        if (depth > kMaxDepth || !tag(t)) return std::nullopt;
        switch (t) {
            case kNull: return Value::null();
            case kFalse: return Value(false);
            case kTrue: return Value(true);
            case kInteger: {
                std::uint64_t v;
                if (!u64(v)) return std::nullopt;
                return Value(static_cast<std::int64_t>(v));
            }
            case kReal:
            // Dates and reals share the same eight-byte form; only the tag tells them apart.
            case kDate: {
                std::uint64_t bits;
                if (!u64(bits)) return std::nullopt;
                double d;
                std::memcpy(&d, &bits, sizeof d);
                if (t == kReal) return Value(d);
                // Never written: damage (a date past any calendar, or not a number).
                if (!plat::PropertyList::isDateInRange(d)) return std::nullopt;
                return Value(Date{d});
            }
            case kDecimal: {
                std::string_view text;
                if (!bytes(text)) return std::nullopt;
                auto decimal = Decimal::parse(text);
                if (!decimal) return std::nullopt;
                return Value(*decimal);
            }
            case kString: {
                std::string_view text;
                if (!bytes(text)) return std::nullopt;
                return Value(text);
            }
            case kData: {
                std::string_view raw;
                if (!bytes(raw)) return std::nullopt;
                return Value(Data(raw.data(), raw.size()));
            }
            case kArray: {
                std::uint32_t length, count;
                if (!u32(length) || static_cast<std::size_t>(end_ - p_) < length) return std::nullopt;
                // Marked before the count is read, because the stored length includes the count.
                const char* body = p_;
                if (!u32(count)) return std::nullopt;
                // Every element takes at least one byte: a count beyond that is damage.
                if (count > length) return std::nullopt;
                std::vector<Value> items;
                // The count was held to the body's length, which was held to the bytes left, so a
                // damaged count cannot ask for more slots than the archive has bytes.
                items.reserve(count);
                for (std::uint32_t i = 0; i < count; ++i) {
                    auto element = value(depth + 1);
                    if (!element) return std::nullopt;
                    items.push_back(std::move(*element));
                }
                if (p_ != body + length) return std::nullopt;
                return Value(Array::make(std::move(items), true));
            }
            case kDictionary: {
                std::uint32_t length, count;
                if (!u32(length) || static_cast<std::size_t>(end_ - p_) < length) return std::nullopt;
                const char* body = p_;
                if (!u32(count)) return std::nullopt;
                // An entry needs at least one byte for its key and one for its element, so a
                // length of 10 allows at most 5 entries.
                if (count > length / 2) return std::nullopt;
                Dictionary::Map map;
                // Only the outermost dictionary gets the extra room: 10 stored entries with a room
                // of 16 reserve 26.
                map.reserve(count + (depth == 0 ? room_ : 0));
                for (std::uint32_t i = 0; i < count; ++i) {
                    auto key = value(depth + 1);
                    if (!key) return std::nullopt;
                    auto element = value(depth + 1);
                    if (!element) return std::nullopt;
                    // A key twice was never written: one key's read would find another value.
                    if (map.find(*key) != map.end()) return std::nullopt;
                    map.insert_or_assign(std::move(*key), std::move(*element));
                }
                if (p_ != body + length) return std::nullopt;
                return Value(Dictionary::make(std::move(map), true));
            }
            case kRecord: {
                std::uint32_t length;
                if (!u32(length) || static_cast<std::size_t>(end_ - p_) < length) return std::nullopt;
                const char* body = p_;
                auto plist = value(depth + 1);
                // A container's bytes are exactly its length: more or fewer is damage, which a
                // one-key read (stepping by the lengths) would read otherwise than the whole.
                if (!plist || p_ != body + length) return std::nullopt;
                Value record = KXSerialize::objectFromPropertyList(*plist);
                // A record whose class is gone comes back as the property list it was kept as.
                return record.isAbsent() ? *plist : record;
            }
            default: return std::nullopt;
        }
    }

    // Steps over one value without making it.
    bool skip() {
        char t;
        if (!tag(t)) return false;
        std::uint64_t ignored64;
        std::string_view ignored;
        switch (t) {
            case kNull:
            case kFalse:
            case kTrue: return true;
            case kInteger:
            case kReal:
            case kDate: return u64(ignored64);
            case kDecimal:
            case kString:
            case kData:
            case kArray:
            case kDictionary:
            case kRecord: return bytes(ignored);
            default: return false;
        }
    }

    // A string key read in place; false for any other kind of key.
    bool stringKey(std::string_view& key, bool& isString) {
        if (p_ == end_) return false;
        if (*p_ != kString) {
            isString = false;
            return skip();
        }
        ++p_;
        isString = true;
        return bytes(key);
    }

private:
    const char* p_;
    const char* end_;
    std::size_t room_;  // more entries a top-level dictionary is made with room for
};

}  // namespace

// The error is written only on failure and may be null.
std::optional<std::string> KXValueArchive::archive(const Value& value, std::string* error) {
    std::string out;
    if (!archive(value, out, error)) return std::nullopt;
    return out;
}

// Replaces whatever out held, so a caller can reuse one buffer. On failure out is left empty,
// never holding half an archive.
bool KXValueArchive::archive(const Value& value, std::string& out, std::string* error) {
    out.assign(kMagic);
    if (encode(out, value, error, 0)) return true;
    out.clear();
    return false;
}

// Writes the layout encode gives a dictionary, with the entries in the given order, without
// building a Dictionary first. Each pointer must be non-null, as it is dereferenced. The keys must
// differ: repeats are not looked for here, and unarchive refuses a dictionary that has one.
bool KXValueArchive::archiveEntries(std::initializer_list<std::pair<std::string_view, const Value*>> entries,
                                    std::string& out, std::string* error) {
    out.assign(kMagic);
    out.push_back(kDictionary);
    const std::size_t lengthAt = out.size();
    putU32(out, 0);
    putU32(out, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [key, value] : entries) {
        putBytes(out, kString, key);
        // Depth 1, as for an element of a top-level dictionary in archive, so both paths share the
        // same nesting limit.
        if (!encode(out, *value, error, 1)) {
            out.clear();
            return false;
        }
    }
    patchU32(out, lengthAt, static_cast<std::uint32_t>(out.size() - lengthAt - 4));
    return true;
}

// Succeeds only if one value uses up all the bytes after the magic; anything trailing counts as
// damage. The room matters only when that value is a dictionary.
std::optional<Value> KXValueArchive::unarchive(std::string_view bytes, std::size_t room) {
    if (!bytes.starts_with(kMagic)) return std::nullopt;
    Reader reader(bytes.substr(kMagic.size()), room);
    auto value = reader.value(0);
    if (!value || !reader.atEnd()) return std::nullopt;
    return value;
}

Ref<Dictionary> KXValueArchive::unarchiveDictionary(std::string_view bytes, std::size_t room) {
    // Looks at the tag first, so an archive of another kind is turned down without being decoded.
    // The size test keeps the index in range; the magic itself is tested in unarchive.
    if (bytes.size() <= kMagic.size() || bytes[kMagic.size()] != kDictionary) return nullptr;
    auto value = unarchive(bytes, room);
    return value ? value->dictionary() : nullptr;
}

// Finds one entry by walking the top-level dictionary and decodes only that entry's value. An
// absent result covers a missing key, an archive of another kind and damage alike, so callers
// cannot tell these apart. Damage inside skipped values, or after the match, goes unnoticed.
Value KXValueArchive::valueForKey(std::string_view bytes, std::string_view key) {
    if (!bytes.starts_with(kMagic)) return {};
    Reader reader(bytes.substr(kMagic.size()));
    char t;
    std::uint32_t length, count;
    // The tag and length read here are the 5 bytes subtracted below: a 30-byte archive must state
    // a length of 21. As both reads have succeeded, that subtraction cannot go below zero.
    if (!reader.tag(t) || t != kDictionary || !reader.u32(length)) return {};
    // The dictionary is the whole archive: a length that says otherwise is damage.
    if (length != bytes.size() - kMagic.size() - 5 || !reader.u32(count)) return {};
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view name;
        bool isString = false;
        if (!reader.stringKey(name, isString)) return {};
        if (isString && name == key) {
            // Depth 1 matches the depth this value has in a full read, so the same nesting limit
            // applies.
            auto value = reader.value(1);
            return value ? *value : Value();
        }
        // The cursor is at the unwanted element and must pass it to reach the next key.
        if (!reader.skip()) return {};
    }
    return {};
}

}  // namespace kx
