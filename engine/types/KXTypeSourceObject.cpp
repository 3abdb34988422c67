#include "engine/types/KXTypeSourceObject.h"

#include <mutex>
#include <set>
#include <vector>

#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {

constexpr const char* kDescribed = "KXTypeSource";
constexpr const char* kKeyPaths = "KXKeyPaths";

// The five entries of a value list drawn from a data source, legal and suggested.
constexpr const char* kLegalSource[5] = {"legalValueSourceIdsDict", "legalValueShareKeysDict", "legalValueKeyPathsDict",
                                         "legalDisplayValueKeyPathsDict", "legalValueSourceContextsDict"};
constexpr const char* kSuggestedSource[5] = {"suggestedValueSourceIdsDict", "suggestedValueShareKeysDict",
                                             "suggestedValueKeyPathsDict", "suggestedDisplayValueKeyPathsDict",
                                             "suggestedValueSourceContextsDict"};

// An item's value at the key path, absent for anything that cannot be read.
Value itemValue(const Value& item, const std::string& keyPath) {
    if (!item.isObject()) return {};
    try {
        Value v = item.object()->valueForKeyPath(keyPath);
        return v.isNull() ? Value() : v;
    } catch (const Exception&) {
        return {};
    }
}

// Whether the values of the source at the key path were not told of yet: a form's row and its
// picker each ask, and each opening of the picker asks again. Configurations name few, so the
// set stays small; it starts over past its bound rather than growing.
bool firstTellingOfNoValues(const std::string& sourceId, const std::string& valueKeyPath, const std::string& keyPath) {
    static auto* lock = new plat::Mutex;
    static auto* told = new std::set<std::string>;
    constexpr std::size_t kMostTold = 256;
    std::lock_guard guard(*lock);
    if (told->size() >= kMostTold) told->clear();
    return told->insert(sourceId + '\n' + valueKeyPath + '\n' + keyPath).second;
}

}  // namespace

KX_CLASS(KXTypeSourceObject, kx::Object) {
    c.method("typeSource", &KXTypeSourceObject::typeSource);
    c.method("dataTypeForKeyPath:", &KXTypeSourceObject::dataTypeForKeyPath);
    c.method("titleForKeyPath:", &KXTypeSourceObject::titleForKeyPath);
    c.method("formatForKeyPath:", &KXTypeSourceObject::formatForKeyPath);
    c.method("legalValuesForKeyPath:", &KXTypeSourceObject::legalValuesForKeyPath);
    c.method("legalDisplayValuesForKeyPath:", &KXTypeSourceObject::legalDisplayValuesForKeyPath);
    c.method("legalValuesArrivingForKeyPath:", &KXTypeSourceObject::legalValuesArrivingForKeyPath);
    c.method("suggestedValuesForKeyPath:", &KXTypeSourceObject::suggestedValuesForKeyPath);
    c.method("suggestedDisplayValuesForKeyPath:", &KXTypeSourceObject::suggestedDisplayValuesForKeyPath);
    c.method("suggestedValuesArrivingForKeyPath:", &KXTypeSourceObject::suggestedValuesArrivingForKeyPath);
    c.method("newValuesAllowedForKeyPath:", &KXTypeSourceObject::newValuesAllowedForKeyPath);
    c.method("autoPickFlagForKeyPath:", &KXTypeSourceObject::autoPickFlagForKeyPath);
    c.method("groupedFlagForKeyPath:", &KXTypeSourceObject::groupedFlagForKeyPath);
    c.method("includeCurrentValueFlagForKeyPath:", &KXTypeSourceObject::includeCurrentValueFlagForKeyPath);
    c.method("displayActualValuesFlagForKeyPath:", &KXTypeSourceObject::displayActualValuesFlagForKeyPath);
    c.method("pickerModeForKeyPath:", &KXTypeSourceObject::pickerModeForKeyPath);
    c.method("startValueForKeyPath:", &KXTypeSourceObject::startValueForKeyPath);
    c.conforms(kKXTypeSource);
}

KXTypeSourceObject::KXTypeSourceObject() : state_(Dictionary::make()) {}

Ref<KXTypeSourceObject> KXTypeSourceObject::typeSourceObject() { return std::make_shared<KXTypeSourceObject>(); }

// ---------------------------------------------------------------------------------------------
// State

Ref<Dictionary> KXTypeSourceObject::dictForKeyPath(std::string_view stateKey) {
    Ref<Dictionary> dict = state_->objectForKey(stateKey).dictionary();
    if (!dict) {
        dict = Dictionary::make();
        state_->setObjectForKey(Value(dict), Value(stateKey));
    }
    return dict;
}

Value KXTypeSourceObject::stored(std::string_view stateKey, std::string_view keyPath) const {
    Ref<Dictionary> dict = state_->objectForKey(stateKey).dictionary();
    return dict ? dict->objectForKey(keyPath) : Value();
}

