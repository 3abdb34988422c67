// The type table, format identifiers and the property-name finders.
#include "engine/types/KXDataTypeHelper.h"

#include <algorithm>
#include <unordered_map>

#include "engine/config/KXSerializeInfo.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/types/KXTypeBooleanHelper.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/types/KXTypeNumberHelper.h"
#include "engine/types/KXTypeTextHelper.h"
#include "platform/foundation/Text.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

namespace {

// Ties each data type to its format identifiers and localized names, works out the type of a value
// or a format string, and finds which property of an object serves as its title, picture, phone
// and so on. The constant arrays feed one shared set of tables, built at the first call that needs
// it and only read afterwards. Default and sample values are handed on to a helper for the type.
// The property finders share one matcher driven by name lists; its fuzzy mode first collects the
// object's properties into a dictionary, and that step in turn uses the exact finders, so exact
// matching must not depend on fuzzy matching.
struct FormatEntry {
    std::string_view identifier;
    std::string_view nameKey;
};

// The order of the entries is kept in the lists handed to callers, so moving a row changes the
// index of a format in getFormats as well as in getFormatsForType.
constexpr FormatEntry kTextFormats[] = {
    {kKXTypeText_SingleLine, "strTypeText_SingleLine"},
    {kKXTypeText_SingleLineSecure, "strTypeText_SingleLineSecure"},
    {kKXTypeText_MultipleLines, "strTypeText_MultipleLines"},
    {kKXTypeText_MultipleLinesRaw, "strTypeText_MultipleLinesRaw"},
    {kKXTypeText_MultipleLinesClean, "strTypeText_MultipleLinesClean"},
    {kKXTypeText_Prettify, "strTypeText_Prettify"},
    {kKXTypeText_PrettifyTitle, "strTypeText_PrettifyTitle"},
    {kKXTypeText_URLEncode, "strTypeText_URLEncode"},
    {kKXTypeText_Image, "strTypeText_Image"},
    {kKXTypeText_Photo, "strTypeText_Photo"},
    {kKXTypeText_Html, "strTypeText_Html"},
    {kKXTypeText_Url, "strTypeText_Url"},
    {kKXTypeText_YouTube, "strTypeText_YouTube"},
    {kKXTypeText_Phone, "strTypeText_Phone"},
};
constexpr FormatEntry kNumberFormats[] = {
    {kKXTypeNumber_AnyNumber, "strTypeNumber_AnyNumber"},
    {kKXTypeNumber_PositiveNumber, "strTypeNumber_PositiveNumber"},
    {kKXTypeNumber_Integer, "strTypeNumber_Integer"},
    {kKXTypeNumber_PositiveInteger, "strTypeNumber_PositiveInteger"},
    {kKXTypeNumber_MoneyValue, "strTypeNumber_MoneyValue"},
    {kKXTypeNumber_Rating, "strTypeNumber_Rating"},
    {kKXTypeNumber_ByteValue, "strTypeNumber_ByteValue"},
    {kKXTypeNumber_Percentage, "strTypeNumber_Percentage"},
};
constexpr FormatEntry kDateTimeFormats[] = {
    {kKXTypeDateTime_ShortDateTime, "strTypeDateTime_ShortDateTime"},
    {kKXTypeDateTime_DateTime, "strTypeDateTime_DateTime"},
    {kKXTypeDateTime_LongDateTime, "strTypeDateTime_LongDateTime"},
    {kKXTypeDateTime_ShortDate, "strTypeDateTime_ShortDate"},
    {kKXTypeDateTime_Date, "strTypeDateTime_Date"},
    {kKXTypeDateTime_LongDate, "strTypeDateTime_LongDate"},
    {kKXTypeDateTime_Time, "strTypeDateTime_Time"},
    {kKXTypeDateTime_MilitaryTime, "strTypeDateTime_MilitaryTime"},
    {kKXTypeDateTime_StandardGMT, "strTypeDateTime_StandardGMT"},
    {kKXTypeDateTime_UnixTime, "strTypeDateTime_UnixTime"},
    {kKXTypeDateTime_RFC822, "strTypeDateTime_RFC822"},
    {kKXTypeDateTime_W3CISO, "strTypeDateTime_W3CISO"},
    {kKXTypeDateTime_CompactISO, "strTypeDateTime_CompactISO"},
};
constexpr FormatEntry kBooleanFormats[] = {
    {kKXTypeBoolean_YesNo, "strTypeBoolean_YesNo"},
    {kKXTypeBoolean_TrueFalse, "strTypeBoolean_TrueFalse"},
    {kKXTypeBoolean_OnOff, "strTypeBoolean_OnOff"},
    {"b[1/0]", "strTypeBoolean_OneZero"},
};
constexpr FormatEntry kImageFormats[] = {
    {kKXTypeImage_Standard, "strSizeStandardImage"},
    {kKXTypeImage_ExtraSmall, "strSizeExtraSmallImage"},
    {kKXTypeImage_Small, "strSizeSmallImage"},
    {kKXTypeImage_Medium, "strSizeMediumImage"},
    {kKXTypeImage_Large, "strSizeLargeImage"},
    {kKXTypeImage_ExtraLarge, "strSizeExtraLargeImage"},
};

// One row per data type. The default format stands in when a caller asks for a default or sample
// value with an empty format.
struct TypeEntry {
    unsigned type;
    std::string_view nameKey;
    std::string_view defaultFormat;
};
// The reference type has a name and a default format but no list in byType, so getFormatsForType
// and getLocalizedFormatNamesForType return null for it, and its default format is not registered
// by Tables either.
constexpr TypeEntry kTypeEntries[] = {
    {kKXDataTypeText, "strTypeText", kKXTypeText_SingleLine},
    {kKXDataTypeNumber, "strTypeNumber", kKXTypeNumber_AnyNumber},
    {kKXDataTypeDateTime, "strTypeDateTime", kKXTypeDateTime_DateTime},
    {kKXDataTypeBoolean, "strTypeBoolean", kKXTypeBoolean_YesNo},
    {kKXDataTypeImage, "strTypeImage", kKXTypeImage_Standard},
    {kKXDataTypeReference, "strTypeReference", "r[contact]"},
};

// Parallel vectors: names[i] is the localized name of formats[i].
struct TypeFormats {
    std::vector<std::string> formats;
    std::vector<std::string> names;
};

// With is_transparent here and std::equal_to<> in the map, find accepts a string_view without
// building a std::string. This works because the standard gives a std::string and a string_view of
// the same characters the same hash.
struct StringHashT {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHashT, std::equal_to<>>;

// The class-wide tables; built once, never released. Localized names are those of the
// language at first use.
struct Tables {
    // types and typeNames run in parallel, in the order of kTypeEntries.
    std::vector<unsigned> types;
    std::vector<std::string> typeNames;
    std::unordered_map<unsigned, std::string> typeName;
    // A type without a format list has no entry here. Readers must use find, because the tables
    // are const once built.
    std::unordered_map<unsigned, TypeFormats> byType;
    // The lists of the five types with formats joined end to end, in parallel with formatNames:
    // text takes indexes 0 to 13, numbers 14 to 21, dates 22 to 34, booleans 35 to 38 and images
    // 39 to 44.
    std::vector<std::string> formats;
    std::vector<std::string> formatNames;
    StringMap<std::string> formatName;
    // Maps a whole format identifier to its type. It is filled in another type order than formats,
    // which matters if two types share an identifier.
    StringMap<unsigned> formatType;
};

// N is deduced from the array, so a row added to a format table is picked up without a count to
// maintain.
template <std::size_t N>
TypeFormats makeFormats(const FormatEntry (&entries)[N]) {
    TypeFormats out;
    for (const FormatEntry& e : entries) {
        out.formats.emplace_back(e.identifier);
        out.names.push_back(localized(e.nameKey));
    }
    return out;
}

// The tables here and the name lists below are never destroyed: items are typed on threads the
// application detached, which may run while static objects are torn down at exit.
const Tables& tables() {
    // A function-local static is initialized once even when several threads arrive together: the
    // others wait until the lambda has returned. The lambda must therefore not call tables()
    // itself, directly or through a helper.
    static const auto& t = *new Tables([] {
        Tables t;
        for (const TypeEntry& e : kTypeEntries) {
            t.types.push_back(e.type);
            t.typeNames.push_back(localized(e.nameKey));
            t.typeName[e.type] = t.typeNames.back();
        }
        t.byType[kKXDataTypeText] = makeFormats(kTextFormats);
        t.byType[kKXDataTypeNumber] = makeFormats(kNumberFormats);
        t.byType[kKXDataTypeDateTime] = makeFormats(kDateTimeFormats);
        t.byType[kKXDataTypeBoolean] = makeFormats(kBooleanFormats);
        t.byType[kKXDataTypeImage] = makeFormats(kImageFormats);
        // This order fixes the indexes of the joined lists. Both inserts have to stay together,
        // since the loop below pairs identifiers and names by index.
        for (unsigned type : {kKXDataTypeText, kKXDataTypeNumber, kKXDataTypeDateTime, kKXDataTypeBoolean,
                              kKXDataTypeImage}) {
            const TypeFormats& f = t.byType[type];
            t.formats.insert(t.formats.end(), f.formats.begin(), f.formats.end());
            t.formatNames.insert(t.formatNames.end(), f.names.begin(), f.names.end());
        }
        // emplace keeps an entry that already exists, so for an identifier listed twice the first
        // name stays.
        for (std::size_t i = 0; i < t.formats.size(); ++i) t.formatName.emplace(t.formats[i], t.formatNames[i]);
        t.formatType.emplace("", kKXDataTypeText);
        // Dates come before numbers here, unlike in the joined list. As emplace does not
        // overwrite, an identifier found in both groups would be typed as a date.
        for (unsigned type : {kKXDataTypeText, kKXDataTypeDateTime, kKXDataTypeNumber, kKXDataTypeBoolean,
                              kKXDataTypeImage}) {
            for (const std::string& f : t.byType[type].formats) t.formatType.emplace(f, type);
        }
        return t;
    }());
    return t;
}

// The property-name lists: exact lists match whole and case-sensitively, fuzzy ones as
// lower-case substrings.
struct NameList {
    // Order is priority: the finder returns the first listed name that the object has.
    std::vector<std::string> exact;
    // Entries must be written in lower case, because isNamedPropertyFromNamesFuzzyMatch folds only
    // the tested name and compares the entries as they stand.
    std::vector<std::string> fuzzy;
    const std::vector<std::string>& get(bool isFuzzy) const { return isFuzzy ? fuzzy : exact; }
};

// The name lists are set up with this file's static objects, not at first use as tables() is. In
// the fuzzy list "icon" comes first, so a key containing it wins over one containing "picture".
const NameList& kImageNames = *new NameList{
    {"iconUrl", "pictureUrl", "imageUrl", "icon", "picture", "image", "Icon", "Picture", "Image", "iconImage",
     "icon_url", "picture_url", "image_url", "icon_image"},
    {"icon", "picture", "image", "jpg", "jpeg", "png"}};
const NameList& kTitleNames = *new NameList{{"name", "Name", "title", "Title"}, {"name", "title"}};
// The exact list leaves out the lower-case "description": the finder gets to it only through
// fallbackName, and isDescriptionPropertyFuzzyMatch tests for it separately. An object with both
// "description" and "summary" therefore yields "summary" in exact mode.
const NameList& kDescriptionNames = *new NameList{
    {"Description", "summary", "Summary", "message", "Message", "text", "Text"},
    {"description", "summary", "message", "text", "about"}};
const NameList& kTypeNames = *new NameList{{"type", "Type"}, {"type"}};
const NameList& kPhoneNames = *new NameList{
    {"phone", "Phone", "telephone", "Telephone", "mobile", "Mobile", "cell", "Cell", "phone_number", "mobile_phone",
     "cell_phone", "phonenumber", "mobilephone", "cellphone", "phoneNumber", "mobilePhone", "cellPhone"},
    {"phone", "mobile", "cell"}};
const NameList& kAddressNames = *new NameList{
    {"address", "Address", "street_address", "streetAddress", "streetaddress", "address1", "Address1"},
    {"address", "street"}};
const NameList& kEmailNames = *new NameList{
    {"email", "Email", "EMail", "email_address", "emailAddress", "emailaddress", "mailto", "mailTo", "mail_to"},
    {"email", "mailto", "mail_to"}};
const NameList& kHtmlNames = *new NameList{{"html", "Html", "HTML"}, {"html"}};
const NameList& kUrlNames = *new NameList{
    {"url", "Url", "URL", "website", "Website", "website_url", "link", "site", "Site", "site_url"},
    {"url", "link", "site"}};
// The fuzzy entries are short, so they catch compound names: "lastUpdated" matches through "date".
const NameList& kDatetimeNames = *new NameList{
    {"date", "Date", "datetime", "dateTime", "DateTime", "date_time", "when", "When", "time", "Time"},
    {"date", "when", "time"}};

// The title and description fallbacks; `plain` is "className" or "description".
std::string fallbackName(const Value& object, const char* plain) {
    // The result is a property name, not its value. Only a dictionary with a non-empty KXClass
    // leaves the plain name: {KXClass: "Contact", uid: 7} gives "uid", {KXClass: "Contact",
    // className: "Person"} gives "className", and {KXClass: "Contact"} alone gives "KXClass".
    Ref<Dictionary> dict = object.dictionary();
    if (!dict) return plain;
    Value kxClass = dict->objectForKey(Value("KXClass"));
    if (kxClass.isNil() || kxClass.str().empty()) return plain;
    Value uid = dict->objectForKey(Value("uid"));
    // Only an empty string disqualifies a uid that is there; a number counts, even 0.
    if (!uid.isNil() && !(uid.isString() && uid.str().empty())) return "uid";
    Value className = dict->objectForKey(Value("className"));
    if (className.isNil() || (className.isString() && className.str().empty())) return "KXClass";
    return "className";
}

}  // namespace

// Builds the tables ahead of time. Calling it is optional, as every reader of the tables goes
// through tables() and builds them if needed.
void KXDataTypeHelper::setupTypeArrays() { tables(); }

const std::vector<unsigned>& KXDataTypeHelper::getTypes() { return tables().types; }

const std::vector<std::string>& KXDataTypeHelper::getLocalizedTypeNames() { return tables().typeNames; }

std::string KXDataTypeHelper::getLocalizedTypeNameForType(unsigned type) {
    const Tables& t = tables();
    auto it = t.typeName.find(type);
    // The fallback text is looked up at each call, while the names in the table stay those of the
    // first use.
    return it == t.typeName.end() ? localized("plcUnknown") : it->second;
}

std::string KXDataTypeHelper::getLocalizedTypeNameForObject(const Value& object) {
    return getLocalizedTypeNameForType(getDataTypeForObject(object));
}

const std::vector<std::string>& KXDataTypeHelper::getFormats() { return tables().formats; }

const std::vector<std::string>& KXDataTypeHelper::getLocalizedFormatNames() { return tables().formatNames; }

const std::vector<std::string>* KXDataTypeHelper::getFormatsForType(unsigned type) {
    const Tables& t = tables();
    auto it = t.byType.find(type);
    // The pointer stays valid for the life of the process, because the tables are neither changed
    // nor released after they are built. Callers must check for null, which is the answer for the
    // reference type and for unknown types.
    return it == t.byType.end() ? nullptr : &it->second.formats;
}

const std::vector<std::string>* KXDataTypeHelper::getLocalizedFormatNamesForType(unsigned type) {
    const Tables& t = tables();
    auto it = t.byType.find(type);
    return it == t.byType.end() ? nullptr : &it->second.names;
}

std::string KXDataTypeHelper::getDefaultFormatForType(unsigned type) {
    // Reads the constant rows directly, so it also answers for the reference type, which has no
    // format list. An unlisted type gives an empty string.
    for (const TypeEntry& e : kTypeEntries) {
        if (e.type == type) return std::string(e.defaultFormat);
    }
    return {};
}

std::string KXDataTypeHelper::getLocalizedFormatNameForFormat(std::string_view format) {
    const Tables& t = tables();
    // Only a whole, case-sensitive identifier is found. A format that differs from the listed ones
    // in any character gets the custom label.
    auto it = t.formatName.find(format);
    return it == t.formatName.end() ? localized("plcCustom") : it->second;
}

unsigned KXDataTypeHelper::getDataTypeForFormat(std::string_view format) {
    const Tables& t = tables();
    auto it = t.formatType.find(format);
    return it == t.formatType.end() ? kKXDataTypeUnknown : it->second;
}

unsigned KXDataTypeHelper::getDataTypeForObject(const Value& object) {
    // The type follows from how the value is stored, not from what it says: the string "12" is
    // text, not a number. An object counts only if it is an image, so arrays and dictionaries come
    // out as unknown.
    switch (object.kind()) {
        case Value::Kind::String: return kKXDataTypeText;
        case Value::Kind::Boolean: return kKXDataTypeBoolean;
        case Value::Kind::Integer:
        case Value::Kind::Real:
        case Value::Kind::Decimal: return kKXDataTypeNumber;
        case Value::Kind::Date: return kKXDataTypeDateTime;
        case Value::Kind::Object: return object.as<plat::Image>() ? kKXDataTypeImage : kKXDataTypeUnknown;
        default: return kKXDataTypeUnknown;
    }
}

unsigned KXDataTypeHelper::getDataTypeForObjectAtKeyPath(const Value& object, std::string_view keyPath) {
    return getDataTypeForObject(getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, {}, object, keyPath));
}

