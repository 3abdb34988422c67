#pragma once
// Writes values as JSON text into one growing string. It never throws; a value it cannot write
// makes the whole write fail, answering nothing and leaving the error trace.
#include <optional>
#include <string>
#include <string_view>

#include "engine/foundation/JZJsonBase.h"

namespace kx {

class Array;
class Dictionary;

class JZJsonWriter : public JZJsonBase {
public:
    bool humanReadable() const { return humanReadable_; }
    void setHumanReadable(bool value) { humanReadable_ = value; }
    bool sortKeys() const { return sortKeys_; }
    void setSortKeys(bool value) { sortKeys_ = value; }

    // A dictionary or an array only.
    std::optional<std::string> stringWithObject(const Value& value);
    // Any value that has a JSON form.
    std::optional<std::string> stringWithFragment(const Value& value);

private:
    bool appendValue(const Value& value, std::string& out);
    bool appendDictionary(const Dictionary& dictionary, std::string& out);
    bool appendArray(const Array& array, std::string& out);
    bool appendString(std::string_view text, std::string& out);
    bool appendProxy(const Value& value, std::string& out);
    bool appendSerializable(const Value& value, std::string& out);
    static void makeRoom(std::string& out, std::size_t extra);
    bool enter();
    void appendIndent(std::string& out) const;

    bool humanReadable_ = false;
    bool sortKeys_ = false;
    // Proxies standing in for proxies: bounded like nesting, so a value that answers itself
    // cannot recurse without end.
    std::uint32_t proxyDepth_ = 0;
};

}  // namespace kx
