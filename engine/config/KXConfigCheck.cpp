// The mistakes of a configuration that pass in silence at run time: the registries keep one of
// two definitions with one id without a word, a style id no style defines falls back to the
// global style, and a format that does not exist is taken for none. Each is named once, with
// where it is and what is wrong.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/config/KXAction.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/config/KXPrompt.h"
#include "engine/data/KXManagedItem.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

namespace {

// Absent for a nil record and also when the key path throws, so an entry of an unexpected class in
// a list is passed over by the callers instead of ending the whole check. Dotted paths work too:
// savedCategories reads "properties.category" through here.
Value field(const Value& record, std::string_view key) {
    if (record.isNil()) return {};
    try {
        return valueForKeyPath(record, key);
    } catch (const Exception&) {
        return {};
    }
}

// The part before the first "~": "title~wide" gives "title". Without a "~", find answers npos and
// the whole id comes back. Style ids are cut this way both when they are collected and when they
// are looked up, so the two sides must keep using the same cut.
std::string baseId(const std::string& id) { return id.substr(0, id.find('~')); }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A format the type table does not hold, nor one of the formats the types understand without
// listing them.
bool formatDoesNotExist(const std::string& format) {
    // An empty format counts as none given, not as a mistake.
    if (format.empty() || KXDataTypeHelper::getDataTypeForFormat(format) != kKXDataTypeUnknown) return false;
    return format != kKXTypeImage_Zero && format != "r[contact]";
}

// The formats an author most likely meant: those of the type the format's prefix names.
std::string formatsLike(const std::string& format) {
    // "dt[short]" gives "dt"; a format without "[" is its own prefix, since npos takes the whole
    // text.
    const std::string prefix = format.substr(0, format.find('['));
    unsigned type = prefix == "t"    ? kKXDataTypeText
                    : prefix == "n"  ? kKXDataTypeNumber
                    : prefix == "dt" ? kKXDataTypeDateTime
                    : prefix == "b"  ? kKXDataTypeBoolean
                    : prefix == "p"  ? kKXDataTypeImage
                                     : kKXDataTypeUnknown;
    // A null list for the type makes the loop below name the formats of all types, so the warning
    // still offers something to choose from.
    const std::vector<std::string>* formats = KXDataTypeHelper::getFormatsForType(type);
    std::string out;
    for (const std::string& f : formats ? *formats : KXDataTypeHelper::getFormats()) out += (out.empty() ? "" : ", ") + f;
    return out;
}

// Spelled out for ASCII, so the answer depends neither on the locale nor on the sign of char, as
// the C library's test would.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "#rrggbb" or "#aarrggbb" (the "#" may be left out), or a gradient "%(angle,colour,stop,...)"
// of such colours.
bool colourReads(std::string_view text) {
    // Spaces at either end and one "#" are dropped, then exactly 6 or 8 hexadecimal digits must
    // remain: " #FF8800 " reads, the short form "#fff" does not.
    auto plain = [](std::string_view c) {
        while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
        while (!c.empty() && c.back() == ' ') c.remove_suffix(1);
        if (c.starts_with("#")) c.remove_prefix(1);
        return (c.size() == 6 || c.size() == 8) && std::all_of(c.begin(), c.end(), isHexDigit);
    };
    if (!KXStyle::isColorStringGradient(Value(std::string(text)))) return plain(text);
    // Cuts away "%(" and the closing bracket. Both cuts rely on the gradient test above having
    // accepted the text, as a string_view must not be shortened by more than it holds.
    text.remove_prefix(2);
    text.remove_suffix(1);
    std::size_t index = 0;
    // Walks the comma-separated items. Item 0 is the angle, odd items are colours and the even
    // ones after it are stops: "%(90,#ff0000,0,#0000ff,1)" has its colours at 1 and 3. Angle and
    // stops are not examined here.
    for (std::size_t start = 0;; ++index) {
        std::size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (index % 2 == 1 && !plain(item)) return false;
        // The last item has no comma after it, so the loop ends here, after that item has been
        // checked.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return true;
}

// One pass over a configuration's definitions, made for a single call of run. The lists are passed
// in and not kept; what lasts between the steps is the configuration's uid for the messages and
// the style ids gathered on the way.
class Mistakes {
public:
    explicit Mistakes(const Value& uid) : uid_(uid) {}

    // The order matters: the styles loop fills styleIds_, which the checks of layouts and screens
    // then consult, so run before it they would report styles that do exist. The styles, layouts,
    // actions, prompts and screens lists must not be null, since they are iterated directly.
    void run(const Ref<Array>& resources, const Ref<Array>& styles, const Ref<Array>& layouts,
             const Ref<Array>& actions, const Ref<Array>& prompts, const Ref<Array>& lookups,
             const Ref<Array>& sources, const Ref<Array>& screens) {
        // Which one the registry keeps: the decorated registries keep the first of a weight, the
        // others the last they were given.
        sharedIds(resources, "resource definitions", true);
        sharedIds(styles, "styles", true);
        sharedIds(layouts, "layouts", true);
        sharedIds(actions, "actions", true);
        sharedIds(prompts, "prompts", false);
        sharedIds(lookups, "lookups", false);
        sharedIds(sources, "data sources", false);
        sharedIds(screens, "screens", true);

        // Listed in the order of KXStyle::ColorSlot, because the slot number picks the name shown
        // in the warning. The assertion below compares the counts and cannot notice a changed
        // order, so a reordered enum needs the same change here.
        static constexpr const char* kColourKeys[] = {"foreColor",          "backColor",          "actionColor",
                                                      "foreHighlightColor", "backHighlightColor", "borderColor"};
        static_assert(std::size(kColourKeys) == KXStyle::kColorSlots);
        for (const Value& entry : *styles) {
            // Collected before the cast, so an entry that is no KXStyle but has a uid still counts
            // as defining that id.
            if (Value uid = field(entry, "uid"); uid.isString()) styleIds_.insert(baseId(uid.str()));
            auto style = entry.as<KXStyle>();
            if (!style) continue;
            for (int slot = 0; slot < KXStyle::kColorSlots; ++slot) {
                const std::string& colour = style->colorText(static_cast<KXStyle::ColorSlot>(slot));
                if (colour.empty() || colourReads(colour)) continue;
                _KXLogVerbose(kKXLogWarning, "Style %@: %@ %@ is no colour (#rrggbb or #aarrggbb in hexadecimal digits)",
                              Value(quoted(style->uidText())), Value(kColourKeys[slot]), Value(quoted(colour)));
                KXStyle::noteColorStringTold(colour);
            }
        }
        for (const Value& entry : *layouts) {
            auto layout = entry.as<KXLayout>();
            // A null layout gives null leaves, so the one test below covers both an entry of
            // another class and a layout without display definitions.
            Ref<Dictionary> leaves = layout ? layout->displayDefinitions() : nullptr;
            if (!leaves) continue;
            const std::string owner = "Layout " + quoted(textOf(layout->uid()));
            for (const auto& [leaf, definition] : leaves->entries()) {
                auto d = definition.as<KXDisplayDefinition>();
                if (!d) continue;
                const std::string where = owner + ", leaf " + quoted(textOf(leaf));
                style(where, "styleId", d->styleId_);
                style(where, "labelStyleId", d->labelStyleId_);
                if (d->badgeFormat_) displayFormat(where, "badgeFormat", *d->badgeFormat_);
            }
        }
        // No owner for the global prompts, so their warnings start with "Prompt". An action's
        // prompts pass an owner ending in ": ", because the message puts it directly before that
        // word.
        for (const Value& entry : *prompts) prompt("", entry);
        for (const Value& entry : *actions) {
            auto action = entry.as<KXAction>();
            if (!action || !action->prompts_) continue;
            for (const Value& p : *action->prompts_) prompt("Action " + quoted(textOf(action->uid())) + ": ", p);
        }
        savedCategories(actions, sources, screens);
        for (const Value& entry : *screens) {
            auto screen = entry.as<KXControllerDefinition>();
            // Hands over the whole property tree: configured actions and tabs may sit several
            // levels down, in dictionaries and arrays.
            if (screen && screen->properties_) tests("Screen " + quoted(textOf(screen->uid())), Value(screen->properties_));
        }
        for (const Value& entry : *screens) {
            auto screen = entry.as<KXControllerDefinition>();
            if (!screen || !screen->properties_) continue;
            const std::string owner = "Screen " + quoted(textOf(screen->uid()));
            // Looks at the top-level keys of the properties only, unlike tests and categoriesIn,
            // which go down into nested values.
            for (const auto& [key, value] : *screen->properties_) {
                if (!key.isString()) continue;
                const std::string& name = key.str();
                // "styleId" needs its own comparison: ends_with respects case, so the capital S of
                // "StyleId" matches a key such as "headerStyleId" but not the plain one.
                if (name == "styleId" || name.ends_with("StyleId")) {
                    if (const std::string* id = value.string()) style(owner, name, *id);
                } else if (name == "prompts") {
                    if (Ref<Array> list = value.array()) {
                        for (const Value& p : *list) prompt(owner + ": ", p);
                    }
                } else if (name == "primarySortFormat") {
                    if (const std::string* format = value.string(); format && formatDoesNotExist(*format)) {
                        _KXLogVerbose(kKXLogWarning,
                                      "%@: primarySortFormat %@ is no format; the list sorts by its values' own type "
                                      "(formats of that kind: %@)",
                                      Value(owner), Value(quoted(*format)), Value(formatsLike(*format)));
                    }
                } else if (name == "badgeFormat" || name == "accessoryFormat") {
                    if (const std::string* format = value.string()) displayFormat(owner, name, *format);
                }
            }
        }
    }

private:
    // Anything but a string becomes empty text, so a definition without an id appears in a warning
    // as "".
    std::string textOf(const Value& v) const { return v.isString() ? v.str() : std::string(); }

    // Compares complete ids, without baseId: "title" and "title~wide" are two ids and not a clash.
    // firstWins merely chooses the wording, so it has to agree with what the registry of that kind
    // does.
    void sharedIds(const Ref<Array>& list, const char* what, bool firstWins) {
        if (!list) return;
        std::map<std::string, int> seen;
        std::vector<std::string> order;
        for (const Value& entry : *list) {
            Value uid = field(entry, "uid");
            if (!uid.isString() || uid.str().empty()) continue;
            // The increment answers the count before this entry, which is 1 exactly at the second
            // sighting. An id used three times passes 0, 1 and 2, is listed once, and ends with a
            // count of 3 for the message. The vector keeps the warnings in the order the clashes
            // turned up, where the map would sort them.
            if (seen[uid.str()]++ == 1) order.push_back(uid.str());
        }
        for (const std::string& uid : order) {
            _KXLogVerbose(kKXLogWarning, "Configuration %@: %@ %@ have the id %@; the %@ is used, the others are ignored",
                          uid_, Value(seen[uid]), Value(what), Value(quoted(uid)),
                          Value(firstWins ? "first defined" : "last defined"));
        }
    }

    void style(const std::string& where, const std::string& key, const std::optional<std::string>& id) {
        if (id) style(where, key, *id);
    }

    void style(const std::string& where, const std::string& key, const std::string& id) {
        // An id with a macro gets its value at run time and cannot be judged here. Bases are
        // compared, so "title~wide" is accepted when "title" or another variant of it is defined.
        if (id.empty() || KXMacroManager::hasMacro(id) || styleIds_.contains(baseId(id))) return;
        // The style manager also knows default styles that the configuration need not define, so
        // naming one of those is no mistake.
        if (KXStyleManager::sharedInstance()->isDefaultStyle(Value(baseId(id)))) return;
        _KXLogVerbose(kKXLogWarning, "%@: %@ names the style %@, which no style defines; the default style is used",
                      Value(where), Value(key), Value(quoted(id)));
    }

    // A format a value is shown in (a badge's, an accessory's) that names none shows the value
    // in no format the author chose, with no word: the sort format is told the same way.
    void displayFormat(const std::string& owner, const std::string& key, const std::string& format) {
        if (!formatDoesNotExist(format) || KXMacroManager::hasMacro(format)) return;
        _KXLogVerbose(kKXLogWarning, "%@: %@ %@ is no format (formats of that kind: %@)", Value(owner), Value(key),
                      Value(quoted(format)), Value(formatsLike(format)));
    }

    void prompt(const std::string& owner, const Value& entry) {
        // Read by key instead of by a cast, so an entry without a readable "format" is simply left
        // alone.
        Value format = field(entry, "format");
        if (!format.isString() || !formatDoesNotExist(format.str())) return;
        _KXLogVerbose(kKXLogWarning, "%@Prompt %@: format %@ is no format; the prompt shows no field for it (formats of that "
                      "kind: %@)",
                      Value(owner), Value(quoted(textOf(field(entry, "uid")))), Value(quoted(format.str())),
                      Value(formatsLike(format.str())));
    }

    // Every "category" text of the sources and the screens (a list's context may name one), and
    // whether one of them is made at run time (a macro), when no category can be ruled out.
    void categoriesIn(const Value& value, std::set<std::string>& found, bool& computed, int depth = 0) {
        // Bounds the recursion: values nested deeper than this are not searched, and a structure
        // that contains itself still comes to an end.
        if (depth > 32) return;
        if (Ref<Dictionary> dict = value.dictionary()) {
            for (const auto& [key, member] : *dict) {
                if (key.isString() && key.str() == "category") {
                    if (const std::string* text = member.string()) {
                        if (KXMacroManager::hasMacro(*text)) computed = true;
                        else found.insert(*text);
                    } else if (member.isPresent()) {
                        // A category that is present but no text cannot be compared with a name,
                        // so it is treated like a macro.
                        computed = true;
                    }
                }
                categoriesIn(member, found, computed, depth + 1);
            }
        } else if (Ref<Array> list = value.array()) {
            for (const Value& member : *list) categoriesIn(member, found, computed, depth + 1);
        } else if (value.isObject()) {
            // Screens are objects, not dictionaries. Without this step the search through the list
            // of screens would never reach the categories in their properties.
            if (auto screen = value.as<KXControllerDefinition>()) categoriesIn(Value(screen->properties_), found, computed, depth + 1);
        }
    }

    // An item saved under a category no source reads is kept, and no list ever shows it.
    void savedCategories(const Ref<Array>& actions, const Ref<Array>& sources, const Ref<Array>& screens) {
        if (!actions) return;
        std::set<std::string> read;
        bool computed = false;
        bool anyStoreSource = false;
        for (const Value& entry : sources ? *sources : *Array::make()) {
            if (textOf(field(entry, "className")) != "KXManagedItemSource") continue;
            anyStoreSource = true;
            Value category = field(entry, "properties.category");
            // A source that names no category reads the default one, so items saved there count as
            // read.
            if (category.isAbsent()) read.insert(kDefaultItemCategory);
            categoriesIn(field(entry, "properties"), read, computed);
        }
        // With no such source there is nothing to compare with, and with a computed category any
        // name might be read. Both end the check in silence, since a false warning would mislead
        // the author.
        if (!anyStoreSource || computed) return;
        if (screens) {
            for (const Value& entry : *screens) categoriesIn(entry, read, computed);
        }
        // Asked again because the screens may have contributed a macro after the first test.
        if (computed) return;
        for (const Value& entry : *actions) {
            auto action = entry.as<KXAction>();
            if (!action || !action->type_ || (*action->type_ != "saveItem" && *action->type_ != "saveCurrentItem")) continue;
            Value category = action->properties_ ? action->properties_->objectForKey("category") : Value();
            // A missing category means the default one, as for the sources. One that is present
            // but no text gives an empty name, which the next line skips. With sources reading
            // "notes" and "tasks", an action saving under "drafts" is reported and one saving
            // under "notes" is not.
            std::string name = category.isAbsent() ? std::string(kDefaultItemCategory) : textOf(category);
            if (name.empty() || KXMacroManager::hasMacro(name) || read.contains(name)) continue;
            std::string known;
            for (const std::string& c : read) known += (known.empty() ? "" : ", ") + quoted(c);
            _KXLogVerbose(kKXLogWarning,
                          "Action %@: it saves items under the category %@, which no KXManagedItemSource reads (they "
                          "read %@); no list shows them",
                          Value(quoted(textOf(action->uid()))), Value(quoted(name)), Value(known));
        }
    }

    // A test code past the last one is no test: a configured action answers NO for it, a tab
    // YES, and either way the author wrote something that tests nothing.
    void tests(const std::string& owner, const Value& value, int depth = 0) {
        // The same depth limit as in categoriesIn, for the same reason.
        if (depth > 32) return;
        if (Ref<Dictionary> dict = value.dictionary()) {
            // The owner goes down unchanged, so a warning names the screen and the action or tab,
            // not the path of keys leading to it.
            for (const auto& [key, member] : *dict) tests(owner, member, depth + 1);
        } else if (Ref<Array> list = value.array()) {
            for (const Value& member : *list) tests(owner, member, depth + 1);
        } else if (auto action = value.as<KXConfiguredAction>()) {
            // The codes are unsigned, so a comparison with the upper end is enough: 12 passes, 13
            // is reported.
            const std::pair<const char*, std::uint32_t> codes[] = {{"visibleTest", action->visibleTest_},
                                                                   {"enableTest", action->enableTest_},
                                                                   {"selectTest", action->selectTest_}};
            for (const auto& [key, code] : codes) {
                if (code <= kLastTestCode) continue;
                // The code is widened to 64 bits before it is shown, so a value above the signed
                // 32-bit range, such as 4294967295, does not appear as a negative number.
                _KXLogVerbose(kKXLogWarning, "%@: the action %@ has %@ %@, which is no test (0 to 12); it %@", Value(owner),
                              Value(quoted(textOf(action->actionId()))), Value(key), Value(static_cast<std::int64_t>(code)),
                              Value(std::string(key) == "visibleTest" ? "is never shown"
                                    : std::string(key) == "enableTest" ? "is never enabled"
                                                                       : "is never shown selected"));
            }
        } else if (auto tab = value.as<KXTabDefinition>()) {
            if (tab->visibleTest_ > kLastTestCode) {
                _KXLogVerbose(kKXLogWarning, "%@: the tab %@ has visibleTest %@, which is no test (0 to 12); it is always shown",
                              Value(owner), Value(quoted(tab->name_ ? *tab->name_ : std::string())),
                              Value(static_cast<std::int64_t>(tab->visibleTest_)));
            }
        }
    }

    // The highest code accepted as a test. The two warnings above spell the range out as "0 to 12"
    // in their text, so a new test code means changing those as well.
    static constexpr std::uint32_t kLastTestCode = 12;
    static constexpr const char* kDefaultItemCategory = kKXManagedItemDefaultCategory;

    Value uid_;
    // Base ids, without the "~" part, of the configuration's styles. Complete before the first
    // call of style, and not changed after that.
    std::set<std::string> styleIds_;
};

}  // namespace

void KXConfig::reportMistakes() {
    // The exchange sets the flag and answers its old value in one step, so of two threads
    // installing the same configuration just one goes on. It is set before the checks run, so they
    // are not repeated even if they end early.
    if (mistakesReported_.exchange(true)) return;
    // The eight arguments share one type, so a swapped pair would compile and report under the
    // wrong kind. Their order has to follow run's parameters, not the order in which the members
    // are declared.
    Mistakes(uid()).run(resourceDefinitions_, styles_, layouts_, actions_, prompts_, lookups_, dataSourceDefinitions_,
                        controllerDefinitions_);
}

}  // namespace kx
