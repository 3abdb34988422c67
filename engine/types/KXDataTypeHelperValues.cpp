// Reading values out of items, display text, parsing, coercion and emptiness by type.
#include <cmath>

#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeBooleanHelper.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/types/KXTypeNumberHelper.h"
#include "engine/types/KXTypeTextHelper.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

namespace {

// Used only for log messages. The default branch stands for images, which holds because the caller
// has already turned away types that isKnownType rejects.
const char* expectedClassName(unsigned type) {
    switch (type) {
        case kKXDataTypeText: return "NSString";
        case kKXDataTypeNumber:
        case kKXDataTypeBoolean: return "NSNumber";
        case kKXDataTypeDateTime: return "NSDate";
        default: return "UIImage";
    }
}

// Compares by class, not by data type: numbers and booleans share one class, so either one
// satisfies a request for the other and is returned as it is. The branches must stay in step with
// expectedClassName, or the log would name a class that was not the one tested. As there, the
// default means image.
bool hasExpectedClass(const Value& v, unsigned type) {
    switch (type) {
        case kKXDataTypeText: return v.isString();
        case kKXDataTypeNumber:
        case kKXDataTypeBoolean: return v.isNumber();
        case kKXDataTypeDateTime: return v.isDate();
        default: return v.as<plat::Image>() != nullptr;
    }
}

// The types a value can be converted to. Reference (100) and 0 are left out, so a request for
// them, or a custom format that maps to 0, hands the value back untouched.
bool isKnownType(unsigned type) {
    return type == kKXDataTypeText || type == kKXDataTypeNumber || type == kKXDataTypeDateTime ||
           type == kKXDataTypeBoolean || type == kKXDataTypeImage;
}

// Whether the key path names a boolean property declared by the object's class.
bool isDeclaredBoolean(const Value& object, std::string_view keyPath) {
    // Arrays and dictionaries are turned away because their keys are contents, not declared
    // properties. The key path is passed whole as one property name; nothing here walks a dotted
    // path to the class at its end.
    const Ref<Object>& o = object.object();
    if (!o || object.isArray() || object.isDictionary()) return false;
    const Property* p = o->classInfo().property(keyPath);
    return p && p->type == ValueType::Bool;
}

// A value of another type turned into the target type without a detour through display
// text where the two meet directly: numbers and dates as seconds since 1970, numbers as
// exact text, booleans as 1 and 0. Anything else goes through its display text in its
// own type's default format and is parsed as the target.
Value convertValue(const Value& value, unsigned from, unsigned target) {
    // Branches that break out of this switch are not failures: they fall to the display text
    // below. A boolean wanted as text takes that way and gets the wording of its default format.
    if (from == kKXDataTypeNumber || from == kKXDataTypeBoolean) {
        switch (target) {
            case kKXDataTypeText:
                if (from == kKXDataTypeNumber) return Value(KXTypeNumberHelper::POSIXStringFromNumber(value));
                break;
            // A number wanted as a number never comes this far, since both callers return it
            // first, so this serves booleans: true becomes 1 and false 0.
            case kKXDataTypeNumber: return value.boolValue() ? Value(1) : Value(0);
            case kKXDataTypeDateTime:
                if (from == kKXDataTypeNumber) {
                    double seconds = value.doubleValue();
                    // Infinity and NaN name no moment in time, so they give an absent value
                    // instead of a date.
                    return std::isfinite(seconds) ? Value(Date::fromUnix(seconds)) : Value();
                }
                break;
            case kKXDataTypeBoolean: {
                // Only exactly 1 and 0 map directly. A number such as 0.5 goes on as display text,
                // and the boolean parser decides whether it means anything.
                double d = value.doubleValue();
                if (d == 1) return Value(true);
                if (d == 0) return Value(false);
                break;
            }
            default: break;
        }
    } else if (from == kKXDataTypeDateTime && target == kKXDataTypeNumber) {
        return Value(value.date()->unixTime());
    }
    // Text is parsed as it stands; other values are first written in their own type's default
    // format. For type 0 that format is empty and the text is the value's description. A parse
    // that fails makes the whole conversion absent.
    std::string text = from == kKXDataTypeText
                           ? value.str()
                           : KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(
                                 value, KXDataTypeHelper::getDefaultFormatForType(from));
    return KXDataTypeHelper::objectFromStringWithType(text, target);
}

}  // namespace

