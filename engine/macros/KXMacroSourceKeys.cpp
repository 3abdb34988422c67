// A data source's properties (its definition, and a context laid over it) resolved by the table
// of its class's keys: each key's text is placed as the grammar it is read in, and a key the
// table has no kind for takes no value, whatever its name or text looks like.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroUrl.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {

// What the text under a key of a source class is read as.
enum class KeyText {
    // Read as it stands, never parsed for parts a value could add: a name, a number, a flag, a
    // date, text a filter looks for, a category bound into a query.
    Text,
    // An XPath expression: a value is one string literal.
    XPath,
    // Read for macros again as the load starts, each part by its own grammar (a source's URL or
    // URL record, the base, arguments and key a search builds its URL from, for what could not be
    // resolved yet, such as the location): its values stay apart until that reading places them.
    ReadAtLoad,
    // A key path into each item: a value is one key of it.
    KeyPath,
    // A file's name in a folder the class chooses: a value makes it no path.
    FileName,
    // A folder's path: a value names something below where it lands, never above.
    FilePath,
    // Read as a class outside the engine declared it (KXMacroManager::declareSourceKey).
    Declared,
    // A feed's per-property selectors (name -> elementSelector, valueSelector, dataType).
    FeedProperties,
    // Items or a root given as they are: the records' texts are resolved as a tree's are, and what
    // reads them later takes them as values.
    Data,
};

struct KeyKind {
    std::string_view cls, key;
    KeyText text;
};

// Every key of every data source class that a configuration can set. The keys the engine sets
// itself (sourceId, shareKey, isLoading, lastUpdate) and those that only read (rootKeyPath,
// lastError, dataAvailable, a search's items) have no kind: a value put into them is left out.
constexpr KeyKind kSourceKeys[] = {
    {"KXDataSourceBase", "dataUrl", KeyText::ReadAtLoad},
    {"KXDataSourceBase", "itemIdKeyPath", KeyText::KeyPath},
    {"KXDataSourceBase", "managedItemCategory", KeyText::Text},
    {"KXDataSourceBase", "policy", KeyText::Text},
    {"KXDataSourceBase", "expiry", KeyText::Text},
    {"KXDataSourceBase", "processAsynchronous", KeyText::Text},

    {"KXFeed", "itemSelector", KeyText::XPath},
    {"KXFeed", "propertyDefinitions", KeyText::FeedProperties},
    {"KXFeed", "contextNamespacePrefix", KeyText::Text},
    {"KXFeed", "contextNamespaceUri", KeyText::Text},
    {"KXFeed", "parseHtml", KeyText::Text},
    {"KXFeed", "items", KeyText::Data},

    {"KXPlistSource", "rootType", KeyText::Text},
    {"KXPlistSource", "root", KeyText::Data},
    {"KXUrlData", "convertType", KeyText::Text},
    {"KXUrlData", "data", KeyText::Data},

    {"KXGoogleSearch", "searchType", KeyText::Text},
    {"KXGoogleSearch", "baseUrl", KeyText::ReadAtLoad},
    {"KXGoogleSearch", "searchExpression", KeyText::Text},
    {"KXGoogleSearch", "standardArguments", KeyText::ReadAtLoad},
    {"KXGoogleSearch", "typeSpecificArguments", KeyText::ReadAtLoad},
    {"KXGoogleSearch", "pages", KeyText::Text},
    {"KXPlacemarkQuery", "searchType", KeyText::Text},
    {"KXPlacemarkQuery", "mapKey", KeyText::ReadAtLoad},
    {"KXPlacemarkQuery", "searchExpression", KeyText::Text},
    {"KXPlacemarkQuery", "baseUrl", KeyText::ReadAtLoad},

    {"KXLocalDataSource", "items", KeyText::Data},
    {"KXFileInfoSource", "folderPath", KeyText::FilePath},
    {"KXFileInfoSource", "type", KeyText::Text},
    {"KXFileInfoSource", "extension", KeyText::Text},
    {"KXEventSource", "type", KeyText::Text},
    {"KXEventSource", "startDate", KeyText::Text},
    {"KXEventSource", "endDate", KeyText::Text},
    {"KXEventSource", "title", KeyText::Text},
    {"KXEventSource", "location", KeyText::Text},
    {"KXEventSource", "notes", KeyText::Text},
    {"KXEventSource", "url", KeyText::Text},
    {"KXEventSource", "completed", KeyText::Text},
    {"KXEventSource", "passTypeId", KeyText::Text},
    {"KXSystemLogSource", "level", KeyText::Text},
    {"KXSystemLogSource", "afterDatetime", KeyText::Text},
    {"KXAppRegistrySource", "publisherId", KeyText::Text},
    {"KXAppRegistrySource", "groupId", KeyText::Text},
    {"KXAppRegistrySource", "includeThisApp", KeyText::Text},
    {"KXManagedItemSource", "category", KeyText::Text},
    {"KXManagedItemSource", "shared", KeyText::Text},
    {"KXPassLib", "passTypeIds", KeyText::Text},
    {"KXPassLib", "organizationName", KeyText::Text},
    {"KXPassLib", "passTypeId", KeyText::Text},
    {"KXConfigInfoSource", "configType", KeyText::Text},
    {"KXConfigAnalysisSource", "configId", KeyText::Text},
    {"SampleDataSource", "persistentName", KeyText::FileName},
    {"SampleDataSource", "seed", KeyText::Text},
    {"SampleDataSource", "depth", KeyText::Text},
    {"SampleDataSource", "minChildCountPerNode", KeyText::Text},
    {"SampleDataSource", "maxChildCountPerNode", KeyText::Text},
    {"SampleDataSource", "root", KeyText::Data},
};

