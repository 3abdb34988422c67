#pragma once
// Text a reading of macros takes, and text that values were resolved into and that is read for
// macros again where it goes (a screen's template given in a context, a data source's context,
// an action's parameter whose prompts and lookups are filled later). What is configured text and
// what is data is known by the kind of the value, never by the characters it holds:
//  - a configured string (Value::isConfiguredString: what the configuration's reader made, or a
//    literal of the engine's own) is one run of configured text, read for macros;
//  - a plain string is one value: data, whatever it holds, placed as any value is;
//  - a KXConfiguredText is a list of parts, each a configured run or a value.
// What changes a text's characters (a join with other text, a trim of the string) makes a plain
// string of it, which is data: a road nobody guarded never turns data into configuration.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/macros/KXTemplateText.h"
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

    // The text of the parts as a value: one of these where a part is a value, else a configured
    // string.
    static Value make(std::vector<Part> parts);
    // Text the engine holds as the configuration's own (a key read from the configuration into a
    // C++ string, a text of its own words), handed to a reading of macros as configured text.
    // Each use names a road by which text becomes configuration: never text that came from
    // elsewhere (a feed, a reply, a setting, a variable, a page, a prompt's answer).
    static Value configured(std::string_view text) { return Value::configured(text); }
    // Text from outside the configuration that is read as configuration on purpose (a push
    // notification's payload, a bundle page's action parameters): a copy of the tree with every
    // string in it, at any depth, configured text. Each caller is one named road (README).
    static Value treeAsConfigured(const Value& tree);
    // The one a value holds, or null (a string among them).
    static const KXConfiguredText* of(const Value& v);
    // Whether the value is text a reading of macros takes: a string of either kind or one of these.
    static bool isText(const Value& v) { return v.isString() || of(v); }
    // The parts of a text a reading of macros takes: a configured string is one configured run, a
    // plain string one value; anything else has none. The one place that tells them apart.
    static std::vector<Part> partsOf(const Value& v);

    // The text with `change` made to each configured run and the values kept as they are: what a
    // configured text is changed by (its escapes replaced, a blank trimmed) is made before its
    // values are read, never over them. A plain string is a value, kept; no text is nothing.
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

// What a reading of macros is handed: a value, whose kind says what it is (see above). Text held
// in a C++ string has lost its kind and becomes none of these by itself: whoever holds it says
// what it is (KXConfiguredText::configured for the configuration's own, Value(text) for data),
// once, where the road starts. A literal is the engine's own text, configured.
class KXTextToResolve {
public:
    KXTextToResolve(const Value& v) : value_(v) {}
    KXTextToResolve(Value&& v) : value_(std::move(v)) {}
    template <std::size_t N>
    KXTextToResolve(const char (&literal)[N]) : value_(literal) {}
    KXTextToResolve(const KXTemplateText& text) : value_(text.value()) {}
    operator const Value&() const { return value_; }
    const Value& value() const { return value_; }

private:
    Value value_;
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