// The reading step under the display, size and emptiness methods. It fetches the value, turns 0
// and 1 into booleans where one is wanted, settles the target type from the type and format, and
// converts only if the class does not fit. A failed lookup is logged and gives an absent value; an
// Exception from it does not reach the caller.
Value KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(unsigned type, std::string_view format,
                                                                        const Value& object, std::string_view keyPath) {
    if (object.isAbsent()) {
        // Nothing asked of nothing is no event worth a line.
        if (!keyPath.empty()) _KXLogVerbose(kKXLogInfo, "Can't obtain pathObject at keyPath (%@) from nil Object", keyPath);
        return {};
    }
    Value value;
    if (keyPath.empty()) {
        value = object;
    } else {
        // Every object answers its class name and description; those two need no key.
        bool special = keyPath == "className" || keyPath == "description";
        // A dictionary may hold its own "description" entry, and a class may declare such a
        // property; that value wins over the built-in one. Objects without it skip the lookup and
        // are answered below.
        bool answersByKey = object.isObject() && (object.isDictionary() || object.isArray() ||
                                                  object.object()->classInfo().property(keyPath));
        if (!special || answersByKey) {
            try {
                value = valueForKeyPath(object, keyPath);
            } catch (const Exception& e) {
                _KXLogVerbose(kKXLogCritical, "Exception attempting to obtain keypath value: %@\nReason: %@", e.name(),
                              e.reason());
                // The localized message is filled in first and then logged through "%@", so
                // percent signs in a class name or key path are not read as specifiers.
                const Value args[] = {Value(object.className()), Value(keyPath)};
                _KXLogVerbose(kKXLogCritical, "%@", formatString(localized("fmtBadKeyPath"), args));
                // Control goes on from here, so a failed lookup of "className" or "description"
                // still gets the built-in answer.
                value = {};
            }
        }
        if (value.isAbsent()) {
            if (keyPath == "className") {
                value = object.isObject() ? Value(object.object()->classNameText()) : Value(object.className());
            } else if (keyPath == "description" && !object.isDictionary()) {
                // A dictionary without a "description" entry stays absent, so its whole printed
                // contents never pass for a description. Its "className" is still answered.
                value = Value(object.description());
            }
        }
    }
    if (value.isAbsent()) return {};

    // The empty format is looked up as text in the format table, so it is kept out here: no format
    // must mean no opinion on the type.
    const unsigned formatType = format.empty() ? kKXDataTypeUnknown : getDataTypeForFormat(format);
    // Runs before the class check because numbers and booleans pass that check alike, so a 1 would
    // stay a number. It also affects text: a 1 from a declared boolean property, asked for as
    // text, becomes true first and then shows the boolean's wording instead of "1". Numbers other
    // than 0 and 1 are left alone.
    if (value.isNumber() && !value.isBoolean() &&
        (type == kKXDataTypeBoolean || (type == kKXDataTypeUnknown && formatType == kKXDataTypeBoolean) ||
         (!keyPath.empty() && isDeclaredBoolean(object, keyPath)))) {
        double d = value.doubleValue();
        if (d == 1) value = Value(true);
        else if (d == 0) value = Value(false);
    }

    // An explicit type wins over the format. The format decides only when the type is 0; a
    // disagreement is logged and the read goes on with the type.
    unsigned target = type;
    if (!format.empty()) {
        if (type == kKXDataTypeUnknown) {
            target = formatType;
        } else if (formatType != kKXDataTypeUnknown && formatType != type) {
            _KXLogVerbose(kKXLogWarning,
                          "Attempting to retrieve pathObject, requested type (%@) and format (%@) do not agree",
                          getLocalizedTypeNameForType(type), format);
        }
    }
    if (!isKnownType(target) || hasExpectedClass(value, target)) return value;
    // A null asked for as text reads as empty text, so its description never reaches the screen.
    // For the other types a null goes through the conversion like any other value.
    if (target == kKXDataTypeText && value.isNull()) return Value("");

    // A value of another type that converts (a number shown as text) is the usual case, told at
    // the information level; a warning only when it does not convert, and nothing is shown.
    Value converted = convertValue(value, getDataTypeForObject(value), target);
    const int level = converted.isAbsent() ? kKXLogWarning : kKXLogInfo;
    if (keyPath.empty()) {
        _KXLogVerbose(level, "Unexpected pathObject type. Expected %@ but got %@.", expectedClassName(target),
                      value.className());
    } else {
        _KXLogVerbose(level, "Error attempting to obtain pathObject from keypath (%@). Expected %@ but got %@.", keyPath,
                      expectedClassName(target), value.className());
    }
    _KXLogVerbose(kKXLogInfo, converted.isAbsent() ? "Coercion failed" : "Coerced");
    return converted;
}