void KXTypeSourceObject::store(std::string_view stateKey, std::string_view keyPath, const Value& value) {
    Ref<Dictionary> dict = dictForKeyPath(stateKey);
    if (value.isAbsent()) {
        dict->removeObjectForKey(Value(keyPath));
    } else {
        dict->setObjectForKey(value, Value(keyPath));
    }
}

void KXTypeSourceObject::setTypeSource(const Value& object) {
    state_->removeAllObjects();
    if (object.isPresent()) state_->setObjectForKey(object, Value(kDescribed));
}

Value KXTypeSourceObject::typeSource() const { return state_->objectForKey(kDescribed); }

void KXTypeSourceObject::setTypeSourceKeyPaths(const Value& keyPaths) {
    if (keyPaths.isNil()) {
        state_->removeObjectForKey(Value(kKeyPaths));
    } else {
        state_->setObjectForKey(keyPaths, Value(kKeyPaths));
    }
}

Value KXTypeSourceObject::typeSourceKeyPaths() const { return state_->objectForKey(kKeyPaths); }

// ---------------------------------------------------------------------------------------------
// Filling

void KXTypeSourceObject::addDataTypeForKeyPath(unsigned type, std::string_view keyPath) {
    store("typesDict", keyPath, Value(static_cast<std::int64_t>(type)));
}

void KXTypeSourceObject::addTitleForKeyPath(const Value& title, std::string_view keyPath) {
    store("titlesDict", keyPath, title.isString() ? title : Value());
}

void KXTypeSourceObject::addFormatForKeyPath(const Value& format, std::string_view keyPath) {
    store("formatsDict", keyPath, format.isString() ? format : Value());
}

void KXTypeSourceObject::addLegalValuesAndLegalDisplayValuesForKeyPath(const Value& values, const Value& displayValues,
                                                                       std::string_view keyPath) {
    store("legalValueArraysDict", keyPath, values);
    if (displayValues.isPresent()) store("legalDisplayValueArraysDict", keyPath, displayValues);
}

void KXTypeSourceObject::addSuggestedValuesAndSuggestedDisplayValuesForKeyPath(const Value& values,
                                                                               const Value& displayValues,
                                                                               std::string_view keyPath) {
    store("suggestedValueArraysDict", keyPath, values);
    if (displayValues.isPresent()) store("suggestedDisplayValueArraysDict", keyPath, displayValues);
}

void KXTypeSourceObject::addSourceEntries(const char* const keys[5], const Value& sourceId, const Value& shareKey,
                                          const Value& valueKeyPath, const Value& displayKeyPath,
                                          const Value& context, std::string_view keyPath) {
    store(keys[0], keyPath, sourceId);
    store(keys[1], keyPath, Value(textOf(shareKey).empty() ? std::string(kDefaultShareKey) : shareKey.str()));
    store(keys[2], keyPath, valueKeyPath);
    store(keys[3], keyPath, displayKeyPath.isNil() ? Value("") : displayKeyPath);
    if (context.isPresent()) store(keys[4], keyPath, context);
}

void KXTypeSourceObject::addLegalValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
    const Value& sourceId, const Value& shareKey, const Value& valueKeyPath, const Value& displayKeyPath,
    const Value& context, std::string_view keyPath) {
    addSourceEntries(kLegalSource, sourceId, shareKey, valueKeyPath, displayKeyPath, context, keyPath);
}

void KXTypeSourceObject::addSuggestedValueSourceIdWithShareKeyAndSourceKeyPathAndSourceDisplayKeyPathAndContextForKeyPath(
    const Value& sourceId, const Value& shareKey, const Value& valueKeyPath, const Value& displayKeyPath,
    const Value& context, std::string_view keyPath) {
    addSourceEntries(kSuggestedSource, sourceId, shareKey, valueKeyPath, displayKeyPath, context, keyPath);
}

void KXTypeSourceObject::addNewValuesAllowedFlagForKeyPath(bool flag, std::string_view keyPath) {
    store("newValuesAllowedFlagsDict", keyPath, Value(flag));
}
void KXTypeSourceObject::addAutoPickFlagForKeyPath(bool flag, std::string_view keyPath) {
    store("autoPickFlagsDict", keyPath, Value(flag));
}
void KXTypeSourceObject::addGroupedFlagForKeyPath(bool flag, std::string_view keyPath) {
    store("groupedFlagsDict", keyPath, Value(flag));
}
void KXTypeSourceObject::addIncludeCurrentValueFlagForKeyPath(bool flag, std::string_view keyPath) {
    store("includeCurrentValueFlagsDict", keyPath, Value(flag));
}
void KXTypeSourceObject::addDisplayActualValuesFlagForKeyPath(bool flag, std::string_view keyPath) {
    store("displayActualValuesFlagsDict", keyPath, Value(flag));
}
void KXTypeSourceObject::addPickerModeForKeyPath(int mode, std::string_view keyPath) {
    store("pickerModeFlagsDict", keyPath, Value(mode));
}
void KXTypeSourceObject::addStartValueForKeyPath(const Value& value, std::string_view keyPath) {
    store("startValuesDict", keyPath, value);
}

