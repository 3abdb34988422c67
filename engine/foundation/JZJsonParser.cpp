#include "engine/foundation/JZJsonParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdio>
#include <cstring>

#include "engine/foundation/KXOrderedDictionary.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/BlockArena.h"
#include "platform/runtime/Decimal.h"
#include "platform/foundation/Text.h"

namespace kx {

namespace {

constexpr std::size_t kTakeBufferAt = 4096;

std::string hexText(const char* pattern, unsigned value) {
    char buf[96];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The shared-string table's hash: keys are short, so eight bytes at a time, inline.
std::size_t textHash(std::string_view s) {
    std::uint64_t h = s.size() * 0x9E3779B97F4A7C15ull;
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// Equal text, for the short keys and strings a document repeats: a word or two compared in
// place rather than a call.
bool sameText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
    auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8) return ((word(a.data()) ^ word(b.data())) | (word(a.data() + n - 8) ^ word(b.data() + n - 8))) == 0;
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Whether any of the eight bytes at `p` ends a plain run inside a string: a quote, a
// backslash, a control character or the start of a multi-byte sequence.
bool needsCloserLook(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    auto zeroByte = [](std::uint64_t x) { return (x - ones) & ~x & high; };
    const std::uint64_t below20 = (w - 0x20 * ones) & ~w & high;
    return ((w & high) | below20 | zeroByte(w ^ (0x22 * ones)) | zeroByte(w ^ (0x5C * ones))) != 0;
}

// The first byte from `p` on that ends a plain run inside a string (as needsCloserLook has
// it), or `end`: sixteen bytes at a time where the processor offers it, since most strings end
// within the first sixteen.
const unsigned char* plainRunEnd(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Compared as signed bytes, those from 0x80 on fall below the space, as control
        // characters do.
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                             _mm_cmplt_epi8(v, space));
        if (const int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (end - p >= 8 && !needsCloserLook(p)) p += 8;
    while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
    return p;
}

}  // namespace

JZJsonParser::JZJsonParser() = default;
JZJsonParser::~JZJsonParser() = default;

Value JZJsonParser::objectWithString(std::optional<std::string_view> text) {
    Value v = fragmentWithString(text);
    if (v.isAbsent()) return v;
    if (!v.isDictionary() && !v.isArray()) {
        addError(kJZJsonErrorFragment, "Valid fragment, but not JSON");
        return {};
    }
    return v;
}

Value JZJsonParser::fragmentWithString(std::optional<std::string_view> text) {
    clearErrorTrace();
    depth_ = 0;
    if (!text) {
        addError(kJZJsonErrorInput, "Input was 'nil'");
        return {};
    }
    p_ = reinterpret_cast<const unsigned char*>(text->data());
    end_ = p_ + text->size();
    // What the parse takes from the heap, the arena's chunks included, counts against the bound.
    const plat::MadeBound::Measuring measuring(bound_);
    // Containers of a document of some size are cut from chunks (see BlockArena.h), the first
    // sized by the text: its containers take a few times its length.
    std::optional<BlockArena> arena;
    if (text->size() >= kArenaThreshold) arena.emplace(4 * text->size(), &spares_);
    arena_ = arena ? &*arena : nullptr;
    Value v = scanValue();
    arena_ = nullptr;
    // The shared strings and the frames' contents last one parse; their room stays for the
    // next document, but for a frame's buffer grown for a long list or a large object. (The
    // heap then also keeps the pages that a dropped tree gave back, rather than trimming them
    // and faulting them in afresh for the next tree.)
    strings_.clear();
    slots_.clear();
    for (Frame& f : stack_) {
        if (f.items.capacity() > kTakeBufferAt) std::vector<Value>().swap(f.items);
        else f.items.clear();
        f.keys.clear();
    }
    open_ = 0;
    if (v.isPresent()) {
        skipWhitespace();
        if (!atEnd()) {
            addError(kJZJsonErrorTrailingGarbage, "Garbage after JSON");
            v = Value();
        }
    }
    p_ = end_ = nullptr;
    return v;
}

void JZJsonParser::skipWhitespace() {
    while (p_ < end_) {
        switch (*p_) {
            case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': ++p_; break;
            default: return;
        }
    }
}

// One loop walks every nesting level; `next` says what the text owes at the cursor.
Value JZJsonParser::scanValue() {
    enum class Next { Value, ArrayFirst, ObjectFirst, ObjectKey, Deliver };
    open_ = 0;
    Next next = Next::Value;
    Value v;
    for (;;) {
        switch (next) {
            case Next::Value: {
                skipWhitespace();
                if (atEnd()) {
                    addError(kJZJsonErrorEndOfInput, "Unexpected end of string");
                    return unwind(open_);
                }
                const unsigned char c = *p_;
                bool ok = true;
                switch (c) {
                    case '[':
                    case '{':
                        ++p_;
                        if (!openContainer(c == '{')) return unwind(open_);
                        next = c == '{' ? Next::ObjectFirst : Next::ArrayFirst;
                        continue;
                    case '"': {
                        ++p_;
                        std::string_view s;
                        ok = scanString(s);
                        if (ok) place(v, s.size() <= kLongestSharedValue ? shared(s) : Value::string(s, arena_));
                        break;
                    }
                    case 't': ok = scanLiteral("true", "Expected 'true'"); if (ok) place(v, true); break;
                    case 'f': ok = scanLiteral("false", "Expected 'false'"); if (ok) place(v, false); break;
                    case 'n': ok = scanLiteral("null", "Expected 'null'"); if (ok) place(v, Null{}); break;
                    case '+':
                        addError(kJZJsonErrorNumber, "Leading + disallowed in number");
                        ok = false;
                        break;
                    default:
                        if (c == '-' || isDigit(c)) {
                            Value number;
                            ok = scanNumber(number);
                            if (ok) place(v, std::move(number));
                        } else {
                            addError(kJZJsonErrorSyntax, "Unrecognised leading character");
                            ok = false;
                        }
                }
                if (!ok) return unwind(open_);
                next = Next::Deliver;
                continue;
            }
            case Next::ArrayFirst:
                skipWhitespace();
                if (atEnd()) {
                    addError(kJZJsonErrorEndOfInput, "End of input while parsing array");
                    return unwind(open_ - 1);
                }
                if (*p_ == ']') {
                    ++p_;
                    place(v, closeContainer());
                    next = Next::Deliver;
                } else {
                    next = Next::Value;
                }
                continue;
            case Next::ObjectFirst:
                skipWhitespace();
                if (!atEnd() && *p_ == '}') {
                    ++p_;
                    place(v, closeContainer());
                    next = Next::Deliver;
                    continue;
                }
                [[fallthrough]];
            case Next::ObjectKey: {
                skipWhitespace();
                if (atEnd()) {
                    addError(kJZJsonErrorEndOfInput, "End of input while parsing object");
                    return unwind(open_ - 1);
                }
                std::string_view key;
                if (*p_ != '"' || (++p_, !scanString(key))) {
                    addError(kJZJsonErrorSyntax, "Object key string expected");
                    return unwind(open_ - 1);
                }
                Frame& f = stack_[open_ - 1];
                f.items.push_back(keyFor(f, key));
                f.hasKey = true;
                skipWhitespace();
                if (atEnd() || *p_ != ':') {
                    addError(kJZJsonErrorSyntax, "Expected ':' separating key and value");
                    return unwind(open_ - 1);
                }
                ++p_;
                next = Next::Value;
                continue;
            }
            case Next::Deliver: {
                // The value is in place already: in its container, or in `v` at the top.
                if (bound_ && !countMade()) {
                    addError(kJZJsonErrorMadeBound, "The document makes " + bound_->passedText());
                    return unwind(open_);
                }
                if (open_ == 0) return v;
                Frame& f = stack_[open_ - 1];
                const char close = f.isObject ? '}' : ']';
                f.hasKey = false;
                const char* endOfInput = f.isObject ? "End of input while parsing object" : "End of input while parsing array";
                skipWhitespace();
                if (atEnd()) {
                    addError(kJZJsonErrorEndOfInput, endOfInput);
                    return unwind(open_ - 1);
                }
                if (*p_ == ',') {
                    ++p_;
                    skipWhitespace();
                    if (!atEnd() && *p_ == close) {
                        addError(kJZJsonErrorTrailingComma, f.isObject ? "Trailing comma disallowed in object"
                                                                      : "Trailing comma disallowed in array");
                        return unwind(open_ - 1);
                    }
                    if (atEnd()) {
                        addError(kJZJsonErrorEndOfInput, endOfInput);
                        return unwind(open_ - 1);
                    }
                    next = f.isObject ? Next::ObjectKey : Next::Value;
                    continue;
                }
                if (*p_ == close) {
                    ++p_;
                    place(v, closeContainer());
                    continue;  // deliver the finished container to its parent
                }
                // Members must be separated: "[1 2]" is not one array of two numbers.
                addError(kJZJsonErrorSyntax, f.isObject ? "Expected ',' or '}' after object member"
                                                        : "Expected ',' or ']' after array element");
                return unwind(open_ - 1);
            }
        }
    }
}

bool JZJsonParser::countMade() { return bound_->take(1); }

// A document repeats a few keys many times ("id", "name" in every record), and often short
// values too ("open", "EUR"): each is one shared string. They are not cut from the arena, so a
// record kept from the document keeps no chunk alive through them.
Value JZJsonParser::shared(std::string_view text) {
    const std::uint32_t k = sharedEntry(text);
    // A table at its largest stops taking strings (the document has more distinct ones than
    // sharing is worth): the rest are cut from the arena as longer strings are, rather than
    // each allocated by itself.
    return k != kNoEntry ? strings_[k].string.lend() : Value::string(text, arena_);
}

// A key of the table is the document's one string with its text, so an object whose keys all
// come from it has a repeated key only where two keys share a string.
Value JZJsonParser::keyFor(Frame& f, std::string_view text) {
    const std::size_t member = f.items.size() / 2;
    if (member < f.keys.size()) {
        SharedString& known = strings_[f.keys[member]];
        if (sameText(known.text, text)) return known.string.lend();
    }
    const std::uint32_t k = text.size() > kLongestSharedKey ? kNoEntry : sharedEntry(text);
    if (k == kNoEntry) {
        f.keysShared = false;
        return Value::string(text, arena_);
    }
    if (member < f.keys.size()) f.keys[member] = k;
    else if (member == f.keys.size()) f.keys.push_back(k);
    return strings_[k].string.lend();
}

std::uint32_t JZJsonParser::sharedEntry(std::string_view key) {
    if (slots_.empty()) slots_.resize(64);
    const std::size_t count = strings_.size();
    if (2 * (count + 1) > slots_.size() && slots_.size() < kMostSharedKeys) {
        std::vector<std::uint32_t>(2 * slots_.size()).swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t slot = textHash(strings_[i].text) & mask;
            while (slots_[slot] != 0) slot = (slot + 1) & mask;
            slots_[slot] = static_cast<std::uint32_t>(i + 1);
        }
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = textHash(key) & mask;
    for (;; slot = (slot + 1) & mask) {
        const std::uint32_t e = slots_[slot];
        if (e == 0) break;
        if (sameText(strings_[e - 1].text, key)) return e - 1;
    }
    if (2 * (count + 1) > slots_.size()) return kNoEntry;
    LentString string(key);
    const std::string_view text = string.text();
    strings_.push_back({std::move(string), text});
    slots_[slot] = static_cast<std::uint32_t>(count + 1);
    return static_cast<std::uint32_t>(count);
}

template <class T>
void JZJsonParser::place(Value& top, T&& value) {
    if (open_ == 0) {
        top = Value(std::forward<T>(value));
        return;
    }
    Frame& f = stack_[open_ - 1];
    if (f.items.size() == f.items.capacity() && f.items.size() >= kTakeBufferAt && !f.isObject) growLongList(f);
    f.items.emplace_back(std::forward<T>(value));
}

// A long list mostly goes on as it began (a feed's records): its buffer grows to what the rest
// of the text would hold at the length its elements have had so far, rather than doubling,
// where each step is a fresh block, and a large block fresh pages to fault in, with a copy.
// It grows by a quarter at least, so that a list longer than foreseen is not copied for every
// few elements, and to eight times its length at most, so that a list ending early in a long
// text holds room in proportion to its elements, not to the text.
void JZJsonParser::growLongList(Frame& f) {
    const std::size_t n = f.items.size();
    const std::size_t textSoFar = static_cast<std::size_t>(p_ - f.start);
    const std::size_t perElement = std::max<std::size_t>(textSoFar / n, 2);
    const std::size_t foreseen = n + static_cast<std::size_t>(end_ - p_) / perElement;
    f.items.reserve(std::clamp(foreseen + foreseen / 32, n + n / 4, 8 * n));
}

bool JZJsonParser::openContainer(bool isObject) {
    if (++depth_ > depthLimit()) {
        addError(kJZJsonErrorDepth, "Nested too deep");
        return false;
    }
    if (open_ == stack_.size()) stack_.emplace_back();
    Frame& f = stack_[open_++];
    f.isObject = isObject;
    f.hasKey = false;
    f.keysShared = true;
    f.start = p_;
    f.items.clear();
    return true;
}

// The container gets a block of exactly its size; the frame keeps its grown buffer for the
// next container at this level, so parsing many does not repeat the growth steps for each.
// Only a long array takes the buffer itself: copying it would cost more than the room the
// buffer has to spare.
Value JZJsonParser::closeContainer() {
    Frame& f = stack_[--open_];
    Value v;
    if (f.isObject) {
        v = Value(KXOrderedDictionary::makeFromAlternating(f.items.data(), f.items.size(), arena_, f.keysShared));
        f.items.clear();
    } else if (f.items.size() >= kTakeBufferAt) {
        // A long list takes the frame's buffer rather than a copy of it, trimmed to its size
        // when the buffer has much to spare.
        if (f.items.capacity() - f.items.size() > f.items.size() / 8) f.items.shrink_to_fit();
        v = Value(Array::make(std::move(f.items), true, arena_));
        f.items = {};
    } else {
        // Moving a value copies its two words and leaves the source absent: done here for the
        // whole run at once rather than value by value.
        std::vector<Value> items(f.items.size());
        if (!items.empty())
            std::memcpy(static_cast<void*>(items.data()), static_cast<const void*>(f.items.data()),
                        f.items.size() * sizeof(Value));
        for (Value& taken : f.items) ::new (static_cast<void*>(&taken)) Value();
        v = Value(Array::make(std::move(items), true, arena_));
        f.items.clear();
    }
    --depth_;
    return v;
}

Value JZJsonParser::unwind(std::size_t count) {
    while (count-- > 0) {
        const Frame& f = stack_[count];
        if (f.isObject)
            addError(kJZJsonErrorSyntax,
                     "Object value expected for key: " + (f.hasKey ? f.items.back() : Value()).description());
        else
            addError(kJZJsonErrorSyntax, "Expected value while parsing array");
    }
    return {};
}

bool JZJsonParser::scanLiteral(std::string_view word, const char* error) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
        addError(kJZJsonErrorSyntax, error);
        return false;
    }
    p_ += word.size();
    return true;
}

