#pragma once
// One pass (a ticket, a card, a coupon) as the pass library keeps it. A pass file here is a
// property list of the pass's fields; it must name its pass type ("passTypeIdentifier") and
// its serial number ("serialNumber"), which together identify it in the library. Created by
// name as "PKPass".
#include <string>
#include <string_view>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {
class Dictionary;
class Error;
}  // namespace kx

namespace plat {

inline constexpr const char* kPassKitErrorDomain = "PKPassKitErrorDomain";

class Pass : public kx::Object {
    KX_DECLARE_CLASS(Pass)
public:
    static constexpr int kInvalidDataError = 1;

    Pass();
    ~Pass() override;

    // initWithData:error: — null with the error for bytes that are not a pass file.
    static kx::Ref<Pass> withData(const kx::Data& data, kx::Ref<kx::Error>* error);

    // The value of the field with this key among the pass's header, primary, secondary,
    // auxiliary and back fields (of its style's dictionary, or at the top level); absent when
    // no field has the key. There is one language here, so the value is as written.
    kx::Value localizedValueForFieldKey(std::string_view key) const;
    // Key-value lookups of keys the pass does not have read its fields, as the engine's
    // additions to the pass class make them.
    kx::Value valueForUndefinedKey(std::string_view key) override;

    std::string passTypeIdentifier;
    std::string serialNumber;
    std::string organizationName;
    std::string localizedDescription;
    std::string logoText;
    kx::Value relevantDate;  // a date, or absent
    // Every field of the file.
    kx::Ref<kx::Dictionary> fields;
    // The file's bytes.
    kx::Data data;
};

}  // namespace plat