// ---------------------------------------------------------------------------------------------
// Answers

unsigned KXTypeSourceObject::dataTypeForKeyPath(const std::string& keyPath) const {
    Value v = stored("typesDict", keyPath);
    return v.isNumber() ? static_cast<unsigned>(v.int64Value()) : 0;
}
Value KXTypeSourceObject::titleForKeyPath(const std::string& keyPath) const { return stored("titlesDict", keyPath); }
Value KXTypeSourceObject::formatForKeyPath(const std::string& keyPath) const { return stored("formatsDict", keyPath); }

Value KXTypeSourceObject::legalValuesForKeyPath(const std::string& keyPath) {
    Value v = stored("legalValueArraysDict", keyPath);
    return v.isPresent() ? v : dataSourceArray(false, false, keyPath);
}
Value KXTypeSourceObject::legalDisplayValuesForKeyPath(const std::string& keyPath) {
    Value v = stored("legalDisplayValueArraysDict", keyPath);
    return v.isPresent() ? v : dataSourceArray(false, true, keyPath);
}
Value KXTypeSourceObject::suggestedValuesForKeyPath(const std::string& keyPath) {
    Value v = stored("suggestedValueArraysDict", keyPath);
    return v.isPresent() ? v : dataSourceArray(true, false, keyPath);
}
Value KXTypeSourceObject::suggestedDisplayValuesForKeyPath(const std::string& keyPath) {
    Value v = stored("suggestedDisplayValueArraysDict", keyPath);
    return v.isPresent() ? v : dataSourceArray(true, true, keyPath);
}

bool KXTypeSourceObject::newValuesAllowedForKeyPath(const std::string& keyPath) const {
    return readFlag(stored("newValuesAllowedFlagsDict", keyPath), "newValuesAllowed");
}
bool KXTypeSourceObject::autoPickFlagForKeyPath(const std::string& keyPath) const {
    return readFlag(stored("autoPickFlagsDict", keyPath), "autoPick");
}
bool KXTypeSourceObject::groupedFlagForKeyPath(const std::string& keyPath) const {
    return readFlag(stored("groupedFlagsDict", keyPath), "grouped");
}
bool KXTypeSourceObject::includeCurrentValueFlagForKeyPath(const std::string& keyPath) const {
    return readFlag(stored("includeCurrentValueFlagsDict", keyPath), "includeCurrentValue");
}
bool KXTypeSourceObject::displayActualValuesFlagForKeyPath(const std::string& keyPath) const {
    return readFlag(stored("displayActualValuesFlagsDict", keyPath), "displayActualValues");
}
int KXTypeSourceObject::pickerModeForKeyPath(const std::string& keyPath) const {
    return stored("pickerModeFlagsDict", keyPath).intValue();
}
Value KXTypeSourceObject::startValueForKeyPath(const std::string& keyPath) const {
    return stored("startValuesDict", keyPath);
}

namespace {

// Whether a load of the source is under way: its first, or a new one while its last result (or
// nothing, when a new context cleared it) is what it holds meanwhile. Either way the main thread
// does not wait for it, and what it brings is told to the observers when it comes.
bool stillLoading(const Value& source) {
    auto* loading = source.isObject() ? dynamic_cast<KXDataSource*>(source.object().get()) : nullptr;
    return loading && loading->isLoading();
}

}  // namespace

Value KXTypeSourceObject::legalValuesArrivingForKeyPath(const std::string& keyPath) {
    return valuesArriving(false, keyPath);
}

Value KXTypeSourceObject::suggestedValuesArrivingForKeyPath(const std::string& keyPath) {
    return valuesArriving(true, keyPath);
}

Value KXTypeSourceObject::instanceShareKey(bool suggested, const std::string& keyPath) {
    const char* const* keys = suggested ? kSuggestedSource : kLegalSource;
    Value shareKey = state_->contains(keys[1]) ? stored(keys[1], keyPath) : Value(kDefaultShareKey);
    return KXDataStore::sharedInstance()->shareKeyForContextWithItemAndKey(stored(keys[0], keyPath), shareKey,
                                                                          stored(keys[4], keyPath), typeSource(),
                                                                          Value(keyPath));
}

