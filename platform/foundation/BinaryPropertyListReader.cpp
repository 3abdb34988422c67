/*
 * Decodes a binary property list by checking the trailer first, then descending recursively from
 * the top object. References go through the offset table to a marker byte, whose high nibble picks
 * the decoder and whose low nibble gives a size or length. Containers call back into the same
 * decoder for their children, one level deeper. Budgets and in-progress flags are shared by the
 * whole descent, and the first failure stops it with a reason and no partial value.
 */
#include "platform/foundation/BinaryPropertyListReader.h"

#include <cstring>
#include <limits>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/runtime/MadeBound.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/foundation/Text.h"

namespace plat {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
// Shared references let a few bytes name the same container many times over. What one read may
// produce is bounded by the input's size plus a fixed allowance, so a file of 170 bytes cannot
// expand to gigabytes.
constexpr std::uint64_t kObjectAllowance = 1u << 18;
// 32 MiB of string and data content, to which read() adds four times the input size.
constexpr std::uint64_t kBytesAllowance = 32u << 20;

class Reader {
public:
    Reader(const std::uint8_t* bytes, std::size_t size, bool mutableContainers, MadeBound* bound)
        : d_(bytes), n_(size), mutable_(mutableContainers), bound_(bound) {}

    std::string error;

    std::optional<kx::Value> read() {
        // At least 41 bytes: header, trailer and one more. The size test comes first so that
        // memcmp has its 8 bytes and the subtraction below cannot wrap.
        if (n_ < kHeaderSize + kTrailerSize + 1 || std::memcmp(d_, "bplist00", 8) != 0)
            return fail("not a binary property list of a known version");
        const std::size_t t = n_ - kTrailerSize;
        // The trailer holds the two integer sizes in bytes 6 and 7, then three big-endian 64-bit
        // numbers: object count, top object and offset table position.
        offsetSize_ = d_[t + 6];
        refSize_ = d_[t + 7];
        const std::uint64_t count = be(t + 8, 8);
        const std::uint64_t top = be(t + 16, 8);
        tableOffset_ = be(t + 24, 8);
        if (!validSize(offsetSize_) || !validSize(refSize_)) return fail("bad integer sizes in the trailer");
        if (count == 0 || top >= count) return fail("bad object count or top object");
        // Dividing instead of multiplying keeps a huge count from overflowing. With t at 100, the
        // table at 90 and 2-byte offsets, at most 5 objects pass. This also keeps busy_ no larger
        // than the input.
        if (tableOffset_ < kHeaderSize + 1 || tableOffset_ > t ||
            count > (t - tableOffset_) / offsetSize_)
            return fail("offset table outside the data");
        count_ = count;
        // For an input of 170 bytes this gives 262,314 objects and, below, 33,555,112 bytes of
        // content.
        objectBudget_ = kObjectAllowance + n_;
        textBudget_ = kBytesAllowance + 4 * static_cast<std::uint64_t>(n_);
        busy_.assign(count, 0);
        return object(top, 0);
    }

private:
    // Zero must be refused because read() divides by the offset size, and widths above 8 would not
    // fit the 64-bit result of be().
    static bool validSize(unsigned s) { return s == 1 || s == 2 || s == 4 || s == 8; }

    std::optional<kx::Value> fail(std::string why) {
        // Keeps the first reason, which is the one closest to the cause.
        if (error.empty()) error = "binary property list: " + std::move(why);
        return std::nullopt;
    }

    // Reads big-endian, so 0x01 0x02 gives 258. It checks no bounds: callers must have established
    // that the bytes exist.
    std::uint64_t be(std::size_t at, unsigned size) const {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i) v = (v << 8) | d_[at + i];
        return v;
    }

    // Whether `size` bytes from `at` lie inside the object area (before the offset table).
    bool fits(std::size_t at, std::uint64_t size) const {
        // Subtracting rather than adding keeps a huge size from wrapping, and the first test keeps
        // the subtraction from going below zero. With the table at 90 and `at` at 88, size 2 fits
        // and size 3 does not.
        return at <= tableOffset_ && size <= tableOffset_ - at;
    }

    // The length of a data, string or container object: in the marker's low nibble, or in an
    // integer object that follows it when the nibble is 15. `at` moves past it.
    bool length(std::size_t& at, unsigned info, std::uint64_t& len) {
        if (info != 0xF) {
            len = info;
            return true;
        }
        // On failure `len` is left unset, so callers must test the result before using it.
        if (!fits(at, 1)) return false;
        const unsigned marker = d_[at];
        if ((marker >> 4) != 1 || (marker & 0xF) > 3) return false;
        // The nibble is an exponent: 0x10 means one byte, 0x13 eight. For a string starting 0x5F
        // 0x10 0x14, the length is 20 and `at` moves 2 bytes on to the text.
        const unsigned size = 1u << (marker & 0xF);
        if (!fits(at + 1, size)) return false;
        len = be(at + 1, size);
        at += 1 + size;
        return true;
    }