Value KXDataTypeHelper::getDefaultValueForTypeWithFormat(unsigned type, std::string_view format) {
    // format is a view, so the string it may be pointed at has to live until the helper returns.
    // Declaring fallback inside the if would leave the view dangling.
    std::string fallback;
    if (format.empty()) {
        fallback = getDefaultFormatForType(type);
        format = fallback;
    }
    // A type without a helper, the reference type included, gives an empty Value even though a
    // default format may have been found for it above.
    switch (type) {
        case kKXDataTypeText: return KXTypeTextHelper::getDefaultValueForFormat(format);
        case kKXDataTypeNumber: return KXTypeNumberHelper::getDefaultValueForFormat(format);
        case kKXDataTypeDateTime: return KXTypeDateTimeHelper::getDefaultValueForFormat(format);
        case kKXDataTypeBoolean: return KXTypeBooleanHelper::getDefaultValueForFormat(format);
        case kKXDataTypeImage: return KXTypeImageHelper::getDefaultValueForFormat(format);
        default: return {};
    }
}

Value KXDataTypeHelper::getSampleValueForTypeWithFormat(unsigned type, std::string_view format) {
    // Declared out here for the same reason as in getDefaultValueForTypeWithFormat: format may
    // view it until the end of the method.
    std::string fallback;
    if (format.empty()) {
        fallback = getDefaultFormatForType(type);
        format = fallback;
    }
    switch (type) {
        case kKXDataTypeText: return KXTypeTextHelper::getSampleValueForFormat(format);
        case kKXDataTypeNumber: return KXTypeNumberHelper::getSampleValueForFormat(format);
        case kKXDataTypeDateTime: return KXTypeDateTimeHelper::getSampleValueForFormat(format);
        case kKXDataTypeBoolean: return KXTypeBooleanHelper::getSampleValueForFormat(format);
        case kKXDataTypeImage: return KXTypeImageHelper::getSampleValueForFormat(format);
        default: return {};
    }
}