// The value's own type picks the helper, not the format's type, and nothing is converted here.
// Callers that want a number shown by a text format must first read it through
// getPathObjectOfTypeWithFormatForObjectAtKeyPath, as the key path variant does.
std::string KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(const Value& value, std::string_view format) {
    const unsigned type = getDataTypeForObject(value);
    // Must be declared outside the block below: format is only a view and points into this string
    // once the default is used.
    std::string fallback;
    if (format.empty()) {
        fallback = getDefaultFormatForType(type);
        format = fallback;
    }
    switch (type) {
        case kKXDataTypeText: return KXTypeTextHelper::getDisplayStringForObjectWithFormat(value, format);
        case kKXDataTypeNumber: return KXTypeNumberHelper::getDisplayStringForObjectWithFormat(value, format);
        case kKXDataTypeDateTime: return KXTypeDateTimeHelper::getDisplayStringForObjectWithFormat(value, format);
        case kKXDataTypeBoolean: return KXTypeBooleanHelper::getDisplayStringForObjectWithFormat(value, format);
        case kKXDataTypeImage: return KXTypeImageHelper::getDisplayStringForObjectWithFormat(value, format);
        default: return getCustomDisplayStringForObjectAtKeyPathWithFormat(value, {}, format);
    }
}

std::string KXDataTypeHelper::getDisplayStringForObjectAtKeyPathWithFormat(const Value& object,
                                                                           std::string_view keyPath,
                                                                           std::string_view format) {
    Value value = getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeUnknown, format, object, keyPath);
    // Values of no known type are read a second time from the original object and path, because
    // the custom display does its own reading. An absent value takes this way too and gives empty
    // text unless the format is "fmt[...]".
    if (getDataTypeForObject(value) == kKXDataTypeUnknown) {
        return getCustomDisplayStringForObjectAtKeyPathWithFormat(object, keyPath, format);
    }
    return getDisplayStringForPathObjectWithFormat(value, format);
}

std::string KXDataTypeHelper::getDisplayStringForLegalValueAtIndexWithFormat(long index, const Ref<Array>& legalValues,
                                                                           const Ref<Array>& legalDisplayValues,
                                                                           std::string_view format) {
    // The two lists are matched by index but may differ in length. A negative index, or one past
    // the display list, falls through to the legal value itself.
    if (legalDisplayValues && index >= 0 && std::size_t(index) < legalDisplayValues->count()) {
        Value shown = legalDisplayValues->objectAtIndex(std::size_t(index));
        // Display text is shown word for word, without the format. Null and empty entries are
        // passed over, so a gap in the display list shows the legal value in its place.
        if (shown.isString() && !shown.str().empty()) return shown.str();
        if (!shown.isNil() && !shown.isString()) return getDisplayStringForObjectAtKeyPathWithFormat(shown, {}, format);
    }
    Value value;
    if (legalValues && index >= 0 && std::size_t(index) < legalValues->count()) {
        value = legalValues->objectAtIndex(std::size_t(index));
    }
    return getDisplayStringForObjectAtKeyPathWithFormat(value, {}, format);
}

std::string KXDataTypeHelper::getDisplayStringForValueAmongLegalValuesWithFormat(const Value& value,
                                                                              const Ref<Array>& legalValues,
                                                                              const Ref<Array>& legalDisplayValues,
                                                                              std::string_view format,
                                                                              bool actualValues) {
    if (!actualValues && legalValues && legalDisplayValues && value.isPresent()) {
        // The first equal entry wins when the legal values hold duplicates. With legal values 1
        // and 2 and display values "One" and "Two", the value 2 matches at index 1 and shows
        // "Two". A value outside the list falls out of the loop and is shown in the format.
        for (std::size_t i = 0; i < legalValues->count(); ++i) {
            if (KXEqual(legalValues->objectAtIndex(i), value)) {
                return getDisplayStringForLegalValueAtIndexWithFormat(long(i), legalValues, legalDisplayValues,
                                                                      format);
            }
        }
    }
    return getDisplayStringForObjectAtKeyPathWithFormat(value, {}, format);
}

