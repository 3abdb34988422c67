/*
 * Finds one value in a list held by a data source: the first item whose value at the match path
 * satisfies the operator gives its value at the result path. The resolving method fetches the
 * source, locates the list in it and tests the items in order. The ordering operators share a
 * comparison that first brings the match value to the type of the item's value. A missing source
 * or list is logged and gives an absent value, while a search without a match gives one with no
 * log line from here.
 */
#include "engine/config/KXLookup.h"

#include "engine/data/KXDataStore.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Exception.h"

namespace kx {

KX_CLASS(KXLookup, kx::Object) {
    c.field("uid", &KXLookup::uid_);
    c.field("dataSourceId", &KXLookup::dataSourceId_);
    c.field("dataSourceShareKey", &KXLookup::dataSourceShareKey_);
    c.field("dataSourceKeyPath", &KXLookup::dataSourceKeyPath_);
    c.field("matchKeyPath", &KXLookup::matchKeyPath_);
    c.field("matchValue", &KXLookup::matchValue_);
    c.field("matchOperator", &KXLookup::matchOperator_);
    c.field("resultKeyPath", &KXLookup::resultKeyPath_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXLookup::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "uid", "dataSourceId", "dataSourceShareKey", "dataSourceKeyPath", "matchKeyPath", "matchValue", "matchOperator",
        "resultKeyPath"};
    return keys;
}

// Copies member by member, so a field added to the record must be added here as well. The uid is
// carried over, so the copy answers to the same id.
Ref<KXLookup> KXLookup::copy() const {
    auto out = std::make_shared<KXLookup>();
    out->uid_ = uid_;
    out->dataSourceId_ = dataSourceId_;
    out->dataSourceShareKey_ = dataSourceShareKey_;
    out->dataSourceKeyPath_ = dataSourceKeyPath_;
    out->matchKeyPath_ = matchKeyPath_;
    out->matchValue_ = matchValue_;
    out->matchOperator_ = matchOperator_;
    out->resultKeyPath_ = resultKeyPath_;
    return out;
}

namespace {

// Covers the same three pairings as order(), so a pair that passes here is compared as it is,
// without coercion.
bool sameKind(const Value& a, const Value& b) {
    return (a.isNumber() && b.isNumber()) || (a.isString() && b.isString()) || (a.isDate() && b.isDate());
}

// The values' own ordering; nothing when they have none in common.
std::optional<int> order(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        // Both are compared as doubles. A NaN on either side is neither less nor greater and so
        // gives 0, and integers beyond 2^53 that differ slightly may compare as equal.
        double x = a.doubleValue(), y = b.doubleValue();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.isDate() && b.isDate()) {
        double x = a.date()->sinceReferenceDate, y = b.date()->sinceReferenceDate;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.isString() && b.isString()) {
        // Text is ordered by UTF-16 code units and with regard to case, so "Z" (0x5A) comes before
        // "a" (0x61), unlike operator 2, which ignores case.
        std::u16string x = plat::toUTF16(*a.string()), y = plat::toUTF16(*b.string());
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return std::nullopt;
}

bool containsText(const std::string& haystack, const std::string& needle) {
    // An empty needle is never found, as the platform's search answers.
    return plat::rangeOfString(haystack, needle).found();
}

// The item's value is the left side: 1 equal, 2 contains, 3 less, 4 at most, 5 greater, 6 at
// least. Any other operator matches no item, so the lookup finds nothing.
bool matches(std::uint32_t op, const Value& itemValue, const Value& matchValue) {
    switch (op) {
        // Equality gets both values as they are, without the coercion that the ordering operators
        // apply.
        case 1: return KXEqual(itemValue, matchValue);
        case 2: {
            // Both sides become display text first, so values that are not text can be searched
            // too.
            Value a = KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(itemValue, {});
            Value b = KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(matchValue, {});
            return containsText(plat::lowercaseString(a.str()), plat::lowercaseString(b.str()));
        }
        // An item without a value compares as equal, so the "or equal" operators 4 and 6 match
        // items that lack the value altogether. Configurations in use rely on this.
        case 3: return KXLookup::compareItemValueToMatchValue(itemValue, matchValue) == -1;
        case 4: return KXLookup::compareItemValueToMatchValue(itemValue, matchValue) <= 0;
        case 5: return KXLookup::compareItemValueToMatchValue(itemValue, matchValue) == 1;
        case 6: return KXLookup::compareItemValueToMatchValue(itemValue, matchValue) >= 0;
        default: return false;
    }
}

}  // namespace

int KXLookup::compareItemValueToMatchValue(const Value& itemValue, const Value& matchValue) {
    if (itemValue.isNil()) return 0;
    Value other = matchValue;
    if (!sameKind(itemValue, matchValue)) {
        // Only the match value is converted. An item value of 7 against the text "10", once that
        // is coerced to the number 10, gives -1, whereas comparing both as text would put "10"
        // first.
        other = KXDataTypeHelper::coerceObjectToType(matchValue, KXDataTypeHelper::getDataTypeForObject(itemValue));
    }
    std::optional<int> result = order(itemValue, other);
    if (!result) {
        _KXLogVerbose(1, "Exception comparing lookup item value to match value: %@\nreason: %@",
                      kNSInvalidArgumentException,
                      "cannot compare " + itemValue.className() + " with " + other.className());
        // Zero reads as equal to the caller, so a pair that cannot be compared satisfies operators
        // 4 and 6 and fails 3 and 5.
        return 0;
    }
    return *result;
}

Value KXLookup::resolvedValue() {
    std::string shareKey = dataSourceShareKey_.value_or("");
    // An empty share key is passed on as absent, just like an unset one.
    Value source = KXDataStore::sharedInstance()->getSynchronousSourceWithShareKey(
        dataSourceId_ ? Value(*dataSourceId_) : Value(), shareKey.empty() ? Value() : Value(shareKey));
    if (source.isAbsent()) {
        _KXLogVerbose(1, "Unable to resolve lookup: %@", uid());
        return {};
    }
    std::string listPath = dataSourceKeyPath_.value_or("");
    // A configured path takes precedence; only without one is a data source asked for its own root
    // path.
    if (listPath.empty() && source.isObject() && source.object()->conformsTo("KXDataSource")) {
        listPath = KXValueForKeyPath(source, "rootKeyPath").str();
    }
    Ref<Array> list;
    if (!listPath.empty()) {
        list = KXValueForKeyPath(source, listPath, "Attempting to resolve lookup").array();
        // Once a path is known it must lead to a list; the source itself is not tried instead.
        if (!list) {
            _KXLogVerbose(1, "Unable to resolve lookup: %@", uid());
            return {};
        }
    } else {
        // Without a list path the source must itself be the list; a source that is not one has
        // no items to search.
        list = source.array();
        if (!list) {
            _KXLogVerbose(1, "Unable to resolve lookup: %@", uid());
            return {};
        }
    }
    std::string matchPath = matchKeyPath_.value_or("");
    for (const Value& item : *list) {
        Value itemValue = KXValueForKeyPath(item, matchPath, "Attempting to match lookup item");
        if (matches(matchOperator_, itemValue, matchValue_)) {
            // The first match ends the search even when the result path finds nothing on it, so
            // list order decides between several matching items.
            return KXValueForKeyPath(item, resultKeyPath_.value_or(""), "Attempting to dereference matched lookup item");
        }
    }
    return {};
}

}  // namespace kx
