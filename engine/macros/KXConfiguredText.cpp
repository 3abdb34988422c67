/*
 * Keeps configured text and data apart while text is built, changed and shown. Text is taken to
 * pieces with partsOf, changed in its configured runs alone, and put together again by the builder
 * or by make, which falls back to a simple configured string when no part is a value. The rule
 * kept throughout is that a value's characters are neither changed nor joined to a configured run.
 */
#include "engine/macros/KXConfiguredText.h"

#include <algorithm>

#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS(KXConfiguredText, kx::Object) {}

KXConfiguredText::KXConfiguredText(std::vector<Part> parts) : parts_(std::move(parts)) {}

Value KXConfiguredText::make(std::vector<Part> parts) {
    bool values = false;
    for (const Part& part : parts) values = values || part.value;
    if (!values) {
        std::string text;
        for (const Part& part : parts) text += part.text;
        return Value::configured(text);
    }
    return Value(std::make_shared<KXConfiguredText>(std::move(parts)));
}

// Works down through arrays and dictionaries, building new ones. Dictionary keys stay as they are,
// and a value that is no string or container is returned itself.
Value KXConfiguredText::treeAsConfigured(const Value& tree) {
    if (tree.isString()) return tree.asConfigured();
    if (Ref<Array> array = tree.array()) {
        Ref<Array> out = Array::make();
        for (const Value& element : *array) out->addObject(treeAsConfigured(element));
        return Value(out);
    }
    if (Ref<Dictionary> dict = tree.dictionary()) {
        Ref<Dictionary> out = Dictionary::make();
        for (const auto& [key, member] : *dict) out->setObjectForKey(treeAsConfigured(member), key);
        return Value(out);
    }
    return tree;
}

const KXConfiguredText* KXConfiguredText::of(const Value& v) {
    return v.isObject() ? dynamic_cast<const KXConfiguredText*>(v.object().get()) : nullptr;
}

std::vector<KXConfiguredText::Part> KXConfiguredText::partsOf(const Value& v) {
    if (const KXConfiguredText* configured = of(v)) return configured->parts();
    if (const std::string* s = v.string()) return {Part{*s, !v.isConfiguredString()}};
    return {};
}

Value KXConfiguredText::withConfiguredRuns(const Value& text,
                                           const std::function<std::string(std::string_view)>& change) {
    if (text.isConfiguredString()) return Value::configured(change(text.str()));
    if (text.isString()) return text;
    const KXConfiguredText* configured = of(text);
    if (!configured) return {};
    // The builder joins neighbouring runs and drops a run that `change` made empty.
    KXConfiguredTextBuilder out;
    for (const Part& part : configured->parts()) {
        if (part.value) out.appendValue(part.text);
        else out.appendConfigured(change(part.text));
    }
    return out.make();
}

Value KXConfiguredText::trimmedAtEnds(const Value& text) {
    static constexpr std::string_view kBlanks = " \t\r\n";
    std::vector<Part> parts = partsOf(text);
    // Absent stays absent, while a present value without parts becomes an empty string.
    if (parts.empty()) return text.isAbsent() ? Value() : Value("");
    if (!parts.front().value) {
        std::string& first = parts.front().text;
        // A run of blanks alone gives npos, which min turns into the run's size, so the whole run
        // goes.
        first.erase(0, std::min(first.size(), first.find_first_not_of(kBlanks)));
    }
    if (!parts.back().value) {
        std::string& last = parts.back().text;
        const std::size_t end = last.find_last_not_of(kBlanks);
        // For "ab " the last kept index is 1, so the erase starts at 2.
        last.erase(end == std::string::npos ? 0 : end + 1);
    }
    return make(std::move(parts));
}

// "Delete %@?" with "a.txt" gives the run "Delete ", the value "a.txt" and the run "?". A second
// "%@" stays as text, and without a placeholder the value is left out.
Value KXConfiguredText::formatWithValue(std::string_view format, const Value& value) {
    const std::string given = value.isString() ? value.str() : value.isPresent() ? value.description() : std::string();
    KXConfiguredTextBuilder out;
    const std::size_t at = format.find("%@");
    if (at == std::string_view::npos) {
        out.appendConfigured(format);
        return out.make();
    }
    out.appendConfigured(format.substr(0, at));
    out.appendValue(given);
    out.appendConfigured(format.substr(at + 2));
    return out.make();
}

std::string KXConfiguredText::text() const {
    return placed([](std::string& out, std::string_view value) { out.append(value); });
}

std::string KXConfiguredText::configuredRuns() const {
    return placed([](std::string&, std::string_view) {});
}

std::string KXConfiguredText::placed(const std::function<void(std::string& out, std::string_view value)>& place) const {
    std::string out;
    for (const Part& part : parts_) {
        if (part.value) place(out, part.text);
        else out += part.text;
    }
    return out;
}

bool KXConfiguredText::isEqual(const Object& other) const {
    const auto* text = dynamic_cast<const KXConfiguredText*>(&other);
    return text && text->parts_ == parts_;
}

// Uses the same text and flag that isEqual compares, so equal texts hash alike.
std::size_t KXConfiguredText::hash() const {
    std::size_t h = parts_.size();
    for (const Part& part : parts_) h = h * 31 + std::hash<std::string>()(part.text) + (part.value ? 1 : 0);
    return h;
}

// Skipping empty text and joining to the last run means two configured parts never stand side by
// side: "a" then "b" is the one run "ab".
void KXConfiguredTextBuilder::appendConfigured(std::string_view text) {
    if (text.empty()) return;
    if (!parts_.empty() && !parts_.back().value) {
        parts_.back().text.append(text);
        return;
    }
    parts_.push_back({std::string(text), false});
}

void KXConfiguredTextBuilder::appendValue(std::string_view text) {
    parts_.push_back({std::string(text), true});
    hasValues_ = true;
}

}  // namespace kx
