#include "engine/config/KXSerialize.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/MadeBound.h"

namespace kx {

namespace {

constexpr std::size_t kAbbreviatedLength = 100;
constexpr const char* kKXClass = "KXClass";
constexpr std::string_view kClassPrefix = "<plist version=\"1.0\"><dict><key>KXClass</key><string>";
constexpr std::string_view kDictPrefix = "<plist version=\"1.0\"><dict>";
constexpr std::string_view kArrayPrefix = "<plist version=\"1.0\"><array>";

const KXSerializeInfo* serializeInfo(const Value& v) {
    const Ref<Object>& o = v.object();
    if (!o || o->isArrayObject() || o->isDictionaryObject()) return nullptr;
    return dynamic_cast<const KXSerializeInfo*>(o.get());
}

// A window cut at a fixed byte count may end inside a multi-byte character; that partial
// character is dropped rather than failing the whole decode, so a file whose first bytes hold
// non-ASCII text is still recognised.
std::string_view withoutCutCharacter(std::string_view bytes) {
    std::size_t n = bytes.size();
    std::size_t back = 0;
    while (back < 3 && back < n && (static_cast<unsigned char>(bytes[n - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back < n) {
        unsigned char lead = static_cast<unsigned char>(bytes[n - 1 - back]);
        std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > back + 1) return bytes.substr(0, n - 1 - back);
    }
    return bytes;
}

std::optional<std::string> decodeWindow(std::string_view bytes) {
    return plat::stringFromUTF8Bytes(withoutCutCharacter(bytes));
}

std::optional<std::string> readPrefix(const std::string& path, std::size_t length) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string buf(length, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(length));
    buf.resize(static_cast<std::size_t>(in.gcount()));
    return buf;
}

Value abbreviatedString(const std::string& s) {
    if (plat::utf16Length(s) <= kAbbreviatedLength) return Value(s);
    plat::Range r = plat::rangeOfComposedCharacterSequencesForRange(s, plat::Range{0, kAbbreviatedLength});
    return Value(plat::substringWithRange(s, plat::Range{0, r.end()}) + "...");
}

// A key a record refuses, in one line naming the record: by its uid when it has one, else by its
// class and the named record it is read within (a layout's leaf, a screen's tab).
void logRefusedKey(const std::string& owner, std::string_view key, const Exception& e) {
    const std::string why = e.name() == kNSUndefinedKeyException ? "it has no such key" : std::string(e.reason());
    _KXLogVerbose(1, "%@: the key \"%@\" is passed over: %@", owner, std::string(key), why);
}

// The number a value stands for with nothing left over: a number, or text that reads wholly as
// a finite decimal number (blanks around it aside); none for anything else.
std::optional<double> exactNumber(const Value& v) {
    if (v.isNumber()) return v.doubleValue();
    const std::string* s = v.string();
    if (!s) return std::nullopt;
    std::string_view text = *s;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Decimal notation only: no hexadecimal, infinities or NaNs.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
    double d = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

bool isNumberType(ValueType type) {
    return type == ValueType::Integer || type == ValueType::Unsigned || type == ValueType::Real;
}

// Sets a number field to the value when the field holds it as it is. Key-value coding reads
// text by its leading value ("north" as 0) and wraps a number too wide for an integer field
// (4294967303 as 7): the record would go on with a value the configuration never gave. So the
// value must be a number, whole for an integer field, and an integer field must read back what
// was given; otherwise the field keeps what it had and the answer is NO.
bool setNumber(Object& obj, const Property& property, const Value& value, std::string_view key,
               const std::string& owner) {
    std::optional<double> number = exactNumber(value);
    if (!number) return false;
    bool integer = property.type != ValueType::Real;
    if (integer && (std::trunc(*number) != *number || (property.type == ValueType::Unsigned && *number < 0))) {
        return false;
    }
    try {
        Value before = integer ? obj.valueForKey(key) : Value();
        obj.setValueForKey(value, key);
        if (!integer) return true;
        Value after = obj.valueForKey(key);
        bool same = value.isInteger() ? after.int64Value() == value.int64Value()
                                      : static_cast<double>(after.int64Value()) == *number;
        if (same) return true;
        obj.setValueForKey(before, key);
    } catch (const Exception& e) {
        logRefusedKey(owner, key, e);
        return true;  // logged as it is
    }
    return false;
}

Value objectFromPropertyListAs(const Value& plist, bool configuration);

Value readRecord(const Dictionary& dict, const Value& classValue, bool configuration) {
    const Class* cls = classValue.string() ? Class::named(*classValue.string()) : nullptr;
    // Only classes that declare themselves storable are created: a configuration must not be
    // able to instantiate arbitrary engine classes by name.
    Ref<Object> obj = cls && cls->conformsTo(kKXSerializeInfo) ? cls->create() : nullptr;
    if (!obj || !dynamic_cast<KXSerializeInfo*>(obj.get())) {
        // A record of a class this build does not have (or may not create) is kept as the
        // property list it came as, so that saving the configuration again writes it back
        // unchanged instead of losing it.
        _KXLogVerbose(2, "KXClass object kept as its property list: %@ is not a serializable class",
                      classValue.description());
        return {};
    }
    const std::string& className = cls->name();
    // A record is named in one line per key it refuses, as a screen's keys are: by its uid (a
    // style, a layout, a display definition), else by its class within the named record it is
    // read in (a leaf "in KXLayout \"rows\""), so that the author finds it.
    std::string owner;
    const bool named = [&] {
        const std::string* uid = dict.objectForKey(Value("uid")).string();
        if (uid && !uid->empty()) owner = className + " \"" + *uid + "\"";
        return !owner.empty();
    }();
    if (!named) {
        const std::string enclosing = KXKeyOwner::current();
        owner = enclosing.empty() ? className : className + " in " + enclosing;
    }
    // The records read within this one are named by it.
    std::optional<KXKeyOwner> within;
    if (named) within.emplace(owner);
    std::set<std::string> told;
    auto refused = [&](const std::string& key, const Exception& e) {
        if (!told.insert(key).second) return;
        logRefusedKey(owner, key, e);
    };
    for (const auto& [k, v] : dict) {
        const std::string* key = k.string();
        if (!key || *key == kKXClass) continue;
        Value converted = objectFromPropertyListAs(v, configuration);
        Ref<Array> newArray = converted.array();
        Ref<Dictionary> newDict = converted.dictionary();
        if (newArray || newDict) {
            // Refill the object's own mutable container so that it keeps the instance it made.
            Value current;
            try {
                current = obj->valueForKey(*key);
            } catch (const Exception& e) {
                refused(*key, e);
            }
            if (newArray) {
                if (Ref<Array> mine = current.array(); mine && mine->isMutable()) {
                    mine->removeAllObjects();
                    mine->addObjectsFromArray(*newArray);
                    continue;
                }
            } else if (Ref<Dictionary> mine = current.dictionary(); mine && mine->isMutable()) {
                mine->removeAllObjects();
                mine->addEntriesFromDictionary(*newDict);
                continue;
            }
        }
        const Property* property = cls->property(*key);
        if (property && property->type == ValueType::Bool) {
            // A flag is read one way wherever it comes from: key-value coding would take any
            // text by its first letter ("maybe" as NO, "yesterday" as YES) without a word.
            converted = Value(readFlag(converted, *key));
        }
        if (property && isNumberType(property->type)) {
            if (!setNumber(*obj, *property, converted, *key, owner)) {
                _KXLogVerbose(2, "Value for %@ of %@ refused: %@ is not a number it can hold", std::string(*key),
                              owner, converted);
                dynamic_cast<KXSerializeInfo*>(obj.get())->valueRefusedForKey(*key, converted);
            }
            continue;
        }
        try {
            obj->setValueForKey(converted, *key);
        } catch (const Exception& e) {
            refused(*key, e);
        }
    }
    return Value(obj);
}

}  // namespace

Value KXSerialize::propertyListFromObjectAbbreviated(const Value& object, bool abbreviated) {
    if (object.isAbsent()) return Value::null();
    if (object.isString()) return abbreviated ? abbreviatedString(*object.string()) : object;
    if (object.isData()) {
        if (!abbreviated) return object;
        return Value("[data: " + std::to_string(object.data()->size()) + " bytes]");
    }
    if (object.isNumber() || object.isDate()) return object;
    if (Ref<Array> array = object.array()) {
        auto out = Array::make();
        for (const Value& v : *array) out->addObject(propertyListFromObjectAbbreviated(v, abbreviated));
        return Value(out);
    }
    if (Ref<Dictionary> dict = object.dictionary()) {
        auto out = Dictionary::make();
        for (const auto& [k, v] : *dict) out->setObjectForKey(propertyListFromObjectAbbreviated(v, abbreviated), k);
        return Value(out);
    }
    if (const KXSerializeInfo* info = serializeInfo(object)) {
        Object& obj = *object.object();
        auto out = Dictionary::make();
        out->setObjectForKey(Value(obj.classNameText()), Value(kKXClass));
        for (const std::string& key : info->serializableProperties()) {
            Value v = obj.valueForKey(key);
            if (v.isAbsent()) continue;
            out->setObjectForKey(propertyListFromObjectAbbreviated(v, abbreviated), Value(key));
        }
        return Value(out);
    }
    return Value("[Unsupported Object]");
}

namespace {
// Objects made of a document read under a bound count against it: a configuration's objects
// take as much again as its values. Past the bound nothing more is made, and the reader that
// set it refuses what was.
bool pastTheBound() {
    const plat::MadeBound* bound = plat::MadeBound::measuredOnThisThread();
    return bound && bound->passed();
}
}  // namespace

namespace {

Value objectFromPropertyListAs(const Value& plist, bool configuration) {
    if (Ref<Array> array = plist.array()) {
        auto out = Array::make();
        for (const Value& v : *array) {
            if (pastTheBound()) break;
            // An element that could not be created (logged) is left out rather than failing the
            // whole list.
            Value converted = objectFromPropertyListAs(v, configuration);
            if (converted.isPresent()) out->addObject(std::move(converted));
        }
        return Value(out);
    }
    if (Ref<Dictionary> dict = plist.dictionary()) {
        Value classValue = dict->objectForKey(kKXClass);
        if (classValue.isPresent()) {
            Value record = readRecord(*dict, classValue, configuration);
            if (record.isPresent() || !configuration) return record.isPresent() ? record : plist;
        }
        auto out = Dictionary::make();
        for (const auto& [k, v] : *dict) {
            if (pastTheBound()) break;
            Value converted = objectFromPropertyListAs(v, configuration);
            if (converted.isPresent()) out->setObjectForKey(std::move(converted), k);
        }
        return Value(out);
    }
    // Strings, numbers, dates and data are immutable values: the copy is the value itself.
    return configuration ? plist.asConfigured() : plist;
}

}  // namespace

Value KXSerialize::objectFromPropertyList(const Value& plist) { return objectFromPropertyListAs(plist, false); }

Value KXSerialize::configurationFromPropertyList(const Value& plist) { return objectFromPropertyListAs(plist, true); }

std::optional<Data> KXSerialize::dataFromObject(const Value& object) {
    try {
        Value plist = propertyListFromObject(object);
        return plat::PropertyList::write(plist);
    } catch (const Exception& e) {
        _KXLogVerbose(1, "Error attempting to construct propertyList from object\nException: %@\nReason: %@", e.name(),
                      e.reason());
        return std::nullopt;
    }
}

Value KXSerialize::objectFromData(const Data& data) {
    if (!classNameFromSerializedData(data)) return {};
    try {
        std::optional<Value> plist = plat::PropertyList::read(data);
        if (!plist) return {};
        return objectFromPropertyList(*plist);
    } catch (const Exception& e) {
        _KXLogVerbose(1, "Error attempting to construct object from core data\nException: %@\nReason: %@", e.name(),
                      e.reason());
        return {};
    }
}

Value KXSerialize::objectFromDataAtPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return objectFromData(Data(bytes.data(), bytes.size()));
}

std::optional<std::string> KXSerialize::classNameFromSerializedData(const Data& data) {
    if (data.empty()) return std::nullopt;
    std::string_view window = data.view().substr(0, kSniffLength);
    std::optional<std::string> decoded = decodeWindow(window);
    if (!decoded) return std::nullopt;
    std::string text;
    text.reserve(decoded->size());
    for (char c : *decoded) {
        if (c != '\n' && c != '\t') text.push_back(c);
    }
    if (std::size_t at = text.find(kClassPrefix); at != std::string::npos) {
        std::size_t start = at + kClassPrefix.size();
        std::size_t end = text.find("</string>", start);
        // The name runs past the window: nothing can be said about the class.
        if (end == std::string::npos) return std::nullopt;
        return text.substr(start, end - start);
    }
    if (text.find(kDictPrefix) != std::string::npos) return std::string("NSDictionary");
    if (text.find(kArrayPrefix) != std::string::npos) return std::string("NSArray");
    return std::nullopt;
}

std::optional<std::string> KXSerialize::classNameFromSerializedDataAtPath(const std::string& path) {
    std::optional<std::string> prefix = readPrefix(path, kSniffLength);
    if (!prefix) return std::nullopt;
    return classNameFromSerializedData(Data(prefix->data(), prefix->size()));
}

bool KXSerialize::textIsPresentInSerializedDataWithinLength(std::string_view text, const Data& data,
                                                            std::size_t length) {
    std::string_view window = data.view().substr(0, length);
    if (std::size_t zero = window.find('\0'); zero != std::string_view::npos) window = window.substr(0, zero);
    std::optional<std::string> decoded = decodeWindow(window);
    if (!decoded) return true;
    return decoded->find(text) != std::string::npos;
}

bool KXSerialize::textIsPresentInSerializedDataAtPathWithinLength(std::string_view text, const std::string& path,
                                                                  std::size_t length) {
    std::optional<std::string> prefix = readPrefix(path, length);
    if (!prefix) return false;
    return textIsPresentInSerializedDataWithinLength(text, Data(prefix->data(), prefix->size()), length);
}

std::string KXSerialize::kxDescription(const Value& object) {
    std::string text = propertyListFromObjectAbbreviated(object, true).description();
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += "\r    ";
        else out.push_back(c);
    }
    return out;
}

bool KXSerialize::objectEqualsObjectExcludingUid(const Value& a, const Value& b, bool excludingUid) {
    if (a.isAbsent() && b.isAbsent()) {
        _KXLogVerbose(3, "Object comparison both nil");
        return true;
    }
    if (a.isAbsent() || b.isAbsent()) return false;
    if (a.className() != b.className()) return false;
    const KXSerializeInfo* info = serializeInfo(a);
    // Values that are not records have no keys to walk: comparing them key by key would call
    // any two strings equal.
    if (!info) return KXEqual(a, b);
    Object& left = *a.object();
    Object& right = *b.object();
    for (const std::string& key : info->serializableProperties()) {
        if (excludingUid && key == "uid") continue;
        Value x = left.valueForKey(key);
        Value y = right.valueForKey(key);
        if (x.isAbsent() && y.isAbsent()) continue;
        if (x.isAbsent() || y.isAbsent()) return false;
        if (!(x == y)) return false;
    }
    return true;
}

void KXSerializeInfo::valueRefusedForKey(std::string_view, const Value&) {}

bool KXRecordIsEqual(const Object& self, const Object& other) {
    if (&self == &other) return true;
    if (!other.isKindOf(self.classInfo())) return false;
    auto& me = const_cast<Object&>(self);
    auto& them = const_cast<Object&>(other);
    return KXSerialize::objectEqualsObject(Value(me.self()), Value(them.self()));
}

std::size_t KXRecordHash(const Object& self) {
    // Equal records have equal uids, so the uid is a hash that agrees with the equality.
    if (!self.classInfo().property("uid")) return 0;
    return const_cast<Object&>(self).valueForKey("uid").hash();
}

std::string KXRecordDescription(const Object& self) {
    return KXSerialize::kxDescription(Value(const_cast<Object&>(self).self()));
}

}  // namespace kx