// A feed property's members.
constexpr std::pair<std::string_view, KeyText> kFeedPropertyKeys[] = {
    {"elementSelector", KeyText::XPath},
    {"valueSelector", KeyText::Text},
    {"dataType", KeyText::Text},
};

struct DeclaredKey {
    std::string cls, key;
    KXTextKind kind;
};
plat::Mutex& declaredLock() {
    static plat::Mutex lock;
    return lock;
}
std::vector<DeclaredKey>& declaredKeys() {
    static std::vector<DeclaredKey> keys;
    return keys;
}

struct KeyPlace {
    KeyText text;
    KXTextKind declared = KXTextKind::Text;
};

std::optional<KeyPlace> keyTextOf(const Class* cls, std::string_view key) {
    for (; cls; cls = cls->superclass()) {
        for (const KeyKind& e : kSourceKeys) {
            if (e.cls == cls->name() && e.key == key) return KeyPlace{e.text};
        }
        std::lock_guard guard(declaredLock());
        for (const DeclaredKey& d : declaredKeys()) {
            if (d.cls == cls->name() && d.key == key) return KeyPlace{KeyText::Declared, d.kind};
        }
    }
    return std::nullopt;
}

// The text (or each text of a tree) with its configured runs kept and every value left out;
// `leftOut` is set when a value was.
Value resolveTextLeavingValuesOut(KXMacroManager& m, const Value& object, const Value& item, const Value& key,
                                  bool includeLookups, bool& leftOut) {
    if (KXConfiguredText::isText(object)) {
        Value marked = m.resolveMarkedWithItemAndKeyIncludeLookups(object, item, key, includeLookups);
        const KXConfiguredText* parts = KXConfiguredText::of(marked);
        if (!parts) return marked;
        leftOut = true;
        return Value::configured(parts->configuredRuns());
    }
    if (Ref<Array> array = object.array()) {
        Ref<Array> out = Array::make();
        for (const Value& v : *array) out->addObject(resolveTextLeavingValuesOut(m, v, item, key, includeLookups, leftOut));
        return Value(out);
    }
    if (Ref<Dictionary> dict = object.dictionary()) {
        Ref<Dictionary> out = Dictionary::make();
        for (const auto& [k, v] : *dict) {
            out->setObjectForKey(resolveTextLeavingValuesOut(m, v, item, key, includeLookups, leftOut), k);
        }
        return Value(out);
    }
    // Numbers, flags and records hold no macros a value could go into.
    return object;
}

