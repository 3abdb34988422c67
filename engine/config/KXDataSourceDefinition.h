/*
 * Declares the record that pairs a data source class name with its configuration keys, and leaves
 * equality, hash and description to helpers shared with the other records.
 */
#pragma once
// A data source: the source class and its configuration keys.
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

class KXDataSourceDefinition : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXDataSourceDefinition)

public:
    std::optional<std::string> uid_;
    std::optional<std::string> className_;
    bool recreateOnReload_ = false;
    Ref<Dictionary> properties_ = Dictionary::make();  // read-only; refilled when read

    // An unset uid gives an absent value, not an empty text.
    Value uid() const { return uid_ ? Value(*uid_) : Value(); }

    // A new key must be added to the class registration as well.
    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