// ---- Property finders ----

std::string KXDataTypeHelper::findPropertyInObjectFromArrayFuzzyMatching(const Value& object,
                                                                         const std::vector<std::string>& names,
                                                                         bool fuzzy) {
    if (object.isNil()) return {};
    // Exact mode never builds the property dictionary. getPropertyDictionaryForObjectWithHint
    // relies on this when it calls the exact finders.
    if (!fuzzy) {
        if (Ref<Dictionary> dict = object.dictionary()) {
            // The list's order decides, not the dictionary's: with both "title" and "name"
            // present, the title list gives "name". A key whose value is not present is passed
            // over.
            for (const std::string& name : names) {
                if (dict->objectForKey(Value(name)).isPresent()) return name;
            }
            return {};
        }
        if (const Ref<Object>& o = object.object()) {
            // Here it is enough that the object responds to the name. The value is not read, so
            // the property found may still turn out to hold nothing.
            for (const std::string& name : names) {
                if (o->respondsTo(name)) return name;
            }
        }
        return {};
    }
    // With no hint the dictionary is not limited. For an object that is neither a dictionary nor a
    // KXSerializeInfo it holds at most the title, description and type properties and className,
    // so fuzzy matching sees just those keys.
    Ref<Dictionary> properties = getPropertyDictionaryForObjectWithHint(object, {});
    if (!properties) return {};
    // The object's own key is returned: callers read the value through it, and the list name
    // ("name" for "productName") is no key of the object.
    std::vector<std::pair<std::string, std::string>> keys;  // lower-cased, as found
    for (const auto& [key, value] : *properties) {
        // Keys are folded once here rather than for each name. Keys that are not strings cannot
        // match and are left out.
        if (const std::string* s = key.string()) keys.emplace_back(plat::lowercaseString(*s), *s);
    }
    // Names form the outer loop so that list order outranks key order: with the keys
    // "pictureSmall" and "bigIcon", the image list tries "icon" first and returns "bigIcon".
    // Between two keys matching the same name, the dictionary's iteration order decides.
    for (const std::string& name : names) {
        std::string lower = plat::lowercaseString(name);
        for (const auto& [folded, key] : keys) {
            if (folded.find(lower) != std::string::npos) return key;
        }
    }
    return {};
}

