/*
 * Turns a graph of Coding objects into nested dictionaries and then property-list bytes, and back.
 * Archiving goes from encodeRoot to the object's encodeWithCoder, whose encodeObject calls come
 * back through encodeValue to encodeRoot for objects further in; decoding mirrors this with
 * decodeRoot, initWithCoder and decodeValue. Each object gets a coder of its own, so keys of
 * different objects cannot collide. A failure at any depth while encoding is passed up and ends
 * the whole archive.
 */
#include "platform/foundation/KeyedArchiver.h"

#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace plat {

namespace {

constexpr const char* kClassKey = "$class";

// Coding objects become keyed dictionaries, containers are walked, everything else stays as
// it is (the property-list writer checks it later).
std::optional<kx::Value> encodeValue(const kx::Value& v, std::string* error) {
    if (auto array = v.array()) {
        auto out = kx::Array::make();
        for (std::size_t i = 0; i < array->count(); ++i) {
            auto item = encodeValue(array->objectAtIndex(i), error);
            // One item that fails gives up the whole array; leaving it out would shift the items
            // behind it.
            if (!item) return std::nullopt;
            out->addObject(*item);
        }
        return kx::Value(out);
    }
    if (auto dict = v.dictionary()) {
        auto out = kx::Dictionary::make();
        for (const auto& [key, value] : *dict) {
            auto item = encodeValue(value, error);
            if (!item) return std::nullopt;
            out->setObjectForKey(*item, key);
        }
        return kx::Value(out);
    }
    // No identity is kept: an object reached by two paths is written twice and comes back as two
    // instances.
    if (v.isObject()) return KeyedArchiver::encodeRoot(v.object(), error);
    return v;
}

// The reverse of encodeValue: containers are rebuilt item by item and plain values pass through.
// Dictionary keys are kept as they are in both directions.
kx::Value decodeValue(const kx::Value& v) {
    if (auto array = v.array()) {
        auto out = kx::Array::make();
        for (std::size_t i = 0; i < array->count(); ++i) out->addObject(decodeValue(array->objectAtIndex(i)));
        return kx::Value(out);
    }
    if (auto dict = v.dictionary()) {
        // A string under "$class" is all that tells an archived object from a plain dictionary, so
        // a plain dictionary to be archived must not use that key for text.
        if (dict->objectForKey(kClassKey).isString()) return kx::Value(KeyedUnarchiver::decodeRoot(v));
        auto out = kx::Dictionary::make();
        for (const auto& [key, value] : *dict) out->setObjectForKey(decodeValue(value), key);
        return kx::Value(out);
    }
    return v;
}

}  // namespace

KeyedArchiver::KeyedArchiver() : keys_(kx::Dictionary::make()) {}

void KeyedArchiver::encodeObject(const kx::Value& value, std::string_view key) {
    // The key stays missing, so containsValueForKey answers false for it later.
    if (value.isAbsent()) return;
    auto encoded = encodeValue(value, &error_);
    if (!encoded) {
        // encodeRoot knows of a failure only by error_ not being empty, since encodeWithCoder
        // returns nothing. Some text must therefore be there even when the failing step gave none.
        if (error_.empty()) error_ = "cannot archive the value for " + std::string(key);
        return;
    }
    keys_->setObjectForKey(*encoded, kx::Value(std::string(key)));
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) { keys_->setObjectForKey(kx::Value(value), kx::Value(std::string(key))); }
void KeyedArchiver::encodeInteger(std::int64_t value, std::string_view key) {
    keys_->setObjectForKey(kx::Value(value), kx::Value(std::string(key)));
}
void KeyedArchiver::encodeFloat(float value, std::string_view key) {
    // Widening to double is exact, so decodeFloatForKey narrows back to the same number.
    keys_->setObjectForKey(kx::Value(double(value)), kx::Value(std::string(key)));
}
void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    keys_->setObjectForKey(kx::Value(value), kx::Value(std::string(key)));
}

