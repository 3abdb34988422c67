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

namespace {

struct FormatEntry {
    std::string_view format;
    int type;
};

constexpr FormatEntry kFormats[] = {
    {"t[A9@]", 1},      {"t[*]", 1},       {"t[A9@+]", 1},      {"t[A9@+*]", 1},     {"t[A9@+$]", 1},
    {"t[sentence]", 1}, {"t[title]", 1},   {"t[urlencode]", 1}, {"t[img]", 1},       {"t[photo]", 1},
    {"t[html]", 1},     {"t[url]", 1},     {"t[yt]", 1},        {"t[phone]", 1},     {"n[num]", 2},
    {"n[posnum]", 2},   {"n[int]", 2},     {"n[posint]", 2},    {"n[$]", 2},         {"n[0-5]", 2},
    {"n[bytes]", 2},    {"n[%]", 2},       {"dt[sdt]", 3},      {"dt[dt]", 3},       {"dt[ldt]", 3},
    {"dt[sd]", 3},      {"dt[d]", 3},      {"dt[ld]", 3},       {"dt[t]", 3},        {"dt[mt]", 3},
    {"dt[gmt]", 3},     {"dt[ut]", 3},     {"dt[rfc822]", 3},   {"dt[w3ciso]", 3},   {"dt[cmpiso]", 3},
    {"b[Yes/No]", 4},   {"b[True/False]", 4}, {"b[On/Off]", 4}, {"b[1/0]", 4},       {"p[std]", 10},
    {"p[40x40]", 10},   {"p[80x80]", 10},  {"p[160x160]", 10},  {"p[320x320]", 10},  {"p[640x640]", 10},
};

Value valueAtKeyPath(const Value& object, std::string_view keyPath) {
    if (keyPath.empty()) return object;
    try {
        Value v = valueForKeyPath(object, keyPath);
        return v.isNull() ? Value() : v;
    } catch (const Exception&) {
        return {};
    }
}

}  // namespace

int KXDataTypeHelper::getDataTypeForFormat(const Value& format) {
    const std::string* s = format.string();
    if (!s || s->empty()) return kKXDataTypeText;
    for (const FormatEntry& entry : kFormats) {
        if (entry.format == *s) return entry.type;
    }
    return 0;
}

Value KXDataTypeHelper::getDefaultFormatForType(int type) {
    switch (type) {
        case kKXDataTypeText: return Value("t[A9@]");
        case kKXDataTypeNumber: return Value("n[num]");
        case kKXDataTypeDateTime: return Value("dt[dt]");
        case kKXDataTypeBoolean: return Value("b[Yes/No]");
        case kKXDataTypeImage: return Value("p[std]");
        case kKXDataTypeReference: return Value("r[contact]");
        default: return {};
    }
}

int KXDataTypeHelper::getDataTypeForObjectAtKeyPath(const Value& object, std::string_view keyPath) {
    return getDataTypeForObject(valueAtKeyPath(object, keyPath));
}

Value KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(const Value& object, std::string_view keyPath,
                                                                    const Value& format) {
    return getDisplayStringForPathObjectWithFormat(valueAtKeyPath(object, keyPath), format);
}

}  // namespace kx