// The text under a key of the kind, each value placed as that kind's grammar places it.
Value resolveSourceKeyText(KXMacroManager& m, KeyText text, std::string_view name, const Value& v, const Value& item,
                           const Value& key, bool includeLookups, KXTextKind declared = KXTextKind::Text) {
    const bool isText = KXConfiguredText::isText(v);
    if (text == KeyText::ReadAtLoad && !isText) {
        // A URL record or a dictionary of arguments: every text keeps its values apart until the
        // load places them.
        KXMacroManager::MarksEveryValue marked;
        return m.resolveMacrosUnderNameWithItemAndKeyIncludeLookupsExcludeClasses(Value(std::string(name)), v, item,
                                                                                 key, includeLookups, {});
    }
    if (text == KeyText::Data || (v.isObject() && !isText && !v.isArray() && !v.isDictionary())) {
        // Items given as they are, and records, which place their own fields.
        return m.resolveMacrosUnderNameWithItemAndKeyIncludeLookupsExcludeClasses(Value(std::string(name)), v, item,
                                                                                 key, includeLookups, {});
    }
    if (!isText && !v.isArray() && !v.isDictionary()) {
        // A number or a flag: nothing to resolve.
        return v;
    }
    if (text == KeyText::FeedProperties && v.isDictionary()) {
        Ref<Dictionary> out = Dictionary::make();
        for (const auto& [member, given] : *v.dictionary()) {
            const std::string path = std::string(name) + "." + (member.isString() ? member.str() : member.description());
            Ref<Dictionary> property = given.dictionary();
            if (!property) {
                bool leftOut = false;
                Value kept = resolveTextLeavingValuesOut(m, given, item, key, includeLookups, leftOut);
                if (leftOut) {
                    _KXLogVerbose(2, "The feed property %@ is no dictionary of selectors: its values are left out",
                                  Value(path));
                }
                out->setObjectForKey(kept, member);
                continue;
            }
            // One property's selectors, each by its own kind.
            Ref<Dictionary> selectors = Dictionary::make();
            for (const auto& [part, partText] : *property) {
                const std::string partPath = path + "." + (part.isString() ? part.str() : part.description());
                KXMacroManager::Holder inPart("key", partPath);
                std::optional<KeyText> partKind;
                for (const auto& [partName, kindOfPart] : kFeedPropertyKeys) {
                    if (part.isString() && part.str() == partName) partKind = kindOfPart;
                }
                Value placed;
                if (partKind) {
                    placed = resolveSourceKeyText(m, *partKind, partPath, partText, item, key, includeLookups);
                } else {
                    bool leftOut = false;
                    placed = resolveTextLeavingValuesOut(m, partText, item, key, includeLookups, leftOut);
                    if (leftOut) {
                        _KXLogVerbose(2, "A feed property has no key %@, so what its text is read as is not known: "
                                         "its values are left out",
                                      Value(partPath));
                    }
                }
                selectors->setObjectForKey(placed.isAbsent() ? partText : placed, part);
            }
            out->setObjectForKey(Value(selectors), member);
        }
        return Value(out);
    }
    if (v.isArray()) {
        // A list of texts of the key's kind (the pass types a pass list shows).
        Ref<Array> out = Array::make();
        for (const Value& element : *v.array()) {
            Value resolved = resolveSourceKeyText(m, text, name, element, item, key, includeLookups, declared);
            out->addObject(resolved.isAbsent() ? element : resolved);
        }
        return Value(out);
    }
    if (text == KeyText::Declared && v.isDictionary()) {
        // The texts of a dictionary under a declared key are of its kind, at any depth.
        Ref<Dictionary> out = Dictionary::make();
        for (const auto& [member, given] : *v.dictionary()) {
            Value resolved = resolveSourceKeyText(m, text, name, given, item, key, includeLookups, declared);
            out->setObjectForKey(resolved.isAbsent() ? given : resolved, member);
        }
        return Value(out);
    }
    if (v.isDictionary() || text == KeyText::FeedProperties) {
        // No text its grammar can place a value in.
        bool leftOut = false;
        Value kept = resolveTextLeavingValuesOut(m, v, item, key, includeLookups, leftOut);
        if (leftOut) {
            _KXLogVerbose(2, "%@ takes %@, not what it was given: its values are left out", Value(std::string(name)),
                          Value(text == KeyText::FeedProperties ? "a dictionary" : "text"));
        }
        return kept;
    }
    switch (text) {
        case KeyText::Text: return m.resolveMacroWithItemAndKeyIncludeLookups(v, item, key, includeLookups);
        case KeyText::ReadAtLoad: return m.resolveMarkedWithItemAndKeyIncludeLookups(v, item, key, includeLookups);
        case KeyText::Declared: return m.resolveTextOfKindWithItemAndKeyIncludeLookups(declared, v, item, key, includeLookups);
        case KeyText::XPath: return m.resolveXPathWithItemAndKeyIncludeLookups(v, item, key, includeLookups);
        case KeyText::KeyPath:
        case KeyText::FileName:
        case KeyText::FilePath: {
            Value marked = m.resolveMarkedWithItemAndKeyIncludeLookups(v, item, key, includeLookups);
            const KXConfiguredText* parts = KXConfiguredText::of(marked);
            if (!parts) return marked;
            return Value(parts->placed([&](std::string& out, std::string_view value) {
                bool fits = true;
                const char* what = "";
                if (text == KeyText::KeyPath) {
                    fits = value.find('.') == std::string_view::npos && !value.starts_with('@');
                    what = "is more than one key of the key path";
                } else if (text == KeyText::FileName) {
                    fits = value.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
                           value != "." && value != "..";
                    what = "would make the file's name a path";
                } else {
                    fits = KXMacroUrl::staysBelow(value);
                    what = "would climb out of the folder";
                }
                if (fits) {
                    out.append(value);
                    return;
                }
                _KXLogVerbose(2, "A value in %@ %@, and is left out", Value(std::string(name)), Value(what));
            }));
        }
        case KeyText::Data:
        case KeyText::FeedProperties: break;
    }
    return v;
}

}  // namespace

