#pragma once
// Configured text that values were resolved into and that is read for macros again where it goes
// (a screen's template given in a context, a data source's context, an action's parameter whose
// prompts and lookups are filled later). It is a list of parts, each either a run of the
// configuration's own text or a value, so that what came from a value is known by the structure
// and never by the characters it holds: a later reading resolves macros in the configured runs
// only, and places each value as the text's kind places values. A plain string is never taken
// for one of these, whatever it holds; what changes the text (joins it with other text, trims it)
// makes a plain string of it, which is data.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {

class KXConfiguredText : public Object {
    KX_DECLARE_CLASS(KXConfiguredText)

public:
    struct Part {
        std::string text;
        bool value = false;
        friend bool operator==(const Part&, const Part&) = default;
    };

    KXConfiguredText() = default;
    explicit KXConfiguredText(std::vector<Part> parts);

    // The text of the parts as a value: one of these where a part is a value, else the
    // configured text as a plain string (which is what a configured text is until values go in).
    static Value make(std::vector<Part> parts);
    // Text the configuration wrote, as a kind of its own even where no value went in: what a
    // reader that takes a plain string as data (the resource loader) reads for macros. Made only
    // where the configuration's own text is read (a definition's key, a tab's picture), never of
    // text that came from elsewhere.
    static Value configured(std::string_view text);
    // The one a value holds, or null (a plain string among them).
    static const KXConfiguredText* of(const Value& v);
    // Whether the value is text a reading of macros takes: a plain string or one of these.
    static bool isText(const Value& v) { return v.isString() || of(v); }
    // The parts of a text a reading of macros takes: a plain string is one configured run.
    static std::vector<Part> partsOf(const Value& v);

    // The text with `change` made to each configured run and the values kept as they are: what a
    // configured text is changed by (its escapes replaced, a blank trimmed) is made before its
    // values are read, never over them. A plain string is one configured run; no text is nothing.
    static Value withConfiguredRuns(const Value& text, const std::function<std::string(std::string_view)>& change);
    // The text with the blanks (spaces, tabs, line breaks) at its ends taken off where they are
    // configured text: a value at either end keeps its own.
    static Value trimmedAtEnds(const Value& text);
    // The engine's own words (a localized format) with a value where its first "%@" is: the
    // value a part of its own, data wherever the text is read.
    static Value formatWithValue(std::string_view format, const Value& value);

    const std::vector<Part>& parts() const { return parts_; }
    // The text with each value as it is (to be shown, never read for macros).
    std::string text() const;
    // The configured runs alone, every value left out: what a reader that cannot keep the values
    // apart may take of it (never the values, which would read as configured text there).
    std::string configuredRuns() const;
    // The text with each value replaced by what `place` appends for it (the text before it so
    // far in `out`).
    std::string placed(const std::function<void(std::string& out, std::string_view value)>& place) const;

    std::string descriptionText() const override { return text(); }
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;

private:
    std::vector<Part> parts_;
};

// Builds the parts of a text: adjacent configured runs join; a value stays a part of its own,
// even an empty one (a value that was there, however short, is never configured text).
class KXConfiguredTextBuilder {
public:
    void appendConfigured(std::string_view text);
    void appendValue(std::string_view text);
    void append(const KXConfiguredText::Part& part) {
        if (part.value) appendValue(part.text);
        else appendConfigured(part.text);
    }
    bool hasValues() const { return hasValues_; }
    std::vector<KXConfiguredText::Part> take() { return std::move(parts_); }
    Value make() { return KXConfiguredText::make(take()); }

private:
    std::vector<KXConfiguredText::Part> parts_;
    bool hasValues_ = false;
};

}  // namespace kx
