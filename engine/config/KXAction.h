#pragma once
// An action definition: an action type with its parameters, the prompts it asks and the
// lookups it resolves before it runs.
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "engine/macros/KXTemplateText.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

class KXAction : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXAction)

public:
    std::optional<std::string> uid_;
    std::optional<std::string> type_;
    Ref<Dictionary> properties_ = Dictionary::make();  // read-only; refilled when read
    Ref<Array> prompts_ = Array::make();               // of KXPrompt, read-only
    Ref<Array> lookups_ = Array::make();               // of KXLookup, read-only
    // Texts read for macros, each of the kind it was given (the configuration's, or data).
    std::optional<KXTemplateText> approveActionTitle_;
    std::optional<KXTemplateText> approveAction_;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    Value type() const { return type_ ? Value(*type_) : Value(); }
    const Ref<Dictionary>& properties() const { return properties_; }

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