std::string KXDataTypeHelper::getCustomDisplayStringForObjectAtKeyPathWithFormat(const Value& object,
                                                                                std::string_view keyPath,
                                                                                std::string_view format) {
    // With an empty key path the object is taken as it is, with no conversion and no log line.
    // That is how getDisplayStringForPathObjectWithFormat hands over a value it has already read.
    Value value = keyPath.empty() ? object
                                  : getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeUnknown, format, object,
                                                                                    keyPath);
    // "fmt[" and "]" make up the five characters; "fmt[]" is the shortest match and gives an empty
    // body and empty text.
    if (format.size() >= 5 && format.starts_with("fmt[") && format.ends_with("]")) {
        // The format comes from a configuration: only the first "%@" takes the value and
        // "%%" is a percent sign; every other specifier is text, never an argument read.
        std::string_view body = format.substr(4, format.size() - 5);
        // With the value 3, "fmt[%@ of 5%%, %@]" gives "3 of 5%, %@": the first "%@" takes the
        // value, "%%" shrinks to one sign, and the second "%@" is copied as text.
        std::string out;
        out.reserve(body.size() + 16);
        bool substituted = false;
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '%' && i + 1 < body.size()) {
                if (body[i + 1] == '%') {
                    out.push_back('%');
                    ++i;
                    continue;
                }
                if (body[i + 1] == '@' && !substituted) {
                    out += value.description();
                    substituted = true;
                    ++i;
                    continue;
                }
            }
            // A percent sign at the very end, or before any other character, lands here and is
            // kept.
            out.push_back(body[i]);
        }
        return out;
    }
    if (value.isAbsent()) return {};
    return value.description();
}

Value KXDataTypeHelper::objectFromStringWithType(std::string_view text, unsigned type) {
    switch (type) {
        case kKXDataTypeText: return KXTypeTextHelper::objectFromString(text);
        case kKXDataTypeNumber: return KXTypeNumberHelper::objectFromString(text);
        case kKXDataTypeDateTime: return KXTypeDateTimeHelper::objectFromString(text);
        case kKXDataTypeBoolean: return KXTypeBooleanHelper::objectFromString(text);
        case kKXDataTypeImage: return KXTypeImageHelper::objectFromString(text);
        default: return {};
    }
}

// Works by data type where the key path reader works by class, so here true asked for as a number
// becomes 1, while the reader would return true unchanged.
Value KXDataTypeHelper::coerceObjectToType(const Value& value, unsigned type) {
    const unsigned from = getDataTypeForObject(value);
    // Comes before the absent check, but nothing is lost: an absent value has type 0 and is
    // returned as it is when 0 is asked for.
    if (from == type) return value;
    if (value.isAbsent()) return {};
    // Nulls, containers and other objects have no default format, so their description is parsed
    // directly.
    if (from == kKXDataTypeUnknown) return objectFromStringWithType(value.description(), type);
    return convertValue(value, from, type);
}

bool KXDataTypeHelper::objectIsEmptyAtKeyPath(const Value& object, std::string_view keyPath) {
    // Settled before the read, which would otherwise log a line for each key path asked of an
    // absent object.
    if (object.isAbsent()) return true;
    // Neither type nor format is given, so nothing is converted except a 0 or 1 from a declared
    // boolean property. Such a 0 becomes false and counts as filled in, while a plain 0 counts as
    // empty.
    Value value = getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeUnknown, {}, object, keyPath);
    if (value.isNil()) return true;
    switch (getDataTypeForObject(value)) {
        // Text made of spaces is not empty; nothing is trimmed. In the number case below, 0.00005
        // is empty and -3 is not.
        case kKXDataTypeText: return value.str().empty();
        // Zero is empty; a negative amount is a value like any other.
        case kKXDataTypeNumber: return std::fabs(value.doubleValue()) < 0.0001;
        default: return false;
    }
}

}  // namespace kx
