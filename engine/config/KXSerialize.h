#pragma once
// Turns object graphs into property-list values and XML property-list bytes and back, sniffs
// the class of a serialized file from its first bytes, and compares records key by key.
// Stateless: every operation may run on any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

class KXSerialize {
public:
    KXSerialize() = delete;

    // How many leading bytes sniffing looks at.
    static constexpr std::size_t kSniffLength = 300;

    // Property-list values pass through; arrays and dictionaries are rebuilt with converted
    // members; a serializable object becomes a dictionary whose first entry "KXClass" names its
    // class, followed by each present value of its serializable keys. Absent becomes the null
    // placeholder, anything else "[Unsupported Object]". Abbreviated output shortens data and
    // long strings, for descriptions.
    static Value propertyListFromObjectAbbreviated(const Value& object, bool abbreviated);
    static Value propertyListFromObject(const Value& object) { return propertyListFromObjectAbbreviated(object, false); }

    // Builds the object graph a property list describes; containers in the result are mutable.
    // A "KXClass" naming no serializable class is kept as the property list itself (logged),
    // so that writing the graph again gives the record back unchanged.
    static Value objectFromPropertyList(const Value& plist);
    // The same for the application's configuration: each string it holds (keys apart) is
    // configured text (Value::isConfiguredString), the one kind the macro engine reads for
    // macros. The only road by which text becomes configuration.
    static Value configurationFromPropertyList(const Value& plist);

    // XML property-list bytes, or nothing (logged when the conversion raised).
    static std::optional<Data> dataFromObject(const Value& object);
    static Value objectFromData(const Data& data);
    static Value objectFromDataAtPath(const std::string& path);

    // The "KXClass" of a serialized record, "NSDictionary", "NSArray", or nothing.
    static std::optional<std::string> classNameFromSerializedData(const Data& data);
    static std::optional<std::string> classNameFromSerializedDataAtPath(const std::string& path);

    // Whether the text occurs within the first `length` bytes (YES when they are not text).
    static bool textIsPresentInSerializedDataWithinLength(std::string_view text, const Data& data, std::size_t length);
    static bool textIsPresentInSerializedDataAtPathWithinLength(std::string_view text, const std::string& path,
                                                                std::size_t length);

    // The abbreviated property list's text, each line feed replaced by "\r    ".
    static std::string kxDescription(const Value& object);

    // Key-by-key comparison of two records over the first one's serializable keys.
    static bool objectEqualsObjectExcludingUid(const Value& a, const Value& b, bool excludingUid);
    static bool objectEqualsObject(const Value& a, const Value& b) { return objectEqualsObjectExcludingUid(a, b, false); }
    static bool objectEquivalentToObject(const Value& a, const Value& b) { return objectEqualsObjectExcludingUid(a, b, true); }
};

}  // namespace kx
