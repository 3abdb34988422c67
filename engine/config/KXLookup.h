#pragma once
// A lookup: finds the first item of a data source whose value at a key path matches a value
// by an operator, and returns that item's value at another key path.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXLookup : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXLookup)

public:
    std::optional<std::string> uid_;
    std::optional<std::string> dataSourceId_;
    std::optional<std::string> dataSourceShareKey_ = std::string("shared");
    std::optional<std::string> dataSourceKeyPath_;
    std::optional<std::string> matchKeyPath_;
    Value matchValue_;
    std::uint32_t matchOperator_ = 1;
    std::optional<std::string> resultKeyPath_;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }

    // A new lookup with the same keys.
    Ref<KXLookup> copy() const;

    // Loads the source on the calling thread when needed (a worker thread may call this).
    Value resolvedValue();
    // -1, 0 or 1. Values of different kinds compare after the match value is coerced to the
    // item value's type; what cannot be compared counts as equal (logged).
    static int compareItemValueToMatchValue(const Value& itemValue, const Value& matchValue);

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
