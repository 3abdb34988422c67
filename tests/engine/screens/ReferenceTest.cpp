// REFERENCE.md is what an author looks keys up in: every screen class's configuration keys
// with their type, default, whether macros are resolved in them and what their text is read as
// (and what coded values mean) and the methods an action may call on it by name, every action
// type that runs with its parameters, the methods of the action manager an action calls by name,
// the built-in action ids, the keys of action definitions, configured actions, prompts, row
// layouts, display definitions and data sources, the format identifiers by type number, and the
// images controls are drawn from. It is
// written from the engine's own tables, and this test fails when the file and the tables part:
// run it with KX_WRITE_REFERENCE=1 to write the file anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ScreenClasses.h"
#include "ScreensFixture.h"
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXActionTypes.h"
#include "engine/config/KXAction.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/config/KXPrompt.h"
#include "engine/data/KXDataSourceBase.h"
#include "engine/data/KXSortManager.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXImageSwitch.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXLayoutNode.h"
#include "engine/ui/KXLayoutPanel.h"
#include "engine/ui/KXLayoutRoot.h"
#include "engine/ui/KXLayoutSplit.h"
#include "engine/screens/KXScreenMacroKeys.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/screens/KXViewController.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassMethods.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/MethodArguments.h"

namespace screens_test {
namespace {

// The word for the type column. The declared type decides where it names a plain kind; for the
// others the value at hand is looked at, so a key declared as an object whose default is an array
// reads "array". With a nil value only the declaration is left: "record" for an object, "any" for
// the rest.
const char* typeName(kx::ValueType type, const kx::Value& value) {
    switch (type) {
        case kx::ValueType::Bool: return "boolean";
        case kx::ValueType::Integer:
        case kx::ValueType::Unsigned: return "integer";
        case kx::ValueType::Real:
        case kx::ValueType::Decimal: return "number";
        case kx::ValueType::String: return "text";
        case kx::ValueType::Date: return "date";
        case kx::ValueType::Data: return "data";
        default: break;
    }
    if (value.isArray()) return "array";
    if (value.isDictionary()) return "dictionary";
    return type == kx::ValueType::Object ? "record" : "any";
}

// The text of a default. The order of the tests matters: nil comes first, so that "none" differs
// from an empty text, which is shown as two quotation marks. Booleans go by the declared type, so
// the value is shown as YES or NO however it is stored. Collections are only called empty or not,
// which keeps a table row short.
std::string shown(kx::ValueType type, const kx::Value& value) {
    if (value.isNil()) return "none";
    if (type == kx::ValueType::Bool) return value.boolValue() ? "YES" : "NO";
    if (const std::string* s = value.string()) return "\"" + *s + "\"";
    if (value.isNumber()) return value.description();
    if (auto a = value.array()) return a->count() == 0 ? "empty" : "an array";
    if (auto d = value.dictionary()) return d->count() == 0 ? "empty" : "a dictionary";
    return "a " + value.className();
}

// The letters are the parameter kinds of the action type table; any other letter reads as "any".
const char* kindName(char kind) {
    switch (kind) {
        case 'S': return "text";
        case 'A': return "array";
        case 'D': return "dictionary";
        default: return "any";
    }
}

const char* typeWord(unsigned type) {
    switch (type) {
        case kx::kKXDataTypeText: return "text";
        case kx::kKXDataTypeNumber: return "number";
        case kx::kKXDataTypeDateTime: return "date and time";
        case kx::kKXDataTypeBoolean: return "boolean";
        case kx::kKXDataTypeImage: return "image";
        case kx::kKXDataTypeReference: return "reference";
        default: return "unknown";
    }
}

// A key a configuration sets: one with a setter (read-only fields are what the class works
// out itself).
bool configurable(const kx::Property* p) { return p && p->set; }

// What a screen reads a key's text as, when it is not plain text.
std::string valuesAs(const kx::Class& cls, const std::string& name) {
    // Plain text gives an empty word, which leaves the table cell blank.
    auto word = [](kx::KXTextKind kind) -> std::string {
        switch (kind) {
            case kx::KXTextKind::Html: return "page";
            case kx::KXTextKind::Url: return "URL";
            case kx::KXTextKind::Script: return "script";
            case kx::KXTextKind::Text: break;
        }
        return "";
    };
    // Looks only at the keys listed for this very class, since each class's section shows its own
    // keys. A key that is not listed gives an empty text.
    for (const kx::KXScreenKey& key : kx::KXScreenKeysOf(cls.name())) {
        if (key.key != name) continue;
        if (key.urlFlag.empty()) return word(key.kind);
        // Such a key has two readings, chosen by another key of the screen. A page key with the
        // flag f reads "URL while f, else page".
        return "URL while `" + std::string(key.urlFlag) + "`, else " + word(key.kind);
    }
    return "";
}

// The keys a class itself declares, as table rows (the macros and values columns when asked for).
std::vector<std::string> keyRows(const kx::Class& cls, const kx::Ref<kx::Object>& instance, bool macros) {
    // One finished table line per key the class declares itself and a configuration can set.
    // Inherited keys are left to the section of the class that declares them. The number of cells
    // depends on macros and must match the header keyTable writes.
    std::vector<std::string> rows;
    for (const std::string& name : cls.propertyNames()) {
        const kx::Property* p = cls.ownProperty(name);
        if (!configurable(p)) continue;
        kx::Value value;
        // A getter may throw on a bare instance. The value then stays nil, and the row is still
        // written, with "none" as its default.
        try {
            if (instance) value = instance->valueForKey(name);
        } catch (const kx::Exception&) {
        }
        // A class that cannot be made on its own leaves its keys' defaults to the classes
        // derived from it.
        std::string row = "| `" + name + "` | " + typeName(p->type, value) + " | " +
                          (instance ? shown(p->type, value) : std::string("by class")) + " |";
        // Adds the fourth and fifth cells. Both are blank in the ordinary case, so only keys with
        // special treatment stand out.
        if (macros) {
            row += std::string(" ") + (kx::KXScreenKeyResolvesMacros(cls, name) ? "yes" : "") + " |";
            std::string as = valuesAs(cls, name);
            row += (as.empty() ? "" : " " + as) + " |";
        }
        rows.push_back(row + "\n");
    }
    // Each row starts with its key, so sorting whole rows sorts by key. Without it, reordering a
    // class's property declarations would change the document and fail the comparison.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Writes the table of one class. The macros flag goes both to keyRows and to the header here, so
// rows and header have the same width: five columns with it, three without.
void keyTable(std::ostringstream& out, const kx::Class& cls, const kx::Ref<kx::Object>& instance, bool macros) {
    std::vector<std::string> rows = keyRows(cls, instance, macros);
    // A header without rows would look like an omission, so a class without keys gets a sentence.
    if (rows.empty()) {
        out << "No keys of its own.\n";
        return;
    }
    out << (macros ? "| key | type | default | macros | values go in as |\n|---|---|---|---|---|\n"
                   : "| key | type | default |\n|---|---|---|\n");
    for (const std::string& row : rows) out << row;
}

// Begins with a blank line because it follows a key table directly, and Markdown would otherwise
// take the text as a further row.
void codeTable(std::ostringstream& out, const std::string& key, std::span<const kx::KXCodeMeaning> codes) {
    out << "\n`" << key << "`:\n\n| value | meaning |\n|---|---|\n";
    for (const kx::KXCodeMeaning& c : codes) out << "| " << c.code << " | " << c.meaning << " |\n";
}

// How an invoke-method action hands a method its arguments ("parameter" for one, "parameter1"
// and "parameter2" for two), what each is and the kind it takes; a star marks one the method needs.
std::string argumentsOf(const kx::Class& cls, const kx::Method& m) {
    if (m.arity == 0) return "none";
    std::string out;
    // at() below throws if the parameter list is shorter than the method's arity, so a mismatch
    // between the two ends the test and is not written into the document.
    const std::vector<kx::MethodParameter> parameters = kx::parametersOf(cls, m);
    for (int i = 0; i < m.arity; ++i) {
        const kx::MethodParameter& p = parameters.at(static_cast<std::size_t>(i));
        out += i == 0 ? "" : ", ";
        // The name depends on how many arguments there are: a lone one is parameter, two are
        // parameter1 and parameter2. These are the property names an invoke-method action must
        // use.
        out += m.arity == 1 ? "`parameter`" : "`parameter" + std::to_string(i + 1) + "`";
        // The star comes right after the name, then what the argument is, when it is known, then
        // its kind. A needed argument called interval reads parameter* interval: and its kind.
        out += std::string(p.required ? "*" : "") + " " + (p.name.empty() ? "" : p.name + ": ") + kx::argumentKindName(p);
    }
    return out;
}

// The class is passed along with its methods because the parameters of a method are looked up
// through it.
void methodTable(std::ostringstream& out, const kx::Class& cls, const std::vector<const kx::Method*>& methods) {
    out << "| method | arguments |\n|---|---|\n";
    for (const kx::Method* m : methods) out << "| `" << m->selector << "` | " << argumentsOf(cls, *m) << " |\n";
}

// The methods a screen answers by name that the class it derives from (when that has a section
// of its own) does not: an invoke-method action reaches these and that class's.
void screenMethods(std::ostringstream& out, const kx::Class& cls) {
    // A superclass counts only when its name starts with KX, the same test that decides on the
    // "derives from" note in the headings. For any other superclass the full list is written, as
    // there is no section to refer to.
    const kx::Class* super = cls.superclass() && cls.superclass()->name().starts_with("KX") ? cls.superclass() : nullptr;
    std::vector<const kx::Method*> added;
    for (const kx::Method* m : kx::methodsOf(cls)) {
        // Compared by selector, so a method that a class merely overrides is not listed a second
        // time.
        if (!super || !super->method(m->selector)) added.push_back(m);
    }
    if (added.empty()) {
        out << "\nMethods: those of " << super->name() << ".\n";
        return;
    }
    out << "\nMethods" << (super ? " besides those of " + super->name() : std::string()) << ":\n\n";
    methodTable(out, cls, added);
}

// The keys whose values are codes, with the engine's table of what each code does.
struct CodedKey {
    const char* cls;
    const char* key;
    // A function and not the table itself, so the codes are fetched from the engine when the
    // document is written.
    std::span<const kx::KXCodeMeaning> (*codes)();
};
// Both names must match the engine's spelling exactly. An entry that matches no class drops out
// silently, since codesOf just finds nothing to write. A new key with coded values needs a line
// here to get its table.
const CodedKey kCodedKeys[] = {
    {"KXItemListViewController", "emptyMatchType", &kx::KXSortManager::emptyMatchTypes},
    {"KXDataSourceBase", "policy", &kx::KXResourceManager::cachePolicies},
};

// Called for screens and data sources alike; it writes nothing for a class without coded keys.
void codesOf(std::ostringstream& out, const kx::Class& cls) {
    for (const CodedKey& coded : kCodedKeys) {
        if (cls.name() == coded.cls) codeTable(out, coded.key, coded.codes());
    }
}

// The configurable classes derived from `base` (itself included) whose names start with "KX".
std::vector<const kx::Class*> classesFrom(const kx::Class& base) {
    std::vector<const kx::Class*> out;
    for (const kx::Class* cls : kx::Class::all()) {
        // Classes are compared by address, which works because staticClass() and the list of all
        // classes refer to the same objects. The name test keeps out classes that are not the
        // engine's, such as those a test defines under other names.
        if ((cls == &base || cls->isSubclassOf(base)) && cls->name().starts_with("KX")) out.push_back(cls);
    }
    // Sorted by name, so that the order in which classes were registered does not reach the
    // document.
    std::sort(out.begin(), out.end(), [](const kx::Class* a, const kx::Class* b) { return a->name() < b->name(); });
    return out;
}

// Builds the whole document in memory; the test compares it with the file character by character.
// The result must therefore depend on the engine's tables alone, which is why lists without a
// meaningful order are sorted. The prose is fixed text in this function: correct it here and write
// the file anew, since an edit made in REFERENCE.md alone fails the test. A change in what the
// engine does shows up in the tables but not in the prose.
std::string reference() {
    std::ostringstream out;
    out << "# kx reference\n\n"
           "Written from the engine's own tables by tests/engine/screens/ReferenceTest.cpp, which fails when this\n"
           "file and the tables part (`KX_WRITE_REFERENCE=1 build/debug/test_engine_screens\n"
           "--gtest_filter='Reference.*'` writes it anew). The README says how the pieces fit together.\n\n"
           "## Screen classes\n\n"
           "A screen definition's `properties` set these keys. \"macros\" says whether the screen resolves\n"
           "macros (`$SETTINGS(...)`, `$ITEM(...)`, ...) in the key's text; every other key takes its text as\n"
           "written (a macro there is logged, naming the key). \"values go in as\" says what the screen reads\n"
           "the text as, where it is not plain text: a macro's value goes into a page as the page's text (or\n"
           "attribute, or link) and into a URL as its part, so that it adds no markup, code or parameter;\n"
           "the same holds for a value an action's `controllerContext` puts into the key of the screen it\n"
           "opens; in a key whose macros the screen resolves, such a value stays a value: the screen shows\n"
           "it as it came and never reads a macro in it. A screen also takes the keys of the class it\n"
           "derives from. A tab's name (its KXTabDefinition's \"name\") replaces the title and titleTemplate\n"
           "of the screen the tab shows.\n\n"
           "\"Methods\" are what an `invokeMethod` or `invokeRootMethod` action (below) may name as its `method`\n"
           "when the screen is its target, with the parameters that carry their arguments, what each argument\n"
           "is and the kind it takes (a star marks one the method needs; the kinds are below, with\n"
           "`invokeMethod`); a screen also answers the methods of the class it derives from.\n";
    for (const kx::Class* cls : screenClasses()) {
        kx::Ref<kx::Object> instance = cls->create();
        // A class that cannot be created gets no section, as there is no instance to read defaults
        // from.
        if (!instance) continue;
        out << "\n### " << cls->name();
        if (cls->superclass() && cls->superclass()->name().starts_with("KX")) {
            out << " (derives from " << cls->superclass()->name() << ")";
        }
        out << "\n\n";
        // Only screens have the macros and values columns; every later table passes false.
        keyTable(out, *cls, instance, true);
        codesOf(out, *cls);
        // Behaviour of one class that its keys do not tell, placed between its tables and its
        // methods.
        if (cls->name() == "KXTableViewController") {
            out << "\nA row's picture (`imageKeyPath` or `imageTemplate`) sits in a square as high as the row at its\n"
                   "left: a picture larger than the square is scaled down to fit it, keeping its shape; a smaller\n"
                   "one keeps its size. Every row of a screen that names a picture keeps the square, so a row whose\n"
                   "picture is on its way, failed or is not given has its text where the others do.\n";
        }
        screenMethods(out, *cls);
    }

    out << "\n## Action types\n\n"
           "An action definition's `type` and the `properties` it reads (a star marks a parameter without\n"
           "which the action is cancelled). Every type also reads `logData` (dictionary) and\n"
           "`suppressAnalytic` (text). A property the type does not read is ignored, with a line naming it.\n"
           "Parameter values resolve macros, prompts and lookups when the action runs.\n\n"
           "| type | parameters |\n|---|---|\n";
    for (const kx::KXActionTypeEntry& entry : kx::KXActionTypeTable()) {
        // Leaves out entries without a positive code and those that no longer run as an action, so
        // the table lists only types an author can use.
        if (entry.code <= 0 || !kx::KXActionTypeRuns(entry.name)) continue;
        std::string parameters;
        // A type without a parameter list is treated like one with an empty list, and its row says
        // "none".
        const auto read = kx::KXActionTypeParameters(entry.name);
        for (const kx::KXActionParameter& p : read.value_or(std::vector<kx::KXActionParameter>{})) {
            // The first parameter opens without a comma and later ones with it. A needed parameter
            // p that takes text reads p* text.
            parameters += (parameters.empty() ? "`" : ", `") + p.name + "`" + (p.required ? "*" : "") + " " +
                          kindName(p.kind);
        }
        out << "| `" << entry.name << "` | " << (parameters.empty() ? "none" : parameters) << " |\n";
    }
    out << "\n`invokeMethod` calls a method of the screen in front, `invokeRootMethod` one of the root screen\n"
           "(the first screen of the root stack, or the tab bar when the configuration opens with tabs),\n"
           "`invokeAppMethod` one of the action manager. `method` names one of the methods listed under\n"
           "the target's class (for the action manager, below), as the built-in ids below call `next`,\n"
           "`prev` and `applyProperties:`, or is `setKEY:` for a key of a screen's table, which sets that key.\n"
           "`parameter`, when given, is the one argument (`parameter1` and `parameter2` are then not used);\n"
           "otherwise `parameter1` and `parameter2` are the two. A method is handed as many as it takes: one\n"
           "not given is none, one more than it takes is dropped. What the method gives back is not kept.\n"
           "A name the target does not answer, or no target, ends the action with the error \"Invalid selector\n"
           "for invoke method action\" after a line naming the method; a method that refuses its argument (of a\n"
           "kind it does not take, or an id or an index that names nothing) or could not do its work ends it\n"
           "with \"Exception invoking method NAME: \" and the reason.\n\n"
           "Each argument takes one kind: text (a number is taken as its text), a number (or text that\n"
           "reads as one whole; not NaN or an infinity), YES or NO (a number, or the text YES, NO, true,\n"
           "false, 1 or 0), a date (or text the method reads as one), a dictionary, an array, a record of\n"
           "the class named, or any value. An argument the method needs that is missing (none, or empty\n"
           "text), or one of another kind, is refused before the method runs, the reason naming the\n"
           "parameter, what it is and its kind: \"parameter (interval) takes a number, not the text\n"
           "\"soon\"\", \"parameter2 (badge) takes text and none was given\".\n\n"
           "`invokeAppMethod` reaches these methods of the action manager:\n\n";
    // The manager's methods are listed in full, unlike a screen's, which are listed without those
    // of its superclass.
    methodTable(out, kx::KXActionManager::staticClass(), kx::methodsOf(kx::KXActionManager::staticClass()));

    out << "\n## Built-in action ids\n\n"
           "Ids a configured action may name without defining them. A type's name is an id too: it runs an\n"
           "action of that type with the configured action's `propertyOverrides` as its parameters.\n\n"
           "| id | type | parameters set |\n|---|---|---|\n";
    // A new manager and not the shared one, so that actions loaded into the shared one cannot slip
    // into the list of built-in ids.
    kx::KXActionManager fresh;
    std::vector<kx::Ref<kx::KXAction>> builtIn = fresh.defaultActions();
    // Sorted by id to keep the table stable.
    std::sort(builtIn.begin(), builtIn.end(), [](const auto& a, const auto& b) { return a->uid().str() < b->uid().str(); });
    for (const auto& action : builtIn) {
        std::string set;
        for (const auto& [key, value] : *action->properties()) {
            // A property's value has no declared type here, so the general one is passed and
            // shown() goes by the value itself.
            set += (set.empty() ? "`" : ", `") + key.str() + "` " + shown(kx::ValueType::Value, value);
        }
        out << "| `" << action->uid().str() << "` | `" << action->type().str() << "` | " << (set.empty() ? "none" : set)
            << " |\n";
    }

    out << "\n## Action definitions\n\n"
           "An action (`KXAction`, in the configuration's `actions`) has these keys. `properties` holds the\n"
           "parameters of its type (above); `prompts` and `lookups` the prompts and lookups its parameters\n"
           "use. With `approveAction` set the run first asks: an alert whose title is `approveActionTitle`\n"
           "(\"Alert\" by default) and whose message is `approveAction` (macros resolved; a generic question\n"
           "when it is empty), with Cancel, which cancels the run, and OK, which goes on.\n\n";
    // From here on the instances are made directly and serve only to have their defaults read. The
    // sections list the keys a class declares itself.
    keyTable(out, kx::KXAction::staticClass(), std::make_shared<kx::KXAction>(), false);
    out << "\nA configured action (`KXConfiguredAction`: a button, a row tap, a member of a list) names an\n"
           "action by `actionId` and may override its parameters, prompts, lookups and approval.\n\n";
    keyTable(out, kx::KXConfiguredAction::staticClass(), std::make_shared<kx::KXConfiguredAction>(), false);

    out << "\n## Prompts\n\n"
           "A prompt (`KXPrompt`: in the configuration's `prompts`, an action's `prompts`, a form's `prompts`)\n"
           "is a question a run asks, or a form's field, answered into `$PROMPT(uid)`. `format` is one of the\n"
           "format identifiers below; a `required` field left empty (a number within 0.0001 of 0 counts as\n"
           "empty) is asked again.\n\n"
           "A prompt's values to pick from are `legalValues` (and `legalDisplayValues`) as given, else the\n"
           "items of the data source `legalValueSourceId` names: the list at the source's root (a JSON or\n"
           "property-list document that is a list, a feed's items), one value per item read at\n"
           "`legalValueKeyPath` and shown as the item's `legalDisplayValueKeyPath`. A source whose document\n"
           "is a dictionary (sections keyed by name, say) gives no values, with a line saying its root is a\n"
           "dictionary: name a source whose document is the list itself. `suggestedValue...` the same way.\n\n";
    keyTable(out, kx::KXPrompt::staticClass(), std::make_shared<kx::KXPrompt>(), false);

    out << "\n## Row layouts and display definitions\n\n"
           "A layout (`KXLayout`, in the configuration's `layouts`) lays out a list's row (the list's\n"
           "`layoutId` names it) or an item screen's values. Its `root` is a tree: a split\n"
           "(`KXLayoutSplit`) holds `children`, side by side when `verticalSplit` is YES (the row cut by\n"
           "vertical lines), one above the other when NO; a leaf (`KXLayoutLeaf`, with a `uid`) shows one\n"
           "`displayDefinition` within its margins. Each child first takes its display definition's\n"
           "preferred size; the room a side-by-side split has left over goes to its children by their\n"
           "`weight` (a fraction of it: 0.5 takes half), that of a stacked split by their `verticalWeight`,\n"
           "and the last child takes what remains. `root` may instead be a list of boxes placed at their\n"
           "origins: roots (`KXLayoutRoot`, each holding a tree) and panels (`KXLayoutPanel`, a leaf).\n\n"
           "A display definition (`KXDisplayDefinition`: a leaf's `displayDefinition`, an item screen's\n"
           "rows) says which value a leaf shows: the row's item at `dataSourceKeyPath` (or the item of the\n"
           "source `dataSourceId` names), or `displayTemplate` with its macros resolved against the item;\n"
           "`dataType` and `dataTypeFormat` (one of the formats below) say how it is shown. A picture whose\n"
           "URL or image resource id the item holds is shown with `dataType` 1 and `dataTypeFormat` `t[img]`\n"
           "(`t[photo]` for a photo taken in a form, which also shows a picture the value holds itself, as the\n"
           "item screen's picture editor saves it): it is fitted into the leaf or the item screen's row\n"
           "keeping its shape, unless the display definition's own style sets `imageScale`. The\n"
           "image formats of type 10 (`p[...]`) show a picture the value holds itself (one chosen in an item\n"
           "screen's picture editor): the type holds pictures, not their addresses, so a URL or an id given\n"
           "to them shows the empty-picture placeholder, with the line \"Attempt to coerce image from string\n"
           "not yet supported\". On an item screen `hideOnEmpty` leaves out the row\n"
           "of an empty value; `markOnEmpty` shows a placeholder text for an empty text value; sizes are in\n"
           "points, 0 taking the style's.\n\n"
           "`KXLayout`:\n\n";
    keyTable(out, kx::KXLayout::staticClass(), std::make_shared<kx::KXLayout>(), false);
    out << "\nEvery split, leaf and panel (`KXLayoutNode`):\n\n";
    // The class and the instance differ on purpose: the rows are the keys KXLayoutNode declares,
    // and the defaults are read from a split, which inherits them.
    keyTable(out, kx::KXLayoutNode::staticClass(), std::make_shared<kx::KXLayoutSplit>(), false);
    out << "\n`KXLayoutSplit`:\n\n";
    // The same kind of instance as above, but now with the split's own keys, so the two tables do
    // not overlap.
    keyTable(out, kx::KXLayoutSplit::staticClass(), std::make_shared<kx::KXLayoutSplit>(), false);
    out << "\n`KXLayoutLeaf`:\n\n";
    keyTable(out, kx::KXLayoutLeaf::staticClass(), std::make_shared<kx::KXLayoutLeaf>(), false);
    out << "\n`KXLayoutPanel` (a leaf, with its keys):\n\n";
    // Holds only what a panel adds to a leaf; the heading sends the reader to the leaf's keys.
    keyTable(out, kx::KXLayoutPanel::staticClass(), std::make_shared<kx::KXLayoutPanel>(), false);
    out << "\n`KXLayoutRoot`:\n\n";
    keyTable(out, kx::KXLayoutRoot::staticClass(), std::make_shared<kx::KXLayoutRoot>(), false);
    out << "\n`KXDisplayDefinition`:\n\n";
    keyTable(out, kx::KXDisplayDefinition::staticClass(), std::make_shared<kx::KXDisplayDefinition>(), false);

    out << "\n## Formats and type numbers\n\n"
           "A format identifier says how a value is shown, edited and read (a prompt's `format`, a display\n"
           "definition's `dataTypeFormat`, a list's `primarySortFormat`); its type number is the value's\n"
           "type. A format not listed here is no format (a line says so), except \"fmt[...]\", a display\n"
           "text with one `%@` for the value. The first format of a type is its default.\n\n"
           "| type | formats |\n|---|---|\n";
    // One row per type number, in the order the helper gives them.
    for (unsigned type : kx::KXDataTypeHelper::getTypes()) {
        const std::vector<std::string>* formats = kx::KXDataTypeHelper::getFormatsForType(type);
        const std::string preferred = kx::KXDataTypeHelper::getDefaultFormatForType(type);
        std::string listed;
        // The default format goes first, as the text above promises, and the loop below skips it.
        // With formats a, b, c and the default b the cell reads b, a, c.
        if (!preferred.empty()) listed = "`" + preferred + "`";
        // A type without a format list gives a null pointer, for which an empty list is used. The
        // row is then the default format alone, or "none" when that is empty too.
        for (const std::string& f : formats ? *formats : std::vector<std::string>{}) {
            if (f != preferred) listed += (listed.empty() ? "`" : ", `") + f + "`";
        }
        out << "| " << type << " (" << typeWord(type) << ") | " << (listed.empty() ? "none" : listed) << " |\n";
    }

    out << "\n## Data sources\n\n"
           "A data source definition (`KXDataSourceDefinition`, in `dataSourceDefinitions`) has a `uid`, the\n"
           "`className` of one of the classes below, `recreateOnReload` and `properties`: the keys of that\n"
           "class and of the classes it derives from. A list screen shows the source's items (its\n"
           "`dataSourceId`, `dataSourceKeyPath`).\n";
    // The base's keys take their defaults from the class: the table of the base says a default
    // where every class has the same one, and each class says those that differ.
    const kx::Class& sourceBase = kx::KXDataSourceBase::staticClass();
    // The instances are made once and used in two passes: the first gathers the base keys'
    // defaults from every source class, the second writes the sections. The passes cannot be
    // joined, because what the base's table says depends on all the classes.
    std::vector<std::pair<const kx::Class*, kx::Ref<kx::Object>>> sources;
    for (const kx::Class* cls : classesFrom(sourceBase)) sources.emplace_back(cls, cls->create());
    std::vector<std::string> baseKeys;
    // For each base key, the distinct default texts found among the classes. One entry means that
    // all agree.
    std::map<std::string, std::set<std::string>> baseDefaults;
    for (const std::string& name : sourceBase.propertyNames()) {
        const kx::Property* p = sourceBase.ownProperty(name);
        if (!configurable(p)) continue;
        baseKeys.push_back(name);
        for (const auto& [cls, instance] : sources) {
            // The texts are gathered and not the values, so two defaults count as different only
            // when a reader would see a difference. The base itself takes part when it can be
            // created.
            if (instance) baseDefaults[name].insert(shown(p->type, instance->valueForKey(name)));
        }
    }
    for (const auto& [cls, instance] : sources) {
        out << "\n### " << cls->name();
        if (cls->superclass() && cls->superclass()->name().starts_with("KX")) {
            out << " (derives from " << cls->superclass()->name() << ")";
        }
        out << "\n\n";
        // The base is handled apart from keyTable, which would print the defaults of a single
        // instance as though they held for every class.
        if (cls == &sourceBase) {
            std::vector<std::string> rows;
            for (const std::string& name : baseKeys) {
                const kx::Property* p = sourceBase.ownProperty(name);
                const auto& seen = baseDefaults[name];
                // The type comes from the declaration alone, hence the empty value. A key whose
                // defaults are all NO shows NO; one with both NO and YES shows "by class", and
                // each derived class then names its own below.
                rows.push_back("| `" + name + "` | " + typeName(p->type, kx::Value()) + " | " +
                               (seen.size() == 1 ? *seen.begin() : std::string("by class")) + " |\n");
            }
            std::sort(rows.begin(), rows.end());
            out << "| key | type | default |\n|---|---|---|\n";
            for (const std::string& row : rows) out << row;
        } else {
            keyTable(out, *cls, instance, false);
        }
        codesOf(out, *cls);
        // The base has had its defaults above, and a class without an instance has none to show.
        if (!instance || cls == &sourceBase) continue;
        std::string defaults;
        for (const std::string& name : baseKeys) {
            // A default that all classes share already stands in the base's table, so only the
            // differing ones are repeated here.
            if (baseDefaults[name].size() < 2) continue;
            defaults += (defaults.empty() ? "`" : ", `") + name + "` " +
                        shown(sourceBase.ownProperty(name)->type, instance->valueForKey(name));
        }
        if (!defaults.empty()) out << "\nIts defaults of the " << sourceBase.name() << " keys: " << defaults << ".\n";
    }

    out << "\n## Images the engine asks for\n\n"
           "A bundle's `Images/` folder gives these to the controls drawn from them; a control without its\n"
           "images is drawn without them, with a line naming what is missing.\n\n"
           "| control | images |\n|---|---|\n";
    std::string switchImages;
    // The names come from the control's own list, so an image added to the switch changes the
    // document and fails the test until the file is written anew.
    for (const char* name : kx::KXImageSwitch::imageNames()) switchImages += (switchImages.empty() ? "`" : ", `") + std::string(name) + "`";
    out << "| a switch (a boolean field) | " << switchImages << " |\n";
    return out.str();
}

class Reference : public ScreensTest {};

TEST_F(Reference, TheFileSaysWhatTheEngineTablesHold) {
    // The path is built from the source directory fixed at compile time, so the test finds the
    // file from whatever directory it is started in.
    const std::string path = std::string(KX_SOURCE_DIR) + "/REFERENCE.md";
    const std::string generated = reference();
    // Only the value 1 writes the file; when the variable is unset, empty or 0 the test just
    // compares.
    if (const char* write = std::getenv("KX_WRITE_REFERENCE"); write && std::string(write) == "1") {
        // The stream is a temporary that is closed at the end of this statement, so the text is on
        // disk before the file is opened for reading below.
        std::ofstream(path) << generated;
    }
    std::ifstream in(path);
    std::stringstream file;
    file << in.rdbuf();
    if (file.str() == generated) return;
    // The first line that differs, so the failure says where.
    std::istringstream a(file.str()), b(generated);
    std::string lineA, lineB;
    int line = 0;
    while (true) {
        ++line;
        // Both streams are read on every pass before either result is looked at. With a short
        // circuit the two would fall out of step when one ends first.
        bool moreA = static_cast<bool>(std::getline(a, lineA)), moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB) break;
        // Also true when only one side has run out, so a missing or an extra tail is reported at
        // its first line, with a placeholder for the side that has ended.
        if (!moreA || !moreB || lineA != lineB) {
            ADD_FAILURE() << "REFERENCE.md line " << line << " says:\n  " << (moreA ? lineA : "(end of file)")
                          << "\nthe engine's tables say:\n  " << (moreB ? lineB : "(end)")
                          << "\nrun with KX_WRITE_REFERENCE=1 to write the file anew";
            // Stops at the first difference, since after one added line nearly everything that
            // follows would differ as well.
            return;
        }
    }
}

// The screen key table names keys its classes have; a key read as a URL while a flag is YES
// takes the flag's own default where nothing sets it, so that a context's values are placed as
// the screen will read the key.
TEST_F(Reference, TheScreenKeyTableNamesKeysOfItsClassesWithTheirFlagsDefaults) {
    for (const kx::Class* cls : screenClasses()) {
        for (const kx::KXScreenKey& key : kx::KXScreenKeysOf(cls->name())) {
            SCOPED_TRACE(cls->name() + " " + std::string(key.key));
            // The key must be declared by the class itself. One merely inherited would be absent
            // from this class's rows, and its entry would never reach the reference.
            EXPECT_TRUE(cls->ownProperty(key.key));
            if (key.urlFlag.empty()) continue;
            kx::Ref<kx::Object> instance = cls->create();
            // The flag, unlike the key, may be inherited, so it is looked up with property() and
            // not ownProperty().
            ASSERT_TRUE(instance && cls->property(key.urlFlag));
            // The table keeps its own copy of the flag's default, for use where no screen exists
            // yet. A new instance, with nothing configured, shows whether the copy still agrees
            // with the class.
            EXPECT_EQ(instance->valueForKey(key.urlFlag).boolValue(), key.urlFlagDefault);
        }
    }
}

// The table the reference and the start-up check read knows each type's parameters: a name
// a type reads is never reported, a slip of a letter or a longer form is traced to it.
TEST(ActionParameterNames, UnknownNamesAreNamedWithTheOneMeant) {
    struct Case {
        const char* type;
        std::vector<std::string> names;
        // The expected findings. An empty second text means that the name is unknown and nothing
        // near it was found, as for colour. The others show the ways a name is traced: a missing
        // letter (subjct), a longer form (attachments for attach) and a different case (Subject,
        // controllerID).
        std::vector<std::pair<std::string, std::string>> unknown;  // name, meant
    } cases[] = {
        {"sendMail", {"subject", "body", "attach", "logData", "suppressAnalytic"}, {}},
        {"sendMail", {"subjct"}, {{"subjct", "subject"}}},
        {"sendMail", {"attachments"}, {{"attachments", "attach"}}},
        {"sendMail", {"Subject"}, {{"Subject", "subject"}}},
        {"pushController", {"controllerID", "colour"}, {{"controllerID", "controllerId"}, {"colour", ""}}},
        {"restoreConfig", {"uid"}, {{"uid", ""}}},
        // No type: nothing to check against.
        {"noSuchType", {"anything"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<std::pair<std::string, std::string>> got;
        // Turned into pairs so that one comparison covers the names, the suggestions, their number
        // and their order. An empty expected list therefore also proves that nothing was reported
        // for known names or for an unknown type.
        for (const auto& u : kx::KXActionUnknownParameters(c.type, c.names)) got.emplace_back(u.name, u.meant);
        EXPECT_EQ(got, c.unknown);
    }
}

}  // namespace
}  // namespace screens_test