std::optional<kx::Value> KeyedArchiver::encodeRoot(const kx::Ref<kx::Object>& object, std::string* error) {
    // The cast of a null pointer is null too, so a null object takes the same way out and is named
    // "nil" in the message.
    auto* coding = dynamic_cast<const Coding*>(object.get());
    if (!coding) {
        if (error) *error = "object of class " + (object ? object->classNameText() : std::string("nil")) + " cannot be archived";
        return std::nullopt;
    }
    KeyedArchiver coder;
    // Written before the object adds its own keys. The object must not encode anything under
    // "$class", or decodeRoot would look up the wrong class.
    coder.keys_->setObjectForKey(kx::Value(object->classNameText()), kx::Value(std::string(kClassKey)));
    coding->encodeWithCoder(coder);
    // Checked once the object has written everything: a failed encodeObject does not stop the
    // encodeObject calls after it.
    if (!coder.error_.empty()) {
        if (error) *error = coder.error_;
        return std::nullopt;
    }
    return kx::Value(coder.keys_);
}

std::optional<kx::Data> KeyedArchiver::archivedDataWithRootObject(const kx::Ref<kx::Object>& root, std::string* error) {
    auto encoded = encodeRoot(root, error);
    if (!encoded) return std::nullopt;
    auto top = kx::Dictionary::make();
    top->setObjectForKey(*encoded, kx::Value(std::string("root")));
    auto archive = kx::Dictionary::make();
    // unarchiveObjectWithData looks for this marker, "$top" and "root" by the same spelling; a
    // change here makes archives it will refuse.
    archive->setObjectForKey(kx::Value(std::string("KeyedArchiver")), kx::Value(std::string("$archiver")));
    archive->setObjectForKey(kx::Value(std::int64_t(1)), kx::Value(std::string("$version")));
    archive->setObjectForKey(kx::Value(top), kx::Value(std::string("$top")));
    return PropertyList::write(kx::Value(archive), error);
}

// Null becomes an empty dictionary, so the lookups need no null test and find every key missing.
KeyedUnarchiver::KeyedUnarchiver(kx::Ref<kx::Dictionary> keys) : keys_(keys ? std::move(keys) : kx::Dictionary::make()) {}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return !keys_->objectForKey(key).isAbsent(); }

kx::Value KeyedUnarchiver::decodeObjectForKey(std::string_view key) const { return decodeValue(keys_->objectForKey(key)); }

bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) const {
    kx::Value v = keys_->objectForKey(key);
    // Nothing is converted: the text "1" is not a number and reads as false.
    return v.isNumber() && v.boolValue();
}

std::int64_t KeyedUnarchiver::decodeIntegerForKey(std::string_view key) const {
    kx::Value v = keys_->objectForKey(key);
    return v.isNumber() ? v.int64Value() : 0;
}

float KeyedUnarchiver::decodeFloatForKey(std::string_view key) const { return float(decodeDoubleForKey(key)); }

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) const {
    kx::Value v = keys_->objectForKey(key);
    return v.isNumber() ? v.doubleValue() : 0.0;
}

// Each step that fails gives null: not a dictionary, no class name, a class not registered, one
// without Coding, or an initWithCoder that refuses.
kx::Ref<kx::Object> KeyedUnarchiver::decodeRoot(const kx::Value& encoded) {
    auto dict = encoded.dictionary();
    if (!dict) return nullptr;
    kx::Value name = dict->objectForKey(kClassKey);
    if (!name.isString()) return nullptr;
    const kx::Class* cls = kx::Class::named(name.str());
    if (!cls) return nullptr;
    kx::Ref<kx::Object> object = cls->create();
    auto* coding = dynamic_cast<Coding*>(object.get());
    if (!coding) return nullptr;
    // The coder works on this object's own dictionary. Objects nested in it are made only when
    // initWithCoder asks for their keys.
    KeyedUnarchiver coder(dict);
    if (!coding->initWithCoder(coder)) return nullptr;
    return object;
}

kx::Ref<kx::Object> KeyedUnarchiver::unarchiveObjectWithData(const kx::Data& data) {
    auto value = PropertyList::read(data);
    if (!value) return nullptr;
    auto archive = value->dictionary();
    // The marker is tested before any object is made, so another property list is not taken for an
    // archive.
    if (!archive || archive->objectForKey("$archiver").str() != "KeyedArchiver") return nullptr;
    auto top = archive->objectForKey("$top").dictionary();
    if (!top) return nullptr;
    return decodeRoot(top->objectForKey("root"));
}

}  // namespace plat
