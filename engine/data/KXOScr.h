#pragma once
// A configured script reference: the id of the script text among the configuration's stored
// strings and the default values of the script's inputs. A configuration keeps these in its
// "oscrs" dictionary by script id; "$OSCR" macros run them.
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

class KXOScr : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXOScr)

public:
    std::optional<std::string> ostringId_;
    Ref<Dictionary> inputs_ = Dictionary::make();

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