    // Takes one object and `textBytes` from the budgets, or leaves both budgets as they were and
    // returns false. Strings and data come here twice, first with 0 on entry to object() and then
    // with their length.
    bool charge(std::uint64_t textBytes) {
        if (objectBudget_ == 0 || textBytes > textBudget_) return false;
        if (bound_ && !bound_->take(1)) return false;
        --objectBudget_;
        textBudget_ -= textBytes;
        return true;
    }

    // Nothing is cached: an object named by several references is decoded again for each. The
    // budget therefore counts visits, not distinct objects. Six nested arrays of ten references to
    // the next would need over a million visits and are stopped at the budget.
    std::optional<kx::Value> object(std::uint64_t ref, int depth) {
        if (depth > PropertyList::kMaxDepth) return fail("nested too deeply");
        if (ref >= count_) return fail("object reference out of range");
        if (!charge(0)) {
            if (bound_ && bound_->passed()) return fail("it makes " + bound_->passedText());
            return fail("shared references expand to too many objects");
        }
        // The entry lies inside the table because `ref` is below count_, which read() has checked
        // against the table's space.
        const std::uint64_t off64 = be(tableOffset_ + ref * offsetSize_, offsetSize_);
        if (off64 < kHeaderSize || off64 >= tableOffset_) return fail("object offset out of range");
        auto at = static_cast<std::size_t>(off64);
        const unsigned marker = d_[at++];
        // A marker of 0xD3, for example, is a dictionary of 3 pairs.
        const unsigned type = marker >> 4, info = marker & 0xF;
        switch (type) {
            case 0x0:
                if (info == 0x8) return kx::Value(false);
                if (info == 0x9) return kx::Value(true);
                return fail("unsupported object");
            case 0x1: return integer(at, info);
            case 0x2: {
                // The nibble is again an exponent: 2 is a 4-byte float, widened to double, and 3
                // is an 8-byte double.
                if (info == 2 && fits(at, 4)) {
                    const auto bits = static_cast<std::uint32_t>(be(at, 4));
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    return kx::Value(static_cast<double>(f));
                }
                if (info == 3 && fits(at, 8)) return kx::Value(realAt(at));
                return fail("bad real");
            }
            case 0x3: {
                if (info != 3 || !fits(at, 8)) return fail("bad date");
                const double seconds = realAt(at);
                if (!PropertyList::isDateInRange(seconds)) return fail("date out of range");
                return kx::Value(kx::Date{seconds});
            }
            case 0x4: {
                std::uint64_t len;
                if (!length(at, info, len) || !fits(at, len)) return fail("data outside the object area");
                // Charged before the value is built, so refused data is never turned into one.
                if (!charge(len)) return fail("shared references expand to too much data");
                return kx::Value(kx::Data(d_ + at, static_cast<std::size_t>(len)));
            }
            case 0x5: {
                std::uint64_t len;
                if (!length(at, info, len) || !fits(at, len)) return fail("string outside the object area");
                // Text values are UTF-8 here, as utf16() makes them, and a lone byte above 127
                // would break that.
                for (std::size_t i = 0; i < len; ++i)
                    if (d_[at + i] >= 0x80) return fail("ASCII string holds a byte above 127");
                if (!charge(len)) return fail("shared references expand to too much text");
                return kx::Value(std::string(reinterpret_cast<const char*>(d_ + at), static_cast<std::size_t>(len)));
            }
            case 0x6: return utf16(at, info);
            case 0x8: {
                // The nibble is the byte count less one: 0x80 0x05 becomes a dictionary with
                // "CF$UID" set to 5.
                if (!fits(at, info + 1)) return fail("bad reference object");
                // Keyed-archive references: the form the platform gives them in XML.
                auto dict = kx::Dictionary::make(true);
                dict->setObjectForKey(kx::Value(static_cast<std::int64_t>(be(at, info + 1))), kx::Value("CF$UID"));
                return kx::Value(mutable_ ? dict : dict->copy());
            }
            case 0xA:
            case 0xD: return container(ref, at, info, type == 0xD, depth);
            default: return fail("unsupported object");
        }
    }