std::string KXDataTypeHelper::findTitlePropertyInObjectFuzzyMatch(const Value& object, bool fuzzy) {
    // Unlike the finders made by KX_FINDER, this one does not return an empty name: fallbackName
    // always supplies one. A result is thus no proof that the object has a title property of its
    // own.
    std::string found = findPropertyInObjectFromArrayFuzzyMatching(object, kTitleNames.get(fuzzy), fuzzy);
    return found.empty() ? fallbackName(object, "className") : found;
}

std::string KXDataTypeHelper::findDescriptionPropertyInObjectFuzzyMatch(const Value& object, bool fuzzy) {
    // As with the title, the fallback means the result is not empty, even for a nil object, which
    // gives "description".
    std::string found = findPropertyInObjectFromArrayFuzzyMatching(object, kDescriptionNames.get(fuzzy), fuzzy);
    return found.empty() ? fallbackName(object, "description") : found;
}

// Makes the find and is methods of one kind from the same list, so the two cannot drift apart.
// Title and description are written by hand because they need a fallback or an extra test. A find
// method made here returns an empty string when nothing matches.
#define KX_FINDER(Kind, list)                                                                     \
    std::string KXDataTypeHelper::find##Kind##PropertyInObjectFuzzyMatch(const Value& object, bool fuzzy) { \
        return findPropertyInObjectFromArrayFuzzyMatching(object, list.get(fuzzy), fuzzy);        \
    }                                                                                             \
    bool KXDataTypeHelper::is##Kind##PropertyFuzzyMatch(std::string_view name, bool fuzzy) {      \
        return isNamedPropertyFromNamesFuzzyMatch(name, list.get(fuzzy), fuzzy);                  \
    }