Value KXMacroManager::resolveMacrosInPropertiesOfClassWithItemAndKeyIncludeLookups(std::string_view className,
                                                                                   const Value& object, const Value& item,
                                                                                   const Value& key, bool includeLookups) {
    Ref<Dictionary> dict = object.dictionary();
    if (!dict) return resolveMacrosInObjectWithItemAndKeyIncludeLookups(object, item, key, includeLookups);
    const Class* cls = Class::named(std::string(className));
    Ref<Dictionary> out = Dictionary::make();
    for (const auto& [k, v] : *dict) {
        const std::string* name = k.string();
        std::optional<Holder> holder;
        if (name) holder.emplace("key", *name);
        const std::optional<KeyPlace> place = name ? keyTextOf(cls, *name) : std::nullopt;
        Value resolved;
        if (!place) {
            // What the class reads the text as is not known: no value goes where it could be read
            // as anything but data. The configured text is kept.
            bool leftOut = false;
            resolved = resolveTextLeavingValuesOut(*this, v, item, key, includeLookups, leftOut);
            if (leftOut && name && cls && cls->property(*name)) {
                _KXLogVerbose(2, "%@'s key %@ has no kind of text it is read as: its values are left out",
                              Value(std::string(className)), Value(*name));
            } else if (leftOut) {
                _KXLogVerbose(2, "%@ has no key %@, so what its text is read as is not known: its values are left out",
                              Value(std::string(className)), Value(name ? *name : k.description()));
            }
        } else {
            resolved = resolveSourceKeyText(*this, place->text, *name, v, item, key, includeLookups, place->declared);
        }
        out->setObjectForKey(resolved.isAbsent() ? v : resolved, k);
    }
    return Value(out);
}

void KXMacroManager::declareSourceKey(std::string_view className, std::string_view key, KXTextKind kind) {
    std::lock_guard guard(declaredLock());
    for (DeclaredKey& d : declaredKeys()) {
        if (d.cls == className && d.key == key) {
            d.kind = kind;
            return;
        }
    }
    declaredKeys().push_back({std::string(className), std::string(key), kind});
}

}  // namespace kx
