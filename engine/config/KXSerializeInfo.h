#pragma once
// The protocol of objects that configurations store: the class lists its configuration keys,
// each one a property that key-value coding reads and sets by name. KXSerialize writes such an
// object as a dictionary whose first entry "KXClass" names the class, and creates only classes
// that adopt this protocol when it reads one back.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class Object;
class Value;

inline constexpr const char* kKXSerializeInfo = "KXSerializeInfo";

class KXSerializeInfo {
public:
    virtual ~KXSerializeInfo() = default;
    // The keys written, in the order they are written.
    virtual const std::vector<std::string>& serializableProperties() const = 0;
    // Told, while the record is read, of a number property whose value was refused (not a
    // number, or one the property cannot hold) and left at what it was; the value is given.
    virtual void valueRefusedForKey(std::string_view key, const Value& value);
};

// The equality that records share (identical; else of this record's class and equal key by
// key, "uid" included) and a hash that agrees with it. A record class that compares this way
// overrides isEqual and hash with these.
bool KXRecordIsEqual(const Object& self, const Object& other);
std::size_t KXRecordHash(const Object& self);
// The abbreviated property-list description of a record.
std::string KXRecordDescription(const Object& self);

}  // namespace kx
