// REFERENCE.md is what an author looks keys up in: every screen class's configuration keys
// with their type, default and whether macros are resolved in them, every action type's
// parameters, and the built-in action ids. It is written from the engine's own tables, and
// this test fails when the file and the tables part: run it with KX_WRITE_REFERENCE=1 to
// write the file anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXActionTypes.h"
#include "engine/config/KXAction.h"
#include "engine/screens/KXScreenMacroKeys.h"
#include "engine/screens/KXTabBarController.h"
#include "engine/screens/KXViewController.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"

namespace screens_test {
namespace {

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

std::string shown(kx::ValueType type, const kx::Value& value) {
    if (value.isNil()) return "none";
    if (type == kx::ValueType::Bool) return value.boolValue() ? "YES" : "NO";
    if (const std::string* s = value.string()) return "\"" + *s + "\"";
    if (value.isNumber()) return value.description();
    if (auto a = value.array()) return a->count() == 0 ? "empty" : "an array";
    if (auto d = value.dictionary()) return d->count() == 0 ? "empty" : "a dictionary";
    return "a " + value.className();
}

const char* kindName(char kind) {
    switch (kind) {
        case 'S': return "text";
        case 'A': return "array";
        case 'D': return "dictionary";
        default: return "any";
    }
}

// The screen classes a configuration names: ours, derived from the configured screen or the
// tab bar, that can be made.
std::vector<const kx::Class*> screenClasses() {
    std::vector<const kx::Class*> out;
    const kx::Class& screen = kx::KXViewController::staticClass();
    const kx::Class& tabs = kx::KXTabBarController::staticClass();
    for (const kx::Class* cls : kx::Class::all()) {
        bool configured = cls == &screen || cls == &tabs || cls->isSubclassOf(screen) || cls->isSubclassOf(tabs);
        if (configured && cls->name().starts_with("KX")) out.push_back(cls);
    }
    std::sort(out.begin(), out.end(), [](const kx::Class* a, const kx::Class* b) { return a->name() < b->name(); });
    return out;
}

std::string reference() {
    std::ostringstream out;
    out << "# kx reference\n\n"
           "Written from the engine's own tables by tests/engine/screens/ReferenceTest.cpp, which fails when this\n"
           "file and the tables part (`KX_WRITE_REFERENCE=1 build/debug/test_engine_screens\n"
           "--gtest_filter='Reference.*'` writes it anew). The README says how the pieces fit together.\n\n"
           "## Screen classes\n\n"
           "A screen definition's `properties` set these keys. \"macros\" says whether the screen resolves\n"
           "macros (`$SETTINGS(...)`, `$ITEM(...)`, ...) in the key's text; every other key takes its text as\n"
           "written (a macro there is logged, naming the key). A screen also takes the keys of the class it\n"
           "derives from. A tab's name (its KXTabDefinition's \"name\") replaces the title and titleTemplate\n"
           "of the screen the tab shows.\n";
    for (const kx::Class* cls : screenClasses()) {
        kx::Ref<kx::Object> instance = cls->create();
        if (!instance) continue;
        out << "\n### " << cls->name();
        if (cls->superclass() && cls->superclass()->name().starts_with("KX")) {
            out << " (derives from " << cls->superclass()->name() << ")";
        }
        out << "\n\n";
        std::vector<std::string> rows;
        for (const std::string& name : cls->propertyNames()) {
            const kx::Property* p = cls->ownProperty(name);
            if (!p || !p->set) continue;
            kx::Value value;
            try {
                value = instance->valueForKey(name);
            } catch (const kx::Exception&) {
            }
            rows.push_back("| `" + name + "` | " + typeName(p->type, value) + " | " + shown(p->type, value) + " | " +
                           (kx::KXScreenKeyResolvesMacros(*cls, name) ? "yes" : "") + " |\n");
        }
        if (rows.empty()) {
            out << "No keys of its own.\n";
            continue;
        }
        std::sort(rows.begin(), rows.end());
        out << "| key | type | default | macros |\n|---|---|---|---|\n";
        for (const std::string& row : rows) out << row;
    }

    out << "\n## Action types\n\n"
           "An action definition's `type` and the `properties` it reads (a star marks a parameter without\n"
           "which the action is cancelled). Every type also reads `logData` (dictionary) and\n"
           "`suppressAnalytic` (text). A property the type does not read is ignored, with a line naming it.\n"
           "Parameter values resolve macros, prompts and lookups when the action runs.\n\n"
           "| type | parameters |\n|---|---|\n";
    for (const kx::KXActionTypeEntry& entry : kx::KXActionTypeTable()) {
        if (entry.code <= 0) continue;
        std::string parameters;
        const auto read = kx::KXActionTypeParameters(entry.name);
        for (const kx::KXActionParameter& p : read.value_or(std::vector<kx::KXActionParameter>{})) {
            parameters += (parameters.empty() ? "`" : ", `") + p.name + "`" + (p.required ? "*" : "") + " " +
                          kindName(p.kind);
        }
        out << "| `" << entry.name << "` | " << (parameters.empty() ? "none" : parameters) << " |\n";
    }

    out << "\n## Built-in action ids\n\n"
           "Ids a configured action may name without defining them. A type's name is an id too: it runs an\n"
           "action of that type with the configured action's `propertyOverrides` as its parameters.\n\n"
           "| id | type | parameters set |\n|---|---|---|\n";
    kx::KXActionManager fresh;
    std::vector<kx::Ref<kx::KXAction>> builtIn = fresh.defaultActions();
    std::sort(builtIn.begin(), builtIn.end(), [](const auto& a, const auto& b) { return a->uid().str() < b->uid().str(); });
    for (const auto& action : builtIn) {
        std::string set;
        for (const auto& [key, value] : *action->properties()) {
            set += (set.empty() ? "`" : ", `") + key.str() + "` " + shown(kx::ValueType::Value, value);
        }
        out << "| `" << action->uid().str() << "` | `" << action->type().str() << "` | " << (set.empty() ? "none" : set)
            << " |\n";
    }
    return out.str();
}

class Reference : public ScreensTest {};

TEST_F(Reference, TheFileSaysWhatTheEngineTablesHold) {
    const std::string path = std::string(KX_SOURCE_DIR) + "/REFERENCE.md";
    const std::string generated = reference();
    if (const char* write = std::getenv("KX_WRITE_REFERENCE"); write && std::string(write) == "1") {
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
        bool moreA = static_cast<bool>(std::getline(a, lineA)), moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB) break;
        if (!moreA || !moreB || lineA != lineB) {
            ADD_FAILURE() << "REFERENCE.md line " << line << " says:\n  " << (moreA ? lineA : "(end of file)")
                          << "\nthe engine's tables say:\n  " << (moreB ? lineB : "(end)")
                          << "\nrun with KX_WRITE_REFERENCE=1 to write the file anew";
            return;
        }
    }
}

// The table the reference and the start-up check read knows each type's parameters: a name
// a type reads is never reported, a slip of a letter or a longer form is traced to it.
TEST(ActionParameterNames, UnknownNamesAreNamedWithTheOneMeant) {
    struct Case {
        const char* type;
        std::vector<std::string> names;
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
        for (const auto& u : kx::KXActionUnknownParameters(c.type, c.names)) got.emplace_back(u.name, u.meant);
        EXPECT_EQ(got, c.unknown);
    }
}

}  // namespace
}  // namespace screens_test