KX_FINDER(Type, kTypeNames)
KX_FINDER(Image, kImageNames)
KX_FINDER(Phone, kPhoneNames)
KX_FINDER(Address, kAddressNames)
KX_FINDER(Email, kEmailNames)
KX_FINDER(Html, kHtmlNames)
KX_FINDER(Url, kUrlNames)
KX_FINDER(Datetime, kDatetimeNames)
#undef KX_FINDER

std::string KXDataTypeHelper::findUIImagePropertyInObjectFuzzyMatch(const Value& object, bool fuzzy) {
    // The name is returned only if its value is already an image object. A property holding a
    // picture's URL as text gives an empty result.
    std::string name = findImagePropertyInObjectFuzzyMatch(object, fuzzy);
    if (name.empty()) return {};
    Value value;
    try {
        // An Exception raised while reading the property is treated as having no image, so it does
        // not reach the caller.
        value = valueForKey(object, name);
    } catch (const Exception&) {
        return {};
    }
    return value.as<plat::Image>() ? name : std::string();
}

bool KXDataTypeHelper::isNamedPropertyFromNamesFuzzyMatch(std::string_view name, const std::vector<std::string>& names,
                                                         bool fuzzy) {
    // An empty name is turned away before either mode runs.
    if (name.empty() || names.empty()) return false;
    if (!fuzzy) return std::find(names.begin(), names.end(), name) != names.end();
    // Only the name is folded, so the list must already be lower case. For example, "homePhone"
    // becomes "homephone" and matches the entry "phone".
    std::string lower = plat::lowercaseString(name);
    for (const std::string& entry : names) {
        if (lower.find(entry) != std::string::npos) return true;
    }
    return false;
}

