#pragma once
// The text of a screen's key that the screen reads for macros (a template, a picture's URL), as
// the value it was given: configured text as the configuration wrote it (a configured string), or
// as a context gave it, with the values resolved into it kept apart (a KXConfiguredText), or data
// (a plain string, placed as it is). The screen hands it to the macro engine as the value it is,
// so that those values stay data however often the screen resolves it; nothing turns it into
// another kind on the way.
#include <string>
#include <string_view>

#include "platform/runtime/PropertyTraits.h"
#include "platform/runtime/Value.h"

namespace kx {

class KXTemplateText {
public:
    KXTemplateText() : text_("") {}
    // The engine's own words (a literal, a default it declares) are configured text; a string
    // made at run time is data.
    template <std::size_t N>
    KXTemplateText(const char (&literal)[N]) : text_(literal) {}
    static KXTemplateText ownText(std::string_view text) { return fromValue(Value::configured(text)); }
    explicit KXTemplateText(std::string text) : text_(Value(std::move(text))) {}
    // A string or a KXConfiguredText is held as it is, a number as its text; anything else is
    // refused (as a string key refuses it).
    static bool accepts(const Value& v);
    static KXTemplateText fromValue(const Value& v);

    // The text to resolve.
    operator Value() const { return text_; }
    const Value& value() const { return text_; }
    // The text as it is to be resolved (its kind kept).
    Value configured() const { return text_; }
    // The text as it reads to a person, its values as they are: to show or log, never to be
    // resolved again.
    std::string shown() const;
    bool empty() const;
    friend bool operator==(const KXTemplateText& a, const KXTemplateText& b) { return a.text_ == b.text_; }
    // Equal to text that reads the same (never to text holding values).
    friend bool operator==(const KXTemplateText& a, const std::string& b) { return a.text_.isString() && a.text_.str() == b; }
    friend bool operator==(const KXTemplateText& a, const char* b) { return b && a == std::string(b); }

private:
    Value text_;
};

template <>
struct PropertyTraits<KXTemplateText> {
    static constexpr ValueType type = ValueType::String;
    static Value toValue(const KXTemplateText& t) { return t.value(); }
    static void assign(KXTemplateText& out, const Value& v, std::string_view what);
    static void assignOrNil(KXTemplateText& out, const Value& v, Object&, std::string_view name) {
        if (v.isAbsent()) out = KXTemplateText();
        else assign(out, v, name);
    }
};

}  // namespace kx