Value KXTypeSourceObject::valuesArriving(bool suggested, const std::string& keyPath) {
    const char* const* keys = suggested ? kSuggestedSource : kLegalSource;
    Value sourceId = stored(keys[0], keyPath);
    if (textOf(sourceId).empty() || textOf(stored(keys[2], keyPath)).empty()) return {};
    Value shareKey = instanceShareKey(suggested, keyPath);
    if (!stillLoading(KXDataStore::sharedInstance()->sourceForSourceKeyAndShareKey(sourceId, shareKey))) return {};
    return Value(Dictionary::of({{"sourceId", sourceId}, {"shareKey", shareKey}}));
}

Value KXTypeSourceObject::dataSourceArray(bool suggested, bool display, const std::string& keyPath) {
    const char* const* keys = suggested ? kSuggestedSource : kLegalSource;
    Value sourceId = stored(keys[0], keyPath);
    std::string valueKeyPath = textOf(stored(keys[2], keyPath));
    std::string displayKeyPath = textOf(stored(keys[3], keyPath));
    Value context = stored(keys[4], keyPath);
    if (textOf(sourceId).empty() || valueKeyPath.empty() || (display && displayKeyPath.empty())) return {};

    // A context has an instance of its own, under a share key that names it: a live one holds
    // the context already, and is read as it is (applying the context again would start another
    // load for some kinds, taking the values away, and the display values asked for next, each
    // time); none is made with it. So no other list's context, and no screen's, is replaced.
    auto dataStore = KXDataStore::sharedInstance();
    Value shareKey = instanceShareKey(suggested, keyPath);
    Value source;
    if (context.dictionary()) source = dataStore->sourceForSourceKeyAndShareKey(sourceId, shareKey);
    if (source.isAbsent()) {
        source = dataStore->getSynchronousSourceWithShareKeyAndContextForItemAndKey(sourceId, shareKey, context,
                                                                               typeSource(), Value(keyPath));
    }
    Value items = source;
    if (source.isObject() && source.object()->conformsTo(kKXDataSource)) {
        Value rootKeyPath = KXValueForKeyPath(source, "rootKeyPath", "Getting object value");
        items = rootKeyPath.isString() ? KXValueForKeyPath(source, rootKeyPath.str(), "Getting object value") : Value();
    }
    Ref<Array> list = items.array();
    if (!list && stillLoading(source)) {
        // Nothing yet (its first result, or the one a new context asked for, is on its way): no
        // values meanwhile, and the editor that shows them hears of them when they come.
        return Value(Array::make());
    }
    if (!list) {
        // Why, since the usual cause is a shape the author can change: the values are the items
        // of a list at the source's root, and a document whose root is a dictionary has none.
        std::string why;
        if (source.isNil()) {
            why = "no data source has that id, or it gave nothing";
        } else if (items.dictionary()) {
            why = "its root is a dictionary, not a list; a prompt's values are the items of the list at its source's "
                  "root, so name a source whose document is the list itself";
        } else if (items.isNil()) {
            why = "it has no items at its root";
        } else {
            why = "its root is " + items.className() + ", not a list of items";
        }
        _KXLogVerbose(1, "Unable to retrieve data from specified source: %@, for the values of %@: %@", sourceId,
                      Value(keyPath), Value(why));
        return {};
    }
    // One pass for both lists, so that values and display values stay paired by index: an item
    // without a value is left out of both, an item without a display value shows its value.
    std::string format = textOf(formatForKeyPath(keyPath));
    std::vector<Value> out;
    out.reserve(list->count());
    for (const Value& item : *list) {
        Value value = itemValue(item, valueKeyPath);
        if (value.isAbsent()) continue;
        if (!display) {
            out.push_back(value);
            continue;
        }
        Value shown = itemValue(item, displayKeyPath);
        out.push_back(shown.isPresent() ? shown
                                        : Value(KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(value, format)));
    }
    if (!display && out.empty() && !list->empty() && firstTellingOfNoValues(textOf(sourceId), valueKeyPath, keyPath)) {
        // Items came, but none has the key: a misspelt key path, which otherwise shows as a
        // picker with nothing to pick.
        _KXLogVerbose(kKXLogWarning, "Prompt %@: its %@ \"%@\" is a key none of the %@ items of data source %@ has; it "
                      "has no values to pick",
                      Value(keyPath), Value(suggested ? "suggestedValueKeyPath" : "legalValueKeyPath"),
                      Value(valueKeyPath), Value(static_cast<std::int64_t>(list->count())), sourceId);
    }
    return Value(Array::make(std::move(out), false));
}

// ---------------------------------------------------------------------------------------------
// Key-value coding goes to the described object

Value KXTypeSourceObject::valueForKey(std::string_view key) {
    return KXValueForKeyPath(typeSource(), key, "KXTypeSourceObject retrieving value for key");
}

void KXTypeSourceObject::setValueForKey(const Value& value, std::string_view key) {
    KXSetValueForKeyPath(typeSource(), key, value, "KXTypeSourceObject setting value for key");
}

}  // namespace kx
