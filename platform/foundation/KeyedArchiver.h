#pragma once
// Keyed archiving: objects write their state under keys and are recreated by class name from
// it (the platform's keyed coding). An archive is an XML property list:
//   { "$archiver": "KeyedArchiver", "$version": 1, "$top": { "root": <object> } }
// where an object is { "$class": <registered class name>, <key>: <value>, ... } and values are
// property-list values or further objects.
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Object.h"

namespace plat {

class KeyedArchiver;
class KeyedUnarchiver;

// Implemented by classes that archive themselves. The class must be registered by name with
// a factory; decoding makes an instance with it and then calls initWithCoder.
class Coding {
public:
    virtual ~Coding() = default;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
    // False when the archive does not describe a usable object (it is then dropped).
    virtual bool initWithCoder(KeyedUnarchiver& coder) = 0;
};

class KeyedArchiver {
public:
    KeyedArchiver();

    // Property-list values (containers included) and objects that adopt Coding, also inside
    // containers. Absent writes nothing.
    void encodeObject(const kx::Value& value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeInteger(std::int64_t value, std::string_view key);
    void encodeFloat(float value, std::string_view key);
    void encodeDouble(double value, std::string_view key);

    // What has been encoded so far, keyed (with "$class" once the object is known).
    kx::Ref<kx::Dictionary> encodedKeys() const { return keys_; }

    // The archive of an object that adopts Coding; nothing when it does not, or when one of
    // its values cannot be archived.
    static std::optional<kx::Data> archivedDataWithRootObject(const kx::Ref<kx::Object>& root,
                                                              std::string* error = nullptr);
    // One object as its keyed dictionary (nested form), or nothing.
    static std::optional<kx::Value> encodeRoot(const kx::Ref<kx::Object>& object, std::string* error = nullptr);

private:
    kx::Ref<kx::Dictionary> keys_;
    std::string error_;
};

class KeyedUnarchiver {
public:
    explicit KeyedUnarchiver(kx::Ref<kx::Dictionary> keys);

    bool containsValueForKey(std::string_view key) const;
    // Nested objects come back as new instances of their classes; absent when missing.
    kx::Value decodeObjectForKey(std::string_view key) const;
    // Scalars: 0 / false when missing or not a number.
    bool decodeBoolForKey(std::string_view key) const;
    std::int64_t decodeIntegerForKey(std::string_view key) const;
    float decodeFloatForKey(std::string_view key) const;
    double decodeDoubleForKey(std::string_view key) const;

    // The root object of an archive; null for data that is not an archive or names a class
    // that is unknown or does not adopt Coding.
    static kx::Ref<kx::Object> unarchiveObjectWithData(const kx::Data& data);
    // One object from its keyed dictionary (nested form).
    static kx::Ref<kx::Object> decodeRoot(const kx::Value& encoded);

private:
    kx::Ref<kx::Dictionary> keys_;
};

}  // namespace plat
