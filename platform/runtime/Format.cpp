/*
 * Walks the format once, copying plain text and turning each "%" directive into a call of snprintf
 * with a value from the argument list. A directive is rebuilt piece by piece from its flags, width
 * and precision, while its length modifiers are dropped and replaced by the ones that suit the
 * 64-bit values passed. Sequential directives and "*" share one counter; positional ones leave it
 * alone. Text that forms no known conversion is kept as written.
 */
#include "platform/runtime/Format.h"

#include <cstdio>
#include <cstring>

#include "platform/runtime/Object.h"

namespace kx {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "n$" at i when present; returns n (1-based) or 0.
int positional(std::string_view f, std::size_t& i) {
    // Works on a copy of the index, so that digits without a "$" stay unread: "%2$d" gives 2 here,
    // while for "%12d" the result is 0 and the caller reads 12 as the width.
    std::size_t j = i;
    int n = 0;
    while (j < f.size() && isDigit(f[j])) n = n * 10 + (f[j++] - '0');
    if (j > i && j < f.size() && f[j] == '$') {
        i = j + 1;
        return n;
    }
    return 0;
}

template <class T>
void appendPrintf(std::string& out, const std::string& directive, T value) {
    char buf[128];
    // The return value is the full length wanted, even when the buffer was too short, so it tells
    // how large the second try must be.
    int n = std::snprintf(buf, sizeof buf, directive.c_str(), value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<std::size_t>(n));
        return;
    }
    // One byte more than the length, for the terminator snprintf writes; the terminator is not
    // appended to the output.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), directive.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string formatString(std::string_view f, std::span<const Value> args) {
    std::string out;
    out.reserve(f.size() + 16 * args.size());
    std::size_t next = 0;  // next sequential argument
    auto arg = [&](int pos) -> const Value& {
        // Never destroyed: any thread formats, also while static objects are torn down at exit.
        static const auto& absent = *new Value();
        // Position 2 reads args[1] and does not move the counter. An index past the end gives the
        // absent value instead of reading outside the span.
        std::size_t index = pos > 0 ? static_cast<std::size_t>(pos - 1) : next++;
        return index < args.size() ? args[index] : absent;
    };
    for (std::size_t i = 0; i < f.size();) {
        char c = f[i];
        if (c != '%') {
            std::size_t j = f.find('%', i);
            if (j == std::string_view::npos) j = f.size();
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (i + 1 >= f.size()) {
            out += '%';
            break;
        }
        std::size_t start = i++;
        if (f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        int pos = positional(f, i);
        std::string directive = "%";
        while (i < f.size() && std::strchr("-+ #0'", f[i])) directive += f[i++];
        if (i < f.size() && f[i] == '*') {
            ++i;
            int p = positional(f, i);
            // The width is written into the directive as digits, so snprintf gets just one value.
            // A negative one, such as -5, becomes "%-5", which pads on the right as in C.
            directive += std::to_string(arg(p).intValue());
        } else {
            while (i < f.size() && isDigit(f[i])) directive += f[i++];
        }
        if (i < f.size() && f[i] == '.') {
            directive += f[i++];
            if (i < f.size() && f[i] == '*') {
                ++i;
                int p = positional(f, i);
                directive += std::to_string(arg(p).intValue());
            } else {
                while (i < f.size() && isDigit(f[i])) directive += f[i++];
            }
        }
        // Length modifiers only tell the width of the C argument; values are 64-bit here.
        while (i < f.size() && std::strchr("hlqLzjt", f[i])) ++i;
        // The format ended inside a directive: its text is kept from the "%" on.
        if (i >= f.size()) {
            out.append(f.substr(start));
            break;
        }
        char letter = f[i++];
        // A "%" after flags or a width takes no argument and ends in the default case, so "%5%"
        // stays as it is. An unknown letter does use up an argument, though its text is kept.
        const Value& v = letter == '%' ? Value() : arg(pos);
        switch (letter) {
            case '@': {
                std::string text = v.description();
                // The description then goes through "%s", so width and precision count bytes, not
                // characters.
                if (directive.size() > 1) {  // width or precision given
                    appendPrintf(out, directive + "s", text.c_str());
                } else {
                    out += text;
                }
                break;
            }
            case 'd':
            case 'i': appendPrintf(out, directive + "lld", static_cast<long long>(v.int64Value())); break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                // The signed value is reinterpreted as unsigned in 64 bits: -1 under "%x" prints
                // sixteen f digits.
                appendPrintf(out, directive + "ll" + letter, static_cast<unsigned long long>(v.int64Value()));
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': appendPrintf(out, directive + letter, v.doubleValue()); break;
            case 'c':
            case 'C': appendPrintf(out, directive + "c", static_cast<int>(v.int64Value())); break;
            case 's':
            case 'S': appendPrintf(out, directive + "s", v.isString() ? v.str().c_str() : v.description().c_str()); break;
            case 'p':
                appendPrintf(out, directive + "p", static_cast<const void*>(v.object().get()));
                break;
            default:
                // Unknown conversion: keep the text as written.
                out.append(f.substr(start, i - start));
        }
    }
    return out;
}

}  // namespace kx
