/*
 * Turns the bytes of a pass file into a Pass and answers field lookups on it. withData() parses
 * under a bound, refuses a file without both identifiers, and copies the well-known entries into
 * members while keeping the whole dictionary and the raw bytes. localizedValueForFieldKey()
 * searches that dictionary, and lookups of names the class does not have are sent to it too.
 */
#include "platform/device/Pass.h"

#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/MadeBound.h"

namespace plat {

namespace {
// A pass is a few dozen fields, and comes from any page's link: one that makes more is refused
// before it is made whole (a megabyte of empty elements makes hundreds of thousands of values).
constexpr std::uint64_t kMostPassValues = 64 * 1024;
// 16 << 20 is 16,777,216 bytes, a second limit beside the 65,536 values.
constexpr std::uint64_t kMostPassBytes = std::uint64_t{16} << 20;
}  // namespace

KX_CLASS_NAMED(Pass, "PKPass", kx::Object) {
    c.readonlyField("passTypeIdentifier", &Pass::passTypeIdentifier);
    c.readonlyField("serialNumber", &Pass::serialNumber);
    c.readonlyField("organizationName", &Pass::organizationName);
    c.readonlyField("localizedDescription", &Pass::localizedDescription);
    c.readonlyField("logoText", &Pass::logoText);
    c.readonlyField("relevantDate", &Pass::relevantDate);
    c.readonlyField("fields", &Pass::fields);
}

Pass::Pass() : fields(kx::Dictionary::make(false)) {}

Pass::~Pass() = default;

kx::Ref<Pass> Pass::withData(const kx::Data& data, kx::Ref<kx::Error>* error) {
    // Returns null in every case, so a failure can be written as one return; the error is built
    // only when the caller gave a place for it.
    auto invalid = [error](const std::string& reason) -> kx::Ref<Pass> {
        if (error) {
            auto info = kx::Dictionary::of({{"NSLocalizedDescription", "The pass is invalid."},
                                            {"NSLocalizedFailureReason", kx::Value(reason)}});
            *error = kx::Error::make(kPassKitErrorDomain, kInvalidDataError, info);
        }
        return nullptr;
    };
    std::string problem;
    MadeBound bound(kMostPassValues, kMostPassBytes);
    // Empty data skips the parser and leaves `problem` empty, so it gets the general message
    // below.
    std::optional<kx::Value> root =
        data.empty() ? std::nullopt : PropertyList::read(data, &problem, PropertyList::Mutability::Immutable, &bound);
    // Tested before the parser's own message, so a pass over the limit is told which limit it met.
    if (!root && bound.passed()) return invalid("The pass makes " + bound.passedText() + ", the most for a pass.");
    // A property list whose root is not a dictionary, such as an array, ends up null here and is
    // refused as well.
    kx::Ref<kx::Dictionary> d = root ? root->dictionary() : nullptr;
    if (!d) return invalid(problem.empty() ? "The data is not a pass file." : problem);
    // A missing entry and one of another type both give "", so a serial number written as a number
    // counts as missing.
    auto text = [&](const char* key) {
        kx::Value v = d->objectForKey(key);
        return v.isString() ? v.str() : std::string();
    };
    auto pass = std::make_shared<Pass>();
    pass->passTypeIdentifier = text("passTypeIdentifier");
    pass->serialNumber = text("serialNumber");
    // Both are required because PassLibrary names the pass's file after them.
    if (pass->passTypeIdentifier.empty() || pass->serialNumber.empty()) {
        return invalid("A pass needs a pass type identifier and a serial number.");
    }
    pass->organizationName = text("organizationName");
    pass->localizedDescription = text("description");
    pass->logoText = text("logoText");
    // A value that is not a date leaves the member absent but can still be found in `fields`.
    if (kx::Value date = d->objectForKey("relevantDate"); date.isDate()) pass->relevantDate = date;
    pass->fields = d->copy();
    // PassLibrary::addPass() writes these bytes to disk, so they are kept exactly as read.
    pass->data = data;
    return pass;
}

kx::Value Pass::localizedValueForFieldKey(std::string_view key) const {
    static const char* const kStyles[] = {"boardingPass", "coupon", "eventTicket", "generic", "storeCard"};
    static const char* const kGroups[] = {"headerFields", "primaryFields", "secondaryFields", "auxiliaryFields",
                                          "backFields"};
    // Goes through the groups in the order listed and returns the first entry whose "key" matches
    // exactly. With {key: "gate", value: "12"} in headerFields, "gate" gives "12". Entries of an
    // unexpected type are passed over.
    auto search = [key](const kx::Ref<kx::Dictionary>& holder) -> kx::Value {
        if (!holder) return {};
        for (const char* group : kGroups) {
            kx::Ref<kx::Array> list = holder->objectForKey(group).array();
            if (!list) continue;
            for (const kx::Value& entry : *list) {
                kx::Ref<kx::Dictionary> field = entry.dictionary();
                if (!field) continue;
                kx::Value fieldKey = field->objectForKey("key");
                if (fieldKey.isString() && fieldKey.str() == key) return field->objectForKey("value");
            }
        }
        return {};
    };
    if (!fields) return {};
    for (const char* style : kStyles) {
        // A match without a "value" is absent too, so the search then goes on to the next style
        // and finally to groups at the top level.
        if (kx::Value found = search(fields->objectForKey(style).dictionary()); found.isPresent()) return found;
    }
    return search(fields);
}

kx::Value Pass::valueForUndefinedKey(std::string_view key) { return localizedValueForFieldKey(key); }

}  // namespace plat
