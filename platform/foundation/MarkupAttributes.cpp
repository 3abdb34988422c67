#include "platform/foundation/MarkupAttributes.h"

#include <cstdint>

namespace plat {

namespace {

// The document as the reader's code units: only ASCII values matter here, and a unit of a
// character past ASCII is never taken for one.
class Units {
public:
    explicit Units(std::string_view bytes) : bytes_(bytes) {
        const auto byte = [&](std::size_t i) {
            return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u;
        };
        if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF) {
            width_ = 4, big_ = true, at_ = 1;
        } else if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0) {
            width_ = 4, big_ = false, at_ = 1;
        } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
            width_ = 2, big_ = true, at_ = 1;
        } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
            width_ = 2, big_ = false, at_ = 1;
        } else if (byte(0) == 0 && byte(1) == 0) {
            width_ = 4, big_ = true;
        } else if (byte(0) == 0) {
            width_ = 2, big_ = true;
        } else if (byte(1) == 0 && byte(2) == 0 && byte(3) == 0) {
            width_ = 4, big_ = false;
        } else if (byte(1) == 0) {
            width_ = 2, big_ = false;
        }
        count_ = bytes.size() / width_;
    }

    std::size_t count() const { return count_; }
    std::size_t first() const { return at_; }

    std::uint32_t operator[](std::size_t i) const {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + i * width_;
        if (width_ == 1) return p[0];
        std::uint32_t u = 0;
        for (std::size_t k = 0; k < width_; ++k) u |= std::uint32_t{p[big_ ? k : width_ - 1 - k]} << (8 * (width_ - 1 - k));
        return u;
    }

    // Whether the units from `i` on spell `ascii` (lower case, when `anyCase`, matching either).
    bool spells(std::size_t i, std::string_view ascii, bool anyCase = false) const {
        if (i + ascii.size() > count_) return false;
        for (std::size_t k = 0; k < ascii.size(); ++k) {
            std::uint32_t u = (*this)[i + k];
            if (anyCase && u >= 'A' && u <= 'Z') u += 'a' - 'A';
            if (u != static_cast<unsigned char>(ascii[k])) return false;
        }
        return true;
    }

    // The index of the first `ascii` from `i` on (in either case), or the end.
    std::size_t find(std::size_t i, std::string_view ascii) const {
        for (; i < count_; ++i)
            if (spells(i, ascii, true)) return i;
        return count_;
    }

    // The index just past the first `ascii` from `i` on, or the end.
    std::size_t past(std::size_t i, std::string_view ascii) const {
        for (; i < count_; ++i)
            if (spells(i, ascii)) return i + ascii.size();
        return count_;
    }

private:
    std::string_view bytes_;
    std::size_t width_ = 1;
    bool big_ = false;
    std::size_t at_ = 0;
    std::size_t count_ = 0;
};

