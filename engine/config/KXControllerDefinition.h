#pragma once
// A screen: the class to create and the configuration keys set on it.
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

class KXControllerDefinition : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXControllerDefinition)

public:
    std::optional<std::string> uid_;
    std::optional<std::string> className_;
    Ref<Dictionary> properties_ = Dictionary::make();  // read-only; refilled when read

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