    double realAt(std::size_t at) const {
        const std::uint64_t bits = be(at, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    std::optional<kx::Value> integer(std::size_t at, unsigned info) {
        if (info > 4 || !fits(at, 1u << info)) return fail("bad integer");
        const unsigned size = 1u << info;
        // Short integers are unsigned and eight-byte ones are signed: a single 0xFF byte is 255,
        // but eight of them are -1.
        if (size < 8) return kx::Value(static_cast<std::int64_t>(be(at, size)));
        if (size == 8) return kx::Value(static_cast<std::int64_t>(be(at, 8)));
        // Sixteen bytes, signed: used for unsigned values past the signed 64-bit range.
        const std::uint64_t high = be(at, 8), low = be(at + 8, 8);
        // A zero upper half leaves an unsigned 64-bit value. Those above the signed maximum, such
        // as 18446744073709551615, go through text into a Decimal so that no digit is lost.
        if (high == 0) {
            if (low <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return kx::Value(static_cast<std::int64_t>(low));
            if (auto d = kx::Decimal::parse(std::to_string(low))) return kx::Value(*d);
        } else if (high == ~std::uint64_t{0} && (low >> 63) != 0) {
            // The upper half is only sign extension here, so the lower half holds the whole
            // number: sixteen 0xFF bytes give -1.
            return kx::Value(static_cast<std::int64_t>(low));
        }
        return fail("integer out of range");
    }

    std::optional<kx::Value> utf16(std::size_t at, unsigned info) {
        std::uint64_t units;
        // The length counts 2-byte units, so the room left is halved rather than the length
        // doubled, which could overflow.
        if (!length(at, info, units) || units > (tableOffset_ - std::min<std::size_t>(at, tableOffset_)) / 2)
            return fail("string outside the object area");
        std::string out;
        out.reserve(static_cast<std::size_t>(units));
        for (std::uint64_t i = 0; i < units; ++i) {
            std::uint32_t cp = static_cast<std::uint32_t>(be(at + 2 * i, 2));
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("string holds an unpaired surrogate");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (i + 1 >= units) return fail("string holds an unpaired surrogate");
                const auto low = static_cast<std::uint32_t>(be(at + 2 * (i + 1), 2));
                if (low < 0xDC00 || low > 0xDFFF) return fail("string holds an unpaired surrogate");
                // Each half of a pair carries 10 bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The extra increment below skips the second half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            appendUTF8(out, static_cast<char32_t>(cp));
        }
        // The UTF-8 size is known only after conversion. Until then the text is bounded by the
        // input, at 3 bytes or fewer per 2-byte unit.
        if (!charge(out.size())) return fail("shared references expand to too much text");
        return kx::Value(std::move(out));
    }

    std::optional<kx::Value> container(std::uint64_t ref, std::size_t at, unsigned info, bool isDict, int depth) {
        std::uint64_t n;
        if (!length(at, info, n)) return fail("bad container length");
        const std::uint64_t refs = isDict ? 2 * n : n;
        // Testing `n` first keeps the product from wrapping, since `n` is then no larger than the
        // input. It also bounds the reserve for arrays below.
        if (n > tableOffset_ || !fits(at, refs * refSize_)) return fail("container outside the object area");
        if (busy_[ref]) return fail("a container holds itself");
        // Set only while this container is being decoded, so meeting it again means a cycle.
        // Siblings may still share a container, because the flag is cleared on the way out.
        busy_[ref] = 1;
        std::optional<kx::Value> result;
        if (isDict) {
            auto dict = kx::Dictionary::make(true);
            std::size_t i = 0;
            for (; i < n; ++i) {
                auto key = object(be(at + i * refSize_, refSize_), depth + 1);
                if (!key) break;
                if (!key->isString()) {
                    fail("dictionary key is not a string");
                    break;
                }
                // All key references come before all value references. With 2 pairs and 1-byte
                // references, the keys are at offsets 0 and 1 and their values at 2 and 3.
                auto item = object(be(at + (n + i) * refSize_, refSize_), depth + 1);
                if (!item) break;
                dict->setObjectForKey(std::move(*item), std::move(*key));
            }
            // A break leaves `i` short of `n`, so a half-filled dictionary is dropped and the
            // reason already recorded stands.
            if (i == n) result = kx::Value(mutable_ ? dict : dict->copy());
        } else {
            std::vector<kx::Value> items;
            items.reserve(static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < n; ++i) {
                auto item = object(be(at + i * refSize_, refSize_), depth + 1);
                if (!item) break;
                items.push_back(std::move(*item));
            }
            if (items.size() == n) result = kx::Value(kx::Array::make(std::move(items), mutable_));
        }
        busy_[ref] = 0;
        return result;
    }

    // Borrowed from the caller's data, which must outlive the reader.
    const std::uint8_t* d_;
    std::size_t n_;
    bool mutable_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    std::uint64_t count_ = 0, tableOffset_ = 0;
    std::uint64_t objectBudget_ = 0, textBudget_ = 0;
    std::vector<std::uint8_t> busy_;
    MadeBound* bound_;
};

}  // namespace

std::optional<kx::Value> BinaryPropertyListReader::read(const kx::Data& data, bool mutableContainers,
                                                        std::string& error, MadeBound* bound) {
    const MadeBound::Measuring measuring(bound);
    Reader reader(data.bytes(), data.size(), mutableContainers, bound);
    auto v = reader.read();
    // The caller's `error` is written only on failure and keeps its old text on success.
    if (!v) error = reader.error;
    return v;
}

}  // namespace plat