bool isSpace(std::uint32_t u) { return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f'; }

// An HTML name: the HTML reader takes at most this many of its characters as one name and
// the rest as the next, so a run of name characters longer than this is that many attributes.
constexpr std::size_t kLongestHTMLName = 100;

bool isHTMLNameStart(std::uint32_t u) {
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u == '.';
}
bool isHTMLNameChar(std::uint32_t u) { return isHTMLNameStart(u) || (u >= '0' && u <= '9') || u == '-'; }

// The attributes of an HTML start tag from `i` (just past its name) as the HTML reader takes
// them: a name, then "=" and a value, quoted or up to a blank; anything else that stands where
// a name should is passed over up to the next blank, a quote included. `i` is left at the end
// of the tag. True once more than `most` are counted.
bool htmlTagHasMoreThan(const Units& u, std::size_t& i, std::size_t most) {
    const std::size_t n = u.count();
    std::size_t attributes = 0;
    const auto endsTag = [&](std::size_t at) { return u[at] == '>' || (u[at] == '/' && at + 1 < n && u[at + 1] == '>'); };
    while (i < n && !endsTag(i)) {
        if (isSpace(u[i])) {
            ++i;
            continue;
        }
        if (!isHTMLNameStart(u[i])) {
            while (i < n && !isSpace(u[i]) && !endsTag(i)) ++i;
            continue;
        }
        const std::size_t nameAt = i;
        while (i < n && isHTMLNameChar(u[i])) ++i;
        attributes += (i - nameAt + kLongestHTMLName - 1) / kLongestHTMLName;
        if (attributes > most) return true;
        std::size_t at = i;
        while (at < n && isSpace(u[at])) ++at;
        if (at >= n || u[at] != '=') continue;
        i = at + 1;
        while (i < n && isSpace(u[i])) ++i;
        if (i < n && (u[i] == '"' || u[i] == '\'')) {
            const std::uint32_t quote = u[i++];
            while (i < n && u[i] != quote) ++i;
            ++i;
        } else {
            while (i < n && !isSpace(u[i]) && u[i] != '>') ++i;
        }
    }
    return false;
}

// The attributes of an XML start tag from `i` (just past its name). Every name counts, with a
// value or without, and a quote where a name should be passes over a quoted run: more than the
// XML reader may take, never fewer. A value ends at a "<" as it does for the reader, which
// takes what follows as markup. `i` is left at the end of the tag or at that "<".
bool xmlTagHasMoreThan(const Units& u, std::size_t& i, std::size_t most) {
    const std::size_t n = u.count();
    std::size_t attributes = 0;
    const auto quoted = [&] {
        const std::uint32_t quote = u[i++];
        while (i < n && u[i] != quote && u[i] != '<') ++i;
        if (i < n && u[i] == quote) ++i;
    };
    while (i < n) {
        const std::uint32_t c = u[i];
        if (c == '>' || c == '<') break;
        if (isSpace(c) || c == '/') {
            ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            // A value without its name: passed over whole, as a quoted value is.
            quoted();
            continue;
        }
        if (++attributes > most) return true;
        while (i < n && !isSpace(u[i]) && u[i] != '=' && u[i] != '>' && u[i] != '/' && u[i] != '<') ++i;
        while (i < n && isSpace(u[i])) ++i;
        if (i >= n || u[i] != '=') continue;
        ++i;
        while (i < n && isSpace(u[i])) ++i;
        if (i < n && (u[i] == '"' || u[i] == '\'')) {
            quoted();
        } else {
            while (i < n && !isSpace(u[i]) && u[i] != '>' && u[i] != '<') ++i;
        }
    }
    return false;
}

}  // namespace

bool hasElementWithMoreAttributesThan(std::string_view bytes, std::size_t most, Markup markup) {
    const bool html = markup == Markup::HTML;
    const Units u(bytes);
    const std::size_t n = u.count();
    std::size_t i = u.first();
    while (i < n) {
        if (u[i] != '<') {
            ++i;
            continue;
        }
        if (u.spells(i, "<!--")) {
            i = u.past(i + 4, "-->");
            continue;
        }
        // HTML has no CDATA sections: what looks like one is text, and the tags in it are tags.
        if (!html && u.spells(i, "<![CDATA[")) {
            i = u.past(i + 9, "]]>");
            continue;
        }
        // An HTML processing instruction ends at the first ">".
        if (u.spells(i, "<?")) {
            i = html ? u.past(i + 2, ">") : u.past(i + 2, "?>");
            continue;
        }
        ++i;
        if (i >= n) break;
        const std::uint32_t lead = u[i];
        // An end tag, a declaration or a "<" that starts no name (in an HTML script's text).
        if (lead == '/' || lead == '!' || isSpace(lead) || lead == '<' || lead == '>' || lead == '=' ||
            lead == '"' || lead == '\'')
            continue;
        const std::size_t nameAt = i;
        if (html) {
            // The HTML reader's name: a longer run is read as the tag's name and then attributes.
            while (i < n && i - nameAt < kLongestHTMLName && isHTMLNameChar(u[i])) ++i;
        } else {
            while (i < n && !isSpace(u[i]) && u[i] != '>' && u[i] != '/' && u[i] != '<') ++i;
        }
        // An HTML script's or style's text is no markup up to the first end tag of any name,
        // where the HTML reader ends it; in XML, script and style are elements like any other.
        const bool rawText = html && ((i - nameAt == 6 && u.spells(nameAt, "script", true)) ||
                                      (i - nameAt == 5 && u.spells(nameAt, "style", true)));
        if (html ? htmlTagHasMoreThan(u, i, most) : xmlTagHasMoreThan(u, i, most)) return true;
        if (rawText) {
            for (; i < n; ++i) {
                if (u[i] != '<' || i + 2 >= n || u[i + 1] != '/') continue;
                const std::uint32_t next = u[i + 2];
                if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) break;
            }
        }
    }
    return false;
}

bool DeclaredAttributes::declare(std::string_view element, std::size_t most) {
    return ++counts_[std::string(element)] <= most;
}

}  // namespace plat