// The digits are taken as they are checked: a number of at most 19 digits and a small
// exponent (nearly every one a document holds) is made from them at once, and only the rest is
// read again by Decimal::parse.
bool JZJsonParser::scanNumber(Value& result) {
    const unsigned char* start = p_;
    auto digit = [this] { return p_ < end_ && isDigit(*p_); };
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    std::uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    auto take = [&] {
        if (digits < 19) mantissa = mantissa * 10 + static_cast<unsigned>(*p_ - '0');
        ++digits;
        ++p_;
    };
    if (p_ < end_ && *p_ == '0') {
        take();
        if (digit()) {
            addError(kJZJsonErrorNumber, "Leading 0 disallowed in number");
            return false;
        }
    } else if (!digit()) {
        addError(kJZJsonErrorNumber, "No digits after initial minus");
        return false;
    } else {
        while (digit()) take();
    }
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (!digit()) {
            addError(kJZJsonErrorNumber, "No digits after decimal point");
            return false;
        }
        while (digit()) {
            take();
            ++fraction;
        }
    }
    int exponent = 0;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        const bool negativeExponent = p_ < end_ && *p_ == '-';
        if (p_ < end_ && (*p_ == '-' || *p_ == '+')) ++p_;
        if (!digit()) {
            addError(kJZJsonErrorNumber, "No digits after exponent");
            return false;
        }
        for (; digit(); ++p_)
            if (exponent < 10000) exponent = exponent * 10 + (*p_ - '0');
        if (negativeExponent) exponent = -exponent;
    }
    // Within the range of a decimal's exponent before its trailing zeros move into it, the
    // parts are what Decimal::parse would take from the text.
    if (digits <= 19 && exponent - fraction >= -128 && exponent - fraction <= 127) {
        result = Value(Decimal::fromParts(mantissa, exponent - fraction, negative));
        return true;
    }
    const std::string_view text(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    if (auto d = Decimal::parse(text)) {
        result = Value(*d);
        return true;
    }
    // Beyond the exact decimal range (more than 38 digits of scale either way) the number is
    // kept as the nearest double, as long as a double can hold it.
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range && text.find("e-") + text.find("E-") != 2 * std::string_view::npos) {
        result = Value(text.front() == '-' ? -0.0 : 0.0);  // below the smallest double
        return true;
    }
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
        addError(kJZJsonErrorNumber, "Failed creating decimal instance");
        return false;
    }
    result = Value(v);
    return true;
}