bool KXDataTypeHelper::isTitlePropertyFuzzyMatch(std::string_view name, bool fuzzy) {
    return isNamedPropertyFromNamesFuzzyMatch(name, kTitleNames.get(fuzzy), fuzzy);
}

bool KXDataTypeHelper::isDescriptionPropertyFuzzyMatch(std::string_view name, bool fuzzy) {
    // Accepted in both modes, because the exact list does not contain this spelling.
    if (name == "description") return true;
    return isNamedPropertyFromNamesFuzzyMatch(name, kDescriptionNames.get(fuzzy), fuzzy);
}

Ref<Dictionary> KXDataTypeHelper::getPropertyDictionaryForObjectWithHint(const Value& object, const Value& hint) {
    // The key limit.
    std::vector<std::string> limit;
    // Kept apart from limit.empty(): an empty key array, or a layout without usable definitions,
    // still limits the result, and then to nothing. Any other hint leaves it unlimited.
    bool limited = false;
    if (Ref<Array> keys = hint.array()) {
        limited = true;
        // Keys are held as their description text, and the filter at the end compares them the
        // same way, so a number key can be matched too.
        for (const Value& k : *keys) limit.push_back(k.description());
    } else if (const Ref<Object>& layout = hint.object(); layout && layout->classNameText() == "KXLayout") {
        limited = true;
        Value definitions;
        // Asked only after respondsTo has confirmed the property. Without it the definitions stay
        // empty and the limit has no keys.
        if (layout->respondsTo("displayDefinitions")) definitions = layout->valueForKey("displayDefinitions");
        if (Ref<Array> defs = definitions.array()) {
            for (const Value& d : *defs) {
                Value path = KXValueForKeyPath(d, "dataSourceKeyPath", "Extracting properties from object");
                // Definitions whose path is missing or not a string add nothing to the limit.
                if (path.isString()) limit.push_back(path.str());
            }
        }
    }
    // Compares whole keys. A limit of "contact.name" does not keep a dictionary's top-level key
    // "contact".
    auto inLimit = [&](const std::string& key) { return std::find(limit.begin(), limit.end(), key) != limit.end(); };

    // Always a new dictionary, so dropping keys further down leaves the caller's own dictionary as
    // it was.
    auto result = Dictionary::make();
    if (Ref<Dictionary> dict = object.dictionary()) {
        for (const auto& [key, value] : *dict) result->setObjectForKey(value, key);
    } else if (const Ref<Object>& o = object.object(); o && !object.isArray()) {
        // This test comes before the limited branch: such a record names its own properties, and a
        // limit is applied to them by the filter at the end.
        if (auto* record = dynamic_cast<const KXSerializeInfo*>(o.get())) {
            for (const std::string& key : record->serializableProperties()) {
                Value v = KXValueForKeyPath(object, key, "Extracting properties from object");
                if (v.isPresent()) result->setObjectForKey(v, Value(key));
            }
        } else if (limited) {
            // The limit itself says what to read, so no filter is needed and the method returns at
            // once, without adding className. Each value is stored under the full path:
            // "contact.name" becomes one key, not a nested dictionary.
            for (const std::string& key : limit) {
                Value v = KXValueForKeyPath(object, key, "Extracting properties from object");
                if (v.isPresent()) result->setObjectForKey(v, Value(key));
            }
            return result;
        } else {
            // The finders must be called with false. In fuzzy mode they would come back to this
            // method for the same object and recurse without end. An object responding only to
            // "title" and "summary" can yield those two keys plus className.
            for (const std::string& key : {findTitlePropertyInObjectFuzzyMatch(object, false),
                                           findDescriptionPropertyInObjectFuzzyMatch(object, false),
                                           findTypePropertyInObjectFuzzyMatch(object, false)}) {
                // Only the type finder can return an empty name here, as the other two have
                // fallbacks.
                if (key.empty()) continue;
                Value v = getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, {}, object, key);
                if (v.isPresent()) result->setObjectForKey(v, Value(key));
            }
            // Set after the loop, so it replaces whatever was stored when the title fell back to
            // "className".
            result->setObjectForKey(Value(o->classNameText()), Value("className"));
        }
    }
    if (limited) {
        // Keys are gathered first and removed afterwards, so the dictionary is not changed while
        // it is being iterated.
        std::vector<Value> drop;
        for (const auto& [key, value] : *result) {
            if (!inLimit(key.description())) drop.push_back(key);
        }
        for (const Value& key : drop) result->removeObjectForKey(key);
    }
    // Never null. An array passed as the object matches neither branch above and gives an empty
    // dictionary.
    return result;
}

}  // namespace kx
