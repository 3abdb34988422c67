#include "engine/types/KXDataTypeHelper.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Description.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

Value KXDataTypeHelper::getDefaultValueForTypeWithFormat(int type, const Value&) {
    switch (type) {
        case kKXDataTypeText: return Value("");
        case kKXDataTypeNumber: return Value(0);
        case kKXDataTypeDateTime: return Value(plat::Clock::date());
        case kKXDataTypeBoolean: return Value(false);
        default: return {};
    }
}

}  // namespace kx

namespace kx {

int KXDataTypeHelper::getDataTypeForObject(const Value& object) {
    if (object.isBoolean()) return kKXDataTypeBoolean;
    if (object.isNumber()) return kKXDataTypeNumber;
    if (object.isString()) return kKXDataTypeText;
    if (object.isDate()) return kKXDataTypeDateTime;
    return 0;
}

Value KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(const Value& object, const Value&) {
    switch (getDataTypeForObject(object)) {
        case kKXDataTypeText: return object;
        case kKXDataTypeBoolean: return Value(object.boolValue() ? "YES" : "NO");
        case kKXDataTypeNumber: return Value(describeNumber(object));
        case kKXDataTypeDateTime: return Value(describeDate(*object.date()));
        default: return {};
    }
}

Value KXDataTypeHelper::coerceObjectToType(const Value& object, int type) {
    if (object.isAbsent()) return {};
    if (getDataTypeForObject(object) == type) return object;
    Value text = object.isString() ? object : getDisplayStringForPathObjectWithFormat(object, {});
    const std::string* s = text.string();
    if (!s) return {};
    switch (type) {
        case kKXDataTypeText: return text;
        case kKXDataTypeNumber: {
            if (s->empty()) return {};
            errno = 0;
            char* end = nullptr;
            double d = std::strtod(s->c_str(), &end);
            if (errno != 0 || end == s->c_str() || *end != '\0') return {};
            if (d == static_cast<double>(static_cast<std::int64_t>(d)) && s->find_first_of(".eE") == std::string::npos)
                return Value(static_cast<std::int64_t>(d));
            return Value(d);
        }
        case kKXDataTypeBoolean: {
            std::string l = plat::lowercaseString(*s);
            if (l == "yes" || l == "true" || l == "1") return Value(true);
            if (l == "no" || l == "false" || l == "0") return Value(false);
            return {};
        }
        default: return {};
    }
}

bool KXDataTypeHelper::objectIsEmptyAtKeyPath(const Value& object, std::string_view keyPath) {
    if (object.isAbsent()) return true;
    Value v = object;
    if (!keyPath.empty()) {
        try {
            v = valueForKeyPath(object, keyPath);
        } catch (const Exception&) {
            return true;
        }
    }
    if (v.isNil()) return true;
    if (const std::string* s = v.string()) return s->empty();
    if (v.isNumber() && !v.isBoolean()) return v.doubleValue() < 0.0001;
    return false;
}

KXDataTypeHelper::DisplaySize KXDataTypeHelper::getDefaultCGSizeForTypeWithFormatAndStyleDontExceedWidth(
    int, const Value&, const Value&, double maxWidth) {
    return DisplaySize{maxWidth, 30.0};
}

}  // namespace kx