// The text between the quotes, unescaped. Without escapes it is a view of the input; with
// them it is a view of the scratch buffer, valid until the next string is scanned.
bool JZJsonParser::scanString(std::string_view& result) {
    const unsigned char* start = p_;
    const unsigned char* run = p_;
    bool escaped = false;
    for (;;) {
        // Plain runs, and the well-formed multi-byte sequences between them.
        for (;;) {
            p_ = plainRunEnd(p_, end_);
            if (atEnd() || *p_ < 0x80) break;
            const std::size_t n = utf8SequenceLength(p_, end_);
            if (n == 0) break;
            p_ += n;
        }
        if (atEnd()) {
            addError(kJZJsonErrorEndOfInput, "Unexpected EOF while parsing string");
            return false;
        }
        const unsigned char c = *p_;
        if (c == '"') {
            if (escaped) {
                scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
                result = scratch_;
            } else {
                result = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
            }
            ++p_;
            return true;
        }
        if (c == '\\') {
            if (!escaped) {
                scratch_.clear();
                escaped = true;
            }
            scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            ++p_;
            if (!scanEscape()) return false;
            run = p_;
            continue;
        }
        if (c < 0x20) {
            addError(kJZJsonErrorControlCharacter, hexText("Unescaped control character '0x%x'", c));
            return false;
        }
        addError(kJZJsonErrorSyntax, hexText("Invalid UTF-8 byte '0x%x' in string", c));
        return false;
    }
}

bool JZJsonParser::scanEscape() {
    if (atEnd()) {
        addError(kJZJsonErrorEndOfInput, "Unexpected EOF while parsing string");
        return false;
    }
    const unsigned char c = *p_++;
    switch (c) {
        case '"': case '\\': case '/': scratch_ += static_cast<char>(c); return true;
        case 'b': scratch_ += '\b'; return true;
        case 'f': scratch_ += '\f'; return true;
        case 'n': scratch_ += '\n'; return true;
        case 'r': scratch_ += '\r'; return true;
        case 't': scratch_ += '\t'; return true;
        case 'u': {
            std::uint32_t cp = 0;
            if (!scanUnicodeChar(cp)) {
                addError(kJZJsonErrorUnicode, "Broken unicode character");
                return false;
            }
            plat::appendUTF8(scratch_, cp);
            return true;
        }
        default:
            addError(kJZJsonErrorEscape, hexText("Illegal escape sequence '0x%x'", c));
            return false;
    }
}

bool JZJsonParser::scanUnicodeChar(std::uint32_t& codePoint) {
    std::uint32_t hi = 0;
    if (!scanHexQuad(hi)) {
        addError(kJZJsonErrorUnicode, "Missing hex quad");
        return false;
    }
    if (hi >= 0xD800 && hi < 0xDC00) {
        std::uint32_t lo = 0;
        const bool escape = end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u';
        if (escape) p_ += 2;
        if (!escape || !scanHexQuad(lo)) {
            addError(kJZJsonErrorUnicode, "Missing low character in surrogate pair");
            return false;
        }
        if (lo < 0xDC00 || lo > 0xDFFF) {
            addError(kJZJsonErrorUnicode, "Invalid low surrogate char");
            return false;
        }
        codePoint = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
        return true;
    }
    if (hi >= 0xDC00 && hi < 0xE000) {
        addError(kJZJsonErrorUnicode, "Invalid high character in surrogate pair");
        return false;
    }
    codePoint = hi;
    return true;
}

bool JZJsonParser::scanHexQuad(std::uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = p_ < end_ ? hexDigit(*p_) : -1;
        if (d < 0) {
            addError(kJZJsonErrorUnicode, "Missing hex digit in quad");
            return false;
        }
        ++p_;
        unit = unit * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

}  // namespace kx
